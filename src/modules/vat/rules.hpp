#pragma once
// Pure rules of the VAT routes: the period types and numbers a filing mark may name, the range of
// a code's rate, the grouping of stored
// box rows into return boxes, the snapshot text of a filing, the effective-rate answers, the ICP
// listing and its CSV, the small-business scheme's levels, the margin rule and the worksheet's
// amounts and advice. No I/O; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/vat/records.hpp"

namespace vat::rules {

// Returns true for exactly "month", "quarter" or "year" (no trimming, no case folding).
[[nodiscard]] bool is_period_type(std::string_view period_type) noexcept;

// Validation "error.vat.invalid_period|period_type=<type>&period_number=<n>" unless `period_number`
// lies within the periods of `period_type` ("month" 1 to 12, "quarter" 1 to 4, "year" 1); the
// type itself is not judged here (is_period_type).
[[nodiscard]] core::DomainResult<void> refuse_period_number(std::string_view period_type, std::int64_t period_number);

// Validation "error.vat.invalid_rate|rate=<rate>" unless the rate (a percentage) lies from 0 to 100.
[[nodiscard]] core::DomainResult<void> refuse_rate(const core::Decimal& rate);

// Returns the boxes of rows read in box, then account order: one box per run of equal
// `rubriek`, its accounts in row order, its description that of its first row.
[[nodiscard]] std::vector<ReturnBox> group_boxes(const std::vector<BoxAccountRow>& rows);

// Returns the compact JSON text stored for a filing's box amounts; nullopt when none was sent
// or it was null.
[[nodiscard]] std::optional<std::string> snapshot_text(const std::optional<nlohmann::ordered_json>& rubrieken);

// Returns the parsed snapshot; nullopt for no text or a text that is not JSON.
[[nodiscard]] std::optional<nlohmann::ordered_json> parse_snapshot(const std::optional<std::string>& text);

// Returns the answer of a period that matched the date.
[[nodiscard]] EffectiveRate matched_rate(std::string vat_code_id, std::string date, PeriodMatch match);

// Returns the answer when no period matched: the code's own rate, "valid_from" "fallback" and
// no "valid_to".
[[nodiscard]] EffectiveRate fallback_rate(std::string vat_code_id, std::string date, const core::Decimal& code_rate);

}  // namespace vat::rules

namespace vat::rules {

// Returns the decimal with exactly two places, further digits cut off (not rounded), "-" when
// negative, point as separator: 100.009 gives "100.00", -0.019 gives "-0.01", 5 gives "5.00".
[[nodiscard]] std::string two_decimals(const core::Decimal& value);

// Returns the pieces of a comma-separated list, each trimmed of Unicode white space, empty pieces
// dropped; order and repeats kept.
[[nodiscard]] std::vector<std::string> split_account_list(std::string_view text);

// Returns one ICP warning {"account_id", "issue": "account_not_in_chart", "setting"} for each
// account of the goods and then the services list that `chart` (the company's account ids) does
// not hold, in the lists' order, each account once: the setting to set so that the listing reads
// the company's EU turnover.
[[nodiscard]] nlohmann::ordered_json icp_account_warnings(const std::vector<std::string>& goods_accounts,
                                                          const std::vector<std::string>& services_accounts,
                                                          const std::vector<std::string>& chart);

// Returns the ICP listing of a quarter (year, quarter, period, items, warnings and totals, keys in
// that order) worked out from its booked lines. `quarter` must be 1..4 (checked by the caller).
// A line without its amount is Storage "Invalid amount in DB: ..."; a total beyond the decimal
// range is Validation "ICP totals exceed the supported amount range".
[[nodiscard]] core::DomainResult<nlohmann::ordered_json> icp_listing(std::int32_t year, unsigned quarter,
                                                                     const std::vector<IcpLine>& lines,
                                                                     const std::vector<std::string>& goods_accounts);

// Returns the ICP listing's CSV text: header, one line per item, the totals line; ";" separated,
// every line ended by "\n"; amounts with a decimal comma. Country, VAT number and relation name
// are text cells of the CSV writer (a formula start neutralised); the name, its ";" turned
// into ",", always quoted with inner quotes doubled.
[[nodiscard]] std::string icp_csv(const nlohmann::ordered_json& listing);

// The small-business scheme's figures of one year.
struct KorFigures {
    core::Decimal turnover;
    core::Decimal percentage;
    core::Decimal remaining;
    std::string warning_level;
};

// Returns turnover (credit minus debit), its percentage of a positive threshold (one place, ties
// to even; 0 otherwise), the room left (threshold minus turnover, 0 when not positive) and the
// warning level ("none" when off; else "exceeded" from 100, "warning" from 80, "notice" from 50).
// A difference beyond the decimal range is Validation "Turnover exceeds the supported amount range".
[[nodiscard]] core::DomainResult<KorFigures> kor_figures(const core::Decimal& debit, const core::Decimal& credit,
                                                         const core::Decimal& threshold, bool enabled);

// Returns (margin, VAT on margin) of a purchase and a sale price: margin = sale - purchase
// unrounded; VAT 0 when the margin is not positive, else margin - round2(margin / 1.21), rounded
// to two places, ties to even. A margin beyond the decimal range is Validation "Margin exceeds the
// supported amount range".
[[nodiscard]] core::DomainResult<std::pair<core::Decimal, core::Decimal>> margin_vat(const core::Decimal& purchase,
                                                                                     const core::Decimal& sale);

// As margin_vat, but the VAT is margin × 21 ÷ 121 carried to the decimal's full precision, not
// rounded to cents: the figure a bulk recompute stores.
[[nodiscard]] core::DomainResult<std::pair<core::Decimal, core::Decimal>> margin_vat_exact(
    const core::Decimal& purchase, const core::Decimal& sale);

// Returns the decimal of an amount text read from the database (no trimming); Storage
// "Invalid amount in DB: '<text>'" when it does not read.
[[nodiscard]] core::DomainResult<core::Decimal> stored_amount(std::string_view text);

// Returns the amount of a worksheet text: trimmed, every "," read as ".", zero when it does not read.
[[nodiscard]] core::Decimal worksheet_amount(std::string_view text);

// Returns the worksheet's advice on a total difference: a separate supplementary return for more
// than EUR 1.000 either way, the next regular return for a smaller one; empty for no difference.
[[nodiscard]] std::string_view suppletie_advice(const core::Decimal& difference);

// Returns the decimal with exactly two places (cut off), "-" when negative, a comma as separator.
[[nodiscard]] std::string decimal_comma(const core::Decimal& value);

// Returns the words of a text gathered into lines of at most 95 bytes (a longer single word
// stands alone), joined by single spaces.
[[nodiscard]] std::vector<std::string> wrap_words(std::string_view text);

}  // namespace vat::rules
