#include "server/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/companies/public/directory.hpp"
#include "server/config.hpp"
#include "server/logging.hpp"
#include "server/module_list.hpp"
#include "server/private_folder.hpp"
#include "shared/audit_log.hpp"
#include "sql/file_check.hpp"
#include "sql/file_health.hpp"
#include "sql/migrate.hpp"
#include "sql/pragmas.hpp"
#include "sql/table_rows.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

// The orphan check reports under the storage layer's target, as the migration run does.
constexpr std::string_view storage_target = "corvanta_storage_sqlite";

// The system's text for what access(2) refused on `path` with `mode`; empty when it is allowed.
std::string access_refusal(const fs::path& path, int mode) {
    if (::access(path.c_str(), mode) == 0) return {};
    return std::strerror(errno);
}

// Why the file system would not let the database file at `file` (absolute) be opened for writing;
// empty when it names no reason (SQLite's own text is all there is then).
std::string open_failure_cause(const fs::path& file) {
    std::error_code ec;
    const fs::path folder = file.parent_path();
    const std::string shown_folder = core::escape_control(folder.string());
    if (!fs::exists(folder, ec)) {
        fs::path existing = folder;
        while (existing.has_parent_path() && existing != existing.parent_path() && !fs::exists(existing, ec)) {
            existing = existing.parent_path();
        }
        const std::string shown = core::escape_control(existing.string());
        if (!fs::is_directory(existing, ec)) {
            return "its folder " + shown_folder + " cannot be made: " + shown + " is a file, not a folder";
        }
        if (auto refused = access_refusal(existing, W_OK | X_OK); !refused.empty()) {
            return "its folder " + shown_folder + " does not exist and cannot be made in " + shown + " (" + refused +
                   ")";
        }
        return "its folder " + shown_folder + " does not exist";
    }
    if (!fs::is_directory(folder, ec)) return shown_folder + " is a file, not a folder";
    if (fs::is_directory(file, ec)) return "it is a folder";
    // The file, its -wal and -shm beside it and the journal are all made in the folder.
    if (auto refused = access_refusal(folder, W_OK | X_OK); !refused.empty()) {
        return "its folder " + shown_folder + " cannot be written (" + refused + ")";
    }
    if (fs::exists(file, ec)) {
        if (auto refused = access_refusal(file, R_OK | W_OK); !refused.empty()) {
            return "the file cannot be read and written (" + refused + ")";
        }
    }
    return {};
}

// The open failure of the database file, naming the file, the cause the file system gives and
// SQLite's own text.
sqlite::Error open_failure(const std::string& path, const sqlite::Error& error) {
    std::error_code ec;
    const fs::path file = fs::absolute(path, ec).lexically_normal();
    std::string text = "cannot open the database file " + core::escape_control(file.string());
    if (const std::string cause = ec ? std::string() : open_failure_cause(file); !cause.empty()) text += ": " + cause;
    text += " (" + error.to_string() + ")";
    return sqlite::Error::other(std::move(text));
}

}  // namespace

void restrict_to_owner(const fs::path& path) noexcept {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return;
    // A link is left alone: its target may be anything on the machine.
    if (fs::is_symlink(status)) return;
    const auto mode = fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(path, mode, fs::perm_options::replace, ec);
}

fs::path prepare_data_folder(std::string_view database_url) {
    if (!database_url.starts_with("sqlite:./")) return {};
    const fs::path parent = fs::path(database_path_from_url(database_url)).parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    return parent;
}

fs::path temp_folder_for(const fs::path& database_path) { return fs::path(database_path.string() + ".temp"); }

void use_own_temp_folder(const fs::path& database_path) {
    if (database_path.empty()) return;
    // The copies a restore stages (a backup, the size of the books) and an upload's private
    // copies were made under $TMPDIR, shared with every other program, and a kill before their
    // clean-up left them there for good: no start could tell its own from another's. In a folder
    // of this installation's own, emptied at every start, nothing outlives the next start.
    std::error_code ec;
    const fs::path folder = fs::absolute(temp_folder_for(database_path), ec).lexically_normal();
    if (ec) return;
    const std::string shown = core::escape_control(folder.string());
    // The listener's own rule for its private folders: made owner-only when missing, a link, a
    // file or another user's folder refused (nothing in it removed then, $TMPDIR left as it is).
    if (auto made = make_private_folder(folder.string()); !made) {
        core::log::warn(log_target, "Temp folder not used: {}", core::escape_control(made.error()));
        return;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        core::log::info(log_target, "Removed what an unfinished restore staging or upload left in {}: {}", shown,
                        core::escape_control(it->path().filename().string()));
    }
    if (auto emptied = empty_folder(folder.string()); !emptied) {
        core::log::warn(log_target, "Failed to remove what an unfinished restore staging or upload left in {}: {}",
                        shown, core::escape_control(emptied.error()));
    }
    ::setenv("TMPDIR", folder.c_str(), 1);
}

fs::path spool_folder_for(const fs::path& database_path) {
    const fs::path parent = database_path.parent_path();
    return (parent.empty() ? fs::path(".") : parent) / "request-bodies";
}

sqlite::Result<std::shared_ptr<sqlite::Pool>> connect_pool(std::string_view database_url) {
    const std::string path = database_path_from_url(database_url);
    if (path.empty()) return std::unexpected(sqlite::Error::other("database URL names no file"));
    sqlite::Pool::Options options;
    options.max_connections = 5;
    // The write-ahead log's bound (CORVANTA_WAL_LIMIT_BYTES; 0 lifts it): past it writes wait
    // for a checkpoint. A smaller bound empties the log sooner, so the writer's own checkpoint
    // starts below it too.
    if (const auto limit = env_text("CORVANTA_WAL_LIMIT_BYTES")) {
        std::uint64_t bytes = 0;
        const char* end = limit->data() + limit->size();
        if (auto [ptr, error] = std::from_chars(limit->data(), end, bytes); error == std::errc{} && ptr == end) {
            options.log_limit_bytes = bytes;
            if (bytes != 0)
                options.log_trim_bytes = std::min(options.log_trim_bytes, std::max<std::uint64_t>(bytes / 3, 1));
        }
    }
    auto pool = sqlite::Pool::open(path, options);
    if (!pool) return std::unexpected(open_failure(path, pool.error()));
    // SQLite opens a file it may not write read-only without a word; the start would then fail
    // at the first write, after restrict_to_owner had made the file writable for the next one.
    auto connection = (*pool)->acquire();
    if (!connection) return std::unexpected(open_failure(path, connection.error()));
    if (sqlite3_db_readonly((*connection)->handle(), "main") == 1) {
        return std::unexpected(sqlite::Error::other("the database file " + path + " cannot be written"));
    }
    return pool;
}

fs::path database_lock_path(const fs::path& database_path) {
    // Through a link (to the file or to a folder on its way) the lock lies beside the file the
    // link names: every name of the file that goes through links shares the one lock.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(database_path, ec);
    std::error_code absolute_error;
    const fs::path plain = fs::absolute(database_path, absolute_error).lexically_normal();
    if (ec || absolute_error || resolved == plain) return fs::path(database_path.string() + ".lock");
    return fs::path(resolved.string() + ".lock");
}

namespace {

// Whether process `pid` has a descriptor open on the file `info` describes. A descriptor's link
// in /proc stats as the file itself, through the same mount as the caller's own open.
bool holds_open(unsigned long pid, const struct stat& info) {
    std::error_code ec;
    fs::directory_iterator descriptors(fs::path("/proc") / std::to_string(pid) / "fd", ec);
    if (ec) return false;
    for (const fs::directory_entry& entry : descriptors) {
        struct stat seen {};
        if (::stat(entry.path().c_str(), &seen) == 0 && seen.st_dev == info.st_dev && seen.st_ino == info.st_ino) {
            return true;
        }
    }
    return false;
}

// Returns the process that holds a whole-file lock (flock) on the file `fd` is open on, as the
// kernel's lock list names it; empty when it names none (or cannot be read). On a layered file
// system the list names the device of the layer beneath, not the one stat gives: a line with
// the file's inode on another device counts once that process is seen holding the file open.
std::string flock_holder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    std::ifstream locks("/proc/locks");
    std::vector<unsigned long> elsewhere;
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
        if (line.find("->") != std::string::npos || line.find(" FLOCK ") == std::string::npos) continue;
        unsigned long pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long long inode = 0;
        const auto write_at = line.find(" WRITE ");
        if (write_at == std::string::npos) continue;
        if (std::sscanf(line.c_str() + write_at + 7, "%lu %x:%x:%llu", &pid, &major_number, &minor_number, &inode) !=
            4) {
            continue;
        }
        if (inode != info.st_ino) continue;
        if (major_number == major(info.st_dev) && minor_number == minor(info.st_dev)) return std::to_string(pid);
        elsewhere.push_back(pid);
    }
    for (const unsigned long pid : elsewhere) {
        if (pid != static_cast<unsigned long>(::getpid()) && holds_open(pid, info)) return std::to_string(pid);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> hold_database(const fs::path& database_path) {
    // Two servers on one file each believe they own it: a restore activated by one sets the
    // file aside while the other goes on writing into the file set aside, answering every
    // booking as made. The lock is on a file of its own: SQLite's own locks on the database
    // are per transaction, and a lock on the database file would end at SQLite's first close
    // of it. Close-on-exec, so a restart in place takes it afresh.
    if (database_path.empty()) return {};
    const fs::path lock_file = database_lock_path(database_path);
    const std::string shown = core::escape_control(lock_file.string());
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // A folder that cannot take the lock file cannot take the database either: its open
        // says why. Elsewhere (a read-only folder holding a writable file) the server serves
        // as it did before the lock, and says so.
        core::log::warn(log_target, "Database not locked for this server: cannot open {}: {}", shown,
                        std::strerror(errno));
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        std::string holder;
        if (error == EWOULDBLOCK) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            holder = std::string(core::trim(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0)));
        }
        ::close(fd);
        if (error != EWOULDBLOCK) {
            core::log::warn(log_target, "Database not locked for this server: cannot lock {}: {}", shown,
                            std::strerror(error));
            return {};
        }
        return std::unexpected(
            core::escape_control(database_path.string()) + " is in use by another server (process " +
            (holder.empty() ? std::string("unknown") : core::escape_control(holder)) + ", holding " + shown +
            "). One server serves one database: stop that one first, or give this one a database of its own");
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds without the id; only a second server's message lacks it.
        core::log::warn(log_target, "process id not written to {}: {}", shown, std::strerror(errno));
    }
    // The descriptor stays open, and the lock with it, until the process ends.
    return {};
}

std::expected<void, std::string> hold_database_file(const fs::path& database_path) {
    // The lock file is by name: a hard link gives the same file a name of its own, and a second
    // server on it wrote a log of its own beside it, damaging the file. A whole-file lock on the
    // file's own descriptor holds for every name it has. SQLite's locks are of another kind
    // (record locks), which neither see nor end this one, however often it opens and closes the
    // file. Taken after a restore's activation: the file it locks is the one the pool opens.
    if (database_path.empty()) return {};
    const std::string shown = core::escape_control(database_path.string());
    // Made when missing: SQLite takes an empty file as an empty database.
    const int fd = ::open(database_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The pool's open says why, next.
        core::log::warn(log_target, "Database file not locked for this server: cannot open {}: {}", shown,
                        std::strerror(errno));
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};  // held, with the descriptor, until the process ends
    const int error = errno;
    const std::string holder = error == EWOULDBLOCK ? flock_holder(fd) : std::string();
    ::close(fd);
    if (error != EWOULDBLOCK) {
        core::log::warn(log_target, "Database file not locked for this server: cannot lock {}: {}", shown,
                        std::strerror(error));
        return {};
    }
    return std::unexpected(shown + " is in use by another server (process " +
                           (holder.empty() ? std::string("unknown") : core::escape_control(holder)) +
                           ", serving the same file under another name). One server serves one database: stop "
                           "that one first, or give this one a database of its own");
}

std::expected<void, std::string> check_database_sound(sqlite::Pool& pool) {
    // A damaged page goes unnoticed until a statement reads it: the server would book into the
    // file, and every backup made from then on would carry the damage until the good ones were
    // pruned. A header that is no database's stops the open already; this finds the rest.
    // The text names no path: it stands in answers and on the monitor, which tell no caller
    // where the server keeps its files. The log names the file beside it.
    // Beside the writes, which go on meanwhile (the check lets go of its read before the log
    // reaches its bound): tried again until it finishes.
    std::optional<std::string> found;
    for (;;) {
        auto checked = sqlite::check_file_beside_writes(pool, 5);
        if (!checked && checked.error().kind != sqlite::Error::Kind::Database) {
            return std::unexpected("the file cannot be opened: " + checked.error().to_string());
        }
        if (!checked) {
            found = checked.error().to_string();
        } else if (!*checked) {
            core::log::warn(log_target,
                            "The check of the database file could not finish beside the writes; it "
                            "starts again in a minute");
            std::this_thread::sleep_for(std::chrono::minutes(1));
            continue;
        } else if (!(*checked)->problems.empty()) {
            std::string joined;
            for (const std::string& problem : (*checked)->problems) joined += (joined.empty() ? "" : "; ") + problem;
            found = std::move(joined);
        }
        break;
    }
    if (!found) return {};
    return std::unexpected("the file fails SQLite's quick check (" + core::escape_control(*found) +
                           "). Stop here and put the last sound backup back in its place (each backup is checked "
                           "before it is kept), or repair the file with SQLite's own tools");
}

void check_database_in_background(const std::shared_ptr<sqlite::Pool>& pool) {
    // Reading every page of a large book took seconds before the first answer, and the time grew
    // with the file. Beside the serving server it costs no wait; what the check guards against
    // (booking into a damaged file, good backups pruned for damaged ones) is held back until it
    // has spoken: backups prune nothing before, and damage stops the writes.
    const std::string path = pool->path();
    sqlite::set_file_check(path, sqlite::FileCheck::Running);
    const auto check = [pool, path] {
        const auto started = std::chrono::steady_clock::now();
        core::log::info(log_target, "Checking the database file {} (SQLite's quick check) while serving",
                        core::escape_control(path));
        auto sound = check_database_sound(*pool);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        (void)sqlite::note_file_check(path, sound ? std::nullopt : std::optional<std::string>(sound.error()));
        // Either way the damage an earlier process recorded has been judged again: found anew,
        // the stop of that finding stands in its place (and the record is written afresh).
        sqlite::resume_writes(path, sqlite::WriteStop::DamageRecorded);
        if (sound) {
            core::log::info(log_target, "Database file check passed in {} ms", took);
            if (sqlite::remove_damage_record(path)) {
                core::log::info(
                    log_target,
                    "The damage recorded in {} is lifted: this start's check passed, changes are taken again",
                    core::escape_control(sqlite::damage_record_path(path).string()));
            }
            return;
        }
        core::log::error(log_target, "The database {} is damaged, changes are refused from now on: {}",
                         core::escape_control(path), sound.error());
    };
    try {
        std::thread(check).detach();
    } catch (const std::exception& e) {
        core::log::warn(log_target, "database file check not started beside the server ({}): checking now", e.what());
        check();
    }
}

void hold_recorded_damage(const std::string& database_path, bool restored) {
    const std::string record = core::escape_control(sqlite::damage_record_path(database_path).string());
    if (restored) {
        if (sqlite::remove_damage_record(database_path)) {
            core::log::info(log_target, "The restored database replaces the one found damaged: {} removed", record);
        }
        return;
    }
    const auto recorded = sqlite::recorded_damage(database_path);
    if (!recorded) return;
    // A restart (a kill, a stop, the restart route) lifted the stop with the process that set it,
    // and the bookings taken until this start's check found the damage again went into the
    // damaged file. The record holds them back from the first request on. The reason stands in
    // answers: it names no path.
    sqlite::stop_writes(database_path, sqlite::WriteStop::DamageRecorded,
                        "The database was found damaged: " + *recorded +
                            ". Changes are refused until this start's check of the file passes.");
    core::log::warn(log_target,
                    "The database {} was found damaged before ({}, recorded in {}): changes are refused until this "
                    "start's check of the file passes",
                    core::escape_control(database_path), core::escape_control(*recorded), record);
}

const std::vector<std::string>& company_tables() {
    static const std::vector<std::string> tables = installed_modules().company_tables();
    return tables;
}

std::int64_t count_orphan_rows(sqlite::Pool& pool) {
    // The live companies are read through their owner once and bound to each count as one JSON
    // array; when they cannot be read, nothing is counted, as for a count that fails.
    auto ids = companies::company_ids(pool);
    if (!ids) return 0;
    std::int64_t total = 0;
    for (const std::string& table : company_tables()) {
        auto count = storage_sqlite::table_rows::count_rows_outside(pool, table, *ids);
        if (!count || *count < 1) continue;
        core::log::warn(storage_target,
                        "company_id integrity: {} orphan rows in table '{}' (company_id not in companies)", *count,
                        table);
        total += *count;
    }
    if (auto kept = audit_log::count_outside(pool, *ids); kept && *kept >= 1) {
        core::log::debug(storage_target,
                         "audit_log: {} bewaarde regels van verwijderde administraties (append-only, bewust behouden)",
                         *kept);
    }
    return total;
}

void run_migrations_and_checks(sqlite::Pool& pool) {
    storage_sqlite::migrate(pool);
    storage_sqlite::check_tenant_triggers(pool, company_tables());
    report_orphan_rows(pool);
}

void report_orphan_rows(sqlite::Pool& pool) {
    const std::int64_t orphans = count_orphan_rows(pool);
    if (orphans != 0) {
        core::log::warn(
            log_target,
            "Found {} rows with a company_id that no longer matches any company. Review the warnings above.", orphans);
    }
}

}  // namespace server
