#pragma once
// The books' fiscal periods (table fiscal_periods): twelve monthly periods per fiscal year, their
// status, and the period close. A booking lands in a period only while its row is absent or Open;
// the writer reads that status inside its own IMMEDIATE transaction, so a status written here under
// an IMMEDIATE transaction is seen by every booking that commits after it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Open and closed period counts of one fiscal year.
struct YearStatusCounts {
    std::int64_t open = 0;
    std::int64_t closed = 0;
};

namespace periods {
// Decodes a fiscal_periods row; a bad status is Storage "Invalid period status: <text>", a bad
// date "Invalid date: <reason>".
[[nodiscard]] core::DomainResult<ledger::FiscalPeriod> row_to_period(const sqlite::Row& row);
// The start month 1..12 from the setting text: digits with one optional leading '+'; text that
// does not parse as an unsigned 32-bit number gives 1, numbers are clamped to 1..12.
[[nodiscard]] unsigned start_month_from_setting(std::string_view text);
// The company's fiscal_year_start_month setting as start_month_from_setting reads it; never fails.
[[nodiscard]] unsigned start_month_of(sqlite::Pool& pool, std::string_view company_id);
// Inserts the year's missing periods (Open) laid out from `start_month` (1..12) on the caller's
// connection, leaving existing rows as they are; a year whose dates the date type cannot hold is
// Validation, a failing insert Storage.
[[nodiscard]] core::DomainResult<void> ensure_fiscal_periods(sqlite::Connection& connection,
                                                             std::string_view company_id, std::int32_t fiscal_year,
                                                             unsigned start_month);
// As PeriodRepository::get_period, read on the caller's connection (inside its transaction).
[[nodiscard]] core::DomainResult<std::optional<ledger::FiscalPeriod>> get_period(sqlite::Connection& connection,
                                                                                 std::string_view company_id,
                                                                                 std::int32_t fiscal_year,
                                                                                 std::uint8_t period_number);
// Counts the year's Closed periods on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> count_closed_in_year(sqlite::Connection& connection,
                                                                    std::string_view company_id,
                                                                    std::int32_t fiscal_year);
// Whether the year holds a booking (posted or not) and is not closed: it has no period rows or
// one of them is Open. On the caller's connection (inside its transaction); Storage on failure.
[[nodiscard]] core::DomainResult<bool> booked_and_open(sqlite::Connection& connection, std::string_view company_id,
                                                       std::int32_t fiscal_year);
// Sets every period of the year to `status` on the caller's connection (inside its write
// transaction); returns how many rows changed status. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> set_year_status(sqlite::Connection& connection,
                                                               std::string_view company_id, std::int32_t fiscal_year,
                                                               formats::PeriodStatus status);

// One period of a fiscal year by its number and its days ("YYYY-MM-DD", both inclusive).
struct PeriodDays {
    std::uint8_t number = 0;
    std::string start_date;
    std::string end_date;

    // The calendar month (1..12) the period's first day lies in, which names the period to a
    // reader ("jul" for the first period of a July year); 0 when the day does not read.
    [[nodiscard]] unsigned calendar_month() const;

    [[nodiscard]] bool operator==(const PeriodDays&) const = default;
};

// The days a fiscal year covers, period by period.
struct YearDays {
    std::int32_t fiscal_year = 0;
    std::vector<PeriodDays> periods;  // by number; empty only for a year the date type cannot hold

    // The first and last day of the year ("" when it has no periods).
    [[nodiscard]] std::string first_day() const;
    [[nodiscard]] std::string last_day() const;
    // The calendar month (1..12) in which the year's first period starts; 1 when it has no periods.
    [[nodiscard]] unsigned start_month() const;
    // The number of the period that holds `day` ("YYYY-MM-DD"), nullopt when the day lies outside the year.
    [[nodiscard]] std::optional<std::uint8_t> period_of(std::string_view day) const;
    // Whether the year's days hold `day` ("YYYY-MM-DD").
    [[nodiscard]] bool holds(std::string_view day) const;
    // How many of the year's periods ended before `day` ("YYYY-MM-DD"): 0 up to the last day of
    // its first period, 12 once the year is over. The period holding `day` is under way and not
    // counted.
    [[nodiscard]] unsigned periods_ended_before(std::string_view day) const;
};

// The twelve periods of `fiscal_year` as generation lays them out from `start_month` (1..12);
// none when the year's dates are beyond the date type. Pure.
[[nodiscard]] YearDays layout_year(std::int32_t fiscal_year, unsigned start_month);

// The year's days as its stored periods 1..12 give them; a period without a row is laid out from
// the company's fiscal_year_start_month. Read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<YearDays> year_days(sqlite::Connection& connection, std::string_view company_id,
                                                     std::int32_t fiscal_year);
// As year_days on one pooled connection.
[[nodiscard]] core::DomainResult<YearDays> year_days(sqlite::Pool& pool, std::string_view company_id,
                                                     std::int32_t fiscal_year);

// The first and last day of a fiscal year.
struct YearBounds {
    core::Date first;
    core::Date last;
};

// The fiscal year's first and last day as year_days gives them. A year whose days the date type
// cannot hold falls back to 1 January and 31 December, and where those cannot be formed either,
// to make_date's Validation "error.invalid_date|year=..&month=..&day=..". Storage on failure.
[[nodiscard]] core::DomainResult<YearBounds> year_bounds(sqlite::Pool& pool, std::string_view company_id,
                                                         std::int32_t fiscal_year);

// Lays out anew from `start_month` (1..12) every fiscal year of the company whose days (as
// year_days gives them before the start month changes) differ from that layout, on the caller's
// connection inside its IMMEDIATE transaction: each stored period keeps its number and
// description and takes its new days. A year that would move while it holds a booking (posted or
// not) or a closed period refuses the whole change, before anything is written, with Validation
// "error.settings.fiscal_year_has_bookings|fiscal_year=<year>&start_month=<month>" or
// "error.settings.fiscal_year_has_closed_periods|..." for the earliest such year: so no booked
// date falls between two years and no closed day opens again. Returns the years laid out anew,
// ascending. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::int32_t>> lay_out_years_anew(sqlite::Connection& connection,
                                                                               std::string_view company_id,
                                                                               unsigned start_month);

// The ids of every company that holds fiscal years (period rows or bookings), ascending, on the
// caller's connection (inside its transaction); Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> companies_with_years(sqlite::Connection& connection);

// The fiscal year and period that hold a day.
struct PeriodPlace {
    std::int32_t fiscal_year = 0;
    std::uint8_t period_number = 0;
};

// A calendar month, its year in 64 bits so that months beyond the date type's years are named too.
struct CalendarMonth {
    std::int64_t year = 0;
    unsigned month = 1;
};

// The calendar month of period `number` (1..12) of `fiscal_year` laid out from `start_month`
// (1..12), as layout_year lays it out: months before the start month lie in the next calendar
// year. Pure.
[[nodiscard]] CalendarMonth period_month(std::int64_t fiscal_year, unsigned start_month, unsigned number) noexcept;

// The fiscal year and period holding `date` when the years are laid out from `start_month` (any
// other number counts as 1), as layout_year lays them out: a year is named after the calendar
// year it starts in. Reads no stored period. Pure.
[[nodiscard]] PeriodPlace layout_place(core::Date date, unsigned start_month) noexcept;

// The fiscal year and period (1..12) holding `date`, as year_days gives the days of the date's
// calendar year and, when those do not hold it, of the year before (a year starting after January
// holds the months after it); a date neither holds is placed by the layout from the company's
// fiscal_year_start_month. Read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<PeriodPlace> period_holding(sqlite::Connection& connection,
                                                             std::string_view company_id, core::Date date);
// As period_holding on one pooled connection.
[[nodiscard]] core::DomainResult<PeriodPlace> period_holding(sqlite::Pool& pool, std::string_view company_id,
                                                             core::Date date);
}  // namespace periods

// Closes one period: inside ONE IMMEDIATE transaction it makes the year's periods when the row is
// absent (an absent row counts as open for bookings), refuses a number generation never makes
// (Validation "error.invalid_period", nothing written) and sets the row Closed. Once it returns,
// no booking dated in the period can commit. Storage on failure; thread-safe.
[[nodiscard]] core::DomainResult<void> close_period(sqlite::Pool& pool, std::string_view company_id,
                                                    std::int32_t fiscal_year, std::uint8_t period_number);

// Repository of fiscal periods; every statement runs on its own pooled connection.
// Safe to call from many threads at once.
class PeriodRepository {
public:
    explicit PeriodRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the period, or nullopt when it has no row (such a period counts as open).
    [[nodiscard]] core::DomainResult<std::optional<ledger::FiscalPeriod>> get_period(std::string_view company_id,
                                                                                     std::int32_t fiscal_year,
                                                                                     std::uint8_t period_number) const;
    // Returns the year's periods ascending by number; Storage on failure, no partial list.
    [[nodiscard]] core::DomainResult<std::vector<ledger::FiscalPeriod>> list_periods(std::string_view company_id,
                                                                                     std::int32_t fiscal_year) const;
    // Marks the period Closed; succeeds (creating nothing) when it has no row.
    [[nodiscard]] core::DomainResult<void> close_period(std::string_view company_id, std::int32_t fiscal_year,
                                                        std::uint8_t period_number) const;
    // Marks every period of the year Closed; succeeds when there are none.
    [[nodiscard]] core::DomainResult<void> close_year(std::string_view company_id, std::int32_t fiscal_year) const;
    // Counts the company's closed periods over all years; Storage on failure.
    [[nodiscard]] core::DomainResult<std::int64_t> count_closed_periods(std::string_view company_id) const;
    // Counts the year's open and closed periods ((0, 0) without rows); Storage on failure.
    [[nodiscard]] core::DomainResult<YearStatusCounts> year_status_counts(std::string_view company_id,
                                                                          std::int32_t fiscal_year) const;
    // Inserts the year's missing periods (Open) from the company's fiscal_year_start_month,
    // leaving existing rows as they are; stops at the first failing insert (Storage); a year
    // whose dates the date type cannot hold is Validation.
    [[nodiscard]] core::DomainResult<void> ensure_fiscal_periods(std::string_view company_id,
                                                                 std::int32_t fiscal_year) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace ledger
