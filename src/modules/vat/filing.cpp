/*
 * Works out which VAT return periods are filed, when the next one is due and which accounts the
 * VAT codes name. Periods are compared as month numbers counted from year 0, so a quarter and the
 * three months in it meet on the same scale. filed_returns expands the stored returns into a set
 * of such months, which contains and covers then look up; returns_on_record makes its comparison
 * inside SQL. The SQL expressions and month_index must keep to one numbering, or the range test
 * would miss returns.
 */
#include "modules/vat/public/filing.hpp"

#include "sql/repository_support.hpp"

namespace vat::filing {

// The set keeps an account once however many codes share it; a cell that does not read as text is
// passed over, so a code with one account adds just that one.
core::DomainResult<std::set<std::string>> vat_accounts(sqlite::Pool& pool, std::string_view company_id) {
    auto rows =
        pool.query("SELECT to_pay_account_id, to_claim_account_id FROM vat_codes WHERE company_id = ?1", company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::set<std::string> accounts;
    for (const auto& row : *rows) {
        for (std::size_t column = 0; column < 2; ++column) {
            if (auto account = row.get_at<std::string>(column)) accounts.insert(std::move(*account));
        }
    }
    return accounts;
}

namespace {

// A return's period as months counted from year 0 (year * 12 + month - 1), first and last: a
// quarter's three months, a month, else the whole calendar year.
constexpr std::string_view first_month_sql =
    "fiscal_year * 12 + CASE period_type WHEN 'quarter' THEN (period_number - 1) * 3 WHEN 'month' THEN "
    "period_number - 1 ELSE 0 END";
// Quarter 2 of 2024 gives 24288 + 3 = 24291 as its first month and 24288 + 5 = 24293 as its last,
// April to June.
constexpr std::string_view last_month_sql =
    "fiscal_year * 12 + CASE period_type WHEN 'quarter' THEN period_number * 3 - 1 WHEN 'month' THEN "
    "period_number - 1 ELSE 11 END";

unsigned months_of(Frequency frequency) { return frequency == Frequency::Monthly ? 1 : 3; }
unsigned periods_of(Frequency frequency) { return 12 / months_of(frequency); }
// A day's calendar month counted from year 0, as the returns' months are.
std::int64_t month_index(core::Date day) { return static_cast<std::int64_t>(day.year()) * 12 + day.month() - 1; }

}  // namespace

std::optional<core::Date> CalendarPeriod::first_day() const {
    if (number < 1 || number > periods_of(frequency)) return std::nullopt;
    return core::Date::from_ymd(year, (number - 1) * months_of(frequency) + 1, 1);
}

std::optional<core::Date> CalendarPeriod::last_day() const {
    if (number < 1 || number > periods_of(frequency)) return std::nullopt;
    const unsigned month = number * months_of(frequency);
    return core::Date::from_ymd(year, month, core::Date::days_in_month(year, month));
}

// The last day of the month after the period: quarter 4 of 2024 ends on 31 December, one day more
// is 1 January 2025, so the answer is 31 January 2025.
std::optional<core::Date> CalendarPeriod::deadline() const {
    const auto last = last_day();
    if (!last) return std::nullopt;
    const auto next_month = last->add_days(1);
    if (!next_month) return std::nullopt;
    return core::Date::from_ymd(next_month->year(), next_month->month(),
                                core::Date::days_in_month(next_month->year(), next_month->month()));
}

CalendarPeriod CalendarPeriod::previous() const {
    if (number > 1) return {year, number - 1, frequency};
    return {year - 1, periods_of(frequency), frequency};
}

CalendarPeriod CalendarPeriod::next() const {
    if (number < periods_of(frequency)) return {year, number + 1, frequency};
    return {year + 1, 1, frequency};
}

CalendarPeriod calendar_period_holding(core::Date day, Frequency frequency) {
    return {day.year(), (day.month() - 1) / months_of(frequency) + 1, frequency};
}

// Quarterly, 20 April 2024 finds quarter 1 due on 30 April, 10 days off; on 10 May that lies
// behind, and quarter 2, due on 31 July, is 82 days off.
Deadline next_deadline(core::Date day, Frequency frequency) {
    // The period before the one holding the day is due in the month after it ends, which for a
    // quarter may lie behind the day already; the one holding it is due after it ends.
    CalendarPeriod period = calendar_period_holding(day, frequency).previous();
    for (int tried = 0; tried < 2; ++tried, period = period.next()) {
        const auto due = period.deadline();
        if (!due) break;
        const std::int64_t days = due->days_since_epoch() - day.days_since_epoch();
        if (days >= 0) return {period, days};
    }
    // Reached only when a deadline cannot be dated, since the period holding the day is due after
    // that day.
    return {calendar_period_holding(day, frequency), 0};
}

core::DomainResult<FiledReturns> filed_returns(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT fiscal_year, period_type, period_number FROM vat_return_status WHERE company_id = ?1 AND "
        "period_type IN ('month', 'quarter')",
        company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    FiledReturns filed;
    // The latest period's last month, and whether a monthly return ends there.
    std::optional<std::pair<std::int64_t, bool>> latest;
    for (const auto& row : *rows) {
        auto year = row.get_at<std::int64_t>(0);
        auto type = row.get_at<std::string>(1);
        auto number = row.get_at<std::int64_t>(2);
        if (!year) return std::unexpected(storage_sqlite::support::storage_error(year.error()));
        if (!type) return std::unexpected(storage_sqlite::support::storage_error(type.error()));
        if (!number) return std::unexpected(storage_sqlite::support::storage_error(number.error()));
        // A number the period has not (the route refuses one) names no days.
        if (*year < core::Date::min_year || *year > core::Date::max_year || *number < 1 || *number > 12) continue;
        const bool monthly = *type == "month";
        // The range test above comes before these casts, so neither can wrap; a quarter numbered 5
        // to 12 passes it and falls out at first_day.
        const CalendarPeriod period{static_cast<std::int32_t>(*year), static_cast<unsigned>(*number),
                                    monthly ? Frequency::Monthly : Frequency::Quarterly};
        const auto first = period.first_day();
        const auto last = period.last_day();
        if (!first || !last) continue;
        for (std::int64_t month = month_index(*first); month <= month_index(*last); ++month) filed.months.insert(month);
        // Pairs compare by month first and then false before true, so where a quarter and a month
        // both end in March the monthly return decides the frequency.
        const std::pair<std::int64_t, bool> end{month_index(*last), monthly};
        if (!latest || end > *latest) latest = end;
    }
    if (latest && latest->second) filed.frequency = Frequency::Monthly;
    return filed;
}

// Works on months and not on stored periods, so three monthly returns together also contain their
// quarter.
bool FiledReturns::contains(const CalendarPeriod& period) const {
    const auto first = period.first_day();
    const auto last = period.last_day();
    if (!first || !last) return false;
    for (std::int64_t month = month_index(*first); month <= month_index(*last); ++month) {
        if (!months.contains(month)) return false;
    }
    return true;
}

bool FiledReturns::covers(core::Date day) const { return months.contains(month_index(day)); }

// Two ranges overlap when each starts no later than the other ends. Whole months count, so 15 to
// 20 March finds a return for March and one for quarter 1 alike, and a yearly one through the ELSE
// branches.
core::DomainResult<std::int64_t> returns_on_record(sqlite::Connection& connection, std::string_view company_id,
                                                   core::Date first, core::Date last) {
    static const std::string sql = "SELECT COUNT(*) FROM vat_return_status WHERE company_id = ?1 AND " +
                                   std::string(first_month_sql) + " <= ?3 AND " + std::string(last_month_sql) +
                                   " >= ?2";
    auto row = connection.query_optional(sql, company_id, month_index(first), month_index(last));
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::int64_t{0};
    return storage_sqlite::support::lift((*row)->get_at<std::int64_t>(0));
}

}  // namespace vat::filing
