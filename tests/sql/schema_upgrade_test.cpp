// The migration list replayed through the real runner: an upgraded database ends like a fresh
// one, a second start logs no failure, and the role-to-group move acts on rows that exist by then.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.hpp"
#include "schema_test_support.hpp"
#include "sql/migrate.hpp"
#include "sql/migrations.hpp"
#include "sql/pool.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using schema_test::Database;

using test_support::TempDir;

// What one run of the runner logged.
struct RunLog {
    // Whole log lines in the order they were logged, so a failing test can print the runner's own
    // text.
    std::vector<std::string> failed;
    std::vector<std::string> skipped;
};

// Runs the scripts once, as one program start does, and sorts the logged lines by their opening
// words; lines with another opening are ignored. The two prefixes must stay in step with the
// wording of the runner: with other wording both lists stay empty and expect_clean has nothing to
// report.
RunLog run_logged(sqlite::Pool& pool, std::span<const storage_sqlite::MigrationScript> scripts) {
    // The capture has to exist before the runner starts, or its first lines would be missed.
    core::log::CaptureSink capture("trace");
    storage_sqlite::migrate_scripts(pool, scripts);
    RunLog log;
    for (const auto& message : capture.messages()) {
        if (message.starts_with("Migration statement FAILED")) log.failed.push_back(message);
        if (message.starts_with("Migration statement skipped")) log.skipped.push_back(message);
    }
    return log;
}

// Copies the list into a vector, which converts to the span run_logged takes. As a temporary
// argument it lives until the full call expression ends, so the span is valid during the run but
// must not be kept after it.
std::vector<storage_sqlite::MigrationScript> all_scripts() {
    const auto scripts = storage_sqlite::embedded_migrations();
    return {scripts.begin(), scripts.end()};
}

// GoogleTest builds a new fixture for each test, so each has its own dir_ and starts from files of
// its own. The tests write through a pool and inspect the same file through a separate Database
// connection.
class SchemaUpgrade : public ::testing::Test {
protected:
    // Returns null after recording a failure, because the ASSERT macros cannot be used in a
    // function that returns a value. Callers must therefore assert the pointer before they
    // dereference it.
    std::shared_ptr<sqlite::Pool> open_pool(const std::string& name) {
        auto pool = sqlite::Pool::open(dir_.file(name));
        if (!pool) {
            ADD_FAILURE() << pool.error().to_string();
            return nullptr;
        }
        return *pool;
    }

    // Adds one non-fatal failure per line, so a run shows every failed statement and the test goes
    // on. Skipped statements are not judged here; tests that care count them themselves.
    static void expect_clean(const RunLog& log) {
        for (const auto& line : log.failed) ADD_FAILURE() << line;
    }

    // As a fixture member it outlives the pools and Database objects local to a test body, so
    // those close their files first.
    TempDir dir_;
};

TEST_F(SchemaUpgrade, ListHoldsEightySixScriptsInNumberOrder) {
    const auto scripts = storage_sqlite::embedded_migrations();
    // A new script means raising this count. It is fatal, while the checks per script below are
    // not.
    ASSERT_EQ(scripts.size(), 86u);
    int previous = 0;
    for (const auto& script : scripts) {
        const int number = schema_test::script_number(script.name);
        // Numbers must run from 1 without gaps or repeats. Since previous takes the number
        // actually found, one gap gives one failure: for 1, 2, 4, 5 the 4 fails against 3, and the
        // 5 then passes. A malformed name counts as 0 and fails too.
        EXPECT_EQ(number, previous + 1) << script.name;
        previous = number;
        EXPECT_TRUE(script.text.starts_with("--")) << script.name << " opens without a comment naming it";
    }
}

TEST_F(SchemaUpgrade, DatabaseFromFirstFortyScriptsEndsLikeAFreshOne) {
    auto fresh = open_pool("fresh.db");
    auto upgraded = open_pool("upgraded.db");
    ASSERT_TRUE(fresh && upgraded);

    const RunLog first = run_logged(*fresh, all_scripts());
    expect_clean(first);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(first.skipped.empty()) << "a first start on an empty file skips nothing, got: "
                                       << first.skipped.front();

    expect_clean(run_logged(*upgraded, schema_test::scripts_numbered(1, 40)));
    // The full list goes over the older database, scripts 1 to 40 included, so skipped statements
    // are normal here and are not checked.
    expect_clean(run_logged(*upgraded, all_scripts()));

    Database a(dir_.file("fresh.db"));
    Database b(dir_.file("upgraded.db"));
    const auto fresh_schema = a.snapshot();
    const auto upgraded_schema = b.snapshot();
    // The parts are compared one by one so a failure names the part that differs. Columns compare
    // in stored order, so a column that an upgrade appends elsewhere than a fresh build does
    // counts as a difference.
    EXPECT_EQ(fresh_schema.tables, upgraded_schema.tables);
    EXPECT_EQ(fresh_schema.indexes, upgraded_schema.indexes);
    EXPECT_EQ(fresh_schema.foreign_keys, upgraded_schema.foreign_keys);
    EXPECT_EQ(fresh_schema.triggers, upgraded_schema.triggers);
    // Equality alone would also hold if both databases had this trigger, so its absence is checked
    // separately.
    EXPECT_EQ(b.count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = "
                      "'trg_mailbox_attachments_company_fk'"),
              0);
}

TEST_F(SchemaUpgrade, LaterStartsSkipOnlyAlreadyAppliedStatementsAndChangeNothing) {
    auto pool = open_pool("replay.db");
    ASSERT_TRUE(pool);
    expect_clean(run_logged(*pool, all_scripts()));
    // This second connection stays open while the runner writes. Each query finalizes its
    // statement before returning, so no read lock is left to block a later start.
    Database db(dir_.file("replay.db"));
    const auto before = db.snapshot();

    // The call above was start 1. Start 3 shows that a replay leaves a database on which the next
    // replay behaves the same.
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // Every change of the schema moves its cookie. A script that drops what it or an earlier
        // one makes again leaves the same schema, yet rebuilds it at each start: an index of the
        // lines cost seconds before the server listened. Only what costs no read of the books is
        // dropped and made again: 053's pending index of approval requests (a handful of rows)
        // and 076's five triggers of the kept totals.
        const std::int64_t cookie = db.count("PRAGMA schema_version");
        const RunLog log = run_logged(*pool, all_scripts());
        // Each successful drop or create moves the cookie by one: 2 for the index and 2 for each
        // of five triggers, 12 in total. A CREATE with IF NOT EXISTS that finds its object, or an
        // ALTER that fails, adds nothing.
        EXPECT_EQ(db.count("PRAGMA schema_version") - cookie, 2 + 2 * 5);
        expect_clean(log);
        // Every ADD COLUMN of the list, and 053's two updates and two drops of the role columns.
        EXPECT_EQ(log.skipped.size(), 61u + 4u);
        // Narrower than is_already_applied: a skip for "already exists" or "no such table" fails
        // here.
        for (const auto& line : log.skipped)
            EXPECT_TRUE(line.find("duplicate column name") != std::string::npos ||
                        line.find("no such column") != std::string::npos)
                << line;
        EXPECT_EQ(db.snapshot(), before);
    }
    const auto pending = db.indexes("approval_requests");
    const auto it = std::ranges::find(pending, std::string("idx_approval_requests_pending"), &schema_test::Index::name);
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(it, pending.end());
    EXPECT_EQ(it->columns, (std::vector<std::string>{"company_id", "status", "required_group_id"}));
    // Compared as text taken from the stored CREATE INDEX statement, so spacing and quoting count.
    EXPECT_EQ(it->where, "status = 'pending'");
}

TEST_F(SchemaUpgrade, ActiveUsersJoinTheSystemGroupOfTheirRoleOnTheNextStart) {
    auto pool = open_pool("groups.db");
    ASSERT_TRUE(pool);
    // The first start finds no users, so the memberships checked below can only come from later
    // starts.
    expect_clean(run_logged(*pool, all_scripts()));

    Database db(dir_.file("groups.db"));
    db.exec_or_throw(
        "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('c1', 'Klant'), ('gone', 'Weg')");
    // Groups are matched to roles by name. 'g_c1_admin' bears a role's name but has is_system 0,
    // so it must not be picked.
    db.exec_or_throw(
        "INSERT INTO groups (id, company_id, name, is_system) VALUES "
        "('g_c1_bk', 'c1', 'Boekhouder', 1), ('g_c1_ro', 'c1', 'Readonly', 1), ('g_c1_admin', 'c1', 'Admin', 0), "
        "('g_def_ro', 'default', 'Readonly', 1), ('g_gone_bk', 'gone', 'Boekhouder', 1)");
    const std::string user = "INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES ";
    db.exec_or_throw(user + "('u_bk', 'bk', 'h', 'Boekhouder', 'Boekhouder', 1)");
    db.exec_or_throw(user + "('u_ro', 'ro', 'h', 'Lezer', 'Readonly', 1)");
    db.exec_or_throw(user + "('u_off', 'off', 'h', 'Uit', 'Boekhouder', 0)");
    db.exec_or_throw(user + "('u_member', 'member', 'h', 'Lid', 'Boekhouder', 1)");
    db.exec_or_throw(user + "('u_admin', 'admin', 'h', 'Beheer', 'Admin', 1)");
    db.exec_or_throw(
        "INSERT INTO user_companies (user_id, company_id) VALUES "
        "('u_bk', 'c1'), ('u_bk', 'gone'), ('u_off', 'c1'), ('u_member', 'c1'), ('u_admin', 'c1')");
    // The group differs from the member's role on purpose: a wrongly added 'g_c1_bk' would show up
    // as an extra row.
    db.exec_or_throw("INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('c1', 'u_member', 'g_c1_ro')");
    // A company removed after its access rows and groups were made: its rows are orphans now.
    db.exec_or_throw("DELETE FROM companies WHERE id = 'gone'");

    using Membership = std::tuple<std::string, std::string, std::string>;
    // Three cases must stay absent: 'u_off' is inactive, 'u_admin' matches only a group that is
    // not a system group, and 'u_bk' gets nothing in 'gone', whose access row and group outlive
    // the company.
    const std::set<Membership> expected = {
        {"c1", "u_bk", "g_c1_bk"},        // company access, no group there yet
        {"c1", "u_member", "g_c1_ro"},    // already had a group in c1: left alone
        {"default", "u_ro", "g_def_ro"},  // no company access at all: company "default"
    };
    auto memberships = [&db] {
        std::set<Membership> out;
        for (auto& row : db.query("SELECT company_id, user_id, group_id FROM user_groups"))
            out.emplace(*row[0], *row[1], *row[2]);
        return out;
    };

    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // Start 2 adds the missing memberships; start 3 must find them in place and add no others.
        expect_clean(run_logged(*pool, all_scripts()));
        EXPECT_EQ(memberships(), expected);
    }
}

TEST_F(SchemaUpgrade, ApproverRolesBecomeGroupsWhenUpgradingFromRoles) {
    auto pool = open_pool("roles.db");
    ASSERT_TRUE(pool);
    // Stops just before 053, which drops the role columns, so the rows below can still be written
    // with roles.
    expect_clean(run_logged(*pool, schema_test::scripts_numbered(1, 52)));

    Database db(dir_.file("roles.db"));
    // Before the move the pending index still covers the role.
    const auto before = db.indexes("approval_requests");
    const auto first_form =
        std::ranges::find(before, std::string("idx_approval_requests_pending"), &schema_test::Index::name);
    ASSERT_NE(first_form, before.end());
    EXPECT_EQ(first_form->columns, (std::vector<std::string>{"company_id", "status", "required_role"}));

    db.exec_or_throw("INSERT INTO companies (id, name) VALUES ('c1', 'Klant'), ('c2', 'Ander')");
    // Both companies have a system group called 'Boekhouder', so a lookup by name alone could pick
    // the wrong company's group.
    db.exec_or_throw(
        "INSERT INTO groups (id, company_id, name, is_system) VALUES "
        "('g_bk', 'c1', 'Boekhouder', 1), ('g_custom', 'c1', 'Admin', 0), ('g_c2_bk', 'c2', 'Boekhouder', 1)");
    // NULL and an empty string both count as no group yet. 'g_keep' is not a row in groups, so its
    // survival shows that a filled value is left as it is, although the role would lead to 'g_bk'.
    db.exec_or_throw(
        "INSERT INTO approval_rules (id, company_id, name, approver_role, approver_group_id) VALUES "
        "('r_role', 'c1', 'Rol', 'Boekhouder', NULL), "
        "('r_empty', 'c1', 'Leeg', 'Boekhouder', ''), "
        "('r_set', 'c1', 'Gezet', 'Boekhouder', 'g_keep'), "
        "('r_custom', 'c1', 'Eigen', 'Admin', NULL), "
        "('r_c2', 'c2', 'Ander', 'Boekhouder', NULL)");
    db.exec_or_throw(
        "INSERT INTO approval_requests (id, company_id, transaction_id, rule_id, required_role) VALUES "
        "('q1', 'c1', 5, 'r_role', 'Boekhouder'), ('q2', 'c1', 6, 'r_custom', 'Admin')");

    expect_clean(run_logged(*pool, all_scripts()));

    // Gives "<null>" for SQL NULL, which keeps it apart from an empty string left in the column.
    auto group_of = [&db](const std::string& sql) {
        const auto rows = db.query(sql);
        return rows.empty() || !rows.front().front() ? std::string("<null>") : *rows.front().front();
    };
    EXPECT_EQ(group_of("SELECT approver_group_id FROM approval_rules WHERE id = 'r_role'"), "g_bk");
    EXPECT_EQ(group_of("SELECT approver_group_id FROM approval_rules WHERE id = 'r_empty'"), "g_bk");
    EXPECT_EQ(group_of("SELECT approver_group_id FROM approval_rules WHERE id = 'r_set'"), "g_keep");
    EXPECT_EQ(group_of("SELECT approver_group_id FROM approval_rules WHERE id = 'r_custom'"),
              "<null>");  // only system groups count
    EXPECT_EQ(group_of("SELECT approver_group_id FROM approval_rules WHERE id = 'r_c2'"),
              "g_c2_bk");  // same company only
    EXPECT_EQ(group_of("SELECT required_group_id FROM approval_requests WHERE id = 'q1'"), "g_bk");
    EXPECT_EQ(group_of("SELECT required_group_id FROM approval_requests WHERE id = 'q2'"), "<null>");

    for (const char* table : {"approval_rules", "approval_requests"}) {
        for (const auto& column : db.columns(table))
            EXPECT_TRUE(column.name != "approver_role" && column.name != "required_role")
                << table << "." << column.name;
    }
    const auto after = db.indexes("approval_requests");
    const auto final_form =
        std::ranges::find(after, std::string("idx_approval_requests_pending"), &schema_test::Index::name);
    ASSERT_NE(final_form, after.end());
    // The index keeps its name, so creating it with IF NOT EXISTS would leave the role form in
    // place; the new columns show that it was dropped first.
    EXPECT_EQ(final_form->columns, (std::vector<std::string>{"company_id", "status", "required_group_id"}));
    // The requests were inserted without a status, so this count relies on the column default and
    // shows that both rows survived the move.
    EXPECT_EQ(db.count("SELECT count(*) FROM approval_requests WHERE status = 'pending'"), 2);
    // A rule needs no role any more.
    EXPECT_EQ(db.try_exec("INSERT INTO approval_rules (id, company_id, name) VALUES ('r_new', 'c1', 'Nieuw')"),
              std::nullopt);
}

}  // namespace
