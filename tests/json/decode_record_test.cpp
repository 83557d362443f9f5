// Records: member matching, presence rules, duplicates, defaults, the array form, nested
// records and the paths of their failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_records.hpp"

namespace decode_test {
namespace {

// Counts the runs of counted_default. It is shared by the whole test program, so a test has to
// reset it before relying on it.
int default_calls = 0;
// The count is the point of this function: the decoded text alone would not show how often a
// default was computed.
std::string counted_default() {
    ++default_calls;
    return "pl_all";
}
// The defaulted member stands between two required ones, so a body can leave out a required member
// that precedes it in the table.
struct Counted {
    std::string scope;
    std::string target_scope;
    std::string pattern;
};
// Tag<Counted> makes the namespace of Counted an associated one, so argument-dependent lookup can
// find this overload from another namespace. Moving it elsewhere would hide it from such a lookup.
constexpr auto describe(json::Tag<Counted>) {
    // The order of this table matters: it is the order in which absent members are dealt with. The
    // default is handed over as a function, so it can run per decode instead of being one stored
    // value.
    return json::record<Counted>("Counted", json::required("scope", &Counted::scope),
                                 json::defaulted_by("target_scope", &Counted::target_scope, &counted_default),
                                 json::required("pattern", &Counted::pattern));
}

TEST(DecodeRecord, PresenceRulesOfTheObjectForm) {
    // An absent member is noticed at the closing brace, so `{}` fails at column 2, and the message
    // has no path because no value was read. Names must match exactly: `Scope` and `scope ` do not
    // supply `scope`. A default covers an absent key and not a null, which is why `target_scope`
    // refuses null.
    check_cases<Exclusion>({
        {"{}", "missing field `scope` at line 1 column 2"},
        {R"({"match_type":"m","pattern":"p"})", "missing field `scope` at line 1 column 32"},
        {R"({"scope":"s","pattern":"p"})", "missing field `match_type` at line 1 column 27"},
        {R"({"Scope":"x","scope ":"y","match_type":"m","pattern":"p"})", "missing field `scope` at line 1 column 57"},
        {R"({"scope":"s","match_type":"m","pattern":"p","target_scope":null})",
         "target_scope: invalid type: null, expected a string at line 1 column 63"},
        // A wrong value anywhere in the object is found before an absent member.
        {R"({"id":"7"})", "id: invalid type: string \"7\", expected i64 at line 1 column 9"},
    });
    auto minimal = json::decode_body<Exclusion>(R"({"sc\u006fpe":"s","match_type":"m","pattern":"p"})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->scope, "s");
    EXPECT_EQ(minimal->target_scope, "pl_all");
    EXPECT_FALSE(minimal->id);
    EXPECT_FALSE(minimal->company_id);
    EXPECT_FALSE(minimal->notes);
    // Null and the empty string are different answers. Null leaves an optional empty, while `""`
    // is a value: it fills `company_id` and replaces the default of `target_scope`.
    auto nulls = json::decode_body<Exclusion>(
        R"({"id":null,"notes":null,"company_id":"","scope":"s","match_type":"m","pattern":"p","target_scope":""})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->id);
    EXPECT_FALSE(nulls->notes);
    // Comparing with an engaged optional tells an empty text from no text at all.
    EXPECT_EQ(nulls->company_id, std::optional<std::string>(""));
    EXPECT_EQ(nulls->target_scope, "");

    auto checklist = json::decode_body<Checklist>("{}");
    // No member of this record is required in the object form, so an empty object decodes. The
    // array form is stricter and refuses `[]` for the same record.
    ASSERT_TRUE(checklist);
    EXPECT_FALSE(checklist->company_id || checklist->completed || checklist->marked_na || checklist->notes);
}

TEST(DecodeRecord, DefaultFunctionRunsOnlyWhenNoEarlierRequiredMemberIsMissing) {
    // Without the reset, running the tests again in one process would start from the earlier
    // count.
    default_calls = 0;
    // `scope` comes before the defaulted member, so the decode fails before the default is needed
    // and the counter stays at 0.
    EXPECT_EQ(failure_text<Counted>(R"({"pattern":"p"})"), "missing field `scope` at line 1 column 15");
    EXPECT_EQ(default_calls, 0);
    EXPECT_EQ(failure_text<Counted>(R"({"scope":"s","pattern":"p"})"), "");
    EXPECT_EQ(default_calls, 1);
    // A value sent for the member makes the default unnecessary, so the counter stays at 1.
    EXPECT_EQ(failure_text<Counted>(R"({"scope":"s","target_scope":"x","pattern":"p"})"), "");
    EXPECT_EQ(default_calls, 1);
}

TEST(DecodeRecord, RepeatedKnownKeysAreRefusedBeforeTheirValue) {
    // A repeat is refused once its key is known: the broken literal `tru` after it is not
    // reported. A first value of null still counts as given, and an escaped spelling is the same
    // key.
    check_cases<Exclusion>({
        {R"({"notes":null,"notes":null})", "duplicate field `notes` at line 1 column 21"},
        {R"({"notes":"a","notes" :tru)", "duplicate field `notes` at line 1 column 21"},
        {R"({"notes":"a","no\u0074es":1})", "duplicate field `notes` at line 1 column 25"},
    });
    // Column 26 is the closing quote of the second `username`, ahead of its value.
    check_cases<SetupBody>({
        {R"({"username":"a","username":"b"})", "duplicate field `username` at line 1 column 26"},
        {R"({"username": 5})", "username: invalid type: integer `5`, expected a string at line 1 column 14"},
    });
}

TEST(DecodeRecord, ThreeStateMembersTellAbsentNullAndValueApart) {
    auto absent = json::decode_body<Dimension>(R"({"id":"x"})");
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->description.is_absent());
    // The members left out take their defaults, 0 and true, while `description` alone keeps a
    // record of having been absent.
    EXPECT_EQ(absent->sort_order, 0);
    EXPECT_TRUE(absent->active);
    auto null = json::decode_body<Dimension>(R"({"id":"x","description":null})");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->description.is_null());
    auto value = json::decode_body<Dimension>(R"({"id":"x","description":""})");
    ASSERT_TRUE(value);
    // This must hold before value() is used below. An empty text counts as a value, distinct from
    // both null and absent.
    ASSERT_TRUE(value->description.has_value());
    EXPECT_EQ(value->description.value(), "");
    // Null counts as given here as well, so a later value for the same key is a repeat and not a
    // correction.
    EXPECT_EQ(failure_text<Dimension>(R"({"id":"x","description":null,"description":"d"})"),
              "duplicate field `description` at line 1 column 42");
    // `active` may be left out but may not be null.
    EXPECT_EQ(failure_text<Dimension>(R"({"id":"x","active":null})"),
              "active: invalid type: null, expected a boolean at line 1 column 23");
    // The array form cannot say "given as null": a null element is not given, like an omitted one.
    auto positional = json::decode_body<Dimension>(R"(["x",null])");
    ASSERT_TRUE(positional);
    EXPECT_TRUE(positional->description.is_absent());
    // The array ends after two elements, so the members behind them fall back to their defaults.
    EXPECT_TRUE(positional->active);
}

TEST(DecodeRecord, AnyJsonMembersAndFreshDefaults) {
    auto first = json::decode_body<Integration>(R"({"provider":"p","credentials":{"k":1}})");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->config.is_object() && first->config.empty());
    EXPECT_EQ(first->sync_interval_minutes, 15);
    // Changing the first result before decoding again shows whether the default object is shared.
    // If it were, the second body would come back with `mutated` in its config.
    first->config["mutated"] = true;
    auto second = json::decode_body<Integration>(R"({"provider":"p","credentials":null})");
    ASSERT_TRUE(second);
    // The member is required, yet null satisfies it: for an any-value member null is a value, and
    // only the absent key is a failure.
    EXPECT_TRUE(second->credentials.is_null());
    EXPECT_TRUE(second->config.is_object() && second->config.empty());
    auto null_config = json::decode_body<Integration>(R"({"provider":"p","credentials":1,"config":null})");
    ASSERT_TRUE(null_config);
    // A given null stays null and does not turn into the default empty object.
    EXPECT_TRUE(null_config->config.is_null());
    // Only the any-value members take null; the integer with a default still refuses it.
    check_cases<Integration>({
        {"{}", "missing field `provider` at line 1 column 2"},
        {R"({"provider":"p"})", "missing field `credentials` at line 1 column 16"},
        {R"({"provider":"p","credentials":1,"sync_interval_minutes":null})",
         "sync_interval_minutes: invalid type: null, expected i64 at line 1 column 60"},
    });
}

TEST(DecodeRecord, ArrayFormFillsMembersByPosition) {
    // Two elements are enough because the third member may be left off the end. Past the last
    // member the byte after the comma decides: `]` makes it a trailing comma, anything else
    // trailing characters. With `"d"` that is column 14, the first byte of the surplus; when the
    // input stops after the comma, the report stays on the comma at column 13.
    check_cases<SetupBody>({
        {"[]", "invalid length 0, expected struct SetupBody with 3 elements at line 1 column 2"},
        {R"(["a"])", "invalid length 1, expected struct SetupBody with 3 elements at line 1 column 5"},
        {R"([null, "a"])", "[0]: invalid type: null, expected a string at line 1 column 5"},
        {R"(["a","b"])", ""},
        {R"(["a","b",null])", ""},
        {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
        {R"(["a","b","c",])", "trailing comma at line 1 column 14"},
        {R"(["a","b","c",)", "trailing characters at line 1 column 13"},
        {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
        {R"(["a")", "EOF while parsing a list at line 1 column 4"},
        {R"(["a","b","c")", "EOF while parsing a list at line 1 column 12"},
        {R"(["a","b",])", "trailing comma at line 1 column 10"},
    });
    // Paths give positions here, `[5]`, since no key was read. Four elements leave `pattern`
    // without a value and fail; five are enough, because the members after it can be left off. A
    // null in place of the defaulted `target_scope` is refused, just as in the object form.
    check_cases<Exclusion>({
        // The count is of the elements sent, not the place of the first required member missing.
        {"[]", "invalid length 0, expected struct ExclusionRuleDto with 7 elements at line 1 column 2"},
        {"[null]", "invalid length 1, expected struct ExclusionRuleDto with 7 elements at line 1 column 6"},
        {R"([null,"s",null,"m"])",
         "invalid length 4, expected struct ExclusionRuleDto with 7 elements at line 1 column 19"},
        {R"([null,"s",null,"m","p"])", ""},
        {R"([null,"s",null,"m","p",null])", "[5]: invalid type: null, expected a string at line 1 column 27"},
    });
    check_cases<Checklist>({
        {"[]", "invalid length 0, expected struct ChecklistStepBody with 4 elements at line 1 column 2"},
        {"[null,null,null,null]", ""},
    });
    // An optional member without a default must be present in the array form (null allowed).
    check_cases<Reorder>({
        {"[null]", "invalid length 1, expected struct ReorderBody with 2 elements at line 1 column 6"},
        {R"([[{"id":1,"sort_order":2}]])", "[0]: invalid type: sequence, expected a string at line 1 column 1"},
        {R"([null,[[1,2],{"id":3,"sort_order":4}]])", ""},
        {R"([null,[{"id":3}]])", "[1][0]: missing field `sort_order` at line 1 column 15"},
    });
    // The omitted third element leaves `display_name` empty.
    auto setup = json::decode_body<SetupBody>(R"(["u","p"])");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->username, "u");
    EXPECT_FALSE(setup->display_name);
    auto exclusion = json::decode_body<Exclusion>(R"([null,"s",null,"m","p"])");
    ASSERT_TRUE(exclusion);
    // A default applies in the array form too, once the array ends before its member.
    EXPECT_EQ(exclusion->target_scope, "pl_all");
}

TEST(DecodeRecord, RecordWithoutMembersTakesAnyObjectAndOnlyAnEmptyArray) {
    // With no members each key is unknown, so keys may repeat, though the syntax of the object is
    // still checked. In the array form the first element is already one too many and is reported
    // as trailing characters, not as a wrong length.
    check_cases<Empty>({
        {"{}", ""},
        {R"({"a":1,"a":[1,{"b":null}]})", ""},
        {"[]", ""},
        {"[ ]", ""},
        {"[1]", "trailing characters at line 1 column 2"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"{1:1}", "key must be a string at line 1 column 2"},
        {"null", "invalid type: null, expected struct TotpSetupBody at line 1 column 4"},
    });
}

TEST(DecodeRecord, NestedFailuresCarryThePathDownToTheValue) {
    // The path is built from the keys and positions passed on the way down, and the position is
    // that of the innermost fault. A missing member names the item that lacks it, `items[0]`, at
    // the item's own closing brace, column 18. `?` marks a place where a key was expected but none
    // was read. An unknown key inside an item also appears in the path, as `items[1].x` does.
    check_cases<Reorder>({
        {R"({"items":[{"id":1,"sort_order":2},{"id":"x","sort_order":1}]})",
         "items[1].id: invalid type: string \"x\", expected i64 at line 1 column 43"},
        {R"({"items":[{"id":1}]})", "items[0]: missing field `sort_order` at line 1 column 18"},
        {R"({"items":[{"id":1,"sort_order":2,}]})", "items[0].?: trailing comma at line 1 column 34"},
        {R"({"items":[{"id":1)", "items[0].?: EOF while parsing an object at line 1 column 17"},
        {R"({"items":[{"id":1,"sort_order":2},{"id":2,"sort_order":3,"x":[}]})",
         "items[1].x: expected value at line 1 column 63"},
        {R"({"items":null})", "items: invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"items":"x"})", "items: invalid type: string \"x\", expected a sequence at line 1 column 12"},
        {R"({"items":[1]})", "items[0]: invalid type: integer `1`, expected struct ReorderItem at line 1 column 11"},
        {R"({"items":[[1,2,3]]})", "items[0]: trailing characters at line 1 column 16"},
        // A nested record failing inside keeps its own position past the outer closing checks.
        {R"({"items":[{"id":1}] , "x":1})", "items[0]: missing field `sort_order` at line 1 column 18"},
    });
    // `[]` decodes here, in contrast to the checklist record, so these members may be left off in
    // the array form as well. The pair needs exactly two elements: one gives a length failure at
    // its closing bracket, and a third counts as trailing characters. Both are charged to the pair
    // as a whole, without a position in the path.
    check_cases<Filter>({
        {"{}", ""},
        {"[]", ""},
        {R"({"account_range":["a","b"]})", ""},
        {R"({"account_range":["a"]})",
         "account_range: invalid length 1, expected a tuple of size 2 at line 1 column 22"},
        {R"({"account_range":["a","b","c"]})", "account_range: trailing characters at line 1 column 27"},
        {R"({"account_range":{}})", "account_range: invalid type: map, expected a tuple of size 2 at line 1 column 17"},
        {R"({"ids":null})", "ids: invalid type: null, expected a sequence at line 1 column 11"},
    });
}

TEST(DecodeRecord, ListSyntaxIsReportedAtTheListOrTheElement) {
    using Ids = One<std::vector<std::int64_t>>;
    // The path depends on what was due. Faults between elements belong to the list, `v`: a missing
    // comma, a trailing comma or the end of the input. A byte that cannot start an element belongs
    // to the position being filled, so `[,1]` fails at `v[0]` and `[1,,2]` at `v[1]`.
    check_cases<Ids>({
        {R"({"v":[]})", ""},
        {R"({"v":[1,"x"]})", "v[1]: invalid type: string \"x\", expected i64 at line 1 column 11"},
        {R"({"v":[1.0]})", "v[0]: invalid type: floating point `1.0`, expected i64 at line 1 column 9"},
        {R"({"v":{}})", "v: invalid type: map, expected a sequence at line 1 column 5"},
        {R"({"v":[1 2]})", "v: expected `,` or `]` at line 1 column 9"},
        {R"({"v":[1,]})", "v: trailing comma at line 1 column 9"},
        {R"({"v":[,1]})", "v[0]: expected value at line 1 column 7"},
        {R"({"v":[1,,2]})", "v[1]: expected value at line 1 column 9"},
        {R"({"v":[1)", "v: EOF while parsing a list at line 1 column 7"},
        {R"({"v":[1,)", "v: EOF while parsing a value at line 1 column 8"},
    });
    using Maybe = One<std::optional<std::vector<std::string>>>;
    // The first byte `n` already commits the reader to null, so `nil` fails at its second letter,
    // column 7, and is not reported as a value of the wrong type.
    check_cases<Maybe>({
        {R"({"v":null})", ""},
        {R"({"v":nil})", "v: expected ident at line 1 column 7"},
        {R"({"v":nu)", "v: EOF while parsing a value at line 1 column 7"},
        {R"({"v":[""]})", ""},
    });
}

TEST(DecodeRecord, DecimalAndDateForms) {
    using Dec = One<core::Decimal>;
    // A decimal is accepted as a text and not as a JSON number, not even a whole one such as 5. A
    // text that does not parse is an invalid value and is quoted in the message, while a number is
    // an invalid type. The comma is not taken as a decimal point.
    check_cases<Dec>({
        {R"({"v":12.5})",
         "v: invalid type: floating point `12.5`, expected a Decimal type representing a fixed-point number at line 1 "
         "column 9"},
        {R"({"v":5})",
         "v: invalid type: integer `5`, expected a Decimal type representing a fixed-point number at line 1 column 6"},
        {R"({"v":"abc"})",
         "v: invalid value: string \"abc\", expected a Decimal type representing a fixed-point number at line 1 column "
         "10"},
        {R"({"v":""})",
         "v: invalid value: string \"\", expected a Decimal type representing a fixed-point number at line 1 column 7"},
        {R"({"v":"12,50"})",
         "v: invalid value: string \"12,50\", expected a Decimal type representing a fixed-point number at line 1 "
         "column 12"},
    });
    auto plain = json::decode_body<Dec>(R"({"v":"12.50"})");
    ASSERT_TRUE(plain);
    // Comparing the text shows that the trailing zero survives, which a comparison of values might
    // not reveal.
    EXPECT_EQ(plain->v.to_string(), "12.50");
    auto exponent = json::decode_body<Dec>(R"({"v":"1.25e1"})");
    ASSERT_TRUE(exponent);
    // 125 / 10 builds the expected 12.5 without parsing a text, so the check does not lean on the
    // parser under test.
    EXPECT_EQ(exponent->v, core::Decimal::from_integer(125).checked_div(core::Decimal::from_integer(10)).value());
    // The escapes spell `12`; they have to be resolved before the number is parsed.
    auto escaped = json::decode_body<Dec>(R"({"v":"\u0031\u0032"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->v, core::Decimal::from_integer(12));

    using Day = One<core::Date>;
    // A text that is no date is reported at its closing quote: ten characters from column 7 put it
    // at column 17. The messages separate a field out of range, an input that ends too soon, a
    // wrong separator and surplus text, so a date followed by a time is refused, not cut down to
    // its date.
    check_cases<Day>({
        {R"({"v":"2024-13-01"})", "v: input is out of range at line 1 column 17"},
        {R"({"v":""})", "v: premature end of input at line 1 column 7"},
        {R"({"v":"2024/01/05"})", "v: input contains invalid characters at line 1 column 17"},
        {R"({"v":"2024-01-05T10:00:00"})", "v: trailing input at line 1 column 26"},
        {R"({"v":20240105})",
         "v: invalid type: integer `20240105`, expected a formatted date string at line 1 column 13"},
        {R"({"v":null})", "v: invalid type: null, expected a formatted date string at line 1 column 9"},
    });
    // Month and day may be written with a single digit.
    auto day = json::decode_body<Day>(R"({"v":"2024-1-5"})");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->v, core::Date::from_ymd(2024, 1, 5).value());
    // Null is accepted because the member is optional; the plain date above refuses it.
    auto optional_day = json::decode_body<One<std::optional<core::Date>>>(R"({"v":null})");
    ASSERT_TRUE(optional_day);
    EXPECT_FALSE(optional_day->v);
}

TEST(DecodeRecord, StoredTextsAllowOnlyWhiteSpaceAfterTheValue) {
    auto ok = json::decode_text<SetupBody>("{\"username\":\"u\",\"password\":\"p\"}  \n");
    ASSERT_TRUE(ok);
    // The surplus `x` stands at column 33, after a value of 31 bytes and one blank.
    auto trailing = json::decode_text<SetupBody>(R"({"username":"u","password":"p"} x)");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().to_string(), "trailing characters at line 1 column 33");
    auto nested = json::decode_text<Reorder>(R"({"items":[{"id":"x","sort_order":1}]})");
    ASSERT_FALSE(nested);
    // decode_text reports the message and position without a path; decode_body would put
    // `items[0].id: ` in front of such a failure.
    EXPECT_EQ(nested.error().to_string(), "invalid type: string \"x\", expected i64 at line 1 column 19");
}

// Keys written plainly in table order are matched against the body's bytes; every other
// spelling of the same body (keys out of order, escaped, spaced, near misses) decodes alike.
TEST(DecodeRecord, KeysReadTheSameWhateverTheirSpelling) {
    // The last body surrounds the real keys with near misses: `i` and `sort_orde` are too short,
    // `ids` and `idx` too long. A match that compared only a common prefix would take one of them
    // for a member, giving a wrong value or a false repeat.
    const std::vector<std::string> spellings = {
        R"({"company_id":"c","items":[{"id":1,"sort_order":2},{"id":30,"sort_order":0}]})",
        R"({"items":[{"sort_order":2,"id":1},{"sort_order":0,"id":30}],"company_id":"c"})",
        R"({"company_id":"c","items":[{"\u0069d":1,"sort_order":2},{"id":30,"sort_\u006frder":0}]})",
        " { \"company_id\" : \"c\" ,\n\"items\" : [ { \"id\" :1, \"sort_order\":2 } ,{\"id\":30,\"sort_order\":0}] } ",
        R"({"company_id":"c","idx":5,"items":[{"i":0,"id":1,"ids":9,"sort_order":2},{"id":30,"sort_orde":1,"sort_order":0}]})",
    };
    for (const auto& body : spellings) {
        SCOPED_TRACE(body);
        auto decoded = json::decode_body<Reorder>(body);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        EXPECT_EQ(decoded->company_id, "c");
        // The size must be right before the elements are indexed below.
        ASSERT_EQ(decoded->items.size(), 2U);
        EXPECT_EQ(decoded->items[0].id, 1);
        EXPECT_EQ(decoded->items[0].sort_order, 2);
        EXPECT_EQ(decoded->items[1].id, 30);
        EXPECT_EQ(decoded->items[1].sort_order, 0);
    }
    // A repeated key is refused also when it comes back where the next member was expected.
    auto repeated = json::decode_body<ReorderItem>(R"({"id":1,"id":2})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().to_string(), "duplicate field `id` at line 1 column 12");
}

// Plain small integers take a short path; everything near its edges must read exactly as the
// full number reader reads it.
TEST(DecodeRecord, IntegersAtTheEdgesOfThePlainForm) {
    using Byte = One<std::uint8_t>;
    using Wide = One<std::int64_t>;
    // 255 and 0 are the two ends of the type, so both must be accepted unchanged.
    auto byte = json::decode_body<Byte>(R"({"v":255})");
    ASSERT_TRUE(byte);
    EXPECT_EQ(byte->v, 255);
    auto zero = json::decode_body<Byte>(R"({"v":0})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->v, 0);
    // The values run up to the largest 64-bit signed integer, where one more digit or one more
    // unit would overflow. The entry `7 ` puts a blank between the number and the brace, so the
    // end of a number is not always a comma or a bracket.
    for (const auto& [text, value] :
         std::vector<std::pair<std::string, std::int64_t>>{{"123456789012345678", 123456789012345678},
                                                           {"9223372036854775807", 9223372036854775807},
                                                           {"-9223372036854775807", -9223372036854775807},
                                                           {"7 ", 7}}) {
        auto wide = json::decode_body<Wide>("{\"v\":" + text + "}");
        ASSERT_TRUE(wide) << text << ": " << wide.error().to_string();
        EXPECT_EQ(wide->v, value) << text;
    }
    // Each body starts with digits that would fit the member if reading stopped early: 25 of
    // `256`, 0 of `01`, 1 of `1.5` and of `1e1`. Stopping there would give a wrong value or a
    // misleading failure, so what follows the digits has to be looked at.
    check_cases<Byte>({
        {R"({"v":256})", "v: invalid value: integer `256`, expected u8 at line 1 column 8"},
        {R"({"v":01})", "v: invalid number at line 1 column 7"},
        {R"({"v":1.5})", "v: invalid type: floating point `1.5`, expected u8 at line 1 column 8"},
        {R"({"v":1e1})", "v: invalid type: floating point `10.0`, expected u8 at line 1 column 8"},
        {R"({"v":-1})", "v: invalid value: integer `-1`, expected u8 at line 1 column 7"},
    });
    // This is 2^63, one more than the member can hold. It must be refused and not wrap round to a
    // negative number.
    check_cases<Wide>({
        {R"({"v":9223372036854775808})",
         "v: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
    });
}

// Dates written "YYYY-MM-DD" take a short path; a day the calendar lacks still fails as before.
TEST(DecodeRecord, PlainDatesThatNameNoDay) {
    using Day = One<core::Date>;
    // 2024 is a leap year, so this day exists; the same day in 2023 is refused below.
    auto leap = json::decode_body<Day>(R"({"v":"2024-02-29"})");
    ASSERT_TRUE(leap);
    EXPECT_EQ(leap->v, core::Date::from_ymd(2024, 2, 29).value());
    // All three have the right shape, digits and dashes in place, so only the check against the
    // calendar can refuse them: a day missing from that year, month 0, and day 32. The position is
    // the closing quote, as for other texts that are no date.
    check_cases<Day>({
        {R"({"v":"2023-02-29"})", "v: input is out of range at line 1 column 17"},
        {R"({"v":"2024-00-10"})", "v: input is out of range at line 1 column 17"},
        {R"({"v":"2024-01-32"})", "v: input is out of range at line 1 column 17"},
    });
}

}  // namespace
}  // namespace decode_test
