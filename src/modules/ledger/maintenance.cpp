#include "modules/ledger/public/maintenance.hpp"

#include <iterator>
#include <utility>

#include "sql/repository_support.hpp"

namespace ledger {

namespace {

using core::DomainResult;
using storage_sqlite::support::count_value;
using storage_sqlite::support::lift;

constexpr std::string_view count_openings =
    "SELECT COUNT(*) FROM transactions t LEFT JOIN journals j ON t.company_id = j.company_id AND t.journal_id = "
    "j.id WHERE t.company_id = ?1 AND t.fiscal_year = ?2 AND (t.period_number = 0 OR j.journal_type = 'Opening')";
constexpr std::string_view delete_opening_lines =
    "DELETE FROM transaction_lines WHERE company_id = ?1 AND transaction_id IN ( SELECT t.id FROM transactions t "
    "LEFT JOIN journals j ON t.company_id = j.company_id AND t.journal_id = j.id WHERE t.company_id = ?1 AND "
    "t.fiscal_year = ?2 AND (t.period_number = 0 OR j.journal_type = 'Opening') )";
constexpr std::string_view delete_openings =
    "DELETE FROM transactions WHERE company_id = ?1 AND fiscal_year = ?2 AND (period_number = 0 OR journal_id IN "
    "(SELECT id FROM journals WHERE company_id = ?1 AND journal_type = 'Opening'))";

}  // namespace

DomainResult<bool> has_opening_bookings(sqlite::Connection& connection, std::string_view company_id,
                                        std::int32_t fiscal_year) {
    auto row = lift(connection.query_optional(count_openings, company_id, fiscal_year));
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto count = count_value(*row);
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

DomainResult<void> delete_opening_bookings(sqlite::Connection& connection, std::string_view company_id,
                                           std::int32_t fiscal_year) {
    // Lines first: they are found through their bookings.
    if (auto lines = lift(connection.execute(delete_opening_lines, company_id, fiscal_year)); !lines) {
        return std::unexpected(lines.error());
    }
    if (auto heads = lift(connection.execute(delete_openings, company_id, fiscal_year)); !heads) {
        return std::unexpected(heads.error());
    }
    return {};
}

DomainResult<std::vector<sqlite::SetAsideIndex>> set_aside_booking_indexes(sqlite::Connection& connection,
                                                                           std::int64_t bookings, std::int64_t lines,
                                                                           std::int64_t threshold) {
    std::vector<sqlite::SetAsideIndex> set_aside;
    for (const auto& [table, rows] : {std::pair{std::string_view("transactions"), bookings},
                                      std::pair{std::string_view("transaction_lines"), lines}}) {
        if (rows < threshold) continue;
        auto fewer = lift(sqlite::holds_fewer_rows_than(connection, table, rows));
        if (!fewer) return std::unexpected(fewer.error());
        if (!*fewer) continue;
        auto taken = lift(sqlite::set_aside_indexes(connection, table));
        if (!taken) return std::unexpected(taken.error());
        std::move(taken->begin(), taken->end(), std::back_inserter(set_aside));
    }
    return set_aside;
}

}  // namespace ledger
