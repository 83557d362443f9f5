#pragma once
// Journals, the reading of transactions with their lines, and the transaction store with the
// per-company counter that numbers new bookings.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/paging.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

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

namespace journal {
// Decodes a journals row; an unknown type is Storage "Unknown journal type in DB: <text>".
[[nodiscard]] core::DomainResult<Journal> row_to_journal(const sqlite::Row& row);
// Decodes a transactions row with `lines` empty; a bad date is Storage "Invalid date in DB: ...".
[[nodiscard]] core::DomainResult<Transaction> row_to_transaction(const sqlite::Row& row);
// Decodes a transaction_lines row; a bad amount is Storage "Invalid amount in DB: ...", a bad
// side "Invalid debit_credit: <text>", a bad date "Invalid date in DB: ...".
[[nodiscard]] core::DomainResult<TransactionLine> row_to_line(const sqlite::Row& row);
// The name of the counter that numbers a company's transactions.
inline constexpr std::string_view transaction_counter = "transaction_id";
}  // namespace journal

// Journals and the reading side of transactions. Every operation takes its own pooled
// connection; safe to call from many threads at once.
class JournalRepository {
public:
    explicit JournalRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the journal, or nullopt when absent; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<Journal>> get_journal(std::string_view company_id,
                                                                         std::string_view id) const;
    // Returns the company's journals ordered by id; Storage on failure, no partial list.
    [[nodiscard]] core::DomainResult<std::vector<Journal>> list_journals(std::string_view company_id) const;
    // Inserts the journal; an existing key or unknown company is Storage with SQLite's message.
    [[nodiscard]] core::DomainResult<void> create_journal(const Journal& journal) const;
    // Rewrites description and type; succeeds when no row matches; Storage on failure.
    [[nodiscard]] core::DomainResult<void> update_journal(const Journal& journal) const;
    // Deletes the journal unless transactions use it (Validation "Cannot delete journal '<id>':
    // <n> transactions exist"); the count and the delete share one immediate transaction.
    [[nodiscard]] core::DomainResult<void> delete_journal(std::string_view company_id, std::string_view id) const;
    // Returns the transaction with its lines in line_nr order, or nullopt; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<Transaction>> get_transaction(std::string_view company_id,
                                                                                 std::int64_t id) const;
    // Returns one page of the filtered transactions (each with its lines) and the count of all
    // matches; sorted by t.id descending unless asked otherwise; Storage on failure.
    [[nodiscard]] core::DomainResult<PaginatedResult<Transaction>> list_transactions(
        std::string_view company_id, const TransactionFilter& filter, const PaginationParams& params) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

// Writes bookings: each change of a transaction and its lines is one database transaction.
// Checks nothing about the booking's content (that is the booking service's job).
// Safe to call from many threads at once.
class TransactionStore {
public:
    explicit TransactionStore(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Stores the transaction and its lines under the company's next number (the given id is
    // ignored) and returns that number; on failure nothing is stored, the number stays used.
    [[nodiscard]] core::DomainResult<std::int64_t> create_transaction(const Transaction& transaction) const;
    // Stores `reversal` (its reverses_id set) like create_transaction, but only when no stored
    // transaction reverses the same one yet: the test and the insert share one immediate
    // transaction, so of two concurrent reversals one is refused with "error.already_reversed".
    [[nodiscard]] core::DomainResult<std::int64_t> create_reversal(const Transaction& reversal) const;
    // Rewrites the header (not reverses_id) and replaces all lines of the stored transaction,
    // all or nothing; Storage on failure (lines of a missing transaction fail the foreign key).
    [[nodiscard]] core::DomainResult<void> update_transaction(const Transaction& transaction) const;
    // Deletes the transaction and (by cascade) its lines; succeeds when no row matches.
    [[nodiscard]] core::DomainResult<void> delete_transaction(std::string_view company_id, std::int64_t id) const;
    // Draws the company's next transaction number atomically (one upsert ... RETURNING), so
    // concurrent callers never get the same number; commits on its own; Storage on failure.
    [[nodiscard]] core::DomainResult<std::int64_t> next_sequence(std::string_view company_id) const;
    // Stores the transaction and its lines under the company's next number on `connection`,
    // inside the caller's open write transaction (nothing is committed here: the number, the
    // booking and the caller's other writes land or fail together); returns the number.
    [[nodiscard]] static core::DomainResult<std::int64_t> insert_transaction_on(sqlite::Connection& connection,
                                                                                const Transaction& transaction);
    // As insert_transaction_on for every booking of `transactions` (all of one company), in
    // order, under consecutive numbers drawn in one counter step; returns the first number (0
    // for an empty list). Writes many rows per statement; the first failure is Storage and
    // leaves the caller's transaction to roll back what this call wrote.
    [[nodiscard]] static core::DomainResult<std::int64_t> insert_transactions_on(
        sqlite::Connection& connection, std::span<const Transaction> transactions);

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace storage_sqlite
