#pragma once
// The migration scripts compiled into the program, in the order they run.

#include <span>
#include <string_view>

namespace storage_sqlite {

// One embedded script: its file name (numbered "NNN_...sql") and its SQL text.
struct MigrationScript {
    std::string_view name;
    std::string_view text;
};

// Returns every embedded migration script in file-name order; static storage, thread-safe.
[[nodiscard]] std::span<const MigrationScript> embedded_migrations();

}  // namespace storage_sqlite
