#include "sql/file_health.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "sql/file_sync.hpp"

namespace sqlite {

namespace {

struct Health {
    FileCheck check = FileCheck::Unwatched;
    std::string problems;
    std::string checked_at;
    std::map<WriteStop, std::string> stops;
    std::optional<std::string> checkpoint_problem;
    std::optional<std::string> record_problem;
};

std::mutex health_mutex;
std::map<std::string, Health, std::less<>> health_of;
// How many stops are set over all files: the write path reads only this while it is zero.
std::atomic<std::size_t> stops_set{0};

// Two names of one file in one process are one entry ("data/x.db", "./data/x.db").
std::string key_of(std::string_view path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? std::string(path) : absolute.lexically_normal().string();
}

// Writes all of `text` to `fd`; 0 or the errno of the failure.
int write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string folder_of(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::string(".") : file.parent_path().string();
}

// Notes (or, with nullopt, clears) why the record beside the file at `path` could not be written
// or removed, logging it at ERROR.
void note_record_problem(std::string_view path, std::optional<std::string> problem);

bool names_a_file(std::string_view path) { return !path.empty() && path != ":memory:" && !path.starts_with("file:"); }

}  // namespace

std::filesystem::path damage_record_path(std::string_view path) {
    return std::filesystem::path(std::string(path) + ".damaged");
}

namespace {

// write_damage_record, saying why it failed.
std::expected<void, std::string> try_write_damage_record(std::string_view path, std::string_view damage) {
    if (!names_a_file(path)) return std::unexpected(std::string("the database is no file"));
    // One line per field: what was found may hold anything but a line break.
    std::string found(damage);
    for (char& c : found) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string text = "found_at=" + core::clock::now_rfc3339() + "\nfound=" + found + "\n";
    const std::filesystem::path record = damage_record_path(path);
    // Whole or not at all, and on the disk before the writes it stops could be taken again by a
    // process that starts after a crash. The temporary name is a fresh one: a fixed name that
    // something else held (a folder, a file of another owner) kept the record from ever being
    // written, and the next start took writes into the damaged file.
    std::string temporary = record.string() + ".XXXXXX";
    std::string failed;
    if (const int fd = ::mkstemp(temporary.data()); fd < 0) {
        failed = "its temporary file cannot be made: " + errno_text(errno);
    } else {
        int error = write_whole(fd, text);
        if (error == 0) error = sync_descriptor(fd);
        ::close(fd);
        if (error == 0 && ::rename(temporary.c_str(), record.c_str()) != 0) error = errno;
        if (error == 0) {
            if (const int synced = sync_path(folder_of(record), SyncTarget::Folder); synced != 0) {
                return std::unexpected("its folder's entry cannot be synced: " + errno_text(synced));
            }
            return {};
        }
        ::unlink(temporary.c_str());
        failed = "it cannot be written whole: " + errno_text(error);
    }
    // A disk too full for the whole record mostly still takes its name: a record that holds less
    // than it should, or nothing, still counts as damage at the next start (recorded_damage).
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(failed + "; nor in its place: " + errno_text(errno));
    (void)write_whole(fd, text);
    const int synced = sync_descriptor(fd);
    ::close(fd);
    const int folder = sync_path(folder_of(record), SyncTarget::Folder);
    if (synced != 0 || folder != 0) {
        return std::unexpected(failed +
                               "; in its place it cannot be synced: " + errno_text(synced != 0 ? synced : folder));
    }
    return {};
}

}  // namespace

bool write_damage_record(std::string_view path, std::string_view damage) {
    return try_write_damage_record(path, damage).has_value();
}

std::optional<std::string> recorded_damage(std::string_view path) {
    if (!names_a_file(path)) return std::nullopt;
    const std::filesystem::path record = damage_record_path(path);
    struct stat info {};
    if (::lstat(record.c_str(), &info) != 0) {
        // Only a record known to be absent lets the writes go: one that cannot be looked for
        // (a folder that cannot be read) may be there, so the start's check has to speak first.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return "the record of damage beside the file cannot be read: " + errno_text(errno);
    }
    std::ifstream in(record);
    std::string found_at;
    std::string found;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("found_at=")) found_at = line.substr(9);
        if (line.starts_with("found=")) found = line.substr(6);
    }
    if (found.empty()) found = "damage recorded, its description unreadable";
    return found_at.empty() ? found : found + " (found " + found_at + ")";
}

namespace {

// Removes the record, saying why it could not; whether there was one.
std::expected<bool, std::string> try_remove_damage_record(std::string_view path) {
    if (!names_a_file(path)) return false;
    const std::filesystem::path record = damage_record_path(path);
    std::error_code ec;
    const bool removed = std::filesystem::remove(record, ec);
    if (ec) return std::unexpected("it cannot be removed: " + ec.message());
    if (!removed) return false;
    // A removal the disk has not kept comes back at a crash: the next start then holds the writes
    // of a sound file until its check passes again, which is safe, but not what was answered.
    if (const int synced = sync_path(folder_of(record), SyncTarget::Folder); synced != 0) {
        return std::unexpected("its removal cannot be synced: " + errno_text(synced));
    }
    return true;
}

}  // namespace

bool remove_damage_record(std::string_view path) {
    auto removed = try_remove_damage_record(path);
    if (!removed) {
        note_record_problem(path, "The record of the damage found, " +
                                      core::escape_control(damage_record_path(path).string()) + ", " + removed.error() +
                                      ". The next start refuses changes until its own check of the file passes again");
        return false;
    }
    if (*removed) note_record_problem(path, std::nullopt);
    return *removed;
}

void set_file_check(std::string_view path, FileCheck state, std::string problems) {
    std::lock_guard lock(health_mutex);
    Health& health = health_of[key_of(path)];
    health.check = state;
    health.problems = state == FileCheck::Damaged ? std::move(problems) : std::string();
}

FileCheck file_check(std::string_view path) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    return found == health_of.end() ? FileCheck::Unwatched : found->second.check;
}

std::string file_problems(std::string_view path) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    return found == health_of.end() ? std::string() : found->second.problems;
}

bool note_file_check(std::string_view path, const std::optional<std::string>& damage) {
    // Beside the file before the stop is noted here: a process killed after this still leaves
    // the next start refusing changes until its own check passes. Only for a file a start
    // watches: a tool's or a test's check of a file no server serves leaves nothing behind.
    if (damage && file_check(path) != FileCheck::Unwatched) {
        if (auto written = try_write_damage_record(path, *damage); !written) {
            // The stop below still holds in this process; a restart would not know of the damage.
            note_record_problem(path, "The damage found could not be recorded in " +
                                          core::escape_control(damage_record_path(path).string()) + ": " +
                                          written.error() +
                                          ". Do not restart the server before the file is repaired or a sound backup "
                                          "restored: a restart would take changes into the damaged file until its own "
                                          "check finds the damage again");
        } else {
            note_record_problem(path, std::nullopt);
        }
    }
    std::lock_guard lock(health_mutex);
    Health& health = health_of[key_of(path)];
    health.checked_at = core::clock::now_rfc3339();
    if (!damage) {
        // A page that read as damaged once is not trusted again because a later read passed.
        if (health.check != FileCheck::Damaged) health.check = FileCheck::Sound;
        return false;
    }
    health.check = FileCheck::Damaged;
    health.problems = *damage;
    // Found while the server runs as at its start: the writes stop alike, and a booking is
    // never written into the damaged file.
    if (!health.stops.try_emplace(WriteStop::DamagedFile, "The database is damaged: " + *damage + ".").second) {
        return false;
    }
    stops_set.fetch_add(1, std::memory_order_release);
    return true;
}

std::string file_checked_at(std::string_view path) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    return found == health_of.end() ? std::string() : found->second.checked_at;
}

bool backups_may_be_pruned(std::string_view path) {
    const FileCheck state = file_check(path);
    return state == FileCheck::Unwatched || state == FileCheck::Sound;
}

void stop_writes(std::string_view path, WriteStop cause, std::string reason) {
    std::lock_guard lock(health_mutex);
    auto& stops = health_of[key_of(path)].stops;
    if (stops.insert_or_assign(cause, std::move(reason)).second) stops_set.fetch_add(1, std::memory_order_release);
}

void resume_writes(std::string_view path, WriteStop cause) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    if (found == health_of.end()) return;
    if (found->second.stops.erase(cause) != 0) stops_set.fetch_sub(1, std::memory_order_release);
}

std::optional<std::string> writes_stopped(std::string_view path) {
    if (stops_set.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    if (found == health_of.end() || found->second.stops.empty()) return std::nullopt;
    std::string reasons;
    for (const auto& [cause, reason] : found->second.stops) reasons += (reasons.empty() ? "" : " ") + reason;
    return reasons;
}

void set_checkpoint_problem(std::string_view path, std::optional<std::string> problem) {
    std::lock_guard lock(health_mutex);
    health_of[key_of(path)].checkpoint_problem = std::move(problem);
}

namespace {

void note_record_problem(std::string_view path, std::optional<std::string> problem) {
    if (problem) core::log::error("corvanta::database", "{}", *problem);
    std::lock_guard lock(health_mutex);
    health_of[key_of(path)].record_problem = std::move(problem);
}

}  // namespace

std::optional<std::string> damage_record_problem(std::string_view path) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    return found == health_of.end() ? std::nullopt : found->second.record_problem;
}

std::optional<std::string> checkpoint_problem(std::string_view path) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    return found == health_of.end() ? std::nullopt : found->second.checkpoint_problem;
}

}  // namespace sqlite
