#include "sql/file_health.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

#include "core/clock.hpp"

namespace sqlite {

namespace {

struct Health {
    FileCheck check = FileCheck::Unwatched;
    std::string problems;
    std::string checked_at;
    std::map<WriteStop, std::string> stops;
    std::optional<std::string> checkpoint_problem;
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

// Writes all of `text` to `fd`; false on any failure.
bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Flushes the folder's entry for a file just renamed into it.
void sync_folder_of(const std::filesystem::path& file) {
    const std::filesystem::path parent = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

bool names_a_file(std::string_view path) { return !path.empty() && path != ":memory:" && !path.starts_with("file:"); }

}  // namespace

std::filesystem::path damage_record_path(std::string_view path) {
    return std::filesystem::path(std::string(path) + ".damaged");
}

bool write_damage_record(std::string_view path, std::string_view damage) {
    if (!names_a_file(path)) return false;
    // One line per field: what was found may hold anything but a line break.
    std::string found(damage);
    for (char& c : found) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string text = "found_at=" + core::clock::now_rfc3339() + "\nfound=" + found + "\n";
    const std::filesystem::path record = damage_record_path(path);
    const std::string temporary = record.string() + ".tmp";
    // Whole or not at all, and on the disk before the writes it stops could be taken again by a
    // process that starts after a crash.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = write_whole(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), record.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder_of(record);
    return true;
}

std::optional<std::string> recorded_damage(std::string_view path) {
    if (!names_a_file(path)) return std::nullopt;
    const std::filesystem::path record = damage_record_path(path);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(record, ec))) return std::nullopt;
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

bool remove_damage_record(std::string_view path) {
    if (!names_a_file(path)) return false;
    std::error_code ec;
    const bool removed = std::filesystem::remove(damage_record_path(path), ec);
    if (removed) sync_folder_of(damage_record_path(path));
    return removed;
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
    if (damage && file_check(path) != FileCheck::Unwatched) (void)write_damage_record(path, *damage);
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

std::optional<std::string> checkpoint_problem(std::string_view path) {
    std::lock_guard lock(health_mutex);
    const auto found = health_of.find(key_of(path));
    return found == health_of.end() ? std::nullopt : found->second.checkpoint_problem;
}

}  // namespace sqlite
