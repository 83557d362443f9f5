/*
 * Answers questions about the bookings of one company, such as review counts, lines by account
 * type and latest year, and reads the debit amounts of all companies in one pass. Each read runs
 * one of the constant statements below on the pool and turns an SQLite failure into a storage
 * error of the domain. Amounts of typed lines are decoded by the ledger's own readers, while the
 * debit amounts by year leave here as stored text. No state is kept between calls, so they may
 * come in any order.
 */
#include "modules/ledger/public/company_books.hpp"

#include <optional>

#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger {

namespace {

// SUM over no rows is NULL, so COALESCE makes a company without bookings read 0. A booking with
// another status counts in total_n alone: 2 open, 1 approved and 1 of some other status give 2, 0,
// 1 and a total of 4.
constexpr std::string_view company_review_sql =
    "SELECT COALESCE(SUM(CASE WHEN review_status = 'open' THEN 1 ELSE 0 END), 0) AS open_n, "
    "COALESCE(SUM(CASE WHEN review_status = 'question' THEN 1 ELSE 0 END), 0) AS question_n, "
    "COALESCE(SUM(CASE WHEN review_status = 'approved' THEN 1 ELSE 0 END), 0) AS approved_n, "
    "COUNT(*) AS total_n FROM transactions WHERE company_id = ?1";
// A NULL ?3 switches the year test off. The year is tested by EXISTS because it stands on the
// booking, not on the line, and no booking column is needed in the result.
constexpr std::string_view lines_of_type_sql =
    "SELECT tl.account_id, tl.debit_credit, tl.base_amount, tl.amount "
    "FROM transaction_lines tl JOIN ledger_accounts la ON tl.company_id = la.company_id "
    "AND tl.account_id = la.id WHERE tl.company_id = ?1 AND la.account_type = ?2 AND (?3 IS NULL OR EXISTS "
    "(SELECT 1 FROM transactions t WHERE t.company_id = tl.company_id AND t.id = tl.transaction_id AND "
    "t.fiscal_year = ?3))";
constexpr std::string_view booking_count_sql =
    "SELECT COUNT(*) FROM transactions WHERE company_id = ?1 AND (?2 IS NULL OR fiscal_year = ?2)";
// MAX over no bookings still gives one row, holding NULL, which latest_booked_year must tell apart
// from a year.
constexpr std::string_view latest_year_sql = "SELECT MAX(fiscal_year) FROM transactions WHERE company_id = ?1";
// Bound to no company: the rows cover every company's debit lines. The reader takes the columns by
// position, year first and amount second.
constexpr std::string_view debit_rows_sql =
    "SELECT fiscal_year, tl.amount FROM transactions t JOIN transaction_lines tl ON tl.company_id = t.company_id "
    "AND tl.transaction_id = t.id WHERE tl.debit_credit = 'Debit'";

// A line of lines_of_type_sql, its amounts read by the ledger's rule.
struct TypedLineRow {
    std::optional<std::string> account_id;
    std::optional<std::string> debit_credit;
    // Kept empty when the line has no base amount, so that counted_amount can choose between it
    // and the line's own amount.
    std::optional<core::Decimal> base_amount;
    core::Decimal amount;
};
// Ties each field to a column name of lines_of_type_sql, so a rename there must be made here too.
// The two amounts go through the ledger's readers instead of the default decoding.
constexpr auto describe_columns(sql::ColumnsTag<TypedLineRow>) {
    using R = TypedLineRow;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("debit_credit", &R::debit_credit),
                           sql::column("base_amount", &R::base_amount).read_by(&reads::read_base_amount),
                           sql::column("amount", &R::amount).read_by(&reads::read_amount));
}

std::int64_t integer_or_zero(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::int64_t>(column);
    return value ? *value : 0;
}

}  // namespace

// The result has two layers: the outer one is a failed query, the inner one a missing row, which
// leaves the counts as ReviewCounts sets them.
core::DomainResult<ReviewCounts> review_counts(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(company_review_sql, company_id);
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
                                                                       formats::AccountType type,
                                                                       std::optional<std::int32_t> fiscal_year) {
    // The type is matched as the text to_string gives, and an empty fiscal_year is bound as NULL,
    // which reads every year.
    auto rows = pool.query(lines_of_type_sql, company_id, formats::to_string(type), fiscal_year);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    auto read = sql::read_rows<TypedLineRow>(*rows);
    if (!read) return std::unexpected(storage_sqlite::support::storage_error(read.error()));
    std::vector<CompanyLine> lines;
    lines.reserve(read->size());
    for (auto& row : *read) {
        // The strings are moved out of the decoded rows, which are not used again. A NULL account
        // or side becomes an empty string, so the line still reaches the caller.
        lines.push_back({std::move(row.account_id).value_or(""), std::move(row.debit_credit).value_or(""),
                         reads::counted_amount(row.base_amount, row.amount)});
    }
    return lines;
}

core::DomainResult<std::int64_t> booking_count(sqlite::Pool& pool, std::string_view company_id,
                                               std::optional<std::int32_t> fiscal_year) {
    auto row = pool.query_optional(booking_count_sql, company_id, fiscal_year);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::int64_t{0};
    return storage_sqlite::support::lift((*row)->get_at<std::int64_t>(0));
}

core::DomainResult<std::optional<std::int32_t>> latest_booked_year(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(latest_year_sql, company_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<std::int32_t>();
    // Read as an optional, so that NULL (no booking yet) comes back as an empty year and not as an
    // error.
    auto year = storage_sqlite::support::lift((*row)->get_at<std::optional<std::int64_t>>(0));
    if (!year) return std::unexpected(std::move(year.error()));
    if (!*year) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(static_cast<std::int32_t>(**year));
}

// Hands out the very text debit_amounts_by_year runs. The view points at a constant and stays
// valid for the whole run.
std::string_view debit_amounts_by_year_sql() noexcept { return debit_rows_sql; }

// Gives one pair per debit line, not a sum per year, in whatever order SQLite returns them.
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
