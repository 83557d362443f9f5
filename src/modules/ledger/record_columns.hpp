#pragma once
// How the books' records are read from their rows (sql/row_reader.hpp). Only the ledger reads
// its tables, so these tables stay inside it.
//
// Columns that later migrations added, or that older rows filled loosely, are read tolerantly:
// a missing column, a value of another storage class or a text that does not parse is absent.
// Every other column fails the row when it cannot be read; an amount or date is never read as
// zero or a default. The enumerations are read by their stored names (shared/records_json.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "shared/records_json.hpp"
#include "sql/row_reader.hpp"

namespace ledger {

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
                           sql::column("invoice_ref", &R::invoice_ref),
                           sql::column("foreign_currency", &R::foreign_currency).tolerant(),
                           sql::column("foreign_amount", &R::foreign_amount).tolerant());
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
