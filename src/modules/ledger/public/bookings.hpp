#pragma once
// Reading stored bookings with their lines, and the pool-bound face of the writer that the
// storage object of older callers carries.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/paging.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Filter of the transaction list; an absent field leaves the rows unfiltered on that point.
struct TransactionFilter {
    std::optional<std::string> journal_id;
    std::optional<std::int32_t> fiscal_year;
    std::optional<std::uint8_t> period_number;
    std::optional<std::string> search;    // description contains it (LIKE, wildcards kept)
    std::optional<core::Date> date_from;  // inclusive
    std::optional<core::Date> date_to;    // inclusive
    bool posted_only = false;
};

namespace ledger_rows {
// Decodes a transactions row with `lines` empty; a bad date is Storage "Invalid date in DB: ...".
[[nodiscard]] core::DomainResult<Transaction> row_to_transaction(const sqlite::Row& row);
// Decodes a transaction_lines row; a bad amount is Storage "Invalid amount in DB: ...", a bad
// side "Invalid debit_credit: <text>", a bad date "Invalid date in DB: ...".
[[nodiscard]] core::DomainResult<TransactionLine> row_to_line(const sqlite::Row& row);
}  // namespace ledger_rows

// Reads bookings and removes them through the writer. Every operation takes its own pooled
// connection; safe to call from many threads at once.
class TransactionStore {
public:
    explicit TransactionStore(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the transaction with its lines in line_nr order, or nullopt; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<Transaction>> get_transaction(std::string_view company_id,
                                                                                 std::int64_t id) const;
    // Returns one page of the filtered transactions (each with its lines) and the count of all
    // matches; sorted by t.id descending unless asked otherwise; Storage on failure.
    [[nodiscard]] core::DomainResult<storage_sqlite::PaginatedResult<Transaction>> list_transactions(
        std::string_view company_id, const TransactionFilter& filter,
        const storage_sqlite::PaginationParams& params) const;
    // As list_transactions, read on the caller's connection (inside its transaction, if it has one
    // open): a caller holding a connection never waits for a second one.
    [[nodiscard]] static core::DomainResult<storage_sqlite::PaginatedResult<Transaction>> list_transactions_on(
        sqlite::Connection& connection, std::string_view company_id, const TransactionFilter& filter,
        const storage_sqlite::PaginationParams& params);
    // As ledger::remove without audit rows: refused (PeriodClosed) when the stored booking lies in
    // a closed period; NotFound ("Transaction") when no row matches.
    [[nodiscard]] core::DomainResult<void> delete_transaction(std::string_view company_id, std::int64_t id) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace ledger
