#pragma once
// The close of a foreign-currency invoice that a bank line in base currency pays in full: the
// exchange difference booked with the payment, so nothing is left on the invoice in base currency.

#include <string_view>

#include "core/domain_error.hpp"
#include "modules/bank/records.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace routes::bank {

// Adds to `transaction` (the entry's booking: bank line, then its counter line) the lines that
// close the foreign invoice the entry pays, when the entry gives `foreign_amount`. A base-currency
// payment tells nothing of the foreign amount it settles, so only a line that says what it paid in
// the invoice's currency closes it, and only when that is the invoice's whole open foreign amount
// (its posted foreign bookings up to the booking's period), the counter line lessens it, and the
// invoice is still owed in base currency: the difference between what it stands at in base
// currency (its bookings and revaluations) and the payment goes to the invoice and to settings
// `fx_gain_account` ("92000") or `fx_loss_account` ("95000"). Any other foreign amount is a part
// payment and adds nothing. Validation for a foreign amount given with
// splits or without invoice_ref, no open foreign invoice of the counter account, relation and
// invoice_ref, one open in more than one currency, and for a result account the chart lacks
// ("error.revaluation.accounts_missing|accounts=<setting>=<account>"); Storage when a read fails.
[[nodiscard]] core::DomainResult<void> settle_foreign_invoice(sqlite::Connection& connection,
                                                              std::string_view company_id, const BookEntry& entry,
                                                              ledger::Transaction& transaction);

}  // namespace routes::bank
