// A year of money received through Mollie and Stripe (the latter confirming its high matches on
// its own, green_only), through the whole API on companies made from shipped charts: each payment
// is matched only to what a customer still owes the company and booked on that item's own line,
// relation and number. A booking with two receivables gives the one that matched; a purchase, an
// inventory purchase and a credit note of the payment's amount, a supplier's invoice under our own
// number, an invoice paid already or reversed owe the company nothing, so those payments wait
// unmatched for review. A payment in dollars counts for the euros the service settled it at, and is
// matched in euros; one the service gives no euro figure for, with no rate to convert it, waits for
// a person. Money paid back closes only what the company owes a customer (a credit note); a charge
// paid back in full before it was drafted is booked neither way. A shop's year likewise: a
// supplier's invoice that shares an order's number never takes the order's payment, and the
// refund of an order pays back the shop's refund booking. Every account and every customer's open
// items are worked out by hand.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "support/integrations_api.hpp"
#include "support/stand_in_shop.hpp"
#include "support/values.hpp"

// A namespace of its own: the file is compiled in one batch with the others of its executable.
namespace owed_year {

using Json = nlohmann::ordered_json;
using payments_test::FakeService;

// One booked line: account, amount, side ('D' or 'C'), relation and invoice reference ("" none).
struct Line {
    std::string account;
    std::string amount;
    char side;
    std::string relation = {};
    std::string invoice = {};
};

// A paid Mollie payment of `amount`, all of it reaching the balance.
Json mollie_payment(std::string id, std::string description, std::string amount, std::string day) {
    return {{"id", id},
            {"status", "paid"},
            {"description", description},
            {"amount", {{"value", amount}, {"currency", "EUR"}}},
            {"settlementAmount", {{"value", amount}, {"currency", "EUR"}}},
            {"paidAt", day + "T12:00:00+00:00"}};
}

// A succeeded Stripe charge of `cents`, all of it reaching the balance, created at `created`.
Json stripe_charge(std::string id, std::string description, std::int64_t cents, std::int64_t created) {
    return {{"id", id},
            {"status", "succeeded"},
            {"amount", cents},
            {"currency", "eur"},
            {"created", created},
            {"description", description},
            {"balance_transaction", {{"net", cents}}}};
}

// A Mollie payment of `amount` in `currency` that Mollie settled as `settled` euros.
Json mollie_foreign_payment(std::string id, std::string description, std::string currency, std::string amount,
                            std::string settled, std::string day) {
    Json payment = mollie_payment(id, description, amount, day);
    payment["amount"]["currency"] = currency;
    payment["settlementAmount"] = {{"value", settled}, {"currency", "EUR"}};
    return payment;
}

// A Mollie refund of `amount` euros, done, of payment `payment`.
Json mollie_refund(std::string id, std::string payment, std::string description, std::string amount, std::string day) {
    return {{"resource", "refund"},
            {"id", id},
            {"amount", {{"currency", "EUR"}, {"value", amount}}},
            {"status", "refunded"},
            {"createdAt", day + "T10:00:00+00:00"},
            {"description", description},
            {"paymentId", payment},
            {"settlementAmount", {{"currency", "EUR"}, {"value", "-" + amount}}}};
}

std::string mollie_refunds(const Json& refunds) { return Json{{"_embedded", {{"refunds", refunds}}}}.dump(); }

std::string stripe_list(const Json& data) {
    return Json{{"object", "list"}, {"data", data}, {"has_more", false}}.dump();
}

class OwedYear : public test_support::IntegrationsApiTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Books a transaction through the journals route; returns its id.
    std::int64_t book(std::string journal, std::string day, std::string description, const std::vector<Line>& lines) {
        Json body = {{"company_id", "acme"},  {"id", 0},
                     {"journal_id", journal}, {"description", description},
                     {"fiscal_year", 2026},   {"period_number", std::stoi(day.substr(5, 2))},
                     {"date", day},           {"lines", Json::array()}};
        int number = 0;
        for (const Line& line : lines) {
            Json booked = {{"line_nr", ++number},   {"account_id", line.account},
                           {"effective_date", day}, {"description", description},
                           {"amount", line.amount}, {"debit_credit", line.side == 'D' ? "Debit" : "Credit"}};
            if (!line.relation.empty()) booked["relation_id"] = line.relation;
            if (!line.invoice.empty()) booked["invoice_ref"] = line.invoice;
            body["lines"].push_back(std::move(booked));
        }
        const Call booked = send("POST", "/api/v1/journals/book", body.dump());
        EXPECT_EQ(booked.status, 200) << booked.body;
        return booked.json.value("id", std::int64_t{0});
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

    // Confirms every draft waiting for review whose match found an item; returns how many.
    int confirm_matched() {
        auto rows = fixture_.pool().query(
            "SELECT id FROM integration_events WHERE company_id = 'acme' AND match_status = 'pending_review' AND "
            "(match_confidence IS NULL OR match_confidence <> 'none') ORDER BY processed_at, external_id");
        EXPECT_TRUE(rows.has_value());
        int booked = 0;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            const std::string id = row.get_at<std::string>(0).value();
            const Call confirmed = send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + id, "{}");
            EXPECT_EQ(confirmed.status, 200) << confirmed.body;
            if (confirmed.status == 200) ++booked;
        }
        return booked;
    }

    // Per drafted payment or refund of the two services: its status and confidence, and its counter line (account,
    // credit, or the debit "paid back" of a refund, relation, the number it pays or "-",
    // "unmatched" where it names no booking); a draft without lines, its issues.
    std::map<std::string, std::string> payments() {
        auto rows = fixture_.pool().query(
            "SELECT external_id, match_status, match_confidence, suggested_lines_json FROM integration_events WHERE "
            "company_id = 'acme' AND (event_type LIKE 'payment.%' OR event_type LIKE 'charge.%' OR event_type LIKE "
            "'refund.%') AND provider IN ('mollie', 'stripe') AND suggested_lines_json IS NOT NULL");
        EXPECT_TRUE(rows.has_value());
        std::map<std::string, std::string> out;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            const Json draft = Json::parse(row.get_at<std::string>(3).value());
            const std::string head = row.get_at<std::string>(1).value() + " " + row.get_at<std::string>(2).value();
            if (draft["lines"].empty()) {
                out[row.get_at<std::string>(0).value()] = head + " " + draft["issues"].dump();
                continue;
            }
            const Json& counter = draft["lines"].back();
            const std::string credit = counter["credit"].get<std::string>();
            out[row.get_at<std::string>(0).value()] =
                head + " " + counter["account_id"].get<std::string>() + " " +
                (credit != "0" ? credit : counter["debit"].get<std::string>() + " paid back") + " " +
                counter.value("relation_id", Json("-")).get<std::string>() + " " +
                (counter.contains("matched_transaction_id") ? counter.value("matched_invoice_ref", Json("-"))
                                                            : Json("unmatched"))
                    .get<std::string>();
        }
        return out;
    }

    // Each account's balance, debit above zero; accounts whose lines add up to zero left out.
    std::map<std::string, std::string> balances() { return sums("account_id"); }

    // Each customer's open items on the debtors 13000: "relation number" (number "-" for the
    // lines without one), what is open, debit above zero; items that add up to zero left out.
    std::map<std::string, std::string> open_items() {
        return sums("relation_id || ' ' || COALESCE(NULLIF(invoice_ref, ''), '-')", "account_id = '13000'");
    }

    std::map<std::string, std::string> sums(const std::string& key, const std::string& where = "1 = 1") {
        auto rows = fixture_.pool().query(
            "SELECT " + key + ", amount, debit_credit FROM transaction_lines WHERE company_id = 'acme' AND " + where);
        EXPECT_TRUE(rows.has_value());
        std::map<std::string, core::Decimal> totals;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            const core::Decimal amount = test_support::dec(row.get_at<std::string>(1).value());
            core::Decimal& sum = totals[row.get_at<std::string>(0).value()];
            sum = *sum.checked_add(row.get_at<std::string>(2).value() == "Debit" ? amount : amount.negated());
        }
        std::map<std::string, std::string> out;
        for (const auto& [name, sum] : totals) {
            if (!sum.is_zero()) out[name] = sum.to_string();
        }
        return out;
    }

    void relations() {
        apitest::exec(fixture_.pool(),
                      "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R1', 'Klant A'), ('acme', 'R2', "
                      "'Klant B'), ('acme', 'S1', 'Leverancier')");
    }

    FakeService mollie_;
    FakeService stripe_;
};

TEST_P(OwedYear, AFirmsPaymentsCloseOnlyWhatItsCustomersOwe) {
    company_from("acme", GetParam());
    relations();
    // Two receivables of two customers in one sale.
    book("VERKOOP", "2026-02-02", "F26-0501/0502",
         {{"13000", "121.00", 'D', "R1", "F26-0501"},
          {"13000", "60.50", 'D', "R2", "F26-0502"},
          {"80000", "150.00", 'C'},
          {"15010", "31.50", 'C'}});
    // A purchase and an inventory purchase (the latter in the memorial) of amounts paid later.
    book("INKOOP", "2026-03-01", "Telefoon",
         {{"45100", "150.00", 'D'}, {"15200", "31.50", 'D'}, {"16000", "181.50", 'C', "S1", "INK-77"}});
    book("MEMO", "2026-04-01", "Inventaris",
         {{"02000", "1000.00", 'D'}, {"15200", "210.00", 'D'}, {"16000", "1210.00", 'C', "S1", "INK-78"}});
    // A supplier's invoice 2026-5511 a day before our own of that number.
    book("INKOOP", "2026-05-04", "Inkoop 2026-5511",
         {{"45100", "19.00", 'D'}, {"15200", "3.99", 'D'}, {"16000", "22.99", 'C', "S1", "2026-5511"}});
    book("VERKOOP", "2026-05-05", "2026-5511",
         {{"13000", "22.99", 'D', "R1", "2026-5511"}, {"80000", "19.00", 'C'}, {"15010", "3.99", 'C'}});
    // A credit note of 60.50 to R1.
    book("VERKOOP", "2026-06-01", "C26-01",
         {{"13000", "60.50", 'C', "R1", "C26-01"}, {"80000", "50.00", 'D'}, {"15010", "10.50", 'D'}});
    // Paid in two parts, overpaid, paid already on the bank, reversed, booked without a number.
    book("VERKOOP", "2026-07-01", "F26-0701",
         {{"13000", "242.00", 'D', "R2", "F26-0701"}, {"80000", "200.00", 'C'}, {"15010", "42.00", 'C'}});
    book("VERKOOP", "2026-08-03", "F26-0801",
         {{"13000", "121.00", 'D', "R1", "F26-0801"}, {"80000", "100.00", 'C'}, {"15010", "21.00", 'C'}});
    book("VERKOOP", "2026-09-01", "F26-0901",
         {{"13000", "60.50", 'D', "R2", "F26-0901"}, {"80000", "50.00", 'C'}, {"15010", "10.50", 'C'}});
    book("BANK", "2026-09-03", "Ontvangen F26-0901",
         {{"11000", "60.50", 'D'}, {"13000", "60.50", 'C', "R2", "F26-0901"}});
    book("VERKOOP", "2026-10-01", "F26-1001",
         {{"13000", "121.00", 'D', "R1", "F26-1001"}, {"80000", "100.00", 'C'}, {"15010", "21.00", 'C'}});
    book("MEMO", "2026-10-02", "Storno F26-1001",
         {{"13000", "121.00", 'C', "R1", "F26-1001"}, {"80000", "100.00", 'D'}, {"15010", "21.00", 'D'}});
    book("MEMO", "2026-11-02", "Levering november",
         {{"13000", "302.50", 'D', "R2"}, {"80000", "250.00", 'C'}, {"15010", "52.50", 'C'}});
    // An export of 100.00 without VAT, paid in dollars, and an invoice of 121.00 paid in dollars
    // by amount alone.
    book("VERKOOP", "2026-12-01", "F26-1201", {{"13000", "100.00", 'D', "R2", "F26-1201"}, {"80000", "100.00", 'C'}});
    book("VERKOOP", "2026-12-01", "F26-1202",
         {{"13000", "121.00", 'D', "R1", "F26-1202"}, {"80000", "100.00", 'C'}, {"15010", "21.00", 'C'}});

    mollie_.on("/payments?limit=250",
               {200, "OK",
                Json{{"_embedded",
                      {{"payments", Json::array({mollie_payment("tr_1", "Factuur F26-0502", "60.50", "2026-02-10"),
                                                 mollie_payment("tr_2", "Betaling", "1000.00", "2026-04-03"),
                                                 mollie_payment("tr_3", "Betaling", "60.50", "2026-06-03"),
                                                 mollie_payment("tr_4", "Factuur F26-0701", "121.00", "2026-07-10"),
                                                 mollie_payment("tr_5", "Factuur F26-0801", "125.00", "2026-08-10"),
                                                 mollie_payment("tr_6", "Factuur F26-0901", "60.50", "2026-09-10"),
                                                 mollie_payment("tr_7", "Factuur F26-1001", "121.00", "2026-10-10"),
                                                 mollie_payment("tr_8", "Levering november", "302.50", "2026-11-10"),
                                                 mollie_foreign_payment("tr_9", "Factuur F26-1201", "USD", "110.00",
                                                                        "100.00", "2026-12-03")})}}}}
                    .dump()});
    mollie_.on("/settlements?limit=250", {200, "OK", R"({"_embedded":{"settlements":[]}})"});
    // The credit note C26-01 paid back; 25.00 paid back that no credit note owes.
    mollie_.on("/refunds?limit=250",
               {200, "OK",
                mollie_refunds(Json::array({mollie_refund("re_1", "tr_3", "Creditnota C26-01", "60.50", "2026-06-05"),
                                            mollie_refund("re_2", "tr_5", "Terugbetaling", "25.00", "2026-08-20")}))});
    const std::string mollie = connect({{"provider", "mollie"},
                                        {"name", "Mollie"},
                                        {"sandbox", true},
                                        {"credentials", {{"api_key", "test_abcdef"}}},
                                        {"config",
                                         {{"bank_mollie_account_id", "12000"},
                                          {"default_revenue_account_id", "80000"},
                                          {"mock_base_url", mollie_.root()}}},
                                        {"sync_journal_id", "BANK"}});
    sync(mollie);
    ASSERT_EQ(confirm_matched(), 6);

    // USD 132.00 that Stripe's balance holds as 121.00 euros, 3.00 of them its fee; GBP 50.00
    // whose balance transaction is not given, at no rate the company keeps; 50.00 paid back in
    // full before the first run saw it.
    Json dollar_charge = stripe_charge("ch_5", "Betaling", 13200, 1796378400);
    dollar_charge["currency"] = "usd";
    dollar_charge["balance_transaction"] = {{"amount", 12100}, {"fee", 300}, {"net", 11800}, {"currency", "eur"}};
    Json pound_charge = stripe_charge("ch_6", "Betaling", 5000, 1796378400);
    pound_charge["currency"] = "gbp";
    pound_charge["balance_transaction"] = "txn_6";
    Json refunded_charge = stripe_charge("ch_7", "Betaling", 5000, 1796032800);
    refunded_charge["refunded"] = true;
    refunded_charge["amount_refunded"] = 5000;
    stripe_.on("/charges?limit=100",
               {200, "OK",
                stripe_list(Json::array({stripe_charge("ch_1", "Factuur F26-0501", 12100, 1773136800),
                                         stripe_charge("ch_2", "Factuur 2026-5511", 2299, 1778580000),
                                         stripe_charge("ch_3", "Webwinkel betaling", 15000, 1773136800),
                                         stripe_charge("ch_4", "Factuur F26-0701", 12100, 1784541600), dollar_charge,
                                         pound_charge, refunded_charge}))});
    stripe_.on("/payouts?limit=100", {200, "OK", stripe_list(Json::array())});
    stripe_.on("/refunds?limit=100", {200, "OK",
                                      stripe_list(Json::array({{{"id", "re_7"},
                                                                {"object", "refund"},
                                                                {"amount", 5000},
                                                                {"currency", "eur"},
                                                                {"charge", "ch_7"},
                                                                {"status", "succeeded"},
                                                                {"created", 1796119200}}}))});
    const std::string stripe = connect({{"provider", "stripe"},
                                        {"name", "Stripe"},
                                        {"sandbox", true},
                                        {"credentials", {{"secret_key", "sk_test_abcdef"}}},
                                        {"config",
                                         {{"bank_stripe_account_id", "12000"},
                                          {"default_revenue_account_id", "80000"},
                                          {"auto_confirm_mode", "green_only"},
                                          {"mock_base_url", stripe_.root()}}},
                                        {"sync_journal_id", "BANK"}});
    sync(stripe);
    ASSERT_EQ(confirm_matched(), 1);  // the dollars Stripe matched by amount

    // What each payment pays: the receivable of its number and customer, the one of two in one
    // booking; a payment that nothing owed matches waits unmatched, whatever booking holds its
    // amount or number. Stripe's high matches are booked on their own, its unmatched one waits.
    EXPECT_EQ(payments(), (std::map<std::string, std::string>{
                              {"tr_1", "confirmed high 13000 60.50 R2 F26-0502"},
                              {"tr_2", "pending_review none 80000 1000.00 - unmatched"},
                              {"tr_3", "pending_review none 80000 60.50 - unmatched"},
                              {"tr_4", "confirmed high 13000 121.00 R2 F26-0701"},
                              {"tr_5", "confirmed high 13000 125.00 R1 F26-0801"},
                              {"tr_6", "pending_review none 80000 60.50 - unmatched"},
                              {"tr_7", "pending_review none 80000 121.00 - unmatched"},
                              {"tr_8", "confirmed medium 13000 302.50 R2 -"},
                              {"tr_9", "confirmed high 13000 100.00 R2 F26-1201"},
                              {"re_1", "confirmed high 13000 60.50 paid back R1 C26-01"},
                              {"re_2", "pending_review none 80000 25.00 paid back - unmatched"},
                              {"ch_1", "auto_booked high 13000 121.00 R1 F26-0501"},
                              {"ch_2", "auto_booked high 13000 22.99 R1 2026-5511"},
                              {"ch_3", "pending_review none 80000 150.00 - unmatched"},
                              {"ch_4", "auto_booked high 13000 121.00 R2 F26-0701"},
                              {"ch_5", "confirmed medium 13000 121.00 R1 F26-1202"},
                              {"ch_6", "pending_review none [\"integrations.draft.issue.currency_not_converted\"]"},
                          }));
    // The charge paid back before it was drafted, and its refund: neither drafted.
    EXPECT_EQ(text("SELECT group_concat(external_id || ' ' || event_type, ', ') FROM (SELECT external_id, event_type "
                   "FROM integration_events WHERE company_id = 'acme' AND suggested_lines_json IS NULL ORDER BY "
                   "external_id)"),
              "ch_7 charge.refunded, re_7 refund.succeeded");
    // The dollars are booked as the euros the services settled them at, the foreign amount named.
    EXPECT_EQ(text("SELECT group_concat(account_id || ' ' || debit_credit || ' ' || amount || ' ' || description, "
                   "'; ') FROM (SELECT * FROM transaction_lines WHERE company_id = 'acme' AND (description LIKE "
                   "'%tr_9%' OR description LIKE '%ch_5%') ORDER BY transaction_id, line_nr)"),
              "12000 Debit 100.00 Mollie payment tr_9 (USD 110.00); 13000 Credit 100.00 Incasso factuur via Mollie "
              "tr_9; 12000 Debit 118.00 Stripe payment ch_5 (USD 132.00); 47000 Debit 3.00 Stripe-fee ch_5; 13000 "
              "Credit 121.00 Incasso factuur via Stripe ch_5");

    // 12000: received 60.50 + 121.00 + 125.00 + 302.50 + 100.00 (Mollie; the dollars as settled)
    // + 121.00 + 22.99 + 121.00 + 118.00 (Stripe; the dollars less the fee) = 1091.99, 60.50 paid
    // back: 1031.49. 13000: invoiced 181.50 + 22.99 + 242.00 + 121.00 + 60.50 + 121.00 + 302.50
    // + 100.00 + 121.00, credited 60.50 + 121.00, received 60.50 on the bank and 873.99 + 100.00
    // + 121.00, the credit note paid back 60.50: -4.00, the overpaid. 47000: Stripe's fee on the
    // dollars. 80000: 150 + 19 - 50 + 200 + 100 + 50 + 250 + 100 + 100 (the reversed invoice
    // nets out); 15010 likewise; the purchases stand as booked, the supplier unpaid.
    EXPECT_EQ(balances(), (std::map<std::string, std::string>{{"02000", "1000.00"},
                                                              {"11000", "60.50"},
                                                              {"12000", "1031.49"},
                                                              {"13000", "-4.00"},
                                                              {"15010", "-171.99"},
                                                              {"15200", "245.49"},
                                                              {"16000", "-1414.49"},
                                                              {"45100", "169.00"},
                                                              {"47000", "3.00"},
                                                              {"80000", "-919.00"}}));
    EXPECT_EQ(open_items(), (std::map<std::string, std::string>{{"R1 F26-0801", "-4.00"}}));
    EXPECT_EQ(sums("relation_id || ' ' || invoice_ref", "account_id = '16000'"),
              (std::map<std::string, std::string>{
                  {"S1 2026-5511", "-22.99"}, {"S1 INK-77", "-181.50"}, {"S1 INK-78", "-1210.00"}}));
}

INSTANTIATE_TEST_SUITE_P(ShippedCharts, OwedYear, ::testing::Values("groothandel", "horeca"));

// An order paid at 21 %: `net` and its `tax`, created at `when` (UTC).
Json order(int id, std::string when, std::string net, std::string tax, std::string total) {
    return {{"id", id},
            {"number", std::to_string(id)},
            {"status", "completed"},
            {"date_created_gmt", when},
            {"date_modified_gmt", when},
            {"total", total},
            {"total_tax", tax},
            {"tax_lines", {{{"rate_id", 1}, {"rate_percent", 21}}}},
            {"line_items", {{{"total", net}, {"total_tax", tax}, {"taxes", {{{"id", 1}, {"total", tax}}}}}}}};
}

class OwedShopYear : public OwedYear {
protected:
    test_support::StandInShop shop_{false};
};

TEST_P(OwedShopYear, ASuppliersInvoiceUnderAnOrdersNumberNeverTakesItsPayment) {
    company_from("acme", GetParam());
    relations();
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '11200', "
                  "'Mollie saldo', 'Balance'), ('acme', '11300', 'Stripe saldo', 'Balance')");

    // The orders 1001 (121.00), 1004 (102.85) and 1012 (145.20), each at 21 %, on the clearing
    // account 12000.
    Json orders = Json::array({order(1001, "2026-03-02T09:00:00", "100.00", "21.00", "121.00"),
                               order(1004, "2026-04-10T09:00:00", "85.00", "17.85", "102.85"),
                               order(1012, "2026-11-20T09:00:00", "120.00", "25.20", "145.20")});
    shop_.hold(orders);
    const std::string shop = connect({{"provider", "woocommerce"},
                                      {"name", "Winkel"},
                                      {"credentials", {{"consumer_key", "ck_1"}, {"consumer_secret", "cs_2"}}},
                                      {"config",
                                       {{"mock_base_url", shop_.root()},
                                        {"bank_webshop_account_id", "12000"},
                                        {"default_revenue_account_id", "80000"},
                                        {"vat_account_id", "15010"}}},
                                      {"sync_journal_id", "VERKOOP"}});
    sync(shop);
    ASSERT_EQ(confirm_matched(), 3);
    // The supplier's invoice 1004 of 60.50, booked the day before the order of that number.
    book("INKOOP", "2026-04-09", "Inkoop 1004",
         {{"45100", "50.00", 'D'}, {"15200", "10.50", 'D'}, {"16000", "60.50", 'C', "S1", "1004"}});

    // Order 1001 paid through Mollie, order 1004 through Stripe (green_only); 1012 stays unpaid.
    mollie_.on("/payments?limit=250",
               {200, "OK",
                Json{{"_embedded",
                      {{"payments", Json::array({mollie_payment("tr_1", "Bestelling 1001", "121.00", "2026-03-02")})}}}}
                    .dump()});
    mollie_.on("/settlements?limit=250", {200, "OK", R"({"_embedded":{"settlements":[]}})"});
    stripe_.on("/charges?limit=100",
               {200, "OK", stripe_list(Json::array({stripe_charge("ch_1", "Bestelling 1004", 10285, 1775815200)}))});
    stripe_.on("/payouts?limit=100", {200, "OK", stripe_list(Json::array())});
    const std::string mollie =
        connect({{"provider", "mollie"},
                 {"name", "Mollie"},
                 {"sandbox", true},
                 {"credentials", {{"api_key", "test_abcdef"}}},
                 {"config", {{"bank_mollie_account_id", "11200"}, {"mock_base_url", mollie_.root()}}},
                 {"sync_journal_id", "BANK"}});
    const std::string stripe = connect({{"provider", "stripe"},
                                        {"name", "Stripe"},
                                        {"sandbox", true},
                                        {"credentials", {{"secret_key", "sk_test_abcdef"}}},
                                        {"config",
                                         {{"bank_stripe_account_id", "11300"},
                                          {"auto_confirm_mode", "green_only"},
                                          {"mock_base_url", stripe_.root()}}},
                                        {"sync_journal_id", "BANK"}});
    sync(mollie);
    sync(stripe);
    // Each payment is matched by amount and day to its order's clearing line, never by the
    // number to the supplier's invoice; not high, so Stripe's waits for review as well.
    EXPECT_EQ(payments(), (std::map<std::string, std::string>{{"tr_1", "pending_review medium 12000 121.00 - -"},
                                                              {"ch_1", "pending_review medium 12000 102.85 - -"}}));
    ASSERT_EQ(confirm_matched(), 2);

    // Order 1001 paid back in full on 20 March.
    orders[0]["date_modified_gmt"] = "2026-03-20T08:00:00";
    orders[0]["refunds"] = Json::array({{{"id", 71}, {"reason", ""}, {"total", "-121.00"}}});
    shop_.hold(orders);
    sync(shop);
    ASSERT_EQ(confirm_matched(), 1);
    // Mollie pays it back the same day: what the shop's refund booking owes the customer, by
    // amount and day, never the supplier's invoice or an order.
    mollie_.on("/refunds?limit=250", {200, "OK",
                                      mollie_refunds(Json::array({mollie_refund(
                                          "re_1", "tr_1", "Terugbetaling bestelling 1001", "121.00", "2026-03-20")}))});
    sync(mollie);
    EXPECT_EQ(payments().at("re_1"), "pending_review medium 12000 121.00 paid back - -");
    ASSERT_EQ(confirm_matched(), 1);

    // 12000: the orders 121.00 + 102.85 + 145.20, paid 121.00 + 102.85, 121.00 refunded by the
    // shop and paid back through Mollie: 145.20, the unpaid order 1012. The balances hold what
    // was paid and kept (Mollie's nothing); 80000 and 15010 the turnover and VAT of 1004 and
    // 1012; the supplier's invoice stands unpaid.
    EXPECT_EQ(balances(), (std::map<std::string, std::string>{{"11300", "102.85"},
                                                              {"12000", "145.20"},
                                                              {"15010", "-43.05"},
                                                              {"15200", "10.50"},
                                                              {"16000", "-60.50"},
                                                              {"45100", "50.00"},
                                                              {"80000", "-205.00"}}));
    EXPECT_EQ(sums("relation_id || ' ' || invoice_ref", "account_id = '16000'"),
              (std::map<std::string, std::string>{{"S1 1004", "-60.50"}}));
}

INSTANTIATE_TEST_SUITE_P(ShippedCharts, OwedShopYear, ::testing::Values("detailhandel", "horeca"));

}  // namespace owed_year
