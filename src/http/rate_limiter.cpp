#include "http/rate_limiter.hpp"

#include <algorithm>
#include <vector>

#include "core/clock.hpp"

namespace api {

RateLimiter::RateLimiter(std::uint32_t max_attempts, std::uint32_t window_minutes, std::size_t max_keys)
    : max_attempts_(max_attempts), window_minutes_(window_minutes), max_keys_(std::max<std::size_t>(max_keys, 1)) {}

bool RateLimiter::is_limited(std::string_view key) { return is_limited_at(key, core::clock::system_now()); }

void RateLimiter::record_attempt(std::string_view key) { record_attempt_at(key, core::clock::system_now()); }

bool RateLimiter::check_and_record(std::string_view identity, std::string_view scope) {
    return check_and_record_at(identity, scope, core::clock::system_now());
}

bool RateLimiter::try_attempt(std::string_view key) {
    const std::string text(key);
    const auto now = core::clock::system_now();
    std::lock_guard lock(mutex_);
    if (is_limited_locked(text, now)) return true;
    record_locked(text, now);
    return false;
}

void RateLimiter::reset(std::string_view key) {
    std::lock_guard lock(mutex_);
    attempts_.erase(std::string(key));
}

bool RateLimiter::is_limited_at(std::string_view key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return is_limited_locked(std::string(key), now);
}

void RateLimiter::record_attempt_at(std::string_view key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    record_locked(std::string(key), now);
}

std::string RateLimiter::scoped_key(std::string_view identity, std::string_view scope) {
    std::string key;
    key.reserve(identity.size() + 1 + scope.size());
    key.append(identity).append(":").append(scope);
    return key;
}

bool RateLimiter::check_and_record_at(std::string_view identity, std::string_view scope, Clock::time_point now) {
    const std::string key = scoped_key(identity, scope);
    // One hold of the lock, so overlapping calls for one key cannot both pass at the boundary.
    std::lock_guard lock(mutex_);
    if (is_limited_locked(key, now)) return true;
    record_locked(key, now);
    return false;
}

std::uint32_t RateLimiter::retry_after_seconds(std::string_view key) {
    return retry_after_seconds_at(key, core::clock::system_now());
}

std::uint32_t RateLimiter::retry_after_seconds_at(std::string_view key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::string text(key);
    if (!is_limited_locked(text, now)) return 0;
    std::vector<Clock::time_point> times(attempts_.at(text).begin(), attempts_.at(text).end());
    std::ranges::sort(times);
    // The attempt whose leaving brings the count below the limit.
    const Clock::time_point frees = times[times.size() - max_attempts_] + std::chrono::minutes(window_minutes_);
    const auto wait = std::chrono::ceil<std::chrono::seconds>(frees - now).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(wait, 1, std::int64_t{window_minutes_} * 60));
}

void RateLimiter::withdraw_attempt(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto found = attempts_.find(std::string(key));
    if (found == attempts_.end() || found->second.empty()) return;
    found->second.pop_back();
    if (found->second.empty()) attempts_.erase(found);
}

bool RateLimiter::first_refusal(std::string_view key) { return first_refusal_at(key, core::clock::system_now()); }

bool RateLimiter::first_refusal_at(std::string_view key, Clock::time_point now) {
    const auto cutoff = now - std::chrono::minutes(window_minutes_);
    std::lock_guard lock(mutex_);
    const std::string text(key);
    if (const auto found = refusals_.find(text); found != refusals_.end() && found->second > cutoff) return false;
    if (refusals_.size() >= max_keys_ && !refusals_.contains(text)) {
        std::erase_if(refusals_, [&](const auto& entry) { return entry.second <= cutoff; });
        // Still full of live entries: the oldest goes, so the table stays bounded.
        if (refusals_.size() >= max_keys_) {
            refusals_.erase(std::min_element(refusals_.begin(), refusals_.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
    }
    refusals_[text] = now;
    return true;
}

std::size_t RateLimiter::key_count() const {
    std::lock_guard lock(mutex_);
    return attempts_.size();
}

bool RateLimiter::is_limited_locked(const std::string& key, Clock::time_point now) {
    const auto found = attempts_.find(key);
    if (found == attempts_.end()) return false;
    const auto cutoff = now - std::chrono::minutes(window_minutes_);
    auto& times = found->second;
    // Times are appended in call order; a clock step back may leave an older one later in the
    // list, so every entry is tested rather than only the front.
    std::erase_if(times, [&](const Clock::time_point t) { return t <= cutoff; });
    if (times.empty()) {
        attempts_.erase(found);
        return false;
    }
    return times.size() >= max_attempts_;
}

void RateLimiter::record_locked(const std::string& key, Clock::time_point now) {
    auto found = attempts_.find(key);
    if (found == attempts_.end()) {
        if (attempts_.size() >= max_keys_) make_room_locked(now);
        found = attempts_.emplace(key, std::deque<Clock::time_point>{}).first;
    }
    auto& times = found->second;
    times.push_back(now);
    // Only the newest max_attempts times can decide whether the key is limited (they are the last
    // to leave the window), so older ones are dropped to keep each list bounded.
    const std::size_t keep = std::max<std::size_t>(max_attempts_, 1);
    while (times.size() > keep) times.pop_front();
}

void RateLimiter::make_room_locked(Clock::time_point now) {
    const auto cutoff = now - std::chrono::minutes(window_minutes_);
    std::erase_if(attempts_, [&](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(),
                           [&](const Clock::time_point t) { return t <= cutoff; });
    });
    // A key that is limited right now is evicted last: otherwise a flood of fresh keys could
    // push it out and so lift its limit.
    auto newest_of = [](const auto& entry) {
        return entry.second.empty() ? Clock::time_point::min()
                                    : *std::max_element(entry.second.begin(), entry.second.end());
    };
    while (attempts_.size() >= max_keys_) {
        auto victim = attempts_.end();
        bool victim_limited = true;
        for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
            const bool limited = it->second.size() >= max_attempts_;
            if (victim == attempts_.end() || (victim_limited && !limited) ||
                (victim_limited == limited && newest_of(*it) < newest_of(*victim))) {
                victim = it;
                victim_limited = limited;
            }
        }
        attempts_.erase(victim);
    }
}

}  // namespace api
