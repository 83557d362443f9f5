#pragma once
// The chart module's storage: the booked lines of an account and the template apply (both through
// the ledger, which owns the books), and the SQL of the two account rule tables. Every function
// takes its own pooled connection; all are safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/chart/records.hpp"
#include "modules/chart/rules.hpp"
#include "sql/paging.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace chart::store {

// Returns one page of the account's lines of posted transactions of the year, by date,
// transaction id and line number.
[[nodiscard]] core::DomainResult<std::vector<LedgerEntry>> entries_page(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::string_view account_id,
                                                                        std::int32_t fiscal_year, std::int64_t limit,
                                                                        std::int64_t offset);
// Returns the number of lines entries_page selects over all pages.
[[nodiscard]] core::DomainResult<std::int64_t> entries_count(sqlite::Pool& pool, std::string_view company_id,
                                                             std::string_view account_id, std::int32_t fiscal_year);

// Creates the template's missing journals (all) and accounts (those selected, all without a
// selection) in one transaction; existing rows are counted and left alone. Rolls back whole on
// any failure (a type the books do not know is the table's CHECK failure). The result's widgets
// are left empty.
[[nodiscard]] sqlite::Result<ApplyResult> apply_template(sqlite::Pool& pool, std::string_view company_id,
                                                         const Template& document,
                                                         const std::optional<std::vector<std::string>>& selection);

// Which rules a list holds: the company's own, the global ones, or both.
enum class ListScope { Company, Global, All };

// Returns one page of the suggestion rules of the scope, ordered [scope,] account_type, prefix,
// id, with the count of all of them; page and per_page as given (the caller bounds them).
[[nodiscard]] sqlite::Result<storage_sqlite::PaginatedResult<SuggestionRuleDto>> list_suggestions(
    sqlite::Pool& pool, ListScope scope, std::string_view company_id, const storage_sqlite::PaginationParams& page);
// Returns one page of the exclusion rules of the scope, ordered [scope,] match_type, pattern, id,
// with the count of all of them; page and per_page as given (the caller bounds them).
[[nodiscard]] sqlite::Result<storage_sqlite::PaginatedResult<ExclusionRuleDto>> list_exclusions(
    sqlite::Pool& pool, ListScope scope, std::string_view company_id, const storage_sqlite::PaginationParams& page);

// Inserts the rule as given (company null for a global rule); returns its new id.
[[nodiscard]] sqlite::Result<std::int64_t> insert_suggestion(sqlite::Pool& pool, const SuggestionRuleDto& rule);
[[nodiscard]] sqlite::Result<std::int64_t> insert_exclusion(sqlite::Pool& pool, const ExclusionRuleDto& rule);

// Replaces every column of rule `id` when it is a company rule of `reach_company`, or a global
// rule while `allow_global`; returns the number of rows changed (0 or 1).
[[nodiscard]] sqlite::Result<std::size_t> update_suggestion(sqlite::Pool& pool, std::int64_t id,
                                                            const SuggestionRuleDto& rule,
                                                            std::string_view reach_company, bool allow_global);
[[nodiscard]] sqlite::Result<std::size_t> update_exclusion(sqlite::Pool& pool, std::int64_t id,
                                                           const ExclusionRuleDto& rule, std::string_view reach_company,
                                                           bool allow_global);

// Deletes rule `id` under the same reach as the updates; returns the number of rows deleted.
[[nodiscard]] sqlite::Result<std::size_t> delete_rule(sqlite::Pool& pool, rules::RuleTable table, std::int64_t id,
                                                      std::string_view reach_company, bool allow_global);

// Turns the listed company rules of `company_id` in `table` global, in one statement; returns
// the number of rows changed.
[[nodiscard]] sqlite::Result<std::size_t> promote_to_global(sqlite::Pool& pool, rules::RuleTable table,
                                                            std::string_view company_id,
                                                            std::span<const std::int64_t> rule_ids);

// Copies the company rules of `source` (only `rule_ids` when not empty) into `target` as new
// company rules, with every column but id, scope and company_id, in one statement; a rule whose
// every copied column equals one of the target's company rules is not copied again. Returns the
// number inserted. `source` and `target` differ (the caller refuses a copy into itself).
[[nodiscard]] sqlite::Result<std::size_t> copy_company_rules(sqlite::Pool& pool, rules::RuleTable table,
                                                             std::string_view source, std::string_view target,
                                                             std::span<const std::int64_t> rule_ids);

// The parts of the export's rule lists, in the order of a list: the company's own rules alone
// (`Own`), or with the global ones the global rules (`Global`) and then the company's own
// (`OwnAfterGlobal`).
enum class ExportPart { Own, Global, OwnAfterGlobal };

// Returns the next page of export rows of the part, at most `limit` after `after` (the last row
// of the page before, with its id; null for the first page), in the order the single read of the
// rules gave: the company's own suggestions alone by prefix then id, the global suggestions by
// prefix then id, the company's own after them by account_type, prefix, id; exclusions by id,
// the company's own after the global ones by match_type, pattern, id. The ids are read so that
// the caller can ask for the page after; the document leaves them out.
[[nodiscard]] sqlite::Result<std::vector<SuggestionRuleDto>> export_suggestions_page(sqlite::Pool& pool,
                                                                                     std::string_view company_id,
                                                                                     ExportPart part,
                                                                                     const SuggestionRuleDto* after,
                                                                                     std::int64_t limit);
[[nodiscard]] sqlite::Result<std::vector<ExclusionRuleDto>> export_exclusions_page(sqlite::Pool& pool,
                                                                                   std::string_view company_id,
                                                                                   ExportPart part,
                                                                                   const ExclusionRuleDto* after,
                                                                                   std::int64_t limit);

// Imports the lists in one transaction: with `replace_company` the company's own rules of both
// tables go first; company entries go to `target_company` (else their own company), those whose
// every column but id, scope and company_id equals one of that company's rules (copy_company_rules'
// rule) are not stored again; global entries without a global twin are inserted. Returns the
// inserted counts (suggestions, exclusions); nothing remains on failure.
[[nodiscard]] sqlite::Result<std::pair<std::int64_t, std::int64_t>> import_rules(
    sqlite::Pool& pool, const ImportData& data, const std::optional<std::string>& target_company,
    const std::optional<std::string>& replace_company);

// Inserts, in one transaction, every built-in rule without a global twin; returns the counts
// (suggestions, exclusions).
[[nodiscard]] sqlite::Result<std::pair<std::int64_t, std::int64_t>> restore_defaults(sqlite::Pool& pool);

}  // namespace chart::store
