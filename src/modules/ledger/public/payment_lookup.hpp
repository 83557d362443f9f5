#pragma once
// The reads of the books that match money received to what a customer owes the company, and money
// paid back to what the company owes a customer: each one
// statement on a pooled connection (or the caller's), safe from many threads at once; Storage on
// a database failure.
//
// An owed line is a debit on a balance-sheet account of the chart, in a posted booking that is a
// sale: one that credits a profit-and-loss account (a sales invoice, a shop order, a receivable
// booked without a number), outside the bank, cash and purchase journals; or a numbered debit of
// an opening booking (an invoice the books were opened with) whose invoice no other booking
// debits on that account and relation (an earlier year of the same books holds it). A purchase, a supplier's invoice,
// a credit note, a reversal or money received owes the company nothing. Its item is what the
// line is kept under: a numbered line's account, relation and number (every posted line of the
// same three counts, an opening's only where the opening's line is the owed one), an unnumbered line itself less the
// credits on its account and relation that name its booking as their document (what a matched payment of it books).
//
// What the company owes a customer (Owed::to_customer) is the mirror image: a credit on a
// balance-sheet account in a posted booking of a sales journal that debits a profit-and-loss
// account and credits none (a credit note, a shop's refund), its item kept as above with debits
// and credits changing places (a refund paid of it lessens it). A purchase in the memorial, a
// sale's VAT line and an opening's credit (it may as well be a supplier's invoice) are never one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace ledger::payment_lookup {

// Whose debt a lookup finds: what a customer owes the company, or what the company owes a customer.
enum class Owed { to_company, to_customer };

// One owed line and what is still open on its item.
struct OwedItem {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;  // none on a line without a number
    core::Decimal open_amount;               // the owed side less the other of the item; zero or less when paid
};

// The most owed items a lookup by number or by amount returns.
inline constexpr std::size_t max_owed_items = 10;

// Returns the owed lines of booking `id`, paid or not, by line number; empty when it has none or
// the company has no such booking. On the caller's connection (inside its transaction, if it has
// one open).
[[nodiscard]] core::DomainResult<std::vector<OwedItem>> owed_lines_of(sqlite::Connection& connection,
                                                                      std::string_view company_id, std::int64_t id,
                                                                      Owed owed = Owed::to_company);
// As owed_lines_of on one pooled connection.
[[nodiscard]] core::DomainResult<std::vector<OwedItem>> owed_lines_of(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::int64_t id, Owed owed = Owed::to_company);

// Returns at most max_owed_items open owed lines (open amount at least 0.01) whose invoice
// reference is `number` exactly (case-sensitive), by booking and line number.
[[nodiscard]] core::DomainResult<std::vector<OwedItem>> open_owed_with_number(sqlite::Pool& pool,
                                                                              std::string_view company_id,
                                                                              std::string_view number,
                                                                              Owed owed = Owed::to_company);

// Returns at most max_owed_items open owed lines of bookings dated within 14 days of `day` (both
// ends included) whose amount as it counts in the books differs from `amount` by less than 0.005
// (exactly; a stored amount that does not read matches nothing), by booking and line number. An
// `amount` that does not read is an error, never taken for zero.
[[nodiscard]] core::DomainResult<std::vector<OwedItem>> open_owed_near(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::string_view day, std::string_view amount,
                                                                       Owed owed = Owed::to_company);

// Returns every open line a customer owes (open amount at least 0.01) that names a relation and a number,
// by booking and line number, unbounded: what a statement's lines are matched against at once.
[[nodiscard]] core::DomainResult<std::vector<OwedItem>> open_owed_numbered(sqlite::Pool& pool,
                                                                           std::string_view company_id);

}  // namespace ledger::payment_lookup
