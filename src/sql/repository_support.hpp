#pragma once
// Pieces the repositories share: turning SQL-layer failures into domain errors, counting, and
// deleting a row only while nothing references it. Rows are read through sql/row_reader.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite::support {

// Returns Storage carrying the SQL layer's own display text; pure.
[[nodiscard]] core::DomainError storage_error(const sqlite::Error& error);

// Returns the database's own message of a failure it reported, else the SQL layer's display text; pure.
[[nodiscard]] std::string database_text(const sqlite::Error& error);

// Returns the name as a double-quoted SQL identifier, any double quote in it doubled so that no name
// can end the identifier early; pure.
[[nodiscard]] std::string quoted_identifier(std::string_view name);

// Returns the value of `result`, or its failure as storage_error; pure.
template <class T>
[[nodiscard]] core::DomainResult<T> lift(sqlite::Result<T> result) {
    if (!result) return std::unexpected(storage_error(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Returns the single integer of a COUNT(*) row; Storage when the row is missing or no integer.
[[nodiscard]] core::DomainResult<std::int64_t> count_value(const std::optional<sqlite::Row>& row);

// Returns the integer in the first column of the first row of `sql` (a COUNT(*)) bound to
// `params`, 0 when there is no row; the SQL layer's errors as storage_error. Borrows one pooled
// connection; thread-safe as the pool is.
template <class... P>
[[nodiscard]] core::DomainResult<std::int64_t> count_rows(sqlite::Pool& pool, std::string_view sql,
                                                          const P&... params) {
    auto row = pool.query_optional(sql, params...);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return 0;
    return lift((*row)->template get_at<std::int64_t>(0));
}

// Returns whether the COUNT(*) query `sql` (?1 = company id, ?2 = id) counts any row; Storage on
// SQL failures. Borrows one pooled connection; thread-safe as the pool is.
[[nodiscard]] core::DomainResult<bool> counts_any(sqlite::Pool& pool, std::string_view sql, std::string_view company_id,
                                                  std::string_view id);

}  // namespace storage_sqlite::support
