#include "sql/pragmas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/memory_database.hpp"

namespace {

using sqlite::Connection;
using sqlite::PragmaScope;
using test_support::open_memory;

// A failed read comes back as -999, which no test expects, so the caller's comparison fails as
// well.
std::int64_t pragma_value(Connection& connection, std::string_view name) {
    auto value = sqlite::read_pragma(connection, name);
    EXPECT_TRUE(value) << name << ": " << value.error().to_string();
    return value.value_or(-999);
}

// ASSERT_ returns only from this helper: after a failed script the calling test still goes on.
void run_pragmas(Connection& connection, std::string_view sql) {
    auto done = connection.execute_script(sql);
    ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
}

TEST(PragmaScope, PutsBackWhatItSetWhenItEnds) {
    Connection connection = open_memory();
    run_pragmas(connection, "PRAGMA cache_size = 123; PRAGMA temp_store = FILE;");
    {
        auto scope = PragmaScope::save(connection, {"cache_size", "temp_store"});
        ASSERT_TRUE(scope) << scope.error().to_string();
        EXPECT_EQ(scope->saved("cache_size"), 123);
        EXPECT_EQ(scope->saved("temp_store"), 1);
        // Not named in save(), so the scope has no value for it.
        EXPECT_EQ(scope->saved("threads"), std::nullopt);
        ASSERT_TRUE(scope->set("cache_size", -4096));
        ASSERT_TRUE(scope->set("temp_store", 2));
        ASSERT_TRUE(scope->set("cache_size", 77));  // set twice, put back once, to the value read
        EXPECT_EQ(pragma_value(connection, "cache_size"), 77);
        EXPECT_EQ(pragma_value(connection, "temp_store"), 2);
    }
    // Back to 123, the value read by save(), and not to -4096, the value before the last set().
    EXPECT_EQ(pragma_value(connection, "cache_size"), 123);
    EXPECT_EQ(pragma_value(connection, "temp_store"), 1);
}

TEST(PragmaScope, RestorePutsBackOnceAndOnlyWhatWasSet) {
    Connection connection = open_memory();
    run_pragmas(connection, "PRAGMA cache_size = 10; PRAGMA cache_spill = 40;");
    {
        auto scope = PragmaScope::save(connection, {"cache_size", "cache_spill"});
        ASSERT_TRUE(scope) << scope.error().to_string();
        EXPECT_EQ(scope->saved("cache_spill"), 40);
        // Replaces the value to restore: 777 comes back, although 40 was read and 900 was set
        // last.
        scope->put_back_as("cache_spill", 777);
        ASSERT_TRUE(scope->set("cache_size", 500));
        ASSERT_TRUE(scope->set("cache_spill", 900));
        ASSERT_TRUE(scope->restore());
        EXPECT_EQ(pragma_value(connection, "cache_size"), 10);
        EXPECT_EQ(pragma_value(connection, "cache_spill"), 777);
        // Once restored the scope holds nothing: later changes outlive it.
        run_pragmas(connection, "PRAGMA cache_size = 321;");
    }
    EXPECT_EQ(pragma_value(connection, "cache_size"), 321);

    {
        auto scope = PragmaScope::save(connection, {"cache_size"});
        ASSERT_TRUE(scope);
        run_pragmas(connection, "PRAGMA cache_size = 654;");  // saved but never set through the scope
    }
    EXPECT_EQ(pragma_value(connection, "cache_size"), 654);
}

TEST(PragmaScope, RefusesWhatItCannotReadOrDidNotSave) {
    Connection connection = open_memory();
    run_pragmas(connection, "PRAGMA cache_size = 123;");
    auto unreadable = PragmaScope::save(connection, {"cache_size", "no_such_setting"});
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().to_string().find("PRAGMA no_such_setting returned no row"), std::string::npos)
        << unreadable.error().to_string();

    auto scope = PragmaScope::save(connection, {"cache_size"});
    ASSERT_TRUE(scope);
    auto unsaved = scope->set("temp_store", 2);
    ASSERT_FALSE(unsaved);
    EXPECT_NE(unsaved.error().to_string().find("PRAGMA temp_store was not saved"), std::string::npos);
    EXPECT_EQ(pragma_value(connection, "temp_store"), 0);
}

TEST(PragmaScope, ARestoreThatFailsStillPutsBackTheOthers) {
    // Temporary storage cannot change while a transaction uses the temporary database.
    Connection connection = open_memory();
    run_pragmas(connection, "PRAGMA cache_size = 123; PRAGMA temp_store = FILE;");
    auto scope = PragmaScope::save(connection, {"cache_size", "temp_store"});
    ASSERT_TRUE(scope);
    ASSERT_TRUE(scope->set("cache_size", 500));
    ASSERT_TRUE(scope->set("temp_store", 2));
    run_pragmas(connection, "BEGIN; CREATE TEMP TABLE scratch (a); INSERT INTO scratch VALUES (1);");
    auto restored = scope->restore();
    EXPECT_FALSE(restored);
    EXPECT_EQ(pragma_value(connection, "cache_size"), 123);
    EXPECT_EQ(pragma_value(connection, "temp_store"), 2);
    // Ends the transaction before the scope and then the connection are destroyed.
    run_pragmas(connection, "ROLLBACK;");
}

}  // namespace
