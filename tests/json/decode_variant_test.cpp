// Enumerations by name and internally tagged variants.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_records.hpp"

namespace decode_test {
namespace {

// An enumeration is accepted as a bare string or as an object whose single key is the name and
// whose value is null. A known key with another value fails on the value, one level deeper in the
// path (`debit_credit.Debit`), while an unknown key fails on the enumeration itself.
TEST(DecodeEnumeration, NamesAndTheOneKeyObjectForm) {
    // An empty second text marks a body that must decode. Columns count from 1: `{"debit_credit":`
    // fills 16, so a bare `1` is refused at 17 and the string `"debit"` at its closing quote, 23.
    // With two keys the failure stands at 29, the end of the first null, not at the comma behind
    // it.
    check_cases<Line>({
        {R"({"debit_credit":"Debit"})", ""},
        {R"({"debit_credit":"debit"})",
         "debit_credit: unknown variant `debit`, expected `Debit` or `Credit` at line 1 column 23"},
        {R"({"debit_credit":""})",
         "debit_credit: unknown variant ``, expected `Debit` or `Credit` at line 1 column 18"},
        {R"({"debit_credit":1})", "debit_credit: expected value at line 1 column 17"},
        {R"({"debit_credit":null})", "debit_credit: expected value at line 1 column 17"},
        {R"({"debit_credit":["Debit"]})", "debit_credit: expected value at line 1 column 17"},
        {R"({"debit_credit":{"Debit":0}})",
         "debit_credit.Debit: invalid type: integer `0`, expected unit at line 1 column 26"},
        {R"({"debit_credit":{ "Credit" : null }})", ""},
        {R"({"debit_credit":{"Debit":null,"Credit":null}})", "debit_credit: expected value at line 1 column 29"},
        {R"({"debit_credit":{}})", "debit_credit: expected value at line 1 column 18"},
        {R"({"debit_credit":{"Debit" null}})", "debit_credit: expected `:` at line 1 column 26"},
        {R"({"debit_credit":{1:null}})",
         "debit_credit: invalid type: integer `1`, expected variant identifier at line 1 column 18"},
        {R"({"debit_credit":{"Debt":null}})",
         "debit_credit: unknown variant `Debt`, expected `Debit` or `Credit` at line 1 column 23"},
        {R"({"debit_credit":"Credit","by":"size"})",
         "by: unknown variant `size`, expected one of `label`, `total`, `code` at line 1 column 36"},
        {R"({"debit_credit":"Debit","by":{"total":{}}})",
         "by.total: invalid type: map, expected unit at line 1 column 38"},
        {R"({"debit_credit":"Debit","by":null})", "by: expected value at line 1 column 30"},
    });
    auto escaped = json::decode_body<Line>(R"({"debit_credit":"\u0043redit","by":{"code":null}})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->debit_credit, DebitCredit::Credit);
    EXPECT_EQ(escaped->by, SortBy::Code);
    // With the key `by` absent the member ends up as Label, whereas an explicit null for it is
    // refused in the table above.
    auto defaulted = json::decode_body<Line>(R"({"debit_credit":"Debit"})");
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->by, SortBy::Label);
    // A syntax-class failure: refused as a body that does not parse.
    auto syntax = json::decode_body<Line>(R"({"debit_credit":1})");
    ASSERT_FALSE(syntax);
    EXPECT_FALSE(syntax.error().error.is_data());
}

// The static_asserts make the lookups run while compiling, so a description that stops being
// usable in constant expressions breaks the build instead of a run. Matching is case sensitive:
// `total` is a name, `Total` is not.
TEST(DecodeEnumeration, DescriptionMapsBothWays) {
    constexpr auto& d = json::description<SortBy>;
    static_assert(d.parse("total") == SortBy::Total);
    static_assert(!d.parse("Total"));
    static_assert(d.name_of(SortBy::Code) == std::string_view("code"));
}

// The tag may stand behind other members, so what comes before it has to be kept until the variant
// is known. Failures in the tag are reported under `rows.type`. Failures in the variant's members
// are found only after the object has been read, so they carry the path `rows` without the
// member's name.
TEST(DecodeTagged, TagAnywhereAndCapturedRest) {
    // Closes the record behind the body under test. `{"rows":` takes 8 columns, so a body starts
    // at column 9 and the `}` of `{}` is column 10.
    const std::string columns = R"(,"columns":{"type":"total"}})";
    auto check_rows = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.body);
            EXPECT_EQ(failure_text<Report>(R"({"rows":)" + c.body + columns), c.expected);
        }
    };
    // The column shows when a failure is found. A second `type` is refused at the end of its key,
    // column 32, before its value is read, so the broken `tru` behind it goes unnoticed. A second
    // `dimension_id` surfaces at the closing brace, column 64. Likewise 300 is refused for u8 at
    // the brace, column 44, but the malformed `01` already at column 42, while the text is being
    // read, and with the full path `rows.level`.
    check_rows({
        {R"({"level":2,"type":"account_group"})", ""},
        {R"({"type":"account_group","level":2})", ""},
        {R"({})", "rows: missing field `type` at line 1 column 10"},
        {R"([])", "rows: missing field `type` at line 1 column 10"},
        {R"({"Type":"account"})", "rows: missing field `type` at line 1 column 26"},
        {R"({"type":"account","type":"account"})", "rows: duplicate field `type` at line 1 column 32"},
        {R"({"type":"account","type":tru)", "rows: duplicate field `type` at line 1 column 32"},
        {R"({"typ\u0065":"journal"})", ""},
        {R"({"type":"Journal"})",
         "rows.type: unknown variant `Journal`, expected one of `account`, `account_group`, `dimension`, `journal` at "
         "line 1 column 25"},
        {R"({"type":1})", "rows.type: invalid type: integer `1`, expected variant identifier at line 1 column 17"},
        {R"({"type":null})", "rows.type: invalid type: null, expected variant identifier at line 1 column 20"},
        {R"("journal")",
         "rows: invalid type: string \"journal\", expected internally tagged enum RowSpec at line 1 column 17"},
        {R"({"type":"account_group","level":300})",
         "rows: invalid value: integer `300`, expected u8 at line 1 column 44"},
        {R"({"type":"account_group","level":2.0})",
         "rows: invalid type: floating point `2.0`, expected u8 at line 1 column 44"},
        {R"({"type":"account_group","level":01})", "rows.level: invalid number at line 1 column 42"},
        {R"({"type":"account_group"})", "rows: missing field `level` at line 1 column 32"},
        {R"({"type":"dimension","dimension_id":"a","dimension_id":5})",
         "rows: duplicate field `dimension_id` at line 1 column 64"},
        {R"({"type":"dimension","dimension_id":"d1","level":999})", ""},
        {R"({"type":"account","x":[1,{"y":}]})", "rows.x[1].y: expected value at line 1 column 39"},
        {R"(["dimension","d1"])", ""},
        {R"(["account"])", ""},
        {R"(["account",1])", "rows: invalid length 1, expected 0 elements in sequence at line 1 column 21"},
        {R"(["dimension"])",
         "rows: invalid length 0, expected struct variant RowSpec::Dimension with 1 element at line 1 column 21"},
        {R"(["dimension","a","b"])", "rows: invalid length 2, expected 1 element in sequence at line 1 column 29"},
        {R"([1])", "rows[0]: invalid type: integer `1`, expected variant identifier at line 1 column 10"},
    });
    // Here `level` precedes the tag, so its value 2 must survive the wait for the variant to be
    // chosen.
    auto group = json::decode_body<Report>(R"({"rows":{"level":2,"type":"account_group"},"columns":{"type":"total"}})");
    ASSERT_TRUE(group);
    ASSERT_TRUE(std::holds_alternative<RowSpec::AccountGroup>(group->rows.value));
    EXPECT_EQ(std::get<RowSpec::AccountGroup>(group->rows.value).level, 2);
    // In the list form the tag is the first element and the members follow by position. A variant
    // without members is a list of one.
    auto dimension = json::decode_body<Report>(R"({"rows":["dimension","d1"],"columns":["total"]})");
    ASSERT_TRUE(dimension);
    EXPECT_EQ(std::get<RowSpec::Dimension>(dimension->rows.value).dimension_id, "d1");
    EXPECT_TRUE(std::holds_alternative<ColumnSpec::Total>(dimension->columns.value));
}

// Enumerations inside a variant are read from buffered content and follow looser rules than those
// read straight from the body: `{"year":{}}` passes for a unit here, while `{"total":{}}` for `by`
// is refused. Wrong kinds also get other messages, such as `expected string or map` in place of
// `expected value`.
TEST(DecodeTagged, VariantContentsWithDefaultsAndBufferedEnumerations) {
    const std::string rows = R"({"rows":{"type":"account"},"columns":)";
    auto check_columns = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.body);
            EXPECT_EQ(failure_text<Report>(rows + c.body + "}"), c.expected);
        }
    };
    // `include_variance` may be missing, which is why two years are enough in both forms, yet null
    // is refused because the member has a default and is not optional. The list counts exclude the
    // tag: `["comparison",2024]` has length 1. 2147483648 is one above the largest i32.
    std::vector<Case> cases = {
        {R"({"type":"comparison","current_year":2024,"previous_year":2023})", ""},
        {R"(["comparison",2024,2023])", ""},
        {R"({"type":"total","granularity":"month","x":[1]})", ""},
        {R"({"type":"period","granularity":{"year":{}}})", ""},
        {R"({"type":"period","granularity":{"year":null}})", ""},
        {R"(["comparison",2024])",
         "columns: invalid length 1, expected struct variant ColumnSpec::Comparison with 3 elements"},
        {R"(["comparison",2024,2023,true,1])", "columns: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"comparison","current_year":2024,"previous_year":2023,"include_variance":null})",
         "columns: invalid type: null, expected a boolean"},
        {R"({"type":"comparison","current_year":"2024","previous_year":2023})",
         "columns: invalid type: string \"2024\", expected i32"},
        {R"({"type":"comparison","current_year":2147483648,"previous_year":2023})",
         "columns: invalid value: integer `2147483648`, expected i32"},
        {R"({"type":"period","granularity":"Quarter"})",
         "columns: unknown variant `Quarter`, expected one of `month`, `quarter`, `year`"},
        {R"({"type":"period","granularity":{"year":1}})", "columns: invalid type: integer `1`, expected unit"},
        {R"({"type":"period","granularity":{"week":1}})",
         "columns: unknown variant `week`, expected one of `month`, `quarter`, `year`"},
        {R"({"type":"period","granularity":{}})", "columns: invalid value: map, expected map with a single key"},
        {R"({"type":"period","granularity":{"month":null,"year":null}})",
         "columns: invalid value: map, expected map with a single key"},
        {R"({"type":"period","granularity":2})", "columns: invalid type: integer `2`, expected string or map"},
        {R"({"type":"period","granularity":[]})", "columns: invalid type: sequence, expected string or map"},
        {R"(5)", "columns: invalid type: integer `5`, expected internally tagged enum ColumnSpec"},
    };
    // Failures of the variant's contents carry no position of their own: they are placed
    // behind the tagged value and the record's closing brace.
    for (auto& c : cases) {
        if (c.expected.empty()) continue;
        // The rows text is 37 characters long. `["comparison",2024]` adds 19 and the closing brace
        // 1, giving column 57. The body `5` fails on the value itself, before that brace is read,
        // so it is placed at 38.
        const std::size_t placed = c.body == "5" ? rows.size() + 1 : rows.size() + c.body.size() + 1;
        c.expected += " at line 1 column " + std::to_string(placed);
    }
    // Must come after the loop above, which completes the expected texts in place.
    check_columns(cases);
    // The raw string ends in two braces: one closes the tagged value, the other the record opened
    // in `rows`.
    auto comparison =
        json::decode_body<Report>(rows + R"({"type":"comparison","current_year":2024,"previous_year":2023}})");
    ASSERT_TRUE(comparison);
    const auto& c = std::get<ColumnSpec::Comparison>(comparison->columns.value);
    EXPECT_EQ(c.current_year, 2024);
    EXPECT_FALSE(c.include_variance);
    auto year = json::decode_body<Report>(rows + R"({"type":"period","granularity":{"year":{}}}})");
    ASSERT_TRUE(year);
    EXPECT_EQ(std::get<ColumnSpec::Period>(year->columns.value).granularity, Granularity::Year);
}

// A text decoded on its own has no surrounding record, so the message starts without a path.
// Column 20 is the closing brace of `{"type":"dimension"}`.
TEST(DecodeTagged, StoredTextsUseTheSameRules) {
    auto ok = json::decode_text<RowSpec>(R"({"dimension_id":"d","type":"dimension"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<RowSpec::Dimension>(ok->value).dimension_id, "d");
    auto missing = json::decode_text<RowSpec>(R"({"type":"dimension"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "missing field `dimension_id` at line 1 column 20");
}

}  // namespace
}  // namespace decode_test
