#pragma once
// The account rules (suggestion and exclusion) as other modules may read and write them. The
// chart module owns both tables; this is the only way into them from outside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace chart::account_rules {

// A suggestion rule: accounts whose number starts with `prefix` (of `account_type`, or "any")
// belong in the report section `section_label`; the highest priority wins.
struct Suggestion {
    std::string scope;                      // "global" or "company"
    std::optional<std::string> company_id;  // null for a global rule
    std::string prefix;
    std::string account_type;
    std::string section_label;
    std::int64_t priority = 0;
    std::optional<std::string> notes;
};

// An exclusion rule: accounts matching `pattern` (a number prefix or a description keyword, as
// `match_type` says) are left out of the `target_scope` part of the report.
struct Exclusion {
    std::string scope;                      // "global" or "company"
    std::optional<std::string> company_id;  // null for a global rule
    std::string match_type;
    std::string pattern;
    std::string target_scope;
    std::optional<std::string> notes;
};

// Returns the company's own suggestion rules by prefix then id; with `include_global` the global
// ones as well, all by id.
[[nodiscard]] core::DomainResult<std::vector<Suggestion>> suggestions(sqlite::Pool& pool, std::string_view company_id,
                                                                      bool include_global);
// Returns the company's own exclusion rules, with `include_global` the global ones as well; by id.
[[nodiscard]] core::DomainResult<std::vector<Exclusion>> exclusions(sqlite::Pool& pool, std::string_view company_id,
                                                                    bool include_global);

// The writes below run on `db` inside the caller's open write transaction, so they commit or
// roll back with the caller's own rows.

// Deletes the company's own rules of both kinds; the global ones stay.
[[nodiscard]] core::DomainResult<void> remove_company_rules(sqlite::Connection& db, std::string_view company_id);
// Tells whether a global suggestion rule with this prefix, type and section label exists.
[[nodiscard]] core::DomainResult<bool> has_global_suggestion(sqlite::Connection& db, std::string_view prefix,
                                                             std::string_view account_type,
                                                             std::string_view section_label);
// Tells whether a global exclusion rule with this match type and pattern exists.
[[nodiscard]] core::DomainResult<bool> has_global_exclusion(sqlite::Connection& db, std::string_view match_type,
                                                            std::string_view pattern);
// Inserts the rule as given; a scope or type outside the table's lists fails at its CHECK.
[[nodiscard]] core::DomainResult<void> add_suggestion(sqlite::Connection& db, const Suggestion& rule);
// Inserts the rule as given; a scope, match type or target outside the lists fails at its CHECK.
[[nodiscard]] core::DomainResult<void> add_exclusion(sqlite::Connection& db, const Exclusion& rule);

}  // namespace chart::account_rules
