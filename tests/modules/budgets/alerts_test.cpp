// The budget alert mail against a real SMTP server on loopback: only the company's notification
// address or one of its users receives it, a dry run sends nothing and is not counted, and no
// company gets more than ten alert mails an hour out of the server.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules/budgets/public/budgets.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/mail.hpp"
#include "shared/mail_support.hpp"
#include "shared/smtp_settings.hpp"
#include "support/api_fixture.hpp"

namespace {

using mailtest::SmtpServer;

class BudgetAlertMail : public ::testing::Test {
protected:
    BudgetAlertMail() : handler_(fixture_.handler()) {
        auto& pool = fixture_.pool();
        apitest::exec(pool,
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                      "'Huisvestingskosten van het kantoor aan de Keizersgracht', 'ProfitLoss')");
        apitest::exec(pool,
                      "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'M', "
                      "'Memoriaal', 'Memorial')");
        apitest::exec(pool,
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date) VALUES ('acme', 1, 'M', 'huur', 3, 2025, '2025-03-01')");
        apitest::exec(pool,
                      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                      "description, amount, debit_credit) VALUES ('acme', 1, 1, '4000', '2025-03-01', '', '1250', "
                      "'Debit')");
        apitest::exec(pool,
                      "INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ('acme', "
                      "2025, '4000', 3, '1000')");
        apitest::exec(pool,
                      "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'notification_email', "
                      "'cfo@acme.example')");
        apitest::exec(pool, "UPDATE users SET email = 'clerk@acme.example' WHERE id = 'u_clerk'");
        apitest::exec(pool, "UPDATE users SET email = 'plain@elsewhere.example' WHERE id = 'u_plain'");
    }
    ~BudgetAlertMail() override { routes::email::set_test_transport("", std::chrono::milliseconds(0)); }

    void configure(const SmtpServer& server) { mailtest::use_smtp_server(fixture_.pool(), server); }

    api::Response alert(const std::string& body) {
        api::Request request =
            apitest::make_request("POST", "/api/v1/budgets/send-alerts?company_id=acme",
                                  {{"x-session-id", "sess-clerk"}, {"content-type", "application/json"}}, body);
        return handler_(request);
    }

    static int delivered(const SmtpServer& server) {
        int n = 0;
        while (server.message(n + 1).is_object()) ++n;
        return n;
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(BudgetAlertMail, GoesToTheCompanysAddressesOnlyAndAtMostTenAnHour) {
    SmtpServer server("starttls");
    configure(server);

    // Addresses outside the company are refused before anything is sent: a user of another
    // company, a stranger.
    for (const char* to : {"plain@elsewhere.example", "victim@example.com"}) {
        const auto refused =
            alert(std::string(R"({"company_id":"acme","year":2025,"through_month":3,"to":")") + to + R"("})");
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find("error.budget_alert.recipient_not_allowed"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(delivered(server), 0);

    const auto sent = alert(R"({"company_id":"acme","year":2025,"through_month":3})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body,
              R"({"status":"sent","count":1,"to":"cfo@acme.example","items":[{"account_id":"4000","description":)"
              R"("Huisvestingskosten van het kantoor aan de Keizersgracht","budget":"1000","actual":"1250",)"
              R"("pct_used":"125"}]})");
    ASSERT_EQ(delivered(server), 1);
    const auto mail = server.message(1);
    EXPECT_EQ(mail["rcpt_tos"], nlohmann::json::array({"cfo@acme.example"}));
    EXPECT_EQ(mail["subject"], "Corvanta - Budget-overschrijding t/m maart 2025");
    const std::string text = mail["body"].get<std::string>();
    // The description is cut to 40 characters; the figures are padded to ten.
    EXPECT_NE(text.find("  4000      Huisvestingskosten van het kantoor aan d  125% gebruikt  (begroot €    "
                        "1000.00, werkelijk €    1250.00)"),
              std::string::npos)
        << text;

    // A user of the company may receive it too, in any letter case.
    ASSERT_EQ(alert(R"({"company_id":"acme","year":2025,"through_month":3,"to":"Clerk@Acme.example"})").status, 200);
    EXPECT_EQ(delivered(server), 2);

    // Dry runs send nothing and do not count.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(alert(R"({"company_id":"acme","year":2025,"through_month":3,"dry_run":true})").status, 200);
    }
    for (int i = 3; i <= 10; ++i) {
        const auto again = alert(R"({"company_id":"acme","year":2025,"through_month":3})");
        ASSERT_EQ(again.status, 200) << "mail " << i << ": " << again.body;
    }
    const auto eleventh = alert(R"({"company_id":"acme","year":2025,"through_month":3})");
    EXPECT_EQ(eleventh.status, 429) << eleventh.body;
    EXPECT_EQ(delivered(server), 10) << "the refused request still reached the mail server";
}

// The mail names the calendar month a fiscal month covers, and its year: month 6 of a year from
// July is December, month 8 February of the next calendar year.
TEST(BudgetAlertText, NamesTheCalendarMonthTheFiscalMonthCovers) {
    const struct {
        unsigned start_month;
        std::int32_t year;
        unsigned month;
        const char* named;
    } cases[] = {
        {1, 2025, 3, "maart 2025"},  {7, 2026, 6, "december 2026"}, {7, 2026, 8, "februari 2027"},
        {4, 2025, 12, "maart 2026"}, {7, 2026, 1, "juli 2026"},     {7, 2026, 13, "? 2026"},
    };
    for (const auto& c : cases) {
        const auto [subject, body] =
            budgets::budget_alert_text(ledger::periods::layout_year(c.year, c.start_month), c.month, {});
        EXPECT_EQ(subject, std::string("Corvanta - Budget-overschrijding t/m ") + c.named) << c.start_month;
        EXPECT_NE(body.find(std::string("YTD t/m ") + c.named + " over"), std::string::npos) << body;
    }
}

}  // namespace
