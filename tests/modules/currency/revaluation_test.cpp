// The preview's total of the deltas: gains and losses netted exactly, and a total beyond the
// decimal range failing instead of leaving an item out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/currency/revaluation.hpp"

namespace {

namespace reval = currency::revaluation;

reval::Item item_of(const core::Decimal& delta) {
    reval::Item item;
    item.account_id = "1300";
    item.currency = "USD";
    item.delta = delta;
    return item;
}

core::Decimal decimal(const char* text) { return *core::Decimal::parse(text); }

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
        for (const char* delta : each.deltas) items.push_back(item_of(decimal(delta)));
        const auto total = reval::total_delta(items);
        ASSERT_TRUE(total.has_value()) << each.total;
        EXPECT_EQ(*total, decimal(each.total)) << each.total;
    }
}

// A running total that leaves the range fails, even where later items would bring it back: summed
// silently, the item that overflowed was dropped from a total answered as if it were whole.
TEST(RevaluationTotal, ATotalBeyondTheDecimalRangeFails) {
    const std::vector<reval::Item> items{item_of(core::Decimal::max_value()), item_of(decimal("1")),
                                         item_of(decimal("-5"))};
    const auto total = reval::total_delta(items);
    ASSERT_FALSE(total.has_value());
    EXPECT_EQ(total.error().kind(), core::DomainError::Kind::Storage);
}

}  // namespace
