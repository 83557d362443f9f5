#pragma once
// The records of the books (ledger_accounts, journals, fiscal_periods, transactions,
// transaction_lines): plain values. The ledger owns these tables; everyone else reads and writes
// them through modules/ledger/public/. Their JSON form is modules/ledger/wire/records_json.hpp,
// for the routes that send and take them; how they are read from their rows stays inside the
// ledger (record_columns.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "formats/book_enumerations.hpp"

namespace ledger {

// The books' enumerations stay beside the audit-file formats, which read them too.
using formats::AccountType;
using formats::DebitCredit;
using formats::JournalType;
using formats::PeriodStatus;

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
    // What a line of a base-currency booking counts for in a foreign currency: the amount of a
    // foreign invoice a payment in base currency settles. Both or neither; never on a line of a
    // booking in a foreign currency, whose own amount is foreign.
    std::optional<std::string> foreign_currency;
    std::optional<core::Decimal> foreign_amount;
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

}  // namespace ledger
