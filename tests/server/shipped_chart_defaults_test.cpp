// The settings whose defaults name accounts and journals, on a company of each shipped chart
// template in a seeded installation: the ICP listing, a revaluation, a margin sale, the bank
// matcher and a received UBL invoice's draft work on the defaults, the VAT codes the chart's
// accounts name are made with it, and where a chart lacks what a default names the answer says
// which setting to set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shared/settings.hpp"
#include "support/api_fixture.hpp"

// A namespace of its own: the file is compiled in one batch with the others of its executable.
namespace shipped_chart_defaults {

struct Call {
    int status = 0;
    nlohmann::ordered_json json;
    std::string body;
};

Call send(api::Handler& handler, std::string method, std::string target, std::string body = {},
          std::string content_type = "application/json") {
    std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
    if (!body.empty()) headers.emplace_back("content-type", std::move(content_type));
    auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    const api::Response response = handler(request);
    return {response.status, nlohmann::ordered_json::parse(response.body, nullptr, false), response.body};
}

std::string text_of(sqlite::Pool& pool, std::string_view sql, std::string_view company) {
    auto row = pool.query_optional(sql, company);
    if (!row || !*row) return "(none)";
    auto value = (*row)->get_at<std::string>(0);
    return value ? *value : "(null)";
}

// Per template: whether its chart holds the EU turnover account 80400 ("Omzet EU (ICP)"), the
// VAT codes its accounts name as their default, and whether it keeps input VAT to claim (15200).
struct Template {
    std::string id;
    bool eu_turnover;
    std::string vat_codes;
    bool input_vat = true;
};

const Template shipped[] = {
    {"algemeen", true, "0uit 21in 21uit 9in 9uit"},
    {"bouw", true, "0uit 21in 21uit 9in 9uit verlegd"},
    {"creatief", true, "0uit 21in 21uit 9in 9uit"},
    {"detailhandel", true, "0uit 21in 21uit 9in 9uit"},
    {"groothandel", true, "0in 0uit 21in 21uit 9in 9uit verlegd"},
    {"horeca", true, "0uit 21in 21uit 9in 9uit"},
    {"transport", true, "0uit 21in 21uit 9uit"},
    {"verhuur", false, "21in 21uit"},
    {"zorg", false, "21in 9in", false},
    {"zzp-dienst", true, "0uit 21in 21uit 9in"},
};

// A purchase invoice of 100.00 and 21.00 VAT, 121.00 to pay.
std::string ubl_upload() {
    return "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.xml\"\r\n\r\n"
           "<Invoice><ID>F-1</ID><IssueDate>2024-03-15</IssueDate><DocumentCurrencyCode>EUR</DocumentCurrencyCode>"
           "<AccountingSupplierParty><Party><PartyName><Name>Kantoor BV</Name></PartyName></Party>"
           "</AccountingSupplierParty><TaxTotal><TaxAmount>21.00</TaxAmount></TaxTotal>"
           "<LegalMonetaryTotal><TaxExclusiveAmount>100.00</TaxExclusiveAmount><PayableAmount>121.00</PayableAmount>"
           "</LegalMonetaryTotal><InvoiceLine><ID>1</ID><LineExtensionAmount>100.00</LineExtensionAmount>"
           "<Item><Name>Papier</Name></Item></InvoiceLine></Invoice>\r\n--XX--\r\n";
}

// One statement of an unmatched payment out and one in.
std::string statement_upload() {
    return "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.sta\"\r\n\r\n"
           ":20:X\r\n:25:NL91ABNA0417164300\r\n:60F:C240102EUR100,00\r\n"
           ":61:240103D25,00NTRFNONREF\r\n:86:Onbekende afschrijving\r\n"
           ":61:240104C40,00NTRFNONREF\r\n:86:Onbekende bijschrijving\r\n"
           ":62F:C240104EUR115,00\r\n\r\n--XX--\r\n";
}

TEST(ShippedChartDefaults, EachTemplateRunsTheListingRevaluationMarginSaleAndMatcherOnTheDefaults) {
    apitest::ApiFixture fixture;
    auto& pool = fixture.pool();
    // An installation as start-up leaves it: company "default" holds the seeded settings.
    ASSERT_TRUE(storage_sqlite::seed_settings(pool).has_value());
    auto handler = fixture.handler();
    apitest::exec(pool,
                  "INSERT INTO exchange_rates (from_currency, to_currency, rate, date) VALUES "
                  "('USD', 'EUR', '0.95', '2024-03-31')");

    for (const Template& chart : shipped) {
        SCOPED_TRACE(chart.id);
        const std::string company = "t-" + chart.id;
        apitest::exec(pool, "INSERT INTO companies (id, name) VALUES (?1, ?1)", company);
        const auto applied = send(handler, "POST", "/api/v1/coa-templates/apply",
                                  R"({"company_id":")" + company + R"(","template_id":")" + chart.id + R"("})");
        ASSERT_EQ(applied.status, 200) << applied.body;

        // An EU supply of goods of 1000.00 to a German customer, booked on the chart's EU turnover,
        // or on its first turnover account where it has none.
        apitest::exec(pool,
                      "INSERT INTO relations (company_id, id, name, tax_registration_country, tax_ident) VALUES "
                      "(?1, 'R_DE', 'Deutsche GmbH', 'DE', 'DE123456789'), (?1, 'R_US', 'Supplier Inc', 'US', NULL)",
                      company);
        apitest::exec(pool,
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                      "fiscal_year, date, currency, exchange_rate) VALUES "
                      "(?1, 1, 'VERKOOP', 'EU', 2, 2024, '2024-02-15', 'EUR', NULL), "
                      "(?1, 2, 'INKOOP', 'USD 1', 2, 2024, '2024-02-10', 'USD', '0.90'), "
                      "(?1, 3, 'INKOOP', 'USD 2', 2, 2024, '2024-02-11', 'USD', '1.00')",
                      company);
        // Two USD debts: at 0.95 the first grows by 25.00 (a loss), the second shrinks by 10.00
        // (a gain).
        apitest::exec(pool,
                      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                      "effective_date, description, amount, debit_credit, relation_id, invoice_ref, base_amount) "
                      "VALUES (?1, 1, 1, ?2, '2024-02-15', 'EU', '1000.00', 'Credit', 'R_DE', NULL, NULL), "
                      "(?1, 2, 1, '16000', '2024-02-10', 'P-1', '500.00', 'Credit', 'R_US', 'P-1', '450.00'), "
                      "(?1, 3, 1, '16000', '2024-02-11', 'P-2', '200.00', 'Credit', 'R_US', 'P-2', '200.00')",
                      company, std::string(chart.eu_turnover ? "80400" : "80000"));
        apitest::exec(pool, "INSERT INTO sequences (company_id, name, value) VALUES (?1, 'transaction_id', 3)",
                      company);

        // The ICP listing reads the chart's EU turnover; a chart without one is told which setting
        // names the account of its EU supplies.
        const auto icp = send(handler, "GET", "/api/v1/vat/icp?company_id=" + company + "&year=2024&quarter=1");
        ASSERT_EQ(icp.status, 200) << icp.body;
        if (chart.eu_turnover) {
            EXPECT_EQ(icp.json["total_goods"], "1000.00") << icp.body;
            EXPECT_EQ(icp.json["items"][0]["vat_number"], "DE123456789") << icp.body;
            EXPECT_EQ(icp.json["warnings"], nlohmann::ordered_json::array()) << icp.body;
        } else {
            EXPECT_EQ(icp.json["items"], nlohmann::ordered_json::array()) << icp.body;
            EXPECT_EQ(icp.json["warnings"].dump(),
                      R"([{"account_id":"80400","issue":"account_not_in_chart","setting":"icp_goods_accounts"}])");
        }

        // The revaluation books its differences on the chart's own exchange-difference accounts.
        const auto revalued =
            send(handler, "POST", "/api/v1/currency/revalue/apply?company_id=" + company + "&year=2024&period=3");
        ASSERT_EQ(revalued.status, 200) << revalued.body;
        EXPECT_EQ(revalued.json["total_gain"], "10.00") << revalued.body;
        EXPECT_EQ(revalued.json["total_loss"], "25.00") << revalued.body;
        EXPECT_EQ(text_of(pool,
                          "SELECT group_concat(account_id || ' ' || debit_credit || ' ' || amount, '; ') FROM "
                          "(SELECT * FROM transaction_lines WHERE company_id = ?1 AND transaction_id = 4 "
                          "ORDER BY line_nr)",
                          company),
                  "16000 Credit 25.00; 95000 Debit 25.00; 16000 Debit 10.00; 92000 Credit 10.00");

        // A margin sale: the margin accounts are the company's own to make, and the refusal names
        // the settings that choose them; made, the sale books in the chart's sales journal.
        const auto good =
            send(handler, "POST", "/api/v1/margin/goods",
                 R"({"company_id":")" + company +
                     R"(","description":"Stoel","purchase_date":"2024-02-01","purchase_price":"100.00"})");
        ASSERT_EQ(good.status, 200) << good.body;
        const std::string sale = R"({"company_id":")" + company + R"(","good_id":")" +
                                 good.json["id"].get<std::string>() +
                                 R"(","sale_date":"2024-05-02","sale_price":"150.00","payment_account":"11000"})";
        const auto refused = send(handler, "POST", "/api/v1/margin/goods/sell", sale);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.json["error_key"], "error.margin.accounts_missing") << refused.body;
        EXPECT_EQ(refused.json["error_params"]["accounts"],
                  "margin_vat_account=15030,margin_stock_account=30000,margin_purchase_account=30100")
            << refused.body;
        apitest::exec(pool,
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                      "(?1, '30000', 'Voorraad marge', 'Balance'), (?1, '30100', 'Inkoop marge', 'ProfitLoss'), "
                      "(?1, '15030', 'BTW marge', 'Balance')",
                      company);
        const auto sold = send(handler, "POST", "/api/v1/margin/goods/sell", sale);
        ASSERT_EQ(sold.status, 200) << sold.body;
        EXPECT_EQ(text_of(pool, "SELECT journal_id FROM transactions WHERE company_id = ?1 AND id = 5", company),
                  "VERKOOP");

        // Lines no rule, template or relation matches wait on Kruisposten, money out and in alike.
        const auto parsed = send(handler, "POST", "/api/v1/bank/parse?company_id=" + company, statement_upload(),
                                 "multipart/form-data; boundary=XX");
        ASSERT_EQ(parsed.status, 200) << parsed.body;
        const auto& entries = parsed.json["statements"][0]["entries"];
        ASSERT_EQ(entries.size(), 2U) << parsed.body;
        EXPECT_EQ(entries[0]["matched_account_id"], "12000") << parsed.body;
        EXPECT_EQ(entries[1]["matched_account_id"], "12000") << parsed.body;

        // The VAT codes the chart's accounts name are made with it, on the chart's own accounts.
        EXPECT_EQ(text_of(pool,
                          "SELECT group_concat(id, ' ') FROM (SELECT id FROM vat_codes WHERE company_id = ?1 "
                          "ORDER BY id)",
                          company),
                  chart.vat_codes);
        EXPECT_EQ(text_of(pool,
                          "SELECT rate || '|' || COALESCE(to_pay_account_id, '-') || '|' || "
                          "COALESCE(to_claim_account_id, '-') FROM vat_codes WHERE company_id = ?1 AND id = '21in'",
                          company),
                  chart.input_vat ? "21|-|15200" : "21|-|-");

        // A received UBL invoice's draft names the chart's purchase journal, a result account for
        // the cost, the chart's input VAT (a cost where the chart keeps none) and its creditors,
        // and books as proposed.
        const auto uploaded = send(handler, "POST", "/api/v1/peppol/upload?company_id=" + company, ubl_upload(),
                                   "multipart/form-data; boundary=XX");
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
        const auto& draft = uploaded.json["draft"];
        EXPECT_EQ(draft["journal_id_suggestion"], "INKOOP") << uploaded.body;
        const auto& proposed = draft["lines"];
        ASSERT_EQ(proposed.size(), 3U) << uploaded.body;
        const std::string cost = proposed[0]["account_id"].get<std::string>();
        EXPECT_EQ(
            text_of(pool, "SELECT account_type FROM ledger_accounts WHERE company_id = ?1 AND id = '" + cost + "'",
                    company),
            "ProfitLoss")
            << cost;
        EXPECT_EQ(proposed[1]["account_id"], chart.input_vat ? "15200" : cost) << uploaded.body;
        EXPECT_EQ(proposed[1]["amount"], "21.00") << uploaded.body;
        EXPECT_EQ(proposed[2]["account_id"], "16000") << uploaded.body;
        nlohmann::ordered_json booking = {{"company_id", company},
                                          {"id", 0},
                                          {"journal_id", draft["journal_id_suggestion"]},
                                          {"description", draft["description"]},
                                          {"period_number", 3},
                                          {"fiscal_year", 2024},
                                          {"date", "2024-03-15"},
                                          {"lines", nlohmann::ordered_json::array()}};
        for (const auto& line : proposed) {
            nlohmann::ordered_json booked = {{"line_nr", line["line_nr"]},     {"account_id", line["account_id"]},
                                             {"effective_date", "2024-03-15"}, {"description", line["description"]},
                                             {"amount", line["amount"]},       {"debit_credit", line["debit_credit"]}};
            if (line.contains("invoice_ref")) booked["invoice_ref"] = line["invoice_ref"];
            booking["lines"].push_back(std::move(booked));
        }
        const auto booked = send(handler, "POST", "/api/v1/journals/book", booking.dump());
        EXPECT_EQ(booked.status, 200) << booked.body;
    }
}

}  // namespace shipped_chart_defaults
