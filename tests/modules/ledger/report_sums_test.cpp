// The report builder's sums: rows per account or account group answer the same whether the kept
// totals serve them or the lines do, and rows by an analysis dimension come from the line tags
// handed in, grouped, ordered and limited as one statement over the tags' tables grouped them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "modules/ledger/public/report_sums.hpp"
#include "modules/ledger/public/totals.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace reads = ledger::reads;

// acme's books over 2023-2025: two accounts share a description, an account id starts with a
// two-byte character, one line lies above the largest bookable amount, one foreign line counts by
// its base amount, booking 6 is dated in March but booked in period 2, booking 7 is a draft, and
// 2024 has lines on 1300 only.
constexpr std::string_view summed_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1000', 'Kas', 'Balance'), ('acme', '1100', 'Bank', 'Balance'), ('acme', '1200', 'Bank', 'Balance'),
  ('acme', '8000', 'Omzet', 'ProfitLoss');
INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', 'Memorial');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, is_posted) VALUES
  ('acme', 1, 'MEM', 'a', 1, 2025, '2025-01-10', 1),
  ('acme', 2, 'MEM', 'b', 2, 2025, '2025-02-10', 1),
  ('acme', 3, 'MEM', 'c', 2, 2025, '2025-02-11', 1),
  ('acme', 4, 'MEM', 'd', 5, 2024, '2024-05-01', 1),
  ('acme', 5, 'MEM', 'e', 3, 2023, '2023-03-03', 1),
  ('acme', 6, 'MEM', 'f', 2, 2025, '2025-03-05', 1),
  ('acme', 7, 'MEM', 'g', 3, 2025, '2025-03-06', 0);
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, base_amount) VALUES
  ('acme', 1, 1, '1000', '2025-01-10', 'l', '10.25', 'Debit', NULL),
  ('acme', 1, 2, '1100', '2025-01-10', 'l', '4.75', 'Debit', NULL),
  ('acme', 1, 3, '8000', '2025-01-10', 'l', '15.00', 'Credit', NULL),
  ('acme', 2, 1, '1200', '2025-02-10', 'l', '100.00', 'Debit', '90.00'),
  ('acme', 2, 2, '8000', '2025-02-10', 'l', '100.00', 'Credit', '90.00'),
  ('acme', 3, 1, 'é1', '2025-02-11', 'l', '1000000000000.00', 'Debit', NULL),
  ('acme', 3, 2, 'é2', '2025-02-11', 'l', '7.50', 'Debit', NULL),
  ('acme', 3, 3, '8000', '2025-02-11', 'l', '7.50', 'Credit', NULL),
  ('acme', 4, 1, '1300', '2024-05-01', 'l', '3', 'Debit', NULL),
  ('acme', 4, 2, '1300', '2024-05-01', 'l', '3', 'Credit', NULL),
  ('acme', 5, 1, '1000', '2023-03-03', 'l', '1.5', 'Debit', NULL),
  ('acme', 5, 2, '8000', '2023-03-03', 'l', '1.5', 'Credit', NULL),
  ('acme', 6, 1, '1000', '2025-03-05', 'l', '2.00', 'Credit', NULL),
  ('acme', 6, 2, '1100', '2025-03-05', 'l', '2.00', 'Debit', NULL),
  ('acme', 7, 1, '1000', '2025-03-06', 'l', '999.00', 'Debit', NULL);
)sql";

class ReportSumsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return summed_books_sql; }

    void execute(std::string_view sql) {
        auto done = pool_->execute_script(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    void keep_totals(bool kept) {
        if (kept) {
            ASSERT_TRUE(ledger::rebuild_totals(*pool_));
        } else {
            ASSERT_TRUE(ledger::forget_totals(*pool_, "acme"));
        }
        auto now = ledger::totals_kept(*pool_, "acme");
        ASSERT_TRUE(now) << now.error().to_string();
        ASSERT_EQ(*now, kept);
    }
};

// "code|label: cents cents ..." per row.
std::vector<std::string> sums_text(const std::vector<reads::ReportSumsRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string line = row.code + "|" + row.label + ":";
        for (const auto cents : row.cents) line += " " + std::to_string(cents);
        out.push_back(line);
    }
    return out;
}

reads::DateWindow month(std::int32_t year, unsigned number, unsigned last_day) {
    return {year, number, 1, year, number, last_day};
}

reads::DateWindow year(std::int32_t number) { return {number, 1, 1, number, 12, 31}; }

reads::ReportSumsQuery rows_query(reads::ReportRows rows, reads::ReportMeasure measure) {
    reads::ReportSumsQuery query;
    query.company_id = "acme";
    query.rows = rows;
    query.measure = measure;
    query.from = "2025-01-01";
    query.to = "2025-12-31";
    query.columns = {std::nullopt};
    return query;
}

TEST_F(ReportSumsTest, RowsPerAccountAreTheSameOverTheTotalsAndOverTheLines) {
    using reads::ReportMeasure;
    using reads::ReportOrder;
    using reads::ReportRows;
    struct Case {
        std::string_view name;
        reads::ReportSumsQuery query;
        std::vector<std::string> rows;
    };
    std::vector<Case> cases;
    {
        // The line above the largest bookable amount is left out of the sums but makes its row;
        // the accounts that share a label keep their code order, the draft does not count.
        Case c{"accounts by label", rows_query(ReportRows::account, ReportMeasure::debit_minus_credit), {}};
        c.rows = {"1100|Bank: 675", "1200|Bank: 9000", "1000|Kas: 825", "8000|Omzet: -11250", "é1|é1: 0", "é2|é2: 750"};
        cases.push_back(c);
    }
    {
        Case c{"accounts by label, descending, first four",
               rows_query(ReportRows::account, ReportMeasure::debit_minus_credit),
               {"é2|é2: 750", "é1|é1: 0", "8000|Omzet: -11250", "1000|Kas: 825"}};
        c.query.order = ReportOrder::label_desc;
        c.query.row_limit = 4;
        cases.push_back(c);
    }
    {
        // Months cut at the bounds; the line booked in period 2 but dated in March counts in March.
        Case c{"groups of one character by month",
               rows_query(ReportRows::account_group, ReportMeasure::debit_total),
               {"1|1: 1500 9000 200", "8|8: 0 0 0", "é|é: 0 750 0"}};
        c.query.from = "2025-01-05";
        c.query.to = "2025-03-31";
        c.query.columns = {month(2025, 1, 31), month(2025, 2, 28), month(2025, 3, 31)};
        cases.push_back(c);
    }
    {
        // 2024 lies between the compared years: its account has a row of zeros.
        Case c{"a comparison with a year between",
               rows_query(ReportRows::account, ReportMeasure::credit_minus_debit),
               {"1000|Kas: -825 -150", "1100|Bank: -675 0", "1200|Bank: -9000 0", "1300|1300: 0 0",
                "8000|Omzet: 11250 150", "é1|é1: 0 0", "é2|é2: -750 0"}};
        c.query.from = "2023-01-01";
        c.query.columns = {year(2025), year(2023)};
        c.query.order = ReportOrder::code_asc;
        cases.push_back(c);
    }
    {
        Case c{"line counts within an account range and list",
               rows_query(ReportRows::account, ReportMeasure::line_count),
               {"1200|Bank: 100", "1000|Kas: 200"}};
        c.query.account_range = std::pair<std::string, std::string>{"1000", "1200"};
        c.query.account_ids = std::vector<std::string>{"1000", "1200", "8000"};
        cases.push_back(c);
    }
    {
        Case c{"credit totals, groups of two by code, descending",
               rows_query(ReportRows::account_group, ReportMeasure::credit_total),
               {"é2|é2: 0", "é1|é1: 0", "80|80: 11250", "12|12: 0", "11|11: 0", "10|10: 200"}};
        c.query.group_level = 2;
        c.query.order = ReportOrder::code_desc;
        cases.push_back(c);
    }
    for (auto& c : cases) {
        for (const bool kept : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(keep_totals(kept));
            auto rows = reads::report_sums(*pool_, c.query);
            ASSERT_TRUE(rows) << c.name << ": " << rows.error().to_string();
            EXPECT_EQ(sums_text(*rows), c.rows) << c.name << (kept ? " (totals kept)" : " (lines)");
        }
    }
}

TEST_F(ReportSumsTest, LinesFinerThanCentsRoundOneByOneWhetherTheTotalsAreKeptOrNot) {
    // 1.005 and 0.145 are 101 and 15 cents each: 116, where their exact sum would round to 115.
    ASSERT_NO_FATAL_FAILURE(
        execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                "description, amount, debit_credit) VALUES ('acme', 1, 4, '4000', '2025-01-10', 'l', '1.005', "
                "'Debit'), ('acme', 1, 5, '4000', '2025-01-10', 'l', '0.145', 'Debit')"));
    auto query = rows_query(reads::ReportRows::account, reads::ReportMeasure::debit_total);
    query.account_ids = std::vector<std::string>{"4000"};
    for (const bool kept : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(keep_totals(kept));
        auto rows = reads::report_sums(*pool_, query);
        ASSERT_TRUE(rows) << rows.error().to_string();
        EXPECT_EQ(sums_text(*rows), std::vector<std::string>{"4000|4000: 116"}) << kept;
    }
}

TEST_F(ReportSumsTest, AnAmountThatDoesNotReadFailsTheReportOverTheTotalsAsOverTheLines) {
    // The totals built over the line know it does not read.
    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET amount = '12,50' WHERE transaction_id = 1 AND line_nr = 2"));
    ASSERT_NO_FATAL_FAILURE(keep_totals(true));
    auto rows = reads::report_sums(*pool_, rows_query(reads::ReportRows::account, reads::ReportMeasure::debit_total));
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().text().find("Invalid amount in DB"), std::string::npos) << rows.error().to_string();
}

// Booking 1's debit lines and booking 5's (2023) carry value A, booking 2's first line a value
// whose code and label are those of the untagged row, booking 3's second line value Z.
reads::ValueRows value_rows() {
    reads::ValueRows rows;
    rows.values = {{"A", "Amsterdam"}, {"(none)", "(geen tag)"}, {"Z", "Amsterdam"}};
    rows.lines = {{{1, 1}, 0}, {{1, 2}, 0}, {{2, 1}, 1}, {{5, 1}, 0}, {{3, 2}, 2}};
    return rows;
}

TEST_F(ReportSumsTest, RowsByDimensionValueGroupOrderAndLimitAsOneStatement) {
    using reads::ReportOrder;
    struct Case {
        std::string_view name;
        ReportOrder order;
        std::optional<std::uint64_t> limit;
        std::vector<std::string> rows;
    };
    // The value named like the untagged row is one row with it; two values share a label.
    const Case cases[] = {
        {"by label",
         ReportOrder::label_asc,
         std::nullopt,
         {"(none)|(geen tag): 9200", "A|Amsterdam: 1500", "Z|Amsterdam: 750"}},
        {"by label, descending",
         ReportOrder::label_desc,
         std::nullopt,
         {"A|Amsterdam: 1500", "Z|Amsterdam: 750", "(none)|(geen tag): 9200"}},
        {"by code, descending, first two", ReportOrder::code_desc, 2, {"Z|Amsterdam: 750", "A|Amsterdam: 1500"}},
    };
    for (const auto& c : cases) {
        auto query = rows_query(reads::ReportRows::dimension, reads::ReportMeasure::debit_total);
        query.value_rows = value_rows();
        query.order = c.order;
        query.row_limit = c.limit;
        auto rows = reads::report_sums(*pool_, query);
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().to_string();
        EXPECT_EQ(sums_text(*rows), c.rows) << c.name;
    }
}

TEST_F(ReportSumsTest, LineSetsLetThroughOnlyTheLinesEverySetHolds) {
    struct Case {
        std::string_view name;
        std::vector<std::vector<reads::LineKey>> sets;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"one set", {{{1, 1}, {1, 2}, {2, 1}}}, {"1100|Bank: 475", "1200|Bank: 9000", "1000|Kas: 1025"}},
        {"two sets", {{{1, 1}, {1, 2}, {2, 1}}, {{1, 2}, {2, 1}, {5, 1}}}, {"1100|Bank: 475", "1200|Bank: 9000"}},
        {"an empty set", {{{1, 1}}, {}}, {}},
    };
    for (const auto& c : cases) {
        for (const auto rows_by : {reads::ReportRows::account, reads::ReportRows::dimension}) {
            auto query = rows_query(rows_by, reads::ReportMeasure::debit_total);
            query.line_sets = c.sets;
            auto rows = reads::report_sums(*pool_, query);
            ASSERT_TRUE(rows) << c.name << ": " << rows.error().to_string();
            if (rows_by == reads::ReportRows::account) {
                EXPECT_EQ(sums_text(*rows), c.rows) << c.name;
            } else {
                // Every line let through is untagged here: one row, or none.
                EXPECT_EQ(rows->size(), c.rows.empty() ? 0U : 1U) << c.name;
            }
        }
    }
}

}  // namespace
