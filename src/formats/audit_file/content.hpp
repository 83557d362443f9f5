#pragma once
// The one record into which both audit-file forms (XAF 3.2 and CLAIR) are read. Plain data:
// every record owns its texts and lists and refers to nothing of the bytes it was read from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "formats/book_enumerations.hpp"

namespace xaf {

using formats::AccountType;
using formats::DebitCredit;
using formats::JournalType;

// The file's header; the texts are kept as the file gives them (dates not checked).
struct XafHeader {
    std::int32_t fiscal_year = 0;
    std::string start_date;
    std::string end_date;
    std::string cur_code;
    std::string date_created;
    std::string software_desc;
    std::string software_version;
    friend bool operator==(const XafHeader&, const XafHeader&) = default;
};

struct AuditFileAddress {
    std::string street;
    std::string city;
    std::string postal_code;
    std::string country;
    friend bool operator==(const AuditFileAddress&, const AuditFileAddress&) = default;
};

struct AuditFileBankAccount {
    std::string account_nr;
    std::optional<std::string> bank_id;
    friend bool operator==(const AuditFileBankAccount&, const AuditFileBankAccount&) = default;
};

// A customer or supplier; optional texts are absent when the file gives none or only white space.
struct AuditFileRelation {
    std::string id;
    std::string name;
    AuditFileAddress street_address;
    std::vector<AuditFileBankAccount> bank_accounts;
    std::optional<std::string> contact;
    std::optional<std::string> telephone;
    std::optional<std::string> fax;
    std::optional<std::string> email;
    std::optional<std::string> website;
    std::optional<std::string> commerce_nr;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> tax_ident;
    std::optional<AuditFileAddress> postal_address;
    friend bool operator==(const AuditFileRelation&, const AuditFileRelation&) = default;
};

struct AuditFileLedgerAccount {
    std::string id;
    std::string description;
    AccountType account_type = AccountType::Balance;
    std::optional<std::string> category;
    std::optional<std::string> rgs_code;
    friend bool operator==(const AuditFileLedgerAccount&, const AuditFileLedgerAccount&) = default;
};

struct AuditFileVatCode {
    std::string id;
    std::string description;
    std::optional<std::string> to_pay_account_id;
    std::optional<std::string> to_claim_account_id;
    friend bool operator==(const AuditFileVatCode&, const AuditFileVatCode&) = default;
};

// Period numbers run from 0 to 999 in the standard.
struct AuditFilePeriod {
    std::uint16_t period_number = 0;
    std::string description;
    core::Date start_date;
    core::Date end_date;
    friend bool operator==(const AuditFilePeriod&, const AuditFilePeriod&) = default;
};

struct AuditFileJournal {
    std::string id;
    std::string description;
    JournalType journal_type = JournalType::Memorial;
    friend bool operator==(const AuditFileJournal&, const AuditFileJournal&) = default;
};

// One line; `amount` is as written in the file, sign included.
struct AuditFileLine {
    std::int64_t line_nr = 0;
    std::string account_id;
    std::string description;
    std::optional<std::string> doc_ref;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    core::Date effective_date;
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    // What XAF adds beside the amount: the currency of the line's amount in a foreign currency
    // and that amount (where it reads as a decimal), its cost centre and its project.
    std::optional<std::string> foreign_currency;
    std::optional<core::Decimal> foreign_amount;
    std::optional<std::string> cost_centre;
    std::optional<std::string> project;
    friend bool operator==(const AuditFileLine&, const AuditFileLine&) = default;
};

// One transaction; `journal_id` names the journal it stands in. A file may number its
// transactions with any text ("2025-0001"): such a number stands in `source_nr` and `nr` is 0.
struct AuditFileTransaction {
    std::string journal_id;
    std::int64_t nr = 0;
    std::optional<std::string> source_nr;
    std::string description;
    std::uint16_t period_number = 0;
    core::Date date;
    std::vector<AuditFileLine> lines;
    friend bool operator==(const AuditFileTransaction&, const AuditFileTransaction&) = default;
};

// One open item of a customer or supplier the year opens with (an obSbLine of the opening
// balance's obSubledgers): a part of the opening line it details, with its invoice and relation.
// `amount` is as written in the file, sign included.
struct AuditFileOpeningItem {
    // The line_nr of the opening line its obLineNr names; absent when it names none.
    std::optional<std::int64_t> opening_line_nr;
    std::string subledger_type;  // CU (customers), SU (suppliers), CS or ZZ as the file gives it
    std::string description;
    std::optional<std::string> doc_ref;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::optional<core::Date> invoice_date;  // absent when the file gives none or it does not read
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    friend bool operator==(const AuditFileOpeningItem&, const AuditFileOpeningItem&) = default;
};

// The balances the year opens with, as the file declares them (XAF 3.2 only). Each line carries
// the opening date as its effective date and no description; totals and line count as declared.
// `items` are the open items of its subledgers, in file order.
struct AuditFileOpeningBalance {
    core::Date date;
    std::string description;
    std::vector<AuditFileLine> lines;
    core::Decimal total_debit;
    core::Decimal total_credit;
    std::int64_t lines_count = 0;
    std::vector<AuditFileOpeningItem> items;
    friend bool operator==(const AuditFileOpeningBalance&, const AuditFileOpeningBalance&) = default;
};

// The whole file. Totals and line count are the file's declared values, never recomputed.
struct AuditFileContent {
    XafHeader header;
    std::string company_ident;
    std::string company_name;
    std::string tax_registration_country;
    std::string tax_reg_ident;
    std::vector<AuditFileRelation> relations;
    std::vector<AuditFileLedgerAccount> ledger_accounts;
    std::vector<AuditFileVatCode> vat_codes;
    std::vector<AuditFilePeriod> periods;
    std::vector<AuditFileJournal> journals;
    std::vector<AuditFileTransaction> transactions;
    std::optional<AuditFileOpeningBalance> opening_balance;
    core::Decimal total_debit;
    core::Decimal total_credit;
    std::int64_t lines_count = 0;
    // Ledger accounts the file types M (mixed), read as balance accounts.
    std::int64_t mixed_accounts = 0;
    friend bool operator==(const AuditFileContent&, const AuditFileContent&) = default;
};

}  // namespace xaf
