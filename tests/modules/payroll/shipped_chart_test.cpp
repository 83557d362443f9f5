// The payroll services on companies whose charts come from the shipped templates, through the
// whole API with the services on loopback: the catalogue offers each service's settings, the
// month's journal proposes the chart's own wages, social charges, wage tax and payables accounts
// and books as proposed, settings that would leave a role to a chart holding no account for it
// are refused when saved, a month drafted before names the accounts its chart lacks, and a second
// integration of the same employer does not draft the month again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/integrations_api.hpp"
#include "support/routed_fake_service.hpp"

namespace {

// November 2026, seven employees: gross 9000.00 + employer pension 540.00 = wage tax 2100.00 +
// pension 900.00 + net 6540.00; the employer's social charges (1500.00) and the holiday accrual
// (720.00) stand on both sides: 11760.00 a side. Each service gives the same month in its own
// words.
constexpr std::string_view november =
    R"({"grossWages":"9000.00","employerContributions":"1500.00","employerPension":"540.00",)"
    R"("holidayPayReservation":"720.00","payrollTax":"2100.00","pensionTotal":"900.00","netPayable":"6540.00",)"
    R"("employeeCount":7})";
constexpr std::string_view november_loket =
    R"({"grossSalary":"9000.00","employerSocialContributions":"1500.00","employerPensionContribution":"540.00",)"
    R"("holidayAllowanceAccrual":"720.00","wageTax":"2100.00","totalPensionContribution":"900.00",)"
    R"("netSalary":"6540.00","employeeCount":7})";
constexpr std::string_view november_nmbrs =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><soap:Body><Journal_GetByYearMonthResponse xmlns=\"https://api.nmbrs.nl\"><JournalEntry>"
    "<GrossWages>9000.00</GrossWages><EmployerSocSec>1500.00</EmployerSocSec><EmployerPension>540.00"
    "</EmployerPension><HolidayAllowance>720.00</HolidayAllowance><WageTax>2100.00</WageTax><PensionTotal>900.00"
    "</PensionTotal><NetWages>6540.00</NetWages><EmployeeCount>7</EmployeeCount></JournalEntry>"
    "</Journal_GetByYearMonthResponse></soap:Body></soap:Envelope>";

// The three services, each with the administration it reads and its credentials.
struct PayrollService {
    const char* kind;
    const char* administration_member;
    const char* administration;
    const char* credentials;
};
constexpr PayrollService payroll_services[] = {
    {"loket", "salary_administration_id", "adm-1", R"({"api_key":"loket-key"})"},
    {"nmbrs", "company_id", "nm-1", R"({"username":"salaris@example.nl","token":"nm-token"})"},
    {"employes", "company_id", "emp-1", R"({"api_key":"emp-key"})"},
};

class PayrollOnShippedCharts : public test_support::IntegrationsApiTest {
protected:
    PayrollOnShippedCharts() {
        service_.on("/companies/emp-1/payruns/2026-11/totals", {200, "OK", std::string(november)});
        service_.on("/salaryadministrations/adm-1/monthly-totals?year=2026&month=11",
                    {200, "OK", std::string(november_loket)});
        service_.on("POST", "/CompanyService.asmx",
                    {200, "OK", std::string(november_nmbrs), "", "text/xml; charset=utf-8"});
    }

    // Asks to save an integration of `service` with the accounts `accounts` names, synced into
    // MEMO; the answer.
    Call create(const std::string& company, const PayrollService& service, std::string_view name,
                const nlohmann::ordered_json& accounts = nlohmann::ordered_json::object()) {
        nlohmann::ordered_json config = accounts;
        config[service.administration_member] = service.administration;
        config["mock_base_url"] = service_.root();
        const nlohmann::ordered_json body = {{"provider", service.kind},
                                             {"name", name},
                                             {"credentials", nlohmann::ordered_json::parse(service.credentials)},
                                             {"config", config},
                                             {"sync_journal_id", "MEMO"}};
        return send("POST", "/api/v1/integrations?company_id=" + company, body.dump());
    }

    // Sets the integration's next run to ask for November 2026.
    void from_november(const std::string& id) {
        apitest::exec(fixture_.pool(), "UPDATE integrations SET last_cursor = '2026-10' WHERE id = ?1", id);
    }

    // An Employes integration of the employer "emp-1", with the accounts `accounts` names, whose
    // next run asks for November 2026; returns its id.
    std::string add_employes(const std::string& company, std::string_view name,
                             const nlohmann::ordered_json& accounts = nlohmann::ordered_json::object()) {
        const Call created = create(company, payroll_services[2], name, accounts);
        EXPECT_EQ(created.status, 200) << created.body;
        const std::string id = created.json.value("id", "");
        from_november(id);
        return id;
    }

    // The integration's one pending draft, read from the worklist.
    nlohmann::ordered_json only_draft(const std::string& company, const std::string& id) {
        const Call drafts = send("GET", "/api/v1/integrations/drafts?company_id=" + company + "&integration_id=" + id);
        EXPECT_EQ(drafts.json["items"].size(), 1U) << drafts.body;
        return drafts.json["items"].empty() ? nlohmann::ordered_json::object() : drafts.json["items"][0];
    }

    // The proposed lines as "account side amount; ...", in their order.
    static std::string lines_of(const nlohmann::ordered_json& draft) {
        std::string lines;
        for (const auto& line : draft["suggestion"]["lines"]) {
            const bool debit = line["debit"] != "0";
            if (!lines.empty()) lines += "; ";
            lines += line["account_id"].get<std::string>() + (debit ? " D " : " C ") +
                     (debit ? line["debit"] : line["credit"]).get<std::string>();
        }
        return lines;
    }

    // The booked transaction summed per account and side, as "account side amount; ...".
    std::string booked(const std::string& company, std::int64_t transaction) {
        return text(
            "SELECT group_concat(account_id || ' ' || side || ' ' || total, '; ') FROM (SELECT account_id, CASE "
            "debit_credit WHEN 'Debit' THEN 'D' ELSE 'C' END AS side, printf('%.2f', SUM(CAST(amount AS REAL))) AS "
            "total FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2 GROUP BY account_id, "
            "debit_credit ORDER BY account_id, debit_credit)",
            company, transaction);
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

TEST_F(PayrollOnShippedCharts, EachServicesMonthBooksAsProposedOnEveryShippedChartOrIsRefusedAtSaving) {
    struct Case {
        std::string chart;
        std::string lines;   // the proposed lines, or "" when saving is refused
        std::string booked;  // the booking per account and side, or the refusal's error_params
        nlohmann::ordered_json accounts = nlohmann::ordered_json::object();  // configured
    };
    const std::string wage_costs_missing =
        R"({"reason":"account_missing","role":"wages,employer_social_charges,employer_pension,holiday_allowance",)"
        R"("member":"bruto_loon_account_id,sociale_lasten_kosten_account_id,pensioen_kosten_account_id,)"
        R"(vakantiegeld_kosten_account_id"})";
    const std::string payables_missing =
        R"({"reason":"account_missing","role":"wage_tax,pension_payable,net_wages_payable,)"
        R"(holiday_allowance_payable,social_charges_payable","member":"loonheffing_account_id,)"
        R"(pensioen_te_betalen_account_id,netto_te_betalen_account_id,vakantiegeld_reservering_account_id,)"
        R"(sociale_lasten_te_betalen_account_id"})";
    // Costs 9000.00 + 720.00 = 9720.00 on the wages, 1500.00 + 540.00 = 2040.00 on the social
    // charges; wage tax 2100.00 + social charges 1500.00 = 3600.00, pension 900.00 + net 6540.00 +
    // holiday 720.00 = 8160.00 payable.
    const std::string algemeen_lines =
        "48200 D 9000.00; 48300 D 1500.00; 48300 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
        "16100 C 6540.00; 16100 C 720.00; 17000 C 1500.00";
    const std::string algemeen_booked = "16100 C 8160.00; 17000 C 3600.00; 48200 D 9720.00; 48300 D 2040.00";
    const Case cases[] = {
        {"algemeen", algemeen_lines, algemeen_booked},
        {"groothandel", algemeen_lines, algemeen_booked},
        // Net wages apart on the chart's own account: 900.00 + 720.00 = 1620.00 left on 16100.
        {"horeca",
         "48200 D 9000.00; 48300 D 1500.00; 48300 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
         "17100 C 6540.00; 16100 C 720.00; 17000 C 1500.00",
         "16100 C 1620.00; 17000 C 3600.00; 17100 C 6540.00; 48200 D 9720.00; 48300 D 2040.00"},
        // No social charges account: they go with the wages, 9000.00 + 1500.00 + 540.00 + 720.00.
        {"detailhandel",
         "48200 D 9000.00; 48200 D 1500.00; 48200 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
         "16100 C 6540.00; 16100 C 720.00; 17000 C 1500.00",
         "16100 C 8160.00; 17000 C 3600.00; 48200 D 11760.00"},
        // No wage tax account: the wage tax and the social charges are owed with the rest on 16100,
        // 3600.00 + 8160.00.
        {"zorg",
         "48200 D 9000.00; 48300 D 1500.00; 48300 D 540.00; 48200 D 720.00; 16100 C 2100.00; 16100 C 900.00; "
         "16100 C 6540.00; 16100 C 720.00; 16100 C 1500.00",
         "16100 C 11760.00; 48200 D 9720.00; 48300 D 2040.00"},
        // No wage costs account at all, or none to owe wages and wage tax on: refused at saving.
        {"bouw", "", wage_costs_missing},
        {"verhuur", "", wage_costs_missing},
        {"creatief", "", payables_missing},
        {"transport", "", payables_missing},
        {"zzp-dienst", "", payables_missing},
        // An account the configuration names stands, whatever the chart holds: net wages on 16000.
        {"detailhandel",
         "48200 D 9000.00; 48200 D 1500.00; 48200 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
         "16000 C 6540.00; 16100 C 720.00; 17000 C 1500.00",
         "16000 C 6540.00; 16100 C 1620.00; 17000 C 3600.00; 48200 D 11760.00",
         {{"netto_te_betalen_account_id", "16000"}}},
        // The roles a chart cannot fill, named by the configuration: saved and booked.
        {"creatief",
         "48200 D 9000.00; 48200 D 1500.00; 48200 D 540.00; 48200 D 720.00; 16000 C 2100.00; 16000 C 900.00; "
         "16000 C 6540.00; 16000 C 720.00; 16000 C 1500.00",
         "16000 C 11760.00; 48200 D 11760.00",
         {{"loonheffing_account_id", "16000"},
          {"pensioen_te_betalen_account_id", "16000"},
          {"netto_te_betalen_account_id", "16000"},
          {"vakantiegeld_reservering_account_id", "16000"},
          {"sociale_lasten_te_betalen_account_id", "16000"}}},
    };
    int made = 0;
    for (const Case& c : cases) {
        // Each case on a company of its own, made from the chart.
        const std::string company = "t-" + std::to_string(++made) + "-" + c.chart;
        company_from(company, c.chart);
        for (const PayrollService& service : payroll_services) {
            SCOPED_TRACE(company + " " + service.kind);
            const Call created = create(company, service, "Salaris", c.accounts);
            if (c.lines.empty()) {
                // Refused by role and member before anything is stored; no month is ever drafted.
                EXPECT_EQ(created.status, 400) << created.body;
                EXPECT_EQ(created.json["error_key"], "error.integrations.config");
                EXPECT_EQ(created.json["error_params"].dump(), c.booked);
                EXPECT_EQ(text("SELECT COUNT(*) FROM integrations WHERE company_id = ?1", company), "0");
                EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE company_id = ?1 AND action LIKE 'integration.%'",
                               company),
                          "0");
                continue;
            }
            ASSERT_EQ(created.status, 200) << created.body;
            const std::string id = created.json["id"];
            from_november(id);
            const Call synced = send("POST", "/api/v1/integrations/sync?company_id=" + company + "&id=" + id);
            ASSERT_EQ(synced.status, 200) << synced.body;
            EXPECT_EQ(synced.json["events_processed"], 1) << synced.body;

            const auto draft = only_draft(company, id);
            EXPECT_EQ(lines_of(draft), c.lines);
            EXPECT_EQ(draft["missing_accounts"].dump(), "[]");
            EXPECT_EQ(draft["suggestion"]["date"], "2026-11-30");

            // Booked as proposed, into the integration's journal.
            const Call confirmed = send(
                "POST",
                "/api/v1/integrations/drafts/confirm?company_id=" + company + "&id=" + draft["id"].get<std::string>(),
                "{}");
            ASSERT_EQ(confirmed.status, 200) << confirmed.body;
            const std::int64_t transaction = confirmed.json["transaction_id"];
            EXPECT_EQ(booked(company, transaction), c.booked);
        }
    }

    // The employer connected a second time: November is booked already and is not drafted again.
    const std::string first = "t-1-algemeen";
    const std::string again = add_employes(first, "Salaris opnieuw");
    const Call synced = send("POST", "/api/v1/integrations/sync?company_id=" + first + "&id=" + again);
    ASSERT_EQ(synced.status, 200) << synced.body;
    EXPECT_EQ(synced.json["events_processed"], 0) << synced.body;
    EXPECT_EQ(synced.json["events_skipped"], 1) << synced.body;
    EXPECT_EQ(send("GET", "/api/v1/integrations/drafts/count?company_id=" + first).json["pending_total"], 0);
    // Three services' months, one each: 3 x 9720.00.
    EXPECT_EQ(text("SELECT printf('%.2f', SUM(CAST(amount AS REAL))) FROM transaction_lines WHERE company_id = ?1 AND "
                   "account_id = '48200'",
                   first),
              "29160.00");
}

TEST_F(PayrollOnShippedCharts, AMonthDraftedBeforeTheChartWasJudgedStillNamesWhatItLacks) {
    // An integration on "creatief" stored as it was before saving judged the chart: its month
    // proposes the shipped charts' payables, which this chart does not hold.
    company_from("t-old", "creatief");
    auto sealed = integrations::encrypt_credentials(context_->master_key, R"({"api_key":"emp-key"})");
    ASSERT_TRUE(sealed.has_value());
    const std::string config = R"({"company_id":"emp-1","mock_base_url":")" + service_.root() + R"("})";
    apitest::exec(fixture_.pool(),
                  "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, config_json, "
                  "sync_journal_id, last_cursor, created_at, updated_at) VALUES ('int-old', 't-old', 'employes', "
                  "'Salaris', ?1, ?2, 'MEMO', '2026-10', '2026-10-01T00:00:00+00:00', '2026-10-01T00:00:00+00:00')",
                  sqlite::Blob(sealed->begin(), sealed->end()), config);
    const Call synced = send("POST", "/api/v1/integrations/sync?company_id=t-old&id=int-old");
    ASSERT_EQ(synced.status, 200) << synced.body;
    const auto draft = only_draft("t-old", "int-old");
    EXPECT_EQ(lines_of(draft),
              "48200 D 9000.00; 48200 D 1500.00; 48200 D 540.00; 48200 D 720.00; 17000 C 2100.00; 16100 C 900.00; "
              "16100 C 6540.00; 16100 C 720.00; 17000 C 1500.00");
    EXPECT_EQ(draft["missing_accounts"].dump(), R"(["17000","16100"])");
    const std::string confirm =
        "/api/v1/integrations/drafts/confirm?company_id=t-old&id=" + draft["id"].get<std::string>();
    const Call refused = send("POST", confirm, "{}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json["error_params"].dump(), R"({"reason":"account_missing","account":"17000"})") << refused.body;

    // Settings that still leave the payables to the chart are not saved; the stored ones stay.
    const std::string update = "/api/v1/integrations/update?company_id=t-old&id=int-old";
    const Call kept =
        send("POST", update, R"({"config":{"company_id":"emp-1","netto_te_betalen_account_id":"16000"}})");
    EXPECT_EQ(kept.status, 400);
    EXPECT_EQ(kept.json["error_params"]["role"],
              "wage_tax,pension_payable,holiday_allowance_payable,social_charges_payable")
        << kept.body;
    EXPECT_EQ(text("SELECT config_json FROM integrations WHERE id = 'int-old'"), config);
    // A change of other members is saved: the settings are judged when they are given.
    EXPECT_EQ(send("POST", update, R"({"name":"Salaris oud"})").status, 200);

    // The month drafted before still names what the chart lacks, and still waits.
    EXPECT_EQ(only_draft("t-old", "int-old")["missing_accounts"].dump(), R"(["17000","16100"])");
    EXPECT_EQ(send("POST", confirm, "{}").status, 400);
}

}  // namespace
