#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "storage/pool.hpp"
#include "storage/sqlite.hpp"

// The hash-chained audit log: the one writer of chained rows, and the routes that list, export
// and verify them. Every chained row's row_hash covers its fields and the previous row's hash,
// so an edit of a stored row breaks the chain from that row on.
namespace routes::audit {

// Query of GET /api/v1/audit. All optional; the route supplies the defaults.
struct AuditListQuery {
    std::optional<std::string> company_id;
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
};
constexpr auto describe(json::Tag<AuditListQuery>) {
    using R = AuditListQuery;
    return json::record<R>("AuditListQuery", json::optional("company_id", &R::company_id),
                           json::optional("entity_type", &R::entity_type), json::optional("entity_id", &R::entity_id),
                           json::optional("page", &R::page), json::optional("per_page", &R::per_page));
}

// Query of GET /api/v1/audit/export; `format` is decoded and not used (always CSV).
struct AuditExportQuery {
    std::optional<std::string> company_id;
    std::optional<std::string> format;
};
constexpr auto describe(json::Tag<AuditExportQuery>) {
    using R = AuditExportQuery;
    return json::record<R>("AuditExportQuery", json::optional("company_id", &R::company_id),
                           json::optional("format", &R::format));
}

// Returns the 64-hex row hash: SHA-256 over the eight texts joined by 0x1E. Pure.
[[nodiscard]] std::string compute_row_hash(std::string_view prev_hash, std::string_view company_id,
                                           std::string_view user_id, std::string_view action,
                                           std::string_view entity_type, std::string_view entity_id,
                                           std::string_view details, std::string_view timestamp);

// Appends one chained row with user NULL; failures are logged (never passed on) and the
// caller's change stands. Runs its own immediate transaction on its own pool connection.
void append_entry(sqlite::Pool& pool, std::string_view company_id, std::string_view action,
                  std::string_view entity_type, std::string_view entity_id, std::optional<std::string_view> details);

// The same with an optional user id (the request log's form).
void append_entry_with_user(sqlite::Pool& pool, std::string_view company_id, std::optional<std::string_view> user_id,
                            std::string_view action, std::string_view entity_type, std::string_view entity_id,
                            std::optional<std::string_view> details);

// The append at a given time stamp ("%Y-%m-%d %H:%M:%S"); returns the failure instead of only
// logging it. A failed read of the last hash rolls back: no row chains to an empty hash.
[[nodiscard]] sqlite::Result<void> try_append(sqlite::Pool& pool, std::string_view company_id,
                                              std::optional<std::string_view> user_id, std::string_view action,
                                              std::string_view entity_type, std::string_view entity_id,
                                              std::optional<std::string_view> details, std::string_view timestamp);

// The outcome of a walk over the chain.
struct ChainVerdict {
    bool ok = true;
    std::int64_t chained_rows = 0;
    std::int64_t legacy_rows = 0;
    std::optional<std::int64_t> first_broken_id;
};
// Walks every row in id order; the database error when the table cannot be read.
[[nodiscard]] sqlite::Result<ChainVerdict> verify_chain(sqlite::Pool& pool);

// One exported row, as read.
struct ExportRow {
    std::string timestamp;
    std::optional<std::string> user_id, username, display_name;
    std::string action, entity_type, entity_id;
    std::optional<std::string> details;
};
// Returns the CSV file: BOM, header line, one ';'-separated LF-ended line per row; details
// always quoted, other fields quoted (RFC 4180) only when holding ';', '"', CR or LF. Pure.
[[nodiscard]] std::string build_audit_csv(const std::vector<ExportRow>& rows);

// Returns the audit entry object of one page row (id, timestamp, user_id, username,
// display_name, action, entity_type, entity_id, details).
[[nodiscard]] json::Value audit_entry_to_json(const sqlite::Row& row);

// GET "/": the paged listing of one company (guard "admin.audit").
[[nodiscard]] api::HandlerResult list_audit_log(api::Context& ctx, api::Query<AuditListQuery> query);
// GET "/export": the company's CSV file (guard "admin.audit", rate scope "audit_export").
[[nodiscard]] api::HandlerResult export_audit_log(api::Context& ctx, api::Query<AuditExportQuery> query);
// GET "/verify": the chain verdict over all companies (guard "admin.audit").
[[nodiscard]] api::HandlerResult verify_audit_chain(api::Context& ctx);

// Returns the router nested at "/api/v1/audit".
[[nodiscard]] api::Router router();

}  // namespace routes::audit
