#pragma once
// What the review aids and reminders read of a company's VAT: the accounts its VAT codes book on,
// the calendar periods whose return is recorded as filed and when the next return is due. One
// pooled connection per call; thread-safe.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace vat::filing {

// Returns every account named as account-to-pay or account-to-claim by a VAT code of the company;
// values stored as something other than text are skipped. Storage on failure.
[[nodiscard]] core::DomainResult<std::set<std::string>> vat_accounts(sqlite::Pool& pool, std::string_view company_id);

// How often a company files its return. The periods are the law's, calendar months or calendar
// quarters, whatever month its fiscal year starts in; a return's stored year and number name them.
enum class Frequency { Monthly, Quarterly };

// One calendar return period: a month (number 1..12) or a quarter (1..4) of a calendar year.
struct CalendarPeriod {
    std::int32_t year = 0;
    unsigned number = 0;
    Frequency frequency = Frequency::Quarterly;

    // The period's first and last day; nullopt beyond the date type.
    [[nodiscard]] std::optional<core::Date> first_day() const;
    [[nodiscard]] std::optional<core::Date> last_day() const;
    // The day its return is due: the last day of the month after the period.
    [[nodiscard]] std::optional<core::Date> deadline() const;
    // The period before it and the one after it, of the same frequency.
    [[nodiscard]] CalendarPeriod previous() const;
    [[nodiscard]] CalendarPeriod next() const;

    [[nodiscard]] bool operator==(const CalendarPeriod&) const = default;
};

// The calendar period of `frequency` that holds `day`. Pure.
[[nodiscard]] CalendarPeriod calendar_period_holding(core::Date day, Frequency frequency);

// The nearest return deadline on or after `day` for a filer of `frequency`: the period whose
// return it is, and the whole days to it (0 on the deadline). Quarterly: 31 January, 30 April,
// 31 July, 31 October; monthly: the last day of every month. Pure.
struct Deadline {
    CalendarPeriod period;
    std::int64_t days = 0;
};
[[nodiscard]] Deadline next_deadline(core::Date day, Frequency frequency);

// The company's returns on record as filed: the frequency it files in, monthly when its latest
// monthly or quarterly return on record (by the period's end; a month and a quarter ending
// together count as monthly) is a monthly one, else quarterly (also with none on record); and the
// calendar months those returns cover, of either frequency, so that a filer who changed frequency
// has the periods before the change filed as well. Yearly returns are not read.
struct FiledReturns {
    Frequency frequency = Frequency::Quarterly;
    std::set<std::int64_t> months;  // year * 12 + month - 1

    // Whether returns on record cover every month of the period, whatever their frequency.
    [[nodiscard]] bool contains(const CalendarPeriod& period) const;
    // Whether a return on record covers the month of `day`.
    [[nodiscard]] bool covers(core::Date day) const;
};
// Storage on failure.
[[nodiscard]] core::DomainResult<FiledReturns> filed_returns(sqlite::Pool& pool, std::string_view company_id);

// Returns the number of the company's returns on record, of every type, whose period shares a day
// with `first`..`last` (a fiscal year's days). A return's year and number name a calendar period
// (quarter 1 is January to March), so a fiscal year from April counts the quarters from April to
// the next March. On the caller's connection (inside its transaction, if it has one open).
// Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> returns_on_record(sqlite::Connection& connection,
                                                                 std::string_view company_id, core::Date first,
                                                                 core::Date last);

}  // namespace vat::filing
