/*
 * Answers the currency endpoints: handlers read a query or body, run a SQL statement or call the
 * rates service, the rate lookup or the revaluation, and build the JSON reply. They keep no state
 * between calls and share only the request context with its database pool. Failures travel as
 * core::DomainError and become an ApiError in one small helper, so a handler returns at the first
 * one. Preview and booking of a revaluation settle the valuation day through the same function, so
 * equal queries mean equal days. The router at the end ties paths to handlers and sets the
 * permission of the writing ones.
 */
#include "modules/currency/routes.hpp"

#include <utility>

#include "core/text.hpp"
#include "http/requester.hpp"
#include "json/output.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/currency/rates_service.hpp"
#include "modules/currency/revaluation.hpp"
#include "sql/repository_support.hpp"

namespace {

using storage_sqlite::support::lift;
namespace reval = ::currency::revaluation;

constexpr std::string_view admin_settings = "admin.settings";
constexpr std::string_view booking_create = "booking.create";

// The stored form of a currency code: trimmed and upper-cased, three bytes; nullopt otherwise.
std::optional<std::string> currency_code(std::string_view text) {
    // Trimming comes before the length test, so blanks around a code do not count: " eur " gives
    // "EUR", while "euro" gives nullopt. Whether the currency list holds the code is not asked
    // here.
    std::string code = core::ascii_upper(core::trim(text));
    if (code.size() != 3) return std::nullopt;
    return code;
}

// Takes the error by value: callers move it out of a result they are about to drop. The return
// type lets a handler end with one statement whatever its success value is.
api::HandlerResult failed(core::DomainError error) { return std::unexpected(api::ApiError(std::move(error))); }

// The valuation day: `as_of` read as a date (and written back in its one form), else the last
// day of the period's month.
core::DomainResult<core::Date> valuation_day(const ::currency::RevalueQuery& query) {
    // Tested before `as_of` is looked at, so period 13 is refused even beside a valid day. It also
    // means default_as_of below gets a period within 1..12.
    if (query.period < 1 || query.period > 12) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.invalid_period", {{"period", std::to_string(query.period)}})));
    }
    // A given day wins over the period's month and is not compared with it: year 2024, period 3
    // and `as_of` 2024-04-02 value the items up to March at the rate of 2 April.
    if (query.as_of) {
        auto day = core::Date::parse_text(*query.as_of);
        if (!day) {
            return std::unexpected(
                core::DomainError::validation("Invalid as_of: " + std::string(core::message(day.error()))));
        }
        return *day;
    }
    // With the period already checked, nullopt can only come from a year without dates. Year 2024
    // and period 2 give 2024-02-29.
    auto day = reval::default_as_of(query.year, query.period);
    if (!day) return std::unexpected(core::DomainError::validation("Invalid as_of: input is out of range"));
    return *day;
}

// An absent text becomes a default json::Value instead of a left-out key, so every preview entry
// carries the same keys.
json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

namespace routes::currency {

api::HandlerResult list_rates(api::Context& ctx, api::Query<::currency::RatesQuery> query) {
    // ?1 switches the filter: without `from` it is 0 and all rows pass, with `from` it is 1 and ?2
    // decides. The limit applies after the filter, so a given currency gets its own 100 newest
    // rates. `from` is bound as sent, without the trimming and upper-casing of save_rate.
    auto rows = lift(ctx.pool().query(
        "SELECT id, from_currency, to_currency, rate, date FROM exchange_rates WHERE (?1 = 0 OR from_currency = ?2) "
        "ORDER BY date DESC, from_currency LIMIT 100",
        std::int64_t{query->from ? 1 : 0}, query->from.value_or("")));
    if (!rows) return failed(std::move(rows.error()));
    json::Value items = json::Value::array();
    for (const sqlite::Row& row : *rows) {
        json::Value item = json::Value::object();
        // A column that yields no value falls back to 0 or an empty text, so one such row does not
        // fail the whole list.
        item["id"] = row.get_at<std::int64_t>(0).value_or(0);
        item["from_currency"] = row.get_at<std::string>(1).value_or("");
        item["to_currency"] = row.get_at<std::string>(2).value_or("");
        // The rate is read and sent as text, so no floating-point step here can change its digits.
        item["rate"] = row.get_at<std::string>(3).value_or("");
        item["date"] = row.get_at<std::string>(4).value_or("");
        items.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

api::HandlerResult save_rate(api::Context& ctx, api::Json<::currency::SaveRateBody> body) {
    const auto from = currency_code(body->from_currency);
    // A body without `to_currency` means a rate to EUR, the same default that convert uses, so a
    // pair saved without it is found by a conversion without it.
    const auto to = currency_code(body->to_currency.value_or("EUR"));
    if (!from || !to) return failed(core::DomainError::validation("error.currency.invalid_code"));
    // A rate of zero or below would convert every amount to nothing, or turn its sign.
    const auto rate = ::currency::positive_rate(body->rate);
    if (!rate) return failed(core::DomainError::validation("error.currency.invalid_rate"));
    // Rates are ordered by their day as text: only the one written form orders as days do.
    const auto day = core::Date::parse(body->date);
    if (!day) return failed(core::DomainError::validation("error.currency.invalid_date"));
    // SQLite's REPLACE deletes the clashing row and inserts a new one, so a rate saved again may
    // get another id; nothing should hold on to the old one. Rate and day are written from their
    // parsed values, not from the text of the body.
    auto saved = lift(ctx.pool().execute(
        "INSERT OR REPLACE INTO exchange_rates (from_currency, to_currency, rate, date) VALUES (?1, ?2, ?3, ?4)", *from,
        *to, rate->to_string(), day->to_string()));
    if (!saved) return failed(std::move(saved.error()));
    return api::status_response("saved");
}

api::HandlerResult convert(api::Context& ctx, api::Query<::currency::ConvertQuery> query) {
    const std::string to = query->to.value_or("EUR");
    const core::Decimal& amount = query->amount;
    json::Value out = json::Value::object();
    out["amount"] = amount.to_string();
    // Equal codes are answered before the date is parsed or the database is read: no stored rate
    // is needed, and `date` is not checked. 100 from EUR to EUR gives rate "1" and converted
    // "100".
    if (query->from == to) {
        out["rate"] = "1";
        out["converted"] = amount.to_string();
        return api::json_response(out);
    }
    // Without a `date` the lookup gets the last day a four-digit year can hold, which no stored
    // rate should lie beyond, so the newest one is used. The result is dereferenced unchecked
    // because these constants form a real day.
    core::Date day = *core::Date::from_ymd(9999, 12, 31);
    if (query->date) {
        auto parsed = core::Date::parse_text(*query->date);
        if (!parsed) {
            return failed(core::DomainError::validation("Invalid date: " + std::string(core::message(parsed.error()))));
        }
        day = *parsed;
    }
    // The result has two layers: the outer one fails when the lookup itself fails, the inner one
    // is empty when no usable rate exists. Only the second is answered as not found.
    auto found = ::currency::lookup_rate(ctx.pool(), query->from, to, day);
    if (!found) return failed(std::move(found.error()));
    if (!*found) return failed(core::DomainError::not_found("Exchange rate", query->from + " -> " + to));
    // The product uses the rate as the lookup returned it, and one beyond the decimal range is
    // refused as a bad amount instead of being cut off.
    auto converted = amount.checked_mul((*found)->rate);
    if (!converted)
        return failed(core::DomainError::validation("Invalid amount: the converted amount is out of range"));
    // A derived rate can have a long tail of digits, so rate and result are each rounded to 6
    // places, but only after the multiplication. For 1000 at 0.90909090909 the reply shows rate
    // 0.909091 and converted 909.090909, whereas the shown rate times 1000 would be 909.091. A
    // rate that is not derived is shown unrounded.
    if ((*found)->derived) {
        out["rate"] = (*found)->rate.round_dp(6).to_string();
        out["converted"] = converted->round_dp(6).to_string();
    } else {
        out["rate"] = (*found)->rate.to_string();
        out["converted"] = converted->to_string();
    }
    return api::json_response(out);
}

api::HandlerResult list_providers(api::Context&) {
    json::Value provider = json::Value::object();
    // Taken from the rates service's own constant, so the id listed here cannot drift from the one
    // the service defines.
    provider["id"] = ::currency::rates_service::provider_id;
    provider["name"] = "ECB via Frankfurter";
    provider["description"] = "Daily exchange rates from the European Central Bank. Free, no API key needed.";
    provider["url"] = "https://www.frankfurter.app";
    provider["requires_key"] = false;
    json::Value out = json::Value::object();
    out["providers"] = json::Value::array({provider});
    return api::json_response(out);
}

api::HandlerResult fetch_rates(api::Context& ctx, api::Query<::currency::FetchRatesQuery> query) {
    // Optional fields are passed on unset, so defaults and checks are left to the service. The
    // reply therefore takes provider and date from the service's result, not from the query.
    auto fetched = ::currency::rates_service::fetch_rates(
        ctx.pool(),
        {.provider = query->provider, .base = query->base, .date = query->date, .currencies = query->currencies});
    if (!fetched) return failed(std::move(fetched.error()));
    json::Value out = json::Value::object();
    out["status"] = "fetched";
    out["provider"] = fetched->provider;
    out["source"] = "European Central Bank (ECB)";
    out["date"] = fetched->date;
    out["rates_saved"] = fetched->rates_saved;
    return api::json_response(out);
}

api::HandlerResult list_currencies(api::Context& ctx) {
    auto rows = lift(ctx.pool().query("SELECT code, name, symbol, decimals, active FROM currencies ORDER BY code"));
    if (!rows) return failed(std::move(rows.error()));
    json::Value items = json::Value::array();
    for (const sqlite::Row& row : *rows) {
        json::Value item = json::Value::object();
        item["code"] = row.get_at<std::string>(0).value_or("");
        item["name"] = row.get_at<std::string>(1).value_or("");
        item["symbol"] = row.get_at<std::string>(2).value_or("");
        // The fallback of 2 matches what save_currency stores when the body names no decimals.
        item["decimals"] = static_cast<std::int32_t>(row.get_at<std::int64_t>(3).value_or(2));
        // A missing value counts as switched off here, while save_currency stores a currency as
        // active when the body says nothing.
        item["active"] = row.get_at<std::int64_t>(4).value_or(0) != 0;
        items.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

api::HandlerResult save_currency(api::Context& ctx, api::Json<::currency::SaveCurrencyBody> body) {
    const auto code = currency_code(body->code);
    if (!code) return failed(core::DomainError::validation("error.currency.invalid_code"));
    // REPLACE writes the whole row, so left-out fields take their defaults and do not keep earlier
    // values: saving only code and name over an inactive currency with 0 decimals leaves it active
    // with 2. To change the active flag alone, use toggle_currency.
    auto saved = lift(ctx.pool().execute(
        "INSERT OR REPLACE INTO currencies (code, name, symbol, decimals, active) VALUES (?1, ?2, ?3, ?4, ?5)", *code,
        body->name, body->symbol.value_or(""), std::int64_t{body->decimals.value_or(2)},
        std::int64_t{body->active.value_or(true) ? 1 : 0}));
    if (!saved) return failed(std::move(saved.error()));
    json::Value out = json::Value::object();
    out["status"] = "saved";
    // The stored form is sent back, so a body with "usd" is answered with "USD".
    out["code"] = *code;
    return api::json_response(out);
}

api::HandlerResult delete_currency(api::Context& ctx, api::Query<::currency::CurrencyCodeQuery> query) {
    // Compared and deleted as sent: stored codes are upper case (the save route makes them so),
    // so " eur" or "eur" matches no row and EUR itself is the one code to refuse.
    const std::string code = query->code.value_or("");
    if (code == "EUR") return failed(core::DomainError::validation("error.currency.cannot_delete_base"));
    // The delete itself tells whether the code existed, through its count of changed rows; a
    // separate read before it would leave a gap for another writer. The statement names only the
    // currency list, not the exchange rates.
    auto deleted = lift(ctx.pool().execute("DELETE FROM currencies WHERE code = ?1", code));
    if (!deleted) return failed(std::move(deleted.error()));
    // A code no currency has: nothing changed, and the caller hears so.
    if (*deleted == 0) return failed(core::DomainError::not_found("Currency", code));
    return api::status_response("deleted");
}

api::HandlerResult sync_currencies(api::Context& ctx) {
    auto synced = ::currency::rates_service::sync_currencies(ctx.pool());
    if (!synced) return failed(std::move(synced.error()));
    json::Value out = json::Value::object();
    out["status"] = "synced";
    out["total_available"] = synced->total_available;
    out["added"] = synced->added;
    return api::json_response(out);
}

api::HandlerResult toggle_currency(api::Context& ctx, api::Json<::currency::ToggleCurrencyBody> body) {
    // Changes the flag only and leaves name, symbol and decimals alone. SQLite counts matched rows
    // even when the value stays the same, so switching on an active currency succeeds and is not
    // taken for an unknown code. The code is bound as sent, as in the delete.
    auto updated = lift(ctx.pool().execute("UPDATE currencies SET active = ?1 WHERE code = ?2",
                                           std::int64_t{body->active ? 1 : 0}, body->code));
    if (!updated) return failed(std::move(updated.error()));
    // As the delete: a code no currency has changed nothing, and the caller hears so.
    if (*updated == 0) return failed(core::DomainError::not_found("Currency", body->code));
    json::Value out = json::Value::object();
    out["status"] = "updated";
    out["code"] = body->code;
    out["active"] = body->active;
    return api::json_response(out);
}

api::HandlerResult revalue_preview(api::Context& ctx, api::Query<::currency::RevalueQuery> query) {
    auto day = valuation_day(*query);
    if (!day) return failed(std::move(day.error()));
    // Rates are looked up for the valuation day, while year and period limit which items count,
    // which is why both are passed.
    auto items = reval::compute(ctx.pool(), ctx.company_id(), query->year, query->period, *day);
    if (!items) return failed(std::move(items.error()));
    // A total beyond the decimal range fails the preview rather than leave items out of it.
    auto total = reval::total_delta(*items);
    if (!total) return failed(std::move(total.error()));
    json::Value list = json::Value::array();
    for (const reval::Item& item : *items) {
        json::Value entry = json::Value::object();
        entry["account_id"] = item.account_id;
        entry["relation_id"] = optional_text(item.relation_id);
        entry["invoice_ref"] = optional_text(item.invoice_ref);
        entry["currency"] = item.currency;
        entry["original_amount"] = item.original_amount.to_string();
        entry["historical_base"] = item.historical_base.to_string();
        entry["current_base"] = item.current_base.to_string();
        entry["delta"] = item.delta.to_string();
        list.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    // The settled day is sent back, so a caller who left out `as_of` sees which month end was
    // used.
    out["as_of"] = day->to_string();
    out["year"] = query->year;
    out["period"] = query->period;
    out["count"] = items->size();
    // The sum does not tell gain from loss, since a positive delta of a payable is a larger debt.
    // A receivable and a payable that each rise by 20.00 give 40.00 here, but the booking has a
    // gain of 20.00 and a loss of 20.00.
    out["total_delta"] = total->to_string();
    out["items"] = std::move(list);
    return api::json_response(out);
}

api::HandlerResult revalue_apply(api::Context& ctx, api::Query<::currency::RevalueQuery> query) {
    auto day = valuation_day(*query);
    if (!day) return failed(std::move(day.error()));
    // The items are computed anew, not taken from an earlier preview, so rates or bookings that
    // changed in between change what is booked. The requesting user is passed for the approval
    // rules.
    auto applied =
        reval::apply(ctx.pool(), ctx.company_id(), query->year, query->period, *day, api::requesting_user(ctx));
    if (!applied) return failed(std::move(applied.error()));
    json::Value out = json::Value::object();
    // No transaction id means success with nothing to book, for example when the same day is
    // applied again. The reply then has no totals and no approval part.
    if (!applied->transaction_id) {
        out["status"] = "no_adjustments";
        out["count"] = 0;
        return api::json_response(out);
    }
    out["status"] = "posted";
    out["transaction_id"] = *applied->transaction_id;
    out["count"] = applied->count;
    out["total_gain"] = applied->total_gain.to_string();
    out["total_loss"] = applied->total_loss.to_string();
    // This inner count is the number of approval requests opened, not of items; `hard_locked`
    // tells that the approval rules keep the booking unposted.
    out["approval"] = {{"count", applied->requests}, {"hard_locked", applied->held}};
    // Runs after apply has returned, so its write transaction is over and approvers hear only of a
    // booking that exists. Without requests there is nobody to notify.
    if (applied->requests > 0) {
        ::approvals::notify_booking_approvers(ctx.pool(), ctx.company_id(), *applied->transaction_id);
    }
    return api::json_response(out);
}

api::Router router() {
    api::Router r;
    // Paths are relative to the prefix the module is nested under. The GET routes name no
    // permission here; a new route that writes must name its own.
    r.get("/rates", &list_rates)
        .describe(
            "Lists the 100 newest exchange rates (of the currency `from` when given), newest day first, as "
            "`{\"items\": [...]}`.");
    r.post("/rates", &save_rate)
        .needs_administrator(admin_settings)
        .describe(
            "Stores the exchange rate of one currency pair on one day, replacing any earlier one, and answers "
            "`{\"status\": \"saved\"}`.");
    r.get("/convert", &convert)
        .describe(
            "Converts `amount` from `from` to `to` (left out: EUR) at the rate of `date` (left out: the newest) and "
            "answers the `amount`, `rate` and `converted` amount.");
    // A POST although its input is a query, because it stores rates.
    r.post("/fetch", &fetch_rates)
        .needs_administrator(admin_settings)
        .describe(
            "Fetches the day's rates of one base currency from the European Central Bank, stores them and answers the "
            "`date` and the count of `rates_saved`.");
    r.get("/providers", &list_providers)
        .describe(
            "Lists the exchange-rate providers the server can fetch from (the European Central Bank) as "
            "`{\"providers\": [...]}`.");
    r.get("/currencies", &list_currencies)
        .describe(
            "Lists every currency by code with its name, symbol, decimals and whether it is active, as `{\"items\": "
            "[...]}`.");
    r.post("/currencies", &save_currency)
        .needs_administrator(admin_settings)
        .describe("Adds or replaces one currency and answers `{\"status\": \"saved\", \"code\": ...}`.");
    r.del("/currencies/delete", &delete_currency)
        .needs_administrator(admin_settings)
        .describe(
            "Deletes the currency of `code` (never EUR) and answers `{\"status\": \"deleted\"}`; a code no currency "
            "has is answered 404.");
    r.post("/currencies/sync", &sync_currencies)
        .needs_administrator(admin_settings)
        .describe(
            "Adds the currencies the rates service knows and the list lacks, switched off, and answers how many are "
            "`added` of the `total_available`.");
    r.post("/currencies/toggle", &toggle_currency)
        .needs_administrator(admin_settings)
        .describe(
            "Switches one currency on or off and answers `{\"status\": \"updated\", \"code\": ..., \"active\": ...}`; "
            "a code no currency has is answered 404.");
    r.get("/revalue/preview", &revalue_preview)
        .describe(
            "Previews the revaluation of the company's open foreign-currency items at `as_of` without booking: each "
            "item's difference and the `total_delta`.");
    // Asks for the booking permission instead of an administrator, since the result belongs to one
    // company's ledger and not to the whole installation.
    r.post("/revalue/apply", &revalue_apply)
        .needs(booking_create)
        .describe(
            "Books the revaluation of the open foreign-currency items as one memorial booking; answers its "
            "`transaction_id` and total gain and loss, or `no_adjustments`.");
    return r;
}

}  // namespace routes::currency
