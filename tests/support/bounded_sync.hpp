#pragma once
// Drives a provider against a fake service whose pages never end: one run within a small page
// bound and one with no time left. Each must stop at its bound, ask for nothing more, and say
// which bound stopped it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "shared/integrations_registry.hpp"

namespace test_support {

// Runs both and checks them; `served` counts the fake's answers (reset here). Returns the outcome
// of the run stopped by the page bound, none when it failed.
inline std::optional<integrations::SyncOutcome> expect_bounded_runs(const integrations::IntegrationProvider& provider,
                                                                    integrations::SyncContext context,
                                                                    std::uint64_t pages, std::atomic<int>& served) {
    served = 0;
    context.limits.max_pages = pages;
    auto capped = provider.sync(context);
    EXPECT_TRUE(capped.has_value()) << (capped ? std::string() : capped.error().to_string());
    if (!capped) return std::nullopt;
    EXPECT_EQ(capped->cap, integrations::SyncCap::Pages);
    EXPECT_EQ(served.load(), static_cast<int>(pages));

    context.limits.max_duration = std::chrono::milliseconds{0};
    auto timed_out = provider.sync(context);
    EXPECT_TRUE(timed_out.has_value());
    if (timed_out) {
        EXPECT_EQ(timed_out->cap, integrations::SyncCap::Time);
    }
    EXPECT_EQ(served.load(), static_cast<int>(pages));
    return std::move(*capped);
}

}  // namespace test_support
