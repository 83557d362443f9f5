/*
 * Answers the audit log over HTTP as a page of JSON, a CSV download or a verdict on the hash
 * chain. Listing and export follow the same path: read the company's stored rows, move them into
 * the answer's own row type with the names empty, then let attach_user_names fill those in from
 * the user ids. Verification takes no company from the context and passes on what the chain check
 * found. A storage failure at any step ends the request with an error, so no partial page or file
 * is sent.
 */
#include "modules/audit/routes.hpp"

#include <algorithm>
#include <limits>

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "formats/csv/writer.hpp"
#include "http/guards.hpp"
#include "modules/auth/public/users.hpp"
#include "shared/audit_log.hpp"

namespace routes::audit {

namespace {

// Must stay equal to the key that the module's install declares, since the routes below are
// guarded by it.
constexpr std::string_view permission_key = "admin.audit";

}  // namespace

std::int64_t audit_page_offset(std::uint32_t page, std::uint32_t per_page) noexcept {
    // Page 0 is read as page 1. Both factors are below 2^32, so the product fits in 64 unsigned
    // bits; beyond the largest signed offset the page is past every row anyway.
    const std::uint64_t offset =
        static_cast<std::uint64_t>(page == 0 ? 0 : page - 1) * static_cast<std::uint64_t>(per_page);
    // The clamp matters only for extreme input: with both arguments at 4294967295 the product is
    // about 1.8e19, above the signed maximum of about 9.2e18, and an unclamped cast would turn
    // negative. Page 3 of 50 simply gives 100.
    constexpr auto max_value = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(offset, max_value));
}

std::string build_audit_csv(const std::vector<ExportRow>& rows) {
    // The leading bytes are the UTF-8 byte order mark, which lets spreadsheet programs recognise
    // the encoding. A \x escape takes in every hex digit that follows, so a first column name
    // starting with a digit or a to f would need a split literal. The column order here must match
    // the fields appended below.
    std::string out = "\xEF\xBB\xBFtimestamp;user_id;username;display_name;action;entity_type;entity_id;details\n";
    // Audit rows carry client text (a failed login's user name), so every field is a text cell.
    for (const auto& row : rows) {
        formats::csv::append_row(
            out,
            {formats::csv::text(row.timestamp), formats::csv::text(row.user_id.value_or("")),
             formats::csv::text(row.username.value_or("")), formats::csv::text(row.display_name.value_or("")),
             formats::csv::text(row.action), formats::csv::text(row.entity_type), formats::csv::text(row.entity_id),
             formats::csv::quoted_text(row.details.value_or(""))},
            ';');
    }
    return out;
}

api::HandlerResult list_audit_log(api::Context& ctx, api::Query<AuditListQuery> query) {
    const std::string& company = ctx.company_id();
    const std::uint32_t page = query->page.value_or(1);
    // A missing per_page becomes 50 and 2000 becomes 500. The offset must be computed from this
    // capped value, or pages would skip rows.
    const std::uint32_t per_page = std::min(query->per_page.value_or(50), max_per_page);
    const std::int64_t offset = audit_page_offset(page, per_page);
    // One filter serves both the count and the page, so the total covers the same selection as the
    // items.
    const audit_log::EntryFilter filter{company, query->entity_type, query->entity_id};
    auto count = audit_log::count_entries(ctx.pool(), filter);
    if (!count) return std::unexpected(storage_error_from_db(count.error()));
    AuditPage answer;
    answer.page = page;
    answer.per_page = per_page;
    answer.total = *count;
    auto stored = audit_log::entries_page(ctx.pool(), filter, per_page, offset);
    if (!stored) return std::unexpected(storage_error_from_db(stored.error()));
    std::vector<AuditEntry> entries;
    entries.reserve(stored->size());
    // The loop moves the strings out of the stored rows, so `stored` must not be read for them
    // afterwards.
    for (audit_log::StoredEntry& row : *stored) {
        entries.push_back(AuditEntry{row.id, std::move(row.timestamp), std::move(row.user_id), std::nullopt,
                                     std::nullopt, std::move(row.action), std::move(row.entity_type),
                                     std::move(row.entity_id), std::move(row.details)});
    }
    // Runs once for the whole page, after the entries hold their user ids. The member pointers
    // tell it which field to read and which two to fill, so the export can use it with its own row
    // type.
    auto named = routes::auth::attach_user_names(ctx.pool(), entries, &AuditEntry::user_id, &AuditEntry::username,
                                                 &AuditEntry::display_name);
    if (!named) return std::unexpected(std::move(named.error()));
    answer.items = std::move(entries);
    return api::record_response(answer);
}

// Unlike the listing, this applies no paging or entity filter and builds the whole file in memory
// before answering.
api::HandlerResult export_audit_log(api::Context& ctx, api::Query<AuditExportQuery>) {
    const std::string& company = ctx.company_id();
    auto stored = audit_log::company_entries(ctx.pool(), company);
    if (!stored) return std::unexpected(storage_error_from_db(stored.error()));
    std::vector<ExportRow> export_rows;
    export_rows.reserve(stored->size());
    for (audit_log::StoredEntry& row : *stored) {
        export_rows.push_back(ExportRow{std::move(row.timestamp), std::move(row.user_id), std::nullopt, std::nullopt,
                                        std::move(row.action), std::move(row.entity_type), std::move(row.entity_id),
                                        std::move(row.details)});
    }
    auto named = routes::auth::attach_user_names(ctx.pool(), export_rows, &ExportRow::user_id, &ExportRow::username,
                                                 &ExportRow::display_name);
    if (!named) return std::unexpected(std::move(named.error()));
    api::Response response;
    response.status = 200;
    response.headers.set("content-type", "text/csv; charset=utf-8");
    response.headers.set("content-disposition", "attachment; filename=\"audit_log.csv\"");
    response.body = build_audit_csv(export_rows);
    return response;
}

// A broken chain is still a successful answer, with the break reported in the verdict; only a
// failure to read the log becomes an error.
api::HandlerResult verify_audit_chain(api::Context& ctx) {
    auto verdict = audit_chain::verify_chain(ctx.pool());
    if (!verdict) return std::unexpected(storage_error_from_db(verdict.error()));
    return api::record_response(*verdict);
}

// Each route carries its own administrator guard, so a route added here needs one too. Only the
// export, which reads the company's whole log, is also rate limited.
api::Router router() {
    api::Router r;
    r.get("/", &list_audit_log)
        .needs_administrator(permission_key)
        .describe("One page of the company's audit trail.")
        .answers<AuditPage>();
    r.get("/export", &export_audit_log)
        .needs_administrator(permission_key)
        .rate_limited("audit_export", "error.export.rate_limited")
        .describe(
            "Answers the company's whole audit trail, with user names, as a CSV file download (`audit_log.csv`).");
    r.get("/verify", &verify_audit_chain)
        .needs_administrator(permission_key)
        .describe("Checks the audit trail's hash chain, row by row.")
        .answers<audit_chain::ChainVerdict>();
    return r;
}

}  // namespace routes::audit
