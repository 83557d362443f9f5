// The reader's own texts and positions: strings, numbers, literals, syntax of objects and
// lists, skipping of unknown values and the nesting budget.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_records.hpp"

namespace decode_test {
namespace {

// A scalar of the wrong type is reported at its last byte, `null` at column 9. A list or object is
// reported at column 5, the byte before its opening bracket, since its contents are not read.
TEST(DecodeReader, TextValuesAndStringSyntax) {
    check_cases<One<std::string>>({
        {R"({"v":"a"})", ""},
        {R"({"v":null})", "v: invalid type: null, expected a string at line 1 column 9"},
        {R"({"v":12})", "v: invalid type: integer `12`, expected a string at line 1 column 7"},
        {R"({"v":-0})", "v: invalid type: floating point `-0.0`, expected a string at line 1 column 7"},
        {R"({"v":true})", "v: invalid type: boolean `true`, expected a string at line 1 column 9"},
        {R"({"v":[1]})", "v: invalid type: sequence, expected a string at line 1 column 5"},
        {R"({"v":{}})", "v: invalid type: map, expected a string at line 1 column 5"},
        {R"({"v":"a\x41"})", "v: invalid escape at line 1 column 9"},
        {R"({"v":"\u12G4"})", "v: invalid escape at line 1 column 12"},
        {R"({"v":"\u12"})", "v: invalid escape at line 1 column 12"},
        {R"({"v":"\u12)", "v: EOF while parsing a string at line 1 column 10"},
        {R"({"v":"\udc00"})", "v: lone leading surrogate in hex escape at line 1 column 12"},
        {R"({"v":"\ud800"})", "v: unexpected end of hex escape at line 1 column 13"},
        {R"({"v":"\ud800\n"})", "v: unexpected end of hex escape at line 1 column 14"},
        {R"({"v":"\ud800\u0041"})", "v: lone leading surrogate in hex escape at line 1 column 18"},
        {"{\"v\":\"\xE9\"}", "v: invalid unicode code point at line 1 column 8"},
        {"{\"v\":\"a\tb\"}", "v: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {R"({"v":"Jan)", "v: EOF while parsing a string at line 1 column 9"},
        {R"({"v":)", "v: EOF while parsing a value at line 1 column 5"},
        {R"({"v":nul})", "v: expected ident at line 1 column 9"},
        {R"({"v":True})", "v: expected value at line 1 column 6"},
        {"{\"v\":\f\"a\"}", "v: expected value at line 1 column 6"},
        // A key written with escapes names the member; the path shows the decoded key.
        {R"({"\u0076":5})", "v: invalid type: integer `5`, expected a string at line 1 column 11"},
        // Columns count bytes; lines count line feeds only.
        {"{\"x\":\"\xC3\xA9\xC3\xA9\",\"v\":1}", "v: invalid type: integer `1`, expected a string at line 1 column 17"},
        {"{\n \"v\": 1}", "v: invalid type: integer `1`, expected a string at line 2 column 7"},
        {"\r\n  null", "invalid type: null, expected struct One at line 2 column 6"},
    });
    // The pair d83d, de00 joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
    // Hex digits are taken in either case, and the blanks inside the text must survive.
    auto decoded = json::decode_body<One<std::string>>(R"({"v":"\ud83d\ude00 \u00e9\u00E9\/\u0000  x "})");
    ASSERT_TRUE(decoded);
    // The length is given because the text holds a NUL, at which a plain C string would end: 4 + 1
    // + 2 + 2 + 1 + 1 + 4 = 15 bytes.
    EXPECT_EQ(decoded->v, std::string("\xF0\x9F\x98\x80 \xC3\xA9\xC3\xA9/\0  x ", 15));
}

TEST(DecodeReader, ObjectSyntaxAndWholeBody) {
    check_cases<One<std::string>>({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n  ", "EOF while parsing a value at line 2 column 2"},
        {"null", "invalid type: null, expected struct One at line 1 column 4"},
        {R"("abc")", "invalid type: string \"abc\", expected struct One at line 1 column 5"},
        {"42", "invalid type: integer `42`, expected struct One at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nux", "expected ident at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"v":"a")", "EOF while parsing an object at line 1 column 8"},
        {R"({"v":"a",})", "trailing comma at line 1 column 10"},
        {R"({"v":"a",)", "EOF while parsing a value at line 1 column 9"},
        {R"({"v" "a"})", "expected `:` at line 1 column 6"},
        {R"({"v"=)", "expected `:` at line 1 column 5"},
        {R"({"v")", "EOF while parsing an object at line 1 column 4"},
        {R"({"v":"a" "w":1})", "expected `,` or `}` at line 1 column 10"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"v":"a",1:2})", "key must be a string at line 1 column 10"},
        {"{\"v\"\t\r\n :  \"a\"}", ""},
        // A body is one value: white space may follow it, nothing else (a second value above all).
        {"{\"v\":\"a\"} \r\n\t ", ""},
        {R"({"v":"a"} }}{ garbage)", "trailing characters at line 1 column 11"},
        {R"({"v":"a"}{"v":1})", "trailing characters at line 1 column 10"},
        {R"({"v":"a"} {"v":"b"})", "trailing characters at line 1 column 11"},
        {R"({"v":"a"}x)", "trailing characters at line 1 column 10"},
        {"{\"v\":\"a\"}\n,", "trailing characters at line 2 column 1"},
    });
}

TEST(DecodeReader, UnknownKeysAreSkippedWithTheirSyntaxChecked) {
    // A thousand open lists go far past the nesting budget that stops an any-value member, yet
    // they are accepted here because the value is skipped, not read.
    std::string deep = R"({"x":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"v":"a"})";
    // Skipping drops the value but still applies the grammar. Unknown keys may repeat, and names
    // match exactly, so `V` and `v ` are unknown. The path stops at the skipped key: the fault
    // inside `[{"y":-1e999}]` is reported as `x`. The wording differs from that of values that are
    // read: a comma before `]` gives `expected value` here, and one before `}` gives `key must be
    // a string`.
    check_cases<One<std::string>>({
        {R"({"x":null,"x":[1,{"y":2}],"v":"a","x":1e-400})", ""},
        // A number is judged as where it is read: one beyond the largest double is refused.
        {R"({"x":null,"x":[1,{"y":2}],"v":"a","x":1e400})", "x: number out of range at line 1 column 43"},
        {R"({"zz":1e999,"v":"a"})", "zz: number out of range at line 1 column 11"},
        {R"({"x":[{"y":-1e999}],"v":"a"})", "x: number out of range at line 1 column 17"},
        {R"({"x":1234567890123456789012345678901234567890,"v":"a"})", ""},
        {deep, ""},
        {R"({"V":1,"v ":2,"v":"a"})", ""},
        {R"({"x":01,"v":"a"})", "x: invalid number at line 1 column 7"},
        {R"({"x":-,"v":"a"})", "x: invalid number at line 1 column 7"},
        {R"({"x":1.e3})", "x: invalid number at line 1 column 8"},
        {R"({"x":[1,],"v":"a"})", "x: expected value at line 1 column 9"},
        {R"({"x":[1 2]})", "x: expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a":1,},"v":"a"})", "x: key must be a string at line 1 column 13"},
        {R"({"x":{"a" 1}})", "x: expected `:` at line 1 column 11"},
        {R"({"x":{"a":1)", "x: EOF while parsing an object at line 1 column 11"},
        {R"({"x":[1)", "x: EOF while parsing a list at line 1 column 7"},
        {R"({"x":tru,"v":"a"})", "x: expected ident at line 1 column 9"},
        {R"({"x":"\q"})", "x: invalid escape at line 1 column 8"},
        {R"({"x":)", "x: EOF while parsing a value at line 1 column 5"},
        // The control byte of a skipped text is not consumed before it is reported.
        {"{\"x\":\"a\tb\",\"v\":\"a\"}",
         "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
    });
}

TEST(DecodeReader, SkippedTextsMustBeValidUtf8WithPairedSurrogates) {
    // The bad bytes cover different UTF-8 rules: C0 AF is an overlong form, ED A0 80 encodes a
    // surrogate, F4 90 80 80 lies beyond U+10FFFF, and C3 followed by an escape is a sequence cut
    // short. A bad key in a skipped object is likewise reported at the key's own closing quote.
    check_cases<One<std::string>>({
        // Well-formed texts of every kind pass, keys of skipped objects included.
        {"{\"x\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"v\":\"a\"}", ""},
        {R"({"x":"\ud83d\ude00\u00e9\n","v":"a"})", ""},
        {"{\"x\":{\"\xC3\xA9\":[\"\\ud83d\\ude00\"]},\"v\":\"a\"}", ""},
        // Invalid UTF-8 anywhere in a skipped value, reported after its closing quote.
        {"{\"x\":\"\xE9\",\"v\":\"a\"}", "x: invalid unicode code point at line 1 column 8"},
        {"{\"x\":\"ab\xC3\\n\",\"v\":\"a\"}", "x: invalid unicode code point at line 1 column 12"},
        {"{\"x\":\"\xC0\xAF\",\"v\":\"a\"}", "x: invalid unicode code point at line 1 column 9"},
        {"{\"x\":[\"\xED\xA0\x80\"],\"v\":\"a\"}", "x: invalid unicode code point at line 1 column 11"},
        {"{\"x\":{\"\xC3\":1},\"v\":\"a\"}", "x: invalid unicode code point at line 1 column 9"},
        {"{\"x\":\"\xF4\x90\x80\x80\",\"v\":\"a\"}", "x: invalid unicode code point at line 1 column 11"},
        // Surrogate escapes must pair up as in any other text.
        {R"({"x":"\udc00","v":"a"})", "x: lone leading surrogate in hex escape at line 1 column 12"},
        {R"({"x":"\ud800","v":"a"})", "x: unexpected end of hex escape at line 1 column 13"},
        {R"({"x":"\ud800\u0041","v":"a"})", "x: lone leading surrogate in hex escape at line 1 column 18"},
        {R"({"x":["a","\ud800\n"],"v":"a"})", "x: unexpected end of hex escape at line 1 column 19"},
        {R"({"x":{"\udfff":1},"v":"a"})", "x: lone leading surrogate in hex escape at line 1 column 13"},
        {R"({"x":"\ud800)", "x: EOF while parsing a string at line 1 column 12"},
    });
    // A skipped text fails exactly as the same text read into a member does.
    for (const std::string value : {"\"\xE9\"", R"("\udc00")", R"("\ud800")", R"("\ud800\u0041")", "\"ab\xC3\\n\""}) {
        SCOPED_TRACE(value);
        // Both bodies start the value at column 6, so the positions must agree as well as the
        // messages.
        const std::string read = failure_text<One<std::string>>(R"({"v":)" + value + "}");
        // The good `v` after it leaves the skipped text as the one fault of this body.
        const std::string skipped = failure_text<One<std::string>>(R"({"x":)" + value + R"(,"v":"a"})");
        // This has to come before the comparison, as substr(1) throws std::out_of_range on an
        // empty string.
        ASSERT_FALSE(read.empty());
        // Dropping the first character removes the key, `v` or `x`, which is the one permitted
        // difference.
        EXPECT_EQ(skipped.substr(1), read.substr(1));
    }
}

TEST(DecodeReader, IntegerWidthsAndNumberSyntax) {
    // Two kinds of refusal are told apart. An integer outside the width is an invalid value; a
    // number written with a fraction is an invalid type even when it is whole, as 21.0 is.
    check_cases<One<std::uint8_t>>({
        {R"({"v":255})", ""},
        {R"({"v":256})", "v: invalid value: integer `256`, expected u8 at line 1 column 8"},
        {R"({"v":-1})", "v: invalid value: integer `-1`, expected u8 at line 1 column 7"},
        {R"({"v":21.0})", "v: invalid type: floating point `21.0`, expected u8 at line 1 column 9"},
    });
    // The bounds are -2^31 and 2^31 - 1, with one step past each refused. An exponent also makes a
    // number floating point: `1e3` is shown as 1000.0 and not taken as 1000. No text or boolean is
    // converted.
    check_cases<One<std::int32_t>>({
        {R"({"v":-2147483648})", ""},
        {R"({"v":2147483648})", "v: invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
        {R"({"v":-2147483649})", "v: invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
        {R"({"v":"2024"})", "v: invalid type: string \"2024\", expected i32 at line 1 column 11"},
        {R"({"v":true})", "v: invalid type: boolean `true`, expected i32 at line 1 column 9"},
        {R"({"v":[2024]})", "v: invalid type: sequence, expected i32 at line 1 column 5"},
        {R"({"v":1e3})", "v: invalid type: floating point `1000.0`, expected i32 at line 1 column 8"},
        {R"({"v":1e16})", "v: invalid type: floating point `1e+16`, expected i32 at line 1 column 9"},
        {R"({"v":1.5e-7})", "v: invalid type: floating point `1.5e-7`, expected i32 at line 1 column 11"},
        {R"({"v":0.00001})", "v: invalid type: floating point `0.00001`, expected i32 at line 1 column 12"},
    });
    check_cases<One<std::uint32_t>>({
        {R"({"v":-5})", "v: invalid value: integer `-5`, expected u32 at line 1 column 7"},
        {R"({"v":4294967296})", "v: invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {R"({"v":null})", "v: invalid type: null, expected u32 at line 1 column 9"},
    });
    // How a number is named depends on what can hold it. 2^63 does not fit the member but fits 64
    // unsigned bits, so it is still an integer with an invalid value. 2^64 and -2^63 - 1 fit
    // neither 64-bit form and are read as doubles, hence an invalid type. When even a double
    // cannot hold the number, the range failure comes before any complaint about type.
    check_cases<One<std::int64_t>>({
        {R"({"v":9223372036854775807})", ""},
        {R"({"v":-9223372036854775808})", ""},
        {R"({"v":9223372036854775808})",
         "v: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
        {R"({"v":-9223372036854775809})",
         "v: invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 25"},
        {R"({"v":18446744073709551616})",
         "v: invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 25"},
        {R"({"v":1e2})", "v: invalid type: floating point `100.0`, expected i64 at line 1 column 8"},
        {R"({"v":01})", "v: invalid number at line 1 column 7"},
        {R"({"v":1.})", "v: invalid number at line 1 column 8"},
        {R"({"v":1e})", "v: invalid number at line 1 column 8"},
        {R"({"v":1e+})", "v: invalid number at line 1 column 9"},
        {R"({"v":-x})", "v: invalid number at line 1 column 7"},
        {R"({"v":+1})", "v: expected value at line 1 column 6"},
        {R"({"v":-)", "v: EOF while parsing a value at line 1 column 6"},
        {R"({"v":1.)", "v: EOF while parsing a value at line 1 column 7"},
        {R"({"v":)" + std::string(400, '9') + "}", "v: number out of range at line 1 column 405"},
        {R"({"v":1e400})", "v: number out of range at line 1 column 10"},
        {R"({"v":0e400})", "v: invalid type: floating point `0.0`, expected i64 at line 1 column 10"},
    });
    // The unsigned 64-bit type is called usize in messages, unlike the narrower u8 and u32.
    check_cases<One<std::uint64_t>>({
        {R"({"v":18446744073709551615})", ""},
        {R"({"v":-1})", "v: invalid value: integer `-1`, expected usize at line 1 column 7"},
    });
    // A double member takes an integer text, while the same digits in quotes are refused.
    auto f = json::decode_body<One<double>>(R"({"v":1})");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->v, 1.0);
    EXPECT_EQ(failure_text<One<double>>(R"({"v":"1"})"),
              "v: invalid type: string \"1\", expected f64 at line 1 column 8");
    // Twenty-three digits pass every 64-bit integer, so the value goes through a double.
    // EXPECT_DOUBLE_EQ allows a difference of up to 4 units in the last place; the float tests
    // hold such values to the exact bits.
    auto big = json::decode_body<One<double>>(R"({"v":12345678901234567890123})");
    ASSERT_TRUE(big);
    EXPECT_DOUBLE_EQ(big->v, 1.2345678901234568e22);
}

// These texts appear inside failure messages, so their form matters. Whole values keep a `.0`,
// which sets them apart from integers. Plain notation reaches at least down to 0.00001 and up to
// 1e15; 0.000001 and 1e16 are already written with an exponent, which has a sign even when
// positive.
TEST(DecodeReader, FloatTextsAreShortestRoundTrip) {
    EXPECT_EQ(json::float_text(1.5), "1.5");
    EXPECT_EQ(json::float_text(100.0), "100.0");
    EXPECT_EQ(json::float_text(0.0001), "0.0001");
    EXPECT_EQ(json::float_text(0.000001), "1e-6");
    EXPECT_EQ(json::float_text(1.5e20), "1.5e+20");
    EXPECT_EQ(json::float_text(1e15), "1000000000000000.0");
    // The sum is not the double nearest 0.3, so 17 significant digits are needed to read it back.
    EXPECT_EQ(json::float_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(json::float_text(-0.0), "-0.0");
    EXPECT_EQ(json::float_text(1e100), "1e+100");
}

TEST(DecodeReader, QuotedTextsEscapeWhatIsNotPrintable) {
    // Common escapes have short forms. Other unprintable characters are written as the code point
    // in hex without leading zeros.
    EXPECT_EQ(json::quoted_text("a\"b\\c\n\t\r"), R"("a\"b\\c\n\t\r")");
    // The length keeps the NUL in the argument; a bare literal would convert to an empty string.
    EXPECT_EQ(json::quoted_text(std::string("\0", 1)), R"("\0")");
    EXPECT_EQ(json::quoted_text("\x01"), R"("\u{1}")");
    // Being outside ASCII is no reason to escape: the accented letter passes through as its two
    // bytes.
    EXPECT_EQ(json::quoted_text("caf\xC3\xA9 x"), "\"caf\xC3\xA9 x\"");
    EXPECT_EQ(json::quoted_text("\xC2\xA0"), R"("\u{a0}")");        // no-break space
    // The base letter stays as it is and only the mark is escaped, so escaping goes by code point
    // and not by visible character.
    EXPECT_EQ(json::quoted_text("e\xCC\x81"), R"("e\u{301}")");     // combining acute
    EXPECT_EQ(json::quoted_text("\xE2\x80\x8B"), R"("\u{200b}")");  // format character
}

TEST(DecodeReader, NestingBudgetCountsOpenListsAndObjects) {
    // The body's object is level 1: 126 arrays inside it are read, the 127th is refused.
    auto nested = [](int n) { return R"({"v":)" + std::string(n, '[') + std::string(n, ']') + "}"; };
    EXPECT_EQ(failure_text<One<nlohmann::ordered_json>>(nested(126)), "");
    // The first list is `v` itself and each further one is element 0 of the one before, so the
    // 127th sits behind 126 steps of `[0]`. Its bracket is at column 5 + 127 = 132.
    std::string path = "v";
    for (int i = 0; i < 126; ++i) path += "[0]";
    EXPECT_EQ(failure_text<One<nlohmann::ordered_json>>(nested(127)),
              path + ": recursion limit exceeded at line 1 column 132");
    auto rejected = json::decode_body<One<nlohmann::ordered_json>>(nested(127));
    ASSERT_FALSE(rejected);
    // The refusal for depth is not a data error, so callers that branch on is_data() must handle
    // it on the other side.
    EXPECT_FALSE(rejected.error().error.is_data());
    // Lists of lists take from the same budget.
    using Lists = One<std::vector<std::vector<std::int64_t>>>;
    // With the body's object, this is three levels at its deepest.
    EXPECT_EQ(failure_text<Lists>(R"({"v":[[1],[]]})"), "");
}

TEST(DecodeReader, LiteralWithinAnyValueKeepsItsKinds) {
    auto decoded = json::decode_body<One<nlohmann::ordered_json>>(
        R"({"v":{"a":1,"b":[18446744073709551615,-9223372036854775808,-0,1.0,null,"s",true],"a":3}})");
    ASSERT_TRUE(decoded);
    const auto& v = decoded->v;
    // The steps below depend on this, since key() and a lookup by name throw on a value that is
    // not an object.
    ASSERT_TRUE(v.is_object());
    // A key repeated inside an any-value member is no failure, unlike a repeated member of a
    // record. The last value, 3, replaces the first.
    EXPECT_EQ(v.begin().key(), "a");
    EXPECT_EQ(v["a"], 3);
    const auto& b = v["b"];
    // 2^64 - 1 fits no signed 64-bit integer, so the number has to be stored as unsigned.
    EXPECT_TRUE(b[0].is_number_unsigned());
    // is_number_integer() is true for unsigned numbers too, so the second test is what shows
    // signed storage.
    EXPECT_TRUE(b[1].is_number_integer() && !b[1].is_number_unsigned());
    // An integer zero has no sign, so `-0` is kept as a double.
    EXPECT_TRUE(b[2].is_number_float());
    EXPECT_TRUE(std::signbit(b[2].get<double>()));
    EXPECT_TRUE(b[3].is_number_float());
    EXPECT_TRUE(b[4].is_null());
    // The `?` stands where a key was due and none could be read; column 13 is the closing brace
    // after the comma.
    EXPECT_EQ(failure_text<One<nlohmann::ordered_json>>(R"({"v":{"a":1,}})"),
              "v.?: trailing comma at line 1 column 13");
    // The path joins list positions and keys, and counts from zero: the object is the second
    // element, `v[1]`.
    EXPECT_EQ(failure_text<One<nlohmann::ordered_json>>(R"({"v":[1,{"b":tru}]})"),
              "v[1].b: expected ident at line 1 column 17");
}

}  // namespace
}  // namespace decode_test
