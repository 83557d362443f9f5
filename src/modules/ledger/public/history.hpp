#pragma once
// Reads of earlier bookings that judge a new one: possible duplicates, invoice matches, amount
// outliers, VAT consistency, and whether the accounts it names exist. The reads on a connection
// run inside the booking's own write transaction (its checks see it as stored); the others take
// one pooled connection for their duration. Dates are "YYYY-MM-DD" texts, bounds inclusive.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/reads.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger::reads {

// A booking found by an invoice match, with the side it stands on towards the relation for that
// invoice: the side of the net of its lines naming both on balance accounts (of all those lines
// when none is on one), so an invoice stands on one side and its payment or credit note on the
// other; nullopt when they net to zero.
struct DatedBooking {
    std::int64_t id = 0;
    std::string date;
    std::optional<DebitCredit> side;
};

// Returns at most `limit` distinct bookings dated from..to with a line naming both the relation
// and the invoice reference, by number; reversals and the bookings they reverse left out, rows
// whose id or date do not read too. Storage on failure and on a line amount that does not read.
[[nodiscard]] core::DomainResult<std::vector<DatedBooking>> invoice_bookings(
    sqlite::Connection& connection, std::string_view company_id, std::string_view from, std::string_view to,
    std::string_view relation_id, std::string_view invoice_ref, std::int64_t limit);

// A chart account with its description (empty when none is stored).
struct AccountName {
    std::string id;
    std::string description;
};

// Returns those of `account_ids` the company's chart has (each once), in the store's order; the
// ids go in IN-lists of at most 500, so any number of them stays within the bound-parameter
// limit. Storage on failure or an unreadable id.
[[nodiscard]] core::DomainResult<std::vector<AccountName>> account_names(sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::span<const std::string> account_ids);

// As account_names on one pooled connection.
[[nodiscard]] core::DomainResult<std::vector<AccountName>> account_names(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::span<const std::string> account_ids);

// Returns the ids of the company's profit-and-loss accounts (those that do not read: empty).
[[nodiscard]] core::DomainResult<std::vector<std::string>> profit_loss_account_ids(sqlite::Connection& connection,
                                                                                   std::string_view company_id);

// Returns the number of distinct bookings dated from..to with a line naming the relation (drafts too).
[[nodiscard]] core::DomainResult<std::int64_t> relation_booking_count(sqlite::Connection& connection,
                                                                      std::string_view company_id,
                                                                      std::string_view from, std::string_view to,
                                                                      std::string_view relation_id);

// The credit totals of a relation's lines: on the accounts VAT codes pay to, and on the other
// profit-and-loss accounts.
struct VatRevenueTotals {
    core::Decimal vat;
    core::Decimal revenue;
};

// Returns the relation's credit totals of lines dated from..to, `vat_accounts` being the accounts
// the company's VAT codes pay to (the VAT module's to tell), summed exactly inside the statement;
// Storage when an amount they take does not read or a total leaves the decimal range.
[[nodiscard]] core::DomainResult<VatRevenueTotals> relation_vat_revenue_totals(
    sqlite::Connection& connection, std::string_view company_id, std::string_view from, std::string_view to,
    std::string_view relation_id, std::span<const std::string> vat_accounts);

// Returns the own amounts of the lines dated from..to on the account, relation and side, earliest
// booking date first; Storage on failure and when an amount does not read.
[[nodiscard]] core::DomainResult<std::vector<core::Decimal>> line_amount_history(
    sqlite::Connection& connection, std::string_view company_id, std::string_view from, std::string_view to,
    std::string_view account_id, std::string_view relation_id, DebitCredit side);

// Returns at most `limit` distinct bookings dated from..to with a debit line on the account whose
// stored amount text is exactly `amount_text`, latest first (date, then id); invoice_ref unset.
// Storage on failure or an unreadable id.
[[nodiscard]] core::DomainResult<std::vector<BookingHit>> debit_line_matches(
    sqlite::Pool& pool, std::string_view company_id, std::string_view from, std::string_view to,
    std::string_view account_id, std::string_view amount_text, std::int64_t limit);

// Returns the own amounts of the booking's debit lines; Storage on failure and when an amount
// does not read.
[[nodiscard]] core::DomainResult<std::vector<core::Decimal>> debit_amounts(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::int64_t transaction_id);

}  // namespace ledger::reads
