#include "modules/exports/routes.hpp"

#include <string>
#include <utility>

#include "core/date.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "json/query.hpp"
#include "modules/exports/audit_content.hpp"
#include "modules/exports/files.hpp"
#include "server/route_table.hpp"

namespace {

constexpr std::string_view export_permission = "report.export";

api::Response download(std::string body, std::string_view content_type, std::string_view file_name) {
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", std::string(content_type));
    response.headers.set("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
    response.body = std::move(body);
    return response;
}

// The company of the request (access as the gate judged it) once the caller holds the export
// permission there.
std::expected<std::string, api::ApiError> exporting_company(const api::Context& ctx,
                                                            const std::optional<std::string>& requested) {
    auto company = routes::require_company_access(ctx, requested);
    if (!company) return company;
    if (auto allowed = permissions::check::require_permission(ctx, *company, export_permission); !allowed) {
        return std::unexpected(allowed.error());
    }
    return company;
}

api::HandlerResult export_audit_file(api::Context& ctx, api::Query<json::OptionalYearQuery> query) {
    if (ctx.state().action_limiter->check_and_record(api::rate_limit_identity(ctx.headers()), "xaf_export")) {
        return std::unexpected(core::DomainError::rate_limited("error.xaf.rate_limited"));
    }
    auto company = exporting_company(ctx, query->company_id);
    if (!company) return std::unexpected(std::move(company.error()));
    const std::int32_t year = query->year.value_or(core::Date::today_local().year());
    auto file = ::exports::build_audit_file(ctx.pool(), *company, year);
    if (!file) return std::unexpected(std::move(file.error()));
    return download(std::move(*file), "application/xml; charset=utf-8",
                    ::exports::file_name_part(*company) + "_" + std::to_string(year) + ".xaf");
}

}  // namespace

namespace routes::exports {

api::Router router() {
    api::Router r;
    return r;
}

}  // namespace routes::exports

namespace routes::xaf {

api::Router export_router() {
    api::Router r;
    r.get("/export", &export_audit_file);
    return r;
}

}  // namespace routes::xaf
