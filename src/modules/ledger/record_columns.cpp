/*
 * Decodes a raw column value, passes a decode failure on as a storage error, and otherwise
 * normalises what was read.
 */
#include "modules/ledger/record_columns.hpp"

#include "sql/repository_support.hpp"

namespace ledger::columns_detail {

// Out-of-range numbers wrap instead of failing: 257 gives 1, and -1 gives 255.
core::DomainResult<std::uint8_t> stored_period_number(const sqlite::Value& value, std::string_view column) {
    auto wide = sqlite::detail::decode<std::int32_t>(value, column);
    if (!wide) return std::unexpected(storage_sqlite::support::storage_error(wide.error()));
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(*wide) & 0xFFU);
}

// The match is exact, so "eur" is kept as a value; an absent text is returned before it could be
// dereferenced.
core::DomainResult<std::optional<std::string>> stored_currency(const sqlite::Value& value, std::string_view column) {
    auto text = sqlite::detail::decode<std::optional<std::string>>(value, column);
    if (!text) return std::unexpected(storage_sqlite::support::storage_error(text.error()));
    if (*text && ((*text)->empty() || **text == "EUR")) return std::optional<std::string>{};
    return std::move(*text);
}

}  // namespace ledger::columns_detail
