/*
 * Checks two generators of values against what callers may rely on. core::make_date has to give a
 * date only when the calendar has one, and otherwise a Validation error whose text repeats the
 * three numbers exactly as passed. new_consent_state has to give 64 lowercase hex characters that
 * differ from call to call. The two tests share no state.
 */
#include "core/make_date.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/consent_state.hpp"

TEST(MakeDate, ExistingDatesAndRefusals) {
    struct Case {
        std::int32_t year;
        std::uint32_t month;
        std::uint32_t day;
        const char* error;  // nullptr: the date exists
    };
    // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one. The years
    // 262142 and -262143 are the outermost accepted here, each paired with a refusal one year
    // further out. Month 4294967295 has to show up unwrapped in the text.
    const std::vector<Case> cases = {
        {2024, 2, 29, nullptr},
        {2023, 2, 29, "error.invalid_date|year=2023&month=2&day=29"},
        {1900, 2, 29, "error.invalid_date|year=1900&month=2&day=29"},
        {2000, 2, 29, nullptr},
        {2024, 0, 1, "error.invalid_date|year=2024&month=0&day=1"},
        {2024, 13, 1, "error.invalid_date|year=2024&month=13&day=1"},
        {2024, 1, 0, "error.invalid_date|year=2024&month=1&day=0"},
        {2024, 4, 31, "error.invalid_date|year=2024&month=4&day=31"},
        {2024, 12, 31, nullptr},
        {262142, 12, 31, nullptr},
        {-262143, 1, 1, nullptr},
        {262143, 1, 1, "error.invalid_date|year=262143&month=1&day=1"},
        {-262144, 12, 31, "error.invalid_date|year=-262144&month=12&day=31"},
        {2024, 4294967295u, 1, "error.invalid_date|year=2024&month=4294967295&day=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        const auto date = core::make_date(c.year, c.month, c.day);
        if (c.error == nullptr) {
            ASSERT_TRUE(date.has_value());
            EXPECT_EQ(date->year(), c.year);
            EXPECT_EQ(date->month(), c.month);
            EXPECT_EQ(date->day(), c.day);
        } else {
            ASSERT_FALSE(date.has_value());
            EXPECT_EQ(date.error().kind(), core::DomainError::Kind::Validation);
            EXPECT_EQ(date.error().text(), c.error);
        }
    }
}

TEST(ConsentState, SixtyFourLowercaseHexCharactersAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const auto state = integrations::psd2::new_consent_state();
        ASSERT_TRUE(state.has_value());
        ASSERT_EQ(state->size(), 64u);
        EXPECT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos) << *state;
        seen.insert(*state);
    }
    // The set drops repeats, so a size below 16 means two calls gave the same state.
    EXPECT_EQ(seen.size(), 16u);
}
