#pragma once
// The count and one page of a paged list, grown from the caller's conditions.

#include <span>
#include <string_view>

#include "sql/conditions.hpp"
#include "sql/paging.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

// Returns one page of a paged list read on one connection, its items the rows: the count of
// "<count_head><where>" and the rows of "<page_head><where> ORDER BY <column> <direction> LIMIT
// per_page OFFSET page_offset", the column the one of `sort_columns` that sort_by names (else
// `default_column`), ascending unless sort_dir is "desc"; page and per_page as asked. Errors as
// query_count and query_rows give them.
[[nodiscard]] sqlite::Result<PaginatedResult<sqlite::Row>> query_page(
    sqlite::Connection& connection, std::string_view count_head, std::string_view page_head,
    const Conditions& conditions, const PaginationParams& params, std::span<const SortColumn> sort_columns,
    std::string_view default_column);

}  // namespace storage_sqlite
