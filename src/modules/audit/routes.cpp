#include "modules/audit/routes.hpp"

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"

namespace routes::audit {

namespace {

constexpr std::string_view log_target = "corvanta::audit";
constexpr std::string_view permission_key = "admin.audit";

std::string optional_text(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value && *value ? **value : std::string();
}

json::Value nullable(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    if (!value || !*value) return nullptr;
    return **value;
}

// RFC 4180: a field holding the separator, a quote or a line break is quoted, quotes doubled.
void append_csv_field(std::string& out, std::string_view field, bool always_quote) {
    const bool quote = always_quote || field.find_first_of(";\"\r\n") != std::string_view::npos;
    if (!quote) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

std::string build_audit_csv(const std::vector<ExportRow>& rows) {
    std::string out = "\xEF\xBB\xBFtimestamp;user_id;username;display_name;action;entity_type;entity_id;details\n";
    for (const auto& row : rows) {
        append_csv_field(out, row.timestamp, false);
        out.push_back(';');
        append_csv_field(out, row.user_id.value_or(""), false);
        out.push_back(';');
        append_csv_field(out, row.username.value_or(""), false);
        out.push_back(';');
        append_csv_field(out, row.display_name.value_or(""), false);
        out.push_back(';');
        append_csv_field(out, row.action, false);
        out.push_back(';');
        append_csv_field(out, row.entity_type, false);
        out.push_back(';');
        append_csv_field(out, row.entity_id, false);
        out.push_back(';');
        append_csv_field(out, row.details.value_or(""), true);
        out.push_back('\n');
    }
    return out;
}

json::Value audit_entry_to_json(const sqlite::Row& row) {
    json::Value entry = json::Value::object();
    auto id = row.get<std::int64_t>("id");
    entry["id"] = id ? *id : 0;
    entry["timestamp"] = optional_text(row, "timestamp");
    entry["user_id"] = nullable(row, "user_id");
    entry["username"] = nullable(row, "u_username");
    entry["display_name"] = nullable(row, "u_display_name");
    entry["action"] = optional_text(row, "action");
    entry["entity_type"] = optional_text(row, "entity_type");
    entry["entity_id"] = optional_text(row, "entity_id");
    entry["details"] = nullable(row, "details");
    return entry;
}

api::HandlerResult list_audit_log(api::Context& ctx, api::Query<AuditListQuery> query) {
    if (auto admin = routes::auth::require_admin_permission(ctx, permission_key); !admin) return api::refused(admin);
    const std::string company = query->company_id.value_or("default");
    // Page 0 is read as page 1, and the offset is computed in 64 bits, so no page wraps round.
    const std::uint32_t page = query->page.value_or(1);
    const std::uint32_t per_page = query->per_page.value_or(50);
    const std::int64_t offset = static_cast<std::int64_t>(page == 0 ? 0 : page - 1) * per_page;
    const std::int64_t type_flag = query->entity_type ? 1 : 0;
    const std::int64_t id_flag = query->entity_id ? 1 : 0;
    const std::string type_text = query->entity_type.value_or("");
    const std::string id_text = query->entity_id.value_or("");

    auto count = ctx.pool().query_optional(
        "SELECT COUNT(*) FROM audit_log WHERE company_id = ?1 AND (?2 = 0 OR entity_type = ?3) AND (?4 = 0 OR "
        "entity_id = ?5)",
        company, type_flag, type_text, id_flag, id_text);
    if (!count) return std::unexpected(storage_error_from_db(count.error()));
    std::int64_t total = 0;
    if (*count) {
        auto value = (*count)->get_at<std::int64_t>(0);
        if (!value) return std::unexpected(storage_error_from_db(value.error()));
        total = *value;
    }
    auto rows = ctx.pool().query(
        "SELECT a.id, a.timestamp, a.user_id, a.action, a.entity_type, a.entity_id, a.details, u.username AS "
        "u_username, u.display_name AS u_display_name FROM audit_log a LEFT JOIN users u ON u.id = a.user_id WHERE "
        "a.company_id = ?1 AND (?2 = 0 OR a.entity_type = ?3) AND (?4 = 0 OR a.entity_id = ?5) ORDER BY a.timestamp "
        "DESC LIMIT ?6 OFFSET ?7",
        company, type_flag, type_text, id_flag, id_text, static_cast<std::int64_t>(per_page), offset);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));

    json::Value items = json::Value::array();
    for (const auto& row : *rows) items.push_back(audit_entry_to_json(row));
    json::Value answer = json::Value::object();
    answer["items"] = std::move(items);
    answer["total"] = total;
    answer["page"] = page;
    answer["per_page"] = per_page;
    return api::json_response(answer);
}

api::HandlerResult export_audit_log(api::Context& ctx, api::Query<AuditExportQuery> query) {
    if (auto admin = routes::auth::require_admin_permission(ctx, permission_key); !admin) return api::refused(admin);
    const std::string identity = api::rate_limit_identity(ctx.headers());
    if (ctx.state().action_limiter->check_and_record(identity, "audit_export")) {
        return std::unexpected(core::DomainError::rate_limited("error.export.rate_limited"));
    }
    const std::string company = query->company_id.value_or("default");
    auto rows = ctx.pool().query(
        "SELECT a.timestamp, a.user_id, a.action, a.entity_type, a.entity_id, a.details, u.username AS u_username, "
        "u.display_name AS u_display_name FROM audit_log a LEFT JOIN users u ON u.id = a.user_id WHERE a.company_id = "
        "?1 ORDER BY a.timestamp DESC",
        company);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::vector<ExportRow> export_rows;
    export_rows.reserve(rows->size());
    for (const auto& row : *rows) {
        ExportRow r;
        r.timestamp = optional_text(row, "timestamp");
        if (auto v = row.get<std::optional<std::string>>("user_id")) r.user_id = std::move(*v);
        if (auto v = row.get<std::optional<std::string>>("u_username")) r.username = std::move(*v);
        if (auto v = row.get<std::optional<std::string>>("u_display_name")) r.display_name = std::move(*v);
        r.action = optional_text(row, "action");
        r.entity_type = optional_text(row, "entity_type");
        r.entity_id = optional_text(row, "entity_id");
        if (auto v = row.get<std::optional<std::string>>("details")) r.details = std::move(*v);
        export_rows.push_back(std::move(r));
    }
    api::Response response;
    response.status = 200;
    response.headers.set("content-type", "text/csv; charset=utf-8");
    response.headers.set("content-disposition", "attachment; filename=\"audit_log.csv\"");
    response.body = build_audit_csv(export_rows);
    return response;
}

api::HandlerResult verify_audit_chain(api::Context& ctx) {
    if (auto admin = routes::auth::require_admin_permission(ctx, permission_key); !admin) return api::refused(admin);
    auto verdict = verify_chain(ctx.pool());
    if (!verdict) return std::unexpected(storage_error_from_db(verdict.error()));
    json::Value answer = json::Value::object();
    answer["ok"] = verdict->ok;
    answer["chained_rows"] = verdict->chained_rows;
    answer["legacy_rows"] = verdict->legacy_rows;
    answer["first_broken_id"] =
        verdict->first_broken_id ? json::Value(*verdict->first_broken_id) : json::Value(nullptr);
    return api::json_response(answer);
}

api::Router router() {
    api::Router r;
    r.get("/", &list_audit_log);
    r.get("/export", &export_audit_log);
    r.get("/verify", &verify_audit_chain);
    return r;
}

}  // namespace routes::audit
