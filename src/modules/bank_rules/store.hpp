#pragma once
// All SQL of the bank match rules and bank profiles, and the reads of the matcher's inputs.
// Every operation takes its own pooled connection and is one statement (two for the relations),
// so each is atomic on its own; safe to call from many threads at once.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "formats/bank/csv_statement.hpp"
#include "modules/bank_rules/records.hpp"
#include "modules/bank_rules/rules.hpp"
#include "shared/audit_chain.hpp"
#include "sql/pool.hpp"

namespace bank_rules::store {

// Returns the company's relations by ascending id (at most 100 000), each with the account
// numbers of its bank accounts in the order they were stored. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<MatchRelation>> match_relations(sqlite::Pool& pool,
                                                                             std::string_view company_id);

// Returns the company's templates with a match IBAN or name, in database order; a template whose
// lines text is no JSON array whose first element has a text "account_id" is left out. Storage
// on failure.
[[nodiscard]] core::DomainResult<std::vector<MatchTemplate>> match_templates(sqlite::Pool& pool,
                                                                             std::string_view company_id);

// Returns the company's open items, by (relation, invoice reference, account): what it owes
// (owed_to_company false) per (relation, invoice reference, account) of the lines on 13*/16*
// accounts with both, outside period 0 and opening journals, the base amounts where given summed
// exactly (credit minus debit on 16*, debit minus credit on 13*, at least 0.01 the company's way);
// what is owed to it, the ledger's open owed lines with a relation and a number
// (ledger::payment_lookup), one item per three. Storage when either read fails.
[[nodiscard]] core::DomainResult<std::vector<OpenItem>> match_open_items(sqlite::Pool& pool,
                                                                         std::string_view company_id);

// Returns the company's enabled rules by ascending priority, unreadable values defaulted.
[[nodiscard]] sqlite::Result<std::vector<MatchRule>> enabled_rules(sqlite::Pool& pool, std::string_view company_id);

// Returns every rule of the company by priority, then name (byte order). Database error as is.
[[nodiscard]] sqlite::Result<std::vector<RuleRow>> list_rules(sqlite::Pool& pool, std::string_view company_id);

// Inserts a rule; the company trigger's refusal ("company_id_missing") is a database error.
[[nodiscard]] sqlite::Result<void> create_rule(sqlite::Pool& pool, std::string_view id, std::string_view company_id,
                                               const RuleValues& values);

// Overwrites every stored field of the company's rule `id`; false when the company holds no such rule.
[[nodiscard]] sqlite::Result<bool> replace_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view id,
                                                const RuleValues& values);

// Flips `enabled` of the company's rule `id` in one statement; false when there is none.
[[nodiscard]] sqlite::Result<bool> toggle_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view id);

// Deletes the company's rule `id`; false when there is none.
[[nodiscard]] sqlite::Result<bool> delete_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view id);

// Returns every profile, built-in ones first, then by name (byte order).
[[nodiscard]] sqlite::Result<std::vector<ProfileRow>> list_profiles(sqlite::Pool& pool);

// Returns profile `id` as the CSV reader's record, or nullopt.
[[nodiscard]] sqlite::Result<std::optional<import_export::bank::csv_bank::BankProfile>> find_profile(
    sqlite::Pool& pool, std::string_view id);

// Inserts the profile or replaces every field of the user profile with its id, and appends
// `audit_rows` in the same transaction (both kept, or neither); true when written, false (nothing
// changed, no row appended) when its id is a built-in profile's.
[[nodiscard]] sqlite::Result<bool> save_profile(sqlite::Pool& pool, const SaveProfileBody& body,
                                                std::span<const audit_chain::Entry> audit_rows);

// Returns whether profile `id` is built-in; nullopt when there is no such profile.
[[nodiscard]] sqlite::Result<std::optional<bool>> profile_is_builtin(sqlite::Pool& pool, std::string_view id);

// Deletes profile `id` when it is not built-in, in one statement; no row is no error.
[[nodiscard]] sqlite::Result<void> delete_user_profile(sqlite::Pool& pool, std::string_view id);

}  // namespace bank_rules::store
