// A payout and the bank line that received it are one booking: on a company made from the shipped
// template "algemeen", a Mollie settlement matched to its line (uploaded with a statement or staged
// by a bank feed) and confirmed, by hand or by the automatic confirmation after the run, books the
// payout once. The line leaves the staging list with the payout's booking, and booking it again
// through the bank routes is refused; a line booked by hand first refuses the payout's draft.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_service.hpp"
#include "modules/bank/public/feed_lines.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_services.hpp"

namespace {

using payments_test::FakeService;

// 500.00 paid out at 00:30 on 2 December in Amsterdam.
constexpr std::string_view settlement =
    R"({"id":"stl_1","status":"paidout","reference":"STL-42","amount":{"value":"500.00","currency":"EUR"},)"
    R"("settledAt":"2026-12-01T23:30:00+00:00"})";
constexpr std::string_view line_text = "MOLLIE Uitbetaling STL-42";

class PayoutBooking : public ::testing::Test {
protected:
    // The fake service stands in for Mollie, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    PayoutBooking() {
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = fixture_.state().pool;
        context->master_key.fill(7);
        context->registry = std::make_shared<const integrations::Registry>(
            integrations::build_integration_registry(apitest::installed_modules().integration_providers()));
        fixture_.state().integrations_context = context;
        handler_ = fixture_.handler();
        mollie_.on("/payments?limit=250", {200, "OK", R"({"_embedded":{"payments":[]}})"});
        mollie_.on("/settlements?limit=250",
                   {200, "OK", R"({"_embedded":{"settlements":[)" + std::string(settlement) + "]}}"});
    }

    api::Response send(std::string method, std::string target, std::string body = {},
                       std::string content_type = "application/json") {
        std::vector<std::pair<std::string, std::string>> headers = {{"x-session-id", "sess-admin"}};
        if (!body.empty()) headers.emplace_back("content-type", std::move(content_type));
        api::Request request = apitest::make_request(std::move(method), std::move(target), headers, std::move(body));
        return handler_(request);
    }

    void expect_ok(const api::Response& answer) { EXPECT_EQ(answer.status, 200) << answer.body; }

    std::string scalar(std::string_view sql, std::string_view company) {
        auto row = fixture_.pool().query_optional(sql, company);
        if (!row || !*row) return "-";
        return (*row)->get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("-");
    }

    // The company's chart and journals from the template, and a Mollie integration whose balance
    // is on 12000 and whose drafts book in BANK; returns the integration's id.
    std::string books_with_mollie(std::string_view company, std::string_view auto_confirm) {
        expect_ok(send("POST", "/api/v1/coa-templates/apply",
                       R"({"company_id":")" + std::string(company) + R"(","template_id":"algemeen"})"));
        const auto created =
            send("POST", "/api/v1/integrations",
                 R"({"company_id":")" + std::string(company) +
                     R"(","provider":"mollie","name":"Mollie","sandbox":true,"credentials":{"api_key":"test_abcdef"},)"
                     R"("sync_journal_id":"BANK","config":{"bank_account_id":"11000","bank_mollie_account_id":"12000",)"
                     R"("auto_confirm_mode":")" +
                     std::string(auto_confirm) + R"(","mock_base_url":")" + mollie_.root() + R"("}})");
        expect_ok(created);
        return json::Value::parse(created.body).value("id", "");
    }

    // Uploads a statement holding the payout's line of 2 December.
    void upload_line(std::string_view company) {
        expect_ok(send("POST", "/api/v1/bank/parse?company_id=" + std::string(company),
                       "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.sta\"\r\n\r\n"
                       ":20:X\r\n:25:NL91ABNA0417164300\r\n:60F:C261201EUR0,00\r\n:61:261202C500,00NTRFNONREF\r\n"
                       ":86:" +
                           std::string(line_text) + "\r\n:62F:C261202EUR500,00\r\n\r\n--XX--\r\n",
                       "multipart/form-data; boundary=XX"));
    }

    // Stages the payout's line as the bank feed stages it.
    void feed_line(std::string_view company) {
        bank::feed_lines::FeedLine line;
        line.company_id = std::string(company);
        line.statement_date = "2026-12-02";
        line.amount = *core::Decimal::parse("500.00");
        line.description = std::string(line_text);
        line.bank_account = "NL01";
        line.dedup_key = "psd2:tink:t42";
        ASSERT_EQ(bank::feed_lines::stage(fixture_.pool(), line), true);
    }

    // Books the payout's line through the bank routes as the staging list proposes it.
    api::Response book_line(std::string_view company) {
        return send("POST", "/api/v1/bank/book",
                    R"({"company_id":")" + std::string(company) +
                        R"(","journal_id":"BANK","bank_account_id":"11000","fiscal_year":2026,"entries":[)"
                        R"({"date":"2026-12-02","amount":"500.00","credit_debit":"Credit","description":")" +
                        std::string(line_text) + R"(","counter_account_id":"12000"}]})");
    }

    std::string draft_of(std::string_view company) {
        return scalar("SELECT id FROM integration_events WHERE company_id = ?1 AND external_id = 'stl_1'", company);
    }

    // The lines on the bank account 11000: date, amount and side of each.
    std::string bank_account_lines(std::string_view company) {
        return scalar(
            "SELECT group_concat(t.date || ' ' || l.amount || ' ' || l.debit_credit, ', ') FROM transaction_lines l "
            "JOIN transactions t ON t.company_id = l.company_id AND t.id = l.transaction_id WHERE l.company_id = ?1 "
            "AND l.account_id = '11000'",
            company);
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
    FakeService mollie_;
};

TEST_F(PayoutBooking, ThePayoutsDraftBooksItsBankLineOnceWhicheverRoadStagedIt) {
    struct Case {
        const char* name;
        const char* company;
        bool from_feed;
        bool automatic;
    };
    const Case cases[] = {
        {"a statement's line, the draft confirmed by hand", "acme", false, false},
        {"a feed's line, the draft booked by the automatic confirmation", "beta", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = books_with_mollie(c.company, c.automatic ? "always" : "never");
        if (c.from_feed) {
            feed_line(c.company);
        } else {
            upload_line(c.company);
        }
        expect_ok(send("POST", "/api/v1/integrations/sync?company_id=" + std::string(c.company) + "&id=" + id));
        const std::string draft = draft_of(c.company);
        if (!c.automatic) {
            EXPECT_EQ(scalar("SELECT match_status FROM integration_events WHERE id = ?1", draft), "pending_review");
            expect_ok(send("POST",
                           "/api/v1/integrations/drafts/confirm?company_id=" + std::string(c.company) + "&id=" + draft,
                           "{}"));
        }
        EXPECT_EQ(scalar("SELECT match_status FROM integration_events WHERE id = ?1", draft),
                  c.automatic ? "auto_booked" : "confirmed");

        // The payout's booking is the line's: 500.00 on 11000 once, dated on its Amsterdam day.
        EXPECT_EQ(bank_account_lines(c.company), "2026-12-02 500.00 Debit");
        EXPECT_EQ(scalar("SELECT s.status || ' ' || (s.booked_transaction_id = e.transaction_id) FROM "
                         "bank_staging_lines s JOIN payout_bank_lines k ON k.bank_line_id = s.id JOIN "
                         "integration_events e ON e.id = k.event_id WHERE s.company_id = ?1",
                         c.company),
                  "booked 1");
        const auto waiting = send("GET", "/api/v1/bank/staging/count?company_id=" + std::string(c.company));
        EXPECT_EQ(waiting.body, R"({"count":0})");

        // Booking the line again, as the statement's proposal would, is refused: no second 500.00.
        const auto again = book_line(c.company);
        EXPECT_EQ(again.status, 400) << again.body;
        EXPECT_NE(again.body.find(R"("error_key":"error.bank.line_already_booked")"), std::string::npos) << again.body;
        EXPECT_EQ(bank_account_lines(c.company), "2026-12-02 500.00 Debit");
    }
}

TEST_F(PayoutBooking, ALineBookedByHandFirstRefusesThePayoutsDraft) {
    const std::string id = books_with_mollie("acme", "never");
    upload_line("acme");
    expect_ok(send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id));
    expect_ok(book_line("acme"));

    const std::string draft = draft_of("acme");
    const auto confirmed = send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + draft, "{}");
    EXPECT_EQ(confirmed.status, 400) << confirmed.body;
    // The refusal names the bank line the payout was matched to.
    EXPECT_EQ(json::Value::parse(confirmed.body)["error_params"].dump(),
              R"({"reason":"bank_line_already_booked","bank_line_id":")" +
                  scalar("SELECT id FROM bank_staging_lines WHERE company_id = ?1", "acme") + R"("})");
    EXPECT_EQ(scalar("SELECT match_status FROM integration_events WHERE id = ?1", draft), "pending_review");
    EXPECT_EQ(bank_account_lines("acme"), "2026-12-02 500.00 Debit");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions WHERE company_id = ?1", "acme"), "1");
}

}  // namespace
