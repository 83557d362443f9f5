/*
 * Draws the annual report of each listed company and answers them as one ZIP with a JSON summary.
 * The handler goes through the list twice: first to settle access, where one refusal ends the
 * request, then to render, where a company that cannot be included becomes an entry in the summary
 * and the rest go on. The summary is added last, since it needs the result of each company.
 */
#include "core/clock.hpp"
#include "http/guards.hpp"
#include "modules/annual_report/public/report.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/exports/public/zip_archive.hpp"
#include "modules/workbench/workbench.hpp"
#include "shared/audit_chain.hpp"

namespace routes::workbench {

namespace {

// Counts list entries, not different companies: 50 pass, 51 are refused, and an id sent twice
// counts twice.
constexpr std::size_t most_companies = 50;

// The renderer's file name with the characters a file system or a ZIP reader would take as a
// folder or a device left out, so no entry lands outside the archive's root.
std::string entry_name(std::string_view file_name) {
    std::string out;
    for (char c : file_name) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|': out += '_'; break;
            default: out += c;
        }
    }
    return out;
}

// For a company that is left out before rendering; `failed` is for one whose report or archive
// entry went wrong.
json::Value skipped(const std::string& id, std::string_view reason) {
    json::Value item = json::Value::object();
    item["company_id"] = id;
    item["status"] = "skipped";
    item["reason"] = reason;
    return item;
}

json::Value failed(const std::string& id, std::string reason) {
    json::Value item = json::Value::object();
    item["company_id"] = id;
    item["status"] = "failed";
    item["reason"] = std::move(reason);
    return item;
}

}  // namespace

api::HandlerResult bulk_annual_reports(api::Context& ctx, api::Json<BulkAnnualReportsBody> body) {
    if (body->company_ids.empty()) {
        return std::unexpected(core::DomainError::validation("error.workbench.no_clients_selected"));
    }
    if (body->company_ids.size() > most_companies) {
        return std::unexpected(core::DomainError::validation("error.workbench.bulk_limit_exceeded"));
    }
    const auto user = permissions::check::session_user(ctx);
    if (!user) return std::unexpected(core::DomainError::validation("error.unauthorized"));
    // Every company is judged before the first report is drawn: a member of it, and (for one that
    // exists) allowed to read its reports. They are the items of the body's list, which no
    // declared place can name.
    for (const std::string& id : body->company_ids) {
        // Membership comes before the existence test, so an outsider gets the same refusal
        // whichever id is sent.
        if (!permissions::check::require_company_member(ctx, id)) {
            return std::unexpected(core::DomainError::validation("error.permission_denied"));
        }
        auto flag = companies::scenario_flag(ctx.pool(), id);
        if (!flag || !*flag) continue;
        if (auto allowed = permissions::check::require_permission(ctx, id, "report.view"); !allowed) {
            return api::refused(allowed);
        }
    }
    exports::ZipArchive archive;
    // Gets one entry for each listed id, in the order of the request.
    json::Value items = json::Value::array();
    const annual_report::report::ReportOptions options{body->post_result_destination, body->exclude_result_accounts};
    for (const std::string& id : body->company_ids) {
        auto flag = companies::scenario_flag(ctx.pool(), id);
        if (!flag || !*flag) {
            items.push_back(skipped(id, "not_found"));
            continue;
        }
        // The lookup nests three answers: whether it worked, whether the company exists, and the
        // flag itself. A flag other than 0 marks a scenario, which gets no annual report here.
        if (**flag != 0) {
            items.push_back(skipped(id, "scenario"));
            continue;
        }
        auto rendered = annual_report::report::render_pdf(ctx.pool(), id, body->fiscal_year, options);
        if (!rendered) {
            items.push_back(failed(id, rendered.error().to_string()));
            continue;
        }
        const std::string name = entry_name(rendered->file_name);
        // Taken before the next statement moves the bytes away; afterwards the size would no
        // longer be that of the report.
        const auto size = static_cast<std::int64_t>(rendered->bytes.size());
        // The company is listed as included once its entry is in the archive, so the summary names
        // no file that could not be added.
        if (auto added = archive.add(name, std::move(rendered->bytes)); !added) {
            items.push_back(failed(id, "zip-entry: " + added.error().text()));
            continue;
        }
        json::Value item = json::Value::object();
        item["company_id"] = id;
        item["status"] = "included";
        item["filename"] = name;
        item["bytes"] = size;
        items.push_back(std::move(item));
    }
    json::Value summary = json::Value::object();
    summary["fiscal_year"] = body->fiscal_year;
    summary["generated_at"] = core::clock::now().to_rfc3339();
    summary["items"] = std::move(items);
    // Unlike a failed report, a failure here ends the request, as the reader could not tell which
    // companies are absent. When no report succeeded, the ZIP still goes out with the summary
    // alone.
    if (auto added = archive.add("_summary.json", summary.dump(2)); !added) {
        return std::unexpected(core::DomainError::storage("zip-entry: " + added.error().text()));
    }
    auto bytes = archive.finish();
    if (!bytes) return std::unexpected(core::DomainError::storage("zip finish: " + bytes.error().text()));
    const std::string year = std::to_string(body->fiscal_year);
    // Reached after the archive is complete. The count is the number of ids asked for: with 5
    // listed and 2 skipped it reads `count=5`.
    audit_chain::append_entry(ctx.pool(), "system", "bulk_jaarrekening", "company", year,
                              "year=" + year + " count=" + std::to_string(body->company_ids.size()));
    api::Response response = api::Response::text(200, std::move(*bytes));
    // Set after the text response is made, so that the ZIP type is the one sent.
    response.headers.set("Content-Type", "application/zip");
    response.headers.set("Content-Disposition", "attachment; filename=\"jaarrekeningen-" + year + ".zip\"");
    return response;
}

}  // namespace routes::workbench
