/*
 * Computes the report's amounts with checked decimal steps and keeps no state between calls.
 * Depreciation, the investment deduction and the partners' split replace an overflowing step with
 * a fallback, such as zero or the value before the step, and so report no error. The sums and the
 * date reader at the end return a DomainResult instead, which the caller has to test. Rounding
 * sits at fixed steps, and moving one changes the cents.
 */
#include "modules/annual_report/figures.hpp"

#include <algorithm>

#include "modules/ledger/public/periods.hpp"

namespace annual_report::figures {

namespace {

using core::Decimal;
using core::DomainError;

// A product beyond the decimal range counts as zero.
Decimal times(const Decimal& left, const Decimal& right) { return left.checked_mul(right).value_or(Decimal{}); }

DomainError out_of_range() { return DomainError::validation("error.amount_out_of_range"); }

// 2026 bracket table; bounds belong to the row below them.
const Decimal bound_none = Decimal::from_integer(2900);
const Decimal bound_percentage = Decimal::from_integer(71683);
const Decimal bound_fixed = Decimal::from_integer(132746);
const Decimal bound_tapering = Decimal::from_integer(398236);
const Decimal fixed_deduction = Decimal::from_integer(20072);

}  // namespace

// Walks from the purchase year up to the year asked, because each year's cap depends on what the
// earlier years took. For a price of 1000, a residual value of 100, 3 years and a purchase in
// period 4, the monthly amount is 25: the years take 225, 300 and 300, and the fourth takes the
// remaining 75.
DepreciationResult compute_depreciation(const Decimal& purchase_price, const Decimal& residual_value,
                                        core::Date purchase_date, std::optional<core::Date> disposed_date,
                                        std::string_view method, std::int64_t years, std::int32_t year,
                                        unsigned start_month) {
    DepreciationResult none{Decimal{}, Decimal{}, purchase_price, 0, false};
    const ledger::periods::PeriodPlace purchase = ledger::periods::layout_place(purchase_date, start_month);
    if (method != "linear" || years < 1 || year < purchase.fiscal_year) return none;
    const auto base = purchase_price.checked_sub(residual_value);
    if (!base) return none;
    // A residual value at or above the price leaves nothing to write off: the asset counts as
    // fully depreciated while its book value stays the purchase price.
    if (base->is_zero() || base->is_negative()) {
        none.fully_depreciated = true;
        return none;
    }
    const auto yearly = base->checked_div(Decimal::from_integer(years));
    if (!yearly) return none;
    // Rounding here can leave a remainder for a later year. A base of 1000 over 3 years gives
    // 333.33 a year and 27.7775 a month; three full years make 999.99, and the fourth takes the
    // last 0.01.
    const Decimal annual = yearly->round_dp(2);
    const Decimal monthly = annual.checked_div(Decimal::from_integer(12)).value_or(Decimal{}).round_dp(4);
    // A plain value beside a flag: g++ at -O3 takes an optional's members for uninitialised here.
    const bool is_disposed = disposed_date.has_value();
    const ledger::periods::PeriodPlace disposed =
        is_disposed ? ledger::periods::layout_place(*disposed_date, start_month) : ledger::periods::PeriodPlace{};
    // After a disposal the walk stops at the disposal year. Asked for 2026 with a disposal in
    // 2024, it never reaches 2026, so that year's amount and months stay zero while the
    // accumulated total is kept.
    const std::int64_t last = is_disposed && disposed.fiscal_year < year ? disposed.fiscal_year : year;
    Decimal accumulated;
    Decimal this_year;
    std::int64_t months_this_year = 0;
    // Years are counted in 64 bits, and once nothing is left to depreciate (or nothing ever
    // accrues) the years up to the last add nothing: the walk goes straight on to the last, so it
    // takes as many steps as the asset has years of depreciation, whatever year is asked for.
    for (std::int64_t y = purchase.fiscal_year; y <= last; ++y) {
        const unsigned first_month = y == purchase.fiscal_year ? purchase.period_number : 1;
        const unsigned last_month = is_disposed && disposed.fiscal_year == y ? disposed.period_number : 12;
        // A disposal period before the purchase period in the same year adds nothing; without this
        // check the unsigned subtraction below would wrap.
        if (last_month < first_month) continue;
        // Both end periods count in full, so bought and disposed of in period 4 makes one month.
        const std::int64_t months = static_cast<std::int64_t>(last_month - first_month + 1);
        Decimal amount = times(monthly, Decimal::from_integer(months)).round_dp(2);
        const Decimal left = base->checked_sub(accumulated).value_or(Decimal{});
        if (amount > left) amount = left;
        accumulated = accumulated.checked_add(amount).value_or(accumulated);
        // The months are those held, even when the cap cut the amount to less.
        if (y == year) {
            this_year = amount;
            months_this_year = months;
        }
        // The loop's own increment then lands on the last year, which still runs so that its
        // months are recorded. The test y + 1 < last lets the jump go forward only; without it the
        // last year would repeat forever.
        if (y + 1 < last && (accumulated >= *base || monthly.is_zero())) y = last - 1;
    }
    return DepreciationResult{this_year, accumulated, purchase_price.checked_sub(accumulated).value_or(purchase_price),
                              months_this_year, accumulated >= *base};
}

std::optional<KiaResult> compute_kia(std::int32_t year, const Decimal& total) {
    if (year != 2026) return std::nullopt;
    KiaResult result;
    result.total_investment = total;
    result.source = "Belastingdienst — Kleinschaligheidsinvesteringsaftrek 2026 (overgenomen 2026-05-22)";
    Decimal deduction;
    if (total <= bound_none) {
        result.rate_description = "geen aftrek (investering t/m €2.900)";
    } else if (total <= bound_percentage) {
        // The factor is 28 at scale 2, that is 0.28: a total of 10000 gives 2800.
        deduction = times(total, *Decimal::from_scaled(28, 2)).round_dp(0);
        result.rate_description = "28% van het investeringsbedrag";
    } else if (total <= bound_fixed) {
        deduction = fixed_deduction;
        result.rate_description = "vast bedrag €20.072";
    } else if (total <= bound_tapering) {
        // The factor below is 0.0756. A total of 232746 lies 100000 above the bound, so 7560 comes
        // off 20072 and 12512 remains.
        const Decimal above = total.checked_sub(bound_fixed).value_or(Decimal{});
        const Decimal taken = times(above, *Decimal::from_scaled(756, 4)).round_dp(0);
        deduction = fixed_deduction.checked_sub(taken).value_or(Decimal{});
        if (deduction.is_negative()) deduction = Decimal{};
        result.rate_description = "€20.072 minus 7,56% van het deel boven €132.746";
    } else {
        result.rate_description = "geen aftrek (investering boven €398.236)";
    }
    // Whole euros always: a product of scale 0 after rounding, written without a point.
    result.kia_amount = deduction.rescale(0).value_or(deduction);
    return result;
}

// Turns -1234567.899 into "(1.234.567,89)". Zero is tested before the cut, so 0.004 prints as
// "0,00" and not as "-".
std::string format_amount(const Decimal& amount) {
    if (amount.is_zero()) return "-";
    const Decimal cut = amount.abs().rescale(2, Decimal::RoundingMode::TowardZero).value_or(amount.abs());
    const std::string plain = cut.to_string();
    const std::size_t point = plain.find('.');
    const std::string whole = plain.substr(0, point);
    const std::string fraction = point == std::string::npos ? "00" : plain.substr(point + 1);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A point goes in wherever the digits still to come are a multiple of three; i > 0
        // prevents a leading one.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
        grouped += whole[i];
    }
    std::string text = grouped + "," + fraction;
    return amount.is_negative() ? "(" + text + ")" : text;
}

Decimal decimal_or_zero(std::string_view text) { return Decimal::parse(text).value_or(Decimal{}); }

// Multiplies before dividing and rounds once at the end, so no precision is lost in between. An
// overflow gives zero.
Decimal percent_of(const Decimal& base, const Decimal& percentage) {
    // A percentage of nothing gives the plain 0, not a zero carried to the other factor's scale.
    if (percentage.is_zero() || base.is_zero()) return Decimal{};
    return base.checked_mul(percentage)
        .and_then([](const Decimal& product) { return product.checked_div(Decimal::from_integer(100)); })
        .value_or(Decimal{})
        .round_dp(2);
}

// The returned shares leave the interest out. With a result of 100.05 and allowances of 60 and 40,
// 0.05 is left; two halves of 0.025 each round to 0.02, and the last partner gets the missing
// cent, 0.03. Allowances above the result make the rest negative, and it is split the same way as
// a loss.
std::vector<Decimal> split_result(const Decimal& result, std::span<const PartnerTerms> partners) {
    Decimal rest = result;
    Decimal total_share;
    for (const PartnerTerms& partner : partners) {
        rest = rest.checked_sub(partner.interest).value_or(rest);
        total_share = total_share.checked_add(partner.share_pct).value_or(total_share);
    }
    const Decimal hundred = Decimal::from_integer(100);
    std::vector<Decimal> shares;
    shares.reserve(partners.size());
    Decimal handed_out;
    std::optional<std::size_t> last_with_share;
    for (std::size_t i = 0; i < partners.size(); ++i) {
        const Decimal share = percent_of(rest, partners[i].share_pct);
        // A partner without a share is passed over, so the remainder never lands on him.
        if (!partners[i].share_pct.is_zero() && !rest.is_zero()) last_with_share = i;
        handed_out = handed_out.checked_add(share).value_or(handed_out);
        shares.push_back(share);
    }
    // Shares that total 90 leave a tenth undivided on purpose of the terms, not through rounding,
    // so nothing is added then.
    if (last_with_share && total_share == hundred) {
        const Decimal left = rest.checked_sub(handed_out).value_or(Decimal{});
        Decimal& last = shares[*last_with_share];
        last = last.checked_add(left).value_or(last);
    }
    return shares;
}

Decimal cents(const Decimal& value) { return value.scale() > 2 ? value.round_dp(2) : value; }

core::DomainResult<core::Date> parse_ymd_date(std::string_view text) {
    auto parsed = core::Date::parse(text);
    if (!parsed) return std::unexpected(DomainError::validation("Invalid date: " + std::string(text)));
    return *parsed;
}

// Unlike the fallbacks above, an overflow here reaches the caller as an error.
core::DomainResult<Decimal> add(const Decimal& left, const Decimal& right) {
    auto sum = left.checked_add(right);
    if (!sum) return std::unexpected(out_of_range());
    return *sum;
}

core::DomainResult<Decimal> subtract(const Decimal& left, const Decimal& right) {
    auto difference = left.checked_sub(right);
    if (!difference) return std::unexpected(out_of_range());
    return *difference;
}

}  // namespace annual_report::figures
