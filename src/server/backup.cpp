#include "server/backup.hpp"
#include "server/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "formats/backup_crypto.hpp"
#include "server/logging.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t default_interval_hours = 24;
constexpr std::uint64_t max_interval_hours = 876'000;
constexpr std::uint64_t default_keep_count = 7;

std::string shown(const fs::path& path) { return core::escape_control(path.string()); }

std::string os_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

bool fsync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string database_message(sqlite3* db, int rc) {
    return db != nullptr ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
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
// the second. Either handle may be set even on failure: the caller closes both. Returns an error
// text.
std::optional<std::string> open_and_copy(const fs::path& source, const char* target, sqlite3*& src, sqlite3*& dst) {
    int rc = sqlite3_open_v2(source.c_str(), &src, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) return database_message(src, rc);
    sqlite3_busy_timeout(src, 10'000);
    rc = sqlite3_open_v2(target, &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return database_message(dst, rc);
    return copy_online(src, dst);
}

// Copies the database through SQLite's online backup into `target`, which then holds one
// consistent snapshot (committed transactions only, write-ahead log included) in rollback
// journal mode. Writers on the live database go on meanwhile. Returns an error text.
std::optional<std::string> snapshot_database(const fs::path& source, const fs::path& target) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    std::optional<std::string> problem = open_and_copy(source, target.c_str(), src, dst);
    if (!problem) {
        // A backup file stands alone: no -wal or -shm files appear beside it when it is opened.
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

// The complete file image of one consistent snapshot of the database, held in memory only: an
// image meant for encryption never touches the disk in plain form.
struct DatabaseImage {
    SqliteBytes bytes;
    std::size_t size = 0;
    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

// Returns the snapshot image as snapshot_database makes it on disk (rollback journal mode), or
// an error text.
std::expected<DatabaseImage, std::string> snapshot_image(const fs::path& source) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    std::optional<std::string> problem = open_and_copy(source, ":memory:", src, dst);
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

// Writes the bytes into a new owner-only temporary file in `dir` (its name starts with a dot, so
// pruning never counts it) and syncs it. Returns its path, or the system error text.
std::expected<fs::path, std::string> write_private_temp(const fs::path& dir, std::span<const std::uint8_t> bytes) {
    std::string pattern = (dir / ".corvanta_backup-XXXXXX.tmp").string();
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return std::unexpected(os_text(errno));
    const fs::path temp(pattern);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(os_text(error));
    }
    return temp;
}

// Links the finished temporary file into `dir` as "corvanta_" + stamp + extension, or with the
// next free "_2", "_3", ... suffix: an existing backup is never replaced. The temporary name is
// removed in every case. Returns the name taken, or an error text.
std::expected<std::string, std::string> place_backup(const fs::path& temp, const fs::path& dir,
                                                     const std::string& stamp, std::string_view extension) {
    std::error_code ignored;
    for (int n = 1; n <= 1000; ++n) {
        std::string candidate =
            "corvanta_" + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + std::string(extension);
        if (::link(temp.c_str(), (dir / candidate).c_str()) == 0) {
            fs::remove(temp, ignored);
            fsync_path(dir, O_RDONLY | O_DIRECTORY);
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

void record_backup_stats(sqlite::Pool& pool, std::uint64_t duration_ms, std::uint64_t bytes, bool ok, bool encrypted) {
    const std::pair<std::string_view, std::string> values[] = {
        {"monitor.last_backup_at", core::DateTime::now().to_rfc3339()},
        {"monitor.last_backup_bytes", std::to_string(bytes)},
        {"monitor.last_backup_duration_ms", std::to_string(duration_ms)},
        {"monitor.last_backup_status", ok ? "ok" : "failed"},
        {"monitor.last_backup_encrypted", encrypted ? "true" : "false"},
    };
    for (const auto& [key, value] : values) {
        // A monitor value that cannot be written only leaves the status page stale.
        (void)pool.execute(
            "INSERT INTO settings (company_id, key, value) VALUES ('default', ?1, ?2) "
            "ON CONFLICT (company_id, key) DO UPDATE SET value = excluded.value",
            key, value);
    }
}

}  // namespace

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

std::uint64_t backup_interval_hours(std::string_view text) noexcept {
    const std::uint64_t hours = parse_backup_number(text).value_or(default_interval_hours);
    return std::clamp<std::uint64_t>(hours, 1, max_interval_hours);
}

std::uint64_t backup_keep_count(std::string_view text) noexcept {
    return std::max<std::uint64_t>(parse_backup_number(text).value_or(default_keep_count), 1);
}

fs::path backup_directory(std::string_view backup_path, const fs::path& database_path) {
    if (!backup_path.empty()) return fs::path(backup_path);
    if (!database_path.has_filename()) return fs::path(".") / "backups";
    return database_path.parent_path() / "backups";
}

bool is_backup_file_name(const fs::path& path) {
    if (!path.has_filename()) return false;
    const std::string name = path.filename().string();
    if (!core::is_valid_utf8(name)) return false;
    return name.starts_with("corvanta_") && (name.ends_with(".db") || name.ends_with(".db.enc"));
}

void prune_old_backups(const fs::path& backup_dir, std::uint64_t keep_count) {
    const std::uint64_t keep = std::max<std::uint64_t>(keep_count, 1);
    std::error_code ec;
    fs::directory_iterator it(backup_dir, ec);
    if (ec) return;
    std::vector<fs::path> backups;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (is_backup_file_name(it->path())) backups.push_back(it->path());
    }
    if (backups.size() <= keep) return;
    std::stable_sort(backups.begin(), backups.end());
    const std::size_t remove_count = backups.size() - static_cast<std::size_t>(keep);
    for (std::size_t i = 0; i < remove_count; ++i) {
        std::error_code removed;
        // Never recursive: a directory with a backup-like name is not emptied.
        fs::remove(backups[i], removed);
        if (removed) {
            core::log::warn(log_target, "Failed to remove old backup {}: {}", shown(backups[i]), os_text(removed));
        } else {
            core::log::info(log_target, "Removed old backup: {}", shown(backups[i]));
        }
    }
}

std::expected<BackupFile, std::string> run_backup(const fs::path& database_path, const fs::path& backup_dir,
                                                  std::uint64_t keep_count, const std::optional<std::string>& password,
                                                  const core::DateTime& at) {
    std::error_code ec;
    // A folder made here is owner-only; one the operator made keeps the mode they chose.
    if (fs::create_directories(backup_dir, ec) && !ec) restrict_to_owner(backup_dir);
    if (ec) {
        std::string message = "Failed to create backup directory: " + os_text(ec);
        core::log::error(log_target, "{}", core::escape_control(message));
        return std::unexpected(std::move(message));
    }
    const std::string stamp = core::format_local(at, "%Y-%m-%d_%H-%M");

    if (password) {
        // None of these failures is logged here: the loop reports them by mail and status.
        auto image = snapshot_image(database_path);
        if (!image) return std::unexpected("Failed to read db: " + image.error());
        auto sealed = backup_crypto::encrypt_backup(image->view(), *password);
        image->bytes.reset();
        if (!sealed) return std::unexpected("Failed to encrypt backup: " + sealed.error().fmt());
        auto temp = write_private_temp(backup_dir, *sealed);
        if (!temp) return std::unexpected("Failed to write encrypted backup: " + temp.error());
        auto name = place_backup(*temp, backup_dir, stamp, ".db.enc");
        if (!name) return std::unexpected("Failed to write encrypted backup: " + name.error());
        core::log::info(log_target, "Encrypted backup created: {}", shown(backup_dir / *name));
        prune_old_backups(backup_dir, keep_count);
        return BackupFile{*name, static_cast<std::uint64_t>(sealed->size())};
    }

    auto fail = [](std::string detail) {
        std::string message = "Backup failed: " + detail;
        core::log::error(log_target, "{}", core::escape_control(message));
        return std::unexpected(std::move(message));
    };

    // The temporary name starts with a dot, so pruning never counts a half-written file.
    std::string pattern = (backup_dir / ".corvanta_backup-XXXXXX.tmp").string();
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return fail(os_text(errno));
    ::close(fd);
    const fs::path temp(pattern);

    if (auto problem = snapshot_database(database_path, temp)) {
        fs::remove(temp, ec);
        return fail(*problem);
    }
    if (!fsync_path(temp, O_RDONLY)) {
        const int error = errno;
        fs::remove(temp, ec);
        return fail(os_text(error));
    }
    const std::uint64_t size = fs::file_size(temp, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail(os_text(ec));
    }

    // Linking never replaces an existing file: a second backup in the same minute (or one written
    // by the manual backup action) gets the next free suffix instead of overwriting it.
    auto name = place_backup(temp, backup_dir, stamp, ".db");
    if (!name) return fail(name.error());

    core::log::info(log_target, "Backup created: {}", shown(backup_dir / *name));
    prune_old_backups(backup_dir, keep_count);
    return BackupFile{*name, size};
}

std::uint64_t run_backup_pass(sqlite::Pool& pool, const fs::path& database_path, const routes::email::Sender& send) {
    using storage_sqlite::get_setting;
    const std::string enabled = get_setting(pool, "default", "backup_enabled", "false");
    const std::uint64_t interval = backup_interval_hours(get_setting(pool, "default", "backup_interval_hours", "24"));
    if (enabled != "true") return interval;

    const fs::path dir = backup_directory(get_setting(pool, "default", "backup_path", ""), database_path);
    const std::uint64_t keep = backup_keep_count(get_setting(pool, "default", "backup_keep_count", "7"));
    std::optional<std::string> password = get_setting(pool, "default", "backup_encryption_password", "");
    if (password->empty()) password.reset();

    const auto started = std::chrono::steady_clock::now();
    auto result = run_backup(database_path, dir, keep, password);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

    if (result) {
        record_backup_stats(pool, duration_ms, result->size, true, password.has_value());
        if (get_setting(pool, "default", "backup_notify_success", "false") == "true") {
            const std::string to = get_setting(pool, "default", "notification_email", "");
            if (!to.empty()) {
                const std::string body =
                    "Backup aangemaakt: " + result->name + " (" + std::to_string(result->size) + " bytes)";
                if (auto sent = send(pool, to, "Corvanta - Backup geslaagd", body); !sent) {
                    core::log::warn(log_target, "Failed to send backup success email: {}",
                                    core::escape_control(sent.error()));
                }
            }
        }
    } else {
        record_backup_stats(pool, duration_ms, 0, false, password.has_value());
        const std::string to = get_setting(pool, "default", "notification_email", "");
        if (!to.empty()) {
            const std::string body =
                "De automatische backup is mislukt: " + result.error() + "\n\nControleer de backup instellingen.";
            if (auto sent = send(pool, to, "Corvanta - Backup mislukt", body); !sent) {
                core::log::warn(log_target, "Failed to send backup failure email: {}",
                                core::escape_control(sent.error()));
            }
        }
    }
    return interval;
}

}  // namespace server
