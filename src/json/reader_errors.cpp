// The errors of reading JSON and how they read: their texts, the found value an error names
// ("invalid type: integer `5`, expected a string"), and the path of a failure ("lines[2].amount").
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace json {
namespace {

// Builds every text a failed read reports. Found values pass through unexpected() into an
// Unexpected, whose phrase() puts them in words with float_text and quoted_text; invalid_type and
// invalid_value wrap that phrase, and like the other named errors they end in Error::custom.
// Syntax errors take fixed texts from code_text instead. Failure::to_string comes last, putting
// the path in front of the error's own text and position. The functions share no state, and what
// they return depends only on their arguments and the object they are called on.
bool printable(UChar32 cp) {
    if (cp == ' ') return true;
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets the compiler warn when a new Code lacks a text.
std::string_view code_text(Code code) noexcept {
    switch (code) {
        case Code::EofList: return "EOF while parsing a list";
        case Code::EofObject: return "EOF while parsing an object";
        case Code::EofString: return "EOF while parsing a string";
        case Code::EofValue: return "EOF while parsing a value";
        case Code::ExpectedColon: return "expected `:`";
        case Code::ExpectedListEnd: return "expected `,` or `]`";
        case Code::ExpectedObjectEnd: return "expected `,` or `}`";
        case Code::ExpectedIdent: return "expected ident";
        case Code::ExpectedValue: return "expected value";
        case Code::ExpectedQuote: return "expected `\"`";
        case Code::InvalidEscape: return "invalid escape";
        case Code::InvalidNumber: return "invalid number";
        case Code::NumberOutOfRange: return "number out of range";
        case Code::InvalidUnicode: return "invalid unicode code point";
        case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::KeyMustBeString: return "key must be a string";
        case Code::LoneSurrogate: return "lone leading surrogate in hex escape";
        case Code::TrailingComma: return "trailing comma";
        case Code::TrailingCharacters: return "trailing characters";
        case Code::UnexpectedEndOfHex: return "unexpected end of hex escape";
        case Code::RecursionLimit: return "recursion limit exceeded";
    }
    return "";
}

std::string Error::to_string() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error Error::custom(std::string message) { return Error{Category::Data, std::move(message), 0, 0}; }

Error Error::refused(core::DomainError refusal) {
    // The text must be taken before the next line moves the refusal away. The error keeps both:
    // the words for display and the typed refusal, shared by copies of the error.
    Error error = custom(refusal.to_string());
    error.refusal = std::make_shared<const core::DomainError>(std::move(refusal));
    return error;
}

Error Error::missing_field(std::string_view key) { return custom("missing field `" + std::string(key) + "`"); }

Error Error::duplicate_field(std::string_view key) { return custom("duplicate field `" + std::string(key) + "`"); }

Error Error::invalid_length(std::uint64_t count, std::string_view expected) {
    return custom("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
}

// The wording follows the number of names: "expected `a`", "expected `a` or `b`", "expected one of
// `a`, `b`, `c`". Names are put between backticks as they are, without escaping.
Error Error::unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    std::string text = "unknown variant `" + std::string(name) + "`, ";
    if (names.empty()) return custom(text + "there are no variants");
    text += "expected ";
    auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.size() == 1) {
        text += quoted(names[0]);
    } else if (names.size() == 2) {
        text += quoted(names[0]) + " or " + quoted(names[1]);
    } else {
        text += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) text += ", ";
            text += quoted(names[i]);
        }
    }
    return custom(std::move(text));
}

std::string float_text(double value) {
    // NaN is the only value unequal to itself. It and the infinities have to leave here, since the
    // digit handling below needs a finite number.
    if (value != value) return "NaN";
    if (value == std::numeric_limits<double>::infinity()) return "inf";
    if (value == -std::numeric_limits<double>::infinity()) return "-inf";
    std::string out;
    // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 reads
    // "-0.0". From here on the value is not negative.
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0) return out + "0.0";
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
    char buf[64];
    // The shortest form of a double has at most 17 digits, a point and an exponent such as e-308,
    // so it fits the buffer and the error code needs no check.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is stepped over. For 1250 the text is
    // "1.25e+03", giving digits "125" and exponent 3.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int n = static_cast<int>(digits.size());
    // Exponents from -5 to 15 are written out in full: 1e15 becomes "1000000000000000.0", while
    // 1e16 stays "1e+16" and 1e-6 stays "1e-6".
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            // The exponent counts the place of the first digit, so one zero fewer is needed:
            // 0.00125 has exponent -3 and gets two zeros before "125".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (n <= exponent + 1) {
            // All digits lie before the point, so zeros fill up to it and ".0" marks the value as
            // a float: 1500 has digits "15" and exponent 3, giving "15", "00", ".0".
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: 12.5 has digits "125" and exponent 1, so two
            // digits go before it and at least one is left after it.
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    // The sign is always written, but the exponent loses the zero padding of to_chars: "1e-07"
    // comes out as "1e-7".
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 cp = 0;
        const std::size_t start = i;
        // Moves i past one code point, or past ill-formed bytes with cp set negative. It always
        // advances, so the loop ends; start keeps the place where the piece began.
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, text.size(), cp);
        if (cp < 0) {
            // Texts come from validated strings; an odd byte is shown by its value.
            out += "\\u{" + [&] {
                char b[8];
                auto r = std::to_chars(b, b + 8, static_cast<unsigned char>(text[start]), 16);
                return std::string(b, r.ptr);
            }() + "}";
            continue;
        }
        // Each continue here goes on with the while loop, so only characters without a short
        // escape reach the test below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) || !printable(cp)) {
            char b[16];
            auto r = std::to_chars(b, b + sizeof b, static_cast<std::uint32_t>(cp), 16);
            out += "\\u{";
            out.append(b, r.ptr);
            out += '}';
        } else {
            // Copies the original bytes of the character, so multi-byte text stays as it was
            // written.
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// Reads only the field that belongs to kind; the others may hold anything. A float always shows a
// point or an exponent, or is named as NaN or inf, so 5.0 reads "floating point `5.0`" and not
// like an integer.
std::string Unexpected::phrase() const {
    switch (kind) {
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::Signed: return "integer `" + std::to_string(signed_value) + "`";
        case Kind::Float: return "floating point `" + float_text(float_value) + "`";
        case Kind::Text: return "string " + quoted_text(text);
        case Kind::Null: return "null";
        case Kind::Sequence: return "sequence";
        case Kind::Map: return "map";
    }
    return "";
}

Error invalid_type(const Unexpected& found, std::string_view expected) {
    return Error::custom("invalid type: " + found.phrase() + ", expected " + std::string(expected));
}

// For a value of the right type that is not acceptable, as when refuse_out_of_bound turns down the
// year 10000: "invalid value: integer `10000`, expected a year from 1 to 9999".
Error invalid_value(const Unexpected& found, std::string_view expected) {
    return Error::custom("invalid value: " + found.phrase() + ", expected " + std::string(expected));
}

Unexpected NumberLiteral::unexpected() const {
    Unexpected u;
    switch (kind) {
        case Kind::Unsigned:
            u.kind = Unexpected::Kind::Unsigned;
            u.unsigned_value = unsigned_value;
            break;
        case Kind::Signed:
            u.kind = Unexpected::Kind::Signed;
            u.signed_value = signed_value;
            break;
        case Kind::Float:
            u.kind = Unexpected::Kind::Float;
            u.float_value = float_value;
            break;
    }
    return u;
}

// Lists and maps pass on only their kind, since phrase() names them without their contents;
// scalars and texts carry their value too.
Unexpected Buffered::unexpected() const {
    Unexpected u;
    switch (kind) {
        case Kind::Null: u.kind = Unexpected::Kind::Null; break;
        case Kind::Bool:
            u.kind = Unexpected::Kind::Bool;
            u.boolean = boolean;
            break;
        case Kind::Unsigned:
            u.kind = Unexpected::Kind::Unsigned;
            u.unsigned_value = unsigned_value;
            break;
        case Kind::Signed:
            u.kind = Unexpected::Kind::Signed;
            u.signed_value = signed_value;
            break;
        case Kind::Float:
            u.kind = Unexpected::Kind::Float;
            u.float_value = float_value;
            break;
        case Kind::Text:
            u.kind = Unexpected::Kind::Text;
            u.text = text;
            break;
        case Kind::Sequence: u.kind = Unexpected::Kind::Sequence; break;
        case Kind::Map: u.kind = Unexpected::Kind::Map; break;
    }
    return u;
}

std::string path_text(const Path& path) {
    if (path.empty()) return ".";
    std::string out;
    bool first = true;
    for (const auto& s : path) {
        switch (s.kind) {
            case Segment::Kind::Key:
            case Segment::Kind::Variant:
                // A dot separates a name from whatever precedes it, an index included, but never
                // opens the path: index 0 followed by key "a" gives "[0].a".
                if (!first) out += '.';
                out += s.text;
                break;
            // An index attaches directly to what it indexes, so it takes no dot.
            case Segment::Kind::Index: out += '[' + std::to_string(s.index) + ']'; break;
            case Segment::Kind::Unknown:
                if (!first) out += '.';
                out += '?';
                break;
        }
        first = false;
    }
    return out;
}

std::string Failure::to_string() const {
    // The path is shown only if at least one segment is known. An empty path, or one made only of
    // unknown segments, would add just "." or "?", so the error then stands alone; a partly known
    // path keeps its marks, as in "lines.?: ".
    const bool named =
        std::any_of(path.begin(), path.end(), [](const Segment& s) { return s.kind != Segment::Kind::Unknown; });
    if (!named) return error.to_string();
    return path_text(path) + ": " + error.to_string();
}
}  // namespace json
