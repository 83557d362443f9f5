#pragma once
// The JSON form of the books' records, for the routes that send and take them: the member tables
// of the records (public/records.hpp), of an account's balance and lines (public/accounts.hpp)
// and of the writer's warnings (public/writer.hpp). The books' face itself holds no JSON, so a
// module that only keeps or reads the books does not compile the JSON engine with them.
//
// Absent optional members are written as null, except the four that results leave out:
// `currency`, `exchange_rate` and `reverses_id` of a transaction and `base_amount` of a line.
// The array form may end before those four and before `category` and `rgs_code` of a ledger
// account; every other element must be present, an absent optional one as null.

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/writer.hpp"
#include "shared/records_json.hpp"

namespace ledger {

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

// Six keys in field order; the three amounts as decimal texts keeping their scale.
constexpr auto describe(json::Tag<AccountBalance>) {
    using R = AccountBalance;
    return json::record<R>("AccountBalance", json::required("account_id", &R::account_id),
                           json::required("description", &R::description),
                           json::required("account_type", &R::account_type), json::required("debit", &R::debit),
                           json::required("credit", &R::credit), json::required("balance", &R::balance));
}

// Ten keys in field order; relation and document reference null when not set.
constexpr auto describe(json::Tag<AccountEntry>) {
    using R = AccountEntry;
    return json::record<R>("LedgerEntry", json::required("transaction_id", &R::transaction_id),
                           json::required("line_nr", &R::line_nr), json::required("journal_id", &R::journal_id),
                           json::required("date", &R::date), json::required("tx_description", &R::tx_description),
                           json::required("description", &R::description), json::required("amount", &R::amount),
                           json::required("debit_credit", &R::debit_credit),
                           json::optional("relation_id", &R::relation_id), json::optional("doc_ref", &R::doc_ref));
}

// "info", "warning", "critical"; read back by the same names.
constexpr auto describe(json::Tag<Severity>) {
    return json::enumeration<Severity>(
        "Severity", {{"info", Severity::Info}, {"warning", Severity::Warning}, {"critical", Severity::Critical}});
}

}  // namespace ledger

namespace ledger::wire {

// A warning as clients see it: its params one JSON object, keys in the order the check gave them.
struct Warning {
    std::string check_name;
    Severity severity = Severity::Info;
    std::string message_key;
    nlohmann::ordered_json params;
};

// Four keys, always, in this order: check_name, severity, message_key, params.
constexpr auto describe(json::Tag<Warning>) {
    using R = Warning;
    return json::record<R>("Warning", json::required("check_name", &R::check_name),
                           json::required("severity", &R::severity), json::required("message_key", &R::message_key),
                           json::required("params", &R::params));
}

// The sent form of each warning, in order: a text param as a string, a number as a number, a
// list as an array of numbers. Never fails.
[[nodiscard]] std::vector<Warning> to_wire(std::span<const ledger::Warning> warnings);

}  // namespace ledger::wire
