/*
 * Defines the bodies and the query that the saved-report routes decode, each with a describe
 * overload binding JSON members to fields. Creation fills left-out members with defaults, whereas
 * an update keeps them optional so that its handler can tell a left-out member from a new value.
 * Texts such as the visibility are decoded as they come; routes.cpp checks them against the
 * allowed values before it writes.
 */
#pragma once
// The bodies and queries of the saved-report routes. A POST's company is its body's `company_id`,
// else the request's; the route judges it, so the records leave it out.

#include <optional>
#include <string>

#include "json/record.hpp"
#include "modules/custom_reports/public/config.hpp"

namespace custom_reports {

struct CreatePayload {
    std::string name;
    std::optional<std::string> description;
    // This and the other defaults repeat in describe below, which serves members missing from a
    // body; keep the two alike.
    std::string report_type = "ledger";
    std::string visibility = "private";
    std::optional<std::string> owner_user_id;  // ignored: the owner is the calling user
    ReportConfig config;
    std::string chart_type = "none";
    bool pinned_dashboard = false;
};
constexpr auto describe(json::Tag<CreatePayload>) {
    using R = CreatePayload;
    return json::record<R>(
        "CreatePayload", json::required("name", &R::name), json::optional("description", &R::description),
        json::defaulted("report_type", &R::report_type, "ledger")
            .noted("one of \"ledger\", \"balance\", \"profit_loss\", \"analysis_pivot\" (a label kept and "
                   "answered; `config` decides what the report shows); another: 400 "
                   "`error.report.invalid_report_type` with the values `allowed`"),
        json::defaulted("visibility", &R::visibility, "private")
            .noted("\"shared\" (everyone who may open the company) or \"private\" (its owner only; an API key, "
                   "having no user, cannot save a private report); another: 400 `error.report.invalid_visibility` "
                   "with the values `allowed`"),
        json::optional("owner_user_id", &R::owner_user_id), json::required("config", &R::config),
        json::defaulted("chart_type", &R::chart_type, "none"),
        json::defaulted("pinned_dashboard", &R::pinned_dashboard));
}

// Has no report_type and no owner: an update leaves both as they were set on creation.
struct UpdatePayload {
    std::string id;
    std::optional<std::string> name;
    // Three states: left out keeps the stored text, null clears it, a text replaces it.
    json::Tristate<std::string> description;
    std::optional<std::string> visibility;
    // Replaces the stored configuration whole and is not merged with it, so rows and columns have
    // to be sent again.
    std::optional<ReportConfig> config;
    std::optional<std::string> chart_type;
    std::optional<bool> pinned_dashboard;
};
constexpr auto describe(json::Tag<UpdatePayload>) {
    using R = UpdatePayload;
    return json::record<R>(
        "UpdatePayload", json::required("id", &R::id), json::optional("name", &R::name),
        json::tristate("description", &R::description),
        json::optional("visibility", &R::visibility).noted("\"shared\" or \"private\", as on creation; left out: kept"),
        json::optional("config", &R::config), json::optional("chart_type", &R::chart_type),
        json::optional("pinned_dashboard", &R::pinned_dashboard));
}

struct IdPayload {
    std::string id;
};
constexpr auto describe(json::Tag<IdPayload>) {
    return json::record<IdPayload>("IdPayload", json::required("id", &IdPayload::id));
}

struct RunPayload {
    std::string id;
    // Either date may come alone; run_report takes the missing one from the stored range or uses a
    // fixed far date.
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
};
constexpr auto describe(json::Tag<RunPayload>) {
    using R = RunPayload;
    return json::record<R>("RunPayload", json::required("id", &R::id), json::optional("date_from", &R::date_from),
                           json::optional("date_to", &R::date_to));
}

struct PreviewPayload {
    ReportConfig config;
};
constexpr auto describe(json::Tag<PreviewPayload>) {
    using R = PreviewPayload;
    return json::record<R>("PreviewPayload", json::required("config", &R::config));
}

struct DashboardDataQuery {
    // Split at commas, with blanks trimmed and empty pieces dropped, so a query that names no
    // report gets an empty item list.
    std::string ids;
};
constexpr auto describe(json::Tag<DashboardDataQuery>) {
    using R = DashboardDataQuery;
    return json::record<R>("DashboardDataQuery", json::defaulted("ids", &R::ids));
}

}  // namespace custom_reports
