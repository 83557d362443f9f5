#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "shared/audit_chain.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The routes of the hash-chained audit log: listing, CSV export and verification.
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
