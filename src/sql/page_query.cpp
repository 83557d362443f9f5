#include "sql/page_query.hpp"

#include <string>
#include <utility>

namespace storage_sqlite {

sqlite::Result<PaginatedResult<sqlite::Row>> query_page(sqlite::Connection& connection, std::string_view count_head,
                                                        std::string_view page_head, const Conditions& conditions,
                                                        const PaginationParams& params,
                                                        std::span<const SortColumn> sort_columns,
                                                        std::string_view default_column) {
    const std::string_view column = sort_column(params.sort_by, sort_columns, default_column);
    const std::string_view direction = to_sql(sort_direction(params.sort_dir, SortDirection::Ascending, "desc"));
    const BoundStatement count_sql = bind_statement(count_head, conditions);
    const BoundStatement page_sql = bind_statement(
        page_head, conditions, " ORDER BY " + std::string(column) + " " + std::string(direction) + " LIMIT ? OFFSET ?",
        {static_cast<std::int64_t>(params.per_page), page_offset(params)});
    PaginatedResult<sqlite::Row> page;
    page.page = params.page;
    page.per_page = params.per_page;
    auto total = query_count(connection, count_sql);
    if (!total) return std::unexpected(std::move(total.error()));
    page.total = *total;
    auto rows = query_rows(connection, page_sql);
    if (!rows) return std::unexpected(std::move(rows.error()));
    page.items = std::move(*rows);
    return page;
}

}  // namespace storage_sqlite
