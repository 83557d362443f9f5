#pragma once
// The column tables of the shared ledger records: how each record is read from its table's rows
// (sql/row_reader.hpp). Enumerations are stored by the same exact names their JSON tables use.
//
// Columns that later migrations added, or that older rows filled loosely, are read tolerantly:
// a missing column, a value of another storage class or a text that does not parse is absent.
// Every other column fails the row when it cannot be read; an amount or date is never read as
// zero or a default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/records.hpp"
#include "shared/records_json.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

namespace columns_detail {

// A stored period number: read as a 32-bit integer and narrowed to its low 8 bits, as the column
// has always been read.
[[nodiscard]] sqlite::Result<std::uint8_t> stored_period_number(const sqlite::Value& value, std::string_view column);
// A stored currency; the base currency is never carried as a value: "EUR" and "" read as absent.
[[nodiscard]] sqlite::Result<std::optional<std::string>> stored_currency(const sqlite::Value& value,
                                                                         std::string_view column);

}  // namespace columns_detail

// vat_codes; "Invalid rate: <reason>". The rate is read first so that a broken rate is the fault
// reported for the row.
constexpr auto describe_columns(sql::ColumnsTag<VatCode>) {
    using R = VatCode;
    return sql::columns<R>(sql::column("rate", &R::rate).refused_as("Invalid rate: "),
                           sql::column("company_id", &R::company_id), sql::column("id", &R::id),
                           sql::column("description", &R::description),
                           sql::column("to_pay_account_id", &R::to_pay_account_id),
                           sql::column("to_claim_account_id", &R::to_claim_account_id));
}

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

}  // namespace storage_sqlite
