#pragma once
// The migration runner: replays every embedded script at each start, statement by statement.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/migrations.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

// Returns the statements of `script` in order (untrimmed, with their line ends); comment lines dropped, trigger blocks
// kept whole; pure.
[[nodiscard]] std::vector<std::string> split_sql_statements(std::string_view script);

// Returns true when `error` only means the change is already present (its raw text, ASCII-lower-cased, names one of the
// known phrases); pure.
[[nodiscard]] bool is_ignorable_migration_error(const sqlite::Error& error);

// Runs every embedded script through `pool`; logs failures and never fails. An ANALYZE of a script measures only the
// indexes that have no statistics yet, so a replay reads no table.
void migrate(sqlite::Pool& pool);

// Takes the query planner's statistics of every index afresh (sampled, a bounded number of rows per index); for a
// server that has started, off the start path. Returns the failure of the ANALYZE.
[[nodiscard]] sqlite::Result<void> refresh_statistics(sqlite::Pool& pool);

// Runs only `scripts`, in order, through `pool` (no trigger check); logs failures and never fails.
void migrate_scripts(sqlite::Pool& pool, std::span<const MigrationScript> scripts);

// Logs a warning for every table of `tables` (the company tables the modules declare) without its
// "trg_<table>_company_fk" trigger; never fails.
void check_tenant_triggers(sqlite::Pool& pool, std::span<const std::string> tables);

}  // namespace storage_sqlite
