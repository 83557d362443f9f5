/*
 * Turns the year-end HTTP requests into calls on the yearend functions and their results into
 * JSON. A handler takes the company from the request context and, where the path has one, the year
 * from the path; it passes a failed result on as the error and wraps a good one with
 * record_response. The structs in the unnamed namespace are the wire shapes, each paired with a
 * describe overload, and the router names the same types in answers, so handler, shape and route
 * change together. Nothing is kept here between requests.
 */
#include "modules/yearend/routes.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/yearend/close.hpp"

namespace routes::yearend {

namespace {

// Filled by position in the close_year handler, so the member order here and the argument order
// there must match. The two neighbouring bools, reused_memo and reused_opening, would swap without
// a compile error.
struct CloseAnswer {
    std::string status;
    std::int32_t year = 0;
    bool reused_memo = false;
    bool reused_opening = false;
    core::Decimal net_result;
    std::int64_t result_booking_id = 0;
    std::int32_t next_year = 0;
    bool opening_balance_generated = false;
};
// The strings are the JSON names clients read, separate from the member names. A member added to
// the struct needs its own entry here.
constexpr auto describe(json::Tag<CloseAnswer>) {
    using R = CloseAnswer;
    return json::record<R>(
        "YearEndClose", json::required("status", &R::status), json::required("year", &R::year),
        json::required("reused_memo", &R::reused_memo), json::required("reused_opening", &R::reused_opening),
        json::required("net_result", &R::net_result), json::required("result_booking_id", &R::result_booking_id),
        json::required("next_year", &R::next_year),
        json::required("opening_balance_generated", &R::opening_balance_generated));
}

// Also filled by position, in year_status; is_closed is worked out there from the two counts.
struct YearStatus {
    std::int32_t year = 0;
    std::int64_t open_periods = 0;
    std::int64_t closed_periods = 0;
    bool is_closed = false;
    core::Decimal net_result;
};
constexpr auto describe(json::Tag<YearStatus>) {
    using R = YearStatus;
    return json::record<R>("YearStatus", json::required("year", &R::year),
                           json::required("open_periods", &R::open_periods),
                           json::required("closed_periods", &R::closed_periods),
                           json::required("is_closed", &R::is_closed), json::required("net_result", &R::net_result));
}

// Wraps the list so that the answer is an object with a "years" field instead of a bare array.
struct YearStatusList {
    std::vector<YearStatus> years;
};
constexpr auto describe(json::Tag<YearStatusList>) {
    return json::record<YearStatusList>("YearStatusList", json::required("years", &YearStatusList::years));
}

// A reopening's answer, "status" naming which of three it is.
struct AlreadyOpen {
    std::int32_t year = 0;
};
constexpr auto describe(json::Tag<AlreadyOpen>) {
    return json::record<AlreadyOpen>("AlreadyOpen", json::required("year", &AlreadyOpen::year));
}
// Sent in place of a reopening: the year is still closed, and the caller has to repeat the request
// with confirm_filed set to true.
struct ConfirmRequired {
    std::string reason;
    std::int32_t year = 0;
    std::int64_t filed_periods = 0;
};
constexpr auto describe(json::Tag<ConfirmRequired>) {
    using R = ConfirmRequired;
    return json::record<R>("ConfirmRequired", json::required("reason", &R::reason), json::required("year", &R::year),
                           json::required("filed_periods", &R::filed_periods));
}
struct Reopened {
    std::int32_t year = 0;
    std::int64_t periods_reopened = 0;
    std::int64_t bookings_removed = 0;
};
constexpr auto describe(json::Tag<Reopened>) {
    using R = Reopened;
    return json::record<R>("Reopened", json::required("year", &R::year),
                           json::required("periods_reopened", &R::periods_reopened),
                           json::required("bookings_removed", &R::bookings_removed));
}
// A new answer holds AlreadyOpen, the variant's first alternative, until reopen_year assigns
// another.
struct ReopenAnswer {
    std::variant<AlreadyOpen, ConfirmRequired, Reopened> value;
};
// The "status" text follows from the alternative held, which is why none of the three structs has
// a status member. Holding Reopened, for example, gives "reopened".
constexpr auto describe(json::Tag<ReopenAnswer>) {
    return json::tagged<ReopenAnswer>(
        "ReopenAnswer", "status", &ReopenAnswer::value, json::alternative<AlreadyOpen>("already_open"),
        json::alternative<ConfirmRequired>("confirm_required"), json::alternative<Reopened>("reopened"));
}

}  // namespace

// The leading :: is needed throughout these handlers: inside routes::yearend a plain yearend::
// would find this namespace, not the one that does the closing.
api::HandlerResult close_year(api::Context& ctx, api::Query<YearEndCloseQuery> query, PathYear year) {
    ::yearend::CloseRequest request;
    request.company_id = ctx.company_id();
    request.year = *year;
    // Both accounts stay optional on the way through, because absent and empty differ: an absent
    // one leaves the settings in force, an empty one replaces them.
    request.result_account_id = query->result_account_id;
    request.capital_account_id = query->capital_account_id;
    // Left out of the query, this means the opening balance is booked.
    request.skip_opening_balance = query->skip_opening_balance.value_or(false);
    auto outcome = ::yearend::close_year(ctx.pool(), request);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // A year that was closed before also ends here, as a normal answer with status
    // "already_closed", not as an error.
    return api::record_response(CloseAnswer{outcome->status, outcome->year, outcome->reused_memo,
                                            outcome->reused_opening, outcome->net_result, outcome->result_booking_id,
                                            outcome->next_year, outcome->opening_balance_generated});
}

api::HandlerResult reopen_year(api::Context& ctx, api::Query<YearEndCloseQuery> query, PathYear year) {
    // Without confirm_filed the reopen counts as unconfirmed, so filed VAT returns lead to the
    // question first.
    auto outcome = ::yearend::reopen_year(ctx.pool(), ctx.company_id(), *year, query->confirm_filed.value_or(false));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    ReopenAnswer answer;
    // Each kind copies only the counts that mean something for it. There is no default case, so a
    // kind added to the enum needs its own case or it would be answered as AlreadyOpen.
    switch (outcome->kind) {
        case ::yearend::ReopenOutcome::Kind::AlreadyOpen: answer.value = AlreadyOpen{outcome->year}; break;
        case ::yearend::ReopenOutcome::Kind::ConfirmRequired:
            answer.value = ConfirmRequired{"vat_filed", outcome->year, outcome->filed_periods};
            break;
        case ::yearend::ReopenOutcome::Kind::Reopened:
            answer.value = Reopened{outcome->year, outcome->periods_reopened, outcome->bookings_removed};
            break;
    }
    return api::record_response(answer);
}

// Reads the period counts and the net result anew for every booked year. One failed read fails the
// whole request, so a client never gets a partial list; with no booked years the list is empty.
api::HandlerResult year_status(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    auto years = ::ledger::reads::booked_years(ctx.pool(), company);
    if (!years) return std::unexpected(std::move(years.error()));
    const ::ledger::PeriodRepository periods(ctx.state().pool);
    YearStatusList answer;
    for (const std::int32_t year : *years) {
        auto counts = periods.year_status_counts(company, year);
        if (!counts) return std::unexpected(std::move(counts.error()));
        auto net = ::yearend::year_net_result(ctx.pool(), company, year);
        if (!net) return std::unexpected(std::move(net.error()));
        // A year is closed only with no open period and at least one closed: 0 open and 12 closed
        // gives true, 1 open and 11 closed gives false. The second test keeps a year without any
        // periods, 0 and 0, from showing as closed.
        answer.years.push_back(
            {year, counts->open, counts->closed, counts->open == 0 && counts->closed > 0, std::move(*net)});
    }
    return api::record_response(answer);
}

api::HandlerResult get_checklist(api::Context& ctx, PathYear year) {
    auto checklist = ::yearend::read_checklist(ctx.pool(), ctx.company_id(), *year);
    if (!checklist) return std::unexpected(std::move(checklist.error()));
    return api::record_response(*checklist);
}

api::HandlerResult update_checklist_step(api::Context& ctx, PathYear year,
                                         api::Json<::yearend::ChecklistStepBody> body) {
    const std::string step_key(ctx.param("step_key").value_or(""));
    // Checked before the update, so an unknown key is refused as a validation error and never
    // reaches update_step. An absent parameter becomes an empty string and passes through the same
    // check.
    if (!::yearend::is_checklist_step(step_key)) {
        return std::unexpected(core::DomainError::validation("error.invalid_step_key"));
    }
    // "ledger.manage" judged by the route in the body's company.
    auto answer = ::yearend::update_step(ctx.pool(), ctx.company_id(), *year, step_key, *body,
                                         permissions::check::session_user(ctx));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return api::record_response(*answer);
}

}  // namespace routes::yearend

// Paths are relative to the prefix the module nests them under: POST /api/v1/yearend/2024/close
// reaches close_year with year 2024.
api::Router routes::yearend::router() {
    api::Router r;
    r.post("/:year/close", &close_year)
        .needs("ledger.manage")
        .describe(
            "Closes the fiscal year: books its result to equity on the year's last day, closes the year and "
            "books the next year's opening balance.")
        .answers<CloseAnswer>();
    // A reopen deletes bookings, hence a different right from the close's "ledger.manage".
    r.post("/:year/reopen", &reopen_year)
        .needs_here_as_administrator("booking.delete")
        .describe(
            "Reopens a closed fiscal year: removes the bookings its close made and opens its periods; with filed "
            "VAT returns it first asks for `confirm_filed`.")
        .answers<ReopenAnswer>();
    r.get("/status", &year_status).describe("Every year with a booking, open or closed.").answers<YearStatusList>();
    r.get("/:year/checklist", &get_checklist)
        .describe("The year-end checklist of the year: each step with its tick, mark, note and automatic status.")
        .answers<::yearend::Checklist>();
    // The right is judged in the company the body names, and the handler writes to
    // ctx.company_id(); the two must stay the same company.
    r.put("/:year/checklist/:step_key", &update_checklist_step)
        .needs("ledger.manage")
        .company_from(api::in_body())
        .describe("Ticks, unticks, marks not applicable or notes one step of the year-end checklist.")
        .answers<::yearend::ChecklistStepAnswer>();
    return r;
}
