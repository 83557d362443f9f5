#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// In-memory sliding-window counters of attempts per key (login names, client addresses,
// "identity:scope"). Nothing is persisted: a restart forgets every count.
namespace api {

class RateLimiter {
public:
    // Time points of the wall clock, read through core::clock so tests can move the windows.
    using Clock = std::chrono::system_clock;

    // Keys kept at most; beyond it the key whose last attempt is oldest is forgotten first, so
    // a flood of distinct keys cannot grow the table without bound.
    static constexpr std::size_t default_max_keys = 10'000;

    // Returns an empty limiter allowing `max_attempts` per `window_minutes`; never fails.
    RateLimiter(std::uint32_t max_attempts, std::uint32_t window_minutes, std::size_t max_keys = default_max_keys);

    // Returns true when the key holds at least max_attempts attempts later than now minus the
    // window; forgets the key's attempts outside the window. Thread-safe.
    [[nodiscard]] bool is_limited(std::string_view key);

    // Records one attempt of the key at the current time. Thread-safe.
    void record_attempt(std::string_view key);

    // Forgets every attempt of the key (an unknown key is no error). Thread-safe.
    void reset(std::string_view key);

    // Returns the key of an identity's count under a scope: identity + ":" + scope. Pure.
    [[nodiscard]] static std::string scoped_key(std::string_view identity, std::string_view scope);

    // Tests the key scoped_key(identity, scope) and records an attempt when it is not limited, under
    // one hold of the lock; returns whether it was limited. Thread-safe.
    [[nodiscard]] bool check_and_record(std::string_view identity, std::string_view scope);

    // Tests the key and records an attempt when it is not limited, under one hold of the lock;
    // returns whether it was limited. Counting before the slow work (a password check) keeps
    // parallel requests from all passing the test before any of them is recorded. Thread-safe.
    [[nodiscard]] bool try_attempt(std::string_view key);

    // As is_limited at the given time. Thread-safe.
    [[nodiscard]] bool is_limited_at(std::string_view key, Clock::time_point now);
    // As record_attempt at the given time. Thread-safe.
    void record_attempt_at(std::string_view key, Clock::time_point now);
    // As check_and_record at the given time. Thread-safe.
    [[nodiscard]] bool check_and_record_at(std::string_view identity, std::string_view scope, Clock::time_point now);

    // Returns the whole seconds until the key may make an attempt again (at least 1 while it is
    // limited; 0 when it is not): the window slides, so that is when enough of the attempts in
    // it have left it. Thread-safe.
    [[nodiscard]] std::uint32_t retry_after_seconds(std::string_view key);
    // As retry_after_seconds at the given time. Thread-safe.
    [[nodiscard]] std::uint32_t retry_after_seconds_at(std::string_view key, Clock::time_point now);

    // Takes back the newest attempt of the key (one that turned out to be a success), leaving
    // every other attempt counted; an unknown key is no error. Thread-safe.
    void withdraw_attempt(std::string_view key);

    // Returns true for the first refusal of the key within a window and false for the others,
    // so a flood of refused attempts leaves one audit row and one log line per window, not one
    // each. Thread-safe.
    [[nodiscard]] bool first_refusal(std::string_view key);
    // As first_refusal at the given time. Thread-safe.
    [[nodiscard]] bool first_refusal_at(std::string_view key, Clock::time_point now);

    // Returns the number of keys held now. Thread-safe.
    [[nodiscard]] std::size_t key_count() const;

    // Returns the attempts at which a key counts as limited.
    [[nodiscard]] std::uint32_t max_attempts() const noexcept { return max_attempts_; }
    // Returns the window length in minutes.
    [[nodiscard]] std::uint32_t window_minutes() const noexcept { return window_minutes_; }

private:
    bool is_limited_locked(const std::string& key, Clock::time_point now);
    void record_locked(const std::string& key, Clock::time_point now);
    void make_room_locked(Clock::time_point now);

    const std::uint32_t max_attempts_;
    const std::uint32_t window_minutes_;
    const std::size_t max_keys_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> attempts_;
    // Key -> time of the refusal last reported; bounded by max_keys_ like attempts_.
    std::unordered_map<std::string, Clock::time_point> refusals_;
};

}  // namespace api
