/*
 * Runs the fiscal-year lookup and the budget-alert mail against a migrated database seeded with
 * two companies, and the choice of alert rows on hand-built JSON without a database. The mail test
 * hands run_budget_alert a sender that records the mail in the fixture, so both the returned
 * outcome string and the mail itself can be checked. Its steps build on each other in one
 * database: no budgets, budgets without a recipient, a recipient, and last a sender that refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/periods/close_mail.hpp"
#include "support/migrated_database.hpp"

namespace {

using core::Decimal;
using Json = nlohmann::ordered_json;

// Acme starts its year in July through a settings row; default has no such row and shows what
// holds without it, a year starting in January.
class CurrentFiscalYear : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme');"
               "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', '7')";
    }
};

TEST_F(CurrentFiscalYear, StartsInTheStartMonth) {
    const auto on = [](int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); };
    // A fiscal year carries the calendar year it starts in: with start month 7, 30 June 2026 still
    // belongs to 2025 and the next day opens 2026.
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "acme", on(2026, 6, 30)), 2025);
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "acme", on(2026, 7, 1)), 2026);
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "default", on(2026, 1, 1)), 2026);
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "default", on(2026, 12, 31)), 2026);
}

// A company and a sender that keeps what it is given.
class PeriodMailTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        // Account 8000 has 50.00 as amount but 121.00 as base amount, so a sum over the wrong
        // column shows up. Transaction 2 is in the Opening journal, and its 999.00 still counts as
        // the actual of 4000.
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '1000', 'Kas', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss'), "
               "('acme', '4000', 'Kosten', 'ProfitLoss');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
               "('acme', 'BEGIN', 'Opening', 'Opening');"
               "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
               "VALUES ('acme', 1, 'KAS', 'a', 3, 2024, '2024-03-01'), ('acme', 2, 'BEGIN', 'b', 3, 2024, "
               "'2024-03-01'), ('acme', 3, 'KAS', 'c', 4, 2024, '2024-04-01');"
               "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
               "description, amount, debit_credit, base_amount) VALUES "
               "('acme', 1, 1, '8000', '2024-03-01', 'x', '50.00', 'Credit', '121.00'), "
               "('acme', 1, 2, '1000', '2024-03-01', 'x', '121.00', 'Debit', NULL), "
               "('acme', 2, 1, '4000', '2024-03-01', 'x', '999.00', 'Debit', NULL), "
               "('acme', 3, 1, '4000', '2024-04-01', 'x', '7.00', 'Debit', NULL);";
    }

    // The mail is recorded before fail_ is looked at, so a refused mail lands in sent_ too. The
    // callable holds this and must not outlive the fixture.
    routes::email::Sender sender() {
        return [this](sqlite::Pool&, std::string_view to, std::string_view subject,
                      std::string_view body) -> std::expected<void, std::string> {
            sent_.push_back({std::string(to), std::string(subject), std::string(body)});
            if (fail_) return std::unexpected(std::string("Failed to send email: refused"));
            return {};
        };
    }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(
            pool_->execute("INSERT INTO settings (company_id, key, value) VALUES ('acme', ?1, ?2)", key, value));
    }

    struct Mail {
        std::string to, subject, body;
    };
    std::vector<Mail> sent_;
    bool fail_ = false;
};

TEST_F(PeriodMailTest, BudgetAlertMailsTheOverrunsThroughTheClosedPeriod) {
    // Nothing budgeted: nothing to alert, and no recipient is needed.
    EXPECT_EQ(periods::run_budget_alert(*pool_, "acme", 2024, 3, sender()), "nothing_to_alert (0 within budget)");
    // Up to period 3, 4000 has 999 against 500 and 8000 has 121 against 100, while 1000 has 121
    // against 1000 and stays within budget.
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ('acme', 2024, '4000', 3, "
        "'500'), ('acme', 2024, '8000', 3, '100'), ('acme', 2024, '4000', 4, '1'), ('acme', 2024, '1000', 3, "
        "'1000')"));
    // The missing address comes back as text in the outcome, and the sender is not called.
    const std::string missing = periods::run_budget_alert(*pool_, "acme", 2024, 3, sender());
    EXPECT_EQ(missing, "failed: Validation(\"error.notification_email_missing\")");
    EXPECT_TRUE(sent_.empty());

    set("notification_email", "cfo@example.nl");
    // Period 3 counts months 1..3 only: the overrun of 4000 in period 4 stays out; 8000 counts its
    // base amount, 121 against 100.
    EXPECT_EQ(periods::run_budget_alert(*pool_, "acme", 2024, 3, sender()), "sent 2 to cfo@example.nl");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].subject, "Corvanta - Budget-overschrijding t/m maart 2024");
    EXPECT_NE(sent_[0].body.find("  4000      Kosten"), std::string::npos) << sent_[0].body;
    EXPECT_NE(sent_[0].body.find("199.8% gebruikt  (begroot €     500.00, werkelijk €     999.00)"), std::string::npos)
        << sent_[0].body;
    EXPECT_LT(sent_[0].body.find("4000"), sent_[0].body.find("8000"));

    fail_ = true;
    EXPECT_EQ(periods::run_budget_alert(*pool_, "acme", 2024, 3, sender()),
              "failed: Storage(\"email failed: Failed to send email: refused\")");
}

Json month(int number, std::string budget, std::string actual) {
    return Json{{"month", number}, {"budget", budget}, {"actual", actual}};
}

TEST(BudgetAlertSelection, CountsMonthsUpToThePeriodAndSortsByPercentage) {
    // With period 3 and threshold 100, 4000 is in at exactly 100% and 4100 is out at 99.99%. For
    // 4200 month 4 is ignored, giving 15 / 10 = 150%; with it the sum would be 15 / 110. For 4300
    // the entry whose month is a string is skipped, leaving 18 / 10 = 180%. 4400 has no budget to
    // divide by and is left out.
    const Json variance = {
        {"items",
         Json::array({
             Json{{"account_id", "4000"}, {"description", "Exact"}, {"months", Json::array({month(1, "100", "100")})}},
             Json{{"account_id", "4100"},
                  {"description", "Net eronder"},
                  {"months", Json::array({month(1, "100", "99.99")})}},
             Json{{"account_id", "4200"},
                  {"description", "Later"},
                  {"months", Json::array({month(2, "10", "15"), month(4, "100", "0")})}},
             Json{{"account_id", "4300"},
                  {"description", "Hoog"},
                  {"months", Json::array({month(1, "10", "18"), Json{{"month", "2"}, {"budget", "1000"}}})}},
             Json{
                 {"account_id", "4400"}, {"description", "Geen budget"}, {"months", Json::array({month(1, "0", "5")})}},
         })}};
    const auto rows = periods::select_budget_alerts(variance, 3, Decimal::from_integer(100));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].account_id, "4300");
    EXPECT_EQ(rows[0].pct, Decimal::from_integer(180));
    EXPECT_EQ(rows[1].account_id, "4200");
    EXPECT_EQ(rows[1].pct, Decimal::from_integer(150));
    EXPECT_EQ(rows[2].account_id, "4000");
    EXPECT_EQ(rows[2].budget, Decimal::from_integer(100));

    // A variance without items, or one that is not an object, gives no rows instead of an error.
    EXPECT_TRUE(periods::select_budget_alerts(Json::object(), 12, Decimal::from_integer(100)).empty());
    EXPECT_TRUE(periods::select_budget_alerts(Json::array(), 12, Decimal::from_integer(100)).empty());
}

}  // namespace
