#pragma once
// The pull reader over one JSON text (a request body or a stored document) and the error
// values every decoder shares.
//
// The reader keeps only a byte index, a nesting budget (128: the 128th open list or object is
// refused) and a scratch buffer for strings with escapes. Line and column are computed from the
// index only when an error is made. Texts of errors are the system's own, byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"

namespace json {

// Fixed messages of the reader itself; everything else is a data message built by a decoder.
enum class Code : std::uint8_t {
    EofList,             // "EOF while parsing a list"
    EofObject,           // "EOF while parsing an object"
    EofString,           // "EOF while parsing a string"
    EofValue,            // "EOF while parsing a value"
    ExpectedColon,       // "expected `:`"
    ExpectedListEnd,     // "expected `,` or `]`"
    ExpectedObjectEnd,   // "expected `,` or `}`"
    ExpectedIdent,       // "expected ident"
    ExpectedValue,       // "expected value"
    ExpectedQuote,       // "expected `\"`"
    InvalidEscape,       // "invalid escape"
    InvalidNumber,       // "invalid number"
    NumberOutOfRange,    // "number out of range"
    InvalidUnicode,      // "invalid unicode code point"
    ControlCharacter,    // "control character (\u0000-\u001F) found while parsing a string"
    KeyMustBeString,     // "key must be a string"
    LoneSurrogate,       // "lone leading surrogate in hex escape"
    TrailingComma,       // "trailing comma"
    TrailingCharacters,  // "trailing characters"
    UnexpectedEndOfHex,  // "unexpected end of hex escape"
    RecursionLimit,      // "recursion limit exceeded"
};

// Returns the fixed text of a reader code; never fails.
[[nodiscard]] std::string_view code_text(Code code) noexcept;

// One decoding failure: message, category, and a line/column (line 0 = not yet placed).
struct Error {
    enum class Category : std::uint8_t { Data, Syntax, Eof };
    Category category = Category::Data;
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // The answer a field's own handler gives to its value (Member::refused_as), in place of the
    // decoder's message; null for every other error.
    std::shared_ptr<const core::DomainError> refusal = nullptr;

    // The message, then " at line L column C" once placed; never fails.
    [[nodiscard]] std::string to_string() const;
    // True for the data category (refused with 422 rather than 400); never fails.
    [[nodiscard]] bool is_data() const noexcept { return category == Category::Data; }

    // A data error without position holding `message`; the decoders' own messages use these.
    [[nodiscard]] static Error custom(std::string message);
    // A data error without position that answers with `refusal` (its text as the message).
    [[nodiscard]] static Error refused(core::DomainError refusal);
    // "missing field `key`"; data, unplaced.
    [[nodiscard]] static Error missing_field(std::string_view key);
    // "duplicate field `key`"; data, unplaced.
    [[nodiscard]] static Error duplicate_field(std::string_view key);
    // "invalid length N, expected <expected>"; data, unplaced.
    [[nodiscard]] static Error invalid_length(std::uint64_t count, std::string_view expected);
    // "unknown variant `name`, expected <one-of list>" ("there are no variants" for none).
    [[nodiscard]] static Error unknown_variant(std::string_view name, const std::vector<std::string_view>& names);
};

template <class T>
using Result = std::expected<T, Error>;

// What a decoder met where it wanted something else (the "found" part of a message).
struct Unexpected {
    enum class Kind : std::uint8_t { Bool, Unsigned, Signed, Float, Text, Null, Sequence, Map };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string_view text;  // borrowed: valid only while the message is being built

    // The found phrase, e.g. "integer `5`", "string \"a\\n\"", "floating point `1e+16`", "null".
    [[nodiscard]] std::string phrase() const;
};

// "invalid type: <found>, expected <expected>"; data, unplaced.
[[nodiscard]] Error invalid_type(const Unexpected& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"; data, unplaced.
[[nodiscard]] Error invalid_value(const Unexpected& found, std::string_view expected);

// Shortest text of a double that reads back as the same value, laid out as messages show
// floats ("1.0", "0.001", "1e+16", "-0.0"); never fails.
[[nodiscard]] std::string float_text(double value);
// A text quoted as messages show it: double quotes, escapes for quote, backslash, \t \r \n \0,
// \u{hex} for characters that are not printable; never fails.
[[nodiscard]] std::string quoted_text(std::string_view text);

// A JSON number as read, before any width is applied.
struct NumberLiteral {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    // The found value of this number for a message; never fails.
    [[nodiscard]] Unexpected unexpected() const;
};

// A path segment of the place where a value failed.
struct Segment {
    enum class Kind : std::uint8_t { Key, Index, Variant, Unknown };
    Kind kind = Kind::Unknown;
    std::string text;         // Key and Variant
    std::uint64_t index = 0;  // Index
    friend bool operator==(const Segment&, const Segment&) = default;
};
using Path = std::vector<Segment>;

// "lines[0].amount"; "." for an empty path; "?" for an unknown segment; never fails.
[[nodiscard]] std::string path_text(const Path& path);

// A link from a value being read to its parent; lives on the stack of the reading function.
// The text of a Key/Variant node is borrowed from the owner of the key copy.
struct PathNode {
    enum class Kind : std::uint8_t { Root, Key, Index, Variant, Unknown };
    const PathNode* parent = nullptr;
    Kind kind = Kind::Root;
    std::string_view text;
    std::uint64_t index = 0;

    [[nodiscard]] static PathNode root() noexcept { return {}; }
    [[nodiscard]] PathNode key(std::string_view k) const noexcept { return {this, Kind::Key, k, 0}; }
    [[nodiscard]] PathNode element(std::uint64_t i) const noexcept { return {this, Kind::Index, {}, i}; }
    [[nodiscard]] PathNode variant(std::string_view v) const noexcept { return {this, Kind::Variant, v, 0}; }
    [[nodiscard]] PathNode unknown() const noexcept { return {this, Kind::Unknown, {}, 0}; }
};

// The failure of a whole body: the recorded path and the error.
struct Failure {
    Path path;
    Error error;
    // Path prefix (only when a non-unknown segment exists), then the error text; never fails.
    [[nodiscard]] std::string to_string() const;
};

// A JSON value read ahead and held while the tag of a tagged value is sought. Objects keep
// every entry in body order, repeated keys included.
struct Buffered {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Text, Sequence, Map };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string text;
    std::vector<Buffered> items;
    std::vector<std::pair<std::string, Buffered>> entries;

    // The found value for a message; borrows `text`, so keep *this alive meanwhile.
    [[nodiscard]] Unexpected unexpected() const;
};

// The pull reader. One per JSON text; not thread-safe; borrows the input, which must outlive it.
class Reader {
public:
    static constexpr std::uint8_t nesting_budget = 128;

    // Reads `input`; with `track_paths` false nothing is recorded (stored documents).
    explicit Reader(std::string_view input, bool track_paths = true) noexcept
        : input_(input), track_paths_(track_paths) {}

    [[nodiscard]] std::size_t index() const noexcept { return index_; }
    [[nodiscard]] std::string_view input() const noexcept { return input_; }

    // Skips JSON white space and returns the next byte without consuming it (nullopt at end).
    [[nodiscard]] std::optional<unsigned char> peek_significant() noexcept {
        // Compact texts have no white space between tokens: answer those without a call.
        if (index_ < input_.size()) {
            const auto c = static_cast<unsigned char>(input_[index_]);
            if (c > ' ') return c;
        }
        return skip_white_space();
    }
    // The byte at the index, nullopt at end.
    [[nodiscard]] std::optional<unsigned char> peek() const noexcept;
    // Consumes one byte (the caller has peeked it).
    void bump() noexcept { ++index_; }

    // A reader error at the byte being looked at (index + 1, at most the length).
    [[nodiscard]] Error peek_error(Code code) const;
    // A reader error at the last byte consumed.
    [[nodiscard]] Error read_error(Code code) const;
    // Places an unplaced error at the last byte consumed; placed errors keep their place.
    void fix(Error& error) const;

    // Takes one unit of the nesting budget at an opening bracket that was peeked, not consumed;
    // fails with "recursion limit exceeded" at that bracket.
    [[nodiscard]] Result<void> enter();
    // Gives the unit back after the list or object closed.
    void leave() noexcept { ++budget_; }

    // Reads a string whose opening quote was consumed: escapes decoded, UTF-8 checked. The view
    // points into the input or the scratch buffer and is valid until the next read.
    [[nodiscard]] Result<std::string_view> parse_string();
    // Checks the rest of a literal ("ull", "rue", "alse") whose first byte was consumed.
    [[nodiscard]] Result<void> parse_ident(std::string_view rest);
    // Reads a number; a leading '-' must already be consumed (positive == false then).
    [[nodiscard]] Result<NumberLiteral> parse_number(bool positive);
    // Reads the value standing at the index only as far as needed to name it, and returns the
    // placed invalid-type error for it; malformed values give their syntax error instead.
    [[nodiscard]] Error peek_invalid_type(std::string_view expected);
    // White space, then ':' (consumed).
    [[nodiscard]] Result<void> parse_object_colon();
    // The closing checks of an object and of a list (record dispatch rules).
    [[nodiscard]] Result<void> end_map();
    [[nodiscard]] Result<void> end_seq();
    // Checks and discards one JSON value of any depth; takes nothing from the nesting budget.
    [[nodiscard]] Result<void> ignore_value();

    // Member loop step of an object whose '{' was consumed. Returns nullopt when '}' stands next
    // (left unconsumed), else the decoded key (valid until the next read). Failures are those of
    // the key step ("key must be a string", "trailing comma", ...), already placed.
    [[nodiscard]] Result<std::optional<std::string_view>> next_key(bool& first);
    // next_key up to the key: false when '}' stands next (left unconsumed), true when the key's
    // opening quote stands at the index (not consumed). The same failures as next_key's.
    [[nodiscard]] Result<bool> next_member(bool& first) {
        // A compact body puts the quote right behind '{' or ','; anything else takes the
        // careful path.
        const std::size_t size = input_.size();
        if (first) {
            if (index_ < size && input_[index_] == '"') {
                first = false;
                return true;
            }
        } else if (index_ + 1 < size && input_[index_] == ',' && input_[index_ + 1] == '"') {
            ++index_;
            return true;
        }
        return next_member_slow(first);
    }
    // Consumes the quoted key at the index when its text is exactly `key`, written without
    // escapes; false with nothing consumed otherwise. `key` must hold no quote, backslash or
    // control byte, so the bytes matched are the whole string and decode to `key` itself.
    [[nodiscard]] bool take_key(std::string_view key) noexcept {
        const std::size_t end = index_ + key.size() + 2;
        if (end > input_.size()) return false;
        const char* at = input_.data() + index_;
        if (at[key.size() + 1] != '"' || std::memcmp(at + 1, key.data(), key.size()) != 0) return false;
        index_ = end;
        return true;
    }
    // Consumes `byte` when it stands at the index (no white space skipped).
    [[nodiscard]] bool take(char byte) noexcept {
        if (index_ >= input_.size() || input_[index_] != byte) return false;
        ++index_;
        return true;
    }
    // Consumes a plain non-negative integer of at most 18 digits standing at the index (no
    // fraction, no exponent, no leading zero before a digit) whose value is at most `max`;
    // false with nothing consumed for anything else, which the full number reader then takes.
    [[nodiscard]] bool take_plain_unsigned(std::uint64_t max, std::uint64_t& value) noexcept {
        const std::size_t size = input_.size();
        std::size_t i = index_;
        if (i >= size) return false;
        auto digit = static_cast<unsigned>(static_cast<unsigned char>(input_[i]) - '0');
        if (digit > 9) return false;
        std::uint64_t v = digit;
        ++i;
        if (v != 0) {
            while (i < size && (digit = static_cast<unsigned>(static_cast<unsigned char>(input_[i]) - '0')) <= 9) {
                if (i - index_ == 18) return false;
                v = v * 10 + digit;
                ++i;
            }
        }
        if (i < size) {
            const char next = input_[i];
            if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') return false;
        }
        if (v > max) return false;
        index_ = i;
        value = v;
        return true;
    }
    // Element request of a list whose '[' was consumed: false when ']' stands next (left
    // unconsumed), true when an element begins at the index.
    [[nodiscard]] Result<bool> next_element(bool& first) {
        // A compact list puts its element right behind '[' or ','.
        const std::size_t size = input_.size();
        if (first) {
            if (index_ < size) {
                const auto c = static_cast<unsigned char>(input_[index_]);
                if (c > ' ' && c != ']') {
                    first = false;
                    return true;
                }
            }
        } else if (index_ + 1 < size && input_[index_] == ',') {
            const auto c = static_cast<unsigned char>(input_[index_ + 1]);
            if (c > ' ' && c != ']') {
                ++index_;
                return true;
            }
        }
        return next_element_slow(first);
    }

    // Reads any JSON value into a buffered value; records failures at `at` or deeper.
    [[nodiscard]] Result<Buffered> read_buffered(const PathNode& at);

    // Records the path of `node` unless a path was recorded before.
    void record(const PathNode& node);
    // The recorded path, or an empty one.
    [[nodiscard]] Path take_path() { return recorded_ ? std::move(*recorded_) : Path{}; }
    [[nodiscard]] bool tracks_paths() const noexcept { return track_paths_; }

private:
    // peek_significant when white space or the end stands at the index.
    [[nodiscard]] std::optional<unsigned char> skip_white_space() noexcept;
    [[nodiscard]] Result<bool> next_member_slow(bool& first);
    [[nodiscard]] Result<bool> next_element_slow(bool& first);
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> position_of(std::size_t index) const;
    [[nodiscard]] Error error_at(Code code, std::size_t index) const;
    [[nodiscard]] Result<void> parse_escape(bool validate);
    [[nodiscard]] Result<void> parse_unicode_escape(bool validate);
    [[nodiscard]] Result<std::uint16_t> decode_hex_escape();
    [[nodiscard]] Result<void> ignore_string();
    // Advances over string bytes that need no attention: stops at a quote, a backslash, a
    // control character or the end of the input. Returns true when every byte passed was ASCII.
    bool skip_plain_string_bytes() noexcept;
    [[nodiscard]] Result<void> ignore_number();
    [[nodiscard]] Result<double> parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent);
    [[nodiscard]] Result<double> parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent);
    [[nodiscard]] Result<double> parse_long_integer(bool positive, std::uint64_t significand);
    // The double of the number text from `number_start_` to the index, correctly rounded; a tiny
    // magnitude reads as zero with its sign, a huge one is out of range (told by `exponent`).
    [[nodiscard]] Result<double> float_from_text(bool positive, std::int32_t exponent);
    [[nodiscard]] Result<Buffered> read_buffered_inner(const PathNode& at);

    std::string_view input_;
    std::size_t index_ = 0;
    std::size_t number_start_ = 0;  // first digit of the number being read
    std::uint8_t budget_ = nesting_budget;
    bool track_paths_ = true;
    std::string scratch_;
    std::string stack_;  // open brackets while a value is skipped
    std::optional<Path> recorded_;
};

}  // namespace json
