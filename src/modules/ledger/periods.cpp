/*
 * Works out which days a company's fiscal periods cover and reads, creates, moves and closes the
 * stored period rows. A start month gives a computed layout of twelve calendar months. year_days
 * puts stored rows before that layout, and the lookups of a day's period, a year's bounds and the
 * re-laying of years all build on its answer. A fiscal year carries the number of the calendar
 * year in which its first period starts. Functions that take a connection work inside whatever
 * transaction the caller has open, while those that take a pool borrow a connection themselves.
 */
#include "modules/ledger/public/periods.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "core/make_date.hpp"
#include "core/text.hpp"
#include "modules/ledger/kept_reads.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/record_columns.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger {

namespace {

using core::DomainError;
using core::DomainResult;
using formats::PeriodStatus;
using ledger::FiscalPeriod;
using storage_sqlite::support::lift;

constexpr std::string_view get_sql =
    "SELECT * FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 AND period_number = ?3";
constexpr std::string_view list =
    "SELECT * FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 ORDER BY period_number";
// Matches on the key alone, so closing a period that is already closed succeeds again, and a
// period without a row gives zero updated rows rather than an error.
constexpr std::string_view close_period_sql =
    "UPDATE fiscal_periods SET status = 'Closed' WHERE company_id = ?1 AND fiscal_year = ?2 AND "
    "period_number = ?3";
constexpr std::string_view close_year_sql =
    "UPDATE fiscal_periods SET status = 'Closed' WHERE company_id = ?1 AND fiscal_year = ?2";
constexpr std::string_view count_closed_year =
    "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 AND status = 'Closed'";
// Only rows whose status differs are written, so the count says how many periods changed.
constexpr std::string_view set_year_status_sql =
    "UPDATE fiscal_periods SET status = ?3 WHERE company_id = ?1 AND fiscal_year = ?2 AND status <> ?3";
constexpr std::string_view count_closed =
    "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND status = 'Closed'";
// Both sums come from one statement, so the open and closed counts describe the same moment. A row
// with any other status would add to neither.
constexpr std::string_view year_counts =
    "SELECT SUM(CASE WHEN status = 'Open' THEN 1 ELSE 0 END), SUM(CASE WHEN status = 'Closed' THEN 1 "
    "ELSE 0 END) FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2";
// OR IGNORE leaves a row that already exists as it is, with its status and dates, so a half-filled
// year can be completed without reopening a closed period. The status is not in the column list
// and comes from the table's default.
constexpr std::string_view ensure =
    "INSERT OR IGNORE INTO fiscal_periods (company_id, fiscal_year, period_number, description, "
    "start_date, end_date) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The range keeps out rows with other numbers, which lets year_days take a count of twelve as a
// complete year and narrow the number to eight bits without loss.
constexpr std::string_view year_days_sql =
    "SELECT period_number, start_date, end_date FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 AND "
    "period_number BETWEEN 1 AND 12 ORDER BY period_number";
// The years whose days a start month decides: those with period rows and those with bookings
// (a booked year without rows takes its days from the start month).
constexpr std::string_view laid_out_years_sql =
    "SELECT fiscal_year FROM fiscal_periods WHERE company_id = ?1 UNION SELECT fiscal_year FROM transactions "
    "WHERE company_id = ?1 ORDER BY 1";
// Asks only whether a booking exists; LIMIT 1 stops at the first one instead of counting a whole
// year.
constexpr std::string_view year_booked_sql =
    "SELECT 1 FROM transactions WHERE company_id = ?1 AND fiscal_year = ?2 LIMIT 1";
// Every company with period rows or bookings. The bookings' companies are found one index seek
// each (the smallest company id after the last one found), not by reading every booking.
constexpr std::string_view companies_with_years_sql =
    "WITH RECURSIVE booked(id) AS (SELECT MIN(company_id) FROM transactions UNION ALL "
    "SELECT (SELECT MIN(company_id) FROM transactions WHERE company_id > booked.id) FROM booked "
    "WHERE booked.id IS NOT NULL) "
    "SELECT id FROM booked WHERE id IS NOT NULL UNION SELECT company_id FROM fiscal_periods ORDER BY 1";
// Changes the days alone: the period keeps its number, description and status. A period without a
// row is not created here.
constexpr std::string_view move_period_sql =
    "UPDATE fiscal_periods SET start_date = ?4, end_date = ?5 WHERE company_id = ?1 AND fiscal_year = ?2 AND "
    "period_number = ?3";

}  // namespace

namespace periods {

DomainResult<FiscalPeriod> row_to_period(const sqlite::Row& row) { return lift(sql::read_row<FiscalPeriod>(row)); }

// Turns the stored setting into a month from 1 to 12 and never fails. Text that is not a plain
// number gives 1: an empty text, "-3", " 4" or "4a". A number outside the range goes to the
// nearest end, so "0" gives 1 and "13" gives 12, while "+4" gives 4.
unsigned start_month_from_setting(std::string_view text) {
    std::string_view digits = text;
    // from_chars does not accept a leading plus, so one is taken off first; a second plus fails
    // the digit check below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 1;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 1;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits are checked already, so what can still fail here is a number too large for 32
    // bits. It gives month 1, not the 12 that clamping would give.
    if (error != std::errc() || end != digits.data() + digits.size()) return 1;
    return std::clamp<std::uint32_t>(value, 1U, 12U);
}

// Gives the calendar month of a period. With start month 4 in fiscal year 2024, period 1 is (1 + 4
// - 2) % 12 + 1 = 4, April 2024, and period 10 is 12 % 12 + 1 = 1, January 2025. Both arguments
// must be at least 1, or the unsigned subtraction can wrap. The year is 64 bits wide so that
// adding one to the largest 32-bit year does not overflow.
CalendarMonth period_month(std::int64_t fiscal_year, unsigned start_month, unsigned number) noexcept {
    const unsigned month = (number + start_month - 2) % 12 + 1;
    // Months before the start month belong to the next calendar year.
    return CalendarMonth{fiscal_year + (month < start_month ? 1 : 0), month};
}

// The reverse of period_month, from the start month alone and without a look at stored rows. With
// start month 4, a day in February 2024 falls before April, so it belongs to fiscal year 2023,
// period (2 + 12 - 4) % 12 + 1 = 11. A start month outside 1 to 12 counts as 1.
PeriodPlace layout_place(core::Date date, unsigned start_month) noexcept {
    const unsigned start = start_month >= 1 && start_month <= 12 ? start_month : 1;
    const unsigned month = date.month();
    const std::int32_t year = month >= start ? date.year() : date.year() - 1;
    // Adding 12 before subtracting keeps the unsigned value from going below zero when the month
    // comes before the start month.
    return PeriodPlace{year, static_cast<std::uint8_t>((month + 12 - start) % 12 + 1)};
}

// Lays out twelve whole calendar months, or none at all: if one date cannot be made, the result
// has no periods, and callers test for that. Start month 4 in 2024 runs from 2024-04-01 to
// 2025-03-31. The periods are added in order of number, on which first_day and last_day rely.
YearDays layout_year(std::int32_t fiscal_year, unsigned start_month) {
    YearDays year{fiscal_year, {}};
    for (unsigned number = 1; number <= 12; ++number) {
        const auto [calendar_year, month] = period_month(fiscal_year, start_month, number);
        // Has to come before the cast below, which would otherwise change a year past the 32-bit
        // limit into another one.
        if (calendar_year > std::numeric_limits<std::int32_t>::max()) return YearDays{fiscal_year, {}};
        const auto y = static_cast<std::int32_t>(calendar_year);
        const auto start = core::Date::from_ymd(y, month, 1);
        const auto end = core::Date::from_ymd(y, month, core::Date::days_in_month(y, month));
        if (!start || !end) return YearDays{fiscal_year, {}};
        year.periods.push_back({static_cast<std::uint8_t>(number), start->to_string(), end->to_string()});
    }
    return year;
}

// Adds the missing rows of a year and leaves the existing ones alone, so it can be repeated. It
// opens no transaction: a caller that needs all twelve rows or none must hold one, as the free
// close_period does.
DomainResult<void> ensure_fiscal_periods(sqlite::Connection& connection, std::string_view company_id,
                                         std::int32_t fiscal_year, unsigned start_month) {
    const YearDays year = layout_year(fiscal_year, start_month);
    if (year.periods.empty()) {
        return std::unexpected(DomainError::validation("Fiscal year " + std::to_string(fiscal_year) +
                                                       " is outside the supported date range"));
    }
    for (const auto& period : year.periods) {
        auto done =
            lift(connection.execute(ensure, company_id, fiscal_year, static_cast<std::int32_t>(period.number),
                                    "Periode " + std::to_string(period.number), period.start_date, period.end_date));
        if (!done) return std::unexpected(done.error());
    }
    return {};
}

// Takes the front of the list, so the periods must be in order of number. A year without periods
// gives an empty text, which year_bounds replaces by a calendar date.
std::string YearDays::first_day() const { return periods.empty() ? std::string() : periods.front().start_date; }

std::string YearDays::last_day() const { return periods.empty() ? std::string() : periods.back().end_date; }

// Reads the month from the first period's own days rather than from the setting, so a year laid
// out under an earlier setting still reports the month it really starts in. Without periods or a
// readable date it is 1.
unsigned YearDays::start_month() const {
    if (periods.empty()) return 1;
    const auto first = core::Date::parse(periods.front().start_date);
    return first ? first->month() : 1;
}

// Gives 0, which is no month, when the start date cannot be read; YearDays::start_month falls back
// to 1 instead.
unsigned PeriodDays::calendar_month() const {
    const auto first = core::Date::parse(start_date);
    return first ? first->month() : 0;
}

bool YearDays::holds(std::string_view day) const { return period_of(day).has_value(); }

// Counts the periods whose last day lies strictly before the given day; a period still counts as
// running on its last day. In a calendar year, 2024-03-31 gives 2 and 2024-04-01 gives 3. Like
// period_of, it compares ISO texts.
unsigned YearDays::periods_ended_before(std::string_view day) const {
    unsigned ended = 0;
    for (const auto& period : periods) {
        if (period.end_date < day) ++ended;
    }
    return ended;
}

// Both the first and the last day belong to the period. If stored periods overlap, the first in
// the list wins; a day in a gap or outside the year gives nothing.
std::optional<std::uint8_t> YearDays::period_of(std::string_view day) const {
    // Stored dates are ISO texts, so text order is date order.
    for (const auto& period : periods) {
        if (period.start_date <= day && day <= period.end_date) return period.number;
    }
    return std::nullopt;
}

// Gives the days of a year as the rest of the ledger should see them, without writing anything:
// stored rows where they exist, the computed layout elsewhere. A year without any rows is
// therefore laid out wholly from the setting.
DomainResult<YearDays> year_days(sqlite::Connection& connection, std::string_view company_id,
                                 std::int32_t fiscal_year) {
    auto rows = lift(connection.query(year_days_sql, company_id, fiscal_year));
    if (!rows) return std::unexpected(rows.error());
    std::vector<PeriodDays> stored;
    stored.reserve(rows->size());
    for (const auto& row : *rows) {
        auto number = lift(row.get_at<std::int64_t>(0));
        auto start = lift(row.get_at<std::string>(1));
        auto end = lift(row.get_at<std::string>(2));
        if (!number) return std::unexpected(number.error());
        if (!start) return std::unexpected(start.error());
        if (!end) return std::unexpected(end.error());
        stored.push_back({static_cast<std::uint8_t>(*number), std::move(*start), std::move(*end)});
    }
    // A complete year is returned as stored, without reading the setting, so a later change of the
    // start month does not shift its days.
    if (stored.size() == 12) return YearDays{fiscal_year, std::move(stored)};
    // A year with only some of its rows takes the others from the start month, as generating
    // the rest would lay them out.
    const std::string setting = storage_sqlite::get_setting(connection, company_id, "fiscal_year_start_month", "1");
    YearDays year = layout_year(fiscal_year, start_month_from_setting(setting));
    for (auto& period : stored) {
        for (auto& laid : year.periods) {
            // The numbers in a layout are distinct, so each stored period is moved from once at
            // most, and the inner loop can run on after the move.
            if (laid.number == period.number) laid = std::move(period);
        }
    }
    return year;
}

DomainResult<YearDays> year_days(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    return year_days(**connection, company_id, fiscal_year);
}

// Gives the first and last day as dates. A day that cannot be read, as in a year without periods,
// becomes 1 January or 31 December of the fiscal year's number; an error comes back if that date
// cannot be made either.
DomainResult<YearBounds> year_bounds(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    auto days = year_days(pool, company_id, fiscal_year);
    if (!days) return std::unexpected(days.error());
    const auto day = [&](const std::string& text, std::uint32_t month, std::uint32_t day_of_month) {
        if (const auto parsed = core::Date::parse(text)) return DomainResult<core::Date>(*parsed);
        return core::make_date(fiscal_year, month, day_of_month);
    };
    auto first = day(days->first_day(), 1, 1);
    if (!first) return std::unexpected(first.error());
    auto last = day(days->last_day(), 12, 31);
    if (!last) return std::unexpected(last.error());
    return YearBounds{*first, *last};
}

// Moves the company's years to a new start month and returns those it moved. year_days compares
// against the setting stored at the time of the call, so this has to run before the new month is
// saved: otherwise a booked year without rows would already show the new days and pass as
// unchanged. The setting itself is not written here.
DomainResult<std::vector<std::int32_t>> lay_out_years_anew(sqlite::Connection& connection, std::string_view company_id,
                                                           unsigned start_month) {
    auto rows = lift(connection.query(laid_out_years_sql, company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<YearDays> moved;
    for (const auto& row : *rows) {
        auto stored_year = lift(row.get_at<std::int64_t>(0));
        if (!stored_year) return std::unexpected(stored_year.error());
        // The column holds 64 bits and a fiscal year 32; a year that does not fit is passed over,
        // as the cast below would change it into another.
        if (*stored_year < std::numeric_limits<std::int32_t>::min() ||
            *stored_year > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        const auto year = static_cast<std::int32_t>(*stored_year);
        YearDays laid = layout_year(year, start_month);
        // A year whose new days the date type cannot hold keeps the ones it has.
        if (laid.periods.empty()) continue;
        auto days = year_days(connection, company_id, year);
        if (!days) return std::unexpected(days.error());
        // Comes before the checks on bookings and closed periods, so a booked or closed year whose
        // days stay the same does not block the change for the others.
        if (days->periods == laid.periods) continue;
        const auto refused = [&](std::string_view why) {
            return std::unexpected(DomainError::validation(
                core::key_text("error.settings." + std::string(why),
                               {{"fiscal_year", std::to_string(year)}, {"start_month", std::to_string(start_month)}})));
        };
        auto booked = lift(connection.query_optional(year_booked_sql, company_id, year));
        if (!booked) return std::unexpected(booked.error());
        // One booking is enough to refuse the whole change, since moving the days could leave its
        // date outside the period it was booked in.
        if (*booked) return refused("fiscal_year_has_bookings");
        // A close is final: days a closed period holds must not become days of an open one.
        auto closed = count_closed_in_year(connection, company_id, year);
        if (!closed) return std::unexpected(closed.error());
        if (*closed > 0) return refused("fiscal_year_has_closed_periods");
        moved.push_back(std::move(laid));
    }
    std::vector<std::int32_t> years;
    years.reserve(moved.size());
    // Writing starts once every year has passed the checks, so a refusal leaves all rows
    // untouched. A failed write can still follow earlier ones, which makes the caller's
    // transaction the guard for the whole.
    for (const auto& year : moved) {
        for (const auto& period : year.periods) {
            auto done =
                lift(connection.execute(move_period_sql, company_id, year.fiscal_year,
                                        static_cast<std::int32_t>(period.number), period.start_date, period.end_date));
            if (!done) return std::unexpected(done.error());
        }
        years.push_back(year.fiscal_year);
    }
    return years;
}

DomainResult<std::vector<std::string>> companies_with_years(sqlite::Connection& connection) {
    auto rows = lift(connection.query(companies_with_years_sql));
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> companies;
    companies.reserve(rows->size());
    for (const auto& row : *rows) {
        auto company = lift(row.get_at<std::string>(0));
        if (!company) return std::unexpected(company.error());
        companies.push_back(std::move(*company));
    }
    return companies;
}

// Finds the fiscal year and period of a day. A year is numbered by the calendar year it starts in,
// so the day can lie in the year of its own number or the one before. With an April start,
// 2024-02-10 is not in 2024 (April 2024 to March 2025) but in 2023, as period 11. If stored days
// of both years hold it, the later year wins.
DomainResult<PeriodPlace> period_holding(sqlite::Connection& connection, std::string_view company_id, core::Date date) {
    const std::string day = date.to_string();
    for (const std::int32_t year : {date.year(), date.year() - 1}) {
        auto days = year_days(connection, company_id, year);
        if (!days) return std::unexpected(days.error());
        if (const auto number = days->period_of(day)) return PeriodPlace{year, *number};
    }
    // Stored periods that leave the day out (a year laid out before the start month changed):
    // the start month places it, and the writer judges that year's days.
    return layout_place(date, start_month_from_setting(
                                  storage_sqlite::get_setting(connection, company_id, "fiscal_year_start_month", "1")));
}

// Goes through kept_reads when that is in use and reads directly otherwise. The key names the
// lookup and the date, since the company is passed beside it. The answer depends on period rows
// and on the start month setting, so a change to either can make a kept answer out of date.
DomainResult<PeriodPlace> period_holding(sqlite::Pool& pool, std::string_view company_id, core::Date date) {
    if (!kept_reads::in_use()) {
        auto connection = lift(pool.acquire());
        if (!connection) return std::unexpected(connection.error());
        return period_holding(**connection, company_id, date);
    }
    return kept_reads::kept_or_read<PeriodPlace>(
        pool, company_id, "period_holding\x1f" + date.to_string(),
        [&](sqlite::Connection& connection) { return period_holding(connection, company_id, date); },
        [](const PeriodPlace&) { return sizeof(PeriodPlace); });
}

unsigned start_month_of(sqlite::Pool& pool, std::string_view company_id) {
    return start_month_from_setting(storage_sqlite::get_setting(pool, company_id, "fiscal_year_start_month", "1"));
}

DomainResult<std::optional<FiscalPeriod>> get_period(sqlite::Connection& connection, std::string_view company_id,
                                                     std::int32_t fiscal_year, std::uint8_t period_number) {
    auto row =
        lift(connection.query_optional(get_sql, company_id, fiscal_year, static_cast<std::int32_t>(period_number)));
    if (!row) return std::unexpected(row.error());
    return lift(sql::read_optional_row<FiscalPeriod>(*row));
}

// Also guards lay_out_years_anew, which refuses to move a year when this is above zero.
DomainResult<std::int64_t> count_closed_in_year(sqlite::Connection& connection, std::string_view company_id,
                                                std::int32_t fiscal_year) {
    auto row = lift(connection.query_optional(count_closed_year, company_id, fiscal_year));
    if (!row) return std::unexpected(row.error());
    return storage_sqlite::support::count_value(*row);
}

// Tells whether a year has bookings and is not fully closed. Without bookings it is false,
// whatever the periods say. With bookings, eleven closed periods and one open give true, twelve
// closed give false, and no period rows at all give true.
DomainResult<bool> booked_and_open(sqlite::Connection& connection, std::string_view company_id,
                                   std::int32_t fiscal_year) {
    auto booked = lift(connection.query_optional(year_booked_sql, company_id, fiscal_year));
    if (!booked) return std::unexpected(booked.error());
    if (!*booked) return false;
    auto row = lift(connection.query_optional(year_counts, company_id, fiscal_year));
    if (!row) return std::unexpected(row.error());
    if (!*row) return true;
    // SUM over no rows is NULL: a year without period rows counts as open, as it does for bookings.
    auto open = lift(sql::read_value<std::optional<std::int64_t>>(**row, 0));
    if (!open) return std::unexpected(open.error());
    auto closed = lift(sql::read_value<std::optional<std::int64_t>>(**row, 1));
    if (!closed) return std::unexpected(closed.error());
    // The second half covers the year without rows: both sums are zero there, and the first test
    // alone would call it closed.
    return open->value_or(0) > 0 || closed->value_or(0) == 0;
}

// Returns how many periods really changed: closing a year of twelve with three already closed
// gives 9, and doing it again gives 0. A year without rows also gives 0, as no rows are made here.
DomainResult<std::int64_t> set_year_status(sqlite::Connection& connection, std::string_view company_id,
                                           std::int32_t fiscal_year, PeriodStatus status) {
    auto changed = lift(connection.execute(set_year_status_sql, company_id, fiscal_year, to_string(status)));
    if (!changed) return std::unexpected(changed.error());
    return static_cast<std::int64_t>(*changed);
}

}  // namespace periods

// Closes one period and first makes the year's rows if the period has none. The lookup, the
// inserts and the update share one immediate transaction, so no other writer can come between
// them, and nothing is kept unless the commit at the end is reached.
DomainResult<void> close_period(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year,
                                std::uint8_t period_number) {
    // The setting is read before the write lock is taken: a borrower holding the lock never
    // waits for a second pooled connection.
    const unsigned start_month = periods::start_month_of(pool, company_id);
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(transaction.error());
    auto& db = transaction->connection();

    auto existing = periods::get_period(db, company_id, fiscal_year, period_number);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) {
        if (auto made = periods::ensure_fiscal_periods(db, company_id, fiscal_year, start_month); !made) {
            return std::unexpected(made.error());
        }
        // The layout makes periods 1 to 12, so a number such as 13 is still missing after the
        // inserts and is refused. That return comes before the commit, so the rows just made are
        // not committed either.
        existing = periods::get_period(db, company_id, fiscal_year, period_number);
        if (!existing) return std::unexpected(existing.error());
        if (!*existing) return std::unexpected(DomainError::validation("error.invalid_period"));
    }
    auto closed = lift(db.execute(close_period_sql, company_id, fiscal_year, static_cast<std::int32_t>(period_number)));
    if (!closed) return std::unexpected(closed.error());
    return lift(transaction->commit());
}

DomainResult<std::optional<FiscalPeriod>> PeriodRepository::get_period(std::string_view company_id,
                                                                       std::int32_t fiscal_year,
                                                                       std::uint8_t period_number) const {
    auto row = lift(pool_->query_optional(get_sql, company_id, fiscal_year, static_cast<std::int32_t>(period_number)));
    if (!row) return std::unexpected(row.error());
    return lift(sql::read_optional_row<FiscalPeriod>(*row));
}

DomainResult<std::vector<FiscalPeriod>> PeriodRepository::list_periods(std::string_view company_id,
                                                                       std::int32_t fiscal_year) const {
    auto rows = lift(pool_->query(list, company_id, fiscal_year));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<FiscalPeriod>(*rows));
}

// Updates an existing row and makes none, unlike the free close_period above: a period without a
// row returns success with nothing written.
DomainResult<void> PeriodRepository::close_period(std::string_view company_id, std::int32_t fiscal_year,
                                                  std::uint8_t period_number) const {
    auto done =
        lift(pool_->execute(close_period_sql, company_id, fiscal_year, static_cast<std::int32_t>(period_number)));
    if (!done) return std::unexpected(done.error());
    return {};
}

// Closes the rows the year has at that moment. Periods without a row are not created, so a caller
// that wants all twelve closed has to ensure the rows first.
DomainResult<void> PeriodRepository::close_year(std::string_view company_id, std::int32_t fiscal_year) const {
    auto done = lift(pool_->execute(close_year_sql, company_id, fiscal_year));
    if (!done) return std::unexpected(done.error());
    return {};
}

// Counts over all fiscal years of the company; count_closed_in_year is the one for a single year.
DomainResult<std::int64_t> PeriodRepository::count_closed_periods(std::string_view company_id) const {
    auto row = lift(pool_->query_optional(count_closed, company_id));
    if (!row) return std::unexpected(row.error());
    return storage_sqlite::support::count_value(*row);
}

DomainResult<YearStatusCounts> PeriodRepository::year_status_counts(std::string_view company_id,
                                                                    std::int32_t fiscal_year) const {
    auto row = lift(pool_->query_optional(year_counts, company_id, fiscal_year));
    if (!row) return std::unexpected(row.error());
    if (!*row) return YearStatusCounts{};
    // SUM over no rows is NULL: a year without periods counts zero of each.
    auto open = lift(sql::read_value<std::optional<std::int64_t>>(**row, 0));
    if (!open) return std::unexpected(open.error());
    auto closed = lift(sql::read_value<std::optional<std::int64_t>>(**row, 1));
    if (!closed) return std::unexpected(closed.error());
    return YearStatusCounts{open->value_or(0), closed->value_or(0)};
}

// The start month is read before the connection is borrowed, so that this call does not hold one
// pooled connection while waiting for another. No transaction is opened around the inserts; after
// a failure, a repeated call fills in what is missing.
DomainResult<void> PeriodRepository::ensure_fiscal_periods(std::string_view company_id,
                                                           std::int32_t fiscal_year) const {
    const unsigned start_month = periods::start_month_of(*pool_, company_id);
    auto connection = lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    return periods::ensure_fiscal_periods(**connection, company_id, fiscal_year, start_month);
}

}  // namespace ledger
