#pragma once
// Connection settings changed for one piece of work and put back after it, and the memory a
// piece of work leaves in its connection given up after it.

#include <cstdint>
#include <span>
#include <string_view>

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

}  // namespace sqlite
