// Sums of booked amount texts: sides counted exactly, blanks around an amount allowed, and an
// unreadable amount or a total beyond the range an error instead of a sum.

#include <gtest/gtest.h>

#include "core/money.hpp"

namespace {

using core::Decimal;
using core::sum_debit_credit;

// Dereferences the parse result unchecked, so pass only literals that are readable decimals.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

TEST(SumDebitCredit, CountsSidesExactlyAndKeepsScale) {
    // Sides match by exact spelling: "debit" with 1000 is left out, so debit is 100.00 + 0.2 =
    // 100.20 and credit is 5.05 + 40 = 45.05. The "Other" line holds "abc" and still causes no
    // error, because only amounts on a counted side have to be readable.
    auto totals = sum_debit_credit({{"Debit", "100.00"},
                                    {"Credit", " 5.05 "},
                                    {"debit", "1000"},
                                    {"Other", "abc"},
                                    {"Debit", "0.2"},
                                    {"Credit", "40"}});
    ASSERT_TRUE(totals) << totals.error();
    EXPECT_EQ(totals->debit.to_string(), "100.20");
    EXPECT_EQ(totals->credit, dec("45.05"));
    auto none = sum_debit_credit({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->debit.is_zero());
    EXPECT_TRUE(none->credit.is_zero());
}

TEST(SumDebitCredit, UnreadableAmountOrOverflowIsAnError) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> lines;
        std::string error;
    };
    // The debit case passes 79228162514264337593543950335 by 1 and the credit case falls below its
    // negative, so both ends of the range are covered. A control byte in an unreadable amount
    // appears escaped in the message.
    const std::vector<Case> cases{
        {{{"Debit", "10"}, {"Credit", "abc"}}, "unreadable amount 'abc'"},
        {{{"Debit", ""}}, "unreadable amount ''"},
        {{{"Credit", "1,50"}}, "unreadable amount '1,50'"},
        {{{"Debit", "\x1b"}}, "unreadable amount '\\u{1b}'"},
        {{{"Debit", "79228162514264337593543950335"}, {"Debit", "1"}}, "amount total out of range"},
        {{{"Credit", "-79228162514264337593543950335"}, {"Credit", "-0.5"}, {"Credit", "-1"}},
         "amount total out of range"},
    };
    for (const auto& c : cases) {
        auto totals = sum_debit_credit(c.lines);
        ASSERT_FALSE(totals) << c.error;
        EXPECT_EQ(totals.error(), c.error);
    }
}

}  // namespace
