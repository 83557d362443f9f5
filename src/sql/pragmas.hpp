#pragma once
// Connection settings changed for one piece of work and put back after it, and the memory a
// piece of work leaves in its connection given up after it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite.hpp"

namespace sqlite {

// One connection setting, as `PRAGMA <name>` reads it.
struct Pragma {
    std::string_view name;
    std::int64_t value = 0;
};

// Returns the setting's current value; Database error on failure, Other when it reads no row.
[[nodiscard]] Result<std::int64_t> read_pragma(Connection& connection, std::string_view name);

// Sets `name` to `value` (run once, not kept among the connection's cached statements).
[[nodiscard]] Result<void> set_pragma(Connection& connection, std::string_view name, std::int64_t value);

// Puts the settings back, the last one first; every one is tried and the first failure returned.
[[nodiscard]] Result<void> restore_pragmas(Connection& connection, std::span<const Pragma> settings);

// Frees the pages the connection's cache holds (read again from the file when next needed).
void release_memory(Connection& connection);

// Runs SQLite's quick check ("PRAGMA quick_check") over the "main" database of `db` and returns
// the first `most` problems it names, empty when the database is sound; Database error when the
// check itself fails (a database damaged beyond reading). Reads every page: blocking.
[[nodiscard]] Result<std::vector<std::string>> damage_found(sqlite3* db, std::size_t most = 10);
// As damage_found on the connection's handle.
[[nodiscard]] Result<std::vector<std::string>> damage_found(Connection& connection, std::size_t most = 10);
// The problems damage_found names, joined by "; ", or the text of the check's own failure;
// nullopt when the database is sound.
[[nodiscard]] std::optional<std::string> damage_summary(sqlite3* db, std::size_t most = 10);
[[nodiscard]] std::optional<std::string> damage_summary(Connection& connection, std::size_t most = 10);

}  // namespace sqlite
