// The reader itself: white space, strings and their escapes, numbers, the structure of objects
// and arrays, values skipped or buffered whole, and the path a failure is recorded at.
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace json {
namespace {

// The set is the four JSON white space bytes; a form feed, a vertical tab or a non-breaking space
// is not skipped and so reaches the value readers as an unexpected byte.
constexpr bool is_whitespace(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a + b * 10 would pass `limit` (the overflow test of digit accumulation).
template <class T>
constexpr bool overflows(T value, T digit, T limit) noexcept {
    // The test divides the limit instead of multiplying the value, so it cannot overflow itself.
    // For a 64-bit limit of 18446744073709551615 the quotient is 1844674407370955161 and the
    // remainder 5: with exactly that value collected a digit of 5 still fits and 6 does not.
    return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

// The Eof category marks a text that stopped too early, where more input could have completed it.
// Every other code falls into Syntax, including the recursion limit and a number out of range.
Error::Category category_of(Code code) noexcept {
    switch (code) {
        case Code::EofList:
        case Code::EofObject:
        case Code::EofString:
        case Code::EofValue: return Error::Category::Eof;
        default: return Error::Category::Syntax;
    }
}

}  // namespace

// Returns the first byte that is not white space without consuming it, or nothing at the end of
// the input.
std::optional<unsigned char> Reader::skip_white_space() noexcept {
    while (index_ < input_.size() && is_whitespace(static_cast<unsigned char>(input_[index_]))) ++index_;
    return peek();
}

std::optional<unsigned char> Reader::peek() const noexcept {
    if (index_ >= input_.size()) return std::nullopt;
    return static_cast<unsigned char>(input_[index_]);
}

std::pair<std::uint64_t, std::uint64_t> Reader::position_of(std::size_t index) const {
    const std::string_view before = input_.substr(0, std::min(index, input_.size()));
    const auto last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    // The counted range ends just after the last newline before the index, so that newline is
    // included and the rest of the current line need not be scanned again.
    const auto lines = static_cast<std::uint64_t>(
        std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return {1 + lines, index - line_start};
}

Error Reader::error_at(Code code, std::size_t index) const {
    const auto [line, column] = position_of(index);
    return Error{category_of(code), std::string(code_text(code)), line, column};
}

// For a byte that was looked at but not consumed: adding one makes the column point at that byte,
// as if it had been read. At the end of the input there is no such byte, hence the cap at the
// input size.
Error Reader::peek_error(Code code) const { return error_at(code, std::min(input_.size(), index_ + 1)); }

// For a failure found after the offending byte was consumed; index_ already stands one past it.
// Choosing between this and peek_error by whether index_ has moved keeps the reported columns
// consistent.
Error Reader::read_error(Code code) const { return error_at(code, index_); }

void Reader::fix(Error& error) const {
    if (error.line != 0) return;
    const auto [line, column] = position_of(index_);
    error.line = line;
    error.column = column;
}

// Counts one more open list or object. The budget fails on reaching 0, so a budget of 3 allows two
// levels to be open and refuses the third. It runs before the bracket is consumed, which is why
// the error is a peek_error.
Result<void> Reader::enter() {
    --budget_;
    // The budget is not given back: this failure ends the reading of the whole text.
    if (budget_ == 0) return std::unexpected(peek_error(Code::RecursionLimit));
    return {};
}

Result<std::uint16_t> Reader::decode_hex_escape() {
    if (input_.size() - index_ < 4) {
        // Fewer than four bytes are left, so the position moves to the end of the input and the
        // error reports where the text broke off.
        index_ = input_.size();
        return std::unexpected(read_error(Code::EofString));
    }
    int value = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const int h = core::hex_digit_value(input_[index_ + static_cast<std::size_t>(k)]);
        if (h < 0) ok = false;
        value = value * 16 + (h < 0 ? 0 : h);
    }
    // All four bytes are consumed before the verdict, so an invalid escape is reported at its
    // fourth byte, whichever of them was wrong.
    index_ += 4;
    if (!ok) return std::unexpected(read_error(Code::InvalidEscape));
    return static_cast<std::uint16_t>(value);
}

Result<void> Reader::parse_unicode_escape(bool validate) {
    auto first = decode_hex_escape();
    if (!first) return std::unexpected(first.error());
    std::uint32_t n = *first;
    // A low surrogate may not come first. This is the one test that depends on `validate`; the
    // pairing rules below apply either way.
    if (validate && n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(read_error(Code::LoneSurrogate));
    while (true) {
        if (n < 0xD800 || n > 0xDBFF) {
            core::append_utf8(scratch_, n);
            return {};
        }
        const std::uint32_t high = n;
        if (index_ >= input_.size()) return std::unexpected(read_error(Code::EofString));
        if (input_[index_] != '\\') {
            // The wrong byte is consumed before the error is made so that read_error points at it;
            // the same is done where a 'u' is expected below.
            ++index_;
            return std::unexpected(read_error(Code::UnexpectedEndOfHex));
        }
        ++index_;
        if (index_ >= input_.size()) return std::unexpected(read_error(Code::EofString));
        if (input_[index_] != 'u') {
            ++index_;
            return std::unexpected(read_error(Code::UnexpectedEndOfHex));
        }
        ++index_;
        auto second = decode_hex_escape();
        if (!second) return std::unexpected(second.error());
        const std::uint32_t low = *second;
        if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(read_error(Code::LoneSurrogate));
        core::append_utf8(scratch_, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        return {};
    }
}

// Called with index_ just past the backslash; appends the decoded character to scratch_ and leaves
// index_ after the escape. The caller must have put any preceding plain text in scratch_ already
// if it wants the result in order.
Result<void> Reader::parse_escape(bool validate) {
    if (index_ >= input_.size()) return std::unexpected(read_error(Code::EofString));
    const char c = input_[index_++];
    switch (c) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': return parse_unicode_escape(validate);
        default: return std::unexpected(read_error(Code::InvalidEscape));
    }
    return {};
}

namespace {

// Non-zero when one of the eight bytes of `word` is a quote, a backslash, a control character
// or not ASCII. Bits above the lowest flagged byte may be spurious; only "none" is exact.
constexpr std::uint64_t string_stop_bytes(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    // The XOR turns a byte equal to the quote into zero, and the subtraction below then borrows
    // into its top bit: 0 - 1 = 0xFF, kept by the inverted byte. For 'a', 0x61 ^ 0x22 = 0x43 and
    // 0x42 & ~0x43 leaves the top bit clear.
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    // Subtracting 0x20 sets the top bit of bytes below 0x20, and OR-ing in the word itself flags
    // bytes from 0x80 up. A borrow can spill into the byte above, but it has to start at a byte
    // that is flagged itself, so the lowest flag stays exact.
    return (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (word - ones * 0x20) | word) & high;
}

}  // namespace

// Moves index_ to the next quote, backslash or control byte, or to the end of the input, without
// consuming it. The result says whether the bytes passed in this call were all ASCII, so callers
// combine it over the several runs of one string.
bool Reader::skip_plain_string_bytes() noexcept {
    // Eight bytes at a time while none of them needs a look: most texts are short ASCII.
    const char* data = input_.data();
    const std::size_t size = input_.size();
    bool ascii = true;
    // The word loop relies on the first byte of the text being the lowest byte of the word, so on
    // other byte orders the byte loop below does all the work. The size test keeps the eight-byte
    // copy inside the input; a shorter tail is also left to that loop.
    while (std::endian::native == std::endian::little && index_ + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + index_, sizeof word);
        const std::uint64_t stops = string_stop_bytes(word);
        if (stops == 0) {
            index_ += 8;
            continue;
        }
        // The lowest flagged byte is exact (little-endian: the first in the text).
        index_ += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
        const auto c = static_cast<unsigned char>(data[index_]);
        // A flagged byte below 0x80 must be a quote, a backslash or a control byte, which ends the
        // run. One from 0x80 up is ordinary string content: it is noted, stepped over, and the
        // word scan resumes just after it.
        if (c < 0x80) return ascii;
        ascii = false;
        ++index_;
    }
    while (index_ < size) {
        const auto c = static_cast<unsigned char>(data[index_]);
        if (c == '"' || c == '\\' || c < 0x20) return ascii;
        ascii = ascii && c < 0x80;
        ++index_;
    }
    return ascii;
}

// Reads from just past the opening quote through the closing one. Without escapes the returned
// view points into the input; with one it points into scratch_ and holds only until scratch_ is
// next changed, for instance by another string. Callers that keep the text longer must copy it.
Result<std::string_view> Reader::parse_string() {
    scratch_.clear();
    std::size_t start = index_;
    bool copied = false;
    bool ascii = true;
    while (true) {
        // The call must stay on the left of &&. The other way round, an earlier non-ASCII run
        // would short-circuit it, index_ would not move, and an ordinary byte would be taken for a
        // control character.
        ascii = skip_plain_string_bytes() && ascii;
        if (index_ == input_.size()) return std::unexpected(read_error(Code::EofString));
        const auto c = static_cast<unsigned char>(input_[index_]);
        if (c == '"') {
            std::string_view text;
            if (!copied) {
                text = input_.substr(start, index_ - start);
            } else {
                // scratch_ already holds everything up to the last escape, so only the plain run
                // after it is missing. For a\tb it holds "a" and a tab, and "b" is added here.
                scratch_.append(input_.substr(start, index_ - start));
                text = scratch_;
            }
            ++index_;
            // Escapes can produce non-ASCII bytes, so only a text read straight from the input
            // with ASCII bytes alone skips the check.
            if ((copied || !ascii) && !core::is_valid_utf8(text))
                return std::unexpected(read_error(Code::InvalidUnicode));
            return text;
        }
        if (c == '\\') {
            // The plain run before the backslash goes in first, so the decoded character lands
            // after it. Once the escape is read, `start` moves past it so its raw bytes are never
            // copied.
            scratch_.append(input_.substr(start, index_ - start));
            copied = true;
            ++index_;
            if (auto escaped = parse_escape(true); !escaped) return std::unexpected(escaped.error());
            start = index_;
            continue;
        }
        // Neither a quote, a backslash nor the end, so this is a raw control byte. Consuming it
        // makes the error point at it.
        ++index_;
        return std::unexpected(read_error(Code::ControlCharacter));
    }
}

Result<void> Reader::ignore_string() {
    // A skipped text is still held to the rules of every other text (UTF-8, paired surrogate
    // escapes, the same errors); only its decoded form is not kept.
    const std::size_t start = index_;
    bool ascii = true;
    while (true) {
        ascii = skip_plain_string_bytes() && ascii;
        if (index_ == input_.size()) return std::unexpected(read_error(Code::EofString));
        const auto c = static_cast<unsigned char>(input_[index_]);
        if (c == '"') {
            // With the quote consumed, the text to check runs from `start` to index_ - 1, which
            // leaves the quote out.
            ++index_;
            // Escapes are ASCII and decode to valid UTF-8, so checking the raw bytes between
            // the quotes finds exactly the faults the decoded text would show.
            if (!ascii && !core::is_valid_utf8(input_.substr(start, index_ - 1 - start)))
                return std::unexpected(read_error(Code::InvalidUnicode));
            return {};
        }
        if (c == '\\') {
            ++index_;
            // parse_escape checks by decoding, so it needs somewhere to write. Clearing before
            // each escape keeps the buffer from growing with a long skipped string, but it also
            // ends the life of any view parse_string returned into scratch_.
            scratch_.clear();
            if (auto escaped = parse_escape(true); !escaped) return std::unexpected(escaped.error());
            continue;
        }
        // The control byte itself is not consumed when a skipped text holds it.
        return std::unexpected(read_error(Code::ControlCharacter));
    }
}

// Matches the remainder of null, true or false after the caller consumed the first letter. "nul"
// fails as an early end, "nulx" as a wrong identifier at the 'x'. What follows a full match is not
// examined: in "nullx" the 'x' is left for whoever reads next.
Result<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= input_.size()) return std::unexpected(read_error(Code::EofValue));
        const char next = input_[index_++];
        if (next != expected) return std::unexpected(read_error(Code::ExpectedIdent));
    }
    return {};
}

// Converts the bytes from number_start_ to index_, so index_ must stand at the end of the number.
// The sign is not among them; it is applied at the end and also gives -0.0 for a zero. `exponent`
// does not affect the value and serves only to tell overflow from underflow.
Result<double> Reader::float_from_text(bool positive, std::int32_t exponent) {
    // The scanners above only validate and find the end; the value comes from the digits as
    // written, so long significands and halfway cases round as the text says.
    const char* first = input_.data() + number_start_;
    const char* last = input_.data() + index_;
    double f = 0;
    const auto [end, failure] = std::from_chars(first, last, f, std::chars_format::general);
    if (failure == std::errc::result_out_of_range) {
        // A significand can carry at most 20 digits of weight into `exponent`, so a magnitude
        // past the largest double always has a positive one and a tiny one a negative one.
        if (exponent >= 0) return std::unexpected(read_error(Code::NumberOutOfRange));
        f = 0;
    } else if (failure != std::errc{} || end != last) {
        return std::unexpected(read_error(Code::InvalidNumber));
    }
    return positive ? f : -f;
}

// Entered with index_ on the 'e'. `starting` is the power of ten the digits already imply: for
// 12.5e3 it is -1, and the exponent of 3 makes the total 2.
Result<double> Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting) {
    ++index_;  // 'e' or 'E'
    bool positive_exponent = true;
    if (auto p = peek(); p && (*p == '+' || *p == '-')) {
        positive_exponent = *p == '+';
        ++index_;
    }
    if (index_ >= input_.size()) return std::unexpected(read_error(Code::EofValue));
    const auto first = static_cast<unsigned char>(input_[index_++]);
    // At least one digit must follow the optional sign, so "1e" ends early and "1e+x" is an
    // invalid number.
    if (first < '0' || first > '9') return std::unexpected(read_error(Code::InvalidNumber));
    std::int32_t exp = first - '0';
    while (auto p = peek()) {
        if (*p < '0' || *p > '9') break;
        ++index_;
        const std::int32_t digit = *p - '0';
        if (overflows<std::int32_t>(exp, digit, std::numeric_limits<std::int32_t>::max())) {
            // The exponent no longer fits 32 bits. With a significand above zero and a positive
            // exponent the number is too large for a double; otherwise it is zero, as in
            // 0e99999999999 or 1e-99999999999, and the remaining digits are consumed so the whole
            // number counts as read.
            if (significand != 0 && positive_exponent) return std::unexpected(read_error(Code::NumberOutOfRange));
            while (auto q = peek()) {
                if (*q < '0' || *q > '9') break;
                ++index_;
            }
            return positive ? 0.0 : -0.0;
        }
        exp = exp * 10 + digit;
    }
    // The sum is formed in 64 bits because two 32-bit values can exceed 32 bits. Clamping it keeps
    // the sign, which is what float_from_text looks at.
    const std::int64_t total =
        positive_exponent ? static_cast<std::int64_t>(starting) + exp : static_cast<std::int64_t>(starting) - exp;
    const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        total, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return float_from_text(positive, clamped);
}

// `before` counts integer digits that did not fit the significand, and `after` goes down by one
// for each fraction digit that did. 12.345 ends with significand 12345, before 0 and after -3.
Result<double> Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t before) {
    ++index_;  // '.'
    std::int32_t after = 0;
    while (auto p = peek()) {
        if (*p < '0' || *p > '9') break;
        const std::uint64_t digit = *p - '0';
        // Digits left out of the significand still reach the result, because float_from_text
        // converts the written text. Leaving them out of `after` as well keeps the exponent
        // matched to the significand.
        if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
            // Further digits cannot change the double: skip them.
            while (auto q = peek()) {
                if (*q < '0' || *q > '9') break;
                ++index_;
            }
            if (auto q = peek(); q && (*q == 'e' || *q == 'E'))
                return parse_exponent(positive, significand, before + after);
            return float_from_text(positive, before + after);
        }
        ++index_;
        significand = significand * 10 + digit;
        --after;
    }
    // No digit followed the point: "1." at the end of the input is an early end, and "1.x" is an
    // invalid number reported at the 'x'.
    if (after == 0) {
        if (peek()) return std::unexpected(peek_error(Code::InvalidNumber));
        return std::unexpected(peek_error(Code::EofValue));
    }
    if (auto p = peek(); p && (*p == 'e' || *p == 'E')) return parse_exponent(positive, significand, before + after);
    return float_from_text(positive, before + after);
}

// Takes over at the first digit that would overflow the significand, still unconsumed. Each digit
// from there on raises the exponent instead: 18446744073709551616 keeps 1844674407370955161 as
// significand and gets exponent 1. The result is a double even when no point or exponent follows.
Result<double> Reader::parse_long_integer(bool positive, std::uint64_t significand) {
    std::int32_t exponent = 0;
    while (true) {
        auto p = peek();
        if (p && *p >= '0' && *p <= '9') {
            ++index_;
            ++exponent;
        } else if (p && *p == '.') {
            return parse_decimal(positive, significand, exponent);
        } else if (p && (*p == 'e' || *p == 'E')) {
            return parse_exponent(positive, significand, exponent);
        } else {
            return float_from_text(positive, exponent);
        }
    }
}

// The caller has consumed any minus sign and passes `positive` as false for it. Plain integers
// keep their exact value where a 64-bit type can hold them; a point, an exponent or too many
// digits leads to a double.
Result<NumberLiteral> Reader::parse_number(bool positive) {
    // Must be set before the first digit is consumed, since float_from_text converts from this
    // position.
    number_start_ = index_;
    if (index_ >= input_.size()) return std::unexpected(read_error(Code::EofValue));
    const auto first = static_cast<unsigned char>(input_[index_++]);
    std::uint64_t significand = 0;
    auto as_float = [](Result<double> f) -> Result<NumberLiteral> {
        if (!f) return std::unexpected(f.error());
        NumberLiteral n;
        n.kind = NumberLiteral::Kind::Float;
        n.float_value = *f;
        return n;
    };
    // A leading zero must be the whole integer part: 0, 0.5 and 0e1 go on, 01 is refused at the
    // second digit.
    if (first == '0') {
        if (auto p = peek(); p && *p >= '0' && *p <= '9') return std::unexpected(peek_error(Code::InvalidNumber));
    } else if (first >= '1' && first <= '9') {
        significand = first - '0';
        while (auto p = peek()) {
            if (*p < '0' || *p > '9') break;
            const std::uint64_t digit = *p - '0';
            if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
                return as_float(parse_long_integer(positive, significand));
            }
            ++index_;
            significand = significand * 10 + digit;
        }
    } else {
        return std::unexpected(read_error(Code::InvalidNumber));
    }
    if (auto p = peek(); p && *p == '.') return as_float(parse_decimal(positive, significand, 0));
    if (auto p = peek(); p && (*p == 'e' || *p == 'E')) return as_float(parse_exponent(positive, significand, 0));
    NumberLiteral n;
    if (positive) {
        n.kind = NumberLiteral::Kind::Unsigned;
        n.unsigned_value = significand;
        return n;
    }
    // The unsigned negation wraps, and the sign of the outcome tells whether the value fits. 5
    // gives -5, and 9223372036854775808 gives the smallest signed value, so both are Signed. 0
    // gives 0, and 9223372036854775809 wraps to a positive number, so both become Float.
    const auto negated = static_cast<std::int64_t>(0ULL - significand);
    if (negated >= 0) {
        // -0 and magnitudes beyond the signed range are floating point.
        n.kind = NumberLiteral::Kind::Float;
        n.float_value = -static_cast<double>(significand);
    } else {
        n.kind = NumberLiteral::Kind::Signed;
        n.signed_value = negated;
    }
    return n;
}

// Passing true is correct even after a consumed minus sign, because the sign changes the kind and
// value of the result but not which texts are accepted.
Result<void> Reader::ignore_number() {
    // Judged as a number that is read: one out of range is refused in a member nobody reads too,
    // so whether a text is JSON never depends on the record that decodes it.
    auto number = parse_number(true);
    if (!number) return std::unexpected(std::move(number.error()));
    return {};
}

// Builds the error for a value of the wrong type, and expects index_ on the first byte of that
// value. Scalars are read in full so that the message can describe them, and a syntax error inside
// one is returned in place of the type error. Lists and objects are named by their bracket alone,
// which is not consumed.
Error Reader::peek_invalid_type(std::string_view expected) {
    Unexpected found;
    const auto p = peek();
    // At the end of the input the 0 matches no case and falls through to ExpectedValue.
    const unsigned char c = p ? *p : 0;
    switch (c) {
        case 'n':
            ++index_;
            if (auto ident = parse_ident("ull"); !ident) return ident.error();
            found.kind = Unexpected::Kind::Null;
            break;
        case 't':
            ++index_;
            if (auto ident = parse_ident("rue"); !ident) return ident.error();
            found.kind = Unexpected::Kind::Bool;
            found.boolean = true;
            break;
        case 'f':
            ++index_;
            if (auto ident = parse_ident("alse"); !ident) return ident.error();
            found.kind = Unexpected::Kind::Bool;
            found.boolean = false;
            break;
        case '-': {
            ++index_;
            auto n = parse_number(false);
            if (!n) return n.error();
            found = n->unexpected();
            break;
        }
        case '"': {
            ++index_;
            auto s = parse_string();
            if (!s) return s.error();
            found.kind = Unexpected::Kind::Text;
            found.text = *s;
            break;
        }
        case '[': found.kind = Unexpected::Kind::Sequence; break;
        case '{': found.kind = Unexpected::Kind::Map; break;
        default:
            if (c >= '0' && c <= '9') {
                auto n = parse_number(true);
                if (!n) return n.error();
                found = n->unexpected();
                break;
            }
            return peek_error(Code::ExpectedValue);
    }
    Error error = invalid_type(found, expected);
    // Fills in the position if invalid_type left it unset. It is taken after the scalar was
    // consumed, so it lies at the end of that value.
    fix(error);
    return error;
}

Result<void> Reader::parse_object_colon() {
    auto p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofObject));
    if (*p != ':') return std::unexpected(peek_error(Code::ExpectedColon));
    ++index_;
    return {};
}

// Consumes the closing brace that next_member_slow leaves in place when it reports the end. A
// comma is reported as a trailing one without looking at what comes after it, unlike in end_seq.
Result<void> Reader::end_map() {
    auto p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofObject));
    if (*p == '}') {
        ++index_;
        return {};
    }
    if (*p == ',') return std::unexpected(peek_error(Code::TrailingComma));
    return std::unexpected(peek_error(Code::TrailingCharacters));
}

Result<void> Reader::end_seq() {
    auto p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofList));
    if (*p == ']') {
        ++index_;
        return {};
    }
    if (*p == ',') {
        // The byte after the comma decides the error: "[1,]" has a trailing comma, while "[1,2]"
        // closed after its first element has unread elements, reported as trailing characters.
        ++index_;
        auto q = peek_significant();
        if (q && *q == ']') return std::unexpected(peek_error(Code::TrailingComma));
        return std::unexpected(peek_error(Code::TrailingCharacters));
    }
    return std::unexpected(peek_error(Code::TrailingCharacters));
}

// Each outer pass reads one scalar or opens one container; the inner loop then handles closing
// brackets and the comma before the next value. Nesting costs no recursion and does not draw on
// budget_. In [1,{"a":2}] the '[' goes onto stack_ when the '{' opens and is taken back when the
// '}' closes.
Result<void> Reader::ignore_value() {
    // Iterative: the stack holds one byte per open list or object, so depth is unbounded.
    stack_.clear();
    // Holds the innermost open container while one of its values is read; stack_ keeps the ones
    // around it.
    std::optional<char> enclosing;
    while (true) {
        auto p = peek_significant();
        if (!p) return std::unexpected(peek_error(Code::EofValue));
        std::optional<char> frame;
        switch (*p) {
            case 'n':
                ++index_;
                if (auto r = parse_ident("ull"); !r) return r;
                break;
            case 't':
                ++index_;
                if (auto r = parse_ident("rue"); !r) return r;
                break;
            case 'f':
                ++index_;
                if (auto r = parse_ident("alse"); !r) return r;
                break;
            case '-':
                ++index_;
                if (auto r = ignore_number(); !r) return r;
                break;
            case '"':
                ++index_;
                if (auto r = ignore_string(); !r) return r;
                break;
            case '[':
            case '{':
                if (enclosing) stack_.push_back(*enclosing);
                enclosing.reset();
                ++index_;
                frame = static_cast<char>(*p);
                break;
            default:
                if (*p >= '0' && *p <= '9') {
                    if (auto r = ignore_number(); !r) return r;
                    break;
                }
                return std::unexpected(peek_error(Code::ExpectedValue));
        }
        // A comma is accepted only after a finished value. Right after an opening bracket it stays
        // false, so "[,1]" leaves the comma to the next outer pass, which refuses it as not being
        // a value.
        bool accept_comma = false;
        char current = 0;
        if (frame) {
            current = *frame;
        } else if (enclosing) {
            current = *enclosing;
            enclosing.reset();
            accept_comma = true;
        } else if (!stack_.empty()) {
            current = stack_.back();
            stack_.pop_back();
            accept_comma = true;
        } else {
            return {};
        }
        while (true) {
            auto q = peek_significant();
            if (!q) return std::unexpected(peek_error(current == '[' ? Code::EofList : Code::EofObject));
            if (*q == ',' && accept_comma) {
                // Only the comma is consumed, so a closing bracket after it fails in the next
                // step: "[1,]" with ExpectedValue and {"a":1,} with KeyMustBeString.
                ++index_;
                break;
            }
            const bool closes = (*q == ']' && current == '[') || (*q == '}' && current == '{');
            if (!closes) {
                if (accept_comma) {
                    return std::unexpected(
                        peek_error(current == '[' ? Code::ExpectedListEnd : Code::ExpectedObjectEnd));
                }
                // The first value or key of a container just opened begins at this byte; it is
                // left unconsumed for the code below.
                break;
            }
            ++index_;
            // The outermost container has closed, so the skipped value is complete. Otherwise the
            // closed container was itself a value of the one popped below, which may go on with a
            // comma or close in turn.
            if (stack_.empty()) return {};
            current = stack_.back();
            stack_.pop_back();
            accept_comma = true;
        }
        // In an object each value is preceded by a key and a colon. Both are consumed here so that
        // the next outer pass starts on the value, as it does in a list.
        if (current == '{') {
            auto q = peek_significant();
            if (!q) return std::unexpected(peek_error(Code::EofObject));
            if (*q != '"') return std::unexpected(peek_error(Code::KeyMustBeString));
            ++index_;
            if (auto r = ignore_string(); !r) return r;
            auto colon = peek_significant();
            if (!colon) return std::unexpected(peek_error(Code::EofObject));
            if (*colon != ':') return std::unexpected(peek_error(Code::ExpectedColon));
            ++index_;
        }
        enclosing = current;
    }
}

// On true, index_ stands on the opening quote of the next key; on false, on the closing brace,
// which end_map consumes. `first` must be true before the first member and is cleared here, after
// which a comma is required between members.
Result<bool> Reader::next_member_slow(bool& first) {
    auto p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofObject));
    if (*p == '}') return false;
    if (first) {
        first = false;
    } else {
        if (*p != ',') return std::unexpected(peek_error(Code::ExpectedObjectEnd));
        ++index_;
        p = peek_significant();
        // Ending right after a comma counts as a missing value, not as an unclosed object.
        if (!p) return std::unexpected(peek_error(Code::EofValue));
        if (*p == '}') return std::unexpected(peek_error(Code::TrailingComma));
    }
    if (*p != '"') return std::unexpected(peek_error(Code::KeyMustBeString));
    return true;
}

// An empty optional means the object has no more members, which is different from an empty key "".
// The key is a view from parse_string, so it must be used or copied before another string is read.
Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
    auto more = next_member(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::optional<std::string_view>{};
    ++index_;
    auto key = parse_string();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string_view>{*key};
}

// The list counterpart of next_member_slow: false leaves the closing bracket for end_seq. On true
// the byte ahead is not checked to begin a value, so "[,1]" passes here and fails when the element
// is read.
Result<bool> Reader::next_element_slow(bool& first) {
    auto p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofList));
    if (*p == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*p != ',') return std::unexpected(peek_error(Code::ExpectedListEnd));
    ++index_;
    p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofValue));
    if (*p == ']') return std::unexpected(peek_error(Code::TrailingComma));
    return true;
}

Result<Buffered> Reader::read_buffered(const PathNode& at) {
    auto value = read_buffered_inner(at);
    // Nested values come back through this function, so the deepest failing one records its path
    // first. record ignores the later calls made while the recursion unwinds.
    if (!value) record(at);
    return value;
}

Result<Buffered> Reader::read_buffered_inner(const PathNode& at) {
    auto p = peek_significant();
    if (!p) return std::unexpected(peek_error(Code::EofValue));
    Buffered out;
    switch (*p) {
        case 'n':
            ++index_;
            if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
            out.kind = Buffered::Kind::Null;
            return out;
        case 't':
            ++index_;
            if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
            out.kind = Buffered::Kind::Bool;
            out.boolean = true;
            return out;
        case 'f':
            ++index_;
            if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
            out.kind = Buffered::Kind::Bool;
            return out;
        case '"': {
            ++index_;
            auto s = parse_string();
            if (!s) return std::unexpected(s.error());
            out.kind = Buffered::Kind::Text;
            out.text.assign(*s);
            return out;
        }
        case '[': {
            // The depth is charged before the bracket is consumed. Since lists and objects recurse
            // here, this limit is what bounds the use of the call stack.
            if (auto e = enter(); !e) return std::unexpected(e.error());
            ++index_;
            out.kind = Buffered::Kind::Sequence;
            Result<void> status;
            bool first = true;
            for (std::uint64_t i = 0;; ++i) {
                auto more = next_element(first);
                if (!more) {
                    status = std::unexpected(more.error());
                    break;
                }
                if (!*more) break;
                auto item = read_buffered(at.element(i));
                if (!item) {
                    status = std::unexpected(item.error());
                    break;
                }
                out.items.push_back(std::move(*item));
            }
            leave();
            auto end = end_seq();
            // The closing bracket is checked even after a failure, but its error counts only if
            // the elements themselves were read without one, so the first cause is the one
            // reported.
            if (status && !end) status = end;
            if (!status) {
                Error e = status.error();
                fix(e);
                return std::unexpected(std::move(e));
            }
            return out;
        }
        case '{': {
            if (auto e = enter(); !e) return std::unexpected(e.error());
            ++index_;
            out.kind = Buffered::Kind::Map;
            Result<void> status;
            bool first = true;
            while (true) {
                auto key = next_key(first);
                if (!key) {
                    // The failure came before a key was known, so the path ends in an unknown
                    // segment. Recording it now takes precedence over the record made by
                    // read_buffered for the object itself.
                    record(at.unknown());
                    status = std::unexpected(key.error());
                    break;
                }
                if (!*key) break;
                // The copy is needed because the view may lie in scratch_, which reading the value
                // can overwrite. The path node passed on below is also built from this copy.
                std::string key_copy(**key);
                if (auto colon = parse_object_colon(); !colon) {
                    status = colon;
                    break;
                }
                auto item = read_buffered(at.key(key_copy));
                if (!item) {
                    status = std::unexpected(item.error());
                    break;
                }
                // Members are appended in the order of the text and are not compared, so a
                // repeated key yields two entries.
                out.entries.emplace_back(std::move(key_copy), std::move(*item));
            }
            leave();
            auto end = end_map();
            if (status && !end) status = end;
            if (!status) {
                Error e = status.error();
                fix(e);
                return std::unexpected(std::move(e));
            }
            return out;
        }
        default:
            if (*p == '-' || (*p >= '0' && *p <= '9')) {
                // The minus sign is consumed here because parse_number expects to start on the
                // first digit.
                const bool positive = *p != '-';
                if (!positive) ++index_;
                auto n = parse_number(positive);
                if (!n) return std::unexpected(n.error());
                switch (n->kind) {
                    case NumberLiteral::Kind::Unsigned:
                        out.kind = Buffered::Kind::Unsigned;
                        out.unsigned_value = n->unsigned_value;
                        break;
                    case NumberLiteral::Kind::Signed:
                        out.kind = Buffered::Kind::Signed;
                        out.signed_value = n->signed_value;
                        break;
                    case NumberLiteral::Kind::Float:
                        out.kind = Buffered::Kind::Float;
                        out.float_value = n->float_value;
                        break;
                }
                return out;
            }
            return std::unexpected(peek_error(Code::ExpectedValue));
    }
}

void Reader::record(const PathNode& node) {
    // The first recorded path is kept. Without path tracking nothing is built, so a failure costs
    // no allocation here.
    if (!track_paths_ || recorded_) return;
    Path path;
    // The parent links lead from the failing value outwards, so the segments are gathered
    // innermost first and reversed afterwards: name, 2, items becomes items, 2, name. The root
    // adds no segment, so a failure at the top level records an empty path.
    for (const PathNode* n = &node; n != nullptr; n = n->parent) {
        switch (n->kind) {
            case PathNode::Kind::Root: break;
            // The text is copied into the segment because the path outlives the nodes, which exist
            // only while the values are being read.
            case PathNode::Kind::Key: path.push_back({Segment::Kind::Key, std::string(n->text), 0}); break;
            case PathNode::Kind::Index: path.push_back({Segment::Kind::Index, {}, n->index}); break;
            case PathNode::Kind::Variant: path.push_back({Segment::Kind::Variant, std::string(n->text), 0}); break;
            case PathNode::Kind::Unknown: path.push_back({Segment::Kind::Unknown, {}, 0}); break;
        }
    }
    std::reverse(path.begin(), path.end());
    recorded_ = std::move(path);
}

}  // namespace json
