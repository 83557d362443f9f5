/*
 * Serves the saved-report routes: storing, reading, running and previewing reports, and the two
 * dashboard answers. The router at the end binds each path to its handler and the right it needs,
 * and the handlers bind the company into each statement on saved_reports, so an id of another
 * company matches no row. Reads fetch first and then filter by Visibility, while changes put the
 * owner into the WHERE clause. A configuration is checked before it is saved or previewed, stored
 * as JSON text, and decoded again for each run. The state shared between requests here is the kept
 * list rows, which list_reports reads.
 */
#include "modules/custom_reports/routes.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "modules/analysis/public/value_checks.hpp"
#include "modules/custom_reports/public/engine.hpp"
#include "modules/custom_reports/public/kept_lists.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/kept_answers.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

constexpr std::string_view reports_read = "report.view";
constexpr std::string_view reports_write = "report.custom";

// Who may see and change a stored report: a private one only its owner, a shared one everyone
// with access to the company; only the owner changes either. An API key has no user, so it sees
// shared reports only and changes none.
struct Visibility {
    std::string visibility;
    std::optional<std::string> owner;

    // Both sides have to be present before they are compared: two empty optionals compare equal,
    // so a bare owner == user would make a caller without a user the owner of each report that has
    // none.
    [[nodiscard]] bool owned_by(const std::optional<std::string>& user) const {
        return owner && user && *owner == *user;
    }
    // Any text other than "shared" counts as private, including the empty one visibility_of gives
    // when the column cannot be read.
    [[nodiscard]] bool visible_to(const std::optional<std::string>& user) const {
        return visibility == "shared" || owned_by(user);
    }
};

// Reads two neighbouring columns, the visibility at `at` and the owner right after it, so a SELECT
// feeding this has to keep them together in that order: positions 4 and 5 in the list, 5 and 6 in
// the single-report reads.
Visibility visibility_of(const sqlite::Row& row, std::size_t at) {
    return {row.get_at<std::string>(at).value_or(""),
            row.get_at<std::optional<std::string>>(at + 1).value_or(std::nullopt)};
}

json::Value optional_text(const sqlite::Row& row, std::size_t at) {
    auto value = row.get_at<std::optional<std::string>>(at);
    return value && *value ? json::Value(**value) : json::Value(nullptr);
}

// The rows of each company's list of saved reports, kept while no commit reaches the database.
storage_sqlite::KeptAnswers& kept_report_lists() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together, so list_reports and keep_lists_within share one instance whichever runs first.
    static storage_sqlite::KeptAnswers instance;
    return instance;
}

// Estimates the memory one kept list takes. It counts capacities and not sizes, since reserved
// room is held too: three rows of ten columns add thirty Value sizes plus the capacity of each
// text. A short text stored inside its string object is counted although it takes no extra room,
// so the figure leans high there.
std::size_t listed_rows_bytes(const std::vector<sqlite::Row>& rows) {
    std::size_t bytes = sizeof(rows) + rows.capacity() * sizeof(sqlite::Row);
    for (const sqlite::Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            bytes += sizeof(sqlite::Value);
            if (const auto* text = std::get_if<std::string>(&row.at(i))) bytes += text->capacity();
        }
    }
    return bytes;
}

// One answer for an id that does not exist, a report hidden from the caller and a change to one
// the caller does not own, so the reply does not tell which it was.
DomainError unknown_report(std::string_view id) { return DomainError::not_found("SavedReport", std::string(id)); }

std::expected<void, DomainError> check_chart_type(std::string_view chart_type) {
    if (chart_type == "bar" || chart_type == "line" || chart_type == "none") return {};
    return std::unexpected(DomainError::validation("error.report.invalid_chart_type"));
}

// The report types and visibilities the table holds (its CHECK constraints): a refusal names the
// member and the values allowed, not the constraint.
constexpr std::array<std::string_view, 4> report_types{"ledger", "balance", "profit_loss", "analysis_pivot"};
constexpr std::array<std::string_view, 2> visibilities{"private", "shared"};

// The member's name becomes the end of the translation key, so each name passed here needs a key
// of its own. A visibility of "public" gives error.report.invalid_visibility with allowed =
// "private, shared"; the separator is added only once the list has text.
template <std::size_t N>
std::expected<void, DomainError> check_one_of(std::string_view member, std::string_view value,
                                              const std::array<std::string_view, N>& allowed) {
    if (std::ranges::find(allowed, value) != allowed.end()) return {};
    std::string listed;
    for (const std::string_view one : allowed) listed += (listed.empty() ? "" : ", ") + std::string(one);
    return std::unexpected(
        DomainError::validation(core::key_text("error.report.invalid_" + std::string(member), {{"allowed", listed}})));
}

// Judges the configuration alone, with no database read, so callers run it before
// check_named_rows. validate goes first so that columns are counted over a date range and years
// already judged; forty years by month, for example, make at least 480 columns, past the bound of
// 400.
std::expected<void, DomainError> check_config(const custom_reports::ReportConfig& config) {
    if (auto refused = custom_reports::validate(config)) return std::unexpected(DomainError::validation(*refused));
    if (auto refused = custom_reports::refuse_oversized(config)) {
        return std::unexpected(DomainError::validation(*refused));
    }
    return {};
}

// A saved report names the company's rows: a filter on an account, journal, relation, dimension
// or value the company lacks would leave the report empty without a word, each time it runs. Each
// id is rewritten to that of the row it names, the one stored.
std::expected<void, DomainError> check_named_rows(sqlite::Pool& pool, std::string_view company,
                                                  custom_reports::ReportConfig& config) {
    custom_reports::ReportFilter& filter = config.filter;
    // Resolves one id list in place and stops at the first id refused; an absent list passes. The
    // member path, such as config/filter/account_ids/0, tells which entry it was. Entries before
    // it have been rewritten by then, so after a refusal the configuration is to be dropped, as
    // both callers do.
    const auto each = [&](std::optional<std::vector<std::string>>& ids, std::string_view list,
                          auto&& resolve) -> std::expected<void, DomainError> {
        if (!ids) return {};
        for (std::size_t i = 0; i < ids->size(); ++i) {
            const std::string member = "config/filter/" + std::string(list) + "/" + std::to_string(i);
            auto found = resolve(member, (*ids)[i]);
            if (!found) return std::unexpected(std::move(found.error()));
            (*ids)[i] = std::move(*found);
        }
        return {};
    };
    if (auto known = each(filter.account_ids, "account_ids",
                          [&](std::string_view member, std::string_view id) {
                              return ledger::resolve_account(pool, company, member, id);
                          });
        !known) {
        return known;
    }
    if (auto known = each(filter.journal_ids, "journal_ids",
                          [&](std::string_view member, std::string_view id) {
                              return ledger::resolve_journal(pool, company, member, id);
                          });
        !known) {
        return known;
    }
    if (auto known = each(filter.relation_ids, "relation_ids",
                          [&](std::string_view member, std::string_view id) {
                              return ledger::resolve_relation(pool, company, member, id);
                          });
        !known) {
        return known;
    }
    for (std::size_t i = 0; i < filter.dimension_filters.size(); ++i) {
        auto& dimension = filter.dimension_filters[i];
        const std::string place = "config/filter/dimension_filters/" + std::to_string(i);
        auto found =
            analysis::value_checks::resolve_dimension(pool, company, place + "/dimension_id", dimension.dimension_id);
        if (!found) return std::unexpected(std::move(found.error()));
        // Rewritten before the values are looked up, because resolve_value is given this id along
        // with each value.
        dimension.dimension_id = std::move(*found);
        for (std::size_t v = 0; v < dimension.value_ids.size(); ++v) {
            auto value = analysis::value_checks::resolve_value(pool, company, place + "/value_ids/" + std::to_string(v),
                                                               dimension.value_ids[v], dimension.dimension_id);
            if (!value) return std::unexpected(std::move(value.error()));
            dimension.value_ids[v] = std::move(*value);
        }
    }
    if (auto* rows = std::get_if<custom_reports::RowSpec::Dimension>(&config.rows.value)) {
        auto found =
            analysis::value_checks::resolve_dimension(pool, company, "config/rows/dimension_id", rows->dimension_id);
        if (!found) return std::unexpected(std::move(found.error()));
        rows->dimension_id = std::move(*found);
    }
    return {};
}

// Answers a report's result (or its refusal). The result and its tree are gone before the answer
// leaves; the server's own trim hands their memory back to the system.
api::HandlerResult report_answer(core::DomainResult<custom_reports::ReportResult> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    api::Response response = api::json_response(custom_reports::serialize(*result));
    // Assigning an error destroys the held result at this point; the empty error is never sent,
    // since the response is already built.
    result = std::unexpected(DomainError::validation(std::string()));
    return response;
}

// A stored report's visibility, configuration and dashboard columns, when the caller may see it.
struct StoredReport {
    std::string id;
    std::string name;
    json::Value description;
    std::string chart_type;
    // Kept as text so that a configuration that does not decode still loads: run_report refuses
    // it, and the dashboards report it within the item.
    std::string config_json;
    Visibility visibility;
};

// Has three outcomes: an error when the query fails, an empty optional when the company has no
// such report, else the report. It does not judge visibility, so each caller has to ask visible_to
// before using what it gets.
std::expected<std::optional<StoredReport>, DomainError> stored_report(sqlite::Pool& pool, std::string_view company,
                                                                      std::string_view id) {
    auto row = pool.query_optional(
        "SELECT id, name, description, chart_type, config_json, visibility, owner_user_id FROM saved_reports WHERE "
        "company_id = ?1 AND id = ?2",
        company, id);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return std::optional<StoredReport>{};
    const auto& r = **row;
    // A configuration column that cannot be read becomes "{}", which does not decode as a
    // ReportConfig since rows and columns are required, so it ends as a configuration error and
    // not as a default report.
    return StoredReport{
        r.get_at<std::string>(0).value_or(""),     r.get_at<std::string>(1).value_or(""),   optional_text(r, 2),
        r.get_at<std::string>(3).value_or("none"), r.get_at<std::string>(4).value_or("{}"), visibility_of(r, 5)};
}

// One dashboard item: the report's heads with its result or the text of its failure.
json::Value dashboard_item(sqlite::Pool& pool, std::string_view company, const StoredReport& report) {
    json::Value item = json::Value::object();
    item["id"] = report.id;
    item["name"] = report.name;
    item["description"] = report.description;
    item["chart_type"] = report.chart_type;
    auto config = json::decode_text<custom_reports::ReportConfig>(report.config_json);
    if (!config) {
        // A failure stays inside its item, next to the report's heads, so one report that cannot
        // run does not cost the caller the rest of the dashboard.
        item["error"] = "config JSON parse: " + config.error().to_string();
        return item;
    }
    auto result = custom_reports::run_custom_report(pool, company, *config);
    if (!result) {
        item["error"] = result.error().text();
    } else {
        item["result"] = custom_reports::serialize(*result);
    }
    return item;
}

json::Value items_answer(json::Value items) {
    json::Value answer = json::Value::object();
    answer["items"] = std::move(items);
    return answer;
}

}  // namespace

namespace routes::custom_reports {

api::HandlerResult list_reports(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    // Every caller's list is cut from the same rows, kept until the next commit.
    auto rows = storage_sqlite::kept_or_read<std::vector<sqlite::Row>>(
        kept_report_lists(), ctx.pool(), company, "saved_reports",
        [&](sqlite::Connection& connection) {
            // Selects by company and not by user, because the kept rows answer each caller of that
            // company; a filter on the owner here would hand one caller's private reports to the
            // next. The loop below makes that cut, and it reads the columns by position, so the
            // two change together.
            return connection.query(
                "SELECT id, name, description, report_type, visibility, owner_user_id, chart_type, pinned_dashboard, "
                "created_at, updated_at FROM saved_reports WHERE company_id = ?1 ORDER BY updated_at DESC",
                company);
        },
        &listed_rows_bytes, [](sqlite::Error error) { return error; });
    if (!rows) return std::unexpected(storage_error(rows.error()));
    const auto user = permissions::check::session_user(ctx);
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        if (!visibility_of(row, 4).visible_to(user)) continue;
        json::Value item = json::Value::object();
        item["id"] = row.get_at<std::string>(0).value_or("");
        item["name"] = row.get_at<std::string>(1).value_or("");
        item["description"] = optional_text(row, 2);
        item["report_type"] = row.get_at<std::string>(3).value_or("");
        item["visibility"] = row.get_at<std::string>(4).value_or("");
        item["owner_user_id"] = optional_text(row, 5);
        item["chart_type"] = row.get_at<std::string>(6).value_or("none");
        item["pinned_dashboard"] = row.get_at<std::int64_t>(7).value_or(0) != 0;
        item["created_at"] = row.get_at<std::string>(8).value_or("");
        item["updated_at"] = row.get_at<std::string>(9).value_or("");
        items.push_back(std::move(item));
    }
    return api::json_response(items_answer(std::move(items)));
}

// Within routes::custom_reports a bare custom_reports names this inner namespace, hence the
// leading :: on the module's types. The checks run in a fixed order and the first refusal is
// answered: name, configuration, the rows it names, chart type, report type, visibility, owner.
api::HandlerResult create_report(api::Context& ctx, api::Json<::custom_reports::CreatePayload> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    const std::string name(core::trim(body->name));
    if (name.empty()) return std::unexpected(DomainError::validation("error.report.name_required"));
    if (auto valid = check_config(body->config); !valid) return std::unexpected(valid.error());
    // Works on the body's own configuration, so the INSERT below serializes the ids as rewritten
    // here; it has to come before that statement.
    if (auto known = check_named_rows(ctx.pool(), company, body.value.config); !known)
        return std::unexpected(known.error());
    if (auto valid = check_chart_type(body->chart_type); !valid) return std::unexpected(valid.error());
    if (auto valid = check_one_of("report_type", body->report_type, report_types); !valid) {
        return std::unexpected(valid.error());
    }
    if (auto valid = check_one_of("visibility", body->visibility, visibilities); !valid) {
        return std::unexpected(valid.error());
    }
    // The owner is whoever is signed in, whatever the body says; a key has no one to own a
    // private report, which nobody could then see.
    const auto owner = permissions::check::session_user(ctx);
    // Visibility defaults to "private", so a key that leaves it out is refused here as well and
    // has to send "shared".
    if (!owner && body->visibility == "private") {
        return std::unexpected(DomainError::validation("error.report.private_needs_user"));
    }
    // The prefix and a UUID without its hyphens: 4 + 32 = 36 characters.
    std::string id = "rep_" + core::uuid_v4();
    std::erase(id, '-');
    auto inserted = ctx.pool().execute(
        "INSERT INTO saved_reports (id, company_id, name, description, report_type, config_json, visibility, "
        "owner_user_id, chart_type, pinned_dashboard) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        id, company, name, body->description, body->report_type, json::to_json_string(body->config), body->visibility,
        owner, body->chart_type, std::int64_t{body->pinned_dashboard ? 1 : 0});
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    json::Value answer = json::Value::object();
    answer["id"] = id;
    answer["status"] = "created";
    return api::json_response(answer);
}

api::HandlerResult get_report(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto row = ctx.pool().query_optional(
        "SELECT id, name, description, report_type, config_json, visibility, owner_user_id, chart_type, "
        "pinned_dashboard, created_at, updated_at FROM saved_reports WHERE company_id = ?1 AND id = ?2",
        ctx.company_id(), query->id);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row || !visibility_of(**row, 5).visible_to(permissions::check::session_user(ctx))) {
        return std::unexpected(unknown_report(query->id));
    }
    const auto& r = **row;
    json::Value answer = json::Value::object();
    answer["id"] = r.get_at<std::string>(0).value_or("");
    answer["name"] = r.get_at<std::string>(1).value_or("");
    answer["description"] = optional_text(r, 2);
    answer["report_type"] = r.get_at<std::string>(3).value_or("");
    // Answers the stored JSON as it is, without decoding it as a ReportConfig. The last argument
    // turns exceptions off, so damaged text gives a discarded value, which becomes null on the
    // next line, and the other members still reach the client.
    answer["config"] = json::Value::parse(r.get_at<std::string>(4).value_or(""), nullptr, false);
    if (answer["config"].is_discarded()) answer["config"] = nullptr;
    answer["visibility"] = r.get_at<std::string>(5).value_or("");
    answer["owner_user_id"] = optional_text(r, 6);
    answer["chart_type"] = r.get_at<std::string>(7).value_or("none");
    answer["pinned_dashboard"] = r.get_at<std::int64_t>(8).value_or(0) != 0;
    answer["created_at"] = r.get_at<std::string>(9).value_or("");
    answer["updated_at"] = r.get_at<std::string>(10).value_or("");
    return api::json_response(answer);
}

api::HandlerResult update_report(api::Context& ctx, api::Json<::custom_reports::UpdatePayload> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // A left-out member is neither checked nor changed; a given configuration, chart type or
    // visibility meets the same checks as on creation.
    if (body->config) {
        if (auto valid = check_config(*body->config); !valid) return std::unexpected(valid.error());
        if (auto known = check_named_rows(ctx.pool(), company, *body.value.config); !known) {
            return std::unexpected(known.error());
        }
    }
    if (body->chart_type) {
        if (auto valid = check_chart_type(*body->chart_type); !valid) return std::unexpected(valid.error());
    }
    if (body->visibility) {
        if (auto valid = check_one_of("visibility", *body->visibility, visibilities); !valid) {
            return std::unexpected(valid.error());
        }
    }
    const auto user = permissions::check::session_user(ctx);
    // Only the owner changes a report; for anyone else it is not found, as an unknown id is.
    if (!user) return std::unexpected(unknown_report(body->id));
    // updated_at is set whatever the body holds, so the SET list is never empty and each further
    // column can start with a comma. The first four values have fixed numbers: ?1 to ?3 serve the
    // WHERE clause, ?4 the time.
    std::string sql = "UPDATE saved_reports SET updated_at = ?4";
    std::vector<sqlite::Value> values{company, body->id, *user, core::clock::now_sql_text()};
    // Pushes the value first, so the new size is its parameter number. With a name and a chart
    // type given, the statement reads SET updated_at = ?4, name = ?5, chart_type = ?6. Column
    // names go into the text itself and so have to be literals from this function; the values are
    // bound.
    auto set = [&](std::string_view column, sqlite::Value value) {
        values.push_back(std::move(value));
        sql += ", " + std::string(column) + " = ?" + std::to_string(values.size());
    };
    if (body->name) set("name", *body->name);
    if (body->description.has_value()) set("description", body->description.value());
    if (body->description.is_null()) set("description", nullptr);
    if (body->visibility) set("visibility", *body->visibility);
    if (body->config) set("config_json", json::to_json_string(*body->config));
    if (body->chart_type) set("chart_type", *body->chart_type);
    if (body->pinned_dashboard) set("pinned_dashboard", std::int64_t{*body->pinned_dashboard ? 1 : 0});
    // Ownership is part of the statement itself, so no other change can come between a check of
    // the owner and the write.
    sql += " WHERE company_id = ?1 AND id = ?2 AND owner_user_id = ?3";
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto changed = (*connection)->execute_values(sql, values);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    // SQLite counts the rows matched even when the new values equal the old, so 0 means that no
    // row has this id, company and owner together.
    if (*changed == 0) return std::unexpected(unknown_report(body->id));
    return api::status_response("updated");
}

api::HandlerResult delete_report(api::Context& ctx, api::Json<::custom_reports::IdPayload> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    const auto user = permissions::check::session_user(ctx);
    if (!user) return std::unexpected(unknown_report(body->id));
    auto removed = ctx.pool().execute(
        "DELETE FROM saved_reports WHERE company_id = ?1 AND id = ?2 AND owner_user_id = ?3", company, body->id, *user);
    if (!removed) return std::unexpected(storage_error(removed.error()));
    if (*removed == 0) return std::unexpected(unknown_report(body->id));
    return api::status_response("deleted");
}

api::HandlerResult run_report(api::Context& ctx, api::Json<::custom_reports::RunPayload> body) {
    const std::string& company = ctx.company_id();  // "report.view" judged there by the route
    auto report = stored_report(ctx.pool(), company, body->id);
    if (!report) return std::unexpected(std::move(report.error()));
    if (!*report || !(*report)->visibility.visible_to(permissions::check::session_user(ctx))) {
        return std::unexpected(unknown_report(body->id));
    }
    // Decoded only after the visibility check, so a parse error in a hidden report never reaches
    // the caller.
    auto config = json::decode_text<::custom_reports::ReportConfig>((*report)->config_json);
    if (!config) return std::unexpected(DomainError::validation("config JSON: " + config.error().to_string()));
    // Each given date replaces its own end and the other stays: a stored 2024-01-01 to 2024-12-31
    // run with date_to 2024-06-30 covers 2024-01-01 to 2024-06-30. With no stored range the
    // missing end takes a far date; with neither date given the range is left alone. The new range
    // is complete before it is assigned, which matters because `stored` refers to the very
    // optional being overwritten. The change lives in this decoded copy and is not saved.
    if (body->date_from || body->date_to) {
        const auto& stored = config->filter.date_range;
        config->filter.date_range = ::custom_reports::DateRange{body->date_from ? *body->date_from
                                                                : stored        ? stored->from
                                                                                : "1970-01-01",
                                                                body->date_to ? *body->date_to
                                                                : stored      ? stored->to
                                                                              : "2099-12-31"};
    }
    return report_answer(::custom_reports::run_custom_report(ctx.pool(), company, *config));
}

api::HandlerResult preview_report(api::Context& ctx, api::Json<::custom_reports::PreviewPayload> body) {
    const std::string& company = ctx.company_id();  // "report.view" judged there by the route
    // Unlike saving, a preview does not look up the ids in the configuration; they go to the
    // engine as sent.
    if (auto valid = check_config(body->config); !valid) return std::unexpected(valid.error());
    return report_answer(::custom_reports::run_custom_report(ctx.pool(), company, body->config));
}

api::HandlerResult dashboard(api::Context& ctx) {
    // Takes ids only; each report is then read in full by stored_report, so one deleted in between
    // comes back empty and is skipped.
    auto rows = ctx.pool().query(
        "SELECT id FROM saved_reports WHERE company_id = ?1 AND pinned_dashboard = 1 ORDER BY updated_at DESC",
        ctx.company_id());
    if (!rows) return std::unexpected(storage_error(rows.error()));
    const auto user = permissions::check::session_user(ctx);
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        auto report = stored_report(ctx.pool(), ctx.company_id(), row.get_at<std::string>(0).value_or(""));
        if (!report) return std::unexpected(std::move(report.error()));
        if (!*report || !(*report)->visibility.visible_to(user)) continue;
        items.push_back(dashboard_item(ctx.pool(), ctx.company_id(), **report));
    }
    return api::json_response(items_answer(std::move(items)));
}

api::HandlerResult dashboard_data(api::Context& ctx, api::Query<::custom_reports::DashboardDataQuery> query) {
    std::vector<std::string> ids;
    std::string_view rest = query->ids;
    while (true) {
        const auto comma = rest.find(',');
        // At the last piece comma is npos, and substr then takes all that is left. From "a, ,b"
        // come the pieces "a", "" and "b", of which the blank one is dropped.
        const std::string_view piece = core::trim(rest.substr(0, comma));
        if (!piece.empty()) ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    const auto user = permissions::check::session_user(ctx);
    json::Value items = json::Value::array();
    for (const auto& id : ids) {
        auto report = stored_report(ctx.pool(), ctx.company_id(), id);
        if (!report) return std::unexpected(std::move(report.error()));
        // Unknown and hidden ids are skipped without an error, so the answer can hold fewer items
        // than ids were sent. The order of the ids is kept, and one given twice runs twice.
        if (!*report || !(*report)->visibility.visible_to(user)) continue;
        items.push_back(dashboard_item(ctx.pool(), ctx.company_id(), **report));
    }
    return api::json_response(items_answer(std::move(items)));
}

}  // namespace routes::custom_reports

void custom_reports::keep_lists_within(storage_sqlite::KeptBound bound) noexcept {
    kept_report_lists().set_bound(bound);
}

// Each route states its right here, and the POST ones also state that the company comes from the
// body, so the right is judged for the company the body names. The rights say nothing of single
// reports: who sees or owns one is left to the handlers.
api::Router routes::custom_reports::router() {
    api::Router r;
    r.get("/list", &list_reports)
        .needs(reports_read)
        .describe(
            "Lists the company's saved reports the caller may see (shared or their own), newest first, as "
            "`{\"items\": [...]}`.");
    r.post("/create", &create_report)
        .needs(reports_write)
        .company_from(api::in_body())
        .describe(
            "Saves a new custom report (its `config`, chart type and visibility) and answers `{\"id\": ..., "
            "\"status\": \"created\"}`.");
    r.get("/get", &get_report)
        .needs(reports_read)
        .describe("Reads one saved report the caller may see, with its `config`, as a JSON object.");
    r.post("/update", &update_report)
        .needs(reports_write)
        .company_from(api::in_body())
        .describe(
            "Changes the given fields of one of the caller's own saved reports and answers `{\"status\": "
            "\"updated\"}`.");
    r.post("/delete", &delete_report)
        .needs(reports_write)
        .company_from(api::in_body())
        .describe("Deletes one of the caller's own saved reports and answers `{\"status\": \"deleted\"}`.");
    // Writes nothing although it is a POST: the dates serve this run only, so the view right is
    // enough.
    r.post("/run", &run_report)
        .needs(reports_read)
        .company_from(api::in_body())
        .describe(
            "Runs a saved report, optionally over `date_from`..`date_to`, and answers its columns, rows, totals "
            "and insights.");
    r.post("/preview", &preview_report)
        .needs(reports_read)
        .company_from(api::in_body())
        .describe(
            "Runs an unsaved report `config` and answers its columns, rows, totals and insights; nothing is "
            "saved.");
    r.get("/dashboard", &dashboard)
        .needs(reports_read)
        .describe(
            "Runs every report pinned to the dashboard that the caller may see and answers `{\"items\": [...]}` "
            "with each result or error.");
    r.get("/dashboard-data", &dashboard_data)
        .needs(reports_read)
        .describe(
            "Runs the saved reports named in `ids` (comma-separated) and answers `{\"items\": [...]}` with each "
            "result or error.");
    return r;
}
