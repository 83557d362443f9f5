#pragma once
// The pure arithmetic of the annual figures: straight-line depreciation by calendar month, the
// small-scale investment deduction of the built-in bracket table, the report's Dutch amount
// notation and the reading of stored decimal texts. Nothing here reads the database.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"

namespace annual_report::figures {

// One asset's figures for one fiscal year.
struct DepreciationResult {
    core::Decimal depreciation_this_year;
    core::Decimal accumulated_depreciation;  // at the end of the year (of the disposal year after it)
    core::Decimal book_value_end_of_year;
    std::int64_t months_in_year = 0;
    bool fully_depreciated = false;
};

// Returns the fiscal year's figures, its months counted from `start_month` (1..12, as
// ledger::periods::layout_place places a day): method exactly "linear", at least one year and a
// year not before the purchase's fiscal year, else none; the yearly rate rounded to cents and the
// monthly one to four places before any month is counted, each year's amount rounded to cents and
// capped at what is left to depreciate. Pure.
[[nodiscard]] DepreciationResult compute_depreciation(const core::Decimal& purchase_price,
                                                      const core::Decimal& residual_value, core::Date purchase_date,
                                                      std::optional<core::Date> disposed_date, std::string_view method,
                                                      std::int64_t years, std::int32_t year, unsigned start_month);

// The deduction of one year's total investment.
struct KiaResult {
    std::int32_t rates_year = 2026;
    core::Decimal total_investment;
    core::Decimal kia_amount;  // whole euros: scale 0
    std::string rate_description;
    std::string source;
};

// Returns the deduction of the 2026 bracket table; nullopt for any other year (no table). Pure.
[[nodiscard]] std::optional<KiaResult> compute_kia(std::int32_t year, const core::Decimal& total);

// Returns the amount as the printed report shows it: "-" for zero, else cut (not rounded) to two
// decimals, "." between thousands, "," before the decimals, a negative between parentheses. Pure.
[[nodiscard]] std::string format_amount(const core::Decimal& amount);

// Returns the stored decimal text's value; zero when it does not read. Pure.
[[nodiscard]] core::Decimal decimal_or_zero(std::string_view text);

// Returns the value rounded half-even to two places when it has more; as it is otherwise. Pure.
[[nodiscard]] core::Decimal cents(const core::Decimal& value);

// Returns `percentage` percent of `base`, rounded half-even to cents; the plain 0 when either is
// zero. Pure.
[[nodiscard]] core::Decimal percent_of(const core::Decimal& base, const core::Decimal& percentage);

// One partner's terms of a year: the share of the result in percent and the interest allowance.
struct PartnerTerms {
    core::Decimal share_pct;
    core::Decimal interest;
};

// Returns each partner's share of the result, in the order given: the interest allowances come
// out of the result first and what is left is split by the shares, each rounded half-even to
// cents. When the shares make exactly 100 the last partner with a share takes the rounding cent,
// so that allowances and shares together are the result. Pure.
[[nodiscard]] std::vector<core::Decimal> split_result(const core::Decimal& result,
                                                      std::span<const PartnerTerms> partners);

// Returns the "%Y-%m-%d" date; Validation "Invalid date: <text>" otherwise (the empty text
// included). Pure.
[[nodiscard]] core::DomainResult<core::Date> parse_ymd_date(std::string_view text);

// Sums that stay exact; a sum beyond the decimal range becomes a Validation error rather than a
// wrong figure.
[[nodiscard]] core::DomainResult<core::Decimal> add(const core::Decimal& left, const core::Decimal& right);
[[nodiscard]] core::DomainResult<core::Decimal> subtract(const core::Decimal& left, const core::Decimal& right);

}  // namespace annual_report::figures
