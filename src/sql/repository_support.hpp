#pragma once
// Pieces the repositories share: turning SQL-layer failures into domain errors, reading
// tolerant columns, and deleting a row only while nothing references it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite::support {

// Returns Storage carrying the SQL layer's own display text; pure.
[[nodiscard]] core::DomainError storage_error(const sqlite::Error& error);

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

// The record type a row decoder such as ledger::row_to_account produces.
template <class Decode>
using DecodedRecord = typename std::invoke_result_t<Decode&, const sqlite::Row&>::value_type;

// Returns the decoded row, or nullopt when there is none; the decoder's failure otherwise.
template <class Decode>
[[nodiscard]] core::DomainResult<std::optional<DecodedRecord<Decode>>> decode_optional(
    const std::optional<sqlite::Row>& row, Decode&& decode) {
    if (!row) return std::optional<DecodedRecord<Decode>>{};
    auto record = decode(*row);
    if (!record) return std::unexpected(record.error());
    return std::optional<DecodedRecord<Decode>>{std::move(*record)};
}

// Returns every row decoded, in order; the first row that fails fails the whole list.
template <class Decode>
[[nodiscard]] core::DomainResult<std::vector<DecodedRecord<Decode>>> decode_rows(const std::vector<sqlite::Row>& rows,
                                                                                 Decode&& decode) {
    std::vector<DecodedRecord<Decode>> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        auto record = decode(row);
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// Returns whether the COUNT(*) query `sql` (?1 = company id, ?2 = id) counts any row; Storage on
// SQL failures. Borrows one pooled connection; thread-safe as the pool is.
[[nodiscard]] core::DomainResult<bool> counts_any(sqlite::Pool& pool, std::string_view sql, std::string_view company_id,
                                                  std::string_view id);

// Returns a column added by a later migration: nullopt when missing, NULL or not a text; pure.
[[nodiscard]] std::optional<std::string> tolerant_text(const sqlite::Row& row, std::string_view column);

// One guarded delete: both statements take ?1 = company id and ?2 = row id.
struct GuardedDelete {
    std::string_view count_references;  // SELECT COUNT(*) of the rows that point at the row
    std::string_view delete_row;
    std::string_view noun;        // "account" in "Cannot delete account '<id>': ..."
    std::string_view references;  // what follows the count, e.g. "transaction lines reference it"
};

// Deletes the row when nothing references it, counting and deleting under one IMMEDIATE
// transaction; Validation "Cannot delete <noun> '<id>': <n> <references>" otherwise, Storage on
// SQL failures. Borrows one pooled connection; thread-safe as the pool is.
[[nodiscard]] core::DomainResult<void> delete_unreferenced(sqlite::Pool& pool, const GuardedDelete& guard,
                                                           std::string_view company_id, std::string_view id);

}  // namespace storage_sqlite::support
