#pragma once
// All SQL of the booking templates. Every operation takes its own pooled connection and is one
// statement, so each is atomic on its own; safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/bank_rules/public/template_criteria.hpp"
#include "modules/companies/public/demo_templates.hpp"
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

// Returns the company's templates with a match IBAN or a match name, in database order. Storage
// on failure. The reader the bank-line matcher proposes templates with (installed by module.cpp).
[[nodiscard]] core::DomainResult<std::vector<bank_rules::TemplateCriteria>> bank_criteria(sqlite::Pool& pool,
                                                                                          std::string_view company_id);

}  // namespace templates::store
