// The preview's total of the deltas: gains and losses netted exactly, and a total beyond the
// decimal range failing instead of leaving an item out.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "modules/currency/revaluation.hpp"
#include "support/values.hpp"

namespace {

namespace reval = currency::revaluation;

// Only the delta counts towards the total.
reval::Item item_of(const core::Decimal& delta) {
    reval::Item item;
    item.delta = delta;
    return item;
}

using test_support::dec;

TEST(RevaluationTotal, NetsTheDeltasExactly) {
    const struct {
        std::vector<const char*> deltas;
        const char* total;
    } cases[] = {
        {{}, "0"},
        {{"0.10", "0.20"}, "0.30"},
        {{"12.34", "-12.35"}, "-0.01"},
        {{"-0.01", "-0.01", "0.02"}, "0.00"},
    };
    for (const auto& each : cases) {
        std::vector<reval::Item> items;
        for (const char* delta : each.deltas) items.push_back(item_of(dec(delta)));
        const auto total = reval::total_delta(items);
        ASSERT_TRUE(total.has_value()) << each.total;
        EXPECT_EQ(*total, dec(each.total)) << each.total;
    }
}

// A running total that leaves the range fails, even where later items would bring it back: summed
// silently, the item that overflowed was dropped from a total answered as if it were whole.
TEST(RevaluationTotal, ATotalBeyondTheDecimalRangeFails) {
    const std::vector<reval::Item> items{item_of(core::Decimal::max_value()), item_of(dec("1")), item_of(dec("-5"))};
    const auto total = reval::total_delta(items);
    ASSERT_FALSE(total.has_value());
    EXPECT_EQ(total.error().kind(), core::DomainError::Kind::Storage);
}

}  // namespace
