#include "server/restore.hpp"

#include <sqlite3.h>

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/backups/public/carried_key.hpp"
#include "modules/backups/public/files.hpp"
#include "server/config.hpp"
#include "server/logging.hpp"
#include "server/master_key.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> side_suffixes{"-wal", "-shm"};

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path database_directory(const fs::path& database_path) {
    if (!database_path.has_filename()) return ".";
    return database_path.parent_path();
}

std::string shown(const fs::path& path) { return core::escape_control(path.string()); }

// The operating system's error in its display form: its message, then " (os error N)".
std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Returns a set-aside name that no file holds yet, so an earlier pre-restore copy made in the
// same second is never replaced.
fs::path free_set_aside_path(const fs::path& directory) {
    const std::string stamp = core::clock::now_local("%Y-%m-%d_%H-%M-%S");
    for (int n = 1;; ++n) {
        std::string name = "pre_restore_" + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".db";
        fs::path candidate = directory / name;
        bool taken = entry_exists(candidate);
        for (const auto suffix : side_suffixes) taken = taken || entry_exists(with_suffix(candidate, suffix));
        if (!taken) return candidate;
    }
}

// A file shorter or longer than its header names would come up with rows silently changed; the
// routes refuse such a file, and a pending file put in place by other means is held to it too.
std::optional<std::string> length_problem(const fs::path& pending) {
    auto checked = backups::check_database_length(pending);
    if (!checked) return std::string(sqlite_header::describe(checked.error()));
    return std::nullopt;
}

// Opens the pending file as a database without creating anything and folds a write-ahead log
// it may carry into the main file, so that moving the one file moves all of its content.
// Returns an error text when the file is not a usable database.
std::optional<std::string> prepare_pending(const fs::path& pending) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(pending.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::optional<std::string> problem;
    if (opened != SQLITE_OK) {
        problem = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    } else {
        char* message = nullptr;
        if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, &message) != SQLITE_OK) {
            problem = message != nullptr ? message : sqlite3_errmsg(db);
        } else if (entry_exists(with_suffix(pending, "-wal")) &&
                   sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, &message) != SQLITE_OK) {
            problem = message != nullptr ? message : sqlite3_errmsg(db);
        }
        sqlite3_free(message);
    }
    sqlite3_close_v2(db);
    if (!problem) problem = length_problem(pending);
    return problem;
}

// Why the live database could not be made whole: the problem, and whether it is in use (busy,
// or its log kept frames), which a later start may find over.
struct NotWhole {
    std::string problem;
    bool in_use = false;
};

// Folds the live database's write-ahead log into its main file before anything moves: the moves
// are several renames, and a crash between the main file's and its log's would leave the set-aside
// copy without the log's bookings (the next start files a lone log under another name). Whole,
// the main file alone holds every committed row, whatever cut point a crash finds.
std::optional<NotWhole> make_live_whole(const fs::path& database_path) {
    const fs::path wal = with_suffix(database_path, "-wal");
    if (!entry_exists(wal)) return std::nullopt;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(database_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::optional<NotWhole> not_whole;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        // The answer is (busy, log frames, frames checkpointed): busy means it did not finish.
        if (rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) != 0) {
            not_whole = NotWhole{"the write-ahead log could not be checkpointed completely", true};
        } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            not_whole = NotWhole{sqlite3_errmsg(db), rc == SQLITE_BUSY || rc == SQLITE_LOCKED};
        }
        sqlite3_finalize(stmt);
    } else {
        not_whole = NotWhole{db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc == SQLITE_BUSY};
    }
    sqlite3_close_v2(db);
    if (not_whole) return not_whole;
    std::error_code ec;
    const auto left = fs::file_size(wal, ec);
    if (!ec && left != 0) return NotWhole{"the write-ahead log still holds " + std::to_string(left) + " bytes", true};
    return std::nullopt;
}

struct Move {
    fs::path from;
    fs::path to;
};

// Moves every pair in order; on a failure moves back what was moved and returns the error.
std::optional<std::error_code> move_all(const std::vector<Move>& moves, std::vector<Move>& done) {
    for (const auto& move : moves) {
        std::error_code ec;
        fs::rename(move.from, move.to, ec);
        if (ec) return ec;
        done.push_back(move);
    }
    return std::nullopt;
}

// Returns false when some file could not be moved back.
bool move_back(std::vector<Move>& done) {
    bool all = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        std::error_code ec;
        fs::rename(it->to, it->from, ec);
        if (ec) {
            all = false;
            core::log::error(log_target, "Could not move {} back to {}: {}", shown(it->to), shown(it->from),
                             os_text(ec));
        }
    }
    done.clear();
    return all;
}

}  // namespace

fs::path pending_restore_path(const fs::path& database_path) {
    return database_directory(database_path) / "pending_restore.db";
}

RestoreResult activate_pending_restore(const fs::path& database_path) {
    RestoreResult result;
    const fs::path pending = pending_restore_path(database_path);
    if (!entry_exists(pending)) return result;

    if (auto problem = prepare_pending(pending)) {
        result.outcome = RestoreOutcome::Refused;
        result.detail = *problem;
        core::log::error(log_target, "Pending restore {} is not a usable database, left in place: {}", shown(pending),
                         core::escape_control(*problem));
        return result;
    }

    if (entry_exists(database_path)) {
        if (auto not_whole = make_live_whole(database_path)) {
            if (not_whole->in_use) {
                // Moved now, the books could be split from their log by a crash: they stay in
                // use, and the pending file waits for the next start.
                result.outcome = RestoreOutcome::KeptLive;
                result.detail = not_whole->problem;
                core::log::error(log_target, "Kon huidige database niet opzij zetten: {}",
                                 core::escape_control(not_whole->problem));
                return result;
            }
            // A file SQLite cannot open as a database is what a restore may be meant to mend: it
            // moves aside with its log as it is.
            core::log::warn(log_target, "Huidige database kon niet worden afgerond, opzij gezet zoals hij is: {}",
                            core::escape_control(not_whole->problem));
        }
    }

    // The live database and its write-ahead log and shared-memory files move aside together:
    // a log left behind would be replayed into the restored file and corrupt it.
    const fs::path aside = free_set_aside_path(database_directory(database_path));
    std::vector<Move> set_aside;
    const bool had_database = entry_exists(database_path);
    if (had_database) set_aside.push_back({database_path, aside});
    for (const auto suffix : side_suffixes) {
        const fs::path side = with_suffix(database_path, suffix);
        if (entry_exists(side)) set_aside.push_back({side, with_suffix(aside, suffix)});
    }

    std::vector<Move> done;
    if (auto failed = move_all(set_aside, done)) {
        result.detail = os_text(*failed);
        core::log::error(log_target, "Kon huidige database niet opzij zetten: {}", result.detail);
        if (!move_back(done) && had_database) {
            result.outcome = RestoreOutcome::LiveMissing;
            return result;
        }
        result.outcome = RestoreOutcome::KeptLive;
        return result;
    }
    if (had_database) {
        result.set_aside = aside;
        core::log::info(log_target, "Huidige database bewaard als {}", shown(aside));
    }

    std::error_code ec;
    fs::rename(pending, database_path, ec);
    if (ec) {
        result.detail = os_text(ec);
        core::log::error(log_target, "Restore activation failed: {}", result.detail);
        if (!move_back(done) && had_database) {
            result.outcome = RestoreOutcome::LiveMissing;
            return result;
        }
        if (had_database) core::log::info(log_target, "Huidige database teruggezet: {}", shown(database_path));
        result.set_aside.reset();
        result.outcome = RestoreOutcome::RolledBack;
        return result;
    }
    result.outcome = RestoreOutcome::Activated;
    core::log::info(log_target, "Pending restore geactiveerd — nieuwe live database: {}", shown(database_path));
    return result;
}

namespace {

// A name beside `wanted` that no file holds yet ("_2", "_3", ... before the extension).
fs::path free_name(const fs::path& wanted) {
    fs::path candidate = wanted;
    for (int n = 2; entry_exists(candidate); ++n) {
        candidate =
            wanted.parent_path() / (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
    }
    return candidate;
}

}  // namespace

std::optional<fs::path> refuse_restore_no_key_opens(const fs::path& database_path, const fs::path& key_file) {
    const fs::path pending = pending_restore_path(database_path);
    if (!entry_exists(pending)) return std::nullopt;
    const fs::path pending_key = backups::pending_restore_key_path(database_path);
    const bool carries_key = entry_exists(pending_key);
    auto key = load_master_key(carries_key ? pending_key : key_file);
    if (!key) return std::nullopt;
    std::optional<bool> opens;
    // Asked of a copy: opening a database switches its journal mode, and the staged file is
    // activated byte for byte as the restore wrote it.
    const fs::path probe = with_suffix(pending, ".keycheck");
    // Gone however this returns; one left by an earlier start is removed first.
    const struct ProbeFiles {
        const fs::path& path;
        void remove() const {
            std::error_code ignored;
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(with_suffix(path, suffix), ignored);
        }
        ~ProbeFiles() { remove(); }
    } probe_files{probe};
    probe_files.remove();
    if (std::error_code copied; !fs::copy_file(pending, probe, copied) || copied) return std::nullopt;
    {
        auto pool = sqlite::Pool::open(probe.string());
        if (!pool) return std::nullopt;
        if (*key) {
            auto verdict = key_opens_sealed_values(**pool, **key);
            if (!verdict) return std::nullopt;
            opens = *verdict;
        } else {
            // No key at all: the start would make one only while nothing is sealed.
            auto sealed = holds_sealed_values(**pool);
            if (!sealed) return std::nullopt;
            if (*sealed) opens = false;
        }
    }
    if (!opens || *opens) return std::nullopt;
    const std::string stamp = core::clock::now_local("%Y-%m-%d_%H-%M-%S");
    const fs::path refused = free_name(database_directory(database_path) / ("refused_restore_" + stamp + ".db"));
    std::error_code ec;
    fs::rename(pending, refused, ec);
    if (ec) {
        core::log::error(log_target, "Pending restore {} not moved aside: {}", shown(pending), os_text(ec));
        return std::nullopt;
    }
    if (carries_key) {
        fs::rename(pending_key, fs::path(refused).replace_extension(".key"), ec);
        if (ec) core::log::warn(log_target, "{} not moved aside: {}", shown(pending_key), os_text(ec));
    }
    core::log::error(log_target,
                     "Restore not activated: none of the values sealed in it opens under {}, and the server could not "
                     "start on it. It is kept as {}; the live database stays. Restore an encrypted backup (it carries "
                     "its key), or put the backup's own key file in place of {} and stage it again",
                     carries_key ? "the key staged with it" : "this installation's master key", shown(refused),
                     shown(key_file));
    return refused;
}

std::expected<void, std::string> take_over_restored_key(sqlite::Pool& pool, const fs::path& database_path,
                                                        const fs::path& key_file, const RestoreResult& restore) {
    const fs::path pending = backups::pending_restore_key_path(database_path);
    // The image still waits (refused, or put back after a failed move): its key waits with it.
    if (entry_exists(pending_restore_path(database_path))) return {};
    auto carried = backups::holds_carried_key(pool);
    if (!carried) return std::unexpected(carried.error().to_string());
    const bool restored = restore.outcome == RestoreOutcome::Activated || *carried;
    const auto forget = [&pool]() -> std::expected<void, std::string> {
        if (auto dropped = backups::forget_carried_key(pool); !dropped) {
            return std::unexpected(dropped.error().to_string());
        }
        return {};
    };
    if (!entry_exists(pending)) return *carried ? forget() : std::expected<void, std::string>{};
    std::error_code ec;
    if (!restored) {
        // Left by a staging that a later one replaced or that was never activated.
        fs::remove(pending, ec);
        if (ec) return std::unexpected("cannot remove " + shown(pending) + ": " + os_text(ec));
        core::log::info(log_target, "Removed the master key of a restore that was never activated: {}", shown(pending));
        return {};
    }

    auto brought = load_master_key(pending);
    if (!brought) return std::unexpected(brought.error().debug_string());
    if (!*brought) return std::unexpected("the restored master key " + shown(pending) + " disappeared");
    auto own = load_master_key(key_file);
    if (!own) return std::unexpected(own.error().debug_string());
    if (*own && **own != **brought) {
        if (auto named = env_text(master_key_file_variable); named && !named->empty()) {
            core::log::error(log_target,
                             "The restored database's sealed credentials need the master key kept in {}; the key file "
                             "{} named by {} may serve other databases and is left unchanged",
                             shown(pending), shown(key_file), master_key_file_variable);
            return {};
        }
        // The replaced key goes beside the database it seals, so that way back stays open.
        const fs::path kept =
            free_name(restore.set_aside ? fs::path(*restore.set_aside).replace_extension(".key")
                                        : database_directory(database_path) /
                                              ("pre_restore_" + core::clock::now_local("%Y-%m-%d_%H-%M-%S") + ".key"));
        fs::rename(key_file, kept, ec);
        if (ec) return std::unexpected("cannot move " + shown(key_file) + " aside: " + os_text(ec));
        core::log::info(log_target, "Integrations master key {} kept as {} beside the database set aside",
                        shown(key_file), shown(kept));
        own = std::optional<integrations::MasterKey>{};
    }
    if (!*own) {
        auto created = create_master_key_file(key_file, **brought);
        if (!created) return std::unexpected(created.error().debug_string());
        if (!*created) return std::unexpected("the key file " + shown(key_file) + " appeared while it was written");
        core::log::info(log_target, "Integrations master key of the restored backup written to {}", shown(key_file));
    }
    if (auto forgotten = forget(); !forgotten) return forgotten;
    fs::remove(pending, ec);
    if (ec) return std::unexpected("cannot remove " + shown(pending) + ": " + os_text(ec));
    return {};
}

}  // namespace server
