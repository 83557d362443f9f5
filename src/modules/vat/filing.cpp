#include "modules/vat/public/filing.hpp"

#include "sql/repository_support.hpp"

namespace vat::filing {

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
constexpr std::string_view last_month_sql =
    "fiscal_year * 12 + CASE period_type WHEN 'quarter' THEN period_number * 3 - 1 WHEN 'month' THEN "
    "period_number - 1 ELSE 11 END";

unsigned months_of(Frequency frequency) { return frequency == Frequency::Monthly ? 1 : 3; }
unsigned periods_of(Frequency frequency) { return 12 / months_of(frequency); }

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
    return {calendar_period_holding(day, frequency), 0};
}

core::DomainResult<FiledReturns> filed_returns(sqlite::Pool& pool, std::string_view company_id) {
    static const std::string latest_sql =
        "SELECT period_type FROM vat_return_status WHERE company_id = ?1 AND period_type IN ('month', 'quarter') "
        "ORDER BY " +
        std::string(last_month_sql) + " DESC, period_type = 'month' DESC LIMIT 1";
    auto latest = pool.query_optional(latest_sql, company_id);
    if (!latest) return std::unexpected(storage_sqlite::support::storage_error(latest.error()));
    FiledReturns filed;
    if (*latest) {
        auto type = (*latest)->get_at<std::string>(0);
        if (!type) return std::unexpected(storage_sqlite::support::storage_error(type.error()));
        if (*type == "month") filed.frequency = Frequency::Monthly;
    }
    auto rows = pool.query(
        "SELECT fiscal_year, period_number FROM vat_return_status WHERE company_id = ?1 AND period_type = ?2",
        company_id, std::string(filed.frequency == Frequency::Monthly ? "month" : "quarter"));
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    for (const auto& row : *rows) {
        auto year = row.get<std::int64_t>("fiscal_year");
        auto number = row.get<std::int64_t>("period_number");
        if (!year) return std::unexpected(storage_sqlite::support::storage_error(year.error()));
        if (!number) return std::unexpected(storage_sqlite::support::storage_error(number.error()));
        filed.periods.emplace(*year, *number);
    }
    return filed;
}

namespace {

std::int64_t month_index(core::Date day) { return static_cast<std::int64_t>(day.year()) * 12 + day.month() - 1; }

template <class Database>
core::DomainResult<std::int64_t> returns_on_record_in(Database& database, std::string_view company_id, core::Date first,
                                                      core::Date last, std::optional<std::string_view> period_type) {
    static const std::string sql =
        "SELECT COUNT(*) FROM vat_return_status WHERE company_id = ?1 AND (?4 IS NULL OR "
        "period_type = ?4) AND " +
        std::string(first_month_sql) + " <= ?3 AND " + std::string(last_month_sql) + " >= ?2";
    const std::optional<std::string> type = period_type ? std::optional<std::string>(*period_type) : std::nullopt;
    auto row = database.query_optional(sql, company_id, month_index(first), month_index(last), type);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::int64_t{0};
    return storage_sqlite::support::lift((*row)->template get_at<std::int64_t>(0));
}

}  // namespace

core::DomainResult<std::int64_t> returns_on_record(sqlite::Connection& connection, std::string_view company_id,
                                                   core::Date first, core::Date last,
                                                   std::optional<std::string_view> period_type) {
    return returns_on_record_in(connection, company_id, first, last, period_type);
}

core::DomainResult<std::int64_t> returns_on_record(sqlite::Pool& pool, std::string_view company_id, core::Date first,
                                                   core::Date last, std::optional<std::string_view> period_type) {
    return returns_on_record_in(pool, company_id, first, last, period_type);
}

}  // namespace vat::filing
