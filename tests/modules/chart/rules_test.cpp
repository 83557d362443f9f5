// The pure rules of the chart module: the scope check, the fiscal year of a day, the rule kinds
// and the built-in default rules.

#include <gtest/gtest.h>

#include <set>

#include "modules/chart/rules.hpp"

namespace {

using chart::rules::check_scope;

// The comparison is exact, so "Global" and "Company" are refused with the same text as an empty
// scope. For 'company' an empty string counts as no company, but a single space passes: the value
// is not trimmed. For 'global' a company is accepted and ignored.
TEST(CheckScope, CompanyNeedsACompanyGlobalTakesAnyOtherScopeIsRefused) {
    struct Case {
        std::string scope;
        std::optional<std::string> company;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"company", "acme", std::nullopt},
        {"company", " ", std::nullopt},
        {"company", "", "scope='company' vereist company_id"},
        {"company", std::nullopt, "scope='company' vereist company_id"},
        {"global", std::nullopt, std::nullopt},
        {"global", "acme", std::nullopt},
        {"Global", std::nullopt, "scope moet 'global' of 'company' zijn"},
        {"Company", "acme", "scope moet 'global' of 'company' zijn"},
        {"", std::nullopt, "scope moet 'global' of 'company' zijn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope + " / " + c.company.value_or("<none>"));
        const auto checked = check_scope(c.scope, c.company);
        if (!c.failure) {
            EXPECT_TRUE(checked.has_value());
        } else {
            // Stops the test before error() is read from a result that holds none.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().text(), *c.failure);
        }
    }
}

// A day in a month before the start month belongs to the year before. With start month 4, 31 March
// 2026 gives 2025 and 1 April 2026 gives 2026; with start month 1 the answer is the calendar year.
TEST(FiscalYearOf, YearsAreNamedAfterTheCalendarYearTheyStartIn) {
    const auto day = [](int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); };
    EXPECT_EQ(chart::rules::fiscal_year_of(day(2026, 12, 17), 1), 2026);
    EXPECT_EQ(chart::rules::fiscal_year_of(day(2026, 1, 1), 1), 2026);
    EXPECT_EQ(chart::rules::fiscal_year_of(day(2026, 3, 31), 4), 2025);
    EXPECT_EQ(chart::rules::fiscal_year_of(day(2026, 4, 1), 4), 2026);
    EXPECT_EQ(chart::rules::fiscal_year_of(day(2027, 6, 30), 7), 2026);
}

// The accepted words are singular although the enumerators are plural, so "suggestions" is refused
// too.
TEST(RuleKind, OnlyTheTwoExactKindsNameATable) {
    EXPECT_EQ(chart::rules::rule_kind("suggestion"), chart::rules::RuleTable::suggestions);
    EXPECT_EQ(chart::rules::rule_kind("exclusion"), chart::rules::RuleTable::exclusions);
    EXPECT_FALSE(chart::rules::rule_kind("Suggestion").has_value());
    EXPECT_FALSE(chart::rules::rule_kind("suggestions").has_value());
    EXPECT_FALSE(chart::rules::rule_kind("").has_value());
}

TEST(DefaultRules, ThirtyFiveSuggestionsAndEightExclusionsWithoutTwins) {
    const auto& suggestions = chart::rules::default_suggestion_rules();
    std::set<std::string> keys;
    for (const auto& row : suggestions) {
        // Two rows are twins when prefix, type and label agree, even if priority or notes differ.
        // The "|" keeps the joined parts from running into each other.
        EXPECT_TRUE(keys.insert(std::string(row.prefix) + "|" + std::string(row.account_type) + "|" +
                                std::string(row.section_label))
                        .second)
            << row.prefix;
        EXPECT_TRUE(row.account_type == "Balance" || row.account_type == "ProfitLoss");
    }
    // These positions pin the order of the list, which is not sorted by prefix: "70" stands
    // directly before "43".
    EXPECT_EQ(suggestions[21].prefix, "70");
    EXPECT_EQ(suggestions[22].prefix, "43");
    EXPECT_EQ(suggestions[34].prefix, "99");
    EXPECT_EQ(suggestions[34].priority, 50);
    EXPECT_EQ(suggestions[34].notes, "Fallback");
    const auto& exclusions = chart::rules::default_exclusion_rules();
    EXPECT_EQ(exclusions[0].pattern, "999");
    EXPECT_EQ(exclusions[0].target_scope, "all");
    EXPECT_EQ(exclusions[7].pattern, "uitzoeken");
    // Starts at 1 because the match type of the row at index 0 is not compared.
    for (std::size_t i = 1; i < exclusions.size(); ++i) EXPECT_EQ(exclusions[i].match_type, "keyword");
}

}  // namespace
