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

// Returns the page query_page gives for the order `key_columns` (joined by ", "), read on a
// connection of `pool`: page and total byte for byte alike, for a key no two rows share and no
// row holds a NULL in, each of its columns one of the page's selected columns. What a page read
// costs does not grow with the page's number while nothing is committed: the count and the last
// row of each page read are kept (for this pool, at most a bounded number of lists) as long as
// the database stands unchanged, and the next page continues from the row before it instead of
// skipping every row before it. Kept only in log mode; descending (sort_dir "desc") and page 0
// are read as query_page reads them. Errors as query_page, and the pool's.
[[nodiscard]] sqlite::Result<PaginatedResult<sqlite::Row>> query_keyed_page(
    sqlite::Pool& pool, std::string_view count_head, std::string_view page_head, const Conditions& conditions,
    const PaginationParams& params, std::span<const std::string_view> key_columns);

}  // namespace storage_sqlite
