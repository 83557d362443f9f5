#include "sql/file_health.hpp"

#include <atomic>
#include <filesystem>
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

}  // namespace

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
