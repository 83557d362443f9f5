#include "modules/bank/foreign_settlement.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/writer.hpp"
#include "shared/settings.hpp"

namespace routes::bank {

namespace {

using core::DomainError;

// Below half a cent an amount counts as nothing, as the revaluation counts it.
bool nothing(const core::Decimal& value) {
    static const core::Decimal half_cent = *core::Decimal::from_scaled(5, 3);
    auto gap = value.abs().checked_sub(half_cent);
    return gap && gap->is_negative();
}

DomainError out_of_range() {
    return DomainError::validation("The invoice's amounts exceed the range of exact decimals");
}

// What a base-currency line counts for in `currency` at the rate of the booking's day, the one the
// revaluation values the invoice with (base per unit of the currency, so the line's amount is
// divided by it), rounded to the currency's decimals; the open amount itself when that lies within
// one of the currency's cents of it, so the whole paid at the day's rate pays the invoice off
// exactly. nullopt when the currency has no rate on or before the day.
core::DomainResult<std::optional<core::Decimal>> in_foreign_currency(sqlite::Connection& db,
                                                                     const ledger::TransactionLine& line,
                                                                     const core::Date& day, std::string_view currency,
                                                                     std::string_view base, const core::Decimal& open) {
    auto rate = currency::valuation_rate(db, currency, base, day);
    if (!rate) return std::unexpected(std::move(rate.error()));
    if (!*rate) return std::optional<core::Decimal>{};
    auto places = currency::currency_decimals(db, currency);
    if (!places) return std::unexpected(std::move(places.error()));
    const std::uint32_t digits = places->value_or(ledger::base_currency_places);
    auto counted = line.amount.checked_div(**rate);
    if (!counted) return std::unexpected(out_of_range());
    // Written in the currency's cents, as its amounts are.
    auto value = counted->rescale(digits);
    if (!value) return std::unexpected(out_of_range());
    auto gap = value->checked_sub(open);
    auto cent = core::Decimal::from_scaled(1, digits);
    if (!gap || !cent) return std::unexpected(out_of_range());
    return std::optional<core::Decimal>(gap->abs() > *cent ? *value : open);
}

}  // namespace

core::DomainResult<void> settle_foreign_invoice(sqlite::Connection& db, std::string_view company_id,
                                                const BookEntry& entry, ledger::Transaction& transaction) {
    if (entry.foreign_amount) {
        if (entry.splits) {
            return std::unexpected(
                DomainError::validation("foreign_amount pays the line's invoice_ref; a line with "
                                        "splits cannot give it"));
        }
        if (!entry.invoice_ref || entry.invoice_ref->empty()) {
            return std::unexpected(
                DomainError::validation("foreign_amount needs the invoice_ref of the invoice it pays"));
        }
    } else if (entry.splits || !entry.invoice_ref || entry.invoice_ref->empty()) {
        return {};
    }
    const ledger::TransactionLine counter = transaction.lines.at(1);
    const bool payable = entry.counter_account_id.starts_with("16");
    const auto lessens = payable ? formats::DebitCredit::Debit : formats::DebitCredit::Credit;

    const std::string base = storage_sqlite::get_setting(db, company_id, "base_currency", "EUR");
    const ledger::reads::InvoiceKey key{
        .account_id = entry.counter_account_id, .relation_id = entry.relation_id, .invoice_ref = *entry.invoice_ref};
    auto items =
        ledger::reads::foreign_items(db, company_id, base, transaction.fiscal_year, transaction.period_number, key);
    if (!items) return std::unexpected(std::move(items.error()));
    std::optional<core::Decimal> open;
    std::string currency;
    const bool known = !items->empty();
    for (const ledger::reads::ForeignItem& item : *items) {
        auto left = payable ? item.foreign_credit.checked_sub(item.foreign_debit)
                            : item.foreign_debit.checked_sub(item.foreign_credit);
        if (!left) return std::unexpected(out_of_range());
        if (nothing(*left)) continue;
        if (open) {
            // Without a foreign amount the line cannot tell which currency it pays either: it
            // stays a payment in base currency.
            if (!entry.foreign_amount) return {};
            return std::unexpected(DomainError::validation("Invoice " + *entry.invoice_ref + " on " +
                                                           entry.counter_account_id +
                                                           " is open in more than one currency: foreign_amount "
                                                           "cannot tell which it pays"));
        }
        open = *left;
        currency = item.currency;
    }
    if (!open) {
        // A foreign invoice whose foreign amount is paid off takes a further payment in base
        // currency as it comes, as it took one once its base amount was paid off.
        if (!entry.foreign_amount || known) return {};
        return std::unexpected(DomainError::validation("No open foreign-currency invoice " + *entry.invoice_ref +
                                                       " on " + entry.counter_account_id +
                                                       " for the line's relation: foreign_amount has nothing to pay"));
    }

    // What the invoice stands at in base currency over every booking, as each of its items
    // carries it: its foreign bookings, its revaluations and whatever was paid of it in base
    // currency before.
    const ledger::reads::ForeignItem& invoice = items->front();
    auto owed = payable ? invoice.invoice_base_credit.checked_sub(invoice.invoice_base_debit)
                        : invoice.invoice_base_debit.checked_sub(invoice.invoice_base_credit);
    if (!owed) return std::unexpected(out_of_range());
    const bool settled = owed->is_negative() || nothing(*owed);

    core::Decimal paid;
    if (entry.foreign_amount) {
        paid = *entry.foreign_amount;
    } else {
        // Settled already in base currency: the line pays nothing of the foreign amount.
        if (settled) return {};
        auto counted = in_foreign_currency(db, counter, transaction.date, currency, base, *open);
        if (!counted) return std::unexpected(std::move(counted.error()));
        // No rate for the day: nothing to count the payment with, and none is guessed; it stays
        // a payment in base currency, as it was before the day's rate counted it.
        if (!*counted) return {};
        paid = **counted;
    }
    auto unpaid = open->checked_sub(paid);
    if (!unpaid) return std::unexpected(out_of_range());
    const bool whole = nothing(*unpaid) && counter.debit_credit == lessens;
    // The counter line says what it paid of the invoice in its currency, so the foreign amount left
    // open is what the revaluation values; paid off, it closes on exactly the open amount.
    ledger::TransactionLine& paying = transaction.lines.at(1);
    paying.foreign_currency = currency;
    paying.foreign_amount = whole ? *open : paid;
    // A part payment, or a refund: its difference is not known until the invoice is paid off.
    if (!whole) return {};

    // Settled already in base currency: a second payment closes nothing.
    if (settled) return {};
    auto difference = owed->checked_sub(counter.amount);
    if (!difference) return std::unexpected(out_of_range());
    const core::Decimal amount = difference->round_dp(2).abs();
    if (nothing(amount)) return {};

    // Paid less than the invoice stood at: the rest is lessened too, a gain on a debt and a loss
    // on a receivable; paid more: the invoice grows back to nothing, the other way round.
    const bool short_paid = !difference->is_negative();
    const bool gain = short_paid == payable;
    const char* setting = gain ? "fx_gain_account" : "fx_loss_account";
    const std::string account = storage_sqlite::get_setting(db, company_id, setting, gain ? "92000" : "95000");
    auto exists = ledger::account_exists(db, company_id, account);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) {
        return std::unexpected(DomainError::validation(core::key_text(
            "error.revaluation.accounts_missing", {{"accounts", std::string(setting) + "=" + account}})));
    }
    const auto item_side = short_paid ? lessens
                                      : (lessens == formats::DebitCredit::Debit ? formats::DebitCredit::Credit
                                                                                : formats::DebitCredit::Debit);
    ledger::TransactionLine line{.line_nr = static_cast<std::int64_t>(transaction.lines.size()) + 1,
                                 .account_id = entry.counter_account_id,
                                 .doc_ref = entry.invoice_ref,
                                 .effective_date = counter.effective_date,
                                 .description = "Koersverschil " + currency + " factuur " + *entry.invoice_ref,
                                 .amount = amount,
                                 .debit_credit = item_side,
                                 .relation_id = entry.relation_id,
                                 .invoice_ref = entry.invoice_ref,
                                 .base_amount = std::nullopt,
                                 .foreign_currency = std::nullopt,
                                 .foreign_amount = std::nullopt};
    transaction.lines.push_back(line);
    line.line_nr += 1;
    line.account_id = account;
    line.doc_ref = std::nullopt;
    line.debit_credit =
        item_side == formats::DebitCredit::Debit ? formats::DebitCredit::Credit : formats::DebitCredit::Debit;
    transaction.lines.push_back(std::move(line));
    return {};
}

}  // namespace routes::bank
