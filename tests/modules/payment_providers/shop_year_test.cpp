// A web shop paid through Mollie for a year, through the whole API on a company made from the
// shipped chart "detailhandel": the shop's orders are booked on its clearing account 11500, each
// Mollie payment is matched to its order's booking and booked against that clearing line (not on
// the debtors 13000, where no open item stands), the payout moves the Mollie balance to the bank,
// and a refund stays on the clearing account, as the only thing left there. An invoice booked
// without a number on the receivable 1300 is paid on 1300 the same way. Every figure is worked out
// by hand.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>

#include "fake_service.hpp"
#include "support/integrations_api.hpp"
#include "support/stand_in_shop.hpp"
#include "support/values.hpp"

// A namespace of its own: the file is compiled in one batch with the others of its executable.
namespace shop_year {

using Json = nlohmann::ordered_json;
using payments_test::FakeService;

// An order paid at one rate: `net` and its `tax` (rate id 1 is 21 %, 2 is 9 %), created at `when`
// (UTC).
Json order(int id, std::string when, int rate_id, std::string net, std::string tax, std::string total) {
    return {{"id", id},
            {"number", std::to_string(id)},
            {"status", "completed"},
            {"date_created_gmt", when},
            {"date_modified_gmt", when},
            {"total", total},
            {"total_tax", tax},
            {"tax_lines", {{{"rate_id", 1}, {"rate_percent", 21}}, {{"rate_id", 2}, {"rate_percent", 9}}}},
            {"line_items", {{{"total", net}, {"total_tax", tax}, {"taxes", {{{"id", rate_id}, {"total", tax}}}}}}}};
}

// A paid Mollie payment of `amount`, of which `settled` reaches the balance.
std::string payment(std::string id, std::string description, std::string amount, std::string settled,
                    std::string paid_at) {
    return Json{{"id", id},
                {"status", "paid"},
                {"description", description},
                {"amount", {{"value", amount}, {"currency", "EUR"}}},
                {"settlementAmount", {{"value", settled}, {"currency", "EUR"}}},
                {"paidAt", paid_at}}
        .dump();
}

class ShopYearThroughMollie : public test_support::IntegrationsApiTest {
protected:
    // Confirms every draft waiting for review; returns how many were booked.
    int confirm_all() {
        int booked = 0;
        const Call pending = send("GET", "/api/v1/integrations/drafts?company_id=acme");
        for (const auto& draft : pending.json["items"]) {
            const Call confirmed =
                send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + draft["id"].get<std::string>(),
                     "{}");
            EXPECT_EQ(confirmed.status, 200) << confirmed.body << " for " << draft.dump();
            if (confirmed.status == 200) ++booked;
        }
        return booked;
    }

    std::string connect(const Json& body) {
        const Call created = send("POST", "/api/v1/integrations?company_id=acme", body.dump());
        EXPECT_EQ(created.status, 200) << created.body;
        return created.json.value("id", "");
    }

    void sync(const std::string& integration) {
        const Call run = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + integration);
        ASSERT_EQ(run.status, 200) << run.body;
    }

    // Each account's balance, debit above zero; accounts whose lines add up to zero left out.
    std::map<std::string, std::string> balances() {
        auto rows = fixture_.pool().query(
            "SELECT account_id, amount, debit_credit FROM transaction_lines WHERE company_id = 'acme'");
        EXPECT_TRUE(rows.has_value());
        std::map<std::string, core::Decimal> sums;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            const core::Decimal amount = test_support::dec(row.get_at<std::string>(1).value());
            core::Decimal& sum = sums[row.get_at<std::string>(0).value()];
            sum = *sum.checked_add(row.get_at<std::string>(2).value() == "Debit" ? amount : amount.negated());
        }
        std::map<std::string, std::string> out;
        for (const auto& [account, sum] : sums) {
            if (!sum.is_zero()) out[account] = sum.to_string();
        }
        return out;
    }

    test_support::StandInShop shop_{false};
    FakeService mollie_;
};

TEST_F(ShopYearThroughMollie, PaymentsAndPayoutsLeaveTheClearingAccountAtTheRefundsAlone) {
    company_from("acme", "detailhandel");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '11500', "
                  "'Tussenrekening webshop', 'Balance'), ('acme', '1300', 'Debiteuren zonder nummer', 'Balance')");
    apitest::exec(fixture_.pool(), "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R1', 'Klant BV')");

    // The year's orders: 1001 of 100.00 at 21 % (121.00), 1002 of 50.00 at 9 % (54.50), 1003 of
    // 180.00 at 21 % (217.80).
    Json orders = Json::array({order(1001, "2026-02-10T09:00:00", 1, "100.00", "21.00", "121.00"),
                               order(1002, "2026-05-15T09:00:00", 2, "50.00", "4.50", "54.50"),
                               order(1003, "2026-09-01T09:00:00", 1, "180.00", "37.80", "217.80")});
    shop_.hold(orders);
    const std::string shop = connect({{"provider", "woocommerce"},
                                      {"name", "Winkel"},
                                      {"credentials", {{"consumer_key", "ck_1"}, {"consumer_secret", "cs_2"}}},
                                      {"config",
                                       {{"mock_base_url", shop_.root()},
                                        {"bank_webshop_account_id", "11500"},
                                        {"default_revenue_account_id", "80000"},
                                        {"vat_account_id", "15010"},
                                        {"low_rate_revenue_account_id", "80001"}}},
                                      {"sync_journal_id", "VERKOOP"}});
    sync(shop);
    ASSERT_EQ(confirm_all(), 3);

    // An invoice booked without a number: 200.00 and 42.00 VAT owed by R1 on 1300.
    const Call invoice = send(
        "POST", "/api/v1/journals/book",
        R"({"company_id":"acme","id":0,"journal_id":"VERKOOP","description":"Levering juni","period_number":6,)"
        R"("fiscal_year":2026,"date":"2026-06-20","lines":[)"
        R"({"line_nr":1,"account_id":"1300","effective_date":"2026-06-20","description":"Levering","amount":"242.00",)"
        R"("debit_credit":"Debit","relation_id":"R1"},)"
        R"({"line_nr":2,"account_id":"80000","effective_date":"2026-06-20","description":"Omzet","amount":"200.00",)"
        R"("debit_credit":"Credit"},)"
        R"({"line_nr":3,"account_id":"15010","effective_date":"2026-06-20","description":"BTW","amount":"42.00",)"
        R"("debit_credit":"Credit"}]})");
    ASSERT_EQ(invoice.status, 200) << invoice.body;

    // Mollie: each order paid on its day, the invoice two weeks later; fees 2.50, 1.50, 3.80 and
    // 3.00. The first two payments' 118.50 + 53.00 = 171.50 paid out on 30 June, and received on
    // the bank that day.
    mollie_.on("/payments?limit=250",
               {200, "OK",
                R"({"_embedded":{"payments":[)" +
                    payment("tr_1", "Bestelling 1001", "121.00", "118.50", "2026-02-10T11:00:00+01:00") + "," +
                    payment("tr_2", "Bestelling 1002", "54.50", "53.00", "2026-05-15T11:00:00+02:00") + "," +
                    payment("tr_3", "Bestelling 1003", "217.80", "214.00", "2026-09-02T11:00:00+02:00") + "," +
                    payment("tr_4", "Levering juni", "242.00", "239.00", "2026-07-03T11:00:00+02:00") + "]}}"});
    mollie_.on("/settlements?limit=250",
               {200, "OK",
                R"({"_embedded":{"settlements":[{"id":"stl_1","status":"paidout","reference":"STL-2606",)"
                R"("amount":{"value":"171.50","currency":"EUR"},"settledAt":"2026-06-30T10:00:00+00:00"}]}})"});
    api::Request statement = apitest::make_request(
        "POST", "/api/v1/bank/parse?company_id=acme",
        {{"x-session-id", "sess-admin"}, {"content-type", "multipart/form-data; boundary=XX"}},
        "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.sta\"\r\n\r\n"
        ":20:X\r\n:25:NL91ABNA0417164300\r\n:60F:C260629EUR0,00\r\n:61:260630C171,50NTRFNONREF\r\n"
        ":86:MOLLIE Uitbetaling STL-2606\r\n:62F:C260630EUR171,50\r\n\r\n--XX--\r\n");
    const api::Response uploaded = handler_(statement);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const std::string payments = connect(
        {{"provider", "mollie"},
         {"name", "Mollie"},
         {"sandbox", true},
         {"credentials", {{"api_key", "test_abcdef"}}},
         {"config",
          {{"bank_account_id", "11000"}, {"bank_mollie_account_id", "12000"}, {"mock_base_url", mollie_.root()}}},
         {"sync_journal_id", "BANK"}});
    sync(payments);

    // Each payment's counter line is the clearing line of its order (or the invoice's receivable
    // with its relation), under that booking as its document.
    std::map<std::string, std::string> counter_of;
    const Call drafted = send("GET", "/api/v1/integrations/drafts?company_id=acme");
    for (const auto& draft : drafted.json["items"]) {
        const auto& lines = draft["suggestion"]["lines"];
        if (draft["external_id"] == "stl_1" || lines.empty()) continue;
        const auto& counter = lines.back();
        counter_of[draft["external_id"].get<std::string>()] =
            counter["account_id"].get<std::string>() + " " + counter["credit"].get<std::string>() + " " +
            counter.value("relation_id", Json("-")).get<std::string>() + " " +
            (counter.contains("matched_transaction_id") ? "matched" : "unmatched");
    }
    EXPECT_EQ(counter_of, (std::map<std::string, std::string>{{"tr_1", "11500 121.00 - matched"},
                                                              {"tr_2", "11500 54.50 - matched"},
                                                              {"tr_3", "11500 217.80 - matched"},
                                                              {"tr_4", "1300 242.00 R1 matched"}}));
    ASSERT_EQ(confirm_all(), 5);  // four payments and the payout

    // Order 1002 paid back in full on 1 June.
    orders[1]["date_modified_gmt"] = "2026-06-01T08:00:00";
    orders[1]["refunds"] = Json::array({{{"id", 71}, {"reason", ""}, {"total", "-54.50"}}});
    shop_.hold(orders);
    sync(shop);
    ASSERT_EQ(confirm_all(), 1);

    // 11500: 121.00 + 54.50 + 217.80 in, the same paid, 54.50 paid back: -54.50.
    // 12000: 118.50 + 53.00 + 214.00 + 239.00 received, 171.50 paid out: 453.00.
    // 47000: the fees 2.50 + 1.50 + 3.80 + 3.00 = 10.80; 11000: the payout 171.50.
    // 80000: 100.00 + 180.00 + 200.00; 15010: 21.00 + 37.80 + 42.00; the 9 % turnover and VAT
    // taken back whole; 1300 paid: nothing on 13000, nothing left on 1300.
    EXPECT_EQ(balances(), (std::map<std::string, std::string>{{"11000", "171.50"},
                                                              {"11500", "-54.50"},
                                                              {"12000", "453.00"},
                                                              {"15010", "-100.80"},
                                                              {"47000", "10.80"},
                                                              {"80000", "-480.00"}}));
    EXPECT_EQ(text("SELECT COUNT(*) FROM transaction_lines WHERE company_id = 'acme' AND account_id = '13000'"), "0");
    // The invoice's payment is booked under its relation on its receivable.
    EXPECT_EQ(text("SELECT group_concat(debit_credit || ' ' || amount || ' ' || COALESCE(relation_id, '-'), '; ') "
                   "FROM transaction_lines WHERE company_id = 'acme' AND account_id = '1300'"),
              "Debit 242.00 R1; Credit 242.00 R1");
}

}  // namespace shop_year
