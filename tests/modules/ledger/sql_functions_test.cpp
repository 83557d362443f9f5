// The ledger's SQL functions are set up once on each pooled connection, so every read that sums or
// compares amounts inside its statement keeps the statements cached on its connection.

#include "modules/ledger/public/sql_functions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/payment_lookup.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/report_sums.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace reads = ledger::reads;

// acme's one sale of 2024 to relation R1, invoiced in a foreign currency.
constexpr std::string_view function_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1300', 'Debiteuren', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss');
INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', 'Memorial');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, is_posted,
                          currency) VALUES ('acme', 1, 'MEM', 'sale', 1, 2024, '2024-01-10', 1, 'USD');
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref, base_amount) VALUES
  ('acme', 1, 1, '1300', '2024-01-10', 'l', '121.00', 'Debit', 'R1', 'F1', '110.00'),
  ('acme', 1, 2, '8000', '2024-01-10', 'l', '121.00', 'Credit', 'R1', NULL, '110.00');
)sql";

class LedgerSqlFunctionsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return function_books_sql; }
};

// The statements cached on `connection` that call `function`, with how often SQLite prepared
// each anew since it was first prepared.
std::vector<int> repreparations_of(sqlite::Connection& connection, std::string_view function) {
    std::vector<int> out;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(connection.handle(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(connection.handle(), stmt)) {
        if (std::string_view(sqlite3_sql(stmt)).find(function) == std::string_view::npos) continue;
        out.push_back(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0));
    }
    return out;
}

TEST_F(LedgerSqlFunctionsTest, AreKnownOnEveryPooledConnectionAlsoOneOpenedLater) {
    // What the ledger's install does at start; the test process did it before main already, and
    // calling again changes nothing.
    ledger::install_sql_functions();
    auto first = pool_->acquire();
    auto later = pool_->acquire();  // opened on demand
    ASSERT_TRUE(first && later);
    for (sqlite::PooledConnection* connection : {&*first, &*later}) {
        auto row = (*connection)
                       ->query_optional(
                           "SELECT ledger_counted_sum(NULL, '1.50', 0), ledger_amount_near('1.004', '1'), "
                           "ledger_counted_cents(NULL, '1.005', 1)");
        ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().to_string());
        EXPECT_EQ((**row).get_at<std::string>(0).value_or("?"), "1.50");
        EXPECT_EQ((**row).get_at<std::int64_t>(1).value_or(-1), 1);
        EXPECT_EQ((**row).get_at<std::int64_t>(2).value_or(-1), 101);
    }
}

TEST_F(LedgerSqlFunctionsTest, ReadsThatCallThemKeepTheStatementsCachedOnTheirConnection) {
    // One connection, so every read below runs on the one whose statements are looked at.
    auto opened = sqlite::Pool::open(path_, 1);
    ASSERT_TRUE(opened) << opened.error().to_string();
    sqlite::Pool& pool = **opened;
    reads::LineFilter by_relation;
    by_relation.company_id = "acme";
    by_relation.relation_id = "R1";
    reads::ReportSumsQuery sums;
    sums.company_id = "acme";
    sums.from = "2024-01-01";
    sums.to = "2024-12-31";
    sums.columns = {std::nullopt};
    const std::vector<std::string> vat_accounts{"1500"};
    for (int round = 0; round < 2; ++round) {
        auto balances = reads::balances(pool, by_relation, reads::Grouping::account);
        ASSERT_TRUE(balances) << balances.error().to_string();
        EXPECT_EQ(balances->size(), 2u);
        auto report = reads::report_sums(pool, sums);
        ASSERT_TRUE(report) << report.error().to_string();
        EXPECT_EQ(report->size(), 2u);
        auto foreign = reads::foreign_items(pool, "acme", "EUR", 2024, 12);
        ASSERT_TRUE(foreign) << foreign.error().to_string();
        EXPECT_EQ(foreign->size(), 1u);
        // The sale counts in the books at its base amount, 110.00.
        auto candidates = ledger::payment_lookup::open_owed_near(pool, "acme", "2024-01-12", "110.004");
        ASSERT_TRUE(candidates) << candidates.error().to_string();
        EXPECT_EQ(candidates->size(), 1u);
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        auto revenue =
            reads::relation_vat_revenue_totals(**connection, "acme", "2024-01-01", "2024-12-31", "R1", vat_accounts);
        ASSERT_TRUE(revenue) << revenue.error().to_string();
    }
    auto connection = pool.acquire();
    ASSERT_TRUE(connection);
    for (std::string_view function : {"ledger_counted_sum", "ledger_counted_cents", "ledger_amount_near"}) {
        const std::vector<int> repreparations = repreparations_of(**connection, function);
        EXPECT_FALSE(repreparations.empty()) << function;
        for (const int count : repreparations) EXPECT_EQ(count, 0) << function;
    }
}

}  // namespace
