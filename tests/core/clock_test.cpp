// The process clock: every reading follows a fixed time while a guard lives, guards nest and
// restore, the fixed time moves both ways with the fraction carried, and other threads see each
// change whole.

#include "core/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::Date;
using core::DateTime;
namespace clock = core::clock;

// A text that does not parse is reported as a failure and replaced by a default DateTime, so the
// test runs on. EXPECT is used because ASSERT returns without a value, which a function that
// returns a DateTime cannot do.
DateTime at(std::string_view rfc3339) {
    auto parsed = DateTime::parse_rfc3339(rfc3339);
    EXPECT_TRUE(parsed.has_value()) << rfc3339;
    return parsed.value_or(DateTime{});
}

// Unlike at(), this reports nothing: an impossible date silently becomes the default Date, so pass
// real ones only.
Date ymd(std::int32_t y, unsigned m, unsigned d) { return Date::from_ymd(y, m, d).value_or(Date{}); }

// Seconds between the clock and the system clock read directly.
std::int64_t distance_from_system() {
    const auto system =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Both sides are in whole seconds, so readings a moment apart can differ by 1 when a second
    // ends between them. The callers allow 2.
    const std::int64_t diff = clock::now().unix_seconds() - system;
    return diff < 0 ? -diff : diff;
}

// Sets TZ for the test's length (POSIX zone texts need no zone database).
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        // Copied before setenv, which may overwrite or free the text getenv points to.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // A TZ that was not set is removed again; the empty optional keeps that case apart
            // from a saved text.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(Clock, RunsWithTheSystemClockWhenNothingIsFixed) {
    EXPECT_LE(distance_from_system(), 2);
    const DateTime first = clock::now();
    const DateTime second = clock::now();
    EXPECT_LE(first, second);
}

TEST(Clock, EveryReadingFollowsTheFixedTime) {
    const DateTime fixed = at("2024-02-29T23:59:58.5Z");
    auto guard = clock::set_for_testing(fixed);
    EXPECT_EQ(clock::now(), fixed);
    EXPECT_EQ(clock::now(), fixed) << "a fixed clock does not run";
    EXPECT_EQ(clock::today_utc(), ymd(2024, 2, 29));
    // SQL text has whole seconds and the half is dropped, not rounded up: 58.5 gives 58. The RFC
    // 3339 text below keeps it as .500.
    EXPECT_EQ(clock::now_sql_text(), "2024-02-29 23:59:58");
    EXPECT_EQ(clock::now_rfc3339(), "2024-02-29T23:59:58.500+00:00");
    EXPECT_EQ(clock::system_now().time_since_epoch(),
              std::chrono::seconds(fixed.unix_seconds()) + std::chrono::milliseconds(500));
    // The older entry points of core/date read the same clock.
    EXPECT_EQ(DateTime::now(), fixed);
    EXPECT_EQ(Date::today_utc(), ymd(2024, 2, 29));
}

TEST(Clock, LocalDayAndTextFollowTheZone) {
    struct Case {
        const char* zone;
        Date day;
        std::string text;
    };
    // POSIX zone texts count hours west of UTC as positive, so the signs look reversed: XST-3
    // turns 23:59 into 02:59 on 1 March, EST5 turns it into 18:59 on the same day.
    const Case cases[] = {
        {"UTC0", ymd(2024, 2, 29), "2024-02-29 23:59"},
        {"XST-3", ymd(2024, 3, 1), "2024-03-01 02:59"},  // three hours east of UTC
        {"EST5", ymd(2024, 2, 29), "2024-02-29 18:59"},
    };
    auto guard = clock::set_for_testing(at("2024-02-29T23:59:58Z"));
    for (const Case& c : cases) {
        LocalZone zone(c.zone);
        EXPECT_EQ(clock::today_local(), c.day) << c.zone;
        EXPECT_EQ(Date::today_local(), c.day) << c.zone;
        EXPECT_EQ(clock::now_local("%Y-%m-%d %H:%M"), c.text) << c.zone;
    }
}

TEST(Clock, AdvanceCarriesTheFractionAndMovesBothWays) {
    auto guard = clock::set_for_testing(at("2024-12-31T23:59:59.900Z"));
    // .900 + .200 passes the end of the second and with it the year; the step of -300 ms then
    // borrows from .100 and lands on .800 in the old year.
    guard.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(clock::now(), at("2025-01-01T00:00:00.100Z"));
    EXPECT_EQ(clock::today_utc(), ymd(2025, 1, 1));
    guard.advance(std::chrono::milliseconds(-300));
    EXPECT_EQ(clock::now(), at("2024-12-31T23:59:59.800Z"));
    // The 31 days of January and 28 of February 2025 make 59, so day 60 is 1 March.
    guard.advance(std::chrono::days(60));
    EXPECT_EQ(clock::now(), at("2025-03-01T23:59:59.800Z"));
    guard.set(at("2001-01-01T00:00:00Z"));
    EXPECT_EQ(clock::now_sql_text(), "2001-01-01 00:00:00");
}

TEST(Clock, GuardsNestAndTheLastOneRestoresTheRealClock) {
    {
        auto outer = clock::set_for_testing(at("2001-01-01T00:00:00Z"));
        {
            auto inner = clock::set_for_testing(at("2002-02-02T00:00:00Z"));
            EXPECT_EQ(clock::today_utc(), ymd(2002, 2, 2));
        }
        EXPECT_EQ(clock::today_utc(), ymd(2001, 1, 1));
        // The outer guard still steers the clock once the inner one has put its time back.
        outer.advance(std::chrono::hours(24));
        EXPECT_EQ(clock::today_utc(), ymd(2001, 1, 2));
    }
    EXPECT_LE(distance_from_system(), 2);
}

TEST(Clock, OtherThreadsSeeEachChangeWhole) {
    // The fraction is not zero and every step is a whole second, so each reading must show exactly
    // 250 ms.
    const DateTime start = at("2030-06-15T12:00:00.250Z");
    auto guard = clock::set_for_testing(start);
    constexpr int steps = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            DateTime last = start;
            while (!done.load()) {
                const DateTime seen = clock::now();
                // Only times the writer set, in the order it set them: no torn or stale mix.
                const std::int64_t step = seen.unix_seconds() - start.unix_seconds();
                if (seen.nanoseconds() != start.nanoseconds() || step < 0 || step > steps || seen < last) {
                    faults.fetch_add(1);
                }
                last = seen;
            }
        });
    }
    for (int i = 0; i < steps; ++i) guard.advance(std::chrono::seconds(1));
    done.store(true);
    // The readers must end before the guard does: one still running after it would read the real
    // clock, outside the allowed steps, and count faults.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(faults.load(), 0);

    // A thread started now reads the final time.
    DateTime from_thread;
    std::thread([&] { from_thread = clock::now(); }).join();
    EXPECT_EQ(from_thread, start.add_seconds(steps));
}

}  // namespace
