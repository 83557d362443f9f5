#pragma once
// The accountant's workbench under "/api/v1/workbench" (router nested by
// module.cpp): actions over many client companies in one request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace routes::workbench {

// Body of the bulk workflow change: the companies in order, the new status, an optional note.
struct BulkWorkflowBody {
    std::vector<std::string> company_ids;
    std::string status;
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<BulkWorkflowBody>) {
    using R = BulkWorkflowBody;
    return json::record<R>("BulkWorkflowBody", json::required("company_ids", &R::company_ids),
                           json::required("status", &R::status), json::optional("note", &R::note).omissible());
}

// POST /bulk-workflow: sets status, time, acting user and note of every listed company the caller
// is a member of (all checked before any change); missing and scenario companies are listed as
// failed. {"status": "applied", "updated": n, "failed": [...], "new_status": ...}.
[[nodiscard]] api::HandlerResult bulk_workflow(api::Context& ctx, api::Json<BulkWorkflowBody> body);

// Body of the bulk annual reports: the companies in order (1 to 50), one fiscal year, and the two
// report options passed to every report.
struct BulkAnnualReportsBody {
    std::vector<std::string> company_ids;
    std::int32_t fiscal_year = 0;
    bool post_result_destination = false;
    bool exclude_result_accounts = false;
};
constexpr auto describe(json::Tag<BulkAnnualReportsBody>) {
    using R = BulkAnnualReportsBody;
    return json::record<R>(
        "BulkJaarrekeningBody", json::required("company_ids", &R::company_ids),
        json::required("fiscal_year", &R::fiscal_year),
        json::defaulted("post_result_destination", &R::post_result_destination)
            .noted("as in `AnnualReportQuery`: the year's result added to \"Eigen vermogen\""),
        json::defaulted("exclude_result_accounts", &R::exclude_result_accounts).noted("as in `AnnualReportQuery`"));
}

// POST /bulk-jaarrekening: the annual report PDF of every listed company the caller is a member
// of and may read reports of (all checked before any report), in one ZIP with "_summary.json"
// last; missing and scenario companies are skipped, a report that fails is listed as failed and
// the others go on. Validation "error.workbench.no_clients_selected" / "bulk_limit_exceeded".
[[nodiscard]] api::HandlerResult bulk_annual_reports(api::Context& ctx, api::Json<BulkAnnualReportsBody> body);

// Returns the router the module nests at "/api/v1/workbench".
[[nodiscard]] api::Router router();

}  // namespace routes::workbench
