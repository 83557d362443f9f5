// The monthly profit-and-loss mail over booked lines: figures, recipient and the order of checks.

#include <gtest/gtest.h>

#include <optional>

#include "modules/email/public/monthly_pl.hpp"
#include "shared/settings.hpp"
#include "support/migrated_database.hpp"

namespace {

// These tests seed a migrated database with one company's bookings for 2024 and ask for the
// profit-and-loss mail of a month. Every request goes through one helper that hands the mail
// function a sender which records the mail and can be told to fail, so nothing leaves the process.
// The tests then compare the returned recipient or error text with what was recorded. Settings are
// written through a store built on the same pool the mail function reads from.
struct SentMail {
    std::string to, subject, body;
};

class MonthlyPlMailTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        // Transaction 1 carries the lines of period 1, transaction 3 names a journal that has no
        // row, and transaction 4 is the only one in period 2. The amount ' 300 ' has spaces around
        // it on purpose: it must still read as 300. The DELETE makes sure no recipient or company
        // name is set, which the fallback test starts from.
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie') ON CONFLICT DO NOTHING;\n"
               "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');\n"
               "DELETE FROM settings WHERE key IN ('accountant_email', 'company_name');\n"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '8000', 'Omzet', 'ProfitLoss'), ('acme', '900', 'Rente', 'ProfitLoss'), "
               "('acme', '4000', 'Huur', 'ProfitLoss'), ('acme', '8100', 'Omzet retour', 'ProfitLoss'), "
               "('acme', '4500', 'Verzekering', 'ProfitLoss'), ('acme', '1000', 'Kas', 'Balance');\n"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
               "('acme', 'OB', 'Opening', 'Opening'), ('acme', 'M', 'Memoriaal', 'Memorial');\n"
               "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
               "VALUES ('acme', 1, 'M', 'jan', 1, 2024, '2024-01-10'), ('acme', 2, 'OB', 'opening', 1, 2024, "
               "'2024-01-01'), ('acme', 3, 'GONE', 'no journal row', 1, 2024, '2024-01-12'), "
               "('acme', 4, 'M', 'feb', 2, 2024, '2024-02-01');\n"
               "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
               "description, amount, debit_credit, base_amount) VALUES "
               "('acme', 1, 1, '8000', '2024-01-10', '', '1000.50', 'Credit', NULL), "
               "('acme', 1, 2, '1000', '2024-01-10', '', '5000', 'Debit', NULL), "
               "('acme', 1, 3, '4000', '2024-01-10', '', ' 300 ', 'Debit', NULL), "
               "('acme', 1, 4, '8100', '2024-01-10', '', '80', 'Debit', NULL), "
               "('acme', 1, 5, '8100', '2024-01-10', '', '30', 'Credit', NULL), "
               "('acme', 1, 6, '4500', '2024-01-10', '', '25', 'Debit', NULL), "
               "('acme', 1, 7, '4500', '2024-01-10', '', '25', 'Credit', NULL), "
               "('acme', 1, 8, '900', '2024-01-10', '', '999', 'Credit', '10'), "
               "('acme', 2, 1, '8000', '2024-01-01', '', '77777', 'Credit', NULL), "
               "('acme', 3, 1, '8000', '2024-01-12', '', '0.50', 'Debit', NULL), "
               "('acme', 4, 1, '8000', '2024-02-01', '', '5', 'Credit', NULL)";
    }
    // A fatal failure in the base set-up returns here at once, so the store is not built on a pool
    // that was never made.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        store_.emplace(pool_);
    }
    // Undoes SetUp in reverse: the store built on the pool goes first, then the base class cleans
    // up.
    void TearDown() override {
        store_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Fixes the year at 2024 and leaves company, month and recipient to the test. A recipient of
    // nullopt or "" asks for the fallback address.
    core::DomainResult<std::string> run(std::string_view company, std::uint8_t month,
                                        std::optional<std::string_view> to) {
        return routes::email::send_monthly_pl_mail(
            *pool_, company, 2024, month, to,
            [this](sqlite::Pool&, std::string_view recipient, std::string_view subject,
                   std::string_view body) -> std::expected<void, std::string> {
                // The arguments are views, so they are copied to outlive the call. Recording comes
                // before the failure check, so a mail that then fails is in sent_ too.
                sent_.push_back({std::string(recipient), std::string(subject), std::string(body)});
                if (fail_with_) return std::unexpected(*fail_with_);
                return {};
            });
    }

    // Optional because it can only be built once the base SetUp has run.
    std::optional<storage_sqlite::SettingsStore> store_;
    std::vector<SentMail> sent_;
    // When set, every later send in the same test fails with this text; nothing clears it.
    std::optional<std::string> fail_with_;
};

TEST_F(MonthlyPlMailTest, FiguresFromThePeriodsBookedLines) {
    // Without this setting the subject would end in the id "acme", not in the name "Acme" of the
    // companies row.
    ASSERT_TRUE(store_->set_setting("acme", "company_name", "Acme BV"));
    auto used = run("acme", 1, "boekhouder@example.nl");
    ASSERT_TRUE(used) << used.error().to_string();
    EXPECT_EQ(*used, "boekhouder@example.nl");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].to, "boekhouder@example.nl");
    EXPECT_EQ(sent_[0].subject, "Winst & Verlies januari 2024 — Acme BV");
    // 8000: 1000.50 credit minus 0.50 debit of the line without journal; the opening line is left
    // out. 900 counts its base amount. 8100 nets to a cost of 50; 4500 cancels out; 1000 is a
    // balance account. Ids in byte order: 8000 before 900.
    const std::string& body = sent_[0].body;
    // Labels are padded so that amounts line up: 2 + 10 + 5 + 35 = 52 columns for "Omzet", and 2 +
    // 18 + 32 = 52 for the revenue total. The result line has no indent and pads to 50. Revenue is
    // 1000 + 10 = 1010, costs are 300 + 50 = 350, the result is 660. The sign of an account's net
    // decides its section, which is why 8100 stands under costs.
    const std::string expected_lines =
        "OPBRENGSTEN\n-----------\n"
        "  8000      Omzet" +
        std::string(35, ' ') +
        "  €     1.000,00\n"
        "  900       Rente" +
        std::string(35, ' ') +
        "  €        10,00\n"
        "  Totaal opbrengsten" +
        std::string(32, ' ') +
        "  €     1.010,00\n"
        "\nKOSTEN\n------\n"
        "  4000      Huur" +
        std::string(36, ' ') +
        "  €       300,00\n"
        "  8100      Omzet retour" +
        std::string(28, ' ') +
        "  €        50,00\n"
        "  Totaal kosten" +
        std::string(37, ' ') +
        "  €       350,00\n"
        "\nRESULTAAT (winst)" +
        std::string(33, ' ') + "  €       660,00\n";
    // Searching for one unbroken block leaves the text around it free, yet an extra or reordered
    // account row still fails the test.
    EXPECT_NE(body.find(expected_lines), std::string::npos) << body;
    EXPECT_EQ(body.find("Verzekering"), std::string::npos);
}

TEST_F(MonthlyPlMailTest, RecipientFallbackAndOrderOfChecks) {
    // No recipient anywhere: that is reported before the month is judged.
    auto missing = run("acme", 13, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "accountant_email is not configured");

    // The accountant of company "default" is used when the company has none; "" counts as absent.
    ASSERT_TRUE(store_->set_setting("default", "accountant_email", "kantoor@example.nl"));
    // The month is as wrong as before, but a recipient can now be found, so the check gets as far
    // as the month.
    auto month13 = run("acme", 13, "");
    ASSERT_FALSE(month13);
    EXPECT_EQ(month13.error().to_string(), "Validation error: error.invalid_month|month=13");
    EXPECT_TRUE(sent_.empty());

    // No transaction is seeded for period 3, so this is the empty period.
    auto used = run("acme", 3, "");
    ASSERT_TRUE(used) << used.error().to_string();
    EXPECT_EQ(*used, "kantoor@example.nl");
    // No company name set: the id stands in; an empty period still goes out with zero totals.
    EXPECT_EQ(sent_.back().subject, "Winst & Verlies maart 2024 — acme");
    // A result of exactly zero is labelled as profit.
    EXPECT_NE(sent_.back().body.find("RESULTAAT (winst)" + std::string(33, ' ') + "  €         0,00\n"),
              std::string::npos);

    fail_with_ = "Email not configured (smtp_host is empty)";
    // February has a booking and the default accountant is still set, so only the sender can make
    // this call fail.
    auto failed = run("acme", 2, std::nullopt);
    ASSERT_FALSE(failed);
    // The sender's message comes back unchanged, without a prefix such as the "Storage error: " of
    // a failed read.
    EXPECT_EQ(failed.error().to_string(), "Email not configured (smtp_host is empty)");
}

TEST_F(MonthlyPlMailTest, AnUnreadableAmountFailsTheMailInsteadOfCountingZero) {
    ASSERT_TRUE(
        pool_->execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                       "effective_date, description, amount, debit_credit) VALUES "
                       "('acme', 1, 9, '4000', '2024-01-10', '', 'abc', 'Debit')"));
    auto failed = run("acme", 1, "boekhouder@example.nl");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("Storage error: ")) << failed.error().to_string();
    EXPECT_TRUE(sent_.empty());
    // Another period of the same year does not read that line.
    auto february = run("acme", 2, "boekhouder@example.nl");
    ASSERT_TRUE(february) << february.error().to_string();
}

}  // namespace
