// The pure rules of the companies module: reserved ids, the VAT deadline count, texts written
// into keys and audit details, the comparison sums, SQL literals of the dump and the demo books.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/companies/backup.hpp"
#include "modules/companies/demo.hpp"
#include "modules/companies/rules.hpp"

namespace {

using companies::AmountLine;

// Dereferences the result without a check, so it may only be given dates that exist. The tables
// below use fixed calendar days.
core::Date date(std::int32_t y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }

TEST(CompanyRules, SystemIdIgnoresAsciiCaseOnly) {
    for (const char* id : {"system", "SYSTEM", "System", "sYsTeM"})
        EXPECT_TRUE(companies::is_system_company_id(id)) << id;
    // The near misses rule out looser comparisons: "systems" and "sys" a prefix match, the two
    // padded texts trimming, and the empty text a default.
    for (const char* id : {"systems", " system", "system ", "", "sys", "default"}) {
        EXPECT_FALSE(companies::is_system_company_id(id)) << id;
    }
}

TEST(CompanyRules, WorkflowStatusIsComparedExactly) {
    EXPECT_TRUE(companies::is_workflow_status("ready_for_review"));
    // Unlike the system id, a status gets no case folding, so "Active" is refused, and "closed "
    // shows that a trailing space is not trimmed.
    for (const char* status : {"Active", "closed ", "", "done"}) EXPECT_FALSE(companies::is_workflow_status(status));
}

TEST(CompanyRules, DaysToTheNextQuarterlyVatDeadline) {
    struct Case {
        core::Date today;
        std::int64_t days;
    };
    // The deadlines are the last days of January, April, July and October, and the deadline day
    // itself counts as 0. From 2025-02-01 to 2025-04-30 is 27 + 31 + 30 = 88 days; the leap day
    // makes it 89 in 2024. From 2025-12-31 the count crosses the year to 31 January, 31 days.
    const std::vector<Case> cases = {
        {date(2025, 1, 15), 16}, {date(2025, 1, 31), 0}, {date(2025, 2, 1), 88},  {date(2024, 2, 1), 89},
        {date(2025, 4, 30), 0},  {date(2025, 5, 1), 91}, {date(2025, 11, 1), 91}, {date(2025, 12, 31), 31},
        {date(2025, 10, 31), 0}, {date(2025, 8, 1), 91},
    };
    for (const auto& c : cases) EXPECT_EQ(companies::next_vat_deadline_days(c.today), c.days) << c.today.to_string();
}

TEST(CompanyRules, TheNextVatDeadlineIsForTheQuarterBeforeIt) {
    struct Case {
        core::Date today;
        std::int64_t days;
        core::Date quarter_start;
    };
    // The quarter is the one that ended before the deadline, not the one today falls in. On
    // 2025-01-15 the deadline is 31 January and the quarter started on 2024-10-01, in the previous
    // year. One day past a deadline, as on 2025-02-01, the answer moves on to the quarter starting
    // 2025-01-01.
    const std::vector<Case> cases = {
        {date(2025, 1, 15), 16, date(2024, 10, 1)}, {date(2025, 1, 31), 0, date(2024, 10, 1)},
        {date(2025, 2, 1), 88, date(2025, 1, 1)},   {date(2025, 4, 30), 0, date(2025, 1, 1)},
        {date(2025, 5, 1), 91, date(2025, 4, 1)},   {date(2025, 10, 31), 0, date(2025, 7, 1)},
        {date(2025, 11, 1), 91, date(2025, 10, 1)}, {date(2025, 12, 31), 31, date(2025, 10, 1)},
    };
    for (const auto& c : cases) {
        const auto next = companies::next_vat_deadline(c.today);
        EXPECT_EQ(next.days, c.days) << c.today.to_string();
        EXPECT_EQ(next.quarter_start, c.quarter_start) << c.today.to_string();
    }
}

TEST(CompanyRules, VisibleSetWithoutListIsDefaultOnly) {
    const auto none = companies::visible_from_list({});
    EXPECT_TRUE(none.contains("default"));
    EXPECT_FALSE(none.contains("acme"));
    // A list replaces the default instead of adding to it: "default" is visible here only if it is
    // listed. The function works on ids alone, without looking up whether a company exists.
    const auto listed = companies::visible_from_list({"acme", "gone"});
    EXPECT_TRUE(listed.contains("acme"));
    EXPECT_FALSE(listed.contains("default"));
}

TEST(CompanyRules, RowFallbacks) {
    // The flag is 2 and the status is null. The flag counts as true for a value other than 1 too,
    // and only the null status turns into "active".
    companies::CompanyRow row{"acme",       "Acme",       "2025-01-01 00:00:00", std::nullopt, 2,
                              std::nullopt, std::nullopt, std::nullopt,          std::nullopt};
    const auto company = companies::company_from_row(row);
    EXPECT_TRUE(company.is_scenario);
    EXPECT_EQ(company.workflow_status, "active");
    row.is_scenario = std::nullopt;
    // An empty status is a stored value, not a missing one, so it stays empty and does not become
    // "active".
    row.workflow_status = "";
    EXPECT_FALSE(companies::company_from_row(row).is_scenario);
    EXPECT_EQ(companies::company_from_row(row).workflow_status, "");
}

TEST(CompanyRules, TextsForKeysAndAuditDetails) {
    // The pipe separates an error key from its parameters and the ampersand separates the
    // parameters, so neither may occur inside a value. The equals sign is left alone.
    EXPECT_EQ(companies::sanitize_key_parameter("a|b&c=d"), "a;b+c=d");
    EXPECT_EQ(companies::optional_text(std::nullopt), "None");
    EXPECT_EQ(companies::optional_text(std::string("u\"1\\")), "Some(\"u\\\"1\\\\\")");
    // The half second is dropped, so two scenarios of one second get the same id from this
    // function. Making ids unique is left to create_scenario.
    EXPECT_EQ(companies::scenario_id("acme", core::DateTime::parse_rfc3339("2025-03-01T14:05:09.5+00:00").value()),
              "acme__scn_20250301_140509");
    // The escaped bytes are the UTF-8 form of a long dash, with a space on either side.
    EXPECT_EQ(companies::scenario_name("Acme", "Lening"), "Acme \xE2\x80\x94 Lening");
    EXPECT_EQ(companies::scenario_audit_details("Investering", {{"settings", 12}, {"sequences", 0}}),
              "label='Investering' tables=[\"settings:12\", \"sequences:0\"]");
}

TEST(CompanyRules, CreatorNameFallsBackToTheId) {
    companies::ScenarioSummaryRow row;
    // The names are tried in order: display name, user name, id. Each step below fills a field of
    // higher rank and expects it to win.
    row.scenario_created_by = "u1";
    EXPECT_EQ(companies::scenario_from_row(row).created_by_name, "u1");
    row.creator_username = "jan";
    EXPECT_EQ(companies::scenario_from_row(row).created_by_name, "jan");
    // Only a null falls through to the next name. An empty display name is taken as it is, even
    // though a user name and an id are present.
    row.creator_display_name = "";
    EXPECT_EQ(companies::scenario_from_row(row).created_by_name, "");
    row = {};
    EXPECT_FALSE(companies::scenario_from_row(row).created_by_name.has_value());
}

// A booked line as the comparison reads it, its amount written as text.
struct TextLine {
    std::string account_id;
    std::string side;
    std::string amount;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An amount that
// does not parse marks the test as failed and goes on as zero.
std::vector<AmountLine> amount_lines(const std::vector<TextLine>& lines) {
    std::vector<AmountLine> out;
    for (const auto& line : lines) {
        auto amount = core::Decimal::parse(line.amount);
        EXPECT_TRUE(amount.has_value()) << line.amount;
        out.push_back({line.account_id, line.side, amount.value_or(core::Decimal())});
    }
    return out;
}

TEST(CompanyRules, ComparisonSums) {
    struct Case {
        const char* name;
        std::vector<TextLine> profit_loss;
        std::vector<TextLine> balance;
        const char* net;
        const char* assets;
        const char* liabilities;
    };
    // The net result is credit minus debit: 1000.00 - 250 = 750.00, with the larger number of
    // fraction digits kept. Balance lines are first netted per account: 1000 gives 300 - 500 =
    // -200 and adds 200 to the liabilities, 1100 adds 40.00 to the assets, and 1200 nets to zero
    // and adds to neither. Splitting before netting would count 345.00 of assets.
    const std::vector<Case> cases = {
        {"nothing booked", {}, {}, "0", "0", "0"},
        {"profit keeps the scale", {{"8000", "Credit", "1000.00"}, {"4000", "Debit", "250"}}, {}, "750.00", "0", "0"},
        {"lines that cancel keep their fraction digits",
         {{"8000", "Credit", "100.00"}, {"4000", "Debit", "100.00"}},
         {},
         "0.00",
         "0",
         "0"},
        {"a loss is negative", {{"4000", "Debit", "10.50"}}, {}, "-10.50", "0", "0"},
        {"balances split per account after netting",
         {},
         {{"1000", "Debit", "300"},
          {"1000", "Credit", "500"},
          {"1100", "Debit", "40.00"},
          {"1200", "Debit", "5"},
          {"1200", "Credit", "5"}},
         "0",
         "40.00",
         "200"},
        {"unknown sides count as nothing", {{"8000", "Sideways", "99"}, {"8000", "Credit", "1"}}, {}, "1", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sums = companies::figure_sums(amount_lines(c.profit_loss), amount_lines(c.balance));
        ASSERT_TRUE(sums.has_value());
        EXPECT_EQ(sums->net_result.to_string(), c.net);
        EXPECT_EQ(sums->total_assets.to_string(), c.assets);
        EXPECT_EQ(sums->total_liabilities.to_string(), c.liabilities);
    }
}

TEST(SqlDump, LiteralsByStorageClass) {
    struct Case {
        sqlite::Value value;
        std::string literal;
    };
    // Values without a usable literal become NULL: infinity, NaN and text that is not valid UTF-8.
    // A real without a fraction is written without a point, even 1e20, which is beyond a 64-bit
    // integer. A quote is doubled, a line break stays as it is inside the literal, and an empty
    // blob stays a blob instead of turning into NULL.
    const std::vector<Case> cases = {
        {nullptr, "NULL"},
        {std::int64_t{-42}, "-42"},
        {2.0, "2"},
        {0.1, "0.1"},
        {-3.25, "-3.25"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::infinity(), "NULL"},
        {std::nan(""), "NULL"},
        {std::string("it's"), "'it''s'"},
        {std::string("two\nlines"), "'two\nlines'"},
        {std::string("\xFF\xFE"), "NULL"},
        {sqlite::Blob{0x00, 0xAB, 0x10}, "X'00AB10'"},
        {sqlite::Blob{}, "X''"},
    };
    for (const auto& c : cases) EXPECT_EQ(companies::backup::sql_literal(c.value), c.literal);
}

TEST(DemoBooks, LinesAreNumberedAndCopied) {
    const auto day = date(2025, 2, 15);
    EXPECT_TRUE(demo_fixture::build_demo_lines({}, "x", day).empty());
    // The second amount is empty and the third does not parse; both lines are still built, with
    // amount 0, so the numbering has no gaps.
    const std::vector<demo_fixture::DemoLine> specs = {
        {"13010", "2500.00", "CUST-1", formats::DebitCredit::Debit, "INV-1"},
        {"15020", "", std::nullopt, formats::DebitCredit::Credit, std::nullopt},
        {"80002", "12a", "CUST-1", formats::DebitCredit::Credit, std::nullopt},
    };
    const auto lines = demo_fixture::build_demo_lines(specs, "Factuur", day);
    // Stops the test here on a wrong size, since the checks below index up to the third line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line_nr, 1);
    EXPECT_EQ(lines[2].line_nr, 3);
    EXPECT_EQ(lines[0].amount.to_string(), "2500.00");
    EXPECT_EQ(lines[0].doc_ref, "INV-1");
    // The single document reference of the spec fills both fields, and without one both stay
    // empty.
    EXPECT_EQ(lines[0].invoice_ref, "INV-1");
    EXPECT_EQ(lines[1].amount.to_string(), "0");
    EXPECT_FALSE(lines[1].doc_ref.has_value());
    EXPECT_FALSE(lines[1].invoice_ref.has_value());
    EXPECT_FALSE(lines[1].relation_id.has_value());
    EXPECT_EQ(lines[2].amount.to_string(), "0");
    for (const auto& line : lines) {
        EXPECT_EQ(line.description, "Factuur");
        EXPECT_EQ(line.effective_date, day);
        EXPECT_FALSE(line.base_amount.has_value());
    }
}

TEST(DemoBooks, EveryBookingBalancesAndTheTotalsMatch) {
    const auto bookings = demo_fixture::demo_transactions();
    ASSERT_EQ(bookings.size(), 9u);
    std::size_t line_count = 0;
    core::Decimal debit_total = core::Decimal::from_integer(0);
    core::Decimal credit_total = core::Decimal::from_integer(0);
    for (const auto& booking : bookings) {
        // Summed per booking as well as overall: two bookings that are off by opposite amounts
        // would still give equal totals.
        core::Decimal debit = core::Decimal::from_integer(0);
        core::Decimal credit = core::Decimal::from_integer(0);
        for (const auto& line : booking.lines) {
            // Each demo amount has to parse here. The line builder would book an unreadable one as
            // 0 without an error.
            const auto amount = core::Decimal::parse(line.amount).value();
            // A reference to one of the two sums, so the assignment below updates that sum and not
            // a copy.
            auto& side = line.side == formats::DebitCredit::Debit ? debit : credit;
            side = side.checked_add(amount).value();
            ++line_count;
        }
        EXPECT_EQ(debit, credit) << booking.description;
        // The booking stores only a month and a day, and the pair has to exist in 2025; 29
        // February would be refused.
        EXPECT_TRUE(core::Date::from_ymd(2025, booking.month, booking.day).has_value()) << booking.description;
        debit_total = debit_total.checked_add(debit).value();
        credit_total = credit_total.checked_add(credit).value();
    }
    // These fixed numbers belong to the demo books, so adding or changing a demo line means
    // updating them too.
    EXPECT_EQ(line_count, 21u);
    EXPECT_EQ(debit_total.to_string(), "3697.00");
    EXPECT_EQ(credit_total.to_string(), "3697.00");
}

}  // namespace
