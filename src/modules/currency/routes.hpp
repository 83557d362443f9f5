#pragma once
// The routes of the currency module under "/api/v1/currency": exchange rates with their lookup
// and conversion, the outside rates service, the currency list, and the revaluation of open
// foreign-currency items. Rates and currencies belong to the installation: writing them needs
// "admin.settings" in "default"; the revaluation booking needs "booking.create" in the company.

#include <cstdint>
#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace currency {

// Query of GET "/rates".
struct RatesQuery {
    std::optional<std::string> from;
};
constexpr auto describe(json::Tag<RatesQuery>) {
    return json::record<RatesQuery>("RatesQuery", json::optional("from", &RatesQuery::from));
}

// Body of POST "/rates".
struct SaveRateBody {
    std::string from_currency;
    std::optional<std::string> to_currency;
    std::string rate;
    std::string date;
};
constexpr auto describe(json::Tag<SaveRateBody>) {
    using R = SaveRateBody;
    return json::record<R>("SaveRateBody", json::required("from_currency", &R::from_currency),
                           json::optional("to_currency", &R::to_currency), json::required("rate", &R::rate),
                           json::required("date", &R::date));
}

// "Invalid amount: <reason>" for an amount to convert that is no decimal.
inline core::DomainError refuse_convert_amount(std::string_view written) {
    return core::DomainError::validation("Invalid amount: " + json::decimal_reason(written));
}

// Query of GET "/convert".
struct ConvertQuery {
    core::Decimal amount;
    std::string from;
    std::optional<std::string> to;
    std::optional<std::string> date;
};
constexpr auto describe(json::Tag<ConvertQuery>) {
    using R = ConvertQuery;
    return json::record<R>("ConvertQuery", json::required("amount", &R::amount).refused_as(&refuse_convert_amount),
                           json::required("from", &R::from), json::optional("to", &R::to),
                           json::optional("date", &R::date));
}

// Query of POST "/fetch".
struct FetchRatesQuery {
    std::optional<std::string> provider;
    std::optional<std::string> base;
    std::optional<std::string> date;
    std::optional<std::string> currencies;
};
constexpr auto describe(json::Tag<FetchRatesQuery>) {
    using R = FetchRatesQuery;
    return json::record<R>("FetchRatesQuery", json::optional("provider", &R::provider),
                           json::optional("base", &R::base), json::optional("date", &R::date),
                           json::optional("currencies", &R::currencies));
}

// Body of POST "/currencies".
struct SaveCurrencyBody {
    std::string code;
    std::string name;
    std::optional<std::string> symbol;
    std::optional<std::int32_t> decimals;
    std::optional<bool> active;
};
constexpr auto describe(json::Tag<SaveCurrencyBody>) {
    using R = SaveCurrencyBody;
    return json::record<R>("SaveCurrencyBody", json::required("code", &R::code), json::required("name", &R::name),
                           json::optional("symbol", &R::symbol), json::optional("decimals", &R::decimals),
                           json::optional("active", &R::active));
}

// Body of POST "/currencies/toggle".
struct ToggleCurrencyBody {
    std::string code;
    bool active = false;
};
constexpr auto describe(json::Tag<ToggleCurrencyBody>) {
    using R = ToggleCurrencyBody;
    return json::record<R>("ToggleCurrencyBody", json::required("code", &R::code),
                           json::required("active", &R::active));
}

// Query of DELETE "/currencies/delete".
struct CurrencyCodeQuery {
    std::optional<std::string> code;
};
constexpr auto describe(json::Tag<CurrencyCodeQuery>) {
    return json::record<CurrencyCodeQuery>("CurrencyCodeQuery", json::optional("code", &CurrencyCodeQuery::code));
}

// Query of the revaluation preview and apply.
struct RevalueQuery {
    std::int32_t year = 0;
    std::uint8_t period = 0;
    std::optional<std::string> as_of;
};
constexpr auto describe(json::Tag<RevalueQuery>) {
    using R = RevalueQuery;
    return json::record<R>("RevalueQuery", json::required("year", &R::year), json::required("period", &R::period),
                           json::optional("as_of", &R::as_of));
}

}  // namespace currency

namespace routes::currency {

// GET "/rates": the 100 newest rates, newest day first, then by from-currency.
[[nodiscard]] api::HandlerResult list_rates(api::Context& ctx, api::Query<::currency::RatesQuery> query);
// POST "/rates": stores one rate (codes trimmed and upper-cased, a positive rate, a real day).
[[nodiscard]] api::HandlerResult save_rate(api::Context& ctx, api::Json<::currency::SaveRateBody> body);
// GET "/convert": the amount at the rate of the day; NotFound "Exchange rate" without a usable one.
[[nodiscard]] api::HandlerResult convert(api::Context& ctx, api::Query<::currency::ConvertQuery> query);
// GET "/providers": the one rates provider.
[[nodiscard]] api::HandlerResult list_providers(api::Context& ctx);
// POST "/fetch": fetches and stores the rates service's rates of one base currency.
[[nodiscard]] api::HandlerResult fetch_rates(api::Context& ctx, api::Query<::currency::FetchRatesQuery> query);
// GET "/currencies": every currency by code.
[[nodiscard]] api::HandlerResult list_currencies(api::Context& ctx);
// POST "/currencies": adds or replaces one currency.
[[nodiscard]] api::HandlerResult save_currency(api::Context& ctx, api::Json<::currency::SaveCurrencyBody> body);
// DELETE "/currencies/delete": removes the currency of the code exactly as sent; "EUR" is refused.
[[nodiscard]] api::HandlerResult delete_currency(api::Context& ctx, api::Query<::currency::CurrencyCodeQuery> query);
// POST "/currencies/sync": adds the rates service's currencies the list lacks, switched off.
[[nodiscard]] api::HandlerResult sync_currencies(api::Context& ctx);
// POST "/currencies/toggle": switches a currency on or off.
[[nodiscard]] api::HandlerResult toggle_currency(api::Context& ctx, api::Json<::currency::ToggleCurrencyBody> body);
// GET "/revalue/preview": the company's revaluation items; writes nothing.
[[nodiscard]] api::HandlerResult revalue_preview(api::Context& ctx, api::Query<::currency::RevalueQuery> query);
// POST "/revalue/apply": books the revaluation items as one memorial booking.
[[nodiscard]] api::HandlerResult revalue_apply(api::Context& ctx, api::Query<::currency::RevalueQuery> query);

// Returns the router the module nests at "/api/v1/currency".
[[nodiscard]] api::Router router();

}  // namespace routes::currency
