#pragma once
// All SQL of the booking templates. Every operation takes its own pooled connection and is one
// statement, so each is atomic on its own; safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/companies/public/demo_templates.hpp"
#include "modules/templates/bulk_edit.hpp"
#include "modules/templates/records.hpp"
#include "sql/pool.hpp"

namespace templates::store {

// Returns the company's templates ordered by name (byte order). Database error as is.
[[nodiscard]] sqlite::Result<std::vector<TemplateListItem>> list(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's template `id`, or nullopt. Database error as is.
[[nodiscard]] sqlite::Result<std::optional<TemplateDetail>> find(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::string_view id);

// Inserts the template, or replaces the company's own template of that id (last_used and
// last_run_date cleared, created_at renewed). Returns false, changing nothing, when the id is
// held by another company's template. Database error as is (the company trigger's included).
[[nodiscard]] sqlite::Result<bool> save(sqlite::Pool& pool, std::string_view id, const BookingTemplate& body,
                                        std::string_view lines);

// Deletes the company's template `id`; returns whether a row went.
[[nodiscard]] sqlite::Result<bool> remove(sqlite::Pool& pool, std::string_view company_id, std::string_view id);

// Returns the journal and lines of the company's template `id`, or nullopt.
[[nodiscard]] sqlite::Result<std::optional<BookableTemplate>> bookable(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::string_view id);

// Returns at most five of the company's templates for the relation, most recently used first.
[[nodiscard]] sqlite::Result<std::vector<TemplateSuggestion>> for_relation(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::string_view relation_id);

// Returns the company's template whose match IBAN equals `iban` byte for byte (lowest id first).
[[nodiscard]] sqlite::Result<std::optional<TemplateMatch>> by_iban(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::string_view iban);

// Returns the company's templates with a non-empty name pattern, by id.
[[nodiscard]] sqlite::Result<std::vector<NamePattern>> name_patterns(sqlite::Pool& pool, std::string_view company_id);

// Returns the companies that have recurring templates.
[[nodiscard]] sqlite::Result<std::vector<std::string>> recurring_companies(sqlite::Pool& pool);

// Returns the company's recurring templates due on `today` ("%Y-%m-%d"), by id. Rows whose
// columns do not read as their types are skipped.
[[nodiscard]] sqlite::Result<std::vector<DueTemplate>> due(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view today);

// Moves the template's next run date from `expected` to `next` and sets its last run date, only
// while next_run_date still is `expected`; returns whether this call moved it. This is the claim
// that keeps two runs from booking one occurrence twice; runs on the caller's connection, inside
// the transaction that books the occurrence.
[[nodiscard]] sqlite::Result<bool> claim_occurrence(sqlite::Connection& connection, std::string_view company_id,
                                                    std::string_view id, std::string_view expected,
                                                    std::string_view next, const std::optional<std::string>& last_run);

}  // namespace templates::store

namespace templates::store {

// Returns the counts and at most `sample_limit` lines (newest booking first, then line number)
// of the company's lines the filter selects. Every filter value is bound, never spliced.
[[nodiscard]] core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Pool& pool,
                                                                            std::string_view company_id,
                                                                            const routes::bulk_edit::BulkFilter& filter,
                                                                            std::int64_t sample_limit);

// The same on a connection the caller holds (inside its transaction).
[[nodiscard]] core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Connection& connection,
                                                                            std::string_view company_id,
                                                                            const routes::bulk_edit::BulkFilter& filter,
                                                                            std::int64_t sample_limit);

// The same with the lines on any of `accounts` in place of the filter's own account.
[[nodiscard]] core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Connection& connection,
                                                                            std::string_view company_id,
                                                                            const routes::bulk_edit::BulkFilter& filter,
                                                                            std::int64_t sample_limit,
                                                                            const std::vector<std::string>* accounts);

// Returns whether the company has the ledger account.
[[nodiscard]] sqlite::Result<bool> account_exists(sqlite::Connection& connection, std::string_view company_id,
                                                  std::string_view account_id);

// Moves the lines the filter selects (every line of each selected booking, or only those on the
// filter's account) to `new_account_id`; returns the lines changed.
[[nodiscard]] core::DomainResult<std::size_t> move_lines(sqlite::Connection& connection, std::string_view company_id,
                                                         const routes::bulk_edit::BulkFilter& filter,
                                                         std::string_view new_account_id);

// Moves the lines on `from_account` of the bookings the filter selects (its own account aside) to
// `to_account`; returns the lines changed.
[[nodiscard]] core::DomainResult<std::size_t> move_account_lines(sqlite::Connection& connection,
                                                                 std::string_view company_id,
                                                                 const routes::bulk_edit::BulkFilter& filter,
                                                                 std::string_view from_account,
                                                                 std::string_view to_account);

// Returns the ids of the company's bookings the filter selects (with a line on the filter's
// account when it names one), distinct, in the order SQLite gives them.
[[nodiscard]] core::DomainResult<std::vector<std::int64_t>> selected_transactions(
    sqlite::Connection& connection, std::string_view company_id, const routes::bulk_edit::BulkFilter& filter);

// Returns the company's templates by name as rows of the columns of the templates CSV file: id,
// name, description, journal_id, lines, is_recurring, recurrence_interval, last_used. Storage on
// failure. The reader the export module reads the file with (installed by module.cpp).
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> csv_rows(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's recurring templates that have a next run date as rows of the columns
// id, lines, recurrence_interval, recurring_day, next_run_date. Storage on failure. The reader the
// reports count recurring bookings with (installed by module.cpp).
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> recurring_rows(sqlite::Pool& pool,
                                                                          std::string_view company_id);

// Adds the demo company's monthly template unless a template with its id exists; returns whether
// it was added. Storage on failure. The writer the demo seeding uses (installed by module.cpp).
[[nodiscard]] core::DomainResult<bool> add_demo_template(sqlite::Pool& pool, const companies::DemoTemplate& demo);

}  // namespace templates::store
