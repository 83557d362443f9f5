/*
 * Restates one payment or refund amount in a company's base currency. in_base_currency reads that
 * currency from the settings, then tries three sources in order: the amount itself, the service's
 * own settlement, the company's rate of the day. The first that applies decides, and an empty
 * gross tells the caller that no conversion was found.
 */
#include "modules/payment_providers/base_amounts.hpp"

#include "core/date.hpp"
#include "core/text.hpp"
#include "modules/currency/public/rates.hpp"
#include "shared/settings.hpp"

namespace integrations::payments {
namespace {

bool same_currency(std::string_view code, std::string_view base) {
    return code.empty() || core::ascii_upper(code) == core::ascii_upper(base);
}

// The amount at the company's rate of its day, in cents; none without a rate.
std::optional<core::Decimal> at_company_rate(sqlite::Connection& db, const ServiceAmounts& amounts,
                                             std::string_view base) {
    const auto day = core::Date::parse(amounts.day);
    if (!day) return std::nullopt;
    // Both a failed lookup and a lookup without a rate give none. The rate counts base units per
    // foreign unit: USD 110.00 at 0.925 gives 101.75.
    auto rate = currency::valuation_rate(db, core::ascii_upper(amounts.currency), core::ascii_upper(base), *day);
    if (!rate || !*rate) return std::nullopt;
    auto value = amounts.amount.checked_mul(**rate);
    if (!value) return std::nullopt;
    return value->rescale(2);
}

}  // namespace

BaseAmounts in_base_currency(sqlite::Pool& pool, std::string_view company_id, const ServiceAmounts& amounts) {
    BaseAmounts out;
    auto connection = pool.acquire();
    const std::string base =
        connection ? storage_sqlite::get_setting(**connection, company_id, "base_currency", "EUR") : "EUR";
    const std::string_view settled_in =
        amounts.settlement_currency.empty() ? std::string_view(amounts.currency) : amounts.settlement_currency;
    if (same_currency(amounts.currency, base)) {
        out.gross = amounts.amount;
        if (same_currency(settled_in, base)) out.settled = amounts.settlement_amount;
        return out;
    }
    out.foreign = core::ascii_upper(amounts.currency) + " " + amounts.amount.to_string();
    // USD 110.00 settled as gross 101.20 and net 98.00 gives those two, a fee of 3.20; with the
    // net alone both fields are 98.00 and no fee shows.
    if (same_currency(settled_in, base) && (amounts.settlement_gross || amounts.settlement_amount)) {
        out.gross = amounts.settlement_gross ? amounts.settlement_gross : amounts.settlement_amount;
        out.settled = amounts.settlement_amount;
        return out;
    }
    if (connection) out.gross = at_company_rate(**connection, amounts, base);
    return out;
}

}  // namespace integrations::payments
