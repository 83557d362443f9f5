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
namespace audit_chain {

// The chain verdict as answered: {"ok", "chained_rows", "legacy_rows", "first_broken_id"}.
constexpr auto describe(json::Tag<ChainVerdict>) {
    using R = ChainVerdict;
    return json::record<R>(
        "ChainVerdict", json::required("ok", &R::ok), json::required("chained_rows", &R::chained_rows),
        json::required("legacy_rows", &R::legacy_rows), json::optional("first_broken_id", &R::first_broken_id));
}

}  // namespace audit_chain

namespace routes::audit {

// Query of GET /api/v1/audit. All optional; the route supplies the defaults.
struct AuditListQuery {
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
};
constexpr auto describe(json::Tag<AuditListQuery>) {
    using R = AuditListQuery;
    return json::record<R>("AuditListQuery", json::optional("entity_type", &R::entity_type),
                           json::optional("entity_id", &R::entity_id), json::optional("page", &R::page),
                           json::optional("per_page", &R::per_page));
}

// Query of GET /api/v1/audit/export; `format` is decoded and not used (always CSV).
struct AuditExportQuery {
    std::optional<std::string> format;
};
constexpr auto describe(json::Tag<AuditExportQuery>) {
    using R = AuditExportQuery;
    return json::record<R>("AuditExportQuery", json::optional("format", &R::format));
}

// One exported row, with the name of its user when that user still exists.
struct ExportRow {
    std::string timestamp;
    std::optional<std::string> user_id, username, display_name;
    std::string action, entity_type, entity_id;
    std::optional<std::string> details;
};

// One entry of a listing page, with the name of its user when that user still exists.
struct AuditEntry {
    std::int64_t id = 0;
    std::string timestamp;
    std::optional<std::string> user_id, username, display_name;
    std::string action, entity_type, entity_id;
    std::optional<std::string> details;
};
constexpr auto describe(json::Tag<AuditEntry>) {
    using R = AuditEntry;
    return json::record<R>("AuditEntry", json::required("id", &R::id), json::required("timestamp", &R::timestamp),
                           json::optional("user_id", &R::user_id), json::optional("username", &R::username),
                           json::optional("display_name", &R::display_name), json::required("action", &R::action),
                           json::required("entity_type", &R::entity_type), json::required("entity_id", &R::entity_id),
                           json::optional("details", &R::details));
}

// Entries of one listing page at most; a larger per_page is read as this.
inline constexpr std::uint32_t max_per_page = 500;

// Returns the OFFSET of a listing page, page 0 read as page 1, without overflow: a page past
// every row gives an offset past every row, never a wrapped one. Pure.
[[nodiscard]] std::int64_t audit_page_offset(std::uint32_t page, std::uint32_t per_page) noexcept;

// One listing page: {"items", "total", "page", "per_page"} (the page as asked, 0 included;
// per_page as used, at most max_per_page).
struct AuditPage {
    std::vector<AuditEntry> items;
    std::int64_t total = 0;
    std::uint32_t page = 0;
    std::uint32_t per_page = 0;
};
constexpr auto describe(json::Tag<AuditPage>) {
    using R = AuditPage;
    return json::record<R>("AuditPage", json::required("items", &R::items), json::required("total", &R::total),
                           json::required("page", &R::page), json::required("per_page", &R::per_page));
}

// Returns the CSV file: BOM, header line, one ';'-separated LF-ended line per row; details
// always quoted, other fields quoted (RFC 4180) only when holding ';', '"', CR or LF; a field
// beginning with '=', '+', '-', '@', tab or CR gets a leading apostrophe. Pure.
[[nodiscard]] std::string build_audit_csv(const std::vector<ExportRow>& rows);

// GET "/": the paged listing of one company (guard "admin.audit").
[[nodiscard]] api::HandlerResult list_audit_log(api::Context& ctx, api::Query<AuditListQuery> query);
// GET "/export": the company's CSV file (guard "admin.audit", rate scope "audit_export").
[[nodiscard]] api::HandlerResult export_audit_log(api::Context& ctx, api::Query<AuditExportQuery> query);
// GET "/verify": the chain verdict over all companies (guard "admin.audit").
[[nodiscard]] api::HandlerResult verify_audit_chain(api::Context& ctx);

// Returns the router nested at "/api/v1/audit".
[[nodiscard]] api::Router router();

}  // namespace routes::audit
