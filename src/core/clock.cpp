/*
 * Answers every question about the current time from one instant, taken from the system clock or
 * from a fixed time that all threads share. now() chooses between the two, and the date, text and
 * chrono forms derive from it. Each FixedClock keeps the value it replaced and puts it back at its
 * end.
 */
#include "core/clock.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

namespace core::clock {
namespace {

// The mutex guards `at`; `active` is stored only while it is held, so the two change together.
struct Fixed {
    std::mutex mutex;
    std::optional<DateTime> at;
    // Mirrors at.has_value(), so reading the real clock takes no lock.
    std::atomic<bool> active{false};
};

Fixed& fixed() {
    static Fixed state;
    return state;
}

DateTime system_instant() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Rounding down keeps the remainder non-negative before 1970 too: -0.25 s becomes -1 s and
    // 750,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    return DateTime::from_unix(seconds.count(), static_cast<std::uint32_t>(nanos));
}

// Replaces the fixed time (nullopt: the real clock) and returns the one it replaced.
std::optional<DateTime> exchange_fixed(std::optional<DateTime> at) {
    Fixed& state = fixed();
    std::lock_guard lock(state.mutex);
    std::swap(state.at, at);
    state.active.store(state.at.has_value(), std::memory_order_release);
    return at;
}

}  // namespace

DateTime now() {
    Fixed& state = fixed();
    if (state.active.load(std::memory_order_acquire)) {
        std::lock_guard lock(state.mutex);
        // Looked at again under the lock, because the guard may have ended since the flag was
        // read; then the system clock answers.
        if (state.at) return *state.at;
    }
    return system_instant();
}

std::chrono::system_clock::time_point system_now() {
    const DateTime at = now();
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(at.unix_seconds()) + std::chrono::nanoseconds(at.nanoseconds())));
}

Date today_utc() { return now().date(); }

Date today_local() {
    static std::once_flag tz_once;
    // localtime_r, unlike localtime, need not read the time zone setting itself.
    std::call_once(tz_once, [] { tzset(); });
    const DateTime at = now();
    const auto t = static_cast<std::time_t>(at.unix_seconds());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return at.date();
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026.
    return Date::from_ymd(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday))
        .value_or(at.date());
}

std::string now_sql_text() { return now().to_sql_text(); }

std::string now_rfc3339() { return now().to_rfc3339(); }

std::string now_local(std::string_view strftime_pattern) { return format_local(now(), strftime_pattern); }

FixedClock::FixedClock(DateTime at) : previous_(exchange_fixed(at)) {}

FixedClock::~FixedClock() { exchange_fixed(previous_); }

void FixedClock::set(DateTime at) { exchange_fixed(at); }

void FixedClock::advance(std::chrono::nanoseconds by) {
    // Rounding down lets a backward move keep a non-negative nanosecond part: -1.5 s becomes -2 s
    // and 500,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(by);
    const auto nanos = static_cast<std::uint32_t>((by - seconds).count());
    Fixed& state = fixed();
    std::lock_guard lock(state.mutex);
    // A live guard holds a fixed time unless guards ended out of nesting order; then the move
    // starts from the real clock.
    const DateTime from = state.at.value_or(system_instant());
    const DateTime moved = from.add_seconds(seconds.count());
    state.at = DateTime::from_unix(moved.unix_seconds(), moved.nanoseconds() + nanos);
    state.active.store(true, std::memory_order_release);
}

FixedClock set_for_testing(DateTime at) { return FixedClock(at); }

}  // namespace core::clock
