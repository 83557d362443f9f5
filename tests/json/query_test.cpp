/*
 * Pins down how a URL's query string becomes a typed record, a map or a list of pairs, and which
 * message a refused query gives. Small records in qtest each carry a describe function that lists
 * their fields as required, optional or defaulted, and the json decoders are run on those records
 * and on some shared ones. Most decoding tests are tables: a helper turns the result into one
 * short string, with "!" before a refusal, so accepted and refused queries sit side by side. The
 * last groups check helpers for company ids, SQL text, gaps in numbering and rows, with qtest::Row
 * standing in for a database row.
 */
#include "json/query.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "core/date.hpp"

namespace qtest {

// Shaped like the ICP listing's query: optional text, then two required integers.
struct IcpQuery {
    // An optional member keeps "not given" apart from "given but empty": without company_id it has
    // no value, with "company_id=" it holds an empty string.
    std::optional<std::string> company_id;
    std::int32_t year = 0;
    // Eight bits wide, so 255 is the largest value that fits: "quarter=256" is refused as too
    // large. The type is the only limit tested here, as "quarter=007" reads as 7 without
    // complaint.
    std::uint8_t quarter = 0;
};
// Lives in the record's own namespace, since argument-dependent lookup through json::Tag<IcpQuery>
// searches qtest. Moved to another namespace, it would no longer be found that way.
constexpr auto describe(json::Tag<IcpQuery>) {
    using R = IcpQuery;
    // When both required fields are absent the message names year, the one listed first here, so
    // changing this order may change which refusal the tests see.
    return json::record<R>("IcpQuery", json::optional("company_id", &R::company_id), json::required("year", &R::year),
                           json::required("quarter", &R::quarter));
}

// Flags and defaults of the other kinds.
struct FlagsQuery {
    bool include_closed = false;
    // The default is stated twice, here and in describe; keep the two equal, so that a record
    // built by hand and one decoded from an empty query agree.
    bool with_lines = true;
    // Three states: absent shows as "-", true as "1" and false as "0" in the table below.
    std::optional<bool> posted;
    std::string direction;
    std::optional<std::uint32_t> weeks;
};
// Handed to describe by address. A function pointer is a constant, so the constexpr description
// can carry a text default without holding a std::string itself.
inline std::string both() { return "both"; }
constexpr auto describe(json::Tag<FlagsQuery>) {
    using R = FlagsQuery;
    // A default fills in only for an absent name. "direction=" is a given value and leaves the
    // text empty rather than "both". Without a third argument the flag falls back to false, as
    // include_closed does for an empty query.
    return json::record<R>("FlagsQuery", json::defaulted("include_closed", &R::include_closed),
                           json::defaulted("with_lines", &R::with_lines, true), json::optional("posted", &R::posted),
                           json::defaulted_by("direction", &R::direction, &both), json::optional("weeks", &R::weeks));
}

// A required 64-bit integer and a required text beside an optional one, as feature records have.
struct TransactionQuery {
    std::optional<std::string> company_id;
    std::int64_t transaction_id = 0;
};
constexpr auto describe(json::Tag<TransactionQuery>) {
    using R = TransactionQuery;
    return json::record<R>("TransactionQuery", json::optional("company_id", &R::company_id),
                           json::required("transaction_id", &R::transaction_id));
}
// An optional 64-bit integer alone.
struct OptionalIdQuery {
    // Absent gives no value, but a present "id=" is refused, because empty text is not an integer.
    std::optional<std::int64_t> id;
};
constexpr auto describe(json::Tag<OptionalIdQuery>) {
    return json::record<OptionalIdQuery>("OptionalIdQuery", json::optional("id", &OptionalIdQuery::id));
}
struct CallbackQuery {
    std::string code;
    std::optional<std::string> state;
};
constexpr auto describe(json::Tag<CallbackQuery>) {
    using R = CallbackQuery;
    return json::record<R>("CallbackQuery", json::required("code", &R::code), json::optional("state", &R::state));
}

// A day to report up to, the query form of a report's dates.
struct DayQuery {
    std::optional<core::Date> date;
};
constexpr auto describe(json::Tag<DayQuery>) {
    return json::record<DayQuery>("DayQuery", json::optional("date", &DayQuery::date));
}

// A row stand-in with the column access of the SQL layer.
struct Row {
    // A variant lets one row mix text and integer columns, so a test can put the wrong type in a
    // column on purpose.
    std::map<std::string, std::variant<std::string, std::int64_t>> columns;
    // T has to be std::string or std::int64_t, the two alternatives of the variant; another type
    // does not compile.
    template <class T>
    std::expected<T, std::string> get(std::string_view name) const {
        // The map compares with the default std::less<std::string>, which cannot look up a
        // string_view directly, hence the temporary string.
        auto found = columns.find(std::string(name));
        // A missing column and a column of the other type give the same error. A transaction_id
        // stored as the text "x" and asked for as an integer ends here. The type check also keeps
        // std::get below from throwing.
        if (found == columns.end() || !std::holds_alternative<T>(found->second)) return std::unexpected("bad");
        return std::get<T>(found->second);
    }
};

}  // namespace qtest

namespace {

// Reduces a decode to one comparable string. A refusal also has its status and prefix checked
// here, so each refused row of the table covers those too.
std::string icp(std::string_view target) {
    auto q = json::decode_query<qtest::IcpQuery>(target);
    if (!q) {
        EXPECT_EQ(q.error().status, 400);
        EXPECT_TRUE(q.error().text.starts_with(json::query_rejection_prefix)) << q.error().text;
        return "!" + q.error().text.substr(json::query_rejection_prefix.size());
    }
    // The brackets tell an empty company, "[]", from an absent one, "none". The quarter is a
    // std::uint8_t, which std::to_string promotes to int, so it prints as digits and not as a
    // character.
    return (q->company_id ? "[" + *q->company_id + "]" : std::string("none")) + " " + std::to_string(q->year) + " " +
           std::to_string(q->quarter);
}

}  // namespace

// The rows fix the order of checks. Pairs are handled left to right, and the first failure wins:
// "year=x&year=1" fails on the digit, while "year=1&year=x" fails as a duplicate before the second
// value is parsed. Missing fields are looked for only after the pairs, so "quarter=x" alone
// complains about the digit and not about the absent year.
TEST(QueryDecoding, PairsOrderOfChecksAndMessages) {
    struct Case {
        // Only the first "?" ends the path and only the first "=" ends a name, so "a?b" and
        // "x=a=b;c" stay whole as values. A malformed escape such as "%zz" is kept as written,
        // while "%FF", which is not valid UTF-8, becomes the replacement character, bytes EF BF
        // BD.
        const char* target;
        const char* expected;  // "!" + message, or "company year quarter"
    };
    // Integers are read digit by digit. "2147483647x" still fits when the x is reached, so it is
    // an invalid digit; "99999999999x" overflows before its x and is too large. The range 1 to
    // 9999 is checked after that, but before the next pair, so year=2147483647 is refused for its
    // range even when quarter=x follows. Decoding comes before parsing: "%2B4" becomes "+4" and is
    // accepted, while "+4" becomes a space and a 4 and is refused.
    const std::vector<Case> cases = {
        {"/vat/icp", "!missing field `year`"},
        {"/vat/icp?", "!missing field `year`"},
        {"/vat/icp?&&&", "!missing field `year`"},
        {"/vat/icp?year=2024", "!missing field `quarter`"},
        {"/vat/icp?year=2024&quarter=1", "none 2024 1"},
        {"/vat/icp?company_id=&year=2024&quarter=1", "[] 2024 1"},
        {"/vat/icp?&year=2024&&quarter=1&", "none 2024 1"},
        {"/vat/icp?year=2024&quarter=1&year=2025", "!duplicate field `year`"},
        {"/vat/icp?company_id=a&company_id=a&year=2024&quarter=1", "!duplicate field `company_id`"},
        {"/vat/icp?year=x&year=1", "!invalid digit found in string"},
        {"/vat/icp?year=1&year=x", "!duplicate field `year`"},
        {"/vat/icp?quarter=x", "!invalid digit found in string"},
        {"/vat/icp?Year=2024&quarter=1", "!missing field `year`"},
        {"/vat/icp?company%5Fid=c42&year=2024&quarter=1", "[c42] 2024 1"},
        {"/vat/icp?year=2024&quarter=1&x=%zz&x=%FF&x", "none 2024 1"},
        {"/vat/icp?year=&quarter=1", "!cannot parse integer from empty string"},
        {"/vat/icp?year&quarter=1", "!cannot parse integer from empty string"},
        {"/vat/icp?year=2024&quarter=256", "!number too large to fit in target type"},
        {"/vat/icp?year=2024&quarter=-1", "!invalid digit found in string"},
        {"/vat/icp?year=2024&quarter=%2B4", "none 2024 4"},
        {"/vat/icp?year=2024&quarter=+4", "!invalid digit found in string"},
        {"/vat/icp?year=-2147483649&quarter=1", "!number too small to fit in target type"},
        {"/vat/icp?year=-2147483648&quarter=1",
         "!invalid value: integer `-2147483648`, expected a year from 1 to 9999"},
        {"/vat/icp?year=2147483647&quarter=1", "!invalid value: integer `2147483647`, expected a year from 1 to 9999"},
        {"/vat/icp?year=0&quarter=1", "!invalid value: integer `0`, expected a year from 1 to 9999"},
        {"/vat/icp?year=10000&quarter=1", "!invalid value: integer `10000`, expected a year from 1 to 9999"},
        {"/vat/icp?year=9999&quarter=1", "none 9999 1"},
        {"/vat/icp?year=2147483647&quarter=x", "!invalid value: integer `2147483647`, expected a year from 1 to 9999"},
        {"/vat/icp?year=2147483648&quarter=1", "!number too large to fit in target type"},
        {"/vat/icp?year=2147483647x&quarter=1", "!invalid digit found in string"},
        {"/vat/icp?year=99999999999x&quarter=1", "!number too large to fit in target type"},
        {"/vat/icp?year=0000002024&quarter=007", "none 2024 7"},
        {"/vat/icp?year=%2B&quarter=1", "!invalid digit found in string"},
        {"/vat/icp?year=-&quarter=1", "!invalid digit found in string"},
        {"/vat/icp?year=1.0&quarter=1", "!invalid digit found in string"},
        {"/vat/icp?year=1e3&quarter=1", "!invalid digit found in string"},
        {"/vat/icp?year=%2D5&quarter=1", "!invalid value: integer `-5`, expected a year from 1 to 9999"},
        {"/vat/icp?company_id=a+b%20c&year=1&quarter=1", "[a b c] 1 1"},
        {"/vat/icp?company_id=%C3%A9&year=1&quarter=1", "[\xC3\xA9] 1 1"},
        {"/vat/icp?company_id=%FF&year=1&quarter=1", "[\xEF\xBF\xBD] 1 1"},
        {"/vat/icp?company_id=%zz%4%&year=1&quarter=1", "[%zz%4%] 1 1"},
        {"/vat/icp?company_id=x=a=b;c&year=1&quarter=1", "[x=a=b;c] 1 1"},
        {"/vat/icp?company_id=a?b&year=1&quarter=1", "[a?b] 1 1"},
        {"/vat/icp?company_id=%2B&year=1&quarter=1", "[+] 1 1"},
    };
    for (const auto& c : cases) {
        // Adds the target to a failure message, since all rows share one assertion line.
        SCOPED_TRACE(c.target);
        EXPECT_EQ(icp(c.target), c.expected);
    }
}

// Checks the complete message, prefix included, which the icp helper strips off.
TEST(QueryDecoding, RefusalIsPlainText400) {
    auto q = json::decode_query<qtest::IcpQuery>("/x?year=2024");
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().status, 400);
    // A query refusal is a kind of its own, not a body that failed to parse.
    EXPECT_EQ(q.error().kind, json::Rejection::Kind::Query);
    EXPECT_EQ(q.error().text, "Failed to deserialize query string: missing field `quarter`");
    // Takes the bare query without path or "?", where decode_query takes the whole request target.
    auto s = json::decode_query_string<qtest::IcpQuery>("year=2024&quarter=2");
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->quarter, 2);
}

TEST(QueryDecoding, FlagsAndDefaults) {
    struct Case {
        const char* query;
        const char* expected;
    };
    // decode_query_message reports the bare message, so there is no prefix to strip here, unlike
    // in icp.
    auto show = [](std::string_view query) -> std::string {
        auto q = json::decode_query_message<qtest::FlagsQuery>(query);
        if (!q) return "!" + q.error();
        // The layout is three flag characters (include_closed, with_lines, posted), then the
        // direction, then the weeks. An empty direction leaves two spaces in a row, as in "100
        // 4294967295".
        return std::string(q->include_closed ? "1" : "0") + (q->with_lines ? "1" : "0") +
               (q->posted ? (*q->posted ? "1" : "0") : "-") + " " + q->direction + " " +
               (q->weeks ? std::to_string(*q->weeks) : "-");
    };
    // Booleans must be exactly true or false in lower case, and a bare name such as "posted"
    // counts as an empty value, so it is refused and not taken as true. For the unsigned weeks,
    // 4294967295 is the largest that fits, and a minus sign is an invalid digit even in "-0".
    const std::vector<Case> cases = {
        {"", "01- both -"},
        {"include_closed=true&with_lines=false&posted=false&direction=&weeks=4294967295", "100  4294967295"},
        {"posted=true", "011 both -"},
        {"include_closed=True", "!provided string was not `true` or `false`"},
        {"include_closed=1", "!provided string was not `true` or `false`"},
        {"include_closed=", "!provided string was not `true` or `false`"},
        {"posted", "!provided string was not `true` or `false`"},
        {"include_closed=true&include_closed=true", "!duplicate field `include_closed`"},
        {"weeks=4294967296", "!number too large to fit in target type"},
        {"weeks=", "!cannot parse integer from empty string"},
        {"weeks=-0", "!invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(show(c.query), c.expected);
    }
}

TEST(QueryDecoding, SharedRecords) {
    // 36 is the length of "Failed to deserialize query string: ", so only the message after the
    // prefix is left. A change to that prefix has to be followed here.
    auto msg = [](auto result) { return result ? std::string("ok") : result.error().text.substr(36); };
    EXPECT_EQ(msg(json::decode_query<json::RequiredItemQuery>("/api/v1/integrations/get")), "missing field `id`");
    auto item = json::decode_query<json::RequiredItemQuery>("/api/v1/integrations/get?id=5");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "5");

    // The same "12a" passes where the record's id is text and is refused where it is an integer;
    // the path in front plays no part in it.
    EXPECT_EQ(json::decode_query<json::IdQuery>("/r?id=12a")->id, "12a");
    EXPECT_EQ(json::decode_query<json::IdQuery>("/d?id=12a")->id, "12a");
    EXPECT_EQ(msg(json::decode_query<qtest::OptionalIdQuery>("/t?id=12a")), "invalid digit found in string");
    EXPECT_EQ(msg(json::decode_query<json::RequiredIntItemQuery>("/ubl?id=12a")), "invalid digit found in string");
    EXPECT_EQ(msg(json::decode_query<json::RequiredIntItemQuery>("/s?id=12a")), "invalid digit found in string");
    EXPECT_FALSE(json::decode_query<qtest::OptionalIdQuery>("/t")->id.has_value());
    EXPECT_EQ(msg(json::decode_query<json::RequiredIntItemQuery>("/p")), "missing field `id`");
    EXPECT_EQ(msg(json::decode_query<json::RequiredItemQuery>("/p")), "missing field `id`");
    EXPECT_EQ(msg(json::decode_query<qtest::OptionalIdQuery>("/v?id=")), "cannot parse integer from empty string");
    // Empty text is a valid text id, while the integer id one line up refuses it.
    EXPECT_EQ(json::decode_query<json::IdQuery>("/d?id=")->id, "");
    auto kor = json::decode_query<json::OptionalYearQuery>("/kor/status?company_id=a");
    EXPECT_FALSE(kor->year.has_value());
    EXPECT_EQ(msg(json::decode_query<json::YearQuery>("/budgets")), "missing field `year`");
    EXPECT_EQ(msg(json::decode_query<json::FiscalYearQuery>("/r")), "missing field `fiscal_year`");
    EXPECT_FALSE(json::decode_query<json::OptionalFiscalYearQuery>("/r")->fiscal_year.has_value());
    EXPECT_EQ(json::decode_query<json::YearQuery>("/b?year=9999")->year, 9999);
    // 2147483647 fits the 32-bit year and so reaches the range check. One more, as in the fiscal
    // year case below, already fails as too large while it is parsed.
    EXPECT_EQ(msg(json::decode_query<json::YearQuery>("/b?year=2147483647")),
              "invalid value: integer `2147483647`, expected a year from 1 to 9999");
    EXPECT_EQ(msg(json::decode_query<json::FiscalYearQuery>("/b?fiscal_year=2147483648")),
              "number too large to fit in target type");
    // The largest signed 64-bit value must come through exactly; the next one up is refused rather
    // than wrapped.
    EXPECT_EQ(json::decode_query<qtest::TransactionQuery>("/a?transaction_id=9223372036854775807")->transaction_id,
              9223372036854775807);
    EXPECT_EQ(msg(json::decode_query<qtest::TransactionQuery>("/a?transaction_id=9223372036854775808")),
              "number too large to fit in target type");
    // A plain integer member has no range of its own, so negative ids are accepted.
    EXPECT_EQ(json::decode_query<qtest::OptionalIdQuery>("/a?id=-1")->id, -1);
    EXPECT_EQ(msg(json::decode_query<qtest::CallbackQuery>("/cb?state=s")), "missing field `code`");
    EXPECT_FALSE(json::decode_query<qtest::CallbackQuery>("/cb?code=c")->state.has_value());
    EXPECT_EQ(msg(json::decode_query<qtest::IcpQuery>("/m?company_id=a&company_id=b&year=1&quarter=1")),
              "duplicate field `company_id`");
    // Repeating a known field is refused even when both values are equal.
    EXPECT_EQ(msg(json::decode_query<json::StatusQuery>("/m?status=1&status=1")), "duplicate field `status`");
    // Records without company_id ignore it, however often it comes (the route refuses a repeated
    // company of its own).
    EXPECT_EQ(json::decode_query<json::IdQuery>("/d?company_id=a&company_id=b&id=x")->id, "x");
    // Also shows that status may be absent, as the query holds no field of this record.
    EXPECT_EQ(msg(json::decode_query<json::StatusQuery>("/m?company_id=a&company_id=b")), "ok");
    // Names match by exact case and spelling. Neither variant is company_id, so both are skipped
    // as unknown and do not count as duplicates of each other.
    auto unknown = json::decode_query<qtest::IcpQuery>("/j?Company_ID=a&companyId=b&year=1&quarter=1");
    EXPECT_FALSE(unknown->company_id.has_value());
}

TEST(QueryDecoding, FreeMapKeepsTheLastRepeat) {
    // Names are decoded as well as values, so "x+y" is stored as "x y". The bare "flag" gets an
    // empty value, and the empty pieces after the last "&" add nothing, which leaves three
    // entries.
    const auto map = json::decode_query_map("/t?name=a&name=b&x+y=%41&flag&&");
    EXPECT_EQ(map.at("name"), "b");
    EXPECT_EQ(map.at("x y"), "A");
    EXPECT_EQ(map.at("flag"), "");
    EXPECT_EQ(map.size(), 3u);
    EXPECT_TRUE(json::decode_query_map("/t").empty());
}

// The decoded pairs share one buffer; every name and value comes back as decoded, whatever its
// length, and the buffer stays near the size of the query text.
TEST(QueryDecoding, DecodedPairsKeepEveryNameAndValue) {
    const std::string long_value(300, 'v');
    // Long enough that a length or offset kept in too few bits, such as one byte, would show up as
    // a wrong name.
    const std::string long_name(20000, 'n');
    // Puts the long pair in the middle, so that the pairs after it prove their positions are still
    // right. "=x" has an empty name but is still a pair, whereas the gap in "&&" is none.
    const std::string query = "a=1&&b&c=%41+%FF&" + long_name + "=" + long_value + "&=x&d=";
    const json::DecodedQuery pairs = json::decode_query_pairs(query);
    std::vector<std::pair<std::string, std::string>> seen;
    // Copies each name and value into its own strings for the comparison with the expected list.
    for (const json::DecodedPair pair : pairs) seen.emplace_back(pair.name, pair.value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", ""}, {"c", "A \xEF\xBF\xBD"}, {long_name, long_value}, {"", "x"}, {"d", ""},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(pairs.size(), expected.size());
    EXPECT_FALSE(pairs.empty());
    EXPECT_TRUE(json::decode_query_pairs("&&").empty());

    std::string many;
    // Each "a=b&" is 4 bytes, so the text is 40000 bytes and the limit below is 80000: 8 bytes for
    // each of the 10000 pairs, far less than two std::string objects would take.
    for (int i = 0; i < 10000; ++i) many += "a=b&";
    const json::DecodedQuery many_pairs = json::decode_query_pairs(many);
    EXPECT_EQ(many_pairs.size(), 10000u);
    EXPECT_LE(many_pairs.held_bytes(), many.size() * 2);
}

// Each occurrence is returned, in order and with repeats, so the caller can see that a company was
// given twice; a single value would hide it.
TEST(QueryHelpers, CompanyIdsAreThoseTheRouteDecodes) {
    struct Case {
        const char* query;
        // An empty list means the name never occurs, while a list with one empty string means it
        // was given without a value.
        std::vector<std::string> expected;
    };
    // The name must match after decoding: "company%5Fid" counts, while "Company_id" and
    // "xcompany_id" do not.
    const std::vector<Case> cases = {
        {"a=1&company_id=acme&b=2", {"acme"}},
        {"company_id=acme&company_id=acme", {"acme", "acme"}},
        {"company_id=acme&company_id=beta", {"acme", "beta"}},
        {"Company_id=acme", {}},
        {"xcompany_id=acme", {}},
        {"company_id=", {""}},
        {"company_id", {""}},
        {"company_id=a=b", {"a=b"}},
        {"&&company_id=acme&", {"acme"}},
        // The gate must check the company that the route's own record will decode, so the
        // names and values are decoded by the same rules.
        {"company%5Fid=victim", {"victim"}},
        {"company_id=acme%20bv", {"acme bv"}},
        {"company_id=a+b", {"a b"}},
        {"company_id=acm%65&company_id=acme", {"acme", "acme"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(json::query_company_ids(c.query), c.expected);
    }
}

TEST(QueryHelpers, Formatters) {
    // Both ends are included, so 2 to 4 gives three placeholders, and a last number below the
    // first gives none.
    EXPECT_EQ(json::sql_placeholders(2, 4), (std::vector<std::string>{"?2", "?3", "?4"}));
    EXPECT_EQ(json::sql_placeholders(3, 3), (std::vector<std::string>{"?3"}));
    EXPECT_TRUE(json::sql_placeholders(3, 2).empty());

    // A double quote inside an identifier is doubled, so we"ird cannot end its own quoting early.
    const std::vector<std::string> names = {"journals", "we\"ird"};
    EXPECT_EQ(json::quote_identifiers(names), (std::vector<std::string>{"\"journals\"", "\"we\"\"ird\""}));
    const std::vector<std::string_view> views = {"a"};
    EXPECT_EQ(json::quote_identifiers(views), (std::vector<std::string>{"\"a\""}));
    EXPECT_TRUE(json::quote_identifiers(std::span<const std::string>{}).empty());
    // Each column appears twice, as a text literal and as an identifier, and each form doubles
    // only its own quote character: o'x becomes 'o''x' but stays "o'x" in double quotes.
    const std::vector<std::string> columns = {"id", "o'x"};
    EXPECT_EQ(json::quote_table_pairs(columns), (std::vector<std::string>{"'id', \"id\"", "'o''x', \"o'x\""}));

    const std::vector<std::pair<std::string, std::uint64_t>> counts = {{"journals", 12}, {"t", 0}};
    EXPECT_EQ(json::format_table_counts(counts), (std::vector<std::string>{"journals:12", "t:0"}));
}

TEST(QueryHelpers, MissingNumbers) {
    const std::vector<std::int64_t> used = {1, 2, 4, 6};
    // The arguments are prefix, minimum digits, first and last number, numbers in use, and the
    // most results to return. Of 1 to 6, with 1, 2, 4 and 6 used, 3 and 5 are missing, padded to
    // four digits.
    EXPECT_EQ(json::missing_numbers("F", 4, 1, 6, used, 200), (std::vector<std::string>{"F0003", "F0005"}));
    EXPECT_EQ(json::missing_numbers("F", 4, 1, 6, used, 1), (std::vector<std::string>{"F0003"}));
    // The width only pads and never cuts: 123 with width 2 stays "F123".
    EXPECT_EQ(json::missing_numbers("F", 2, 123, 123, {}, 200), (std::vector<std::string>{"F123"}));
    EXPECT_EQ(json::missing_numbers("", 0, 9, 10, {}, 200), (std::vector<std::string>{"9", "10"}));
    EXPECT_TRUE(json::missing_numbers("F", 4, 1, 6, used, 0).empty());
    EXPECT_TRUE(json::missing_numbers("F", 4, 7, 6, {}, 10).empty());
    // The top of the integer range ends the walk instead of wrapping.
    const auto top = std::numeric_limits<std::int64_t>::max();
    // With the two highest values both missing, the result is exactly two entries. A loop that
    // steps past the last number before comparing would overflow here.
    EXPECT_EQ(json::missing_numbers("", 0, top - 1, top, {}, 10).size(), 2u);
}

TEST(QueryHelpers, FiltersAndCollectors) {
    using qtest::Row;
    // Only objects whose "text" is a string count, and the empty string is kept. The number, the
    // null, the bare "x" and the object without "text" are skipped without an error.
    const auto items = nlohmann::ordered_json::parse(
        R"([{"text":"A"},{"text":""},{"text":3},"x",{"other":1},{"text":"B"},{"text":null}])");
    EXPECT_EQ(json::collect_texts(items), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_TRUE(json::collect_texts(nlohmann::ordered_json::object()).empty());

    struct Preset {
        std::string country;
    };
    const std::vector<Preset> presets = {{"NL"}, {"nl"}, {"Nl"}, {"BE"}, {""}, {"NLD"}};
    // No filter keeps all six presets, while an empty filter, tested below, keeps only the preset
    // whose country is empty.
    EXPECT_EQ(json::filter_by_country(presets, std::nullopt).size(), 6u);
    // Case is ignored but the whole code has to match, so NL, nl and Nl are found and NLD is not.
    EXPECT_EQ(json::filter_by_country(presets, std::string("nl")).size(), 3u);
    const auto empty = json::filter_by_country(presets, std::string(""));
    ASSERT_EQ(empty.size(), 1u);
    // The result holds pointers into the presets vector and not copies, so that vector must
    // outlive the result and must not reallocate meanwhile.
    EXPECT_EQ(empty[0], &presets[4]);

    const std::vector<Row> pending = {{{{"transaction_id", std::int64_t{5}}}},
                                      {{{"transaction_id", std::int64_t{0}}}},
                                      {{{"transaction_id", std::int64_t{7}}}},
                                      {{{"transaction_id", std::string("x")}}},
                                      {{{"transaction_id", std::int64_t{5}}}}};
    // The row holding 0, the value passed last, is left out, and so is the row whose column is
    // text. The repeated 5 stays, in row order.
    EXPECT_EQ(json::collect_int_column(pending, "transaction_id", 0), (std::vector<std::int64_t>{5, 7, 5}));

    const std::vector<Row> columns = {{{{"name", "id"}, {"type", "TEXT"}}},
                                      {{{"name", "data"}, {"type", "BLOB"}}},
                                      {{{"name", "raw"}, {"type", "blob"}}},
                                      {{{"name", "notes"}, {"type", ""}}},
                                      {{{"name", "big"}, {"type", "BLOBS"}}}};
    // The type is compared whole and without regard to case: BLOB and blob are dropped, BLOBS and
    // the empty type are kept.
    EXPECT_EQ(json::collect_non_blob_names(columns), (std::vector<std::string>{"id", "notes", "big"}));
    const std::vector<Row> ids = {{{{"company_id", "a"}}}, {{{"company_id", std::int64_t{1}}}}};
    // One unreadable row fails the whole call here, where collect_int_column skips such a row.
    EXPECT_FALSE(json::collect_text_column(ids, "company_id").has_value());
    EXPECT_EQ(*json::collect_text_column(std::vector<Row>{ids[0]}, "company_id"), (std::vector<std::string>{"a"}));
}

// A date member reads a day as the body's dates do; anything else is refused, naming the member
// and the form, never read as "no date" (which would answer for other days than asked).
TEST(QueryDecoding, DateMembersReadADayOrRefuseNamingTheMember) {
    struct Case {
        const char* target;
        const char* expected;  // the day read, "none", or "!" and the refusal
    };
    // Days are checked against the calendar: 29 February passes in 2024, a leap year, and is
    // refused in 2026. Year 0000 is refused too. "date=" is an error and not "none", which is left
    // for a query without the name.
    const Case cases[] = {
        {"/r", "none"},
        {"/r?date=2026-06-30", "2026-06-30"},
        {"/r?date=2024-02-29", "2024-02-29"},
        {"/r?date=30-06-2026", "!invalid value: string \"30-06-2026\" for `date`, expected a date YYYY-MM-DD"},
        {"/r?date=2026-02-29", "!invalid value: string \"2026-02-29\" for `date`, expected a date YYYY-MM-DD"},
        {"/r?date=juni", "!invalid value: string \"juni\" for `date`, expected a date YYYY-MM-DD"},
        {"/r?date=", "!invalid value: string \"\" for `date`, expected a date YYYY-MM-DD"},
        {"/r?date=0000-01-01", "!invalid value: string \"0000-01-01\" for `date`, expected a date YYYY-MM-DD"},
        {"/r?date=2026-06-30&date=2026-07-01", "!duplicate field `date`"},
    };
    for (const Case& c : cases) {
        auto q = json::decode_query<qtest::DayQuery>(c.target);
        std::string got;
        if (!q) {
            EXPECT_EQ(q.error().status, 400);
            got = "!" + q.error().text.substr(json::query_rejection_prefix.size());
        } else {
            // Printing the parsed day back shows that year, month and day each ended up in the
            // right place, not just that parsing succeeded.
            got = q->date ? q->date->to_string() : "none";
        }
        EXPECT_EQ(got, c.expected) << c.target;
    }
}
