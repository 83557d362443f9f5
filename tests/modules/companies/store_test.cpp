// The companies module over a real database: the purge of a company with data in every
// company table (and its rollback), the scenario copy's rollback, the SQL dump replayed into an
// empty database, the consistent database copy, the visible companies per caller, and the demo
// seed without the writer of its template.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/companies/backup.hpp"
#include "modules/companies/demo.hpp"
#include "modules/companies/public/demo_templates.hpp"
#include "modules/companies/rules.hpp"
#include "modules/companies/store.hpp"
#include "modules/ledger/public/periods.hpp"
#include "sql/table_rows.hpp"
#include "support/api_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Runs the store functions on the fixture's database and the listings through the HTTP handler.
// Helpers fill a company with rows and count them per table, so a test can compare the state
// before and after an operation. Each test has its own fixture object, which lets it add triggers
// or remove companies freely. The handler is declared after the fixture and so is destroyed before
// it.
class CompanyStore : public ::testing::Test {
protected:
    sqlite::Pool& pool() { return fixture_.pool(); }
    std::shared_ptr<sqlite::Pool> shared_pool() { return fixture_.state().pool; }

    // Meant for queries that return exactly one row with a number, as SELECT COUNT(*) does even on
    // an empty table. The row is read without a further check.
    std::int64_t count(const std::string& sql) {
        auto row = pool().query_optional(sql);
        EXPECT_TRUE(row.has_value()) << sql;
        return (*row)->get_at<std::int64_t>(0).value();
    }

    // Rows of the company in every company-scoped table, by table.
    std::map<std::string, std::int64_t> rows_by_table(const std::string& company) {
        // One connection serves both the list of tables and all the counts, and goes back to the
        // pool when the function returns.
        auto connection = pool().acquire();
        auto tables = companies::store::company_scoped_tables(**connection);
        EXPECT_TRUE(tables.has_value());
        std::map<std::string, std::int64_t> out;
        for (const auto& table : *tables) {
            // A table name cannot be a bound parameter, so it is put into the text in quotes; it
            // comes from the module's own list. The company id is bound.
            auto row =
                (*connection)->query_optional("SELECT COUNT(*) FROM \"" + table + "\" WHERE company_id = ?1", company);
            // Tables without rows are stored as 0 instead of being left out, so comparing two of
            // these maps compares every table in the list.
            out[table] = (*row)->get_at<std::int64_t>(0).value();
        }
        return out;
    }

    // Seeds the demo books and a row in further company tables.
    void fill(const std::string& company) {
        // A failed ASSERT in a helper leaves only the helper; the test that called it runs on,
        // already marked as failed.
        ASSERT_TRUE(demo_fixture::seed_demo_company(shared_pool(), company, false).has_value());
        apitest::exec(pool(), "INSERT INTO settings (company_id, key, value) VALUES (?1, 'company_kvk', '1')", company);
        apitest::exec(pool(),
                      "INSERT INTO time_entries (company_id, action, minutes, entry_date) VALUES (?1, 'x', 5, "
                      "'2025-01-01')",
                      company);
        apitest::exec(pool(),
                      "INSERT INTO vat_codes (company_id, id, description, rate) VALUES (?1, 'H21', 'Hoog', '21')",
                      company);
        // Adds the fiscal periods of 2025 through the ledger module's own repository instead of by
        // plain SQL.
        auto periods = ledger::PeriodRepository(shared_pool()).ensure_fiscal_periods(company, 2025);
        ASSERT_TRUE(periods.has_value());
    }

    api::Response call(const std::string& method, const std::string& target, const std::string& session) {
        // The handler is made on the first call and then reused, so tests that only use the store
        // never build one.
        if (!handler_) handler_ = fixture_.handler();
        api::Request request = apitest::make_request(method, target, {{"x-session-id", session}});
        return handler_(request);
    }

    std::vector<std::string> listed_ids(const std::string& path, const std::string& session) {
        const auto response = call("GET", path, session);
        EXPECT_EQ(response.status, 200) << response.body;
        std::vector<std::string> ids;
        // The parsed answer is kept in a variable because the loop below walks a reference into
        // it.
        const Json answer = Json::parse(response.body);
        // The ids keep the order of the answer, so the tests that compare lists check the sorting
        // as well as the content.
        for (const auto& item : answer["items"]) ids.push_back(item["id"].get<std::string>());
        return ids;
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(CompanyStore, PurgeRemovesEveryRowOfTheCompanyAndNothingElse) {
    // Both companies get the same kinds of rows, so a delete that forgets its company condition
    // shows up as a loss in acme.
    fill("beta");
    fill("acme");
    const auto acme_before = rows_by_table("acme");
    const auto beta_before = rows_by_table("beta");
    // These tables must have rows beforehand; otherwise finding zero rows after the purge would
    // prove nothing.
    EXPECT_GT(beta_before.at("transaction_lines"), 0);
    EXPECT_GT(beta_before.at("groups"), 0);
    EXPECT_GT(beta_before.at("user_companies"), 0);
    // Taken after the seeding, so only the purge itself can change the number. Audit entries
    // outlive the company they are about.
    const auto audit_before = count("SELECT COUNT(*) FROM audit_log");

    ASSERT_TRUE(companies::store::purge_company(pool(), "beta", {}).has_value());

    for (const auto& [table, rows] : rows_by_table("beta")) EXPECT_EQ(rows, 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE id = 'beta'"), 0);
    // The whole map is compared, so one row too few or too many in any listed table fails the
    // test.
    EXPECT_EQ(rows_by_table("acme"), acme_before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), audit_before);
}

TEST_F(CompanyStore, TheNamedTableListsNameDeclaredTables) {
    // A name no module declares is refused where the rows are copied or counted.
    for (const std::string_view table : companies::store::scenario_copy_tables) {
        EXPECT_TRUE(storage_sqlite::table_rows::is_declared(table)) << table;
    }
    // The pairs carry a key next to the table name; only the name is checked here.
    for (const auto& [table, key] : companies::store::purge_counted_tables) {
        EXPECT_TRUE(storage_sqlite::table_rows::is_declared(table)) << table;
    }
}

TEST_F(CompanyStore, ThePurgeGoesOverEveryTableOfTheSchemaWithACompanyColumn) {
    // The list comes from the owners' declarations; a table with company rows declared as shared
    // (or not at all) would keep the rows of a removed company.
    auto schema = pool().query(
        "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND m.name NOT IN ('companies', 'audit_log') "
        "AND EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'company_id') ORDER BY m.name");
    ASSERT_TRUE(schema) << schema.error().to_string();
    std::vector<std::string> with_company_column;
    for (const auto& row : *schema) with_company_column.push_back(row.get_at<std::string>(0).value_or(""));
    // A lower bound on the expected side: if the schema query matched almost nothing, the
    // comparison below could pass without meaning much.
    ASSERT_GT(with_company_column.size(), 30u);
    auto connection = pool().acquire();
    ASSERT_TRUE(connection);
    auto purged = companies::store::company_scoped_tables(**connection);
    ASSERT_TRUE(purged) << purged.error().to_string();
    // The schema query sorts by name in byte order, which is also how std::string compares, so
    // sorting this side makes the two lists comparable.
    std::ranges::sort(*purged);
    // Equality works in both directions: a company table missing from the purge fails, and so does
    // a listed table without the company column.
    EXPECT_EQ(*purged, with_company_column);
}

TEST_F(CompanyStore, TheDemoSeedWithoutTheTemplatesWriterWritesNothing) {
    // The demo's template is written by the templates module; without its writer the seed fails
    // before the first row, not after the books are in.
    const auto installed = companies::register_demo_template_writer(nullptr);
    // Registering returns the writer that was there before. It is needed below to put things back,
    // so the test stops if there was none.
    ASSERT_NE(installed, nullptr) << "the templates module installs its writer";
    auto seeded = demo_fixture::seed_demo_company(shared_pool(), "demo", false);
    // The writer is restored before the first check on the result. A failing ASSERT leaves the
    // test at once and would otherwise leave later tests in this process without a writer.
    companies::register_demo_template_writer(installed);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().kind(), core::DomainError::Kind::Internal);
    // The company row and its accounts are checked separately, since either could have been
    // written before the failure.
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE id = 'demo'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_accounts WHERE company_id = 'demo'"), 0);
    // The same call now succeeds for the same id, which shows that the missing writer was the only
    // obstacle and that the failed attempt left nothing in the way.
    ASSERT_TRUE(demo_fixture::seed_demo_company(shared_pool(), "demo", false).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM booking_templates WHERE company_id = 'demo'"), 1);
}

TEST_F(CompanyStore, PurgeTakesTheAttachmentsOfTheCompanysOwnMessagesOnly) {
    // The attachments hang on their message alone: the mailbox module removes them on the purge.
    for (const std::string company : {"beta", "acme"}) {
        // Both messages have the same uid and folder, so only the company tells them apart.
        apitest::exec(pool(),
                      "INSERT INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, "
                      "attachment_count, status) VALUES (?1, 1, 'INBOX', 's', 'receipt', '2025-01-02', 1, 'pending')",
                      company);
        // Selecting from the messages picks up the generated message id, which gives each company
        // one attachment.
        apitest::exec(pool(),
                      "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) SELECT id, "
                      "'receipt.pdf', 'application/pdf', X'25504446' FROM mailbox_messages WHERE company_id = ?1",
                      company);
    }
    ASSERT_TRUE(companies::store::purge_company(pool(), "beta", {}).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages WHERE company_id = 'beta'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_attachments"), 1);
    // The total of 1 does not say whose attachment was kept; the join shows that it is the one of
    // acme.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_attachments a JOIN mailbox_messages m ON m.id = a.message_id "
                    "WHERE m.company_id = 'acme'"),
              1);
}

TEST_F(CompanyStore, AFailingDeleteLeavesTheCompanyWhole) {
    fill("beta");
    const auto before = rows_by_table("beta");
    // time_entries came with a late migration, so the bookings are already deleted when it fails.
    apitest::exec(pool(),
                  "CREATE TRIGGER test_keep_entries BEFORE DELETE ON time_entries WHEN OLD.company_id = 'beta' "
                  "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto purged = companies::store::purge_company(pool(), "beta", {});
    ASSERT_FALSE(purged.has_value());
    // The trigger's own text must be in the error, so the purge failed at the intended delete and
    // not on something earlier.
    EXPECT_NE(purged.error().text().find("kept"), std::string::npos);
    // Comparing every table shows that the rows deleted before the failure came back with the
    // rollback.
    EXPECT_EQ(rows_by_table("beta"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE id = 'beta'"), 1);
}

TEST_F(CompanyStore, AFailedScenarioCopyLeavesNothingBehind) {
    fill("acme");
    apitest::exec(pool(),
                  "CREATE TRIGGER test_no_copy BEFORE INSERT ON transactions WHEN NEW.company_id <> 'acme' "
                  "BEGIN SELECT RAISE(ABORT, 'a|b&c'); END");
    companies::store::NewScenario scenario{
        "acme__scn_1", "Acme — X", "acme", "X", std::nullopt, "2025-01-01T00:00:00+00:00", std::nullopt};
    auto created = companies::store::create_scenario(pool(), scenario);
    ASSERT_FALSE(created.has_value());
    // The trigger's text a|b&c arrives as a;b+c. Left unchanged, its pipe and ampersand would read
    // as separators of the error key and its parameters. The key also names the table at which the
    // copy stopped.
    EXPECT_EQ(created.error().text(), "error.scenario.copy_failed|table=transactions&detail=a;b+c");
    // Covers the tables copied before transactions too, since the whole copy is one unit.
    for (const auto& [table, rows] : rows_by_table("acme__scn_1")) EXPECT_EQ(rows, 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE id = 'acme__scn_1'"), 0);
}

TEST_F(CompanyStore, ScenariosOfOneSecondEachGetAnIdOfTheirOwn) {
    fill("acme");
    std::vector<std::string> ids;
    for (int made = 0; made < 3; ++made) {
        // The id the route stamps from the clock: the same for every scenario of one second.
        companies::store::NewScenario scenario{"acme__scn_20250101_000000", "Acme — X",  "acme", "X", std::nullopt,
                                               "2025-01-01T00:00:00+00:00", std::nullopt};
        auto created = companies::store::create_scenario(pool(), scenario);
        ASSERT_TRUE(created.has_value()) << created.error().text();
        // The id is read back after the call because create_scenario changes it in the passed
        // object when the requested one is taken.
        ids.push_back(scenario.id);
    }
    // The first scenario keeps the plain id and the numbering starts at _2, so there is no _1.
    EXPECT_EQ(ids, (std::vector<std::string>{"acme__scn_20250101_000000", "acme__scn_20250101_000000_2",
                                             "acme__scn_20250101_000000_3"}));
    for (const auto& id : ids) {
        // Each scenario is a full copy under its own id; a clash would show up as missing or
        // doubled bookings.
        EXPECT_EQ(rows_by_table(id)["transactions"], rows_by_table("acme")["transactions"]) << id;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE parent_company_id = 'acme' AND is_scenario = 1"), 3);
}

TEST_F(CompanyStore, OnlyTheFixedTablesAreCopied) {
    auto connection = pool().acquire();
    // Neither company has been filled here: the refusal depends on the table name, not on the
    // rows.
    auto refused = companies::store::copy_tenant_table(**connection, "users", "acme", "beta");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "copy_tenant_table: 'users' niet in scenario-whitelist");
}

TEST_F(CompanyStore, TheSqlDumpReplaysIntoAnEmptyDatabase) {
    fill("acme");
    companies::store::NewScenario scenario{
        "acme__scn_1", "Acme — X", "acme", "X", "it's \"quoted\"\nnote", "2025-01-01T00:00:00+00:00", "u_admin"};
    // The note holds a single quote, double quotes and a line break, so the replay has to carry
    // all three through a text literal.
    ASSERT_TRUE(companies::store::create_scenario(pool(), scenario).has_value());
    // The blob has a zero byte, a byte that is not valid UTF-8 and the code of a single quote,
    // each of which would be damaged if it were written as text.
    apitest::exec(pool(), "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'logo', ?1)",
                  sqlite::Blob{0x00, 0xFF, 0x27});

    std::string dump;
    {
        // The inner block gives the connection back to the pool as soon as the dump is written.
        auto connection = pool().acquire();
        auto written = companies::backup::sql_dump(**connection, "2025-01-01 00:00:00");
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        dump = std::move(*written);
    }
    EXPECT_TRUE(dump.starts_with("-- Corvanta database SQL dump\n-- Gegenereerd: 2025-01-01 00:00:00\n"));
    EXPECT_TRUE(dump.ends_with("COMMIT;\n"));
    EXPECT_LT(dump.find("INSERT INTO \"companies\""), dump.find("INSERT INTO \"transactions\""));
    // Triggers come after the rows, because while the script runs they would otherwise fire on
    // every replayed insert.
    EXPECT_LT(dump.find("INSERT INTO \"transactions\""), dump.find("CREATE TRIGGER"));

    // The process id in the name keeps test runs that happen at the same time out of each other's
    // file.
    const fs::path copy = fs::temp_directory_path() / ("corvanta_replay_" + std::to_string(::getpid()) + ".db");
    // A file left by an earlier run with the same process id would make the replay start from a
    // database that is not empty.
    fs::remove(copy);
    {
        auto replay = sqlite::Connection::open(copy.string());
        ASSERT_TRUE(replay.has_value());
        auto replayed = replay->execute_script(dump);
        ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
        EXPECT_TRUE(replay->query("PRAGMA foreign_key_check")->empty());

        auto original = pool().acquire();
        // Names starting with sqlite_ belong to SQLite itself and are left out on both sides.
        const char* objects = "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name";
        auto expected_objects = (*original)->query(objects);
        auto replayed_objects = replay->query(objects);
        ASSERT_EQ(expected_objects->size(), replayed_objects->size());

        auto tables =
            (*original)->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        for (const auto& row : *tables) {
            const std::string table = row.get_at<std::string>(0).value();
            // Turns a table into sorted lines of text. A SELECT without ORDER BY promises no
            // order, so without the sort equal tables could compare as different.
            auto render = [&](sqlite::Connection& db) {
                std::vector<std::string> lines;
                auto rows = db.query("SELECT * FROM \"" + table + "\"");
                EXPECT_TRUE(rows.has_value()) << table;
                for (const auto& r : *rows) {
                    std::string line;
                    // Values are compared as the literals the dump would use, so an integer 2 and
                    // a real 2.0 count as the same.
                    for (std::size_t i = 0; i < r.size(); ++i) line += companies::backup::sql_literal(r.at(i)) + "|";
                    lines.push_back(line);
                }
                std::sort(lines.begin(), lines.end());
                return lines;
            };
            EXPECT_EQ(render(**original), render(*replay)) << table;
        }
        // The company triggers came back after the data and guard the replayed database again.
        EXPECT_FALSE(replay
                         ->execute("INSERT INTO journals (company_id, id, description, journal_type) VALUES "
                                   "('nowhere', 'X', 'x', 'Memorial')")
                         .has_value());
    }
    // Removed only after the block above has ended, when the replay connection is closed.
    fs::remove(copy);
}

TEST_F(CompanyStore, TheDatabaseCopyHoldsCommittedRows) {
    fill("acme");
    auto bytes = companies::backup::database_copy(pool());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
    // The length is given because the header ends in a zero byte; without it the string would stop
    // after 15 characters.
    ASSERT_TRUE(bytes->starts_with(std::string("SQLite format 3\0", 16)));
    const fs::path copy = fs::temp_directory_path() / ("corvanta_copy_" + std::to_string(::getpid()) + ".db");
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before SQLite opens it. Binary mode keeps the bytes unchanged.
        std::ofstream(copy, std::ios::binary) << *bytes;
        auto opened = sqlite::Connection::open(copy.string());
        ASSERT_TRUE(opened.has_value());
        auto row = opened->query_optional("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'");
        // The demo seed books nine transactions, and all of them must be in the copy.
        EXPECT_EQ((*row)->get_at<std::int64_t>(0).value(), 9);
    }
    fs::remove(copy);
    // SQLite may create these two files next to the copy when it is opened; removing a file that
    // does not exist is no error.
    fs::remove(fs::path(copy.string() + "-wal"));
    fs::remove(fs::path(copy.string() + "-shm"));
}

TEST_F(CompanyStore, EachCallerSeesItsOwnCompanies) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(listed_ids("/api/v1/companies", "sess-admin"), (Ids{"acme", "beta", "default"}));
    // The same answer as visible_from_list gives for an empty list.
    EXPECT_EQ(listed_ids("/api/v1/companies", "sess-plain"), (Ids{"default"}));
    // The company in the query string does not narrow the list: beta is still in the answer.
    EXPECT_EQ(listed_ids("/api/v1/companies?company_id=acme", "sess-clerk"), (Ids{"acme", "beta"}));
    // A listed company that no longer exists is simply not shown.
    apitest::exec(pool(), "INSERT INTO companies (id, name) VALUES ('gone', 'Gone')");
    apitest::exec(pool(), "INSERT INTO user_companies (user_id, company_id) VALUES ('u_reader', 'gone')");
    apitest::exec(pool(), "DELETE FROM companies WHERE id = 'gone'");
    EXPECT_EQ(listed_ids("/api/v1/companies?company_id=acme", "sess-reader"), (Ids{"acme"}));

    companies::store::NewScenario scenario{
        "acme__scn_1", "Alpha scenario", "acme", "X", std::nullopt, "2025-01-01T00:00:00+00:00", std::nullopt};
    ASSERT_TRUE(companies::store::create_scenario(pool(), scenario).has_value());
    // The scenario comes after all the ordinary companies, although its id would sort between acme
    // and beta.
    EXPECT_EQ(listed_ids("/api/v1/companies", "sess-admin"), (Ids{"acme", "beta", "default", "acme__scn_1"}));
    // The dashboard leaves scenarios out, even for an administrator who sees them in the plain
    // list.
    EXPECT_EQ(listed_ids("/api/v1/companies/dashboard", "sess-admin"), (Ids{"acme", "beta", "default"}));
    EXPECT_EQ(listed_ids("/api/v1/companies/dashboard", "sess-plain"), (Ids{"default"}));
}

TEST_F(CompanyStore, TheDashboardCountsReviewsAndThisMonthsMinutes) {
    fill("acme");
    // Of the nine seeded bookings, ids 1 and 2 become questions and id 3 is approved, so 9 - 3 = 6
    // stay open.
    apitest::exec(pool(), "UPDATE transactions SET review_status = 'question' WHERE company_id = 'acme' AND id <= 2");
    apitest::exec(pool(), "UPDATE transactions SET review_status = 'approved' WHERE company_id = 'acme' AND id = 3");
    const core::Date today = core::Date::today_local();
    // The entries are dated relative to today, so the test holds in any month: 25 minutes today
    // and 15 on the first count, the 600 of the day before the first do not. When today is the
    // first, both counted entries share that date and the sum is still 25 + 15 = 40.
    const core::Date first = *core::Date::from_ymd(today.year(), today.month(), 1);
    apitest::exec(pool(),
                  "INSERT INTO time_entries (company_id, action, minutes, entry_date) VALUES ('acme', 'x', 25, ?1), "
                  "('acme', 'x', 15, ?2), ('acme', 'x', 600, ?3)",
                  today.to_string(), first.to_string(), first.add_days(-1)->to_string());
    const auto response = call("GET", "/api/v1/companies/dashboard", "sess-admin");
    ASSERT_EQ(response.status, 200);
    const auto answer = Json::parse(response.body);
    EXPECT_EQ(answer["as_of"], today.to_string());
    // The dashboard sorts acme first and beta second, which the fixed positions here and below
    // rely on.
    const auto& acme = answer["items"][0];
    EXPECT_EQ(acme["id"], "acme");
    // The ordered JSON type keeps the keys in the order they were sent, so this text comparison
    // also fixes their order.
    EXPECT_EQ(acme["review"].dump(), R"({"open":6,"question":2,"approved":1,"total":9})");
    EXPECT_EQ(acme["minutes_this_month"], 40);
    // Neither company is in the small business scheme, so both get the deadline that follows from
    // the date alone.
    EXPECT_EQ(acme["vat_deadline_days"], answer["items"][1]["vat_deadline_days"]);
}

TEST_F(CompanyStore, ACompanyInTheSmallBusinessSchemeHasNoVatDeadlineForTheQuartersItCovers) {
    const core::Date today = core::Date::today_local();
    // The expected values come from the module's own date rule, so the test works on any day. On
    // 2025-02-01 this would be 88 days, for the quarter that started on 2025-01-01.
    const companies::VatDeadline next = companies::next_vat_deadline(today);
    // Sends a new request on every call, so each check sees the settings as they are at that
    // moment. The value is returned as a copy because the parsed answer ends with the lambda.
    const auto deadline_of = [&](std::size_t item) {
        const auto response = call("GET", "/api/v1/companies/dashboard", "sess-admin");
        EXPECT_EQ(response.status, 200);
        const auto answer = Json::parse(response.body);
        // Beta has no scheme settings and is checked on every call, which shows that a change for
        // acme does not reach another company.
        EXPECT_EQ(answer["items"][1]["vat_deadline_days"], next.days) << "beta is outside the scheme";
        return answer["items"][item]["vat_deadline_days"];
    };
    // In the scheme from the first day of the quarter whose return is due next: nothing to file.
    apitest::exec(pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'kor_enabled', 'true'), "
                  "('acme', 'kor_start_date', ?1)",
                  next.quarter_start.to_string());
    // The deadline is null, not 0, since 0 means that the return is due today.
    EXPECT_TRUE(deadline_of(0).is_null());
    // From a day later that quarter's return is still due.
    apitest::exec(pool(), "UPDATE settings SET value = ?1 WHERE company_id = 'acme' AND key = 'kor_start_date'",
                  next.quarter_start.add_days(1)->to_string());
    // The scheme must cover the quarter from its first day. With a quarter from 2025-01-01, a
    // start on 2025-01-02 leaves one day outside, so the return stays due.
    EXPECT_EQ(deadline_of(0), next.days);
    // Out of the scheme the start date no longer counts.
    apitest::exec(pool(), "UPDATE settings SET value = ?1 WHERE company_id = 'acme' AND key = 'kor_start_date'",
                  next.quarter_start.to_string());
    // The start date is back at the value that gave null in the first step, so the flag alone
    // decides the outcome here.
    apitest::exec(pool(), "UPDATE settings SET value = 'false' WHERE company_id = 'acme' AND key = 'kor_enabled'");
    EXPECT_EQ(deadline_of(0), next.days);
}

}  // namespace
