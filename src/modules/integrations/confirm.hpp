#pragma once
// The pieces of draft confirmation the routes and tests reach beside the public confirm_draft.

#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace integrations {

// Logs "confirm_draft journal error: ..." at WARN and maps the writer's refusal: Validation to
// Config with its text, PeriodClosed to Config "period closed", NotBalanced to Config
// "transaction not balanced", anything else to Storage with the display text.
[[nodiscard]] IntegrationError map_journal_error(const core::DomainError& error);

// Returns the booked lines of a suggestion, numbered from 1: the debit when above zero, else the
// credit when above zero, a matched transaction as doc ref; Config "zero-amount line" for a line
// with neither.
[[nodiscard]] Result<std::vector<ledger::TransactionLine>> to_transaction_lines(const std::vector<SuggestedLine>& lines,
                                                                                const core::Date& date);

// Gives each booked line whose suggestion names a matched transaction, and that books on the
// account of one of that transaction's owed lines (ledger::payment_lookup::owed_lines_of: what a
// customer owes for a credited line, what the company owes a customer for a debited one), that
// line's invoice number (as invoice and doc ref), where it has one, and relation: the line of the
// suggestion's relation and matched_invoice_ref, else of its relation, else the first on the
// account; any other line is left as it is. Storage when the read fails.
[[nodiscard]] Result<void> pay_matched_invoices(sqlite::Connection& connection, std::string_view company_id,
                                                const std::vector<SuggestedLine>& suggested,
                                                std::vector<ledger::TransactionLine>& lines);

// Returns the id of the journal a write names at `member` for the bookings of confirmed drafts
// (an integration's sync journal, a confirmation's own journal), found by ledger::resolve_journal's
// rule: it must be the company's (api::unknown_reference) and take the payments, sales and wages
// the providers bring, of type Bank, Sales, Cash or Memorial (api::wrong_kind_of_reference).
// Storage on failure.
[[nodiscard]] core::DomainResult<std::string> resolve_booking_journal(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::string_view member,
                                                                      std::string_view journal_id);

// Returns the matcher set by set_payout_matcher (empty when none). Thread-safe.
[[nodiscard]] PayoutMatcher payout_matcher();

}  // namespace integrations
