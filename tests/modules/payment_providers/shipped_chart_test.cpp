// A payment service on a company whose chart comes from the shipped template "algemeen", through
// the whole API: the draft of a paid invoice books on the chart's own debtors and bank-charges
// accounts and closes the invoice's open item as a bank payment closes it, a second integration of
// the same account drafts nothing again, and a key of the wrong mode is refused by name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "fake_service.hpp"
#include "support/integrations_api.hpp"

namespace {

using payments_test::FakeService;

class PaymentsOnAShippedChart : public test_support::IntegrationsApiTest {
protected:
    // A sandbox Mollie integration of acme on the fake service; returns its id.
    std::string add_mollie(std::string_view name, std::string_view key = "test_abcdef") {
        const nlohmann::ordered_json body = {
            {"provider", "mollie"},
            {"name", name},
            {"sandbox", true},
            {"credentials", {{"api_key", key}}},
            {"config", {{"bank_mollie_account_id", "12000"}, {"mock_base_url", service_.root()}}},
            {"sync_journal_id", "BANK"}};
        const Call created = send("POST", "/api/v1/integrations?company_id=acme", body.dump());
        EXPECT_EQ(created.status, 200) << created.body;
        return created.json.value("id", "");
    }

    FakeService service_;
};

TEST_F(PaymentsOnAShippedChart, APaidInvoiceIsBookedOnTheChartsAccountsAndClosesItsOpenItem) {
    company_from("acme", "algemeen");
    apitest::exec(fixture_.pool(), "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R1', 'Klant BV')");
    // Invoice F26-0101: 100.00 and 21.00 VAT, 121.00 owed by R1.
    const Call invoice = send(
        "POST", "/api/v1/journals/book",
        R"({"company_id":"acme","id":0,"journal_id":"VERKOOP","description":"F26-0101","period_number":3,)"
        R"("fiscal_year":2026,"date":"2026-03-02","lines":[)"
        R"({"line_nr":1,"account_id":"13000","effective_date":"2026-03-02","description":"F26-0101","amount":"121.00",)"
        R"("debit_credit":"Debit","relation_id":"R1","invoice_ref":"F26-0101"},)"
        R"({"line_nr":2,"account_id":"80000","effective_date":"2026-03-02","description":"Omzet","amount":"100.00",)"
        R"("debit_credit":"Credit"},)"
        R"({"line_nr":3,"account_id":"15010","effective_date":"2026-03-02","description":"BTW","amount":"21.00",)"
        R"("debit_credit":"Credit"}]})");
    ASSERT_EQ(invoice.status, 200) << invoice.body;
    const std::string invoice_id = std::to_string(invoice.json["id"].get<std::int64_t>());

    // Paid through Mollie: 121.00, of which 118.50 reaches the balance and 2.50 is the fee.
    service_.on("/payments?limit=250",
                {200, "OK",
                 R"({"_embedded":{"payments":[{"id":"tr_1","status":"paid","description":"Factuur F26-0101",)"
                 R"("amount":{"value":"121.00","currency":"EUR"},"settlementAmount":{"value":"118.50",)"
                 R"("currency":"EUR"},"paidAt":"2026-03-10T10:00:00+00:00"}]}})"});
    service_.on("/settlements?limit=250", {200, "OK", R"({"_embedded":{"settlements":[]}})"});
    const std::string first = add_mollie("Mollie");
    const Call synced = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + first);
    ASSERT_EQ(synced.status, 200) << synced.body;

    const Call drafts = send("GET", "/api/v1/integrations/drafts?company_id=acme");
    ASSERT_EQ(drafts.json["items"].size(), 1U) << drafts.body;
    const auto& draft = drafts.json["items"][0];
    // The fee on the chart's bank charges, the counter line on its debtors with the invoice's
    // relation: every account is the chart's, so the draft names none missing.
    EXPECT_EQ(draft["missing_accounts"].dump(), "[]");
    const auto& lines = draft["suggestion"]["lines"];
    ASSERT_EQ(lines.size(), 3U) << drafts.body;
    EXPECT_EQ(lines[0]["account_id"], "12000");
    EXPECT_EQ(lines[1]["account_id"], "47000");
    EXPECT_EQ(lines[1]["debit"], "2.50");
    EXPECT_EQ(lines[2]["account_id"], "13000");
    EXPECT_EQ(lines[2]["relation_id"], "R1");
    EXPECT_EQ(lines[2]["matched_transaction_id"], invoice_id);

    const Call confirmed =
        send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + draft["id"].get<std::string>(), "{}");
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    const std::string payment_id = std::to_string(confirmed.json["transaction_id"].get<std::int64_t>());
    // Booked as a bank payment of the invoice books: under its number and relation.
    EXPECT_EQ(text("SELECT group_concat(account_id || ' ' || debit_credit || ' ' || amount || ' ' || "
                   "COALESCE(relation_id, '-') || ' ' || COALESCE(invoice_ref, '-') || ' ' || COALESCE(doc_ref, '-'), "
                   "'; ') FROM (SELECT * FROM transaction_lines WHERE company_id = 'acme' AND transaction_id = " +
                   payment_id + " ORDER BY line_nr)"),
              "12000 Debit 118.50 R1 - -; 47000 Debit 2.50 - - -; 13000 Credit 121.00 R1 F26-0101 F26-0101");
    // The invoice is paid: no debtor's item stays open.
    const Call open = send("GET", "/api/v1/bank/open-items?company_id=acme");
    ASSERT_EQ(open.status, 200) << open.body;
    EXPECT_EQ(open.body.find("F26-0101"), std::string::npos) << open.body;
    EXPECT_EQ(open.body.find("\"invoice_ref\":\"" + invoice_id + "\""), std::string::npos) << open.body;
    EXPECT_EQ(text("SELECT printf('%.2f', SUM(CASE debit_credit WHEN 'Debit' THEN CAST(amount AS REAL) ELSE "
                   "-CAST(amount AS REAL) END)) FROM transaction_lines WHERE company_id = 'acme' AND account_id = "
                   "'13000'"),
              "0.00");

    // The same account connected again drafts the payment no second time.
    const std::string second = add_mollie("Mollie opnieuw");
    const Call again = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + second);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(text("SELECT COUNT(*) FROM integration_events WHERE integration_id = '" + second +
                   "' AND suggested_lines_json IS NULL AND match_status IS NULL"),
              "1");
    EXPECT_EQ(send("GET", "/api/v1/integrations/drafts/count?company_id=acme").json["pending_total"], 0);
}

TEST_F(PaymentsOnAShippedChart, AKeyOfTheWrongModeIsRefusedByItsMemberNeverItsValue) {
    struct Case {
        const char* what;
        bool sandbox;
        const char* key;
        const char* params;
    };
    const Case cases[] = {
        {"a live key on a sandbox integration", true, "live_abcdef123",
         R"({"reason":"live_key_on_sandbox","member":"api_key"})"},
        {"a test key on a live integration", false, "test_abcdef123",
         R"({"reason":"test_key_on_live","member":"api_key"})"},
        {"a key of neither form", true, "abcdef123", R"({"reason":"unknown_key_form","member":"api_key"})"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const nlohmann::ordered_json body = {{"provider", "mollie"},
                                             {"name", "M" + std::to_string(++n)},
                                             {"sandbox", c.sandbox},
                                             {"credentials", {{"api_key", c.key}}},
                                             {"config", {{"mock_base_url", service_.root()}}}};
        const Call created = send("POST", "/api/v1/integrations?company_id=acme", body.dump());
        ASSERT_EQ(created.status, 200) << created.body;
        EXPECT_EQ(created.json["credentials_stored"], true);
        const Call tested =
            send("POST", "/api/v1/integrations/test?company_id=acme&id=" + created.json["id"].get<std::string>());
        EXPECT_EQ(tested.status, 400) << c.what;
        EXPECT_EQ(tested.json["error_params"].dump(), c.params) << c.what << ": " << tested.body;
        EXPECT_EQ(tested.body.find(c.key), std::string::npos) << c.what;
    }
    EXPECT_TRUE(service_.targets().empty());
}

}  // namespace
