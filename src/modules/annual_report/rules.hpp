#pragma once
// The exclusion rules as the annual report's figures apply them: technical, closing and suspense
// accounts kept out of the report. Company and global rules count alike, without precedence.

#include <span>
#include <string>
#include <string_view>

namespace routes::annual_report::rules {

// One row of `account_exclusion_rules` as the test reads it.
struct ExclusionRule {
    std::string match_type;    // "prefix" (on the account id) or "keyword" (in the description)
    std::string pattern;       // the prefix, or the keyword compared after Unicode lower-casing
    std::string target_scope;  // "all", "pl_all" (profit and loss only) or "balance_all"
};

// Returns true when at least one rule excludes the account: its target scope applies to the
// account's kind and its pattern matches (a prefix byte for byte on the id; a keyword anywhere in
// the lower-cased description). Values outside the listed ones make a rule inert. Pure.
[[nodiscard]] bool is_excluded_account(std::span<const ExclusionRule> rules, std::string_view account_id,
                                       std::string_view description, bool profit_and_loss);

}  // namespace routes::annual_report::rules
