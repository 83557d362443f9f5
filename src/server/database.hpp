#pragma once

#include <filesystem>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// Opening the database pool at start-up, and the orphan-row count that follows the migrations.
namespace server {

// Creates the database file's directory (with its parents) when the URL begins with
// "sqlite:./"; failures are ignored. Returns that directory, empty for other URLs.
std::filesystem::path prepare_data_folder(std::string_view database_url);

// Makes `path` readable by its owner only (0600; 0700 for a folder) when it exists: the
// database, its -wal/-shm, the log and the backups hold password hashes and the audit trail.
// Files made before this rule existed keep their old mode until this runs. Never fails.
void restrict_to_owner(const std::filesystem::path& path) noexcept;

// Returns the server's temp folder: "<database file>.temp" beside it (data/corvanta.db.temp).
// Pure.
[[nodiscard]] std::filesystem::path temp_folder_for(const std::filesystem::path& database_path);

// Makes the temp folder of the database at `database_path` (temp_folder_for, owner-only) the
// process's $TMPDIR, after removing what is in it: a restore's staged copy of a backup, an
// upload's private copies, left by a process that was killed before it cleaned up. Only this
// installation uses the folder; call once the database is held (hold_database) and before any
// request is served. Logs each removal and a failure. Never fails.
void use_own_temp_folder(const std::filesystem::path& database_path);

// Returns the folder for request bodies too large for memory: "request-bodies" beside the
// database file. Pure.
[[nodiscard]] std::filesystem::path spool_folder_for(const std::filesystem::path& database_path);

// Opens the pool (at most five connections, WAL, foreign keys, 10 s busy time-out, the log's bound
// CORVANTA_WAL_LIMIT_BYTES when it is set to a number) on the URL's file, creating the file when
// missing. A file that cannot be opened is an error naming the file, the cause the file system
// gives (a folder missing or not writable, a file not readable) and the access layer's text; a file
// that can only be read is one too (nothing about it is changed then).
[[nodiscard]] sqlite::Result<std::shared_ptr<sqlite::Pool>> connect_pool(std::string_view database_url);

// Returns the lock file that marks the database as held by one server: "<database>.lock", beside
// the file the name leads to when a link lies on its way (the links resolved), so every name that
// goes through links shares it. Reads the links.
[[nodiscard]] std::filesystem::path database_lock_path(const std::filesystem::path& database_path);

// Takes the database for this process alone, for as long as it lives: an exclusive lock on the
// lock file (made when missing, mode 0600), which then names this process's id. When another
// process holds it, returns the text the start stops with, naming that process (by the id its
// lock file names); a lock file that cannot be opened or locked otherwise is logged at WARN and
// passes. The lock ends with the process, a crash included, and at an exec in place.
[[nodiscard]] std::expected<void, std::string> hold_database(const std::filesystem::path& database_path);

// Takes the database file itself for this process alone, for as long as it lives: a whole-file
// lock (flock) on the file (made empty when missing), which every name of it shares, hard links
// included. When another process holds it, returns the text the start stops with, naming that
// process (as the kernel's lock list names it). A file that cannot be opened or locked otherwise
// is logged at WARN and passes. Ends with the process and at an exec in place.
[[nodiscard]] std::expected<void, std::string> hold_database_file(const std::filesystem::path& database_path);

// Returns nothing when SQLite's quick check finds the pool's database sound, else the text the
// start stops with: the first problems the check names (or why it could not run) and what to do,
// naming no path (it reaches answers). Reads every page of the database: blocking.
[[nodiscard]] std::expected<void, std::string> check_database_sound(sqlite::Pool& pool);

// Runs SQLite's quick check of the pool's file (check_database_sound) on a thread of its own, so
// the server serves meanwhile; the state of the check (sqlite::set_file_check) is Running from
// the call on, and until it is Sound no backup is pruned. Damage found stops every write
// (sqlite::stop_writes, saying why) and is logged at ERROR; the start and the end of the check
// are logged. A pass lifts the stop hold_recorded_damage set and removes the record of the damage
// beside the file. Returns at once; a thread that cannot start runs the check in place.
void check_database_in_background(const std::shared_ptr<sqlite::Pool>& pool);

// Takes in the record of damage an earlier process found in the file at `database_path`
// (sqlite::damage_record_path): writes to it stop (WriteStop::DamageRecorded, saying what was
// found and when) until this start's own check passes (check_database_in_background). When
// `restored` (a restore put another file in place) the record is removed instead. Logs either.
// Call before the pool serves anything; never fails.
void hold_recorded_damage(const std::string& database_path, bool restored);

// Returns the tables whose every row belongs to a live company, as the modules declare them
// (api::TableRows::company), in declaration order: the one list the company checks go over.
[[nodiscard]] const std::vector<std::string>& company_tables();

// Counts rows of the company tables whose company_id names no company, logging one WARN line per
// table that has some (and a DEBUG line for audit_log, not counted); failing queries count 0.
// Returns the total; never fails.
[[nodiscard]] std::int64_t count_orphan_rows(sqlite::Pool& pool);

// Counts the orphan rows (count_orphan_rows) and writes the summary line when there are any.
// Never fails. Start-up runs it on a thread of its own once the server listens.
void report_orphan_rows(sqlite::Pool& pool);

// Runs the migrations, checks the company tables' triggers, then report_orphan_rows. Never fails.
void run_migrations_and_checks(sqlite::Pool& pool);

}  // namespace server
