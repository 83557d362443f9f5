/*
 * Reads the tags on booked lines straight from SQLite, one pooled connection per call, and returns
 * them as ledger line keys. One query gives a dimension's lines with a label each, the other just
 * the keys of lines carrying one of the given values. Both collect rows through a callback and
 * share the key reader, and a failed acquire or walk becomes a storage error.
 */
#include "modules/analysis/public/line_values.hpp"

#include <map>

#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"

namespace analysis::line_values {

namespace {

using storage_sqlite::support::storage_error;

// Reads by position, so both queries must select transaction_id first and line_nr second; a column
// without a value gives 0.
ledger::reads::LineKey key_of(const sqlite::Row& row) {
    return {row.get_at<std::int64_t>(0).value_or(0), row.get_at<std::int64_t>(1).value_or(0)};
}

}  // namespace

core::DomainResult<ledger::reads::ValueRows> dimension_lines(sqlite::Pool& pool, std::string_view company_id,
                                                             std::string_view dimension_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    ledger::reads::ValueRows out;
    std::map<std::string, std::size_t, std::less<>> indexes;
    auto walked = (*connection)
                      ->for_each_row(
                          "SELECT tla.transaction_id, tla.line_nr, v.id, v.code, v.name FROM transaction_line_analysis "
                          "tla JOIN analysis_values v ON v.company_id = tla.company_id AND v.id = tla.value_id WHERE "
                          "tla.company_id = ?1 AND tla.dimension_id = ?2",
                          [&](const sqlite::Row& row) {
                              // The size is taken before the push below, so a new id maps to the
                              // slot its label is about to fill. Rows with values A, B, A give
                              // lines the indexes 0, 1, 0 and store two labels. Keying on id keeps
                              // values with equal code and name apart.
                              auto [place, fresh] =
                                  indexes.try_emplace(row.get_at<std::string>(2).value_or(""), out.values.size());
                              if (fresh) {
                                  out.values.push_back({row.get_at<std::string>(3).value_or(""),
                                                        row.get_at<std::string>(4).value_or("")});
                              }
                              out.lines.emplace_back(key_of(row), place->second);
                              return true;
                          },
                          company_id, dimension_id);
    // Rows gathered before a failure are dropped, so a caller never gets a partial list.
    if (!walked) return std::unexpected(storage_error(walked.error()));
    return out;
}

core::DomainResult<std::vector<ledger::reads::LineKey>> lines_with_values(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::string_view dimension_id,
                                                                          std::span<const std::string> value_ids) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    std::vector<ledger::reads::LineKey> out;
    // The ids travel as one JSON parameter, so the SQL stays the same for any number of them. IN
    // tests membership, so an id listed twice does not repeat a line.
    auto walked = (*connection)
                      ->for_each_row(
                          "SELECT transaction_id, line_nr FROM transaction_line_analysis WHERE company_id = ?1 AND "
                          "dimension_id = ?2 AND value_id IN (SELECT value FROM json_each(?3))",
                          [&](const sqlite::Row& row) {
                              out.push_back(key_of(row));
                              return true;
                          },
                          company_id, dimension_id, storage_sqlite::id_list(value_ids));
    if (!walked) return std::unexpected(storage_error(walked.error()));
    return out;
}

}  // namespace analysis::line_values
