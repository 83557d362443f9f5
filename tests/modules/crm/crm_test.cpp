// The CRM relation sync on a migrated database and both CRM services against fake services on
// loopback: relations created, updated and missing through their mappings, overlapping runs
// that must not duplicate a relation, paging, skipped records and the services' error texts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "modules/crm/providers.hpp"
#include "modules/crm/relation_sync.hpp"
#include "support/bounded_sync.hpp"
#include "support/fake_services.hpp"
#include "support/migrated_database.hpp"
#include "support/routed_fake_service.hpp"

namespace {

using namespace integrations;
using namespace integrations::crm;
using test_support::RoutedFakeService;
using Kind = IntegrationError::Kind;

// Runs upsert_relation and the two CRM providers against a migrated database, with service_
// playing the remote side. A test scripts service_ with targets and replies, hands call() to a
// provider or to upsert_relation, then reads the outcome back through relations() or rows().
// call() puts the address of service_ into the config, which is how a provider reaches the fake
// instead of the real host. context_ and the database live for one test, so several runs inside a
// test build on each other's rows while separate tests start without them.
class Crm : public test_support::MigratedDatabaseTest {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    // The pool is handed to context_ after the base has set up and before the test body runs, so
    // each SyncContext that call() builds reaches the migrated database.
    void SetUp() override {
        MigratedDatabaseTest::SetUp();
        context_.pool = pool_;
    }

    // Config and credentials come in as JSON text so that a case can also pass wrongly typed
    // values, such as a number for a token. The integration id ends up in the mapping row; the
    // company decides which relations are touched.
    SyncContext call(std::string config_text = "{}", std::string credentials_text = "{}",
                     std::string integration = "int_crm", std::string company = "acme") {
        json::Value config = json::Value::parse(config_text);
        // An address already present is left alone, whatever its type. A case with
        // "mock_base_url":7 therefore gives the provider no usable mock address and makes it go on
        // to the company_domain checks.
        if (!config.contains("mock_base_url")) config["mock_base_url"] = service_.root();
        return SyncContext{context_,
                           std::move(integration),
                           std::move(company),
                           std::move(config),
                           json::Value::parse(credentials_text),
                           std::nullopt,
                           false};
    }

    std::vector<std::string> rows(std::string_view sql) { return test_support::rows_as_text(*pool_, sql); }

    // Reads each relation next to its mapping in one line, with NULL shown as "-" and an empty
    // text as nothing between two bars. The inner join hides a mapping whose relation is gone, so
    // tests about that count the tables directly. The order is by source and then by external id
    // as text, which keeps comparisons stable.
    std::vector<std::string> relations() {
        return rows(
            "SELECT r.name, r.email, r.telephone, r.website, r.street_address_street, r.street_address_city, "
            "r.street_address_postal_code, r.street_address_country, r.tax_ident, m.source, m.external_id, "
            "m.integration_id FROM relations r JOIN relation_external_mappings m ON m.company_id = r.company_id AND "
            "m.relation_id = r.id ORDER BY m.source, m.external_id");
    }

    IntegrationsContext context_;
    RoutedFakeService service_;
};

// Fills in just the id and the name. The other fields stay absent, which on an update means "keep
// what is stored" and not "clear it".
CrmRelationRecord record(std::string id, std::string name) {
    CrmRelationRecord out;
    out.external_id = std::move(id);
    out.name = std::move(name);
    return out;
}

TEST_F(Crm, ARecordCreatesItsRelationOnceAndLaterRunsUpdateIt) {
    CrmRelationRecord first = record("c-1", "Bakkerij Jansen");
    first.email = "info@jansen.nl";
    first.phone = "010-1234567";
    first.city = "Rotterdam";
    ASSERT_EQ(upsert_relation(call(), "hubspot", first).value(), UpsertOutcome::Created);
    // The absent website and tax number are stored as NULL, the absent street and postal code as
    // empty text, and the absent country falls back to NL.
    EXPECT_EQ(relations(), std::vector<std::string>{
                               "Bakkerij Jansen|info@jansen.nl|010-1234567|-||Rotterdam||NL|-|hubspot|c-1|int_crm"});
    // Comparing the timestamps inside SQL gives 1 where the two are equal, which shows that one
    // insert stamped both without the test having to know the time.
    const auto ids = rows(
        "SELECT r.id, r.created_at = r.updated_at, m.created_at = m.last_synced_at FROM relations r JOIN "
        "relation_external_mappings m ON m.relation_id = r.id");
    ASSERT_EQ(ids.size(), 1U);
    // The id is "rel_" and 32 lowercase hex digits; the two trailing 1s are the timestamp
    // comparisons from the query.
    EXPECT_TRUE(std::regex_match(ids[0], std::regex("rel_[0-9a-f]{32}\\|1\\|1"))) << ids[0];

    // A local rename is undone; absent values keep what is stored; an empty text is a value.
    ASSERT_TRUE(pool_->execute("UPDATE relations SET name = 'Local' WHERE company_id = 'acme'").has_value());
    // Email, phone and city are not set again here, so the stored ones have to survive the update.
    CrmRelationRecord again = record("c-1", "Bakkerij Jansen BV");
    again.website = "";
    again.country = "Belgium";
    // A second integration of the same CRM updates the same relation; the mapping keeps its creator.
    ASSERT_EQ(upsert_relation(call("{}", "{}", "int_other"), "hubspot", again).value(), UpsertOutcome::Updated);
    // Website goes from NULL to empty text and country from NL to Belgium. The last column still
    // reads int_crm although int_other made this run.
    EXPECT_EQ(relations(), std::vector<std::string>{"Bakkerij Jansen BV|info@jansen.nl|010-1234567||"
                                                    "|Rotterdam||Belgium|-|hubspot|c-1|int_crm"});

    // The same outside id under another CRM is another relation.
    ASSERT_EQ(upsert_relation(call(), "pipedrive", record("c-1", "Jansen")).value(), UpsertOutcome::Created);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM relations").front(), "2");
}

TEST_F(Crm, AMappingWhoseRelationIsGoneIsCountedAsSkippedAndOnlyTouched) {
    {
        // SQLite keeps the foreign_keys setting per connection, so the switch and the insert must
        // go through the same one. The block ends the hold on it before upsert_relation needs the
        // pool.
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE((*connection)->execute("PRAGMA foreign_keys = OFF").has_value());
        ASSERT_TRUE((*connection)
                        ->execute("INSERT INTO relation_external_mappings (id, company_id, relation_id, source, "
                                  "external_id, integration_id, last_synced_at, created_at) VALUES ('m1', 'acme', "
                                  "'rel_gone', 'hubspot', 'c-9', 'int_crm', 'then', 'then')")
                        .has_value());
        // Switched back on before the connection returns to the pool; otherwise whoever gets it
        // next would write without foreign key checks.
        ASSERT_TRUE((*connection)->execute("PRAGMA foreign_keys = ON").has_value());
    }
    const auto upserted = upsert_relation(call(), "hubspot", record("c-9", "Gone"));
    // value() throws on an error, so the dereference of upserted below is reached only with an
    // outcome in it.
    ASSERT_EQ(upserted.value(), UpsertOutcome::RelationMissing);
    SyncOutcome outcome;
    // count() sorts outcomes into the two totals: the missing relation adds 1 to skipped, and
    // Created and Updated add 1 each to processed, giving 1 and 2.
    count(outcome, *upserted);
    count(outcome, UpsertOutcome::Created);
    count(outcome, UpsertOutcome::Updated);
    EXPECT_EQ(outcome.events_skipped, 1U);
    EXPECT_EQ(outcome.events_processed, 2U);
    // The orphaned mapping does not bring its relation back, even though the record carries a name
    // to create one from.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM relations").front(), "0");
    // The row was inserted with the text 'then', so any other value proves that the sync stamped
    // it.
    EXPECT_NE(rows("SELECT last_synced_at FROM relation_external_mappings").front(), "then");
}

TEST_F(Crm, FailuresAndOverlappingRunsLeaveNoRelationWithoutItsMapping) {
    // The company "nobody" does not exist, so the database refuses the write. The error has to
    // come back as a storage error with the database's own text, and no half-made relation may
    // stay behind.
    const auto unknown = upsert_relation(call("{}", "{}", "int_crm", "nobody"), "hubspot", record("c-1", "X"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, Kind::Storage);
    EXPECT_NE(unknown.error().text.find("company_id does not reference an existing company"), std::string::npos);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM relations").front(), "0");

    // Four runs at once over the same records: each record ends with one relation and one mapping.
    std::vector<std::thread> runs;
    // Raised from four threads at once, hence atomic. The threads only count, and the assertions
    // wait until they have joined.
    std::atomic<int> failures{0};
    for (int run = 0; run < 4; ++run) {
        // Captures by reference, which holds because every thread is joined before failures and
        // runs go out of scope.
        runs.emplace_back([&] {
            for (int item = 0; item < 10; ++item) {
                // Four runs with the ids "0" to "9" make 40 calls for 10 distinct records. A call
                // that loses the race for a record must still succeed, since an error of any kind
                // counts as a failure.
                if (!upsert_relation(call(), "pipedrive", record(std::to_string(item), "Org"))) ++failures;
            }
        });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(failures.load(), 0);
    // Ten relations as well as ten mappings: a run that created a relation and then found the
    // mapping already taken would show up as an eleventh relation.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM relations").front(), "10");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM relation_external_mappings").front(), "10");
}

TEST_F(Crm, ConnectionTestsSendTheCredentialsAndNameWhatWentWrong) {
    // One row of the table. An empty kind means the connection test must succeed, and text is then
    // not compared. Rows that should fail before reaching the service route "/x", a target no
    // provider asks for.
    struct Case {
        const char* name;
        std::shared_ptr<IntegrationProvider> provider;
        std::string target;
        RoutedFakeService::Reply reply;
        const char* config;
        const char* credentials;
        std::optional<Kind> kind;
        std::string text;
    };
    const auto hubspot = std::make_shared<HubSpotProvider>();
    const auto pipedrive = std::make_shared<PipedriveProvider>();
    // Longer than what an error text quotes: the expected message holds the first 200 characters
    // and an ellipsis.
    const std::string long_body(300, 'x');
    const char* token = R"({"access_token":"pat-1"})";
    // Contains "+" and "/", which have to arrive as %2B and %2F in the query; a bare "+" is
    // commonly read as a space there.
    const char* api = R"({"api_token":"a+b/c"})";
    const std::string me = "/users/me?api_token=a%2Bb%2Fc";
    // The failing replies carry the reason phrase "x" while the expected texts say "Internal
    // Server Error" and "Not Found", so the phrase must be derived from the status number and not
    // copied from the answer.
    const std::vector<Case> cases = {
        {"hubspot accepts", hubspot, "/account-info/v3/details", {204, "No Content"}, "{}", token, std::nullopt, ""},
        {"hubspot refuses",
         hubspot,
         "/account-info/v3/details",
         {401, "x"},
         "{}",
         token,
         Kind::InvalidCredentials,
         "HubSpot wees het access-token af (401)"},
        {"hubspot fails",
         hubspot,
         "/account-info/v3/details",
         {500, "x", long_body},
         "{}",
         token,
         Kind::Provider,
         "HubSpot /account-info returned 500 Internal Server Error: " + std::string(200, 'x') + "\u2026"},
        {"hubspot without token",
         hubspot,
         "/x",
         {200, "OK"},
         "{}",
         R"({"access_token":7})",
         Kind::InvalidCredentials,
         "access_token missing"},
        {"pipedrive accepts", pipedrive, me, {200, "OK"}, "{}", api, std::nullopt, ""},
        {"pipedrive refuses",
         pipedrive,
         me,
         {401, "x"},
         "{}",
         api,
         Kind::InvalidCredentials,
         "Pipedrive wees het API-token af (401)"},
        {"pipedrive fails",
         pipedrive,
         me,
         {404, "x", "gone"},
         "{}",
         api,
         Kind::Provider,
         "Pipedrive /users/me returned 404 Not Found: gone"},
        {"pipedrive token first",
         pipedrive,
         "/x",
         {200, "OK"},
         R"({"mock_base_url":7})",
         "{}",
         Kind::InvalidCredentials,
         "api_token missing"},
        {"pipedrive without domain",
         pipedrive,
         "/x",
         {200, "OK"},
         R"({"mock_base_url":7,"company_domain":""})",
         api,
         Kind::Config,
         "company_domain missing"},
        {"pipedrive domain with a host in it",
         pipedrive,
         "/x",
         {200, "OK"},
         R"({"mock_base_url":7,"company_domain":"evil.example/x?"})",
         api,
         Kind::Config,
         "company_domain is not a host name"},
    };
    for (const Case& c : cases) {
        // Drops the routes and recorded requests of the previous case; without this the checks on
        // requests() below would see old traffic.
        service_.reset();
        service_.on(c.target, c.reply);
        const auto tested = c.provider->test_connection(call(c.config, c.credentials));
        // Stops the whole table on a mismatch, because the lines below read tested.error(), which
        // exists only when the call failed.
        ASSERT_EQ(tested.has_value(), !c.kind.has_value()) << c.name;
        if (c.kind) {
            EXPECT_EQ(tested.error().kind, *c.kind) << c.name;
            EXPECT_EQ(tested.error().text, c.text) << c.name;
        }
        // Picks the rows where a credential is absent, as opposed to refused with a 401. The
        // absence must be noticed before anything is sent.
        if (c.kind == Kind::InvalidCredentials && c.text.ends_with("missing")) {
            EXPECT_TRUE(service_.requests().empty()) << c.name;
        }
        // The row without a token sends nothing, so the emptiness check also guards the call to
        // front().
        if (c.provider == hubspot && !service_.requests().empty()) {
            EXPECT_EQ(service_.requests().front().header("Authorization"), "Bearer pat-1") << c.name;
        }
    }
    EXPECT_EQ(pipedrive_address(json::Value::parse(R"({"company_domain":"uwbedrijf"})")).value(),
              "https://uwbedrijf.pipedrive.com/api/v1");
}

TEST_F(Crm, HubSpotPagesThroughCompaniesIntoRelations) {
    // Compared text for text with what the provider sent, so a change to the page size, or to the
    // list of properties or its order, has to be made here too.
    const std::string first =
        "/crm/v3/objects/companies?limit=100&properties=name,domain,phone,city,country,zip,address,vat_id";
    // Of the four records only 101 is usable: 102 has a number for an id where text is expected,
    // 103 has no name and 104 has no properties at all.
    service_.on(first, {200, "OK",
                        R"({"results":[)"
                        R"({"id":"101","properties":{"name":"Acme BV","domain":"acme.nl","phone":"","city":"Delft",)"
                        R"("zip":"2611AA","country":"Netherlands","address":"Markt 1","vat_id":"NL001B01"}},)"
                        R"({"id":102,"properties":{"name":"Number id"}},)"
                        R"({"id":"103","properties":{"domain":"no-name.nl"}},)"
                        R"({"id":"104"}],"paging":{"next":{"after":"a/b="}}})"});
    // The page token "a/b=" from the first answer must be percent-encoded when it is sent back.
    service_.on(first + "&after=a%2Fb%3D",
                {200, "OK", R"({"results":[{"id":"105","properties":{"name":"Second page"}}]})"});
    auto outcome = HubSpotProvider().sync(call("{}", R"({"access_token":"pat-1"})"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(service_.targets(), (std::vector<std::string>{first, first + "&after=a%2Fb%3D"}));
    // Records 101 and 105. The three unusable ones are dropped before they reach the count and do
    // not appear as skipped either.
    EXPECT_EQ(outcome->events_processed, 2U);
    EXPECT_EQ(outcome->events_skipped, 0U);
    // No cursor is handed back, which fits the run below starting at the first page again.
    EXPECT_EQ(outcome->new_cursor, std::nullopt);
    // The empty phone of 101 is stored as NULL rather than as empty text. Company 105 has no
    // country and gets NL.
    EXPECT_EQ(relations(), (std::vector<std::string>{
                               "Acme BV|-|-|acme.nl|Markt 1|Delft|2611AA|Netherlands|NL001B01|hubspot|101|int_crm",
                               "Second page|-|-|-||||NL|-|hubspot|105|int_crm"}));

    // The next run reads everything again and updates; an empty domain leaves the web site.
    service_.reset();
    service_.on(first, {200, "OK",
                        R"({"results":[{"id":"101","properties":{"name":"Acme","domain":""}}],)"
                        R"("paging":{"next":{"after":"z"}}})"});
    // An empty page ends the run even though it names a further page "y"; the two targets counted
    // below show that "y" is not asked for.
    service_.on(first + "&after=z", {200, "OK", R"({"results":[],"paging":{"next":{"after":"y"}}})"});
    outcome = HubSpotProvider().sync(call("{}", R"({"access_token":"pat-1"})"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->events_processed, 1U);
    EXPECT_EQ(service_.targets().size(), 2U);
    EXPECT_EQ(relations().front(), "Acme|-|-|acme.nl|Markt 1|Delft|2611AA|Netherlands|NL001B01|hubspot|101|int_crm");

    // A next page that names one already read ends the run instead of going round forever.
    service_.reset();
    // The pages go first, y, z and back to y. With a loop of two pages, comparing a token with
    // just the one before it would not notice, so the run has to remember each token it has seen.
    service_.on(first, {200, "OK", R"({"results":[{"id":"101"}],"paging":{"next":{"after":"y"}}})"});
    service_.on(first + "&after=y", {200, "OK", R"({"results":[{"id":"101"}],"paging":{"next":{"after":"z"}}})"});
    service_.on(first + "&after=z", {200, "OK", R"({"results":[{"id":"101"}],"paging":{"next":{"after":"y"}}})"});
    outcome = HubSpotProvider().sync(call("{}", R"({"access_token":"pat-1"})"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text, "HubSpot /companies named a page it had already sent");
    // The first page, y and z are fetched once each; the second y is recognised before it is
    // requested.
    EXPECT_EQ(service_.targets().size(), 3U);

    service_.reset();
    service_.on(first, {401, "x", "no"});
    outcome = HubSpotProvider().sync(call("{}", R"({"access_token":"pat-1"})"));
    ASSERT_FALSE(outcome.has_value());
    // During a sync a 401 is reported as a provider error with the status text, unlike
    // test_connection, which turns the same status into InvalidCredentials.
    EXPECT_EQ(outcome.error().kind, Kind::Provider);
    EXPECT_EQ(outcome.error().text, "HubSpot /companies returned 401 Unauthorized: no");
}

TEST_F(Crm, PipedrivePagesByOffsetIntoRelations) {
    const std::string page = "/organizations?api_token=tok&start=";
    // For 42 the first email that is not empty is taken, and a phone given as bare text instead of
    // a list is ignored. The ids 42.5 and "43" are not whole numbers in JSON and 44 has no name,
    // so none of the three is stored.
    service_.on(page + "0&limit=500",
                {200, "OK",
                 R"({"data":[)"
                 R"({"id":42,"name":"Org 42","email":[{"value":""},{"value":"a@b.nl"}],"phone":"0101",)"
                 R"("website":"","address":"Kade 2, Utrecht"},)"
                 R"({"id":42.5,"name":"Fraction"},{"id":"43","name":"Text id"},{"id":44}],)"
                 R"("additional_data":{"pagination":{"more_items_in_collection":true}}})"});
    // The next offset is 500 although the first page held four records: it moves by the page
    // limit, not by the number received. An empty name is accepted here, whereas a missing one is
    // not.
    service_.on(
        page + "500&limit=500",
        {200, "OK",
         R"({"data":[{"id":45,"name":""}],"additional_data":{"pagination":{"more_items_in_collection":false}}})"});
    auto outcome = PipedriveProvider().sync(call("{}", R"({"api_token":"tok"})"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(service_.targets(), (std::vector<std::string>{page + "0&limit=500", page + "500&limit=500"}));
    EXPECT_EQ(outcome->events_processed, 2U);
    // The address goes whole into the street column, and city and postal code stay empty.
    EXPECT_EQ(relations(), (std::vector<std::string>{"Org 42|a@b.nl|-||Kade 2, Utrecht|||NL|-|pipedrive|42|int_crm",
                                                     "|-|-|-||||NL|-|pipedrive|45|int_crm"}));

    service_.reset();
    service_.on(page + "0&limit=500", {500, "x", "down"});
    outcome = PipedriveProvider().sync(call("{}", R"({"api_token":"tok"})"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text, "Pipedrive /organizations returned 500 Internal Server Error: down");
}

}  // namespace

namespace {

TEST_F(Crm, EndlessPagesStopAtTheRunsBoundsWithWhatTheyStored) {
    // Each page is full, new and names a further one, for as long as it is asked.
    std::atomic<int> served{0};
    // Answers any target without a route. With n at 1 a HubSpot page holds company "1" and names
    // page "p1", while a Pipedrive page holds organization 1 as a number, since each provider
    // accepts just its own kind of id.
    service_.fallback([&](const RoutedFakeService::Request& request) {
        const std::string n = std::to_string(++served);
        if (request.target.starts_with("/organizations")) {
            return RoutedFakeService::Reply{
                200, "OK",
                R"({"data":[{"id":)" + n + R"(,"name":"Org )" + n +
                    R"("}],)"
                    R"("additional_data":{"pagination":{"more_items_in_collection":true}}})"};
        }
        return RoutedFakeService::Reply{200, "OK",
                                        R"({"results":[{"id":")" + n + R"(","properties":{"name":"Co )" + n +
                                            R"("}}],"paging":{"next":{"after":"p)" + n + R"("}}})"};
    });
    struct Case {
        const char* name;
        // A reference, so both providers are declared before the loop and outlive the cases.
        const IntegrationProvider& provider;
        const char* credentials;
    };
    const HubSpotProvider hubspot;
    const PipedriveProvider pipedrive;
    for (const Case& c : {Case{"hubspot", hubspot, R"({"access_token":"pat-1"})"},
                          Case{"pipedrive", pipedrive, R"({"api_token":"tok"})"}}) {
        SCOPED_TRACE(c.name);
        // Each provider gets its own integration id, int_hubspot or int_pipedrive, so the runs of
        // one do not count as runs of the other.
        auto capped = test_support::expect_bounded_runs(
            c.provider, call("{}", c.credentials, std::string("int_") + c.name), 4, served);
        ASSERT_TRUE(capped.has_value());
        // Each page carries one record, so a run held to 4 pages has processed 4.
        EXPECT_EQ(capped->events_processed, 4U);
        // Filtered by source because both providers write to the same database: after the second
        // case the table holds the rows of both.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM relation_external_mappings WHERE source = '" + std::string(c.name) + "'"),
                  std::vector<std::string>{"4"});
    }
}

}  // namespace
