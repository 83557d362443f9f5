#pragma once
// The JSON member tables of the ledger records and enumerations. Each table is the one
// description that reads a record from a request body (object or array form) and writes it into
// results, so the two directions cannot drift apart. The tables live in the records' namespace
// so that argument-dependent lookup finds them from json::to_json and json::decode_body.
//
// Absent optional members are written as null, except the four that results leave out:
// `currency`, `exchange_rate` and `reverses_id` of a transaction and `base_amount` of a line.
// The array form may end before those four and before `category` and `rgs_code` of a ledger
// account; every other element must be present, an absent optional one as null.

#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"
#include "shared/records.hpp"

namespace storage_sqlite {

// "Balance", "ProfitLoss" — exact, case-sensitive names.
constexpr auto describe(json::Tag<AccountType>) {
    return json::enumeration<AccountType>("AccountType",
                                          {{"Balance", AccountType::Balance}, {"ProfitLoss", AccountType::ProfitLoss}});
}

// "Debit", "Credit" — the ledger's side declares Debit first.
constexpr auto describe(json::Tag<DebitCredit>) {
    return json::enumeration<DebitCredit>("DebitCredit",
                                          {{"Debit", DebitCredit::Debit}, {"Credit", DebitCredit::Credit}});
}

// "Opening", "Purchase", "Sales", "Bank", "Cash", "Memorial", in declaration order.
constexpr auto describe(json::Tag<JournalType>) {
    return json::enumeration<JournalType>("JournalType", {{"Opening", JournalType::Opening},
                                                          {"Purchase", JournalType::Purchase},
                                                          {"Sales", JournalType::Sales},
                                                          {"Bank", JournalType::Bank},
                                                          {"Cash", JournalType::Cash},
                                                          {"Memorial", JournalType::Memorial}});
}

// "Open", "Closed".
constexpr auto describe(json::Tag<PeriodStatus>) {
    return json::enumeration<PeriodStatus>("PeriodStatus",
                                           {{"Open", PeriodStatus::Open}, {"Closed", PeriodStatus::Closed}});
}

// Six keys, always; both account ids null when absent; all six elements in the array form.
constexpr auto describe(json::Tag<VatCode>) {
    using R = VatCode;
    return json::record<R>("VatCode", json::required("company_id", &R::company_id), json::required("id", &R::id),
                           json::required("description", &R::description), json::required("rate", &R::rate),
                           json::optional("to_pay_account_id", &R::to_pay_account_id),
                           json::optional("to_claim_account_id", &R::to_claim_account_id));
}

// Four keys, all required.
constexpr auto describe(json::Tag<Journal>) {
    using R = Journal;
    return json::record<R>("Journal", json::required("company_id", &R::company_id), json::required("id", &R::id),
                           json::required("description", &R::description),
                           json::required("journal_type", &R::journal_type));
}

// Nine keys, or ten with `base_amount`; the three references null when absent.
constexpr auto describe(json::Tag<TransactionLine>) {
    using R = TransactionLine;
    return json::record<R>(
        "TransactionLine", json::required("line_nr", &R::line_nr), json::required("account_id", &R::account_id),
        json::optional("doc_ref", &R::doc_ref), json::required("effective_date", &R::effective_date),
        json::required("description", &R::description), json::required("amount", &R::amount),
        json::required("debit_credit", &R::debit_credit), json::optional("relation_id", &R::relation_id),
        json::optional("invoice_ref", &R::invoice_ref),
        json::optional("base_amount", &R::base_amount).omissible().left_out_of_results_when_absent());
}

// Eight keys, plus each of the last three that has a value; `lines` required, `[]` accepted.
constexpr auto describe(json::Tag<Transaction>) {
    using R = Transaction;
    return json::record<R>(
        "Transaction", json::required("company_id", &R::company_id), json::required("id", &R::id),
        json::required("journal_id", &R::journal_id), json::required("description", &R::description),
        json::required("period_number", &R::period_number), json::required("fiscal_year", &R::fiscal_year),
        json::required("date", &R::date), json::required("lines", &R::lines),
        json::optional("currency", &R::currency).omissible().left_out_of_results_when_absent(),
        json::optional("exchange_rate", &R::exchange_rate).omissible().left_out_of_results_when_absent(),
        json::optional("reverses_id", &R::reverses_id).omissible().left_out_of_results_when_absent());
}

// Six keys, always; `category` and `rgs_code` null when absent and omissible at the array's end.
constexpr auto describe(json::Tag<LedgerAccount>) {
    using R = LedgerAccount;
    return json::record<R>(
        "LedgerAccount", json::required("company_id", &R::company_id), json::required("id", &R::id),
        json::required("description", &R::description), json::required("account_type", &R::account_type),
        json::optional("category", &R::category).omissible(), json::optional("rgs_code", &R::rgs_code).omissible());
}

// Seven keys, always. Written into results only; no request body carries a period.
constexpr auto describe(json::Tag<FiscalPeriod>) {
    using R = FiscalPeriod;
    return json::record<R>("FiscalPeriod", json::required("company_id", &R::company_id),
                           json::required("fiscal_year", &R::fiscal_year),
                           json::required("period_number", &R::period_number),
                           json::required("description", &R::description), json::required("start_date", &R::start_date),
                           json::required("end_date", &R::end_date), json::required("status", &R::status));
}

}  // namespace storage_sqlite
