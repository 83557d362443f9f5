// A payroll service on companies whose charts come from the shipped templates, through the whole
// API with the service on loopback: the catalogue offers the service's settings, the month's
// journal proposes the chart's own wages, social charges, wage tax and payables accounts and books
// as proposed, the accounts a chart lacks are named on the draft before anyone confirms it, and a
// second integration of the same employer does not draft the month again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/integrations_api.hpp"
#include "support/routed_fake_service.hpp"

namespace {

// November 2026, seven employees: gross 9000.00 + employer pension 540.00 = wage tax 2100.00 +
// pension 900.00 + net 6540.00; the employer's social charges (1500.00) and the holiday accrual
// (720.00) stand on both sides: 11760.00 a side.
constexpr std::string_view november =
    R"({"grossWages":"9000.00","employerContributions":"1500.00","employerPension":"540.00",)"
    R"("holidayPayReservation":"720.00","payrollTax":"2100.00","pensionTotal":"900.00","netPayable":"6540.00",)"
    R"("employeeCount":7})";

class PayrollOnShippedCharts : public test_support::IntegrationsApiTest {
protected:
    PayrollOnShippedCharts() {
        service_.on("/companies/emp-1/payruns/2026-11/totals", {200, "OK", std::string(november)});
    }

    // An Employes integration of the employer "emp-1", with the accounts `accounts` names, whose
    // next run asks for November 2026; returns its id.
    std::string add_employes(const std::string& company, std::string_view name,
                             const nlohmann::ordered_json& accounts = nlohmann::ordered_json::object()) {
        nlohmann::ordered_json config = accounts;
        config["company_id"] = "emp-1";
        config["mock_base_url"] = service_.root();
        const nlohmann::ordered_json body = {{"provider", "employes"},
                                             {"name", name},
                                             {"credentials", {{"api_key", "emp-key"}}},
                                             {"config", config},
                                             {"sync_journal_id", "MEMO"}};
        const Call created = send("POST", "/api/v1/integrations?company_id=" + company, body.dump());
        EXPECT_EQ(created.status, 200) << created.body;
        const std::string id = created.json.value("id", "");
        apitest::exec(fixture_.pool(), "UPDATE integrations SET last_cursor = '2026-10' WHERE id = ?1", id);
        return id;
    }

    test_support::RoutedFakeService service_;
};

TEST_F(PayrollOnShippedCharts, TheCatalogueOffersEachServicesSettings) {
    const Call catalog = send("GET", "/api/v1/integrations/catalog");
    ASSERT_EQ(catalog.status, 200) << catalog.body;
    for (const auto& item : catalog.json["items"]) {
        if (item["category"] != "payroll" || item["status"] == "coming_soon") continue;
        SCOPED_TRACE(item["kind"].get<std::string>());
        const auto& fields = item["config_fields"];
        ASSERT_EQ(fields.size(), 10U) << item.dump();
        // The administration the service reads is required; the nine accounts have their defaults.
        EXPECT_EQ(fields[0]["id"], item["kind"] == "loket" ? "salary_administration_id" : "company_id");
        EXPECT_EQ(fields[0]["required"], true);
        EXPECT_EQ(fields[1].dump(), item["kind"] == "loket"
                                        ? R"({"id":"bruto_loon_account_id","label_key":"integrations.payroll.field.)"
                                          R"(bruto_loon","help_key":"integrations.payroll.help.bruto_loon","kind":)"
                                          R"("account","required":false,"placeholder":"48200"})"
                                        : R"({"id":"bruto_loon_account_id","label_key":"integrations.payroll.field.)"
                                          R"(bruto_loon","kind":"account","required":false,"placeholder":"48200"})");
        EXPECT_EQ(fields[9]["id"], "sociale_lasten_te_betalen_account_id");
        EXPECT_EQ(fields[9]["placeholder"], "17000");
        // What the catalogue offers is what the registered provider asks for.
        auto provider = integrations::require_provider(*context_, item["kind"].get<std::string>());
        ASSERT_TRUE(provider.has_value());
        nlohmann::ordered_json offered = nlohmann::ordered_json::array();
        for (const auto& field : (*provider)->config_fields()) offered.push_back(field.to_json());
        EXPECT_EQ(offered.dump(), fields.dump());
    }
}

TEST_F(PayrollOnShippedCharts, TheMonthBooksOnEachChartsOwnAccounts) {
    struct Case {
        std::string chart;
        std::string lines;    // account, side, amount of the proposed lines
        std::string missing;  // the draft's missing_accounts
        nlohmann::ordered_json accounts = nlohmann::ordered_json::object();  // configured
    };
    const std::string algemeen =
        "48200 D 9000.00; 48300 D 1500.00; 48300 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
        "16100 C 6540.00; 16100 C 720.00; 17000 C 1500.00";
    const Case cases[] = {
        {"algemeen", algemeen, "[]"},
        // Net wages apart on the chart's own account.
        {"horeca",
         "48200 D 9000.00; 48300 D 1500.00; 48300 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
         "17100 C 6540.00; 16100 C 720.00; 17000 C 1500.00",
         "[]"},
        // An account the configuration names stands, whatever the chart holds.
        {"detailhandel",
         "48200 D 9000.00; 48200 D 1500.00; 48200 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
         "16000 C 6540.00; 16100 C 720.00; 17000 C 1500.00",
         "[]",
         {{"netto_te_betalen_account_id", "16000"}}},
        // No social charges account: they go with the wages; no wage tax nor payables account, which
        // the draft names.
        {"creatief",
         "48200 D 9000.00; 48200 D 1500.00; 48200 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
         "16100 C 6540.00; 16100 C 720.00; 17000 C 1500.00",
         R"(["17000","16100"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chart);
        const std::string company = "t-" + c.chart;
        company_from(company, c.chart);
        const std::string id = add_employes(company, "Salaris", c.accounts);
        const Call synced = send("POST", "/api/v1/integrations/sync?company_id=" + company + "&id=" + id);
        ASSERT_EQ(synced.status, 200) << synced.body;
        EXPECT_EQ(synced.json["events_processed"], 1) << synced.body;

        const Call drafts = send("GET", "/api/v1/integrations/drafts?company_id=" + company);
        ASSERT_EQ(drafts.json["items"].size(), 1U) << drafts.body;
        const auto& draft = drafts.json["items"][0];
        std::string lines;
        for (const auto& line : draft["suggestion"]["lines"]) {
            const bool debit = line["debit"] != "0";
            if (!lines.empty()) lines += "; ";
            lines += line["account_id"].get<std::string>() + (debit ? " D " : " C ") +
                     (debit ? line["debit"] : line["credit"]).get<std::string>();
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(draft["missing_accounts"].dump(), c.missing);

        const Call confirmed =
            send("POST",
                 "/api/v1/integrations/drafts/confirm?company_id=" + company + "&id=" + draft["id"].get<std::string>(),
                 "{}");
        if (c.missing != "[]") {
            // Refused by name, before the books are asked; the draft waits.
            EXPECT_EQ(confirmed.status, 400);
            EXPECT_EQ(confirmed.json["error_params"].dump(), R"({"reason":"account_missing","account":"17000"})")
                << confirmed.body;
            continue;
        }
        ASSERT_EQ(confirmed.status, 200) << confirmed.body;
        EXPECT_EQ(
            text("SELECT printf('%.2f/%.2f/', SUM(CASE debit_credit WHEN 'Debit' THEN CAST(amount AS REAL) "
                 "END), SUM(CASE debit_credit WHEN 'Credit' THEN CAST(amount AS REAL) END)) || MIN(effective_date) "
                 "FROM transaction_lines WHERE company_id = ?1",
                 company),
            "11760.00/11760.00/2026-11-30");
    }

    // The employer connected a second time: November is booked already and is not drafted again.
    const std::string again = add_employes("t-algemeen", "Salaris opnieuw");
    const Call synced = send("POST", "/api/v1/integrations/sync?company_id=t-algemeen&id=" + again);
    ASSERT_EQ(synced.status, 200) << synced.body;
    EXPECT_EQ(synced.json["events_processed"], 0) << synced.body;
    EXPECT_EQ(synced.json["events_skipped"], 1) << synced.body;
    EXPECT_EQ(send("GET", "/api/v1/integrations/drafts/count?company_id=t-algemeen").json["pending_total"], 0);
    EXPECT_EQ(text("SELECT printf('%.2f', SUM(CAST(amount AS REAL))) FROM transaction_lines WHERE company_id = ?1 AND "
                   "account_id = '48200'",
                   "t-algemeen"),
              "9720.00");
}

}  // namespace
