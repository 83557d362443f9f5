#pragma once
// Shared shape of the paged lists (ledger accounts, transactions, relations).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage_sqlite {

// What a caller asks of a paged list; the storage layer sets no defaults and no bounds.
struct PaginationParams {
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    std::uint32_t page = 1;
    std::uint32_t per_page = 50;
};

// One page of a list: its items, the count of all matches, and page/per_page as asked.
template <class T>
struct PaginatedResult {
    std::vector<T> items;
    std::int64_t total = 0;
    std::uint32_t page = 0;
    std::uint32_t per_page = 0;
};

// An accepted sort name and the fixed column text it selects.
struct SortColumn {
    std::string_view name;
    std::string_view column;
};

enum class SortDirection { Ascending, Descending };

// The OFFSET of a page, (page - 1) * per_page without 32-bit wrap-around; page 0 gives an
// offset past every row (an empty page), never a negative or wrapped value.
[[nodiscard]] std::int64_t page_offset(const PaginationParams& params);

// The column text of the accepted name equal (byte for byte) to sort_by, else default_column.
[[nodiscard]] std::string_view sort_column(const std::optional<std::string>& sort_by,
                                           std::span<const SortColumn> accepted, std::string_view default_column);

// The default direction unless sort_dir is exactly `other_word`, which selects the other one.
[[nodiscard]] SortDirection sort_direction(const std::optional<std::string>& sort_dir, SortDirection default_direction,
                                           std::string_view other_word);

// "ASC" or "DESC".
[[nodiscard]] std::string_view to_sql(SortDirection direction);

}  // namespace storage_sqlite
