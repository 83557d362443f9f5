#pragma once
// Pure rules of the booking templates: the recurrence step, the stored lines text and the
// transaction a template books on a date. No database; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/templates/records.hpp"

namespace templates {

// Returns the occurrence after `from`: 7 days for exactly "weekly"; else 3 months ("quarterly"),
// 12 ("yearly") or 1 (any other text), on `recurring_day` (clamped to 1..31) or from's day, lowered
// to the month's last day. nullopt only past the supported calendar.
[[nodiscard]] std::optional<core::Date> advance_run_date(const core::Date& from, std::string_view interval,
                                                         std::optional<std::int32_t> recurring_day);

// The years a recurring template's next run date may lie in: from the first year the reports
// compare with to the last year a date from outside may have.
inline constexpr std::int32_t first_run_year = 1900;
inline constexpr std::int32_t last_run_year = 9999;

// Returns the date of a next run date text when it is one in its stored form "YYYY-MM-DD" (the
// form the due query compares as text) within first_run_year..last_run_year; else Validation
// "error.template.invalid_next_run_date|template=<id>&date=<text>&min=1900-01-01&max=9999-12-31"
// (a "|" or "&" of the id or text a blank). Pure.
[[nodiscard]] core::DomainResult<core::Date> run_date_of(std::string_view template_id, std::string_view text);

// Returns the stored form of the lines: compact JSON, every key present (null when absent).
[[nodiscard]] std::string lines_text(const std::vector<TemplateLine>& lines);

// Returns the stored lines text parsed as any JSON value; null when it is not one whole JSON text.
[[nodiscard]] nlohmann::ordered_json lines_value(std::string_view text);

// Returns the transaction template `template_id` books on `date` in the company: described
// "Vaste boeking — <id>", year and period from the calendar date (the routes place it in the
// company's periods before booking), one line per template line.
// Storage "template lines invalid: ..." when the text is no list of lines; Validation for a
// side other than "Debit"/"Credit" or an amount that is no decimal (side tested first).
[[nodiscard]] core::DomainResult<ledger::Transaction> build_transaction(std::string_view company_id,
                                                                        std::string_view template_id,
                                                                        std::string_view journal_id,
                                                                        std::string_view lines, const core::Date& date);

}  // namespace templates
