/*
 * Sets one workflow status on many companies in a single request, and declares the routes of both
 * bulk actions. The handler checks the input and the user, then judges access for the whole list,
 * and after that makes the changes. A company that is unknown or a scenario is reported in the
 * answer and does not stop the others, while a database error does end the request. An audit entry
 * follows the last change.
 */
#include "modules/workbench/workbench.hpp"

#include <algorithm>
#include <string_view>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/companies/public/workflow.hpp"
#include "shared/audit_chain.hpp"

namespace routes::workbench {
namespace {

// Filled by position in bulk_workflow, so the order of the two fields matters. The second holds a
// message key such as `error.company.not_found`, not readable text.
struct FailedCompany {
    std::string company_id;
    std::string error_key;
};
// Ties the JSON names to the members; a member added to the struct stays out of the answer until
// it is listed here.
constexpr auto describe(json::Tag<FailedCompany>) {
    return json::record<FailedCompany>("FailedCompany", json::required("company_id", &FailedCompany::company_id),
                                       json::required("error_key", &FailedCompany::error_key));
}

// `status` tells that the request was carried out and reads `applied` even when each company
// failed; `new_status` is the workflow status that was asked for.
struct WorkflowAnswer {
    std::string status;
    std::int64_t updated = 0;
    std::vector<FailedCompany> failed;
    std::string new_status;
};
constexpr auto describe(json::Tag<WorkflowAnswer>) {
    using R = WorkflowAnswer;
    return json::record<R>("WorkflowAnswer", json::required("status", &R::status),
                           json::required("updated", &R::updated), json::required("failed", &R::failed),
                           json::required("new_status", &R::new_status));
}

// Compares the exact text, so `Approved` or a value with a trailing space is not valid.
bool valid_status(std::string_view status) {
    return std::ranges::find(companies::workflow_statuses, status) != companies::workflow_statuses.end();
}

}  // namespace

api::HandlerResult bulk_workflow(api::Context& ctx, api::Json<BulkWorkflowBody> body) {
    if (body->company_ids.empty()) {
        return std::unexpected(core::DomainError::validation("error.workbench.no_clients_selected"));
    }
    // Tested before any company is looked up, so an invalid status gives the same error whatever
    // the list holds.
    if (!valid_status(body->status)) {
        return std::unexpected(
            core::DomainError::validation(core::key_text("error.workflow.invalid_status", {{"status", body->status}})));
    }
    const auto user = permissions::check::session_user(ctx);
    if (!user) return std::unexpected(core::DomainError::validation("error.unauthorized"));
    // Every company is judged before the first one changes; the companies are the items of the
    // body's list, which no declared place can name.
    for (const std::string& id : body->company_ids) {
        if (!permissions::check::require_company_member(ctx, id)) {
            return std::unexpected(core::DomainError::validation("error.permission_denied"));
        }
        // A company that does not exist holds no keys; it is listed as failed below instead.
        auto flag = companies::scenario_flag(ctx.pool(), id);
        // A failed lookup ends the request here, while nothing has been changed yet.
        if (!flag) return std::unexpected(std::move(flag.error()));
        if (!*flag) continue;
        if (auto allowed = permissions::check::require_permission(ctx, id, "booking.review"); !allowed) {
            return api::refused(allowed);
        }
    }
    // Taken once, so all companies of this request carry the same time of change.
    const std::string at = core::clock::now().to_rfc3339();
    // Initialised by position: reordering the members of WorkflowAnswer would swap the two status
    // texts without a compile error.
    WorkflowAnswer answer{"applied", 0, {}, body->status};
    for (const std::string& id : body->company_ids) {
        auto flag = companies::scenario_flag(ctx.pool(), id);
        if (!flag) return std::unexpected(std::move(flag.error()));
        // Looked up again in this pass, as the first one kept no result.
        if (!*flag) {
            answer.failed.push_back({id, "error.company.not_found"});
            continue;
        }
        // Scenario companies keep their status; they are listed with a reason of their own.
        if (**flag != 0) {
            answer.failed.push_back({id, "error.workbench.scenario_excluded"});
            continue;
        }
        auto changed = companies::store::set_workflow_status(ctx.pool(), id, body->status, at, *user, body->note);
        if (!changed) return std::unexpected(std::move(changed.error()));
        // Adds up what the store reports as changed. With five listed, one unknown, one scenario
        // and three changed once each, the answer has `updated` 3 and two entries in `failed`.
        answer.updated += static_cast<std::int64_t>(*changed);
    }
    const std::string updated = std::to_string(answer.updated);
    // Written even when nothing changed. For the example above with status `approved`, the text is
    // `status=approved count=3 failed=2`; the count also stands in the place of the company id, as
    // no single company fits.
    audit_chain::append_entry_with_user(
        ctx.pool(), "system", *user, "bulk_workflow_status", "company", updated,
        "status=" + body->status + " count=" + updated + " failed=" + std::to_string(answer.failed.size()));
    return api::record_response(answer);
}

}  // namespace routes::workbench

// The paths are relative to the prefix under which the module nests this router. The keys named
// here must match those the handlers pass to require_permission; a change to one needs the same
// change in the other.
api::Router routes::workbench::router() {
    api::Router r;
    // The companies are the body's list, each judged by the handler before the first change: the
    // table states the key, held somewhere, the handler judges every company and the key there.
    r.post("/bulk-workflow", &bulk_workflow)
        .needs_in_companies_judged_by_handler(
            "booking.review",
            "`booking.review` in every listed company that exists, each of which the caller must be "
            "allowed to open")
        .refuses_api_keys()
        .describe(
            "Sets the workflow `status` (and `note`) of every listed client company and lists the companies it could "
            "not change. `status` is one of the eight a company's workflow takes (`active`, `intake`, "
            "`awaiting_data`, `in_progress`, `ready_for_review`, `approved`, `submitted`, `closed`); any other text "
            "answers 400 `error.workflow.invalid_status`.")
        .answers<WorkflowAnswer>();
    // Declares no answer type, because success is a ZIP download and not a JSON record.
    r.post("/bulk-jaarrekening", &bulk_annual_reports)
        .needs_in_companies_judged_by_handler(
            "report.view",
            "`report.view` in every listed company that exists, each of which the caller must be "
            "allowed to open")
        .refuses_api_keys()
        .describe(
            "Makes the annual report PDF of every listed company for `fiscal_year` and answers them as one ZIP "
            "download, with `_summary.json` last.");
    return r;
}
