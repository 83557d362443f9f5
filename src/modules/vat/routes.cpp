/*
 * Handles the VAT module's HTTP requests and wires them to paths in the router. A handler
 * typically takes the company from the request context, checks the input with the pure functions
 * of vat::rules, reads or writes through the VAT repository or vat::store, and shapes the outcome
 * into a JSON answer or an error. Checks come before writes, so a refused request leaves the
 * tables as they were. Both ICP handlers share compute_icp, which gathers settings, ledger lines
 * and chart warnings; the supplementary worksheet is drawn from the request body alone. Handlers
 * share no state beyond the pool they are given.
 */
#include "modules/vat/routes.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "formats/pdf/document.hpp"
#include "shared/settings.hpp"

#include "core/domain_error.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "json/encode.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/vat/rules.hpp"
#include "modules/vat/store.hpp"
#include "shared/records.hpp"
#include "shared/records_json.hpp"

namespace {

// Turns the failure of a vat::store call into a storage error and a success of whatever value type
// into an empty result. The result is taken by const reference, so after a success the caller can
// still read the value, as the delete handlers do to tell "removed" from "nothing there".
template <class T>
api::HandlerResult stored(const sqlite::Result<T>& result) {
    if (!result) return std::unexpected(storage_error_from_db(result.error()));
    return {};
}

// The rate must be a percentage and each account the code names must be in the company's chart:
// a code on an account outside it would send the VAT of every booking using it nowhere.
core::DomainResult<void> refuse_unsound_code(sqlite::Pool& pool, const storage_sqlite::VatCode& code) {
    if (auto rate = ::vat::rules::refuse_rate(code.rate); !rate) return rate;
    // Both accounts are optional, so only those that are set are gathered. The loop runs over
    // pointers to the two optionals: one dereference reaches the optional, the second the id in
    // it.
    std::vector<std::string> named;
    for (const auto* account : {&code.to_pay_account_id, &code.to_claim_account_id}) {
        if (*account) named.push_back(**account);
    }
    // A code that names no account needs no look at the ledger, so this path ends without a query.
    if (named.empty()) return {};
    auto known = ::ledger::reads::account_names(pool, code.company_id, named);
    if (!known) return std::unexpected(std::move(known.error()));
    // The ids are tried in the order they were gathered, to-pay before to-claim. If both are
    // unknown, the error names the to-pay account, and the other shows up on the next attempt.
    for (const std::string& account : named) {
        const bool found = std::any_of(known->begin(), known->end(),
                                       [&](const ::ledger::reads::AccountName& name) { return name.id == account; });
        if (!found) {
            return std::unexpected(
                core::DomainError::validation(core::key_text("error.vat.unknown_account", {{"account", account}})));
        }
    }
    return {};
}

}  // namespace

namespace routes::vat {

api::HandlerResult list_codes(api::Context& ctx) {
    const storage_sqlite::VatRepository repository(ctx.state().pool);
    auto codes = repository.list_vat_codes(ctx.company_id());
    if (!codes) return std::unexpected(std::move(codes.error()));
    return api::record_response(*codes);
}

// The company is overwritten before the check, because refuse_unsound_code looks the accounts up
// in the chart of `code.company_id`. With the two steps swapped, the accounts would be judged
// against whatever company the body carried. Nothing is written until rate and accounts have
// passed.
api::HandlerResult create_code(api::Context& ctx, api::Json<storage_sqlite::VatCode> body) {
    storage_sqlite::VatCode code = std::move(*body);
    code.company_id = ctx.company_id();  // the body's company as the route judged it
    if (auto sound = refuse_unsound_code(ctx.pool(), code); !sound) return std::unexpected(std::move(sound.error()));
    const storage_sqlite::VatRepository repository(ctx.state().pool);
    if (auto created = repository.create_vat_code(code); !created) return std::unexpected(std::move(created.error()));
    return api::record_response(storage_sqlite::StatusIdAnswer{"created", code.id});
}

// Runs the same checks in the same order as create_code, so an existing code cannot be changed
// into one that creation would refuse. An error from the repository is handed on unchanged.
api::HandlerResult update_code(api::Context& ctx, api::Json<storage_sqlite::VatCode> body) {
    storage_sqlite::VatCode code = std::move(*body);
    code.company_id = ctx.company_id();  // the body's company as the route judged it
    if (auto sound = refuse_unsound_code(ctx.pool(), code); !sound) return std::unexpected(std::move(sound.error()));
    const storage_sqlite::VatRepository repository(ctx.state().pool);
    if (auto updated = repository.update_vat_code(code); !updated) return std::unexpected(std::move(updated.error()));
    return api::status_response("updated");
}

// Reads the code before deleting it, since the answer to an unknown id comes from that read. The
// three outcomes stay apart: a failed read returns its own error, an empty optional becomes "not
// found", and only a code that exists reaches the delete.
api::HandlerResult delete_code(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string& company = ctx.company_id();
    const std::string id = query->id;
    const storage_sqlite::VatRepository repository(ctx.state().pool);
    auto code = repository.get_vat_code(company, id);
    if (!code) return std::unexpected(std::move(code.error()));
    if (!*code) return std::unexpected(core::DomainError::not_found("VatCode", id));
    if (auto deleted = repository.delete_vat_code(company, id); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    return api::status_response("deleted");
}

api::HandlerResult list_rate_periods(api::Context& ctx, api::Query<::vat::RatesQuery> query) {
    // The leading `::` is needed throughout this namespace: inside routes::vat a plain `vat` would
    // find routes::vat itself rather than the module's own namespace. The code id from the query
    // is passed on as received, and the store does the narrowing.
    auto periods = ::vat::store::list_rate_periods(ctx.pool(), ctx.company_id(), query->vat_code_id);
    // The store reports plain database errors, which have to pass through storage_error_from_db.
    // Repository errors, as in list_codes, can be moved into the answer directly.
    if (!periods) return std::unexpected(storage_error_from_db(periods.error()));
    return api::record_response(::vat::RatePeriodList{std::move(*periods)});
}

api::HandlerResult create_rate_period(api::Context& ctx, api::Json<::vat::RatePeriodBody> body) {
    // "ledger.manage" judged by the route in the body's company. A dated rate stands in for the
    // code's own in every booking of its days, so it is held to the same percentage.
    if (auto rate = ::vat::rules::refuse_rate(body->rate); !rate) return std::unexpected(std::move(rate.error()));
    // The rate has already been checked here. The row is written for the context's company, which
    // is passed separately from the body.
    if (auto saved = stored(::vat::store::insert_rate_period(ctx.pool(), ctx.company_id(), *body)); !saved) {
        return saved;
    }
    return api::status_response("saved");
}

// Deletes by company and id together, then tells three cases apart: database failure, no row
// removed, row removed.
api::HandlerResult delete_rate_period(api::Context& ctx, api::Query<::vat::RateDeleteQuery> query) {
    // A request without an id is looked up as 0 and takes the same path as other ids, so when no
    // such row exists the "not found" answer names 0.
    const std::int64_t id = query->id.value_or(0);
    auto deleted = ::vat::store::delete_rate_period(ctx.pool(), ctx.company_id(), id);
    // The failure check must come first, because `*deleted` holds a value only when the call
    // succeeded.
    if (auto done = stored(deleted); !done) return done;
    if (!*deleted) return std::unexpected(core::DomainError::not_found("VatRatePeriod", std::to_string(id)));
    return api::status_response("deleted");
}

// Looks for a dated period first and reads the code itself only when no period holds the date. A
// code at 21 with a period of 19 covering the date answers 19; on a date outside its periods it
// answers 21.
api::HandlerResult effective_rate(api::Context& ctx, api::Query<::vat::EffectiveRateQuery> query) {
    const std::string& company = ctx.company_id();
    auto match = ::vat::store::effective_period(ctx.pool(), company, query->vat_code_id, query->date);
    if (!match) return std::unexpected(storage_error_from_db(match.error()));
    // `match` wraps an optional in a result. The check above deals with a failed query; this one
    // asks whether a period was found. The double dereference reaches the period, which is moved
    // out because it is not used again.
    if (*match) {
        return api::record_response(::vat::rules::matched_rate(query->vat_code_id, query->date, std::move(**match)));
    }
    const storage_sqlite::VatRepository repository(ctx.state().pool);
    auto code = repository.get_vat_code(company, query->vat_code_id);
    if (!code) return std::unexpected(std::move(code.error()));
    // Reached only when there is neither a period for the date nor a code of that id, so there is
    // no rate to give.
    if (!*code) return std::unexpected(core::DomainError::not_found("VatCode", query->vat_code_id));
    return api::record_response(::vat::rules::fallback_rate(query->vat_code_id, query->date, (*code)->rate));
}

api::HandlerResult get_ob_mapping(api::Context& ctx) {
    auto rows = ::vat::store::list_box_accounts(ctx.pool(), ctx.company_id());
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    // group_boxes joins neighbouring rows only, so this depends on list_box_accounts returning the
    // rows of one box next to each other.
    return api::record_response(::vat::ReturnBoxList{::vat::rules::group_boxes(*rows)});
}

api::HandlerResult save_ob_mapping(api::Context& ctx, api::Json<::vat::SaveObMappingBody> body) {
    // "ledger.manage" judged by the route in the body's company. A box filled from an account the
    // chart lacks would stay empty on every return without a word. The rows' own ids are stored.
    for (std::size_t i = 0; i < body->account_ids.size(); ++i) {
        // The second argument tells the caller which entry was refused: the third account in the
        // list is reported as "account_ids/2", counting from zero.
        auto found = ::ledger::resolve_account(ctx.pool(), ctx.company_id(), "account_ids/" + std::to_string(i),
                                               body->account_ids[i]);
        if (!found) return std::unexpected(std::move(found.error()));
        // The resolved id takes the place of the one sent, so the store gets the ledger's form.
        // The loop ends before anything is written: one unknown account among several leaves the
        // box with the accounts it had.
        body.value.account_ids[i] = std::move(*found);
    }
    auto saved = ::vat::store::replace_box_accounts(ctx.pool(), ctx.company_id(), body->rubriek, body->account_ids,
                                                    body->description.value_or(""));
    if (auto done = stored(saved); !done) return done;
    // The count is the length of the list as sent, since the loop above replaces entries and never
    // adds or drops one.
    return api::record_response(
        ::vat::ObMappingSaved{"saved", body->rubriek, static_cast<std::int64_t>(body->account_ids.size())});
}

// Answers with the requested year and one entry per filed period, in the order the store returns
// them. A year without filings gives an empty list, not an error.
api::HandlerResult list_return_status(api::Context& ctx, api::Query<json::FiscalYearQuery> query) {
    auto rows = ::vat::store::list_filed(ctx.pool(), ctx.company_id(), query->fiscal_year);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    ::vat::FiledReturns answer{query->fiscal_year, {}};
    answer.filed.reserve(rows->size());
    for (auto& row : *rows) {
        // The stored box figures are kept as text and turned back into JSON here. parse_snapshot
        // gives no value for text it cannot read, so one such row loses its figures but does not
        // fail the whole year.
        answer.filed.push_back(::vat::FiledReturn{
            std::move(row.period_type), row.period_number, std::move(row.filed_at), std::move(row.filed_by),
            std::move(row.reference), ::vat::rules::parse_snapshot(row.rubrieken_json)});
    }
    return api::record_response(answer);
}

// Unlike the other writing handlers of this module, this one checks the permission itself. From
// there on it must use `*company`, the company that was judged, and not the one in the context.
api::HandlerResult mark_return_filed(api::Context& ctx, api::Json<::vat::MarkFiledBody> body) {
    // The type has to be checked before the number: refuse_period_number treats a type other than
    // month or quarter as having one period, so "week" with number 1 would pass it.
    if (!::vat::rules::is_period_type(body->period_type)) {
        return std::unexpected(core::DomainError::validation("error.invalid_period_type"));
    }
    if (auto period = ::vat::rules::refuse_period_number(body->period_type, body->period_number); !period) {
        return std::unexpected(std::move(period.error()));
    }
    // The body's company is judged here, after the period checks: callers are told a period they
    // mistyped before a company they may not use, which no declared place can keep.
    auto company = routes::require_company_permission(ctx, api::as_view(body->company_id), "ledger.manage");
    if (!company) return api::refused(company);
    // The user who files comes from the request context, not from the body, so a client cannot
    // name someone else in the filing.
    const auto filed_by = permissions::check::session_user(ctx);
    auto marked =
        ::vat::store::mark_filed(ctx.pool(), *company, *body, filed_by, ::vat::rules::snapshot_text(body->rubrieken));
    if (auto done = stored(marked); !done) return done;
    return api::status_response("filed");
}

api::HandlerResult unmark_return_filed(api::Context& ctx, api::Query<::vat::ReturnStatusQuery> query) {
    // The whole query goes to the store, as a mark is identified by year, period type and number
    // together.
    auto unmarked = ::vat::store::unmark_filed(ctx.pool(), ctx.company_id(), *query);
    if (auto done = stored(unmarked); !done) return done;
    // A period never marked filed has no mark to withdraw: the caller hears so, and nothing is filed.
    if (!*unmarked) {
        // The missing mark is named by its three parts joined with spaces, for example "2024
        // quarter 2".
        return std::unexpected(core::DomainError::not_found(
            "VatReturnStatus", std::to_string(query->fiscal_year) + " " + query->period_type + " " +
                                   std::to_string(query->period_number)));
    }
    return api::status_response("unmarked");
}

}  // namespace routes::vat

api::Router routes::vat::router() {
    // Names are looked up here as inside routes::vat, which is why the handlers need no prefix,
    // while the worksheet's handler, in routes::suppletie, does. The GET routes ask for no extra
    // permission. Writes to VAT data need "ledger.manage", and the ones with `company_from` have
    // it judged in the body's company. A route added here that changes data has to state its own
    // `needs`, or judge the permission in its handler as mark_return_filed does.
    api::Router r;
    r.get("/codes", &list_codes)
        .describe("The company's VAT codes with their rates and the accounts their VAT is booked on.")
        .answers<std::vector<storage_sqlite::VatCode>>();
    r.post("/codes", &create_code)
        .needs("ledger.manage")
        .company_from(api::in_body())
        .describe("Adds a VAT code: its rate and the accounts its VAT is booked on.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.put("/codes/update", &update_code)
        .needs("ledger.manage")
        .company_from(api::in_body())
        .describe(
            "Changes a VAT code's description, rate and accounts and answers `{\"status\": \"updated\"}`; a code "
            "the company lacks is answered 404.");
    r.del("/codes/delete", &delete_code)
        .needs("ledger.manage")
        .describe("Deletes the VAT code `id` and answers `{\"status\": \"deleted\"}`.");
    r.get("/rates", &list_rate_periods)
        .describe("The dated rate periods of the company's VAT codes, or of one code (`vat_code_id`).")
        .answers<::vat::RatePeriodList>();
    r.post("/rates", &create_rate_period)
        .needs("ledger.manage")
        .company_from(api::in_body())
        .describe(
            "Adds a rate to a VAT code, valid from `valid_from` (until `valid_to`), and answers `{\"status\": "
            "\"saved\"}`; a rate outside 0–100 is refused (`error.vat.invalid_rate`).");
    r.del("/rates/delete", &delete_rate_period)
        .needs("ledger.manage")
        .describe(
            "Deletes the rate period `id` and answers `{\"status\": \"deleted\"}`; an id the company has no period "
            "of is answered 404.");
    r.get("/rates/effective", &effective_rate)
        .describe(
            "The rate of one VAT code on `date`: that of the rate period holding the date, else the code's own rate.")
        .answers<::vat::EffectiveRate>();
    r.get("/ob-mapping", &get_ob_mapping)
        .describe("The boxes of the VAT return with the ledger accounts that fill each.")
        .answers<::vat::ReturnBoxList>();
    r.post("/ob-mapping", &save_ob_mapping)
        .needs("ledger.manage")
        .company_from(api::in_body())
        .describe("Sets the ledger accounts that fill one box of the VAT return.")
        .answers<::vat::ObMappingSaved>();
    r.get("/icp", &icp_listing)
        .describe("The quarter's intra-community supplies per customer VAT number, with warnings and totals, as JSON.");
    r.get("/icp/csv", &icp_csv)
        .describe("The quarter's intra-community supplies listing; answers the CSV file as a download.");
    r.post("/suppletie/pdf", &routes::suppletie::suppletie_pdf)
        .needs("report.export")
        .describe(
            "Lays out the supplementary VAT return worksheet from the figures sent; answers the PDF as a download.");
    r.get("/return-status", &list_return_status)
        .describe("The year's filed VAT returns.")
        .answers<::vat::FiledReturns>();
    // `judged_by_handler` stands where other writes have `needs`. The handler does the check
    // itself, so its text and the order of checks in mark_return_filed must be changed together.
    r.post("/return-status", &mark_return_filed)
        .needs("ledger.manage")
        .judged_by_handler(
            "`ledger.manage` in the company the body's `company_id` names (`default` when left out), after the "
            "period checks")
        .describe("Marks one VAT return period filed, with its reference and the box amounts filed.");
    r.del("/return-status", &unmark_return_filed)
        .needs("ledger.manage")
        .describe(
            "Withdraws the filed mark of one VAT return period and answers `{\"status\": \"unmarked\"}`; a period "
            "not marked filed is answered 404.");
    return r;
}

namespace routes::vat {

namespace {

// The listing with a warning ahead of the others for each account its settings name that the
// company's chart lacks: a listing that reads no line of the EU turnover says which setting to set.
core::DomainResult<nlohmann::ordered_json> with_chart_warnings(sqlite::Pool& pool, std::string_view company_id,
                                                               const std::vector<std::string>& goods,
                                                               const std::vector<std::string>& services,
                                                               nlohmann::ordered_json listing) {
    // With no account named there is nothing to compare, so the chart is not read.
    if (goods.empty() && services.empty()) return listing;
    auto chart = ::ledger::reads::accounts(pool, company_id);
    if (!chart) return std::unexpected(std::move(chart.error()));
    std::vector<std::string> ids;
    ids.reserve(chart->size());
    for (auto& account : *chart) ids.push_back(std::move(account.id));
    // An empty chart is no special case: each account named in the settings is then reported.
    auto warnings = ::vat::rules::icp_account_warnings(goods, services, ids);
    if (warnings.empty()) return listing;
    // The listing's own warnings are appended to the new ones and the joined array is put back,
    // which places the chart warnings first. The listing always has a "warnings" array at this
    // point, because icp_listing sets it even when it is empty.
    for (auto& warning : listing["warnings"]) warnings.push_back(std::move(warning));
    listing["warnings"] = std::move(warnings);
    return listing;
}

}  // namespace

// Runs in a fixed order: quarter, settings, dates, ledger lines, listing, chart warnings. The
// range check on the quarter has to stay ahead of icp_listing, which uses the quarter as an array
// index without checking it.
core::DomainResult<nlohmann::ordered_json> compute_icp(sqlite::Pool& pool, std::string_view company_id,
                                                       std::int32_t year, std::uint8_t quarter) {
    if (quarter < 1 || quarter > 4) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.invalid_quarter", {{"quarter", std::to_string(quarter)}})));
    }
    // The account of "Omzet EU (ICP)" in the shipped charts.
    const auto goods =
        ::vat::rules::split_account_list(storage_sqlite::get_setting(pool, company_id, "icp_goods_accounts", "80400"));
    const auto services =
        ::vat::rules::split_account_list(storage_sqlite::get_setting(pool, company_id, "icp_services_accounts", ""));
    // Lines are read for both lists together, but icp_listing is given the goods list alone and
    // counts lines of other accounts as services. An account named in both settings therefore
    // counts as goods.
    std::vector<std::string> accounts = goods;
    accounts.insert(accounts.end(), services.begin(), services.end());
    // A calendar quarter whatever month the fiscal year starts in: the listing is filed so.
    const unsigned last_month = 3u * quarter;
    // For quarter 2 `last_month` is 6, so the range runs from 1 April to 30 June. The quarter is
    // at least 1 here, so `last_month - 2` is at least 1 and the unsigned subtraction cannot wrap.
    const auto first = core::Date::from_ymd(year, last_month - 2, 1);
    const auto last = core::Date::from_ymd(year, last_month, core::Date::days_in_month(year, last_month));
    // Quarter and month are in range by now, so a refusal here comes from the year. The error
    // names the first day of the quarter.
    if (!first || !last) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.invalid_date",
                           {{"year", std::to_string(year)}, {"month", std::to_string(last_month - 2)}, {"day", "1"}})));
    }
    auto lines = ::vat::store::icp_lines(pool, company_id, *first, *last, accounts);
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto listing = ::vat::rules::icp_listing(year, quarter, *lines, goods);
    // The failed result has the same type as this method's own, so it is returned as it is.
    if (!listing) return listing;
    return with_chart_warnings(pool, company_id, goods, services, std::move(*listing));
}

api::HandlerResult icp_listing(api::Context& ctx, api::Query<::vat::IcpQuery> query) {
    auto listing = compute_icp(ctx.pool(), ctx.company_id(), query->year, query->quarter);
    if (!listing) return std::unexpected(std::move(listing.error()));
    return api::json_response(*listing);
}

// Computes the listing afresh from the same inputs as the JSON route. The file carries the rows
// and totals but not the warnings, so those can be seen only through the JSON route.
api::HandlerResult icp_csv(api::Context& ctx, api::Query<::vat::IcpQuery> query) {
    auto listing = compute_icp(ctx.pool(), ctx.company_id(), query->year, query->quarter);
    if (!listing) return std::unexpected(std::move(listing.error()));
    // Reads a number for the file name from the listing itself. Indexing a key that is not there
    // adds a null, which is not an integer, so the name gets "0" in that place. Year 2024 and
    // quarter 2 give "icp-2024-Q2.csv".
    const auto number = [&](const char* key) {
        const auto& value = (*listing)[key];
        return value.is_number_integer() ? std::to_string(value.get<std::int64_t>()) : std::string("0");
    };
    api::Response response = api::Response::text(200, ::vat::rules::icp_csv(*listing));
    response.headers.set("Content-Type", "text/csv; charset=utf-8");
    response.headers.set("Content-Disposition",
                         "attachment; filename=\"icp-" + number("year") + "-Q" + number("quarter") + ".csv\"");
    return response;
}

}  // namespace routes::vat

namespace routes::suppletie {

namespace {

using formats::pdf::Font;

// The worksheet's pages under construction: the height runs down from 280 mm and a new page
// begins below 25 mm.
class Worksheet {
public:
    // Moves down the page and starts a new one as soon as the height falls below 25. From 28, a
    // step of 4.5 gives 23.5, so writing goes on at 280 on a fresh page; a height of exactly 25
    // stays on the page.
    void advance(float by) {
        y_ -= by;
        if (y_ < 25) next_page();
    }
    // Breaks the page before something is drawn, where advance breaks it afterwards. It does not
    // move the height when there is room.
    void ensure_room(float needed) {
        if (y_ - needed < 25) next_page();
    }
    // Draws at the current height and neither moves nor checks for room, so the caller must follow
    // it with advance or the next text lands on top of it.
    void text(std::string value, Font font, double size) {
        page_.texts.push_back(formats::pdf::Text{20, y_, font, size, std::move(value)});
    }
    // Draws one table line with all five cells at the same height. At 30 the 6 mm asked for would
    // end at 24, so the row goes to a new page; at 31 it still fits.
    void row(std::array<std::string, 5> cells, Font font) {
        ensure_room(6);
        static constexpr std::array<double, 5> columns = {20, 32, 95, 130, 165};
        for (std::size_t i = 0; i < cells.size(); ++i) {
            page_.texts.push_back(formats::pdf::Text{columns[i], y_, font, 9, std::move(cells[i])});
        }
        // Less than the room secured above, so this step cannot start a new page by itself: the
        // height was at least 31 and is now at least 26.
        advance(5);
    }
    void rule() { page_.lines.push_back(formats::pdf::Line{20, y_, 195, y_, 0}); }
    // Adds the page in progress, which next_page has not stored yet, and hands all pages over. The
    // sheet is emptied by this, so it must be the last call.
    formats::pdf::Document finish(std::string title) {
        pages_.push_back(std::move(page_));
        return formats::pdf::Document{std::move(title), std::move(pages_)};
    }

private:
    void next_page() {
        pages_.push_back(std::move(page_));
        // The old page was moved from, so a new one is assigned before anything else is drawn.
        // Column headings are not repeated on it.
        page_ = formats::pdf::Page{};
        y_ = 280;
    }
    float y_ = 280;
    formats::pdf::Page page_;
    std::vector<formats::pdf::Page> pages_;
};

// Reads the client's text as a decimal and writes it back with two decimals and a comma, so "12.5"
// and "12,5" both appear as "12,50". Digits beyond the cents are cut off, not rounded.
std::string amount(std::string_view text) { return ::vat::rules::decimal_comma(::vat::rules::worksheet_amount(text)); }

}  // namespace

// Draws from top to bottom, each text followed by the step that makes room for the next. Optional
// heading lines bring their own step, so a missing company name or number leaves no gap.
std::expected<std::string, core::DomainError> render_worksheet(const ::vat::SuppletiePdfBody& body) {
    Worksheet sheet;
    sheet.text("Suppletie omzetbelasting", Font::HelveticaBold, 16);
    sheet.advance(8);
    sheet.text("Boekjaar " + std::to_string(body.fiscal_year), Font::HelveticaBold, 11);
    sheet.advance(7);
    if (!body.company_name.empty()) {
        sheet.text(body.company_name, Font::Helvetica, 10);
        sheet.advance(5);
    }
    if (body.kvk && !body.kvk->empty()) {
        sheet.text("KvK: " + *body.kvk, Font::Helvetica, 9);
        sheet.advance(4.5);
    }
    if (body.btw_nr && !body.btw_nr->empty()) {
        sheet.text("Btw-nummer: " + *body.btw_nr, Font::Helvetica, 9);
        sheet.advance(4.5);
    }
    if (!body.generated_on.empty()) {
        sheet.text("Opgesteld op: " + body.generated_on, Font::Helvetica, 8);
        sheet.advance(4.5);
    }
    sheet.advance(3);
    sheet.text("Werkblad ter onderbouwing van de suppletie-aangifte omzetbelasting.", Font::Helvetica, 8.5);
    sheet.advance(7);
    sheet.row({"", "", "Aangegeven", "Correct", "Verschil"}, Font::HelveticaBold);
    sheet.advance(1);
    sheet.rule();
    sheet.advance(5);
    for (const auto& row : body.rows) {
        sheet.row({row.rubriek, row.label, amount(row.aangegeven), amount(row.correct), amount(row.verschil)},
                  Font::Helvetica);
    }
    sheet.advance(1);
    sheet.rule();
    sheet.advance(5);
    sheet.row({"5g", "Totaal", amount(body.total_aangegeven), amount(body.total_correct), amount(body.total_verschil)},
              Font::HelveticaBold);
    sheet.advance(4);

    // The verdict and the advice rest on the total difference as sent. It is not worked out again
    // from the rows or from the other two totals, so the body must supply figures that agree.
    const core::Decimal difference = ::vat::rules::worksheet_amount(body.total_verschil);
    const core::Decimal zero;
    std::string verdict = "Geen verschil: suppletie niet nodig.";
    if (difference > zero) {
        verdict = "Nog te betalen aan de Belastingdienst: EUR " + ::vat::rules::decimal_comma(difference);
    } else if (difference < zero) {
        // The wording already says the money comes back, so the sign is dropped: a difference of
        // -250 reads "EUR 250,00".
        verdict = "Terug te ontvangen van de Belastingdienst: EUR " + ::vat::rules::decimal_comma(difference.abs());
    }
    sheet.text(verdict, Font::HelveticaBold, 10);
    sheet.advance(7);
    // For a difference of zero the advice is empty and wrap_words returns no lines, so the page
    // ends with the verdict.
    for (auto& line : ::vat::rules::wrap_words(::vat::rules::suppletie_advice(difference))) {
        // Asks for a little more than the 4.5 used below, so the break falls before a line and the
        // last line does not open an empty page after it.
        sheet.ensure_room(5);
        sheet.text(std::move(line), Font::Helvetica, 9);
        sheet.advance(4.5);
    }
    return formats::pdf::write(sheet.finish("Suppletie omzetbelasting"));
}

// The context is left unnamed because nothing is read from it: no company, no pool. The figures in
// the body are printed and not stored.
api::HandlerResult suppletie_pdf(api::Context&, api::Json<::vat::SuppletiePdfBody> body) {
    auto bytes = render_worksheet(*body);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    api::Response response = api::Response::text(200, std::move(*bytes));
    response.headers.set("Content-Type", "application/pdf");
    response.headers.set("Content-Disposition",
                         "attachment; filename=\"suppletie-ob-" + std::to_string(body->fiscal_year) + ".pdf\"");
    return response;
}

}  // namespace routes::suppletie
