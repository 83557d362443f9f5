#pragma once
// A bank line in base currency that pays a foreign-currency invoice: what it paid counted in the
// invoice's currency, and the close of the invoice it pays in full, the exchange difference booked
// with the payment, so nothing is left on the invoice in base currency.

#include <string_view>

#include "core/domain_error.hpp"
#include "modules/bank/records.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace routes::bank {

// Counts the entry's booking (bank line, then its counter line) in the currency of the open
// foreign invoice its invoice_ref names on the counter account for its relation (its posted foreign
// bookings up to the booking's period). What it paid in that currency is `foreign_amount` when the
// entry gives it; otherwise the counter line's amount at the rate of the booking's day
// (currency::valuation_rate of the invoice's currency into base currency, the amount divided by
// it, rounded to the currency's decimals), and not counted at all when the invoice is settled in
// base currency already, when the currency has no rate on or before the day, or when the invoice
// is open in more than one currency. The counter line carries what it paid as its foreign amount,
// so the invoice's foreign amount left open lessens by it. When that is the whole open foreign
// amount (within one cent of it on the day's rate), the counter line lessens the invoice and the
// invoice is still owed in base currency, the lines that close it are added: the difference
// between what it stands at in base currency (its bookings and revaluations) and the payment goes
// to the invoice and to settings `fx_gain_account` ("92000") or `fx_loss_account` ("95000"). Any
// other amount is a part payment, or a refund, and adds no line. A line naming an invoice whose
// foreign amount is paid off books as it comes. Validation for a foreign amount given with splits
// or without invoice_ref, for one naming no foreign invoice of the counter account, relation and
// invoice_ref, or one open in more than one currency, and for a result account the chart lacks
// ("error.revaluation.accounts_missing|accounts=<setting>=<account>"); Storage when a read fails.
[[nodiscard]] core::DomainResult<void> settle_foreign_invoice(sqlite::Connection& connection,
                                                              std::string_view company_id, const BookEntry& entry,
                                                              ledger::Transaction& transaction);

}  // namespace routes::bank
