/*
 * Asks the database what in a company's books may need attention: bookings in question, periods
 * and years still open or already closed, and how far the bank bookings reach. The functions do
 * not depend on each other, change nothing and keep to the given company. Counts go through
 * count_rows; the two lookups of a single value return an empty optional when there is nothing to
 * report.
 */
#include "modules/ledger/public/attention.hpp"

#include <utility>

#include "core/clock.hpp"
#include "sql/repository_support.hpp"

namespace ledger::attention {

using storage_sqlite::support::count_rows;

core::DomainResult<std::int64_t> bookings_in_question(sqlite::Pool& pool, std::string_view company_id) {
    return count_rows(pool, "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND review_status = 'question'",
                      company_id);
}

core::DomainResult<std::int64_t> closed_periods(sqlite::Pool& pool, std::string_view company_id) {
    return count_rows(pool, "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND status = 'Closed'",
                      company_id);
}

// An open period is overdue once a full calendar month has passed after the month it ended in. On
// 2024-05-17 the bound is 2024-04-01, so a period ending 2024-03-31 counts and one ending
// 2024-04-30 does not yet.
core::DomainResult<std::int64_t> overdue_open_periods(sqlite::Pool& pool, std::string_view company_id,
                                                      std::int64_t from_year) {
    return count_rows(
        pool,
        "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1 AND status = 'Open' AND fiscal_year >= ?2 "
        "AND end_date < date(?3, 'start of month', '-1 month')",
        company_id, from_year, core::clock::now_sql_text());
}

core::DomainResult<std::int64_t> closed_years(sqlite::Pool& pool, std::string_view company_id) {
    return count_rows(pool, "SELECT COUNT(*) FROM fiscal_years WHERE company_id = ?1 AND closed = 1", company_id);
}

// Years without a booking are passed over: with 2021 closed, 2022 open but empty and 2023 open
// with bookings, the answer is 2023. EXISTS can stop at the first booking it finds.
core::DomainResult<std::optional<std::int64_t>> first_unclosed_booked_year(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::int64_t up_to) {
    auto row = pool.query_optional(
        "SELECT fy.year FROM fiscal_years fy WHERE fy.company_id = ?1 AND fy.closed = 0 AND fy.year <= ?2 AND "
        "EXISTS (SELECT 1 FROM transactions t WHERE t.company_id = fy.company_id AND t.fiscal_year = fy.year) "
        "ORDER BY fy.year ASC LIMIT 1",
        company_id, up_to);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<std::int64_t>{};
    auto year = (*row)->get_at<std::int64_t>(0);
    if (!year) return std::unexpected(storage_sqlite::support::storage_error(year.error()));
    return std::optional<std::int64_t>{*year};
}

// Both dates are included, and bookings in period 0 are left out even when their date falls in the
// range.
core::DomainResult<std::int64_t> bookings_dated_between(sqlite::Pool& pool, std::string_view company_id,
                                                        core::Date first, core::Date last) {
    return count_rows(pool,
                      "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND date BETWEEN ?2 AND ?3 AND "
                      "period_number <> 0",
                      company_id, first.to_string(), last.to_string());
}

core::DomainResult<std::optional<std::string>> last_bank_booking_date(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(
        "SELECT MAX(t.date) FROM transactions t JOIN journals j ON j.company_id = t.company_id AND j.id = "
        "t.journal_id WHERE t.company_id = ?1 AND j.journal_type = 'Bank'",
        company_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<std::string>{};
    // MAX without grouping delivers one row even when no booking matches, so the absence shows as
    // NULL in that row and not as a missing row.
    auto date = (*row)->get_at<std::string>(0);
    if (!date) return std::optional<std::string>{};  // NULL: no bank booking
    return std::optional<std::string>{std::move(*date)};
}

}  // namespace ledger::attention
