#pragma once
// The records of the books (ledger_accounts, journals, fiscal_periods, transactions,
// transaction_lines): plain values with their JSON member tables and their column tables. The
// ledger owns these tables; everyone else reads and writes them through modules/ledger/public/.
//
// JSON: absent optional members are written as null, except the four that results leave out:
// `currency`, `exchange_rate` and `reverses_id` of a transaction and `base_amount` of a line.
// The array form may end before those four and before `category` and `rgs_code` of a ledger
// account; every other element must be present, an absent optional one as null.
//
// Columns that later migrations added, or that older rows filled loosely, are read tolerantly:
// a missing column, a value of another storage class or a text that does not parse is absent.
// Every other column fails the row when it cannot be read; an amount or date is never read as
// zero or a default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "formats/book_enumerations.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"
#include "shared/records.hpp"
#include "shared/records_json.hpp"
#include "sql/row_reader.hpp"

namespace ledger {

// The books' enumerations stay beside the audit-file formats, which read them too.
using storage_sqlite::AccountType;
using storage_sqlite::DebitCredit;
using storage_sqlite::JournalType;
using storage_sqlite::PeriodStatus;

// One journal of a company (journals; key company_id + id).
struct Journal {
    std::string company_id;
    std::string id;
    std::string description;
    JournalType journal_type = JournalType::Memorial;
};

// One line of a booking (transaction_lines; key company_id + transaction_id + line_nr).
struct TransactionLine {
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    core::Date effective_date;
    std::string description;
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::optional<core::Decimal> base_amount;
};

// One booking with its lines in line_nr order (transactions; key company_id + id).
struct Transaction {
    std::string company_id;
    std::int64_t id = 0;
    std::string journal_id;
    std::string description;
    std::uint8_t period_number = 0;
    std::int32_t fiscal_year = 0;
    core::Date date;
    std::vector<TransactionLine> lines;
    // Absent means the base currency; a row's "EUR" or empty text is read as absent.
    std::optional<std::string> currency;
    std::optional<core::Decimal> exchange_rate;
    std::optional<std::int64_t> reverses_id;
};

// One account of the chart of accounts (ledger_accounts; key company_id + id).
struct LedgerAccount {
    std::string company_id;
    std::string id;
    std::string description;
    AccountType account_type = AccountType::Balance;
    std::optional<std::string> category;
    std::optional<std::string> rgs_code;
};

// One period of a fiscal year (fiscal_periods; key company_id + fiscal_year + period_number).
struct FiscalPeriod {
    std::string company_id;
    std::int32_t fiscal_year = 0;
    std::uint8_t period_number = 0;
    std::string description;
    core::Date start_date;
    core::Date end_date;
    PeriodStatus status = PeriodStatus::Open;
};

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

namespace columns_detail {

// A stored period number: read as a 32-bit integer and narrowed to its low 8 bits, as the column
// has always been read.
[[nodiscard]] core::DomainResult<std::uint8_t> stored_period_number(const sqlite::Value& value,
                                                                    std::string_view column);
// A stored currency; the base currency is never carried as a value: "EUR" and "" read as absent.
[[nodiscard]] core::DomainResult<std::optional<std::string>> stored_currency(const sqlite::Value& value,
                                                                             std::string_view column);

}  // namespace columns_detail

// journals; an unknown type is "Unknown journal type in DB: <text>".
constexpr auto describe_columns(sql::ColumnsTag<Journal>) {
    using R = Journal;
    return sql::columns<R>(sql::column("company_id", &R::company_id), sql::column("id", &R::id),
                           sql::column("description", &R::description), sql::column("journal_type", &R::journal_type));
}

// transaction_lines; "Invalid amount in DB: <reason>", "Invalid date in DB: <reason>",
// "Invalid debit_credit: <text>".
constexpr auto describe_columns(sql::ColumnsTag<TransactionLine>) {
    using R = TransactionLine;
    return sql::columns<R>(sql::column("amount", &R::amount),
                           sql::column("debit_credit", &R::debit_credit).refused_as("Invalid debit_credit: "),
                           sql::column("effective_date", &R::effective_date).labelled("date"),
                           sql::column("base_amount", &R::base_amount).tolerant(), sql::column("line_nr", &R::line_nr),
                           sql::column("account_id", &R::account_id), sql::column("doc_ref", &R::doc_ref),
                           sql::column("description", &R::description), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref));
}

// transactions, without the lines (read from their own table).
constexpr auto describe_columns(sql::ColumnsTag<Transaction>) {
    using R = Transaction;
    return sql::columns<R>(
        sql::column("date", &R::date),
        sql::column("period_number", &R::period_number).read_by(&columns_detail::stored_period_number),
        sql::column("fiscal_year", &R::fiscal_year),
        sql::column("currency", &R::currency).tolerant().read_by(&columns_detail::stored_currency),
        sql::column("exchange_rate", &R::exchange_rate).tolerant(),
        sql::column("reverses_id", &R::reverses_id).tolerant(), sql::column("company_id", &R::company_id),
        sql::column("id", &R::id), sql::column("journal_id", &R::journal_id),
        sql::column("description", &R::description));
}

// ledger_accounts; an unknown type is "Unknown account type in DB: <text>".
constexpr auto describe_columns(sql::ColumnsTag<LedgerAccount>) {
    using R = LedgerAccount;
    return sql::columns<R>(sql::column("account_type", &R::account_type), sql::column("company_id", &R::company_id),
                           sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("category", &R::category).tolerant(),
                           sql::column("rgs_code", &R::rgs_code).tolerant());
}

// fiscal_periods; "Invalid period status: <text>", "Invalid date: <reason>".
constexpr auto describe_columns(sql::ColumnsTag<FiscalPeriod>) {
    using R = FiscalPeriod;
    return sql::columns<R>(
        sql::column("status", &R::status).refused_as("Invalid period status: "),
        sql::column("start_date", &R::start_date).refused_as("Invalid date: "),
        sql::column("end_date", &R::end_date).refused_as("Invalid date: "),
        sql::column("period_number", &R::period_number).read_by(&columns_detail::stored_period_number),
        sql::column("fiscal_year", &R::fiscal_year), sql::column("company_id", &R::company_id),
        sql::column("description", &R::description));
}

}  // namespace ledger
