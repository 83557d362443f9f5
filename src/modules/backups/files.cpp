#include "modules/backups/files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "formats/backup_crypto.hpp"
#include "formats/sqlite_header.hpp"
#include "modules/backups/public/carried_key.hpp"
#include "shared/audit_chain.hpp"
#include "shared/backup_protection.hpp"
#include "shared/settings.hpp"
#include "sql/file_health.hpp"
#include "sql/file_sync.hpp"
#include "sql/pragmas.hpp"
#include "sql/repository_support.hpp"

namespace backups {

namespace fs = std::filesystem;

namespace {

// The scheduled loop's log target, kept so its lines stay where operators look for them.
constexpr std::string_view log_target = "corvanta";
constexpr std::uint64_t default_keep_count = 7;
constexpr std::string_view stats_description = "v0.80.0 monitor-stats — auto-written by backup loop";

std::string shown(const fs::path& path) { return core::escape_control(path.string()); }

std::string os_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

using sqlite::SyncTarget;

fs::path directory_of(const fs::path& file) {
    if (!file.has_filename() || file.parent_path().empty()) return ".";
    return file.parent_path();
}

std::string database_message(sqlite3* db, int rc) {
    return db != nullptr ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
}

// How a snapshot's copy that fails SQLite's quick check, and a backup name whose folder entry is
// not durable, are told apart from the other failures (BackupFailure::Cause).
constexpr std::string_view damaged_copy_text = "the database is damaged: ";
constexpr std::string_view folder_sync_text = "the backup folder's entry could not be synced: ";

// What the check of every restore (check_restore_candidate, but for the length, which a copy
// SQLite wrote has) finds in the open database `db`; nullopt when it passes.
std::optional<RestoreRefusal> restore_check_of(sqlite3* db);

// What SQLite's full integrity check of the "main" database of `db` names (its first five
// problems, joined by "; ", or why it could not run); nullopt when it answers "ok".
std::optional<std::string> integrity_problems(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(5)", -1, &stmt, nullptr);
    std::string found;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW) break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const std::string line = text != nullptr ? text : "";
        if (line != "ok") found += (found.empty() ? "" : "; ") + line;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return database_message(db, rc);
    if (found.empty()) return std::nullopt;
    return found;
}

// Copies the whole "main" database of `src` into `dst` with SQLite's online backup, retrying
// while the live database is busy. Returns an error text.
std::optional<std::string> copy_online(sqlite3* src, sqlite3* dst) {
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (backup == nullptr) return database_message(dst, SQLITE_ERROR);
    int rc = SQLITE_OK;
    for (int attempt = 0;; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_DONE) break;
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        break;
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return std::string(sqlite3_errstr(rc));
    if (finished != SQLITE_OK) return database_message(dst, finished);
    return std::nullopt;
}

// Opens the live database and `target` (a file path or ":memory:") and copies the first into
// the second. Either handle may be set even on failure: the caller closes both.
std::optional<std::string> open_and_copy(const fs::path& source, const char* target, sqlite3*& src, sqlite3*& dst) {
    int rc = sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) return database_message(src, rc);
    sqlite3_busy_timeout(src, 10'000);
    rc = sqlite3_open_v2(target, &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return database_message(dst, rc);
    if (auto problem = copy_online(src, dst)) return problem;
    // The copy carries the live file's pages as they are. It is judged by the check its restore
    // applies, not a lighter one: a copy kept after SQLite's quick check alone (which does not
    // compare an index with its table) pruned the sound backups and was then refused by every
    // restore. One that fails is refused here, before it is kept and before any prune.
    if (auto refused = restore_check_of(dst)) return std::string(damaged_copy_text) + refused->detail;
    return std::nullopt;
}

// Copies the database into `target`, which then holds one consistent snapshot in rollback
// journal mode: a backup file stands alone, no -wal or -shm appear beside it when opened.
std::optional<std::string> snapshot_database(const fs::path& source, const fs::path& target) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    std::optional<std::string> problem = open_and_copy(source, target.c_str(), src, dst);
    if (!problem) {
        char* message = nullptr;
        if (sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &message) != SQLITE_OK) {
            problem = message != nullptr ? std::string(message) : database_message(dst, SQLITE_ERROR);
        }
        sqlite3_free(message);
    }
    if (dst != nullptr && sqlite3_close_v2(dst) != SQLITE_OK && !problem) problem = "cannot close the backup file";
    sqlite3_close_v2(src);
    return problem;
}

struct SqliteFree {
    void operator()(unsigned char* bytes) const noexcept { sqlite3_free(bytes); }
};
using SqliteBytes = std::unique_ptr<unsigned char, SqliteFree>;

// The image of one snapshot, held in memory only: an image meant for encryption never touches
// the disk in plain form.
struct DatabaseImage {
    SqliteBytes bytes;
    std::size_t size = 0;
    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

// Adds the carried-key table with its one row to the in-memory copy; the database's text on failure.
std::optional<std::string> add_carried_key(sqlite3* db, std::span<const std::uint8_t> sealed) {
    const std::string create(backup_protection::carried_key_create);
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, backup_protection::carried_key_insert.data(),
                                static_cast<int>(backup_protection::carried_key_insert.size()), &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_blob(stmt, 1, sealed.data(), static_cast<int>(sealed.size()), SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::string(sqlite3_errmsg(db));
    return std::nullopt;
}

// `carried` (a sealed key, or empty) goes into the copy only: the live database never holds it.
std::expected<DatabaseImage, std::string> snapshot_image(const fs::path& source,
                                                         std::span<const std::uint8_t> carried = {}) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    std::optional<std::string> problem = open_and_copy(source, ":memory:", src, dst);
    if (!problem && !carried.empty()) problem = add_carried_key(dst, carried);
    DatabaseImage image;
    if (!problem) {
        sqlite3_int64 size = 0;
        image.bytes.reset(sqlite3_serialize(dst, "main", &size, 0));
        if (!image.bytes) {
            problem = "cannot serialize the database snapshot";
        } else {
            image.size = static_cast<std::size_t>(size);
        }
    }
    if (dst != nullptr) sqlite3_close_v2(dst);
    sqlite3_close_v2(src);
    if (problem) return std::unexpected(std::move(*problem));
    // The copied header still names write-ahead logging (format versions 2 at offsets 18 and 19).
    // An in-memory database cannot switch journal mode, so the two bytes are set to 1 (rollback
    // journal) here, exactly what switching to DELETE writes: a restored image stands alone.
    if (image.size >= 100) {
        image.bytes.get()[18] = 1;
        image.bytes.get()[19] = 1;
    }
    return image;
}

// Writes the bytes through the held descriptor and syncs them; returns the first errno or 0.
int write_and_sync(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return sqlite::sync_descriptor(fd);
}

// Writes the bytes to an open descriptor, syncs and closes it; returns the first errno or 0.
int write_and_close(int fd, std::span<const char> bytes) {
    int error = write_and_sync(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Writes the bytes into a new owner-only temporary file made from `pattern` (ending in
// "XXXXXX" + a suffix of `suffix_length`), synced. Returns its path or the system error text.
std::expected<fs::path, std::string> write_temp(std::string pattern, int suffix_length, std::span<const char> bytes) {
    const int fd = ::mkstemps(pattern.data(), suffix_length);
    if (fd < 0) return std::unexpected(os_text(errno));
    const fs::path temp(pattern);
    if (const int error = write_and_close(fd, bytes); error != 0) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(os_text(error));
    }
    return temp;
}

// The temporary name of a backup being written starts with a dot, so listing and pruning never
// count a half-written file.
constexpr std::string_view temporary_prefix = ".corvanta_backup-";
constexpr std::string_view temporary_suffix = ".tmp";
// SQLite's files beside a temporary file while the snapshot is copied into it: the rollback
// journal, and the write-ahead log with its index while the copy still names the source's
// journal mode (a cut near the end, before the switch to DELETE, leaves those two).
constexpr std::array<std::string_view, 3> side_suffixes{"-journal", "-wal", "-shm"};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The temporary name a staged restore (or its key) is written under beside the database, until
// it is renamed into place.
constexpr std::string_view staging_prefix = ".corvanta_pending-";
constexpr std::string_view staging_suffix = ".tmp";
// A backup being written: its temporary file in the backup folder, held under an exclusive
// lock for as long as this object lives. A crash ends the lock with the process, which is how a
// clean-up tells a file left behind from one another writer is still filling. The temporary
// name is removed when the object ends (linking it into place leaves nothing to remove).
class TemporaryBackup {
public:
    // Creates the locked file, or returns the system's error text.
    static std::expected<TemporaryBackup, std::string> create(const fs::path& dir) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string pattern =
                (dir / (std::string(temporary_prefix) + "XXXXXX" + std::string(temporary_suffix))).string();
            const int fd = ::mkstemps(pattern.data(), static_cast<int>(temporary_suffix.size()));
            if (fd < 0) return std::unexpected(os_text(errno));
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            // A clean-up may have taken the file between its creation and this lock: then the name
            // no longer leads to this file, and another one is made.
            struct stat held {};
            struct stat named {};
            if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(pattern.c_str(), &named) == 0 &&
                same_file(held, named)) {
                return TemporaryBackup(fd, fs::path(pattern));
            }
            ::close(fd);
        }
        return std::unexpected(std::string("cannot hold a temporary backup file"));
    }
    TemporaryBackup(TemporaryBackup&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    TemporaryBackup& operator=(TemporaryBackup&&) = delete;
    TemporaryBackup(const TemporaryBackup&) = delete;
    ~TemporaryBackup() {
        if (fd_ < 0) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
        fs::remove(path_.string() + "-journal", ignored);
        ::close(fd_);  // the lock goes last, once no name of this backup is left to take
    }

    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    TemporaryBackup(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    fs::path path_;
};

// Removes `path` when it is a temporary backup file nobody holds; returns true when removed.
bool remove_when_abandoned(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && same_file(held, named)) {
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

// The counter of a backup name of this stamp and extension: 1 for "corvanta_" + stamp + ".db",
// n for "…_n.db" (either extension); nullopt for any other name.
std::optional<std::uint64_t> name_counter(std::string_view name, std::string_view stamp) {
    const std::string head = "corvanta_" + std::string(stamp);
    if (!name.starts_with(head)) return std::nullopt;
    name.remove_prefix(head.size());
    if (name.ends_with(".db.enc")) {
        name.remove_suffix(7);
    } else if (name.ends_with(".db")) {
        name.remove_suffix(3);
    } else {
        return std::nullopt;
    }
    if (name.empty()) return 1;
    if (!name.starts_with('_') || name.size() == 1 || name[1] == '0' || name[1] == '+') return std::nullopt;
    return parse_backup_number(name.substr(1));
}

// Links the finished temporary file into `dir` as "corvanta_" + stamp + extension, or with a
// counter ("_2", "_3", ...) above the highest one a backup of that stamp carries: a name is
// never taken again, not even one a prune has freed, and an existing backup is never replaced.
// The temporary name is removed in every case. Returns the name taken, or an error text.
std::expected<std::string, std::string> place_backup(const fs::path& temp, const fs::path& dir,
                                                     const std::string& stamp, std::string_view extension) {
    std::error_code ignored;
    std::uint64_t highest = 0;
    std::error_code listed;
    for (fs::directory_iterator it(dir, listed), end; !listed && it != end; it.increment(listed)) {
        highest = std::max(highest, name_counter(it->path().filename().string(), stamp).value_or(0));
    }
    const int first = static_cast<int>(std::min<std::uint64_t>(highest, 1'000'000)) + 1;
    for (int n = first; n <= first + 1000; ++n) {
        std::string candidate =
            "corvanta_" + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + std::string(extension);
        if (::link(temp.c_str(), (dir / candidate).c_str()) == 0) {
            fs::remove(temp, ignored);
            // A name the folder has not made durable may be gone after a power cut, with the
            // older backups already pruned for it: the backup counts only once its entry is on
            // disk. Taken back when not, so neither the list nor a prune counts it.
            if (const int error = sqlite::sync_path(dir, SyncTarget::Folder); error != 0) {
                fs::remove(dir / candidate, ignored);
                return std::unexpected(std::string(folder_sync_text) + os_text(error));
            }
            return candidate;
        }
        if (errno != EEXIST) {
            const int error = errno;
            fs::remove(temp, ignored);
            return std::unexpected(os_text(error));
        }
    }
    fs::remove(temp, ignored);
    return std::unexpected("no free backup file name for " + stamp);
}

// A backup file found when pruning, with the time it was last written.
struct Candidate {
    fs::path path;
    fs::file_time_type written;
};

}  // namespace

bool backup_name_before(std::string_view a, std::string_view b) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t a_end = i;
            std::size_t b_end = j;
            while (a_end < a.size() && is_digit(a[a_end])) ++a_end;
            while (b_end < b.size() && is_digit(b[b_end])) ++b_end;
            std::string_view a_run = a.substr(i, a_end - i);
            std::string_view b_run = b.substr(j, b_end - j);
            const auto significant = [](std::string_view run) {
                const std::size_t first = run.find_first_not_of('0');
                return first == std::string_view::npos ? std::string_view() : run.substr(first);
            };
            const std::string_view a_value = significant(a_run);
            const std::string_view b_value = significant(b_run);
            if (a_value.size() != b_value.size()) return a_value.size() < b_value.size();
            if (a_value != b_value) return a_value < b_value;
            if (a_run.size() != b_run.size()) return a_run.size() < b_run.size();
            i = a_end;
            j = b_end;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::string readonly_uri(const fs::path& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (const unsigned char c : fs::absolute(path).string()) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "?mode=ro&immutable=1";
}

std::optional<std::uint64_t> parse_backup_number(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t backup_keep_count(std::string_view text) noexcept {
    return std::max<std::uint64_t>(parse_backup_number(text).value_or(default_keep_count), 1);
}

fs::path backup_directory(std::string_view backup_path, const fs::path& database_path) {
    if (!backup_path.empty()) return fs::path(backup_path);
    if (!database_path.has_filename()) return fs::path(".") / "backups";
    return database_path.parent_path() / "backups";
}

fs::path configured_backup_directory(sqlite::Pool& pool) {
    return backup_directory(storage_sqlite::get_setting(pool, "default", "backup_path", ""), fs::path(pool.path()));
}

bool is_backup_file_name(const fs::path& path) {
    if (!path.has_filename()) return false;
    const std::string name = path.filename().string();
    if (!core::is_valid_utf8(name)) return false;
    return name.starts_with("corvanta_") && (name.ends_with(".db") || name.ends_with(".db.enc"));
}

bool is_acceptable_backup_name(std::string_view name) {
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    return name.size() >= 9 && name.find('\0') == std::string_view::npos && is_backup_file_name(fs::path(name));
}

fs::path pending_restore_path(const fs::path& database_path) {
    return directory_of(database_path) / "pending_restore.db";
}

void remove_unfinished_staging(const fs::path& database_path) {
    // A staging killed between writing its copy and renaming it left the whole image there, no
    // later start took it away, and it sat beside the books at their size.
    const fs::path dir = directory_of(database_path);
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code unknown;
        if (name.starts_with(staging_prefix) && name.ends_with(staging_suffix) &&
            fs::symlink_status(it->path(), unknown).type() == fs::file_type::regular) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& path : leftovers) {
        std::error_code removed;
        if (fs::remove(path, removed) && !removed) {
            core::log::info(log_target, "Removed what an unfinished restore staging left: {}", shown(path));
        } else if (removed) {
            core::log::warn(log_target, "Failed to remove what an unfinished restore staging left ({}): {}",
                            shown(path), os_text(removed));
        }
    }
}

void remove_unfinished_backups(const fs::path& backup_dir) {
    std::error_code ec;
    std::vector<fs::path> temporaries;
    std::vector<std::pair<fs::path, std::string_view>> side_files;
    for (fs::directory_iterator it(backup_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(temporary_prefix)) continue;
        if (name.ends_with(temporary_suffix)) temporaries.push_back(it->path());
        for (const std::string_view suffix : side_suffixes) {
            if (name.ends_with(std::string(temporary_suffix) + std::string(suffix))) {
                side_files.emplace_back(it->path(), suffix);
            }
        }
    }
    for (const fs::path& path : temporaries) {
        if (remove_when_abandoned(path)) core::log::info(log_target, "Removed unfinished backup: {}", shown(path));
    }
    // A side file outlives its file only when a crash cut the copy: a backup being written still
    // has its file.
    for (const auto& [path, suffix] : side_files) {
        std::string file = path.string();
        file.resize(file.size() - suffix.size());
        std::error_code unknown;
        if (fs::symlink_status(file, unknown).type() != fs::file_type::not_found) continue;
        std::error_code removed;
        if (fs::remove(path, removed) && !removed) {
            core::log::info(log_target, "Removed unfinished backup: {}", shown(path));
        }
    }
    // Only removals: a folder that does not take the flush loses nothing a backup relies on.
    (void)sqlite::sync_path(backup_dir, SyncTarget::Folder);
}

void prune_old_backups(const fs::path& backup_dir, std::uint64_t keep_count, std::optional<std::string_view> protect) {
    remove_unfinished_backups(backup_dir);
    std::uint64_t keep = std::max<std::uint64_t>(keep_count, 1);
    std::error_code ec;
    fs::directory_iterator it(backup_dir, ec);
    if (ec) return;
    std::vector<Candidate> backups;
    bool protected_seen = false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (!is_backup_file_name(it->path())) continue;
        if (protect && it->path().filename() == fs::path(*protect)) {
            protected_seen = true;
            continue;
        }
        std::error_code time_error;
        const fs::file_time_type written = fs::last_write_time(it->path(), time_error);
        backups.push_back({it->path(), time_error ? fs::file_time_type::min() : written});
    }
    // The file just written is one of those kept, whatever its name or time says.
    if (protected_seen) --keep;
    if (backups.size() <= keep) return;
    // Oldest first, by when each was written. Names only break ties: as text "_10" sorts before
    // "_2", so the eleventh backup of a minute went before the second.
    std::stable_sort(backups.begin(), backups.end(), [](const Candidate& a, const Candidate& b) {
        if (a.written != b.written) return a.written < b.written;
        return backup_name_before(a.path.filename().string(), b.path.filename().string());
    });
    const std::size_t remove_count = backups.size() - static_cast<std::size_t>(keep);
    for (std::size_t i = 0; i < remove_count; ++i) {
        const fs::path& path = backups[i].path;
        std::error_code removed;
        // Never recursive: a directory with a backup-like name is not emptied.
        fs::remove(path, removed);
        if (removed) {
            core::log::warn(log_target, "Failed to remove old backup {}: {}", shown(path), os_text(removed));
        } else {
            core::log::info(log_target, "Removed old backup: {}", shown(path));
        }
    }
}

namespace {

// Prunes for the new backup only once the start's check of the database file has passed: until
// then the file may be damaged in ways the copy's own check does not see, and the good backups
// are what the user falls back on.
void prune_when_file_checked(const fs::path& database_path, const fs::path& backup_dir, std::uint64_t keep_count,
                             std::string_view kept) {
    if (sqlite::backups_may_be_pruned(database_path.string())) {
        prune_old_backups(backup_dir, keep_count, kept);
        return;
    }
    core::log::info(log_target, "Older backups kept: the check of the database file {} has not passed",
                    shown(database_path));
}

}  // namespace

std::expected<BackupFile, BackupFailure> make_backup(const fs::path& database_path, const fs::path& backup_dir,
                                                     std::uint64_t keep_count,
                                                     const std::optional<std::string>& password,
                                                     const core::DateTime& at,
                                                     const integrations::MasterKey* master_key) {
    const bool encrypted = password.has_value();
    auto fail = [encrypted](BackupFailure::Step step, std::string detail) {
        BackupFailure failure{step, encrypted, std::move(detail)};
        for (const auto& [text, cause] : {std::pair{damaged_copy_text, BackupFailure::Cause::DamagedDatabase},
                                          std::pair{folder_sync_text, BackupFailure::Cause::FolderSync}}) {
            if (failure.detail.starts_with(text)) failure.cause = cause;
        }
        return std::unexpected(std::move(failure));
    };
    std::error_code ec;
    // A folder made here is owner-only; one the operator made keeps the mode they chose.
    if (fs::create_directories(backup_dir, ec) && !ec) ::chmod(backup_dir.c_str(), 0700);
    if (ec) return fail(BackupFailure::Step::Directory, os_text(ec));
    // Seconds in the name, and a counter above any of the same second: a name tells which backup
    // is newer, and is never given out twice.
    const std::string stamp = core::format_local(at, "%Y-%m-%d_%H-%M-%S");
    auto temp = TemporaryBackup::create(backup_dir);

    if (password) {
        std::vector<std::uint8_t> carried;
        if (master_key != nullptr) {
            auto sealed_key = seal_carried_key(*master_key, *password);
            if (!sealed_key) return fail(BackupFailure::Step::Encrypt, sealed_key.error());
            carried = std::move(*sealed_key);
        }
        auto image = snapshot_image(database_path, carried);
        if (!image) return fail(BackupFailure::Step::Snapshot, image.error());
        auto sealed = backup_crypto::encrypt_backup(image->view(), *password);
        image->bytes.reset();
        if (!sealed) return fail(BackupFailure::Step::Encrypt, sealed.error().fmt());
        if (!temp) return fail(BackupFailure::Step::Write, temp.error());
        const std::span<const char> bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
        if (const int error = write_and_sync(temp->fd(), bytes); error != 0) {
            return fail(BackupFailure::Step::Write, os_text(error));
        }
        auto name = place_backup(temp->path(), backup_dir, stamp, ".db.enc");
        if (!name) return fail(BackupFailure::Step::Write, name.error());
        prune_when_file_checked(database_path, backup_dir, keep_count, *name);
        return BackupFile{*name, static_cast<std::uint64_t>(sealed->size())};
    }

    if (!temp) return fail(BackupFailure::Step::Snapshot, temp.error());
    if (auto problem = snapshot_database(database_path, temp->path())) {
        return fail(BackupFailure::Step::Snapshot, *problem);
    }
    if (const int error = sqlite::sync_path(temp->path(), SyncTarget::File); error != 0) {
        return fail(BackupFailure::Step::Snapshot, os_text(error));
    }
    const std::uint64_t size = fs::file_size(temp->path(), ec);
    if (ec) return fail(BackupFailure::Step::Snapshot, os_text(ec));
    // Linking never replaces an existing file: a second backup in the same second gets the next
    // counter instead of overwriting the first.
    auto name = place_backup(temp->path(), backup_dir, stamp, ".db");
    if (!name) return fail(BackupFailure::Step::Snapshot, name.error());
    prune_when_file_checked(database_path, backup_dir, keep_count, *name);
    return BackupFile{*name, size};
}

core::DomainResult<BackupFile> run_backup(const fs::path& database_path, const fs::path& backup_dir,
                                          std::uint64_t keep_count, const std::optional<std::string>& password,
                                          const core::DateTime& at, const integrations::MasterKey* master_key) {
    auto made = make_backup(database_path, backup_dir, keep_count, password, at, master_key);
    if (made) {
        core::log::info(log_target, "{} created: {}", password ? "Encrypted backup" : "Backup",
                        shown(backup_dir / made->name));
        if (!password) core::log::warn(log_target, "{}", plain_backup_note);
        return std::move(*made);
    }
    const BackupFailure& failure = made.error();
    std::string message;
    switch (failure.step) {
        case BackupFailure::Step::Directory: message = "Failed to create backup directory: " + failure.detail; break;
        case BackupFailure::Step::Snapshot:
            message = (failure.encrypted ? "Failed to read db: " : "Backup failed: ") + failure.detail;
            break;
        case BackupFailure::Step::Encrypt: message = "Failed to encrypt backup: " + failure.detail; break;
        case BackupFailure::Step::Write: message = "Failed to write encrypted backup: " + failure.detail; break;
    }
    // The encrypted failures are reported by mail and status only, as they always were.
    if (!failure.encrypted || failure.step == BackupFailure::Step::Directory) {
        core::log::error(log_target, "{}", core::escape_control(message));
    }
    return std::unexpected(core::DomainError::storage(std::move(message)));
}

namespace {

// The last outcome recorded in this process, with the database file it was recorded for.
std::mutex last_outcome_mutex;
std::optional<std::pair<std::string, BackupOutcome>> last_outcome;

}  // namespace

std::optional<BackupOutcome> last_backup_outcome(const sqlite::Pool& pool) {
    std::lock_guard lock(last_outcome_mutex);
    if (!last_outcome || last_outcome->first != pool.path()) return std::nullopt;
    return last_outcome->second;
}

void record_backup_stats(sqlite::Pool& pool, bool ok, std::uint64_t bytes, std::uint64_t duration_ms, bool encrypted) {
    const std::string at = core::clock::now().to_rfc3339();
    {
        // Before the rows: with the disk full they fail as the backup did, and the monitor would
        // go on showing the last backup that worked as the last one.
        std::lock_guard lock(last_outcome_mutex);
        last_outcome.emplace(pool.path(), BackupOutcome{at, bytes, duration_ms, ok, encrypted});
    }
    const std::pair<std::string_view, std::string> values[] = {
        {"monitor.last_backup_at", at},
        {"monitor.last_backup_bytes", std::to_string(bytes)},
        {"monitor.last_backup_duration_ms", std::to_string(duration_ms)},
        {"monitor.last_backup_status", ok ? "ok" : "failed"},
        {"monitor.last_backup_encrypted", encrypted ? "true" : "false"},
    };
    for (const auto& [key, value] : values) {
        auto written = storage_sqlite::write_setting(pool, "default", key, value, stats_description,
                                                     storage_sqlite::DescriptionWrite::Replace);
        // A monitor value that cannot be written only leaves the status page stale.
        if (!written) core::log::warn(log_target, "monitor stats {}: {}", key, written.error().to_string());
    }
}

std::expected<std::string, std::string> snapshot_bytes(const fs::path& database_path,
                                                       std::span<const std::uint8_t> carried_key) {
    auto image = snapshot_image(database_path, carried_key);
    if (!image) return std::unexpected(std::move(image.error()));
    return std::string(reinterpret_cast<const char*>(image->bytes.get()), image->size);
}

std::expected<std::vector<std::uint8_t>, std::string> seal_carried_key(const integrations::MasterKey& key,
                                                                       std::string_view password) {
    return backup_protection::seal_master_key(key, password);
}

std::expected<integrations::MasterKey, backup_crypto::BackupCryptoError> open_carried_key(
    std::span<const std::uint8_t> sealed, std::string_view password) {
    auto plain = backup_crypto::decrypt_backup(sealed, password);
    if (!plain) return std::unexpected(std::move(plain.error()));
    integrations::MasterKey key{};
    if (plain->size() != key.size()) return std::unexpected(backup_crypto::BackupCryptoError::damaged());
    std::copy(plain->begin(), plain->end(), key.begin());
    return key;
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_carried_key(const fs::path& path) {
    sqlite3* db = nullptr;
    const std::string uri = readonly_uri(path);
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> result = std::nullopt;
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &stmt,
                                nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_bind_text(stmt, 1, carried_key_table.data(), static_cast<int>(carried_key_table.size()),
                                   SQLITE_STATIC);
        }
        const bool present = rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (present) rc = sqlite3_prepare_v2(db, "SELECT sealed FROM backup_master_key LIMIT 1", -1, &stmt, nullptr);
        if (present && rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0));
                result = std::vector<std::uint8_t>(bytes, bytes + size);
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
            }
        }
    }
    if (rc != SQLITE_OK) result = std::unexpected(database_message(db, rc));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return result;
}

fs::path pending_restore_key_path(const fs::path& database_path) {
    return directory_of(database_path) / "pending_restore.key";
}

core::DomainResult<bool> holds_carried_key(sqlite::Pool& pool) {
    auto found =
        pool.query_optional("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", carried_key_table);
    if (!found) return std::unexpected(storage_sqlite::support::storage_error(found.error()));
    return found->has_value();
}

core::DomainResult<void> forget_carried_key(sqlite::Pool& pool) {
    auto dropped = pool.execute("DROP TABLE IF EXISTS backup_master_key");
    if (!dropped) return std::unexpected(storage_sqlite::support::storage_error(dropped.error()));
    return {};
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::unexpected(os_text(EISDIR));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(os_text(errno != 0 ? errno : ENOENT));
    // Taken from the file's buffer in blocks: a character at a time (istreambuf_iterator) was
    // much of the cost of the backup routes under the sanitizers.
    std::string bytes;
    std::array<char, 64 * 1024> block;
    for (std::streamsize got; (got = in.rdbuf()->sgetn(block.data(), block.size())) > 0;) {
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
    if (in.bad()) return std::unexpected(os_text(EIO));
    return bytes;
}

std::expected<PrivateFolder, std::string> PrivateFolder::create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(os_text(ec));
    std::string pattern = (base / "corvanta_XXXXXX").string();
    // mkdtemp makes the folder with mode 0700: only this process's user can reach the copies.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os_text(errno));
    return PrivateFolder(fs::path(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::expected<fs::path, std::string> PrivateFolder::write_file(std::span<const char> bytes) const {
    return write_temp((path_ / "XXXXXX.db").string(), 3, bytes);
}

std::expected<void, std::string> check_database_file(const fs::path& path) {
    // SQLite opens an empty file as an empty database that passes every check; staged as a
    // restore it would replace the books with nothing. Only a file with the database header
    // is one.
    {
        static constexpr std::string_view header("SQLite format 3\0", 16);
        std::ifstream in(path, std::ios::binary);
        char first[16] = {};
        if (!in.read(first, sizeof first) || std::string_view(first, sizeof first) != header) {
            return std::unexpected(std::string("file is not a database"));
        }
    }
    sqlite3* db = nullptr;
    const std::string uri = readonly_uri(path);
    const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::expected<void, std::string> result;
    if (rc != SQLITE_OK) {
        result = std::unexpected(database_message(db, rc));
    } else if (auto found = integrity_problems(db)) {
        result = std::unexpected(std::move(*found));
    }
    sqlite3_close_v2(db);
    return result;
}

namespace {

constexpr std::array<std::string_view, 7> required_table_names = {
    "companies", "users", "settings", "ledger_accounts", "transactions", "transaction_lines", "audit_log"};

std::expected<void, RestoreRefusal> refuse(RestoreRefusal::Reason reason, std::string detail) {
    return std::unexpected(RestoreRefusal{reason, std::move(detail)});
}

std::expected<void, RestoreRefusal> check_length(const fs::path& path) {
    auto checked = check_database_length(path);
    if (checked) return {};
    const auto reason = checked.error() == sqlite_header::SizeProblem::NotADatabase
                            ? RestoreRefusal::Reason::NotADatabase
                            : RestoreRefusal::Reason::Truncated;
    return refuse(reason, std::string(sqlite_header::describe(checked.error())));
}

std::expected<void, RestoreRefusal> check_schema_and_chain(sqlite3* db) {
    for (const auto table : required_table_names) {
        sqlite3_stmt* stmt = nullptr;
        static constexpr std::string_view sql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1";
        bool found = false;
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC) == SQLITE_OK) {
            found = sqlite3_step(stmt) == SQLITE_ROW;
        }
        sqlite3_finalize(stmt);
        if (!found) return refuse(RestoreRefusal::Reason::ForeignSchema, "no table " + std::string(table));
    }
    std::vector<audit_chain::ChainRow> rows;
    sqlite3_stmt* stmt = nullptr;
    const std::string_view sql = audit_chain::chain_rows_sql;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return refuse(RestoreRefusal::Reason::ForeignSchema, "audit_log: " + message);
    }
    auto text = [&](int column) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return value != nullptr ? std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                                : std::string();
    };
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(stmt, 0), text(1), text(2), text(3), text(4), text(5), text(6), text(7),
                        text(8), text(9)});
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        return refuse(RestoreRefusal::Reason::Damaged, "audit_log: " + std::string(sqlite3_errstr(rc)));
    const auto verdict = audit_chain::verify_chain_rows(rows);
    if (!verdict.ok) {
        return refuse(RestoreRefusal::Reason::AuditChainBroken,
                      "audit chain broken at row " + std::to_string(verdict.first_broken_id.value_or(0)));
    }
    return {};
}

std::optional<RestoreRefusal> restore_check_of(sqlite3* db) {
    if (auto found = integrity_problems(db)) return RestoreRefusal{RestoreRefusal::Reason::Damaged, std::move(*found)};
    if (auto checked = check_schema_and_chain(db); !checked) return std::move(checked.error());
    return std::nullopt;
}

}  // namespace

std::span<const std::string_view> required_tables() { return required_table_names; }

std::expected<void, sqlite_header::SizeProblem> check_database_length(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, sqlite_header::header_size> first{};
    in.read(first.data(), first.size());
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(sqlite_header::SizeProblem::NotADatabase);
    const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(first.data()),
                                             static_cast<std::size_t>(in.gcount()));
    return sqlite_header::check_size(head, size);
}

std::expected<void, RestoreRefusal> check_restore_candidate(const fs::path& path) {
    if (auto length = check_length(path); !length) return length;
    if (auto sound = check_database_file(path); !sound) return refuse(RestoreRefusal::Reason::Damaged, sound.error());
    sqlite3* db = nullptr;
    const std::string uri = readonly_uri(path);
    const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::expected<void, RestoreRefusal> result;
    if (rc != SQLITE_OK) {
        result = refuse(RestoreRefusal::Reason::Damaged, database_message(db, rc));
    } else {
        result = check_schema_and_chain(db);
    }
    sqlite3_close_v2(db);
    return result;
}

std::expected<void, std::string> replace_file(const fs::path& target, std::span<const char> bytes) {
    const fs::path dir = directory_of(target);
    auto temp = write_temp((dir / (std::string(staging_prefix) + "XXXXXX" + std::string(staging_suffix))).string(),
                           static_cast<int>(staging_suffix.size()), bytes);
    if (!temp) return std::unexpected(temp.error());
    std::error_code ec;
    fs::rename(*temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(*temp, ignored);
        return std::unexpected(os_text(ec));
    }
    // The restart must find the file the answer names.
    if (const int error = sqlite::sync_path(dir, SyncTarget::Folder); error != 0) {
        std::error_code ignored;
        fs::remove(target, ignored);
        return std::unexpected("the folder's entry could not be synced: " + os_text(error));
    }
    return {};
}

}  // namespace backups
