/*
 * Tests one ledger account against a list of exclusion rules and stops at the first that hits, so
 * the order of the rules never changes the answer and an empty list excludes nothing.
 */
#include "modules/annual_report/rules.hpp"

#include "core/text.hpp"

namespace routes::annual_report::rules {

bool is_excluded_account(std::span<const ExclusionRule> rules, std::string_view account_id,
                         std::string_view description, bool profit_and_loss) {
    // Lowered once, before the loop, because each keyword rule searches the same text.
    const std::string lowered = core::to_lower(description);
    for (const ExclusionRule& rule : rules) {
        const bool applies = rule.target_scope == "all" || (rule.target_scope == "pl_all" && profit_and_loss) ||
                             (rule.target_scope == "balance_all" && !profit_and_loss);
        if (!applies) continue;
        if (rule.match_type == "keyword" && lowered.find(core::to_lower(rule.pattern)) != std::string::npos) {
            return true;
        }
        if (rule.match_type == "prefix" && account_id.starts_with(rule.pattern)) return true;
    }
    return false;
}

}  // namespace routes::annual_report::rules
