#pragma once
// The process's one wall clock. Whatever asks for the current date or time asks here, so a test
// can fix the clock and move it for every thread at once. Durations and time-outs measure with
// std::chrono::steady_clock instead: they must not jump when the wall clock does.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"

namespace core::clock {

// Returns the current instant: the fixed time while a FixedClock lives, else the system clock.
// Thread-safe.
[[nodiscard]] DateTime now();

// Returns now() as a system_clock time point, for code that keeps chrono time points. Thread-safe.
[[nodiscard]] std::chrono::system_clock::time_point system_now();

// Returns the UTC calendar day of now(). Thread-safe.
[[nodiscard]] Date today_utc();

// Returns the calendar day of now() on the local clock (process time zone); the UTC day when the
// local time cannot be had. Thread-safe.
[[nodiscard]] Date today_local();

// Returns now() as "YYYY-MM-DD HH:MM:SS" in UTC, the text SQLite's datetime('now') writes: bound
// in its place, stored rows keep their form. Thread-safe.
[[nodiscard]] std::string now_sql_text();

// Returns now() as RFC 3339 in UTC, as DateTime::to_rfc3339 writes it. Thread-safe.
[[nodiscard]] std::string now_rfc3339();

// Returns now() on the local clock through a strftime pattern, as format_local does. Thread-safe.
[[nodiscard]] std::string now_local(std::string_view strftime_pattern);

// For tests: while it lives, now() and everything built on it answer the fixed time on every
// thread. Made by set_for_testing. Destroying it restores what was in force before it (the real
// clock, or the time of an enclosing FixedClock), so guards nest as scopes do.
class [[nodiscard]] FixedClock {
public:
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    ~FixedClock();

    // Fixes the clock at `at`; moving back in time is allowed. Thread-safe.
    void set(DateTime at);

    // Moves the fixed clock by `by` (negative moves it back). Thread-safe.
    void advance(std::chrono::nanoseconds by);

private:
    friend FixedClock set_for_testing(DateTime at);
    explicit FixedClock(DateTime at);

    std::optional<DateTime> previous_;
};

// For tests: fixes the clock at `at` until the returned guard is destroyed.
[[nodiscard]] FixedClock set_for_testing(DateTime at);

}  // namespace core::clock
