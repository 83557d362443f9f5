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

core::DomainResult<std::set<std::pair<std::int64_t, std::int64_t>>> filed_quarters(sqlite::Pool& pool,
                                                                                   std::string_view company_id) {
    auto rows = pool.query(
        "SELECT fiscal_year, period_number FROM vat_return_status WHERE company_id = ?1 AND period_type = 'quarter'",
        company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::set<std::pair<std::int64_t, std::int64_t>> quarters;
    for (const auto& row : *rows) {
        auto year = row.get<std::int64_t>("fiscal_year");
        auto quarter = row.get<std::int64_t>("period_number");
        if (!year) return std::unexpected(storage_sqlite::support::storage_error(year.error()));
        if (!quarter) return std::unexpected(storage_sqlite::support::storage_error(quarter.error()));
        quarters.emplace(*year, *quarter);
    }
    return quarters;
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
