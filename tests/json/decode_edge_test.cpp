// Edge cases across the value forms, checked against the exact refusal texts clients receive.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decode_records.hpp"

namespace decode_test {
namespace {

// The failure text without its position suffix.
template <class T>
std::string core_text(std::string_view body) {
    // The tables below write "" for a body that decodes; that text has no suffix to cut and passes
    // through unchanged.
    std::string text = failure_text<T>(body);
    // The search runs from the end because a message can quote the client's own string, which
    // might hold the same words. Only the last match is the position.
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// For tables where the reason and the path matter but the column does not.
template <class T>
void check_core(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(core_text<T>(c.body), c.expected);
    }
}
// Compares the position as well, which also fixes how far the reader had got when it refused.
template <class T>
void check_full(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(failure_text<T>(c.body), c.expected);
    }
}

TEST(DecodeEdge, WrongFormTable) {
    // An exponent makes a number floating point even when its value is whole, so 1e3 is refused
    // for an integer and quoted as 1000.0. From 1e16 on the quoted form keeps the exponent.
    check_full<One<std::int32_t>>(
        {{R"({"v":"12"})", "v: invalid type: string \"12\", expected i32 at line 1 column 9"},
         {R"({"v":1e3})", "v: invalid type: floating point `1000.0`, expected i32 at line 1 column 8"},
         {R"({"v":1e16})", "v: invalid type: floating point `1e+16`, expected i32 at line 1 column 9"}});
    // "Invalid value" means the right form but out of range, while "invalid type" means the wrong
    // form. Both 300 and -1 are integers, so a u8 refuses them by value.
    check_full<One<std::uint8_t>>({{R"({"v":300})", "v: invalid value: integer `300`, expected u8 at line 1 column 8"},
                                   {R"({"v":-1})", "v: invalid value: integer `-1`, expected u8 at line 1 column 7"}});
    // Minus zero is read as floating point, which can hold its sign, and so an integer member
    // refuses it.
    check_full<One<std::int64_t>>(
        {{R"({"v":-0})", "v: invalid type: floating point `-0.0`, expected i64 at line 1 column 7"}});
    check_full<One<std::string>>({{R"({"v":null})", "v: invalid type: null, expected a string at line 1 column 9"}});
    // A floating point number is refused even when it could be held exactly; decimals are sent as
    // strings.
    check_full<One<core::Decimal>>({{R"({"v":12.5})",
                                     "v: invalid type: floating point `12.5`, expected a Decimal type representing a "
                                     "fixed-point number at line 1 column 9"},
                                    {R"({"v":"abc"})",
                                     "v: invalid value: string \"abc\", expected a Decimal type representing a "
                                     "fixed-point number at line 1 column 10"}});
    // An object or list in the wrong place is refused before its opening bracket is consumed,
    // hence column 5, the colon. A scalar is read first and reported at its last byte: "x" ends at
    // byte 11.
    check_full<One<std::vector<std::int64_t>>>(
        {{R"({"v":{}})", "v: invalid type: map, expected a sequence at line 1 column 5"},
         {R"({"v":[1,"x"]})", "v[1]: invalid type: string \"x\", expected i64 at line 1 column 11"}});
    check_full<One<bool>>({{R"({"v":[true]})", "v: invalid type: sequence, expected a boolean at line 1 column 5"}});
    // Variant names are case-sensitive. A variant may also be written as an object with one key,
    // whose content must then be null, so the 0 under Debit is refused with Debit in the path.
    check_full<One<DebitCredit>>(
        {{R"({"v":"debit"})", "v: unknown variant `debit`, expected `Debit` or `Credit` at line 1 column 12"},
         {R"({"v":1})", "v: expected value at line 1 column 6"},
         {R"({"v":{"Debit":0}})", "v.Debit: invalid type: integer `0`, expected unit at line 1 column 15"}});
}

TEST(DecodeEdge, TextEscapesAndUtf8) {
    check_core<One<std::string>>({
        {R"({"v":"\x41"})", "v: invalid escape"},
        {R"({"v":"\u12G4"})", "v: invalid escape"},
        {R"({"v":"\u12"})", "v: invalid escape"},
        {R"({"v":"\udc00"})", "v: lone leading surrogate in hex escape"},
        {R"({"v":"\ud800"})", "v: unexpected end of hex escape"},
        {R"({"v":"\ud800\n"})", "v: unexpected end of hex escape"},
        {R"({"v":"\ud800\u0041"})", "v: lone leading surrogate in hex escape"},
        {"{\"v\":\"\xE9\"}", "v: invalid unicode code point"},
        {"{\"v\":\"a\tb\"}", "v: control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({"v":"Jan)", "v: EOF while parsing a string"},
        {R"({"v":)", "v: EOF while parsing a value"},
        {R"({"v")", "EOF while parsing an object"},
        {R"({"v"=1})", "expected `:`"},
        {R"({"v":nul})", "v: expected ident"},
        {R"({"v":True})", "v: expected value"},
        {R"({"v":12})", "v: invalid type: integer `12`, expected a string"},
        {"{\"v\":\f\"a\"}", "v: expected value"},
        {"{\"v\"\f:\"a\"}", "expected `:`"},
    });
    // The surrogate pair d83d de00 joins to U+1F600, four bytes in UTF-8. Hex digits are taken in
    // either case.
    auto pair = json::decode_body<One<std::string>>(R"({"v":"\ud83d\ude00\u00e9\u00E9\/\u0000"})");
    ASSERT_TRUE(pair);
    // The length is given because the text ends in a NUL: 4 + 2 + 2 + 1 + 1 = 10 bytes. Without it
    // the constructor would stop at the NUL and expect 9.
    EXPECT_EQ(pair->v, std::string("\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9/\0", 10));
    // In truex the value is complete after true, so the x is refused by the enclosing object and
    // the path is gone. A quoted string is escaped again in the message.
    check_core<One<bool>>({{R"({"v":"true"})", "v: invalid type: string \"true\", expected a boolean"},
                           {R"({"v":1})", "v: invalid type: integer `1`, expected a boolean"},
                           {R"({"v":truex})", "expected `,` or `}`"},
                           {R"({"v":tru})", "v: expected ident"},
                           {R"({"v":"a\n\""})", "v: invalid type: string \"a\\n\\\"\", expected a boolean"}});
}

TEST(DecodeEdge, Numbers) {
    // Integers are kept exact from the lowest i64 to the highest u64. So 2^63 is still an integer,
    // refused by value, while 2^64 and one below the lowest i64 turn into floating point and are
    // refused by type. 25 nines round to 1e+25, but 400 nines exceed what a double can hold and
    // fail as a number.
    check_core<One<std::int64_t>>({
        {R"({"v":9223372036854775808})", "v: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"v":-9223372036854775809})", "v: invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        {R"({"v":18446744073709551616})", "v: invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {R"({"v":1e2})", "v: invalid type: floating point `100.0`, expected i64"},
        {R"({"v":1.0})", "v: invalid type: floating point `1.0`, expected i64"},
        {R"({"v":01})", "v: invalid number"},
        {R"({"v":1.})", "v: invalid number"},
        {R"({"v":1e})", "v: invalid number"},
        {R"({"v":1e+})", "v: invalid number"},
        {R"({"v":-x})", "v: invalid number"},
        {R"({"v":-)", "v: EOF while parsing a value"},
        {R"({"v":+1})", "v: expected value"},
        {"{\"v\":" + std::string(400, '9') + "}", "v: number out of range"},
        {"{\"v\":" + std::string(25, '9') + "}", "v: invalid type: floating point `1e+25`, expected i64"},
        {R"({"v":"2024"})", "v: invalid type: string \"2024\", expected i64"},
        {R"({"v":[2024]})", "v: invalid type: sequence, expected i64"},
        {R"({"v":true})", "v: invalid type: boolean `true`, expected i64"},
    });
    // The lowest i32 is accepted and one below it is refused, so the bound itself is inside the
    // range.
    check_core<One<std::int32_t>>({{R"({"v":2147483648})", "v: invalid value: integer `2147483648`, expected i32"},
                                   {R"({"v":-2147483649})", "v: invalid value: integer `-2147483649`, expected i32"},
                                   {R"({"v":-2147483648})", ""}});
    check_core<One<std::uint32_t>>({{R"({"v":-5})", "v: invalid value: integer `-5`, expected u32"},
                                    {R"({"v":4294967296})", "v: invalid value: integer `4294967296`, expected u32"}});
    // The message calls this type usize although the member is a uint64_t; clients see that word.
    // The highest u64 passes, and 2.0 is refused although it is whole.
    check_core<One<std::uint64_t>>({{R"({"v":-1})", "v: invalid value: integer `-1`, expected usize"},
                                    {R"({"v":18446744073709551615})", ""},
                                    {R"({"v":2.0})", "v: invalid type: floating point `2.0`, expected usize"}});
    // A double accepts an integer literal, whereas integer members refuse floating point ones.
    check_core<One<double>>({{R"({"v":"1"})", "v: invalid type: string \"1\", expected f64"},
                             {R"({"v":null})", "v: invalid type: null, expected f64"},
                             {R"({"v":12})", ""}});
    // A value starting with n is taken for null and must spell it out, so nil fails there. An
    // empty string is not a way to leave the member out.
    check_core<One<std::optional<std::int32_t>>>({{R"({"v":nil})", "v: expected ident"},
                                                  {R"({"v":""})", "v: invalid type: string \"\", expected i32"},
                                                  {R"({"v":null})", ""}});
}

TEST(DecodeEdge, Decimals) {
    struct D {
        std::string text;
        std::string value;  // "" when refused
    };
    // The number of decimal places is kept: 12.50 stays 12.50, and 2.50e1 becomes 25.0, two places
    // less one. Underscores are allowed once a digit has been seen, so 1._5 passes and ._5 does
    // not. Nothing is rounded: 79228162514264337593543950335 is 2^96 - 1, the largest value, and
    // adding .4 to it is refused. A surplus zero at the end of a fraction is dropped, but any
    // other digit there refuses.
    for (const D& d : std::vector<D>{{"12.50", "12.50"},
                                     {"+7", "7"},
                                     {"-0.00", "0.00"},
                                     {".5", "0.5"},
                                     {"5.", "5"},
                                     {"1_000.25", "1000.25"},
                                     {"1._5", "1.5"},
                                     {"_1", ""},
                                     {"-_1", ""},
                                     {"._5", ""},
                                     {" 1", ""},
                                     {"1 ", ""},
                                     {"1,5", ""},
                                     {"", ""},
                                     {"1e3", "1000"},
                                     {"1E3", "1000"},
                                     {"+1e+3", "1000"},
                                     {"1.5e-2", "0.015"},
                                     {"2.50e1", "25.0"},
                                     {"1.5e3", "1500"},
                                     {"1e29", ""},
                                     {"1e-29", ""},
                                     {"0.5e-28", ""},
                                     {"1e3x", ""},
                                     {"e3", ""},
                                     {"79228162514264337593543950335", "79228162514264337593543950335"},
                                     {"-79228162514264337593543950335", "-79228162514264337593543950335"},
                                     {"79228162514264337593543950336", ""},
                                     {"0.12345678901234567890123456785", ""},
                                     {"0.00000000000000000000000000004", ""},
                                     {"0.10000000000000000000000000000", "0.1000000000000000000000000000"},
                                     {"0.00000000000000000000000000001x", ""},
                                     {"79228162514264337593543950335.5", ""},
                                     {"79228162514264337593543950335.4", ""},
                                     {"\\u0031\\u0032", "12"}}) {
        SCOPED_TRACE(d.text);
        auto r = json::decode_body<One<core::Decimal>>("{\"v\":\"" + d.text + "\"}");
        if (d.value.empty()) {
            EXPECT_FALSE(r);
        } else {
            // Stops here on a refusal, since reading the value of a failed result would not be
            // valid.
            ASSERT_TRUE(r) << r.error().to_string();
            // Compared as text, because 12.50 and 12.5 are equal as numbers and a lost place would
            // go unnoticed.
            EXPECT_EQ(r->v.to_string(), d.value);
        }
    }
    // Only null means not given; an empty string is still parsed as a number and fails.
    check_core<One<std::optional<core::Decimal>>>(
        {{R"({"v":""})", "v: invalid value: string \"\", expected a Decimal type representing a fixed-point number"},
         {R"({"v":null})", ""}});
}

TEST(DecodeEdge, Dates) {
    struct D {
        std::string text;
        std::string expected;  // the date, or the refusal
    };
    // Fields are read from left to right and checked on the way: in 2024-13-xx the month fails
    // before the day is looked at. Month and day take at most two digits, so 05-01-2024 is year 5,
    // month 1, day 20 with 24 left over. Whether the day exists is checked after that, so
    // 2023-02-29x reports the trailing x first. An unsigned year stops after four digits, which
    // leaves 10000 with a 0 where the hyphen belongs. The no-break space is a literal of its own
    // because its hex escape would swallow the digits of 2024.
    for (const D& d : std::vector<D>{
             {"2024-01-05", "2024-01-05"},
             {"2024-1-5", "2024-01-05"},
             {" 2024 - 01 - 05 ", "2024-01-05"},
             {"\xC2\xA0"
              "2024-01-05",
              "2024-01-05"},
             {"2024\\u002d01-05", "2024-01-05"},
             {"+2024-01-05", "2024-01-05"},
             {"0001-01-01", "0001-01-01"},
             {"9999-12-31", "9999-12-31"},
             // A year from outside has four digits: the calendar's own wider range is refused.
             {"0000-01-01", "input is out of range"},
             {"+10000-01-01", "input is out of range"},
             {"-0001-12-31", "input is out of range"},
             {"10000-01-01", "input contains invalid characters"},
             {"+262143-01-01", "input is out of range"},
             {"-262144-12-31", "input is out of range"},
             {"2023-02-29", "input is out of range"},
             {"2100-02-29", "input is out of range"},
             {"2024-001-01", "input is out of range"},
             {"2024-13-xx", "input is out of range"},
             {"2023-02-29x", "trailing input"},
             {"05-01-2024", "trailing input"},
             {"2024-W05-3", "input contains invalid characters"},
             {"2024-032", "input contains invalid characters"},
             {"2024-005", "input is out of range"},
             {"", "premature end of input"},
             {"2024-01", "premature end of input"},
             {"2024/01/05", "input contains invalid characters"},
             {"2024-01-05T10:00:00", "trailing input"},
         }) {
        SCOPED_TRACE(d.text);
        auto r = json::decode_body<One<core::Date>>("{\"v\":\"" + d.text + "\"}");
        // One column serves both outcomes: a date accepted by mistake is compared with the refusal
        // text and fails, and a refusal is compared with the date.
        if (r) {
            EXPECT_EQ(r->v.to_string(), d.expected);
        } else {
            // The bare message, without the path and position that to_string adds.
            EXPECT_EQ(r.error().error.message, d.expected);
        }
    }
    // A bad date is reported at the closing quote, byte 17, and not at the month that caused it.
    check_full<One<core::Date>>(
        {{R"({"v":"2024-13-01"})", "v: input is out of range at line 1 column 17"},
         {R"({"v":20240105})",
          "v: invalid type: integer `20240105`, expected a formatted date string at line 1 column 13"}});
    check_core<One<std::optional<core::Date>>>({{R"({"v":""})", "v: premature end of input"}, {R"({"v":null})", ""}});
}

TEST(DecodeEdge, ListsAndAnyValues) {
    // A failure between elements belongs to the list and has the path v, while one at the start of
    // an element names its index. A comma before the closing bracket counts as the list's fault,
    // and a comma before any element as a fault of v[0].
    check_core<One<std::vector<std::int64_t>>>({
        {R"({"v":null})", "v: invalid type: null, expected a sequence"},
        {R"({"v":[1 2]})", "v: expected `,` or `]`"},
        {R"({"v":[1,]})", "v: trailing comma"},
        {R"({"v":[,1]})", "v[0]: expected value"},
        {R"({"v":[1,,2]})", "v[1]: expected value"},
        {R"({"v":[1)", "v: EOF while parsing a list"},
        {R"({"v":[1,)", "v: EOF while parsing a value"},
    });
    // The enclosing object counts as a level: 126 lists make 127 levels and pass, 127 lists make
    // 128 and are refused.
    std::string deep126 = "{\"v\":" + std::string(126, '[') + std::string(126, ']') + "}";
    std::string deep127 = "{\"v\":" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(core_text<One<nlohmann::ordered_json>>(deep126), "");
    EXPECT_NE(core_text<One<nlohmann::ordered_json>>(deep127).find("recursion limit exceeded"), std::string::npos);
    // A member the record does not know is skipped without that limit, so 1000 levels under x do
    // no harm and v is still read.
    std::string skipped = "{\"x\":" + std::string(1000, '[') + std::string(1000, ']') + ",\"v\":1}";
    EXPECT_EQ(core_text<One<std::int64_t>>(skipped), "");
    // Inside a free JSON value a repeated key is not an error, unlike a repeated member of a
    // record: a keeps its first place and takes its last value.
    auto any = json::decode_body<One<nlohmann::ordered_json>>(R"({"v":{"a":1,"b":2,"a":3}})");
    ASSERT_TRUE(any);
    EXPECT_EQ(any->v.dump(), R"({"a":3,"b":2})");
    // Each number keeps the form it was read in, so the checks look at the stored kind as well as
    // the value.
    auto kinds = json::decode_body<One<nlohmann::ordered_json>>(
        R"({"v":[18446744073709551615,18446744073709551616,-9223372036854775808,-0,null]})");
    ASSERT_TRUE(kinds);
    EXPECT_TRUE(kinds->v[0].is_number_unsigned());
    EXPECT_TRUE(kinds->v[1].is_number_float());
    // The library reports unsigned numbers as integers too, so the second check is needed to prove
    // the signed form.
    EXPECT_TRUE(kinds->v[2].is_number_integer() && !kinds->v[2].is_number_unsigned());
    // Minus zero compares equal to zero; only the sign bit shows that it was kept.
    EXPECT_TRUE(kinds->v[3].is_number_float() && std::signbit(kinds->v[3].get<double>()));
    EXPECT_TRUE(kinds->v[4].is_null());
}

TEST(DecodeEdge, BodyEntry) {
    // Lines are counted from 1, and the column starts again after a line feed, so two spaces on
    // the second line give column 2. A byte order mark is not skipped. The array form fills
    // members in order: a fourth element is refused at its first byte, 14, and a comma followed by
    // the closing bracket is a trailing comma even after the last member.
    check_full<SetupBody>({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n  ", "EOF while parsing a value at line 2 column 2"},
        {"null", "invalid type: null, expected struct SetupBody at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nux", "expected ident at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\r\n  null", "invalid type: null, expected struct SetupBody at line 2 column 6"},
        {"[]", "invalid length 0, expected struct SetupBody with 3 elements at line 1 column 2"},
        {"[null, \"a\"]", "[0]: invalid type: null, expected a string at line 1 column 5"},
        {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
        {R"(["a")", "EOF while parsing a list at line 1 column 4"},
        {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
        {R"(["a","b","c",])", "trailing comma at line 1 column 14"},
        {R"({"username": 5})", "username: invalid type: integer `5`, expected a string at line 1 column 14"},
        {R"({"username":"a","username":"b"})", "duplicate field `username` at line 1 column 26"},
        {R"({"username":"a","password":"b"} trailing)", "trailing characters at line 1 column 33"},
    });
    // A record without members still checks the syntax of what it skips. Bad UTF-8 is reported at
    // the closing quote, once the whole string is read; in a value the path names the member, in a
    // key there is no path yet. The array form must be empty, though spaces inside are fine.
    check_full<Empty>({{R"({"a":1,})", "trailing comma at line 1 column 8"},
                       {R"({"a" 1})", "expected `:` at line 1 column 6"},
                       {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
                       {R"({1:1})", "key must be a string at line 1 column 2"},
                       {"[1]", "trailing characters at line 1 column 2"},
                       {"[ ]", ""},
                       {"{\"x\":\"\xE9\"}", "x: invalid unicode code point at line 1 column 8"},
                       {"{\"\xE9\":1}", "invalid unicode code point at line 1 column 4"}});
    // The refusal uses the name given in the description, which differs from the C++ type. The
    // second row shows that the other members may be left out.
    check_core<Checklist>({{"[]", "invalid length 0, expected struct ChecklistStepBody with 4 elements"},
                           {R"({"company\u005fid":"c"})", ""}});
    auto escaped = json::decode_body<Checklist>(R"({"company\u005fid":"c","Company_id":"d"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->company_id, "c");
    // A failure at the key step of a nested object: the path ends in an unknown segment.
    auto cut = json::decode_body<Reorder>(R"({"items":[{"id":1)");
    ASSERT_FALSE(cut);
    EXPECT_EQ(json::path_text(cut.error().path), "items[0].?");
    EXPECT_EQ(cut.error().to_string(), "items[0].?: EOF while parsing an object at line 1 column 17");
}

TEST(DecodeEdge, ThreeStateMembers) {
    // The object form tells three states apart: null, absent and a value. An update can thus clear
    // a member or leave it alone.
    auto object_null = json::decode_body<Dimension>(R"({"id":"d","description":null})");
    ASSERT_TRUE(object_null);
    EXPECT_TRUE(object_null->description.is_null());
    auto object_absent = json::decode_body<Dimension>(R"({"id":"d"})");
    ASSERT_TRUE(object_absent);
    EXPECT_TRUE(object_absent->description.is_absent());
    // In the array form a null element and an omitted one both mean not given.
    auto array_null = json::decode_body<Dimension>(R"(["d",null])");
    ASSERT_TRUE(array_null);
    EXPECT_TRUE(array_null->description.is_absent());
    auto array_text = json::decode_body<Dimension>(R"(["d","x"])");
    ASSERT_TRUE(array_text);
    EXPECT_EQ(array_text->description.as_optional(), "x");
}

TEST(DecodeEdge, EnumerationsAndTags) {
    // The object form needs exactly one key with null under it: no key and two keys are both
    // refused. The key may be escaped and may have spaces around it.
    check_core<One<SortBy>>({
        {R"({"v":"ASC"})", "v: unknown variant `ASC`, expected one of `label`, `total`, `code`"},
        {R"({"v":""})", "v: unknown variant ``, expected one of `label`, `total`, `code`"},
        {R"({"v": { "total" : null } })", ""},
        {R"({"v":{"t\u006ftal":null}})", ""},
        {R"({"v":{}})", "v: expected value"},
        {R"({"v":{"total":null,"code":null}})", "v: expected value"},
        {R"({"v":{"total" null}})", "v: expected `:`"},
        {R"({"v":{"total":{}}})", "v.total: invalid type: map, expected unit"},
        {R"({"v":null})", "v: expected value"},
        {R"({"v":[]})", "v: expected value"},
    });
    // An unknown tag is refused as soon as it is read, before the stray comma behind it, and a
    // repeated tag at its second key, before its value. Members ahead of the tag are buffered: bad
    // syntax there is found while reading and names the member (v.level), but a wrong value shows
    // only when the alternative is built, and then the path is just v. A type inside a nested
    // object is not the tag.
    check_core<One<RowSpec>>({
        {R"({"v":{"type":2}})", "v.type: invalid type: integer `2`, expected variant identifier"},
        {R"({"v":{"type":null}})", "v.type: invalid type: null, expected variant identifier"},
        {R"({"v":"account"})", "v: invalid type: string \"account\", expected internally tagged enum RowSpec"},
        {R"({"v":{}})", "v: missing field `type`"},
        {R"({"v":[]})", "v: missing field `type`"},
        {R"({"v":{"Type":"account"}})", "v: missing field `type`"},
        {R"({"v":{"typ\u0065":"account"}})", ""},
        {R"({"v":{"type":"account","type":"account"}})", "v: duplicate field `type`"},
        {R"({"v":{"type":"account","type":})", "v: duplicate field `type`"},
        {R"({"v":{"type":"Account"}})",
         "v.type: unknown variant `Account`, expected one of `account`, `account_group`, `dimension`, `journal`"},
        {R"({"v":{"type":"bogus",})",
         "v.type: unknown variant `bogus`, expected one of `account`, `account_group`, `dimension`, `journal`"},
        {R"({"v":{"x":01,"type":"bogus"}})", "v.x: invalid number"},
        {R"({"v":["account",1]})", "v: invalid length 1, expected 0 elements in sequence"},
        {R"({"v":{"level":300,"type":"account_group"}})", "v: invalid value: integer `300`, expected u8"},
        {R"({"v":{"level":01,"type":"account_group"}})", "v.level: invalid number"},
        {R"({"v":{"type":"account","x":{"type":"journal"},"y":[1,{}]}})", ""},
    });
    // In the array form the tag comes first and the members of the alternative follow in order.
    auto dimension = json::decode_body<One<RowSpec>>(R"({"v":["dimension","d1"]})");
    ASSERT_TRUE(dimension);
    ASSERT_TRUE(std::holds_alternative<RowSpec::Dimension>(dimension->v.value));
    EXPECT_EQ(std::get<RowSpec::Dimension>(dimension->v.value).dimension_id, "d1");
    // The level arrives before the tag, so it is held back until the alternative is known.
    auto last = json::decode_body<One<RowSpec>>(R"({"v":{"level":2,"type":"account_group"}})");
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<RowSpec::AccountGroup>(last->v.value).level, 2);
    // Values built from the buffer have lost their own position: granularity 2 stands at byte 37
    // but is reported at 39, the outer closing brace. The buffered form also accepts {} under a
    // variant, which direct reading refuses in the SortBy table above. Under the tag total,
    // granularity is an unknown member and its value is not judged.
    check_full<One<ColumnSpec>>(
        {{R"({"v":{"type":"period","granularity":"Quarter"}} )",
          "v: unknown variant `Quarter`, expected one of `month`, `quarter`, `year` at line 1 column 47"},
         {R"({"v":{"type":"period","granularity":{"year":1}}})",
          "v: invalid type: integer `1`, expected unit at line 1 column 48"},
         {R"({"v":{"type":"period","granularity":{}}})",
          "v: invalid value: map, expected map with a single key at line 1 column 40"},
         {R"({"v":{"type":"period","granularity":2}})",
          "v: invalid type: integer `2`, expected string or map at line 1 column 39"},
         {R"({"v":{"type":"period","granularity":{"year":{}}}})", ""},
         {R"({"v":{"type":"total","granularity":"x","z":[[]]}})", ""}});
}

// A tagged value whose alternative holds any JSON value: the body is read ahead before the tag
// is known, so that value is built from the buffered entries.
struct Wrapped {
    struct Data {
        nlohmann::ordered_json payload;
    };
    std::variant<Data> value;
};
// Both overloads stand in the namespace of their types, where argument-dependent lookup through
// json::Tag finds them.
constexpr auto describe(json::Tag<Wrapped::Data>) {
    return json::record<Wrapped::Data>("Data", json::required("payload", &Wrapped::Data::payload));
}
// The tag member is type, and its value data selects Wrapped::Data.
constexpr auto describe(json::Tag<Wrapped>) {
    return json::tagged<Wrapped>("Wrapped", "type", &Wrapped::value, json::alternative<Wrapped::Data>("data"));
}

// An object text of the given keys (repeats included) with each member's position as its value,
// and the members a reader must keep: first place of a key, value of its last member.
std::pair<std::string, std::vector<std::pair<std::string, std::uint64_t>>> object_of(
    const std::vector<std::string>& keys) {
    std::string text = "{";
    std::vector<std::pair<std::string, std::uint64_t>> members;
    // Maps each key to its index in members, so a repeat finds its entry without a search; the
    // large cases have tens of thousands of keys.
    std::unordered_map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) text += ',';
        // Keys are pasted in raw, so a caller may pass JSON escapes. The keys a, b, a give
        // {"a":0,"b":1,"a":2} and the members a = 2, b = 1.
        text += '"' + keys[i] + "\":" + std::to_string(i);
        // Offers the index a new key would get; for a key already present the map is left alone
        // and at points to its first place.
        const auto [at, inserted] = place.try_emplace(keys[i], members.size());
        if (inserted)
            members.emplace_back(keys[i], i);
        else
            members[at->second].second = i;
    }
    return {text + "}", members};
}

// Returns void because the ASSERT macros need it. A failure leaves this helper only, and the
// calling test goes on.
void expect_members(const nlohmann::ordered_json& value,
                    const std::vector<std::pair<std::string, std::uint64_t>>& members) {
    ASSERT_TRUE(value.is_object());
    // Must come before the loop, which uses the index i on members without a check of its own.
    ASSERT_EQ(value.size(), members.size());
    std::size_t i = 0;
    // An ordered_json walks its members in insertion order, so this loop checks the places as well
    // as the values.
    for (const auto& [key, item] : value.items()) {
        ASSERT_EQ(key, members[i].first) << "member " << i;
        ASSERT_EQ(item.get<std::uint64_t>(), members[i].second) << key;
        ++i;
    }
}

TEST(DecodeEdge, ObjectsOfManyMembersKeepFirstPlacesAndLastValues) {
    // Keys found by a search over the members while an object is small and through a set
    // beyond: repeats on both sides of that change, and objects far larger than any body.
    auto numbered = [](std::size_t count, std::size_t repeat_every) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back("k" + std::to_string(i));
            // The key k(i/2) was added earlier, so this is a true repeat: with 3, k1 follows k2
            // and k2 follows k5. 60,000 keys become 80,000 members of which 60,000 stay. Zero
            // means no repeats and is tested first to avoid dividing by it.
            if (repeat_every != 0 && i % repeat_every == repeat_every - 1) keys.push_back("k" + std::to_string(i / 2));
        }
        return keys;
    };
    // The keys equal but for length include one that decodes to a and a NUL; a comparison that
    // stopped at the NUL would merge it with a.
    const struct {
        const char* name;
        std::vector<std::string> keys;
    } cases[] = {
        {"empty", {}},
        {"one key repeated", {"a", "a", "a"}},
        {"eight keys, then the first again", {"a", "b", "c", "d", "e", "f", "g", "h", "a"}},
        {"seven keys, a repeat, then more", {"a", "b", "c", "d", "e", "f", "g", "c", "h", "i", "c", "a"}},
        {"keys equal but for length", {"", "a", "aa", "a\\u0000", "a", "", "aa"}},
        {"many distinct keys", numbered(60'000, 0)},
        {"many keys, every third repeating an earlier one", numbered(60'000, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [text, members] = object_of(c.keys);
        // Each text is read in three ways that must agree: as the whole document, as a member of a
        // record, and from the buffer of a tagged value.
        auto direct = json::decode_text<nlohmann::ordered_json>(text);
        ASSERT_TRUE(direct) << direct.error().to_string();
        // Escaped keys are compared decoded.
        auto decoded_members = members;
        // object_of knows only the raw spelling, so the six characters of the escape are replaced
        // by one NUL byte before the comparison.
        for (auto& member : decoded_members) {
            if (const auto at = member.first.find("\\u0000"); at != std::string::npos)
                member.first.replace(at, 6, std::string(1, '\0'));
        }
        expect_members(*direct, decoded_members);
        auto in_body = json::decode_body<One<nlohmann::ordered_json>>("{\"v\":" + text + "}");
        ASSERT_TRUE(in_body) << in_body.error().to_string();
        expect_members(in_body->v, decoded_members);
        // The tag is placed after the payload on purpose: put first, it would name the alternative
        // before the payload is read, and nothing would need buffering.
        auto buffered = json::decode_body<One<Wrapped>>("{\"v\":{\"payload\":" + text + ",\"type\":\"data\"}}");
        ASSERT_TRUE(buffered) << buffered.error().to_string();
        expect_members(std::get<Wrapped::Data>(buffered->v.value).payload, decoded_members);
    }
}

}  // namespace
}  // namespace decode_test
