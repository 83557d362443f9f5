/*
 * Decodes JSON into typed values by two routes that share their checks: the read_ functions pull
 * from a Reader, the _from functions take a Buffered value captured earlier. capture_tagged links
 * them by resolving a tag at once and buffering the rest until the variant is known. Helpers that
 * have no Reader return unplaced errors, and callers that hold one pass these through reader.fix.
 * Records are filled through a void pointer from RecordReading tables, out of an object or a
 * positional array. The rest judges a Content-Type header, builds HTTP rejections and picks one
 * member's text out of a body.
 */
#include "json/decode.hpp"

#include <array>
#include <cctype>
#include <functional>
#include <memory>

#include "json/object_builder.hpp"

namespace json {

// The count decides the noun: ("struct P", 1) gives "struct P with 1 element", while 0 and 3 give
// "elements".
std::string length_text(std::string_view struct_text, std::size_t count) {
    return std::string(struct_text) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

namespace detail {
namespace {

inline constexpr std::string_view decimal_text = "a Decimal type representing a fixed-point number";
inline constexpr std::string_view date_text = "a formatted date string";

// Checks a number against an integer width: out of range is an invalid value, a float an
// invalid type. The error is unplaced.
Result<NumberLiteral> check_width(const NumberLiteral& n, std::int64_t min, std::uint64_t max,
                                  std::string_view expected) {
    // The kind picks the bound: an unsigned literal is compared with max alone, a signed one with
    // min alone. With min 0 and max 255, unsigned 300 fails the first test and signed -1 fails the
    // second. The unsigned case never looks at min, so min must not be above zero.
    switch (n.kind) {
        case NumberLiteral::Kind::Unsigned:
            if (n.unsigned_value > max) return std::unexpected(invalid_value(n.unexpected(), expected));
            return n;
        case NumberLiteral::Kind::Signed:
            if (n.signed_value < min) return std::unexpected(invalid_value(n.unexpected(), expected));
            return n;
        case NumberLiteral::Kind::Float: break;
    }
    // The kind counts here, not the value: a Float holding 3.0 is refused for an integer just as
    // 3.5 is.
    return std::unexpected(invalid_type(n.unexpected(), expected));
}

// Copies only the payload field that belongs to the kind. The empty result for other kinds lets
// the caller word its own invalid type error, since only the caller knows what was expected.
std::optional<NumberLiteral> buffered_number(const Buffered& value) {
    NumberLiteral n;
    switch (value.kind) {
        case Buffered::Kind::Unsigned:
            n.kind = NumberLiteral::Kind::Unsigned;
            n.unsigned_value = value.unsigned_value;
            return n;
        case Buffered::Kind::Signed:
            n.kind = NumberLiteral::Kind::Signed;
            n.signed_value = value.signed_value;
            return n;
        case Buffered::Kind::Float:
            n.kind = NumberLiteral::Kind::Float;
            n.float_value = value.float_value;
            return n;
        default: return std::nullopt;
    }
}

// Integers are accepted wherever a float is wanted. Above 2^53 a double cannot hold every integer,
// so the low digits of such a value may change.
double to_double(const NumberLiteral& n) {
    switch (n.kind) {
        case NumberLiteral::Kind::Unsigned: return static_cast<double>(n.unsigned_value);
        case NumberLiteral::Kind::Signed: return static_cast<double>(n.signed_value);
        case NumberLiteral::Kind::Float: return n.float_value;
    }
    return 0;
}

// A number after white space; any other value is the placed invalid type for `expected`.
Result<NumberLiteral> read_number(Reader& reader, std::string_view expected) {
    auto p = reader.peek_significant();
    if (!p) return std::unexpected(reader.peek_error(Code::EofValue));
    // The minus sign is consumed here and passed on as the flag false; a leading digit stays
    // unread, because parse_number has to read it as part of the number.
    if (*p == '-') {
        reader.bump();
        return reader.parse_number(false);
    }
    if (*p >= '0' && *p <= '9') return reader.parse_number(true);
    return std::unexpected(reader.peek_invalid_type(expected));
}

// A string after white space (decoded view); any other value is the placed invalid type.
Result<std::string_view> read_string(Reader& reader, std::string_view expected) {
    auto p = reader.peek_significant();
    if (!p) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*p != '"') return std::unexpected(reader.peek_invalid_type(expected));
    reader.bump();
    return reader.parse_string();
}

Result<core::Decimal> decimal_of(std::string_view text) {
    if (auto plain = core::Decimal::parse(text)) return *plain;
    // The exponent form is tried only after the plain form has failed. Text that fits neither is
    // an invalid value rather than an invalid type, because a string was the right type to send.
    if (auto exponent = core::Decimal::parse_exponent(text)) return *exponent;
    Unexpected found;
    found.kind = Unexpected::Kind::Text;
    found.text = text;
    return std::unexpected(invalid_value(found, decimal_text));
}

// The date of a text written exactly "YYYY-MM-DD" that names a calendar day; nullopt for any
// other text, which the full parser then reads (and names the fault of).
std::optional<core::Date> plain_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    unsigned digits[8];
    constexpr std::size_t at[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    for (std::size_t i = 0; i < 8; ++i) {
        // A character below '0' gives a negative difference that wraps to a huge unsigned number,
        // so the single test against 9 rejects both sides: '/' gives -1 and ':' gives 10.
        digits[i] = static_cast<unsigned>(static_cast<unsigned char>(text[at[i]]) - '0');
        if (digits[i] > 9) return std::nullopt;
    }
    const auto year = static_cast<std::int32_t>(digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]);
    const unsigned month = digits[4] * 10 + digits[5];
    const unsigned day = digits[6] * 10 + digits[7];
    // Only a coarse range test. "2024-02-30" yields 2024, 2 and 30 and passes it, so the length of
    // the month is left to from_ymd.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return core::Date::from_ymd(year, month, day);
}

Result<core::Date> date_of(std::string_view text) {
    // The fixed layout is tried first and the full parser runs only when that yields nothing. Both
    // routes meet again below, so the limit on the year holds for either.
    auto date = plain_date(text);
    if (!date) {
        auto parsed = core::Date::parse_text(text);
        if (!parsed) return std::unexpected(Error::custom(std::string(core::message(parsed.error()))));
        date = *parsed;
    }
    // A date from outside has a year of four digits, as every year field does: the calendar's
    // wider range would let a span of dates cover hundreds of thousands of years.
    if (date->year() < year_bound.min || date->year() > year_bound.max) {
        // Borrows the date parser's own OutOfRange message, so that a refused year is worded in
        // the terms of the calendar code.
        return std::unexpected(Error::custom(std::string(core::message(core::DateParseError::OutOfRange))));
    }
    return *date;
}

// The result is the position in names, so callers depend on the order of that array; if a name
// stood in it twice, the first would win. Matching is exact, upper and lower case included. The
// error carries the whole list of accepted names and is unplaced.
Result<std::size_t> match_name(std::string_view name, const std::string_view* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i].size() == name.size() && names[i] == name) return i;
    }
    return std::unexpected(Error::unknown_variant(name, std::vector<std::string_view>(names, names + count)));
}

// A variant name given as a JSON string (the tag's value, an enumeration's name or key).
Result<std::size_t> read_variant_name(Reader& reader, const std::string_view* names, std::size_t count,
                                      std::string* copy) {
    auto name = read_string(reader, "variant identifier");
    if (!name) return std::unexpected(name.error());
    // Copied before the match, while the view is still valid. The caller that passes a string
    // needs the name afterwards for a path, when the reader may already have moved on; the others
    // pass null.
    if (copy) copy->assign(*name);
    auto index = match_name(*name, names, count);
    if (!index) {
        Error error = index.error();
        reader.fix(error);
        return std::unexpected(std::move(error));
    }
    return index;
}

// Declared ahead because the two functions call each other: the inner one reads a value, the outer
// one wraps it for nested items and notes the path of a failure.
Result<nlohmann::ordered_json> read_any_inner(Reader& reader, const PathNode& at);

Result<nlohmann::ordered_json> read_any_value(Reader& reader, const PathNode& at) {
    auto value = read_any_inner(reader, at);
    // While a failure unwinds, this runs once for each nested value around it, from the innermost
    // outwards, so the deepest path is offered to the reader first.
    if (!value) reader.record(at);
    return value;
}

Result<nlohmann::ordered_json> read_any_inner(Reader& reader, const PathNode& at) {
    using Json = nlohmann::ordered_json;
    auto p = reader.peek_significant();
    if (!p) return std::unexpected(reader.peek_error(Code::EofValue));
    switch (*p) {
        case 'n':
            // The first letter already settles which literal is meant. It is consumed here and
            // parse_ident checks the remaining letters, so "nul" is an error and not some other
            // value.
            reader.bump();
            if (auto r = reader.parse_ident("ull"); !r) return std::unexpected(r.error());
            return Json(nullptr);
        case 't':
            reader.bump();
            if (auto r = reader.parse_ident("rue"); !r) return std::unexpected(r.error());
            return Json(true);
        case 'f':
            reader.bump();
            if (auto r = reader.parse_ident("alse"); !r) return std::unexpected(r.error());
            return Json(false);
        case '"': {
            reader.bump();
            auto s = reader.parse_string();
            if (!s) return std::unexpected(s.error());
            return Json(std::string(*s));
        }
        case '[': {
            // Pairs with the leave after the loop. If enter itself fails, the function returns
            // without a leave, as nothing was entered.
            if (auto e = reader.enter(); !e) return std::unexpected(e.error());
            reader.bump();
            Json out = Json::array();
            Result<void> status;
            bool first = true;
            for (std::uint64_t i = 0;; ++i) {
                auto more = reader.next_element(first);
                if (!more) {
                    status = std::unexpected(more.error());
                    // Breaking out instead of returning lets leave and end_seq run after a failed
                    // element too.
                    break;
                }
                if (!*more) break;
                auto item = read_any_value(reader, at.element(i));
                if (!item) {
                    status = std::unexpected(item.error());
                    break;
                }
                out.push_back(std::move(*item));
            }
            reader.leave();
            auto end = reader.end_seq();
            // The first failure is kept: an error from the closing check counts only if the
            // elements were read without one.
            if (status && !end) status = end;
            if (!status) {
                Error e = status.error();
                reader.fix(e);
                return std::unexpected(std::move(e));
            }
            return out;
        }
        case '{': {
            if (auto e = reader.enter(); !e) return std::unexpected(e.error());
            reader.bump();
            ObjectBuilder out;
            Result<void> status;
            bool first = true;
            while (true) {
                auto key = reader.next_key(first);
                if (!key) {
                    // No key could be read, so the path gets an unknown step in place of a name.
                    reader.record(at.unknown());
                    status = std::unexpected(key.error());
                    break;
                }
                if (!*key) break;
                // An own copy is needed because reading the value may decode another string over
                // the key. It is moved into the builder only after the value is read, since the
                // path node for that value is made from it.
                std::string key_copy(**key);
                if (auto colon = reader.parse_object_colon(); !colon) {
                    status = colon;
                    break;
                }
                auto item = read_any_value(reader, at.key(key_copy));
                if (!item) {
                    status = std::unexpected(item.error());
                    break;
                }
                out.put(std::move(key_copy), std::move(*item));
            }
            reader.leave();
            auto end = reader.end_map();
            if (status && !end) status = end;
            if (!status) {
                Error e = status.error();
                reader.fix(e);
                return std::unexpected(std::move(e));
            }
            return std::move(out).take();
        }
        default:
            if (*p == '-' || (*p >= '0' && *p <= '9')) {
                // The sign has to be noted before the bump, because parse_number is told of it and
                // does not see the minus itself.
                const bool positive = *p != '-';
                if (!positive) reader.bump();
                auto n = reader.parse_number(positive);
                if (!n) return std::unexpected(n.error());
                // Storing by kind keeps integers as integers. Turning them all into doubles would
                // lose digits in large ones.
                switch (n->kind) {
                    case NumberLiteral::Kind::Unsigned: return Json(n->unsigned_value);
                    case NumberLiteral::Kind::Signed: return Json(n->signed_value);
                    case NumberLiteral::Kind::Float: return Json(n->float_value);
                }
            }
            return std::unexpected(reader.peek_error(Code::ExpectedValue));
    }
}

}  // namespace

Result<core::Date> date_of_text(std::string_view text) { return date_of(text); }

// False means that no null starts here, which includes the end of input; the value is then still
// unread and the caller goes on to read it. Once an 'n' is seen the choice is made: "nope" is an
// error, not false.
Result<bool> read_null(Reader& reader) {
    auto p = reader.peek_significant();
    if (!p || *p != 'n') return false;
    reader.bump();
    if (auto ident = reader.parse_ident("ull"); !ident) return std::unexpected(ident.error());
    return true;
}

Result<std::string> read_text(Reader& reader) {
    auto s = read_string(reader, "a string");
    if (!s) return std::unexpected(s.error());
    return std::string(*s);
}

// Assigning into the caller's string can reuse its storage. On failure out keeps its old content,
// as the assignment comes last.
Result<void> read_text_into(Reader& reader, std::string& out) {
    auto s = read_string(reader, "a string");
    if (!s) return std::unexpected(s.error());
    out.assign(*s);
    return {};
}

Result<bool> read_flag(Reader& reader) {
    auto p = reader.peek_significant();
    if (!p) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*p == 't' || *p == 'f') {
        const bool value = *p == 't';
        reader.bump();
        // The letter consumed above selects what must follow: after 't' it is "rue", after 'f' it
        // is "alse".
        if (auto ident = reader.parse_ident(value ? "rue" : "alse"); !ident) return std::unexpected(ident.error());
        return value;
    }
    return std::unexpected(reader.peek_invalid_type("a boolean"));
}

// The literal is read in full before its range is checked, so an out-of-range number is reported
// once the reader stands behind it. check_width knows no reader, which is why its error goes
// through reader.fix here.
Result<NumberLiteral> read_integer(Reader& reader, std::int64_t min, std::uint64_t max, std::string_view expected) {
    auto n = read_number(reader, expected);
    if (!n) return n;
    auto checked = check_width(*n, min, max, expected);
    if (!checked) {
        Error error = checked.error();
        reader.fix(error);
        return std::unexpected(std::move(error));
    }
    return checked;
}

Result<double> read_float(Reader& reader) {
    auto n = read_number(reader, "f64");
    if (!n) return std::unexpected(n.error());
    return to_double(*n);
}

// Decimals are taken from JSON strings only. A bare number such as 1.5 is refused by read_string
// as an invalid type, so no amount passes through a double on its way in.
Result<core::Decimal> read_decimal(Reader& reader) {
    auto s = read_string(reader, decimal_text);
    if (!s) return std::unexpected(s.error());
    auto d = decimal_of(*s);
    if (!d) reader.fix(d.error());
    return d;
}

// Stricter than decimal_of: the exponent form is not tried. The caller's refuse function turns the
// text into the refusal stored in the error, and reject later hands the refusal of a data error on
// to the response.
Result<core::Decimal> decimal_as_written(std::string_view written, DecimalRefusal refuse) {
    auto parsed = core::Decimal::parse(written);
    if (!parsed) return std::unexpected(Error::refused(refuse(written)));
    return *parsed;
}

Result<core::Date> read_date(Reader& reader) {
    auto s = read_string(reader, date_text);
    if (!s) return std::unexpected(s.error());
    auto d = date_of(*s);
    if (!d) reader.fix(d.error());
    return d;
}

// Calls the inner function, so a failure of this value itself is not recorded under `at`; that is
// left to the caller. Failures in nested values are still recorded by read_any_value.
Result<nlohmann::ordered_json> read_any(Reader& reader, const PathNode& at) { return read_any_inner(reader, at); }

// Uses the same expected words as read_text, so a wrong type is described alike on both routes.
// With no reader at hand, the errors of this and the following _from functions stay unplaced.
Result<std::string> text_from(const Buffered& value) {
    if (value.kind != Buffered::Kind::Text) return std::unexpected(invalid_type(value.unexpected(), "a string"));
    return value.text;
}

Result<bool> flag_from(const Buffered& value) {
    if (value.kind != Buffered::Kind::Bool) return std::unexpected(invalid_type(value.unexpected(), "a boolean"));
    return value.boolean;
}

// Shares check_width with read_integer, so a limit changed there applies to buffered and directly
// read numbers alike.
Result<NumberLiteral> integer_from(const Buffered& value, std::int64_t min, std::uint64_t max,
                                   std::string_view expected) {
    auto n = buffered_number(value);
    if (!n) return std::unexpected(invalid_type(value.unexpected(), expected));
    return check_width(*n, min, max, expected);
}

Result<double> float_from(const Buffered& value) {
    auto n = buffered_number(value);
    if (!n) return std::unexpected(invalid_type(value.unexpected(), "f64"));
    return to_double(*n);
}

Result<core::Decimal> decimal_from(const Buffered& value) {
    if (value.kind != Buffered::Kind::Text) return std::unexpected(invalid_type(value.unexpected(), decimal_text));
    return decimal_of(value.text);
}

Result<core::Date> date_from(const Buffered& value) {
    if (value.kind != Buffered::Kind::Text) return std::unexpected(invalid_type(value.unexpected(), date_text));
    return date_of(value.text);
}

// Rebuilds the tree by recursion, one call level for each level of nesting. The buffered value is
// only read, so it can be used again afterwards.
nlohmann::ordered_json any_from(const Buffered& value) {
    using Json = nlohmann::ordered_json;
    switch (value.kind) {
        case Buffered::Kind::Null: return Json(nullptr);
        case Buffered::Kind::Bool: return Json(value.boolean);
        case Buffered::Kind::Unsigned: return Json(value.unsigned_value);
        case Buffered::Kind::Signed: return Json(value.signed_value);
        case Buffered::Kind::Float: return Json(value.float_value);
        case Buffered::Kind::Text: return Json(value.text);
        case Buffered::Kind::Sequence: {
            Json out = Json::array();
            for (const auto& item : value.items) out.push_back(any_from(item));
            return out;
        }
        case Buffered::Kind::Map: {
            ObjectBuilder out;
            for (const auto& [key, item] : value.entries) out.put(key, any_from(item));
            return std::move(out).take();
        }
    }
    return Json(nullptr);
}

// Accepts "A" or {"A": null} and returns the position of A in names. Any other opening character
// is an ExpectedValue error, not an invalid type.
Result<std::size_t> read_enumeration_index(Reader& reader, const PathNode& at, const std::string_view* names,
                                           std::size_t count) {
    auto p = reader.peek_significant();
    if (!p) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*p == '"') return read_variant_name(reader, names, count, nullptr);
    if (*p != '{') return std::unexpected(reader.peek_error(Code::ExpectedValue));
    // The object form: the only key names the variant and its value must be null.
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    reader.bump();
    std::string name;
    auto index = read_variant_name(reader, names, count, &name);
    if (!index) return index;
    if (auto colon = reader.parse_object_colon(); !colon) return std::unexpected(colon.error());
    // The path step for the payload is built from the copied name, because the view of the key may
    // not outlast further reading.
    const PathNode content = at.variant(name);
    auto q = reader.peek_significant();
    if (!q) {
        reader.record(content);
        return std::unexpected(reader.peek_error(Code::EofValue));
    }
    // Null is the only payload taken here; even an empty object is refused as not being a unit.
    if (*q == 'n') {
        reader.bump();
        if (auto ident = reader.parse_ident("ull"); !ident) {
            reader.record(content);
            return std::unexpected(ident.error());
        }
    } else {
        reader.record(content);
        return std::unexpected(reader.peek_invalid_type("unit"));
    }
    reader.leave();
    auto close = reader.peek_significant();
    if (!close) return std::unexpected(reader.read_error(Code::EofObject));
    // Only a closing brace may follow the null. In {"A": null, "B": null} the comma fails here,
    // which is what limits the object to a single key.
    if (*close != '}') return std::unexpected(reader.read_error(Code::ExpectedValue));
    reader.bump();
    return index;
}

Result<std::size_t> enumeration_index_from(const Buffered& value, const std::string_view* names, std::size_t count) {
    std::string_view name;
    const Buffered* payload = nullptr;
    if (value.kind == Buffered::Kind::Text) {
        name = value.text;
    } else if (value.kind == Buffered::Kind::Map) {
        // Both an empty map and one with several keys are refused before any name is looked at, so
        // front() below has an entry to return.
        if (value.entries.size() != 1) {
            Unexpected map;
            map.kind = Unexpected::Kind::Map;
            return std::unexpected(invalid_value(map, "map with a single key"));
        }
        name = value.entries.front().first;
        payload = &value.entries.front().second;
    } else {
        return std::unexpected(invalid_type(value.unexpected(), "string or map"));
    }
    // The name is checked before the payload: with both wrong, the unknown variant is what gets
    // reported.
    auto index = match_name(name, names, count);
    if (!index) return index;
    if (payload != nullptr) {
        // A text has no payload and skips this test. For a map, null and an empty map both count
        // as unit, whereas read_enumeration_index takes null alone.
        const bool unit =
            payload->kind == Buffered::Kind::Null || (payload->kind == Buffered::Kind::Map && payload->entries.empty());
        if (!unit) return std::unexpected(invalid_type(payload->unexpected(), "unit"));
    }
    return index;
}

// Returns the tag's index and all else in buffered form, as the type to decode is known only once
// the tag is found. With names a, b and tag key t, {"x":1,"t":"b","y":2} gives index 1 and a map
// of x and y. In an object the tag may stand anywhere; in an array it must come first.
Result<std::pair<std::size_t, Buffered>> capture_tagged(Reader& reader, const PathNode& at, std::string_view expected,
                                                        std::string_view tag_key, const std::string_view* names,
                                                        std::size_t count) {
    auto p = reader.peek_significant();
    if (!p) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*p != '{' && *p != '[') return std::unexpected(reader.peek_invalid_type(expected));
    const bool object = *p == '{';
    if (auto e = reader.enter(); !e) return std::unexpected(e.error());
    reader.bump();
    std::optional<std::size_t> tag;
    Buffered rest;
    Result<void> status;
    bool first = true;
    if (object) {
        rest.kind = Buffered::Kind::Map;
        std::string key_copy;
        while (true) {
            auto key = reader.next_key(first);
            if (!key) {
                reader.record(at.unknown());
                status = std::unexpected(key.error());
                break;
            }
            if (!*key) {
                // Only the end of the object proves that the tag is missing, as it may follow any
                // number of other members.
                if (!tag) status = std::unexpected(Error::missing_field(tag_key));
                break;
            }
            // The key is compared, put into the path and stored after more of the input has been
            // read, so it cannot stay a view.
            key_copy.assign(**key);
            if (key_copy == tag_key && tag) {
                // The repeated tag's value is never read.
                status = std::unexpected(Error::duplicate_field(tag_key));
                break;
            }
            if (auto colon = reader.parse_object_colon(); !colon) {
                status = colon;
                break;
            }
            const PathNode child = at.key(key_copy);
            if (key_copy == tag_key) {
                auto index = read_variant_name(reader, names, count, nullptr);
                if (!index) {
                    // read_variant_name is given no path, so the failure is recorded here;
                    // read_buffered below receives the child node itself.
                    reader.record(child);
                    status = std::unexpected(index.error());
                    break;
                }
                tag = *index;
                continue;
            }
            auto item = reader.read_buffered(child);
            if (!item) {
                status = std::unexpected(item.error());
                break;
            }
            // Entries keep the order of the input, and a repeated key other than the tag is stored
            // again rather than refused.
            rest.entries.emplace_back(key_copy, std::move(*item));
        }
    } else {
        rest.kind = Buffered::Kind::Sequence;
        for (std::uint64_t i = 0;; ++i) {
            auto more = reader.next_element(first);
            if (!more) {
                status = std::unexpected(more.error());
                break;
            }
            if (!*more) {
                // An empty array ends before element 0 and is reported as a missing tag.
                if (!tag) status = std::unexpected(Error::missing_field(tag_key));
                break;
            }
            if (i == 0) {
                auto index = read_variant_name(reader, names, count, nullptr);
                if (!index) {
                    reader.record(at.element(0));
                    status = std::unexpected(index.error());
                    break;
                }
                tag = *index;
                continue;
            }
            auto item = reader.read_buffered(at.element(i));
            if (!item) {
                status = std::unexpected(item.error());
                break;
            }
            // The tag is left out, so positions shift by one: element 1 of the array becomes
            // items[0]. Error paths still use the position in the input.
            rest.items.push_back(std::move(*item));
        }
    }
    reader.leave();
    auto end = object ? reader.end_map() : reader.end_seq();
    if (status && !end) status = end;
    if (!status) {
        Error error = status.error();
        reader.fix(error);
        return std::unexpected(std::move(error));
    }
    // The tag is set whenever status is good, because both loops turn an end without a tag into a
    // missing field error.
    return std::pair<std::size_t, Buffered>{*tag, std::move(rest)};
}

}  // namespace detail

namespace {

// The characters that HTTP permits in a token. The parameter is an unsigned char because isalnum
// is undefined for negative values.
bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Differing lengths are settled first, so the loop can index both texts. The casts keep tolower
// away from negative char values, for which it is undefined.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The whole header must be well formed before its type is judged. Accepted are application/json
// and application subtypes ending in +json, in any letter case; a missing header is refused.
bool is_json_content_type(std::optional<std::string_view> header) {
    if (!header) return false;
    const std::string_view value = *header;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    std::size_t i = 0;
    // The lambdas share the cursor i. token stops at the first character that is not a token
    // character and returns an empty view without moving if there is none, so callers test for
    // empty.
    auto token = [&] {
        const std::size_t start = i;
        while (i < value.size() && is_token_char(static_cast<unsigned char>(value[i]))) ++i;
        return value.substr(start, i - start);
    };
    auto skip_space = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    const std::string_view type = token();
    // No space is allowed around the slash: token stops at a space, which is not '/', and a space
    // after the slash makes the subtype empty.
    if (type.empty() || i >= value.size() || value[i] != '/') return false;
    ++i;
    const std::string_view subtype = token();
    if (subtype.empty()) return false;
    // Parameters: ; name=value, the value a token or a quoted string.
    while (true) {
        skip_space();
        if (i >= value.size()) break;
        if (value[i] != ';') return false;
        ++i;
        skip_space();
        // A trailing semicolon is tolerated: "application/json;" ends the loop here and is still
        // accepted.
        if (i >= value.size()) break;
        // The name must touch the equals sign, so "charset =utf-8" is refused.
        if (token().empty() || i >= value.size() || value[i] != '=') return false;
        ++i;
        if (i < value.size() && value[i] == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string. After a backslash at the very end, i stands one beyond the size,
                // hence the >= in the test below.
                if (value[i] == '\\') ++i;
                ++i;
            }
            if (i >= value.size()) return false;
            ++i;
        } else if (token().empty()) {
            return false;
        }
    }
    if (!iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    // The last plus decides. In "problem+json" it stands at 7 and the text from 8 on is "json"; in
    // "a+json+xml" the text behind it is "xml", which is refused.
    const auto plus = subtype.rfind('+');
    return plus != std::string_view::npos && iequals(subtype.substr(plus + 1), "json");
}

Rejection reject_content_type() {
    return {Rejection::Kind::ContentType, 415, "Expected request with `Content-Type: application/json`"};
}

Rejection reject_too_large() {
    return {Rejection::Kind::TooLarge, 413, "Failed to buffer the request body: length limit exceeded"};
}

Rejection reject_unreadable(std::string_view transport_error) {
    return {Rejection::Kind::Unreadable, 400, "Failed to buffer the request body: " + std::string(transport_error)};
}

// Separates a body that does not fit the target type (422) from one that is not readable as JSON
// (400). Only the first passes on the refusal held in the error.
Rejection reject(const Failure& failure) {
    if (failure.error.is_data()) {
        return {Rejection::Kind::Data, 422,
                "Failed to deserialize the JSON body into the target type: " + failure.to_string(),
                failure.error.refusal};
    }
    return {Rejection::Kind::Syntax, 400, "Failed to parse the request body as JSON: " + failure.to_string()};
}

// Finds the text of one member without decoding the others. A body that is empty or holds another
// kind of value, an absent member and an array that is too short all give an empty optional, not a
// failure.
std::expected<std::optional<std::string>, Failure> decode_member_text(std::string_view body, std::string_view key,
                                                                      std::optional<std::size_t> position) {
    Reader reader(body, true);
    const PathNode root = PathNode::root();
    const PathNode at = root.key(key);
    auto failed = [&reader](Error error) -> std::expected<std::optional<std::string>, Failure> {
        // take_path hands over the path noted so far, so reader.record must have been called
        // before this lambda is.
        reader.fix(error);
        return std::unexpected(Failure{reader.take_path(), std::move(error)});
    };
    auto peek = reader.peek_significant();
    // Without a position an array is not looked into and falls through to the empty result below.
    if (peek && *peek == '[' && position) {
        reader.bump();
        bool first = true;
        for (std::size_t index = 0;; ++index) {
            auto more = reader.next_element(first);
            if (!more) return failed(std::move(more.error()));
            if (!*more) return std::optional<std::string>();
            // With position 2, elements 0 and 1 are skipped and the third is read. The function
            // returns at once, so the rest of the array is not checked.
            if (index == *position) {
                auto value = detail::read_value<std::optional<std::string>>(reader, root.element(index));
                if (!value) return failed(std::move(value.error()));
                return std::move(*value);
            }
            if (auto skipped = reader.ignore_value(); !skipped) return failed(std::move(skipped.error()));
        }
    }
    if (!peek || *peek != '{') return std::optional<std::string>();
    reader.bump();
    std::optional<std::string> found;
    bool seen = false;
    bool first = true;
    while (true) {
        auto name = reader.next_key(first);
        if (!name) return failed(std::move(name.error()));
        // Unlike the array form, an object is read up to its end even after the member was found,
        // since a later repeat has to be refused.
        if (!*name) return found;
        const bool wanted = **name == key;
        // seen is kept apart from found because a member can be present and still decode to an
        // empty optional; testing found would miss its repeat.
        if (wanted && seen) {
            reader.record(at);
            return failed(Error::duplicate_field(key));
        }
        if (auto colon = reader.parse_object_colon(); !colon) return failed(std::move(colon.error()));
        if (!wanted) {
            if (auto skipped = reader.ignore_value(); !skipped) return failed(std::move(skipped.error()));
            continue;
        }
        auto value = detail::read_value<std::optional<std::string>>(reader, at);
        if (!value) return failed(std::move(value.error()));
        found = std::move(*value);
        seen = true;
    }
}

namespace detail {
namespace {

// The members of a record a reading has stored: on the stack for every record the system
// describes, on the heap beyond that.
class PresentMembers {
public:
    // Up to 64 members use the inner array; from 65 on a heap array takes over, which make_unique
    // sets to false just as the inner one is. flags_ may point into the object itself, so an
    // instance has to stay where it was built.
    explicit PresentMembers(std::size_t count) {
        if (count > on_stack_.size()) {
            on_heap_ = std::make_unique<bool[]>(count);
            flags_ = on_heap_.get();
        }
    }
    // There is no range check: the index must be below the count given to the constructor.
    bool& operator[](std::size_t i) noexcept { return flags_[i]; }

private:
    std::array<bool, 64> on_stack_{};
    std::unique_ptr<bool[]> on_heap_;
    bool* flags_ = on_stack_.data();
};

// Index of the member whose key equals `key` (length first, then bytes), or count for none.
std::size_t reading_index_of(const RecordReading& record, std::string_view key) {
    for (std::size_t i = 0; i < record.count; ++i) {
        const std::string_view member = record.members[i].key;
        if (member.size() == key.size() && member == key) return i;
    }
    return record.count;
}

// The object form into a value-initialised `out`; the reader stands behind '{'; leaves '}'
// unread. Absent members settle in member order once the object has ended; the first absent
// required member fails.
Result<void> read_object_reading(Reader& reader, const PathNode& at, const RecordReading& record, void* out) {
    const std::size_t count = record.count;
    PresentMembers present(count);
    std::string key_copy;
    bool first = true;
    // The member expected next, so that input in member order needs no search. With members a, b,
    // c and {"b":1,"c":2}, the guess a fails, the search finds 1 and sets hint to 2, c then
    // matches at once, and a is settled at the end.
    std::size_t hint = 0;
    while (true) {
        auto more = reader.next_member(first);
        if (!more) {
            reader.record(at.unknown());
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) break;
        std::string_view key_text;
        std::size_t index = count;
        if (hint < count && reader.take_key(record.members[hint].key)) {
            index = hint;
            key_text = record.members[hint].key;
        } else {
            // Steps over the opening quote, which a failed take_key must therefore leave unread.
            reader.bump();
            auto key = reader.parse_string();
            if (!key) {
                reader.record(at.unknown());
                return std::unexpected(std::move(key.error()));
            }
            // A key read straight from the input stays valid; one decoded into the reader's
            // scratch buffer is overwritten by the next string, so only that one is copied.
            key_text = *key;
            const std::string_view input = reader.input();
            // std::less orders pointers into different buffers consistently, which the plain <
            // operator does not promise.
            const std::less<const char*> before;
            if (before(key_text.data(), input.data()) || before(input.data() + input.size(), key_text.data())) {
                key_copy.assign(key_text);
                key_text = key_copy;
            }
            index = reading_index_of(record, key_text);
        }
        if (index == count) {
            // An unknown member is skipped with its value and leaves no flag, so neither its
            // presence nor its repetition is an error. The hint stays where it was.
            if (auto colon = reader.parse_object_colon(); !colon) return std::unexpected(colon.error());
            if (auto skipped = reader.ignore_value(); !skipped) {
                reader.record(at.key(key_text));
                return std::unexpected(skipped.error());
            }
            continue;
        }
        const MemberReading& member = record.members[index];
        // A repeated member is refused before its value is read.
        if (present[index]) return std::unexpected(Error::duplicate_field(member.key));
        // Shortcut for a colon that follows the key directly; otherwise parse_object_colon looks
        // for it and words the error.
        if (!reader.take(':')) {
            if (auto colon = reader.parse_object_colon(); !colon) return std::unexpected(colon.error());
        }
        // The last argument tells the member which form it is read from: false for an object, true
        // in the positional reading.
        if (auto done = member.read(reader, at.key(key_text), out, false); !done) {
            return std::unexpected(std::move(done.error()));
        }
        present[index] = true;
        hint = index + 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (present[i]) continue;
        const MemberReading& member = record.members[i];
        if (member.required) return std::unexpected(Error::missing_field(member.key));
        member.settle_default(out);
    }
    return {};
}

// The array form into `out`; the reader stands behind '['; leaves ']' (and anything beyond the
// last member) unread. Once the array has ended, the members left off it take their defaults,
// and the message of a required one names how many elements were sent, not where it stood.
Result<void> read_positional_reading(Reader& reader, const PathNode& at, const RecordReading& record, void* out) {
    bool first = true;
    std::size_t sent = 0;
    bool ended = false;
    // The loop is bounded by the record, not the array. Surplus elements are left for the end_seq
    // call in read_record_reading to judge.
    for (std::size_t i = 0; i < record.count; ++i) {
        const MemberReading& member = record.members[i];
        if (!ended) {
            // Asked only until the end is seen; after that the remaining members are settled
            // without touching the reader.
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(more.error());
            ended = !*more;
        }
        if (ended) {
            if (!member.omissible_in_array) {
                // For a record of three members sent as [1], the loop fails at the first member
                // that may not be left off. It reports length 1, even if an omissible member was
                // settled in between.
                return std::unexpected(
                    Error::invalid_length(sent, length_text("struct " + std::string(record.name), record.count)));
            }
            member.settle_default(out);
            continue;
        }
        ++sent;
        if (auto done = member.read(reader, at.element(i), out, true); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return {};
}

}  // namespace

// The type of out is erased, so it must point to an object of the type that the record's member
// functions were written for. Members are stored as they are read, so after a failure the object
// may be partly filled.
Result<void> read_record_reading(Reader& reader, const PathNode& at, const RecordReading& record, void* out) {
    auto peek = reader.peek_significant();
    if (!peek) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*peek != '{' && *peek != '[') {
        Error error = reader.peek_invalid_type("struct " + std::string(record.name));
        reader.fix(error);
        return std::unexpected(std::move(error));
    }
    const bool object = *peek == '{';
    if (auto entered = reader.enter(); !entered) return std::unexpected(std::move(entered.error()));
    reader.bump();
    Result<void> result =
        object ? read_object_reading(reader, at, record, out) : read_positional_reading(reader, at, record, out);
    // Reached after success and failure alike, because the two form readers hand back their result
    // instead of leaving this function.
    reader.leave();
    // The closing check runs also after a failed decoder; its own failure then loses.
    auto end = object ? reader.end_map() : reader.end_seq();
    if (result && !end) result = std::unexpected(std::move(end.error()));
    if (!result) reader.fix(result.error());
    return result;
}

}  // namespace detail

}  // namespace json
