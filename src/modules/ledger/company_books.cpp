#include "modules/ledger/public/company_books.hpp"

#include <variant>

#include "sql/repository_support.hpp"

namespace ledger {

namespace {

constexpr std::string_view review_sql =
    "SELECT COALESCE(SUM(CASE WHEN review_status = 'open' THEN 1 ELSE 0 END), 0) AS open_n, "
    "COALESCE(SUM(CASE WHEN review_status = 'question' THEN 1 ELSE 0 END), 0) AS question_n, "
    "COALESCE(SUM(CASE WHEN review_status = 'approved' THEN 1 ELSE 0 END), 0) AS approved_n, "
    "COUNT(*) AS total_n FROM transactions WHERE company_id = ?1";
constexpr std::string_view lines_of_type_sql =
    "SELECT tl.account_id, tl.debit_credit, COALESCE(tl.base_amount, tl.amount) AS amount "
    "FROM transaction_lines tl JOIN ledger_accounts la ON tl.company_id = la.company_id "
    "AND tl.account_id = la.id WHERE tl.company_id = ?1 AND la.account_type = ?2";
constexpr std::string_view booking_count_sql = "SELECT COUNT(*) FROM transactions WHERE company_id = ?1";
constexpr std::string_view debit_rows_sql =
    "SELECT fiscal_year, tl.amount FROM transactions t JOIN transaction_lines tl ON tl.company_id = t.company_id "
    "AND tl.transaction_id = t.id WHERE tl.debit_credit = 'Debit'";

std::int64_t integer_or_zero(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::int64_t>(column);
    return value ? *value : 0;
}

}  // namespace

core::DomainResult<ReviewCounts> review_counts(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(review_sql, company_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    ReviewCounts counts;
    if (*row) {
        counts.open = integer_or_zero(**row, "open_n");
        counts.question = integer_or_zero(**row, "question_n");
        counts.approved = integer_or_zero(**row, "approved_n");
        counts.total = integer_or_zero(**row, "total_n");
    }
    return counts;
}

core::DomainResult<std::vector<CompanyLine>> lines_on_accounts_of_type(sqlite::Pool& pool, std::string_view company_id,
                                                                       storage_sqlite::AccountType type) {
    auto rows = pool.query(lines_of_type_sql, company_id, storage_sqlite::to_string(type));
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<CompanyLine> lines;
    lines.reserve(rows->size());
    for (const auto& row : *rows) {
        CompanyLine line;
        line.account_id = row.get<std::string>("account_id").value_or("");
        line.side = row.get<std::string>("debit_credit").value_or("");
        // Amounts are stored as decimal text; a number stored by hand is read by its text.
        const auto& amount = row.at(2);
        if (const auto* text = std::get_if<std::string>(&amount)) {
            line.amount = *text;
        } else if (const auto* integer = std::get_if<std::int64_t>(&amount)) {
            line.amount = std::to_string(*integer);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

core::DomainResult<std::int64_t> booking_count(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(booking_count_sql, company_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::int64_t{0};
    return storage_sqlite::support::lift((*row)->get_at<std::int64_t>(0));
}

std::string_view debit_amounts_by_year_sql() noexcept { return debit_rows_sql; }

core::DomainResult<std::vector<std::pair<std::int32_t, std::string>>> debit_amounts_by_year(sqlite::Pool& pool) {
    auto rows = pool.query(debit_rows_sql);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<std::pair<std::int32_t, std::string>> amounts;
    amounts.reserve(rows->size());
    for (const auto& row : *rows) {
        auto year = row.get_at<std::int64_t>(0);
        if (!year) continue;
        amounts.emplace_back(static_cast<std::int32_t>(*year), row.get_at<std::string>(1).value_or(""));
    }
    return amounts;
}

}  // namespace ledger
