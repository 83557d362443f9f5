/*
 * Turns SQL-layer failures into domain errors and counts into answers: counts_any hands the row
 * its query yields to count_value, and a failure at either step comes back as a Storage error.
 */
#include "sql/repository_support.hpp"

#include "sql/row_reader.hpp"

namespace storage_sqlite::support {

core::DomainError storage_error(const sqlite::Error& error) { return core::DomainError::storage(error.to_string()); }

std::string database_text(const sqlite::Error& error) {
    return error.kind == sqlite::Error::Kind::Database ? error.message : error.to_string();
}

std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        // An inner double quote is written twice: a"b becomes "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

core::DomainResult<std::int64_t> count_value(const std::optional<sqlite::Row>& row) {
    // Unlike count_rows, which reads a missing row as 0, this treats it as a failure, since an
    // ungrouped COUNT(*) always yields a row.
    if (!row || row->size() == 0) return std::unexpected(core::DomainError::storage("COUNT(*) returned no row"));
    return lift(sql::read_value<std::int64_t>(*row));
}

core::DomainResult<bool> counts_any(sqlite::Pool& pool, std::string_view sql, std::string_view company_id,
                                    std::string_view id) {
    auto row = pool.query_optional(sql, company_id, id);
    if (!row) return std::unexpected(storage_error(row.error()));
    auto count = count_value(*row);
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

}  // namespace storage_sqlite::support
