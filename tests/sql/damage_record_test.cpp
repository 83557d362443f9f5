// The record of damage beside a database file: what outlives the process that found the damage.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "sql/file_health.hpp"
#include "sql/file_sync.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string damage_record_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Damage found in a file a start watches is written beside it, whole, and read back by the next
// start; a check of a file no start watches (a tool's) leaves nothing, and a pass removes nothing.
TEST(DamageRecord, DamageInAWatchedFileIsRecordedBesideItAndReadBack) {
    test_support::TempDir dir("damage_record");
    const std::string watched = dir.file("books.db");
    const std::string tool = dir.file("copy.db");
    sqlite::set_file_check(watched, sqlite::FileCheck::Running);

    EXPECT_TRUE(sqlite::note_file_check(watched, "page 7: line one\nline two"));
    (void)sqlite::note_file_check(tool, "page 3 is damaged");
    EXPECT_FALSE(std::filesystem::exists(sqlite::damage_record_path(tool))) << "no start watches it";

    const auto record = sqlite::damage_record_path(watched);
    EXPECT_EQ(record.string(), watched + ".damaged");
    const std::string text = damage_record_text(record);
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(found_at=\d{4}-\d\d-\d\dT[^\n]+Z?\nfound=page 7: line one line two\n)")))
        << text;
    EXPECT_FALSE(std::filesystem::exists(record.string() + ".tmp"));
    const auto read = sqlite::recorded_damage(watched);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->starts_with("page 7: line one line two (found ")) << *read;

    EXPECT_TRUE(sqlite::remove_damage_record(watched));
    EXPECT_FALSE(sqlite::remove_damage_record(watched));
    EXPECT_EQ(sqlite::recorded_damage(watched), std::nullopt);
    sqlite::resume_writes(watched, sqlite::WriteStop::DamagedFile);
    sqlite::set_file_check(watched, sqlite::FileCheck::Unwatched);
}

// A record whatever its state reads as damage: an operator's empty file or a line cut short
// holds the writes back all the same. An in-memory database has no record.
TEST(DamageRecord, ARecordThatDoesNotParseStillCountsAsDamage) {
    test_support::TempDir dir("damage_record_odd");
    const struct {
        const char* name;
        std::string text;
        std::string read;
    } cases[] = {
        {"empty", "", "damage recorded, its description unreadable"},
        {"no time", "found=page 9\n", "page 9"},
        {"cut short", "found_at=2026-03-01T10:00:00Z\nfou",
         "damage recorded, its description unreadable (found 2026-03-01T10:00:00Z)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".db");
        std::ofstream(sqlite::damage_record_path(path)) << c.text;
        EXPECT_EQ(sqlite::recorded_damage(path), std::optional<std::string>(c.read));
    }
    EXPECT_FALSE(sqlite::write_damage_record(":memory:", "x"));
    EXPECT_EQ(sqlite::recorded_damage(":memory:"), std::nullopt);
}

// The record went through one fixed temporary name: anything that held it kept the record from
// being written. A fresh name is taken each time; with the record's own name held it cannot be
// written, and a flush the disk refuses fails it too: each failure is noted for the monitor
// (damage_record_problem) and cleared by the next record written.
TEST(DamageRecord, ABlockedRecordIsWrittenAroundTheBlockOrReported) {
    test_support::TempDir dir("damage_record_blocked");
    const std::string watched = dir.file("books.db");
    const auto record = sqlite::damage_record_path(watched);
    sqlite::set_file_check(watched, sqlite::FileCheck::Running);
    std::filesystem::create_directories(record.string() + ".tmp/held");
    EXPECT_TRUE(sqlite::write_damage_record(watched, "page 4"));
    EXPECT_TRUE(sqlite::recorded_damage(watched)->starts_with("page 4 (found "));

    {
        const sqlite::SyncFailureForTests failing(sqlite::SyncTarget::File, ENOSPC);
        EXPECT_FALSE(sqlite::write_damage_record(watched, "page 5"));
    }
    EXPECT_TRUE(sqlite::recorded_damage(watched).has_value()) << "what is there still counts";

    std::filesystem::remove(record);
    std::filesystem::create_directories(record / "held");
    (void)sqlite::note_file_check(watched, "page 6");
    const auto problem = sqlite::damage_record_problem(watched);
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->starts_with("The damage found could not be recorded in " + record.string() + ": "))
        << *problem;
    EXPECT_EQ(sqlite::recorded_damage(watched),
              std::optional<std::string>("damage recorded, its description unreadable"))
        << "what holds the name reads as damage";
    EXPECT_FALSE(sqlite::remove_damage_record(watched));
    EXPECT_NE(sqlite::damage_record_problem(watched)->find("it cannot be removed: "), std::string::npos);

    std::filesystem::remove_all(record);
    (void)sqlite::note_file_check(watched, "page 7");
    EXPECT_EQ(sqlite::damage_record_problem(watched), std::nullopt) << "written again";
    EXPECT_TRUE(sqlite::remove_damage_record(watched));
    sqlite::resume_writes(watched, sqlite::WriteStop::DamagedFile);
    sqlite::set_file_check(watched, sqlite::FileCheck::Unwatched);
}

}  // namespace
