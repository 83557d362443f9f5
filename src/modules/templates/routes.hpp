#pragma once
// The routes under "/api/v1/templates" (the router is nested by module.cpp), the
// booking of one template and the recurring runs. Handlers keep no state between requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/templates/records.hpp"
#include "sql/pool.hpp"

namespace routes::templates {

using ::templates::BookingTemplate;
using ::templates::ForMatchQuery;
using ::templates::RunBody;
using ::templates::RunEntry;
using ::templates::RunOneBody;

// Books the template's lines as one transaction on `date` through the booking service, judged by
// the approval rules for `requested_by`, mails the approvers of a request it opened, and returns
// the stored booking; the errors of the lines (see build_transaction) and of the service. Writes
// nothing to the template. Thread-safe.
[[nodiscard]] core::DomainResult<::ledger::Booked> book_template(
    const std::shared_ptr<sqlite::Pool>& pool, std::string_view company_id, std::string_view template_id,
    std::string_view journal_id, std::string_view lines, const core::Date& date,
    const std::optional<std::string>& requested_by = std::nullopt);

// What a run of one company did: the templates it booked and the first template that failed.
struct CompanyRun {
    std::vector<RunEntry> entries;
    std::optional<core::DomainError> failure;
};

// Books every occurrence of the company's recurring templates due up to `today`. Each occurrence
// is first claimed by moving next_run_date on conditionally, then booked; a failed booking moves
// the date back, so a retry or a concurrent run never books one occurrence twice. A failing
// template (also one whose stored next_run_date is no bookable run date, Validation naming it) is
// logged and the others still run. Each booking is judged by the approval rules for
// `requested_by` (none for the background sweep). Storage only when the due query fails.
[[nodiscard]] core::DomainResult<CompanyRun> run_recurring_for_company(
    const std::shared_ptr<sqlite::Pool>& pool, std::string_view company_id, const core::Date& today,
    const std::optional<std::string>& requested_by = std::nullopt);

// Runs every company with recurring templates for today's local date, logging what each run
// booked or why it failed; never fails. Called by the background loop.
void run_recurring_sweep(sqlite::Pool& pool);

// GET /: {"items": [...]} of the query company's templates by name.
[[nodiscard]] api::HandlerResult list_templates(api::Context& ctx);
// GET /get: the five-key form; NotFound "Template" also for another company's id.
[[nodiscard]] api::HandlerResult get_template(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST /: {"status": "created", "id": ...}; AlreadyExists "BookingTemplate" (409) when another
// company's template holds the id; Validation (run_date_of) for a next_run_date that is no
// bookable run date, nothing stored.
[[nodiscard]] api::HandlerResult save_template(api::Context& ctx, api::Json<BookingTemplate> body);
// DELETE /delete: {"status": "deleted"}; NotFound "BookingTemplate".
[[nodiscard]] api::HandlerResult delete_template(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// GET /for-relation: {"items": [...]} of at most five templates for the relation.
[[nodiscard]] api::HandlerResult for_relation(api::Context& ctx);
// GET /for-match: {"match": "iban"|"name"|null, "template": ...} for a bank line's counter-party.
[[nodiscard]] api::HandlerResult for_match(api::Context& ctx, api::Query<ForMatchQuery> query);
// POST /run-one: {"status": "created", "transaction_id": n}, booked today.
[[nodiscard]] api::HandlerResult run_one(api::Context& ctx, api::Json<RunOneBody> body);
// POST /run-recurring: {"status": "ok", "count": n, "items": [...]}; the first failure, after the
// other templates ran, as the error answer.
[[nodiscard]] api::HandlerResult run_recurring(api::Context& ctx, api::Json<RunBody> body);

// Returns the router the module nests at "/api/v1/templates".
[[nodiscard]] api::Router router();

}  // namespace routes::templates
