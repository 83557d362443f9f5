/*
 * Checks which permission keys the five system groups get by default and how seeding writes the
 * catalogue, the groups and their keys to SQLite. The catalogue sits behind free functions as
 * state shared by the tests, so the plain tests and the fixture both hand it over before anything
 * reads it. The plain tests stay in memory, while the fixture gives each seeding test its own
 * migrated database with three companies. Seeding tests then run the seeder, often damage the
 * tables with SQL, run it again and count what is left.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/log.hpp"
#include "modules/groups/seed.hpp"
#include "sql/migrate.hpp"
#include "support/api_fixture.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PermissionCatalogue, DefaultKeysOfTheSystemGroups) {
    apitest::hand_permission_catalogue();
    const auto catalogue = permissions::seed::all_permissions();
    ASSERT_EQ(catalogue.size(), 27u);
    std::set<std::string_view> keys;
    for (const auto& p : catalogue) keys.insert(p.key);
    // The set drops duplicates, so 27 here as well as in the size check above means that no key is
    // declared twice.
    EXPECT_EQ(keys.size(), 27u);
    EXPECT_EQ(catalogue.front().key, "booking.create");
    EXPECT_EQ(catalogue.back().key, "client.tag_private");
    EXPECT_EQ(catalogue.back().description, "Boekingen als privé markeren");

    const auto admin = permissions::seed::group_default_permissions("Admin");
    ASSERT_EQ(admin.size(), 27u);
    // Admin gets every key in catalogue order, so the two lists are compared position by position
    // and not as sets.
    for (std::size_t i = 0; i < admin.size(); ++i) EXPECT_EQ(admin[i], catalogue[i].key);

    // Boekhouder is the catalogue minus the six keys listed below: 27 - 6 = 21.
    const auto boekhouder = permissions::seed::group_default_permissions("Boekhouder");
    EXPECT_EQ(boekhouder.size(), 21u);
    for (const auto excluded :
         {"admin.users", "admin.groups", "admin.companies", "admin.api_keys", "admin.settings", "booking.delete"}) {
        EXPECT_EQ(std::count(boekhouder.begin(), boekhouder.end(), excluded), 0) << excluded;
    }
    EXPECT_EQ(boekhouder.back(), "client.tag_private");
    EXPECT_EQ(permissions::seed::group_default_permissions("Readonly"),
              (std::vector<std::string_view>{"report.view", "report.export"}));
    EXPECT_EQ(permissions::seed::group_default_permissions("Api").size(), 6u);
    EXPECT_EQ(permissions::seed::group_default_permissions("Klant"),
              (std::vector<std::string_view>{"client.view", "client.upload", "client.tag_private", "report.view",
                                             "report.export"}));
    EXPECT_TRUE(permissions::seed::group_default_permissions("admin").empty()) << "names compare exactly";
    EXPECT_TRUE(permissions::seed::group_default_permissions("Other").empty());

    const std::string id = permissions::seed::new_group_id();
    // The length is the four characters of "grp_" plus 32 more, with no dashes among them.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(id.starts_with("grp_"));
    EXPECT_EQ(id.find('-'), std::string::npos);
    EXPECT_NE(id, permissions::seed::new_group_id());
}

TEST(PermissionCatalogue, ACatalogueLackingAKeyASystemGroupGrantsIsRefusedAndTheHeldOneStays) {
    apitest::hand_permission_catalogue();
    const auto held = permissions::seed::all_permissions();
    ASSERT_EQ(held.size(), 27u);
    // Each key is granted by at least one system group. Readonly grants "report.export", while
    // "booking.delete" and "admin.users" are kept from Boekhouder but still granted by Admin.
    for (const std::string_view missing : {"report.export", "booking.delete", "client.tag_private", "admin.users"}) {
        SCOPED_TRACE(missing);
        // Every round starts from the full held list, so exactly one key is missing and the error
        // can name only that one.
        std::vector<api::PermissionDeclaration> without(held.begin(), held.end());
        std::erase_if(without, [&](const auto& entry) { return entry.key == missing; });
        auto used = permissions::seed::use_catalogue(without);
        ASSERT_FALSE(used.has_value());
        EXPECT_EQ(used.error().to_string_alternate(),
                  "The permission catalogue does not add up: the system groups grant \"" + std::string(missing) +
                      "\", which no module declares");
        // A refused catalogue must not replace the held one: 27 entries remain, not the 26 just
        // offered.
        EXPECT_EQ(permissions::seed::all_permissions().size(), 27u);
    }
}

class PermissionSeeding : public ::testing::Test {
protected:
    // The catalogue is handed over first because the seeder depends on it. The companies can be
    // inserted only after migration, since the new database file has no tables before that.
    void SetUp() override {
        apitest::hand_permission_catalogue();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that
        // ends in them.
        std::string pattern = (fs::temp_directory_path() / "corvanta-perm-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        auto opened = sqlite::Pool::open((dir / "db.sqlite").string());
        ASSERT_TRUE(opened.has_value());
        pool = *opened;
        core::log::CaptureSink quiet;
        storage_sqlite::migrate(*pool);
        ASSERT_TRUE(pool->execute_script(
            "INSERT INTO companies (id, name) VALUES ('default', 'D'), ('system', 'S'), ('acme', 'A');"));
    }
    // The fixture lets go of its pool before the directory holding the database file is deleted.
    void TearDown() override {
        pool.reset();
        fs::remove_all(dir);
    }
    // Returns the first column of the first row. A failed query or an empty result gives -1, which
    // no expected count equals, so a broken query cannot pass for a count of 0.
    std::int64_t count(const std::string& sql) {
        auto rows = pool->query(sql);
        EXPECT_TRUE(rows.has_value()) << sql;
        return rows && !rows->empty() ? *rows->front().get_at<std::int64_t>(0) : -1;
    }
    std::string text(const std::string& sql) {
        auto rows = pool->query(sql);
        return rows && !rows->empty() ? rows->front().get_at<std::optional<std::string>>(0)->value_or("<null>")
                                      : "<none>";
    }
    fs::path dir;
    std::shared_ptr<sqlite::Pool> pool;
};

TEST_F(PermissionSeeding, EveryCompanyGetsItsSystemGroupsWithDefaultKeys) {
    ASSERT_TRUE(permissions::seed::seed_permissions(*pool));
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions"), 27);
    for (const char* company : {"default", "system", "acme"}) {
        const std::string c = company;
        EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE is_system = 1 AND company_id = '" + c + "'"), 5);
        // The sum over the five groups: Admin 27, Boekhouder 21, Api 6, Klant 5 and Readonly 2
        // make 61.
        EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions WHERE company_id = '" + c + "'"), 61);
    }
    EXPECT_EQ(text("SELECT description FROM groups WHERE company_id = 'acme' AND name = 'Klant'"),
              "End-klant van een accountantskantoor — read-only eigen administratie, documenten uploaden, privé-tag.");
}

TEST_F(PermissionSeeding, ACompanyListThatCannotBeReadFailsTheSeeding) {
    // Read as no companies, it would leave every company without its system groups and report
    // success.
    ASSERT_TRUE(pool->execute_script("ALTER TABLE companies RENAME TO companies_elsewhere"));
    const auto seeded = permissions::seed::seed_permissions(*pool);
    ASSERT_FALSE(seeded.has_value());
    EXPECT_NE(seeded.error().to_string().find("companies"), std::string::npos) << seeded.error().to_string();
}

TEST_F(PermissionSeeding, RepeatedSeedingResetsKeysAndKeepsGroups) {
    ASSERT_TRUE(permissions::seed::seed_permissions(*pool));
    // The ids are joined into one string in sorted order, so a single comparison after the second
    // run shows whether any group was replaced.
    const std::string ids = text("SELECT group_concat(id) FROM (SELECT id FROM groups ORDER BY id)");
    // Each statement sets up one outcome of the second run: a changed description, a key outside
    // the catalogue, grants taken away, a group with its own description, and a renamed group with
    // an extra key.
    ASSERT_TRUE(pool->execute_script(
        "UPDATE permissions SET description = 'changed' WHERE key = 'report.view';"
        "INSERT INTO permissions (key, namespace, description) VALUES ('legacy.key', 'legacy', 'old');"
        "DELETE FROM group_permissions WHERE permission_key = 'report.export';"
        "UPDATE groups SET description = 'own words' WHERE name = 'Readonly' AND company_id = 'acme';"
        "UPDATE groups SET name = 'Lezers' WHERE name = 'Readonly' AND company_id = 'default';"
        "INSERT INTO group_permissions (company_id, group_id, permission_key) SELECT company_id, id, 'admin.audit' "
        "FROM groups WHERE name = 'Lezers';"));
    ASSERT_TRUE(permissions::seed::seed_permissions(*pool));

    EXPECT_EQ(text("SELECT description FROM permissions WHERE key = 'report.view'"), "Rapportages bekijken");
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions WHERE key = 'legacy.key'"), 1);
    // Admin, Boekhouder, Readonly and Klant had each lost "report.export", so 61 shows that the
    // second run put the missing grants back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions WHERE company_id = 'acme'"), 61);
    EXPECT_EQ(text("SELECT description FROM groups WHERE name = 'Readonly' AND company_id = 'acme'"), "own words");
    // The renamed group keeps its id and keys; a new "Readonly" takes its place.
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions gp JOIN groups g ON g.id = gp.group_id "
                    "WHERE g.name = 'Lezers'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE company_id = 'default' AND name = 'Readonly' AND is_system = 1"),
              1);
    // Three companies with five groups each make 15, plus the new "Readonly" of the default
    // company.
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), 16);
    // Leaves out just that new group. The renamed one no longer matches the name, so its id still
    // counts among the original 15.
    const std::string after = text(
        "SELECT group_concat(id) FROM (SELECT id FROM groups WHERE NOT (company_id = 'default' AND "
        "name = 'Readonly') ORDER BY id)");
    EXPECT_EQ(after, ids);
}

TEST_F(PermissionSeeding, FailingCatalogueLeavesGroupsUntouched) {
    ASSERT_TRUE(permissions::seed::seed_permissions(*pool));
    // The deleted grants act as a marker: they would return if seeding went on to the groups after
    // the catalogue insert was aborted.
    ASSERT_TRUE(pool->execute_script(
        "DELETE FROM group_permissions WHERE permission_key = 'report.view';"
        "CREATE TRIGGER refuse_catalogue BEFORE INSERT ON permissions BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    EXPECT_FALSE(permissions::seed::seed_permissions(*pool).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions WHERE permission_key = 'report.view'"), 0);
}

TEST_F(PermissionSeeding, AFailureWhileWritingKeysKeepsTheGroupsEarlierKeys) {
    ASSERT_TRUE(permissions::seed::seed_permissions(*pool));
    // The trigger lets other keys through and aborts only at "client.upload", so the failure comes
    // while a group's keys are being written.
    ASSERT_TRUE(pool->execute_script(
        "CREATE TRIGGER refuse_klant BEFORE INSERT ON group_permissions WHEN NEW.permission_key = 'client.upload' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_FALSE(permissions::seed::seed_permissions(*pool).has_value());
    // Admin of the first company fails part-way; its keys stay as they were, not half deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions gp JOIN groups g ON g.id = gp.group_id "
                    "WHERE g.name = 'Admin'"),
              27 * 3);
}

}  // namespace
