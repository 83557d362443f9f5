/*
 * Finds which calendar months a company's margin goods touch, and how many goods fall under the
 * same optional filters of start date, end date and year. Both queries grow their SQL text and
 * their list of bound values side by side, so the values must be appended in the order of the
 * placeholders. The month query runs on the caller's connection, while the count takes its own
 * from the pool. Database failures come back as storage errors.
 */
#include <fmt/format.h>

#include "modules/vat/public/margin_totals.hpp"
#include "sql/repository_support.hpp"

namespace routes::margin {

namespace {

// The year as strftime('%Y') writes it: four digits, a minus sign before a year before 1.
std::string year_text(std::int32_t year) {
    // The sign would count towards the width of four, so it is written apart: -5 gives "-0005" and
    // 5 gives "0005". Widening to 64 bits first keeps the negation of the smallest 32-bit year
    // from overflowing.
    return year < 0 ? fmt::format("-{:04}", -static_cast<std::int64_t>(year)) : fmt::format("{:04}", year);
}

// Runs a statement with every value bound as text, positionally.
sqlite::Result<std::vector<sqlite::Row>> query_texts(sqlite::Connection& connection, const std::string& sql,
                                                     const std::vector<std::string>& values) {
    const std::vector<sqlite::Value> bound(values.begin(), values.end());
    return connection.query_values(sql, bound);
}

}  // namespace

core::DomainResult<std::vector<GoodsMonth>> goods_months(sqlite::Connection& connection, std::string_view company_id,
                                                         const GoodsWindow& window) {
    const std::optional<std::string> year =
        window.year ? std::optional<std::string>(year_text(*window.year)) : std::nullopt;
    std::string sql;
    std::vector<std::string> values;
    // Appends one SELECT with its filters. The head must end inside a WHERE clause and hold one
    // placeholder, for the company. With date_from and year set, each call binds company, start
    // and year, six values over both calls.
    const auto part = [&](std::string_view head, std::string_view column) {
        sql += head;
        values.emplace_back(company_id);
        if (window.date_from) {
            sql += fmt::format(" AND g.{} >= ?", column);
            values.push_back(*window.date_from);
        }
        if (window.date_to) {
            sql += fmt::format(" AND g.{} <= ?", column);
            values.push_back(*window.date_to);
        }
        if (year) {
            sql += fmt::format(" AND strftime('%Y', g.{}) = ?", column);
            values.push_back(*year);
        }
    };
    part(
        "SELECT DISTINCT strftime('%Y', g.sale_date) AS y, strftime('%m', g.sale_date) AS m FROM margin_goods g "
        "WHERE g.company_id = ? AND g.sale_date IS NOT NULL",
        "sale_date");
    // UNION also drops duplicates between the two halves: a good bought and sold in March 2024
    // yields ("2024", "03") once.
    part(
        " UNION SELECT DISTINCT strftime('%Y', g.purchase_date), strftime('%m', g.purchase_date) FROM margin_goods g "
        "WHERE g.company_id = ?",
        "purchase_date");
    auto rows = query_texts(connection, sql, values);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<GoodsMonth> months;
    months.reserve(rows->size());
    const auto text = [](const sqlite::Row& row, std::size_t column) {
        // A null column and one that fails to read both become nullopt.
        return row.get_at<std::optional<std::string>>(column).value_or(std::nullopt);
    };
    for (const sqlite::Row& row : *rows) months.push_back({text(row, 0), text(row, 1)});
    return months;
}

core::DomainResult<std::int64_t> count_goods(sqlite::Pool& pool, std::string_view company_id,
                                             const GoodsWindow& window) {
    std::string sql = "SELECT COUNT(*) FROM margin_goods WHERE company_id = ?";
    std::vector<std::string> values{std::string(company_id)};
    if (window.date_from) {
        // Comparing a null sale_date gives null, so an unsold good is matched by its purchase date
        // alone.
        sql += " AND (sale_date >= ? OR purchase_date >= ?)";
        // Two copies, one for each placeholder just added.
        values.insert(values.end(), 2, *window.date_from);
    }
    if (window.date_to) {
        sql += " AND (sale_date <= ? OR purchase_date <= ?)";
        values.insert(values.end(), 2, *window.date_to);
    }
    if (window.year) {
        sql += " AND (strftime('%Y', sale_date) = ? OR strftime('%Y', purchase_date) = ?)";
        values.insert(values.end(), 2, year_text(*window.year));
    }
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    auto rows = query_texts(**connection, sql, values);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    if (rows->empty()) return std::int64_t{0};
    return rows->front().get_at<std::int64_t>(0).value_or(0);
}

}  // namespace routes::margin
