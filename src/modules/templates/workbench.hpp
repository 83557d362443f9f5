#pragma once
// The accountant's workbench under "/api/v1/workbench" (router nested by
// module.cpp): actions over many client companies in one request.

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

// Returns the router the module nests at "/api/v1/workbench".
[[nodiscard]] api::Router router();

}  // namespace routes::workbench
