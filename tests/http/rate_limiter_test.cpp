#include <gtest/gtest.h>

#include <string>

#include "http/rate_limiter.hpp"

namespace {

using Clock = api::RateLimiter::Clock;
using namespace std::chrono_literals;

TEST(RateLimiter, LimitsAtMaxAttemptsWithinTheWindow) {
    api::RateLimiter login(5, 15);
    const auto t0 = Clock::now();
    EXPECT_FALSE(login.is_limited_at("user:anna", t0));
    for (int i = 0; i < 4; ++i) login.record_attempt_at("user:anna", t0 + std::chrono::seconds(i));
    EXPECT_FALSE(login.is_limited_at("user:anna", t0 + 10s));
    login.record_attempt_at("user:anna", t0 + 5s);
    EXPECT_TRUE(login.is_limited_at("user:anna", t0 + 10s));
    EXPECT_FALSE(login.is_limited_at("user:bob", t0 + 10s)) << "keys are counted apart";

    // The cutoff itself lies outside the window: just before 15 minutes after the first attempt
    // all five count, at exactly 15 minutes only four remain.
    EXPECT_TRUE(login.is_limited_at("user:anna", t0 + 15min - 1s));
    EXPECT_FALSE(login.is_limited_at("user:anna", t0 + 15min));

    login.reset("user:anna");
    login.reset("never-seen");
    EXPECT_FALSE(login.is_limited_at("user:anna", t0 + 10s));
}

// The window slides: a limited key may try again once enough of its attempts have left it, and
// the wait is whole seconds, rounded up, never 0 while limited.
TEST(RateLimiter, RetryAfterIsWhenTheOldestCountedAttemptLeavesTheWindow) {
    api::RateLimiter limiter(3, 5);
    const auto t0 = Clock::now();
    EXPECT_EQ(limiter.retry_after_seconds_at("k", t0), 0U) << "an unknown key may try now";
    limiter.record_attempt_at("k", t0);
    limiter.record_attempt_at("k", t0 + 60s);
    EXPECT_EQ(limiter.retry_after_seconds_at("k", t0 + 61s), 0U) << "below the limit";
    limiter.record_attempt_at("k", t0 + 120s);
    EXPECT_EQ(limiter.retry_after_seconds_at("k", t0 + 130s), 170U) << "the attempt of t0 leaves at 300 s";
    EXPECT_EQ(limiter.retry_after_seconds_at("k", t0 + 299s + 500ms), 1U) << "half a second rounds up";
    EXPECT_EQ(limiter.retry_after_seconds_at("k", t0 + 300s), 0U) << "at the cutoff it is out";
    limiter.record_attempt_at("k", t0 + 301s);
    EXPECT_EQ(limiter.retry_after_seconds_at("k", t0 + 302s), 58U) << "then the attempt of 60 s counts";
}

TEST(RateLimiter, TestingForgetsAKeyWhoseAttemptsAllLeftTheWindow) {
    api::RateLimiter limiter(5, 15);
    const auto t0 = Clock::now();
    limiter.record_attempt_at("1.2.3.4", t0);
    EXPECT_EQ(limiter.key_count(), 1u);
    EXPECT_FALSE(limiter.is_limited_at("1.2.3.4", t0 + 16min));
    EXPECT_EQ(limiter.key_count(), 0u);
}

TEST(RateLimiter, CheckAndRecordCountsPerIdentityAndScope) {
    api::RateLimiter actions(20, 5);
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(actions.check_and_record_at("user:7", "xaf_import", t0 + std::chrono::seconds(i)));
    EXPECT_TRUE(actions.check_and_record_at("user:7", "xaf_import", t0 + 30s));
    EXPECT_FALSE(actions.check_and_record_at("user:7", "xaf_export", t0 + 30s));
    EXPECT_TRUE(actions.is_limited_at("user:7:xaf_import", t0 + 30s)) << "identity first, scope last";
    // The refused call was not recorded: once the first attempt leaves the window one more passes.
    EXPECT_FALSE(actions.check_and_record_at("user:7", "xaf_import", t0 + 5min));
    EXPECT_TRUE(actions.check_and_record_at("user:7", "xaf_import", t0 + 5min));
}

TEST(RateLimiter, TableStaysBoundedWithoutFreeingALimitedKey) {
    api::RateLimiter limiter(3, 15, 4);
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) limiter.record_attempt_at("user:admin", t0);
    ASSERT_TRUE(limiter.is_limited_at("user:admin", t0 + 1s));
    for (int i = 0; i < 100; ++i)
        limiter.record_attempt_at("flood-" + std::to_string(i), t0 + 2s + std::chrono::milliseconds(i));
    EXPECT_LE(limiter.key_count(), 4u);
    EXPECT_TRUE(limiter.is_limited_at("user:admin", t0 + 3s)) << "a flood of new keys must not lift a limit";

    // Recording far past the limit keeps only what decides the answer.
    for (int i = 0; i < 1000; ++i) limiter.record_attempt_at("user:admin", t0 + 4s);
    EXPECT_TRUE(limiter.is_limited_at("user:admin", t0 + 5s));
    EXPECT_FALSE(limiter.is_limited_at("user:admin", t0 + 4s + 15min));
}

}  // namespace
