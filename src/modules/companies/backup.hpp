#pragma once
// The administrator's downloads of the whole database: a consistent copy of the database file
// and a plain SQL dump that replays into an empty database.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace companies::backup {

// Returns the SQL literal of one stored value: NULL, integer digits, the shortest round-trip
// decimal of a finite real (never exponent form, no fraction when whole; NULL when not finite),
// a single-quoted text with quotes doubled (NULL when not valid UTF-8), X'..' for a blob. Pure.
[[nodiscard]] std::string sql_literal(const sqlite::Value& value);

// Returns the SQL dump of the database behind `connection`, read in one read transaction (one
// consistent state): header lines, "BEGIN TRANSACTION;", the foreign-key check deferred to the
// commit, every table, then the rows (companies first, the other tables by name), then indexes,
// triggers and views, then "COMMIT;". The company triggers are created after the data so the
// rows replay in any order. A table that cannot be read is written as a "-- (skip) " line.
// `generated_at` is written into the header. Error only when the schema cannot be read.
[[nodiscard]] sqlite::Result<std::string> sql_dump(sqlite::Connection& connection, std::string_view generated_at);

// Returns the bytes of a consistent copy of the pool's database (VACUUM INTO a file in a private
// temporary folder, mode 0700, removed before returning), holding the carried-key table with
// `carried_key` when one is given (backup_protection::carried_key_for_download). Other error with
// the reason otherwise.
[[nodiscard]] sqlite::Result<std::string> database_copy(sqlite::Pool& pool,
                                                        std::span<const std::uint8_t> carried_key = {});

}  // namespace companies::backup
