#pragma once
// What this process knows of a database file's health beyond one statement: whether the check of
// the whole file has passed, and why writes to it are stopped. The start and the checkpoints
// learn it; the routes, the backups and the monitor ask. Keyed by the file's path (made absolute).
// Everything here is thread-safe; a database no start watches has no entry and no limits.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sqlite {

// The check of the whole file, as far as this process ran it.
enum class FileCheck {
    Unwatched,  // no start watches this file (a tool, a test): nothing is held back
    Running,    // the start's check has not finished: no backup is kept over good ones
    Sound,      // the check passed
    Damaged,    // the check found damage: writes stop, no backup is kept over good ones
};

// Sets the state of the check of the file at `path`; `problems` names the damage (Damaged only).
void set_file_check(std::string_view path, FileCheck state, std::string problems = {});

// Returns the state of the check of the file at `path` (Unwatched when none was set).
[[nodiscard]] FileCheck file_check(std::string_view path);

// Returns what the check found in the file at `path`: the damage while Damaged, else empty.
[[nodiscard]] std::string file_problems(std::string_view path);

// Takes note of a check of the whole file at `path` that has just finished (the start's, or one
// asked for later): `damage` names what it found, nullopt when it passed. Damage marks the file
// Damaged and stops writes to it (WriteStop::DamagedFile, saying what was found); a pass marks it
// Sound, unless damage was found before: that stays, with its stop, for the life of the process
// (the way back is a restore, which a start activates). Either way the time is kept. Returns
// whether this note stopped the writes (damage not found before). Damage in a file a start
// watches (not Unwatched) is also recorded beside it (write_damage_record), so that the next
// start, in whatever way it comes, knows of it; a record that cannot be written is logged at ERROR
// and kept for the monitor (damage_record_problem).
bool note_file_check(std::string_view path, const std::optional<std::string>& damage);

// Returns when the last check of the file at `path` in this process finished (RFC 3339, UTC),
// as note_file_check took note of it; empty before any did.
[[nodiscard]] std::string file_checked_at(std::string_view path);

// Whether older backups of the file at `path` may be pruned for a new one: only once a check
// passed (or when no start watches the file).
[[nodiscard]] bool backups_may_be_pruned(std::string_view path);

// The causes that stop writes to a file, each set and lifted on its own.
enum class WriteStop {
    DamagedFile,     // the check of the file found damage
    LogOverBound,    // the write-ahead log passed its bound and no checkpoint empties it
    DamageRecorded,  // an earlier process recorded damage beside the file; this one has not checked it yet
};

// The record of damage found in the file at `path`: "<path>.damaged" beside it, owner-only text of
// two lines, "found_at=<RFC 3339 UTC>" and "found=<what the check found>". It outlives the process
// that found the damage: only a start whose own check of the file passes, or a restore that puts
// another file in its place, removes it.
[[nodiscard]] std::filesystem::path damage_record_path(std::string_view path);

// Writes the record of `damage` for the file at `path` (replacing one there) through a temporary
// file of a fresh name, renamed into place; where that fails (a full disk), the record is written
// in place, as far as it goes: a record cut short still counts. Made durable before it returns
// (sql/file_sync.hpp). Nothing for an in-memory database. False when no record could be made
// durable.
bool write_damage_record(std::string_view path, std::string_view damage);

// Returns what the record beside the file at `path` says ("<what was found> (found <time>)"), or
// nullopt when there is none. A record that cannot be parsed still counts, as damage found, and
// so does one that cannot be looked for (the folder unreadable): only a record known absent is none.
[[nodiscard]] std::optional<std::string> recorded_damage(std::string_view path);

// Removes the record beside the file at `path`, its removal made durable; returns whether there
// was one. One that cannot be removed (or whose removal is not durable) returns false and is
// noted as note_file_check notes a record not written (damage_record_problem).
bool remove_damage_record(std::string_view path);

// Returns why the record beside the file at `path` could not be written (by note_file_check) or
// removed (by remove_damage_record), as logged at ERROR then; nullopt while nothing failed since a
// record was last written or removed. For the monitor.
[[nodiscard]] std::optional<std::string> damage_record_problem(std::string_view path);

// Stops writes to the file at `path` for `cause`, saying `reason`; lifts the stop for that cause.
void stop_writes(std::string_view path, WriteStop cause, std::string reason);
void resume_writes(std::string_view path, WriteStop cause);

// Returns why writes to the file at `path` are stopped (each cause's reason, joined by " "), or
// nullopt while they are not. Cheap while no file has a stop: one atomic read.
[[nodiscard]] std::optional<std::string> writes_stopped(std::string_view path);

// Sets (or, with nullopt, clears) why checkpoints of the file at `path` fail: the log cannot be
// emptied meanwhile and grows with every write.
void set_checkpoint_problem(std::string_view path, std::optional<std::string> problem);

// Returns why checkpoints of the file at `path` fail; nullopt while they pass.
[[nodiscard]] std::optional<std::string> checkpoint_problem(std::string_view path);

}  // namespace sqlite
