#pragma once
// The booking calls of the journal module for callers that hold the storage object: each one is
// the ledger's writer (modules/ledger/public/writer.hpp), which checks the booking rules and the
// closed periods and writes the rows. New code calls the writer itself.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/journal/books.hpp"
#include "modules/ledger/public/writer.hpp"

namespace journal::service {

using ledger::Severity;
using ledger::to_string;
using ledger::validate_transaction;
using ledger::Warning;

// ledger::book on the storage's pool; returns the booking's number.
[[nodiscard]] core::DomainResult<std::int64_t> create_transaction(const storage_sqlite::SqliteStorage& storage,
                                                                  const storage_sqlite::Transaction& transaction);

// ledger::book_in inside the caller's open write transaction on `connection`; returns the number.
[[nodiscard]] core::DomainResult<std::int64_t> create_transaction_in(sqlite::Connection& connection,
                                                                     const storage_sqlite::Transaction& transaction);

// ledger::book_all_in: the first refusal stops the run after the earlier bookings are written
// (the caller's rollback takes them back); returns the first booking's number (0 for none).
[[nodiscard]] core::DomainResult<std::int64_t> create_transactions_in(
    sqlite::Connection& connection, std::span<const storage_sqlite::Transaction> transactions);

// ledger::reverse on the storage's pool ("error.already_reversed" for a second storno).
[[nodiscard]] core::DomainResult<std::int64_t> create_reversal(const storage_sqlite::SqliteStorage& storage,
                                                               const storage_sqlite::Transaction& reversal);

// ledger::update on the storage's pool.
[[nodiscard]] core::DomainResult<void> update_transaction(const storage_sqlite::SqliteStorage& storage,
                                                          const storage_sqlite::Transaction& transaction);

// ledger::remove on the storage's pool.
[[nodiscard]] core::DomainResult<void> delete_transaction(const storage_sqlite::SqliteStorage& storage,
                                                          std::string_view company_id, std::int64_t id);

}  // namespace journal::service
