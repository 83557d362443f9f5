// The three payroll services against fake services on loopback: their connection tests, a run
// for a month the service has (the nine-line journal worked out by hand below), a month it has
// not got yet, a month stored before, and the failures of each service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/payroll/providers.hpp"
#include "support/fake_services.hpp"
#include "support/migrated_database.hpp"
#include "support/routed_fake_service.hpp"

namespace {

using namespace integrations;
using namespace integrations::payroll;
using test_support::RoutedFakeService;
using Kind = IntegrationError::Kind;

// Joins a migrated database with a fake service whose replies are set per route. A test sets the
// replies with service_.on, builds its input with call, runs a provider directly, and then checks
// the outcome, the requests the fake recorded and the rows that events reads back.
class PayrollServices : public test_support::MigratedDatabaseTest {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    // The base class is set up first, because the pool given to the context is its member.
    void SetUp() override {
        MigratedDatabaseTest::SetUp();
        context_.pool = pool_;
    }

    // Both texts must be JSON, and the config an object, since a member is added to it. Without a
    // cursor argument the context carries none, as for an integration that has not run before.
    SyncContext call(std::string config_text, std::string credentials_text,
                     std::optional<std::string> cursor = std::nullopt) {
        json::Value config = json::Value::parse(config_text);
        // Added after parsing, so that a case writes only the settings it is about and the
        // provider still talks to the loopback service.
        config["mock_base_url"] = service_.root();
        return SyncContext{
            context_,          "int_pay", "acme", std::move(config), json::Value::parse(credentials_text),
            std::move(cursor), false};
    }

    // Each row comes back as one text with its columns joined by "|". The order by external_id is
    // what lets a test rely on rows[0] and rows[1]; rows that share an external_id have no fixed
    // order between them.
    std::vector<std::string> events() {
        return test_support::rows_as_text(
            *pool_,
            "SELECT provider, external_id, event_type, match_status, payload_json, suggested_lines_json FROM "
            "integration_events ORDER BY external_id");
    }

    IntegrationsContext context_;
    RoutedFakeService service_;
};

// March 2025, twelve employees: gross 10000.00 + employer pension 600.00 = wage tax 2500.00 +
// pension 1000.00 + net 7100.00, and the employer's social charges (1800.00) and the holiday
// accrual (800.00) stand on both sides, so debit and credit are 13200.00 each.
const std::string march_journal =
    R"~({"date":"2025-03-31","description":"Loonjournaal %s 03/2025 (12 werknemers)","lines":[)~"
    R"({"account_id":"48200","debit":"10000.00","credit":"0","description":"Brutoloon"},)"
    R"({"account_id":"48300","debit":"1800.00","credit":"0","description":"Sociale lasten werkgever"},)"
    R"({"account_id":"48300","debit":"600.00","credit":"0","description":"Pensioenpremie werkgever"},)"
    R"({"account_id":"48200","debit":"800.00","credit":"0","description":"Reservering vakantiegeld"},)"
    R"({"account_id":"17000","debit":"0","credit":"2500.00","description":"Loonheffing"},)"
    R"({"account_id":"16100","debit":"0","credit":"1000.00","description":"Pensioen te betalen"},)"
    R"({"account_id":"16100","debit":"0","credit":"7100.00","description":"Netto loon te betalen"},)"
    R"({"account_id":"16100","debit":"0","credit":"800.00","description":"Vakantiegeld reservering"},)"
    R"({"account_id":"17000","debit":"0","credit":"1800.00","description":"Sociale lasten te betalen"}],"issues":[]})";

// Puts the provider's kind in the place of the two characters "%s": "loket" gives "Loonjournaal
// loket 03/2025 (12 werknemers)". The text must keep that placeholder, because replace throws
// std::out_of_range when find has found nothing.
std::string journal_of(std::string_view kind) {
    std::string out = march_journal;
    out.replace(out.find("%s"), 2, kind);
    return out;
}

// Runs each case through test_connection and checks both sides: the result the caller gets and the
// request the service received. A failure found in the settings themselves must come before any
// request is sent.
TEST_F(PayrollServices, ConnectionTestsSendTheCredentialsAndNameWhatWentWrong) {
    struct Case {
        const char* name;
        std::shared_ptr<IntegrationProvider> provider;
        std::string method, target;
        RoutedFakeService::Reply reply;
        const char* config;
        const char* credentials;
        // Empty when the connection test must succeed; text is then empty too and is not compared.
        std::optional<Kind> kind;
        std::string text;
    };
    // One provider object serves several cases, and the loop later compares these pointers to tell
    // the SOAP service from the two that use a bearer key.
    const auto loket = std::make_shared<LoketProvider>();
    const auto employes = std::make_shared<EmployesProvider>();
    const auto nmbrs = std::make_shared<NmbrsProvider>();
    const char* key = R"({"api_key":"k-1"})";
    const char* login = R"({"username":"a@b.nl","token":"t-1"})";
    // A 401 must give InvalidCredentials, another failing status Provider, and an absent company
    // Config. The company "c 1" has to reach the path as "c%201". An api_key that is a number
    // counts as missing. The Nmbrs connection test goes by the status alone, so a fault in a 200
    // answer still passes. The target "/x" belongs to cases that must stop before asking anything.
    const std::vector<Case> cases = {
        {"loket accepts", loket, "GET", "/me", {200, "OK"}, "{}", key, std::nullopt, ""},
        {"loket refuses",
         loket,
         "GET",
         "/me",
         {401, "x"},
         "{}",
         key,
         Kind::InvalidCredentials,
         "Loket API-key afgewezen (401)"},
        {"loket fails", loket, "GET", "/me", {404, "x"}, "{}", key, Kind::Provider, "Loket /me returned 404 Not Found"},
        {"loket key a number",
         loket,
         "GET",
         "/me",
         {200, "OK"},
         "{}",
         R"({"api_key":5})",
         Kind::InvalidCredentials,
         "api_key missing"},
        {"employes accepts",
         employes,
         "GET",
         "/companies/c%201",
         {200, "OK"},
         R"({"company_id":"c 1"})",
         key,
         std::nullopt,
         ""},
        {"employes unknown company",
         employes,
         "GET",
         "/companies/c%201",
         {404, "x"},
         R"({"company_id":"c 1"})",
         key,
         Kind::Provider,
         "Employes /companies returned 404 Not Found"},
        {"employes refuses",
         employes,
         "GET",
         "/companies/c%201",
         {401, "x"},
         R"({"company_id":"c 1"})",
         key,
         Kind::InvalidCredentials,
         "Employes API-key afgewezen (401)"},
        {"employes without company", employes, "GET", "/x", {200, "OK"}, "{}", key, Kind::Config, "company_id missing"},
        {"employes key checked first",
         employes,
         "GET",
         "/x",
         {200, "OK"},
         "{}",
         "{}",
         Kind::InvalidCredentials,
         "api_key missing"},
        {"nmbrs accepts a fault with 200",
         nmbrs,
         "POST",
         "/CompanyService.asmx",
         {200, "OK", "<Fault/>"},
         "{}",
         login,
         std::nullopt,
         ""},
        {"nmbrs refuses",
         nmbrs,
         "POST",
         "/CompanyService.asmx",
         {401, "x"},
         "{}",
         login,
         Kind::InvalidCredentials,
         "Nmbrs username/token afgewezen (401)"},
        {"nmbrs fails",
         nmbrs,
         "POST",
         "/CompanyService.asmx",
         {500, "x"},
         "{}",
         login,
         Kind::Provider,
         "Nmbrs Company_GetCurrent returned 500 Internal Server Error"},
        {"nmbrs without token",
         nmbrs,
         "POST",
         "/x",
         {200, "OK"},
         "{}",
         R"({"username":"a@b.nl"})",
         Kind::InvalidCredentials,
         "token missing"},
    };
    for (const Case& c : cases) {
        // Drops the routes and recorded requests of the case before; without this the count of one
        // request would fail from the second case that sends one.
        service_.reset();
        service_.on(c.method, c.target, c.reply);
        const auto tested = c.provider->test_connection(call(c.config, c.credentials));
        // Success is expected exactly when the case names no kind. This has to be an ASSERT, since
        // the lines below read the error, which exists only on failure.
        ASSERT_EQ(tested.has_value(), !c.kind.has_value()) << c.name;
        if (c.kind) {
            EXPECT_EQ(tested.error().kind, *c.kind) << c.name;
            EXPECT_EQ(tested.error().text, c.text) << c.name;
        }
        // The ending of the expected text marks the cases refused on their settings, such as
        // "company_id missing". For these the fake must have seen nothing, and there is no request
        // to look at further.
        if (c.text.ends_with("missing")) {
            EXPECT_TRUE(service_.requests().empty()) << c.name;
            continue;
        }
        // Exactly one request also guards the call to front below, which needs a list that is not
        // empty.
        ASSERT_EQ(service_.requests().size(), 1U) << c.name;
        const auto request = service_.requests().front();
        // Nmbrs takes the username inside the XML body, while Loket and Employes take the key in
        // the Authorization header.
        if (c.provider == nmbrs) {
            // The double quotes are part of the header's value and must be sent along.
            EXPECT_EQ(request.header("SOAPAction"), "\"https://api.nmbrs.nl/Company_GetCurrent\"") << c.name;
            EXPECT_EQ(request.header("Content-Type"), "text/xml; charset=utf-8") << c.name;
            EXPECT_NE(request.body.find("<Username>a@b.nl</Username>"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(request.header("Authorization"), "Bearer k-1") << c.name;
        }
    }
}

// The runs share one database and one fake without a reset, so each step builds on the rows and
// requests left by those before it.
TEST_F(PayrollServices, LoketBooksTheMonthAfterTheCursorOnceAndWaitsForAMonthNotThereYet) {
    // The space and the slash test the escaping: they become "%20" and "%2F" in the path, where a
    // bare slash would start a new segment, but stay as they are in the stored external_id.
    const char* config = R"({"salary_administration_id":"adm 1/2"})";
    const char* key = R"({"api_key":"k-1"})";
    const std::string march = "/salaryadministrations/adm%201%2F2/monthly-totals?year=2025&month=03";
    // Amounts as text and as numbers with decimals: both read from their text, never a double.
    service_.on(march,
                {200, "OK",
                 R"({"grossSalary":"10000.00","employerSocialContributions":1800.00,)"
                 R"("employerPensionContribution":"600.00","holidayAllowanceAccrual":800.00,"wageTax":"2500.00",)"
                 R"("totalPensionContribution":1000.00,"netSalary":"7100.00","employeeCount":12,"extra":true})"});
    // The cursor names the last month done, so "2025-02" makes the provider ask for March 2025 and
    // return "2025-03".
    auto outcome = LoketProvider().sync(call(config, key, "2025-02"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(service_.targets(), std::vector<std::string>{march});
    EXPECT_EQ(outcome->events_processed, 1U);
    EXPECT_EQ(outcome->events_skipped, 0U);
    EXPECT_EQ(outcome->new_cursor, "2025-03");
    EXPECT_EQ(outcome->note, std::nullopt);
    const auto rows = events();
    ASSERT_EQ(rows.size(), 1U);
    // The payload is the answer parsed and written again: the number 1800.00 is stored as 1800.0,
    // text amounts keep their form, and the unknown member "extra" is kept. The journal still
    // shows 1800.00, the same two decimals for both forms.
    EXPECT_EQ(
        rows[0],
        "loket|adm 1/2-2025-03|payroll.monthly|pending_review|"
        R"({"grossSalary":"10000.00","employerSocialContributions":1800.0,"employerPensionContribution":"600.00",)"
        R"("holidayAllowanceAccrual":800.0,"wageTax":"2500.00","totalPensionContribution":1000.0,)"
        R"("netSalary":"7100.00","employeeCount":12,"extra":true}|)" +
            journal_of("loket"));

    // The same month again: nothing new, counted as skipped, the cursor still at the month.
    outcome = LoketProvider().sync(call(config, key, "2025-02"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->events_processed, 0U);
    EXPECT_EQ(outcome->events_skipped, 1U);
    EXPECT_EQ(outcome->new_cursor, "2025-03");

    // April is not there yet: no row, the cursor kept, a note for the user.
    outcome = LoketProvider().sync(call(config, key, "2025-03"));
    ASSERT_TRUE(outcome.has_value());
    // The last target is taken because the March requests are still recorded. No reply was set for
    // April, and Loket treats what the fake then answers as a month that is not available.
    EXPECT_EQ(service_.targets().back(), "/salaryadministrations/adm%201%2F2/monthly-totals?year=2025&month=04");
    EXPECT_EQ(outcome->events_processed, 0U);
    EXPECT_EQ(outcome->events_skipped, 0U);
    EXPECT_EQ(outcome->new_cursor, "2025-03");
    EXPECT_EQ(outcome->note, "integrations.payroll.period_not_available");
    EXPECT_EQ(events().size(), 1U);

    // Another integration reading the same administration (one made again, or a second one)
    // drafts no month the first one drafted; once that draft is rejected, it may.
    SyncContext again = call(config, key, "2025-02");
    // Company and administration stay the same and only the integration differs, so the check for
    // a month drafted before must look beyond the integration's own rows.
    again.integration_id = "int_again";
    outcome = LoketProvider().sync(again);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->events_processed, 0U);
    EXPECT_EQ(outcome->events_skipped, 1U);
    // A skipped month still moves the cursor on; otherwise the second integration would ask for
    // March on every run.
    EXPECT_EQ(outcome->new_cursor, "2025-03");
    EXPECT_EQ(events().size(), 1U);
    ASSERT_TRUE(pool_->execute("UPDATE integration_events SET match_status = 'rejected'").has_value());
    // The context still carries "2025-02", since the new cursor is returned in the outcome and not
    // written into the context, so this run asks for March again.
    outcome = LoketProvider().sync(again);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->events_processed, 1U);
    // The rejected row stays beside the new one, and both have the same external_id.
    EXPECT_EQ(events().size(), 2U);
}

// Each service has its own names for the same seven amounts, and both must map to the same nine
// lines. Nine come from seven because the social charges and the holiday accrual are each booked
// on both sides.
TEST_F(PayrollServices, EmployesAndNmbrsBookTheSameMonthTheSameWay) {
    service_.on("/companies/c%2F9/payruns/2025-03/totals",
                {200, "OK",
                 R"({"grossWages":"10000.00","employerContributions":"1800.00","employerPension":"600.00",)"
                 R"("holidayPayReservation":"800.00","payrollTax":"2500.00","pensionTotal":"1000.00",)"
                 R"("netPayable":"7100.00","employeeCount":12})"});
    auto outcome = EmployesProvider().sync(call(R"({"company_id":"c/9"})", R"({"api_key":"k"})", "2025-02"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->new_cursor, "2025-03");

    // Kept in a variable because the stored payload must equal it to the letter: the XML is stored
    // as received, unlike the JSON answers.
    const std::string answer =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Body><Journal_GetByYearMonthResponse xmlns=\"https://api.nmbrs.nl\"><JournalEntry>"
        "<GrossWages>10000.00</GrossWages><EmployerSocSec>1800.00</EmployerSocSec><EmployerPension>600.00</"
        "EmployerPension>"
        "<HolidayAllowance>800.00</HolidayAllowance><WageTax>2500.00</WageTax><PensionTotal>1000.00</PensionTotal>"
        "<NetWages>7100.00</NetWages><EmployeeCount>12</EmployeeCount></JournalEntry>"
        "</Journal_GetByYearMonthResponse></soap:Body></soap:Envelope>";
    service_.on("POST", "/CompanyService.asmx", {200, "OK", answer, "", "text/xml; charset=utf-8"});
    // The ampersand in "A&B" has to be escaped as "&amp;" in the request, or the XML would not be
    // well-formed; the external_id keeps it plain.
    outcome = NmbrsProvider().sync(call(R"({"company_id":"A&B"})", R"({"username":"u","token":"t"})", "2025-02"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->new_cursor, "2025-03");
    const auto soap = service_.requests().back();
    EXPECT_EQ(soap.header("SOAPAction"), "\"https://api.nmbrs.nl/Journal_GetByYearMonth\"");
    // The month goes out as 3, without the leading zero that Loket and Employes get in "03". The
    // match covers the indentation and the line end as well.
    EXPECT_NE(soap.body.find("    <Journal_GetByYearMonth xmlns=\"https://api.nmbrs.nl\"><CompanyId>A&amp;B</CompanyId>"
                             "<Year>2025</Year><Month>3</Month></Journal_GetByYearMonth>\n"),
              std::string::npos)
        << soap.body;

    const auto rows = events();
    ASSERT_EQ(rows.size(), 2U);
    // Nmbrs comes first although it ran second, because "A&B-2025-03" sorts before "c/9-2025-03".
    EXPECT_EQ(rows[0], "nmbrs|A&B-2025-03|payroll.monthly|pending_review|" + answer + "|" + journal_of("nmbrs"));
    // Only the start and the end of this row are compared, so the stored Employes payload between
    // them is not checked here.
    EXPECT_TRUE(rows[1].starts_with("employes|c/9-2025-03|payroll.monthly|pending_review|")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with("|" + journal_of("employes"))) << rows[1];
}

// Separates two outcomes that both store nothing: a month not available yet, which is a success
// with a note and an unmoved cursor, and a failed answer, which is an error.
TEST_F(PayrollServices, MonthsNotThereYetAndFailedAnswersStoreNothing) {
    struct Case {
        const char* name;
        std::shared_ptr<IntegrationProvider> provider;
        RoutedFakeService::Reply reply;
        std::optional<std::string> error;  // none: the month is not available
    };
    const auto employes = std::make_shared<EmployesProvider>();
    const auto nmbrs = std::make_shared<NmbrsProvider>();
    const auto loket = std::make_shared<LoketProvider>();
    // The same status can mean different things: a 404 is a month not there yet for Employes but
    // an error for Nmbrs, which shows an absent month by a 200 answer without a JournalEntry, even
    // when GrossWages stands elsewhere in it. The document with a DOCTYPE must fail in parsing, so
    // its entity never becomes an amount.
    const std::vector<Case> cases = {
        {"employes 404", employes, {404, "x"}, std::nullopt},
        {"employes 401", employes, {401, "x"}, "Employes /payruns returned 401 Unauthorized"},
        {"employes not json", employes, {200, "OK", "{"}, "parse JSON: "},
        {"loket 401", loket, {401, "x"}, "Loket /monthly-totals returned 401 Unauthorized"},
        {"nmbrs without a journal", nmbrs, {200, "OK", "<r><GrossWages>5</GrossWages></r>"}, std::nullopt},
        {"nmbrs fault as 500",
         nmbrs,
         {500, "x", "<Fault/>"},
         "Nmbrs Journal_GetByYearMonth returned 500 Internal Server Error"},
        {"nmbrs 404", nmbrs, {404, "x"}, "Nmbrs Journal_GetByYearMonth returned 404 Not Found"},
        {"nmbrs doctype",
         nmbrs,
         {200, "OK",
          "<!DOCTYPE r [<!ENTITY big 'x'>]><r><JournalEntry><GrossWages>&big;</GrossWages></JournalEntry></r>"},
         "parse XML: "},
    };
    for (const Case& c : cases) {
        service_.reset();
        // The reply is set on the routes of all three services, so a case needs to name only its
        // provider.
        service_.on("/companies/c/payruns/2025-03/totals", c.reply);
        service_.on("/salaryadministrations/c/monthly-totals?year=2025&month=03", c.reply);
        service_.on("POST", "/CompanyService.asmx", c.reply);
        // Settings and credentials hold what any of the three providers asks for; each must put up
        // with the members meant for the others.
        const auto outcome = c.provider->sync(call(R"({"company_id":"c","salary_administration_id":"c"})",
                                                   R"({"api_key":"k","username":"u","token":"t"})", "2025-02"));
        // One request per run, also after a 401 or a 500: the provider does not try again within
        // the same sync.
        EXPECT_EQ(service_.requests().size(), 1U) << c.name;
        if (c.error) {
            ASSERT_FALSE(outcome.has_value()) << c.name;
            // A 401 during a sync is of kind Provider, whereas the connection test reports the
            // same status as InvalidCredentials.
            EXPECT_EQ(outcome.error().kind, Kind::Provider) << c.name;
            // Only the start is compared, because after "parse JSON: " and "parse XML: " the
            // parser's own words follow.
            EXPECT_TRUE(outcome.error().text.starts_with(*c.error)) << c.name << ": " << outcome.error().text;
        } else {
            ASSERT_TRUE(outcome.has_value()) << c.name;
            // With the cursor still at "2025-02" the next run asks for March again, so a late
            // month is not passed over.
            EXPECT_EQ(outcome->new_cursor, "2025-02") << c.name;
            EXPECT_EQ(outcome->note, "integrations.payroll.period_not_available") << c.name;
        }
    }
    // One check after the loop covers every case, since they all write to the same database.
    EXPECT_TRUE(events().empty());
    const auto missing = LoketProvider().sync(call("{}", R"({"api_key":"k"})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "salary_administration_id missing");
}

// Follows one month the whole way: synced into a draft, confirmed, and read back as booked
// transaction lines.
TEST_F(PayrollServices, TheMonthsJournalBooksBalancedWhenConfirmed) {
    // These are the four accounts the nine lines use; they must exist in the company's ledger
    // before the draft can be booked on them.
    ASSERT_TRUE(pool_
                    ->execute("INSERT INTO ledger_accounts (company_id, id, description, account_type) SELECT 'acme', "
                              "id, 'Loon', 'Balance' FROM (SELECT '48200' AS id UNION SELECT '48300' UNION SELECT "
                              "'17000' UNION SELECT '16100')")
                    .has_value());
    ASSERT_TRUE(pool_
                    ->execute("INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', "
                              "'MEM', 'Memoriaal', 'Memorial')")
                    .has_value());
    service_.on("/companies/c/payruns/2025-03/totals",
                {200, "OK",
                 R"({"grossWages":"10000.00","employerContributions":"1800.00","employerPension":"600.00",)"
                 R"("holidayPayReservation":"800.00","payrollTax":"2500.00","pensionTotal":"1000.00",)"
                 R"("netPayable":"7100.00","employeeCount":12})"});
    ASSERT_TRUE(EmployesProvider().sync(call(R"({"company_id":"c"})", R"({"api_key":"k"})", "2025-02")).has_value());
    auto draft = pool_->query_optional("SELECT id FROM integration_events");
    // Two checks are needed: the first that the query ran, the second that it found a row. The
    // query needs no filter, because the one sync above made the only draft.
    ASSERT_TRUE(draft.has_value() && draft->has_value());
    auto booked = confirm_draft(*pool_, "acme", (*draft)->get_at<std::string>(0).value(), std::string("MEM"), false);
    ASSERT_TRUE(booked.has_value()) << booked.error().to_string();
    // The CASE gives NULL for lines of the other side, and SUM leaves NULL out, so each sum covers
    // one side only.
    auto totals = pool_->query_optional(
        "SELECT COUNT(*), SUM(CASE debit_credit WHEN 'Debit' THEN CAST(amount AS REAL) END), SUM(CASE debit_credit "
        "WHEN 'Credit' THEN CAST(amount AS REAL) END), MIN(effective_date) FROM transaction_lines");
    ASSERT_TRUE(totals.has_value() && totals->has_value());
    // The lines are booked one for one and not merged per account: three on 16100 and two each on
    // 48200, 48300 and 17000 make nine.
    EXPECT_EQ((*totals)->get_at<std::int64_t>(0).value(), 9);
    // 10000 + 1800 + 600 + 800 = 13200. Comparing doubles for equality holds here because the
    // amounts are whole numbers, which a double adds exactly at this size.
    EXPECT_EQ((*totals)->get_at<double>(1).value(), 13200.0);
    EXPECT_EQ((*totals)->get_at<double>(2).value(), 13200.0);
    // The booking falls on the last day of the month. Dates written year first sort as text in
    // date order, so MIN gives the earliest.
    EXPECT_EQ((*totals)->get_at<std::string>(3).value(), "2025-03-31");
}

}  // namespace
