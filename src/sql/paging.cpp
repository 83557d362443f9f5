#include "sql/paging.hpp"

#include <limits>

namespace storage_sqlite {

std::int64_t page_offset(const PaginationParams& params) {
    // Page 0 has no rows before it to skip; it answers an empty page rather than wrapping.
    if (params.page == 0) return std::numeric_limits<std::int64_t>::max();
    // Both factors are below 2^32, so the product fits in 64 unsigned bits.
    const std::uint64_t offset =
        (static_cast<std::uint64_t>(params.page) - 1U) * static_cast<std::uint64_t>(params.per_page);
    constexpr auto max_value = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(offset > max_value ? max_value : offset);
}

std::string_view sort_column(const std::optional<std::string>& sort_by, std::span<const SortColumn> accepted,
                             std::string_view default_column) {
    if (!sort_by) return default_column;
    for (const auto& entry : accepted) {
        if (entry.name == *sort_by) return entry.column;
    }
    return default_column;
}

SortDirection sort_direction(const std::optional<std::string>& sort_dir, SortDirection default_direction,
                             std::string_view other_word) {
    if (sort_dir && *sort_dir == other_word) {
        return default_direction == SortDirection::Ascending ? SortDirection::Descending : SortDirection::Ascending;
    }
    return default_direction;
}

std::string_view to_sql(SortDirection direction) { return direction == SortDirection::Ascending ? "ASC" : "DESC"; }

}  // namespace storage_sqlite
