#pragma once
// The reads of the books that match a received payment to a booked invoice: each one statement
// on a pooled connection, safe from many threads at once; Storage on a database failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace ledger::payment_lookup {

// A booked transaction and the relation of one of its lines (none when no line has one).
using TransactionRelation = std::pair<std::int64_t, std::optional<std::string>>;

// Returns transaction `id` of the company with the relation of its first line that has one;
// nullopt when the company has no such transaction.
[[nodiscard]] core::DomainResult<std::optional<TransactionRelation>> transaction_with_relation(
    sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

// Returns the transaction and relation of one line whose invoice or document reference equals
// `reference` exactly; nullopt when none does.
[[nodiscard]] core::DomainResult<std::optional<TransactionRelation>> line_with_reference(sqlite::Pool& pool,
                                                                                         std::string_view company_id,
                                                                                         std::string_view reference);

// The line a booking's receivable lies on: what a payment of it books against.
struct ReceivableLine {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;  // none on a line without a number
};

// Returns the receivable or clearing line of transaction `id`: its first line (by number) on an
// account beginning with "13" that carries an invoice reference; else, outside the bank and cash
// journals, its largest debit line on a balance-sheet account of the chart, one that carries an
// invoice reference before one that does not, the first by number among equals; nullopt when it
// has none of these. On the caller's connection (inside its transaction, if it has one open).
[[nodiscard]] core::DomainResult<std::optional<ReceivableLine>> receivable_line(sqlite::Connection& connection,
                                                                                std::string_view company_id,
                                                                                std::int64_t id);
// As receivable_line on one pooled connection.
[[nodiscard]] core::DomainResult<std::optional<ReceivableLine>> receivable_line(sqlite::Pool& pool,
                                                                                std::string_view company_id,
                                                                                std::int64_t id);

// Returns at most ten distinct (transaction id, line relation) rows, columns "id" and
// "relation_id", of transactions dated within 14 days of `day` (both ends included) that have a
// debit line differing from `amount` by less than 0.005 (compared exactly; a stored amount that
// does not read matches nothing), in the database's order. An `amount` that does not read is an
// error, never taken for zero.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> amount_and_date_candidates(sqlite::Pool& pool,
                                                                                      std::string_view company_id,
                                                                                      std::string_view day,
                                                                                      std::string_view amount);

}  // namespace ledger::payment_lookup
