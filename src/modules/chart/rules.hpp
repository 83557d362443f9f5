#pragma once
// Pure rules of the chart module: the scope check of account rules, the fiscal year a date lies
// in, the rule kinds and their tables, and the built-in default rules. No I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/domain_error.hpp"

namespace chart::rules {

// Passes scope "company" with a non-empty company id and scope "global"; else Validation
// "scope='company' vereist company_id" or "scope moet 'global' of 'company' zijn".
[[nodiscard]] core::DomainResult<void> check_scope(std::string_view scope,
                                                   const std::optional<std::string>& company_id);

// Returns the fiscal year that holds `day` when years start in `start_month` (1..12): a year is
// named after the calendar year in which it starts.
[[nodiscard]] std::int32_t fiscal_year_of(const core::Date& day, unsigned start_month) noexcept;

// The two tables of account rules.
enum class RuleTable {
    suggestions,  // account_suggestion_rules
    exclusions,   // account_exclusion_rules
};

// Returns the rule table a rule kind names ("suggestion" / "exclusion", exact); nullopt else.
[[nodiscard]] std::optional<RuleTable> rule_kind(std::string_view kind) noexcept;

// One built-in suggestion rule (stored global, no company).
struct DefaultSuggestion {
    std::string_view prefix;
    std::string_view account_type;
    std::string_view section_label;
    std::int64_t priority;
    std::string_view notes;
};
// One built-in exclusion rule (stored global, no company).
struct DefaultExclusion {
    std::string_view match_type;
    std::string_view pattern;
    std::string_view target_scope;
    std::string_view notes;
};

// The 35 built-in suggestion rules, in the order they are restored.
[[nodiscard]] const std::array<DefaultSuggestion, 35>& default_suggestion_rules() noexcept;
// The 8 built-in exclusion rules, in the order they are restored.
[[nodiscard]] const std::array<DefaultExclusion, 8>& default_exclusion_rules() noexcept;

}  // namespace chart::rules
