/*
 * The tests here run the settings functions of storage_sqlite against a real migrated SQLite file
 * and read the outcome back, through get_setting, get_settings or plain SQL. The fixture hands a
 * test pool_ and a store_ built on it; rows are put in place through the store, the free functions
 * or raw SQL, so both ways of writing meet the same readers. One test looks just at the built-in
 * table in memory, and the last opens its own pool because it needs a database without the
 * fixture's companies.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shared/settings.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

using storage_sqlite::get_setting;
using storage_sqlite::SettingsStore;

// Each test's own copy of a migrated database holding the companies "default", "acme" and "Default".
class SettingsStoreTest : public test_support::MigratedDatabaseTest {
protected:
    // Migrations may write per-company rows; start from an empty table so each case is explicit.
    std::string_view seed_sql() const override {
        // A setting can't be written for a company that has no row, so the companies come first.
        // "Default" differs from "default" by case alone, which exposes a company match that
        // ignores case.
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme'), "
               "('Default', 'Case twin');\n"
               "DELETE FROM settings";
    }
    // The base must run first, since it prepares the pool_ that the store is built on. If it fails
    // fatally, the macro returns here and no store is built.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        store_.emplace(pool_);
    }
    // Reverse order of SetUp: the store goes before the base takes down the database under it.
    void TearDown() override {
        store_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // A failed ASSERT leaves just this helper, not the calling test; the failure is still
    // recorded, but the test goes on.
    void put(std::string company, std::string key, std::string value) {
        ASSERT_TRUE(store_->set_setting(company, key, value));
    }

    // Optional because pool_ isn't ready when the fixture is constructed; SetUp fills it and
    // TearDown empties it.
    std::optional<SettingsStore> store_;
};

// For acme and smtp_port there is no own row, so default's "587" beats the caller's "25". For acme
// and backup_path the own empty text ends the search before "/srv/backup" or "x" is considered.
TEST_F(SettingsStoreTest, FallsBackFromCompanyToDefaultToBuiltIn) {
    put("default", "smtp_port", "587");
    put("default", "backup_path", "/srv/backup");
    put("acme", "backup_path", "");
    struct Case {
        const char* company;
        const char* key;
        const char* fallback;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"acme", "smtp_port", "25", "587"},           // company "default" serves as default
        {"acme", "backup_path", "x", ""},             // a stored empty text is a value
        {"acme", "smtp_host", "builtin", "builtin"},  // nobody has it
        {"default", "smtp_host", "builtin", "builtin"},
        {"acme", "SMTP_PORT", "25", "25"},      // keys match case-sensitively
        {"Default", "smtp_port", "25", "587"},  // "Default" is another company: falls back
        {"nobody", "smtp_port", "25", "587"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_setting(*pool_, c.company, c.key, c.fallback), c.expected) << c.company << "/" << c.key;
    }
    // Read together in one query, each company's keys give the same values.
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    for (const std::string_view company : {"acme", "default", "Default", "nobody"}) {
        // Answers come back by position, so reads and expected must grow together: acme collects
        // four pairs, the other three companies one each.
        std::vector<storage_sqlite::SettingRead> reads;
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            // One side is a string_view, so this compares the text and not two pointers.
            if (c.company != company) continue;
            reads.push_back({c.key, c.fallback});
            expected.emplace_back(c.expected);
        }
        EXPECT_EQ(storage_sqlite::get_settings(**connection, company, reads), expected) << company;
    }
    // Assigning an error destroys the held connection handle, so the write below runs without this
    // test still holding one.
    connection = std::unexpected(sqlite::Error::other("given back"));
    put("acme", "smtp_port", "2525");
    // The write reaches acme's row alone: acme now reads its own "2525" while default keeps "587".
    EXPECT_EQ(store_->get_setting("acme", "smtp_port", "25"), "2525");
    EXPECT_EQ(store_->get_setting("default", "smtp_port", "25"), "587");
}

// The company's value over "default"'s over the built-in text, a NULL or non-text value counting
// as none, for any number of keys read together and each alone, exactly as get_setting answers.
TEST_F(SettingsStoreTest, ReadTogetherTheCompanyWinsOverDefaultOverTheBuiltInText) {
    // A table that admits NULL values, as a hand-made one might.
    ASSERT_TRUE(pool_->execute_script(
        "DROP TABLE settings;"
        "CREATE TABLE settings (company_id TEXT NOT NULL, key TEXT NOT NULL, value, description TEXT, "
        "PRIMARY KEY (company_id, key));"
        "INSERT INTO settings (company_id, key, value) VALUES "
        "('acme', 'both', 'own'), ('default', 'both', 'shared'), ('default', 'default_only', 'shared'),"
        "('acme', 'own_null', NULL), ('default', 'own_null', 'shared'), ('acme', 'both_null', NULL),"
        "('default', 'both_null', NULL), ('acme', 'own_only', 'own'), ('default', 'default_null', NULL),"
        "('acme', 'number', 5), ('default', 'number', 'shared'), ('acme', 'empty', ''),"
        "('default', 'empty', 'shared'), ('acme', 'blob', X'00'), ('default', 'blob', 'shared'),"
        "('Default', 'both', 'twin')"));
    struct Case {
        std::string_view key;
        std::string_view acme;    // what company "acme" reads
        std::string_view shared;  // what company "default" reads
        std::string_view nobody;  // what a company without rows reads
    };
    // The value column above has no declared type, so 5 stays an integer in the table. The blob
    // X'00' is passed over and default's "shared" answers. No expected value is "twin", so a row
    // of "Default" leaking into another company's answer would fail.
    const std::vector<Case> cases{
        {"both", "own", "shared", "shared"},
        {"default_only", "shared", "shared", "shared"},
        {"missing", "built-in", "built-in", "built-in"},
        {"own_null", "shared", "shared", "shared"},
        {"both_null", "built-in", "built-in", "built-in"},
        {"own_only", "own", "built-in", "built-in"},
        {"default_null", "built-in", "built-in", "built-in"},
        {"number", "5", "shared", "shared"},  // an integer reads as its text
        {"empty", "", "shared", "shared"},    // a stored empty text is a value
        {"blob", "shared", "shared", "shared"},
    };
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    for (const std::string_view company : {"acme", "default", "nobody"}) {
        std::vector<storage_sqlite::SettingRead> reads;
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            // Picks the column for the company being read: for "own_only" that is "own" for acme
            // and "built-in" for the other two.
            const std::string_view want = company == "acme" ? c.acme : company == "default" ? c.shared : c.nobody;
            reads.push_back({c.key, "built-in"});
            expected.emplace_back(want);
            EXPECT_EQ(get_setting(**connection, company, c.key, "built-in"), want) << company << "/" << c.key;
            // The same key is read by get_setting, alone, and later among its neighbours, so an
            // answer that depends on the other keys in the query shows up.
            const storage_sqlite::SettingRead alone[] = {{c.key, "built-in"}};
            EXPECT_EQ(storage_sqlite::get_settings(**connection, company, alone),
                      std::vector<std::string>{expected.back()})
                << company << "/" << c.key;
        }
        EXPECT_EQ(storage_sqlite::get_settings(**connection, company, reads), expected) << company;
        // The first five, as the booking checks read their flags.
        const std::span<const storage_sqlite::SettingRead> five(reads.data(), 5);
        // The span looks into reads, which must not grow while it is in use. For acme the five
        // answers are own, shared, built-in, shared, built-in.
        EXPECT_EQ(storage_sqlite::get_settings(**connection, company, five),
                  std::vector<std::string>(expected.begin(), expected.begin() + 5))
            << company;
    }
    // No keys asked gives an empty list, not a single fallback.
    EXPECT_TRUE(storage_sqlite::get_settings(**connection, "acme", {}).empty());
}

// "587" is stored first, so reading "25" afterwards can come from nothing but the failed query.
// Readers get no error to look at: a broken table and an unset key give the same answer.
TEST_F(SettingsStoreTest, DatabaseFailureGivesTheBuiltInDefault) {
    put("default", "smtp_port", "587");
    ASSERT_TRUE(pool_->execute_script("DROP TABLE settings"));
    EXPECT_EQ(get_setting(*pool_, "acme", "smtp_port", "25"), "25");
    EXPECT_EQ(get_setting(*pool_, "default", "smtp_port", "25"), "25");
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    const storage_sqlite::SettingRead reads[] = {{"smtp_port", "25"}, {"smtp_host", "localhost"}};
    EXPECT_EQ(storage_sqlite::get_settings(**connection, "acme", reads), (std::vector<std::string>{"25", "localhost"}));
}

TEST_F(SettingsStoreTest, SetSettingRefusesUnknownCompany) {
    auto result = store_->set_setting("ghost", "smtp_port", "1");
    // error() may be read only when there is no value, so this has to stop the test first.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Storage);
}

TEST_F(SettingsStoreTest, WritesTreatAStoredDescriptionByTheirRule) {
    using storage_sqlite::DescriptionWrite;
    using storage_sqlite::write_setting;
    const auto row = [&](std::string_view key) {
        auto found = pool_->query_optional(
            "SELECT value || '|' || COALESCE(description, '<null>') FROM settings WHERE company_id = 'acme' AND "
            "key = ?1",
            key);
        return found && *found ? (**found).get_at<std::string>(0).value_or("?") : std::string("<none>");
    };
    struct Case {
        DescriptionWrite rule;
        std::optional<std::string_view> stored;  // the description already there; nullopt: stored as null
        std::string expected;                    // after writing "2" with the description "given"
    };
    const std::vector<Case> cases{
        {DescriptionWrite::Keep, "old", "2|old"},      {DescriptionWrite::Keep, std::nullopt, "2|<null>"},
        {DescriptionWrite::FillNull, "old", "2|old"},  {DescriptionWrite::FillNull, std::nullopt, "2|given"},
        {DescriptionWrite::Replace, "old", "2|given"}, {DescriptionWrite::Replace, std::nullopt, "2|given"},
    };
    for (const auto& c : cases) {
        // The cases share the key "k", so the row is put back to value "1" and its starting
        // description each time; otherwise a case would start from the previous one's result.
        ASSERT_TRUE(
            pool_->execute("INSERT OR REPLACE INTO settings (company_id, key, value, description) VALUES "
                           "('acme', 'k', '1', ?1)",
                           c.stored));
        // The value becomes "2" under every rule; the rule decides the description alone. A null
        // one stays null under Keep, and becomes "given" under FillNull and Replace.
        ASSERT_TRUE(write_setting(*pool_, "acme", "k", "2", "given", c.rule));
        EXPECT_EQ(row("k"), c.expected) << static_cast<int>(c.rule);
    }
    // A new row takes the description given, or none.
    ASSERT_TRUE(write_setting(*pool_, "acme", "fresh", "x", "given", DescriptionWrite::Keep));
    ASSERT_TRUE(write_setting(*pool_, "acme", "bare", "y"));
    // Keep protects the description of a row that already exists; "fresh" had no row, so it takes
    // "given" even under Keep.
    EXPECT_EQ(row("fresh"), "x|given");
    EXPECT_EQ(row("bare"), "y|<null>");
    // Unknown companies are refused by the trigger, with its message.
    auto ghost = write_setting(*pool_, "ghost", "k", "1");
    ASSERT_FALSE(ghost);
    // This matches part of the trigger's own text, so rewording that message in the migrations
    // breaks the test.
    EXPECT_NE(ghost.error().to_string().find("does not reference an existing company"), std::string::npos);
}

TEST_F(SettingsStoreTest, WritesAndDeletesJoinTheCallersTransaction) {
    put("default", "smtp_port", "587");
    put("acme", "smtp_port", "2525");
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    {
        // The write and the delete below are given this connection and not the pool; that is what
        // puts them inside the transaction.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(storage_sqlite::write_setting(**connection, "acme", "smtp_host", "mail.acme"));
        ASSERT_TRUE(storage_sqlite::delete_setting(**connection, "acme", "smtp_port"));
        // Dropped without a commit: both changes go with it.
    }
    // After the rollback the new smtp_host is gone, so "none" is read, and the deleted smtp_port
    // is back with "2525".
    EXPECT_EQ(get_setting(*pool_, "acme", "smtp_host", "none"), "none");
    EXPECT_EQ(get_setting(*pool_, "acme", "smtp_port", "25"), "2525");

    // Just acme's row goes; default's "587" is untouched and answers next.
    ASSERT_TRUE(storage_sqlite::delete_setting(*pool_, "acme", "smtp_port"));
    EXPECT_EQ(get_setting(*pool_, "acme", "smtp_port", "25"), "587");          // falls back again
    EXPECT_TRUE(storage_sqlite::delete_setting(*pool_, "acme", "smtp_port"));  // nothing left: no error
}

TEST(DefaultSettings, TableHas82UniqueKeysInOrder) {
    const auto defaults = storage_sqlite::default_settings();
    // Fatal on purpose: the fixed positions below, up to 79, are in range only if the size holds.
    ASSERT_EQ(defaults.size(), 82U);
    std::set<std::string_view> keys;
    for (const auto& entry : defaults) {
        EXPECT_FALSE(entry.key.empty());
        EXPECT_FALSE(entry.description.empty()) << entry.key;
        // insert() reports false in second when the key was already there, which names the
        // duplicate.
        EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate " << entry.key;
    }
    // The pinned positions catch a shifted order: an entry inserted near the front moves the later
    // ones, so adding a setting means updating the count and these indexes.
    EXPECT_EQ(defaults.front().key, "debtor_account_pattern");
    EXPECT_EQ(defaults[52].key, "fiscal_year_start_month");
    EXPECT_EQ(defaults.back().key, "ui_density");
    // Only the end of the address is compared, so its beginning isn't checked here.
    EXPECT_TRUE(defaults[21].value.ends_with("/downloads/corvanta/release.json"));
    EXPECT_EQ(defaults[47].value, "http://127.0.0.1:8081");
    EXPECT_TRUE(defaults[69].value.ends_with("/api/v1/zoeken"));
    EXPECT_TRUE(defaults[79].value.ends_with("/wps/wcm/connect/nl/ondernemers/content/inloggen-voor-ondernemers"));
}

TEST_F(SettingsStoreTest, SeedWritesAllDefaultsAndKeepsChangedValues) {
    ASSERT_TRUE(store_->seed_settings());
    auto rows = pool_->query("SELECT key, value, description FROM settings WHERE company_id = 'default'");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 82U);
    auto currency = pool_->query_optional(
        "SELECT value, description FROM settings WHERE company_id = 'default' AND key = 'default_currency'");
    // Two questions in one: did the query run, and did it find a row. Both must hold before the
    // double dereference below.
    ASSERT_TRUE(currency && *currency);
    EXPECT_EQ((*currency)->get<std::string>("value").value(), "EUR");
    EXPECT_EQ((*currency)->get<std::string>("description").value(), "Default currency");

    // One row is edited and another removed, so the second seeding has to leave the first alone
    // and restore the second.
    ASSERT_TRUE(
        pool_->execute_script("UPDATE settings SET value = '30', description = 'mine' WHERE key = 'backup_keep_count'; "
                              "DELETE FROM settings WHERE key = 'smtp_port';"));
    ASSERT_TRUE(store_->seed_settings());
    // The edited value and its description survive, while the removed smtp_port returns with its
    // built-in "587".
    EXPECT_EQ(get_setting(*pool_, "default", "backup_keep_count", ""), "30");
    EXPECT_EQ(get_setting(*pool_, "default", "smtp_port", ""), "587");
    auto description = pool_->query_optional(
        "SELECT description FROM settings WHERE company_id = 'default' AND key = 'backup_keep_count'");
    EXPECT_EQ((*description)->get<std::string>("description").value(), "mine");
    // Seeding writes for "default" alone; acme and "Default" still have no rows and rely on the
    // fallback.
    auto others = pool_->query_optional("SELECT COUNT(*) FROM settings WHERE company_id <> 'default'");
    EXPECT_EQ((*others)->get_at<std::int64_t>(0).value(), 0);
    // The fallback "x" tells a stored empty text from a missing row.
    EXPECT_EQ(get_setting(*pool_, "default", "backup_path", "x"), "");
}

// Every seeded row holds its entry's value and description byte for byte, in seeding order;
// a few of the texts with non-ASCII characters are pinned so an encoding slip shows.
TEST_F(SettingsStoreTest, SeedStoresEveryEntryByteForByte) {
    ASSERT_TRUE(store_->seed_settings());
    const auto defaults = storage_sqlite::default_settings();
    // The fixture emptied the table and nothing was deleted since the seeding, so rowid order is
    // the order of insertion.
    auto rows =
        pool_->query("SELECT key, value, description FROM settings WHERE company_id = 'default' ORDER BY rowid");
    ASSERT_TRUE(rows);
    // The loop uses one index for both lists, so unequal sizes must end the test here.
    ASSERT_EQ(rows->size(), defaults.size());
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        SCOPED_TRACE(defaults[i].key);
        EXPECT_EQ((*rows)[i].get<std::string>("key").value(), defaults[i].key);
        EXPECT_EQ((*rows)[i].get<std::string>("value").value(), defaults[i].value);
        // Read as an optional, so a NULL description differs from an empty text.
        EXPECT_EQ((*rows)[i].get<std::optional<std::string>>("description").value(),
                  std::string(defaults[i].description));
    }
    // A hex escape swallows every hex digit that follows it, so the literals are split before "10"
    // and "1/10"; joined, \xA5 and 10 would be read as the single escape \xA510.
    const std::vector<std::pair<std::string_view, std::string_view>> pinned = {
        {"checks_outlier_amount_enabled",
         "Warn when the amount on (account, relation) is \xE2\x89\xA5"
         "10\xC3\x97 or \xE2\x89\xA4"
         "1/10 the historical median"},
        {"country_code",
         "ISO 3166-1 alpha-2 country of this company \xE2\x80\x94 drives tax module, chart-of-accounts preset, "
         "audit-export format, legal-form list"},
        {"checks_private_account_enabled",
         "Warn when description suggests a personal expense (priv\xC3\xA9, supermarket names, etc.)"},
        {"auto_lock_minutes", "Minutes of inactivity before the browser session is auto-locked. Min 5, max 240."},
        {"community_label", "Label voor de community-link. Leeg = standaard 'Vraag de community'."},
    };
    for (const auto& [key, description] : pinned) {
        auto row =
            pool_->query_optional("SELECT description FROM settings WHERE company_id = 'default' AND key = ?1", key);
        ASSERT_TRUE(row && *row) << key;
        EXPECT_EQ((*row)->get<std::string>("description").value(), description) << key;
    }
}

// A plain TEST, because the fixture would add the company "default" that has to be absent here.
TEST(DefaultSettings, SeedWithoutDefaultCompanyFailsQuietlyAsAValue) {
    const std::string path = test_support::unique_database_path("settings_nocompany");
    {
        // The pool lives in the inner block, so it is released before the database file is removed
        // below.
        auto pool = sqlite::Pool::open(path);
        ASSERT_TRUE(pool);
        storage_sqlite::migrate(**pool);
        // The refusal must arrive in the returned result; an exception would fail the test.
        auto result = storage_sqlite::seed_settings(**pool);
        EXPECT_FALSE(result);
    }
    test_support::remove_database(path);
}

}  // namespace
