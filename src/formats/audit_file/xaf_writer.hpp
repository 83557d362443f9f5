#pragma once
// Writing of XAF 3.2 audit files from in-memory records: a pure transformation, no database.
// The caller builds the XafExport from its stored records (or hands them over piece by piece to
// XafStreamWriter); the writer only formats.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/audit_file/content.hpp"

namespace xaf {

struct XafExportAddress {
    std::string streetname;
    std::string city;
    std::string postal_code;
    std::string country;
};

struct XafExportBankAccount {
    std::string bank_acc_nr;
    std::optional<std::string> bank_id_cd;
};

struct XafExportRelation {
    std::string cust_sup_id;
    std::string cust_sup_name;
    std::string tax_registration_country;
    std::optional<std::string> contact;
    std::optional<std::string> telephone;
    std::optional<std::string> fax;
    std::optional<std::string> e_mail;
    std::optional<std::string> website;
    std::optional<std::string> commerce_nr;
    std::optional<std::string> tax_reg_ident;
    XafExportAddress street_address;
    std::optional<XafExportAddress> postal_address;
    std::vector<XafExportBankAccount> bank_accounts;
};

struct XafExportAccount {
    std::string acc_id;
    std::string acc_desc;
    AccountType account_type = AccountType::Balance;
};

struct XafExportVatCode {
    std::string vat_id;
    std::string vat_desc;
    std::optional<std::string> vat_to_pay_acc_id;
    std::optional<std::string> vat_to_claim_acc_id;
};

struct XafExportPeriod {
    std::uint16_t period_number = 0;
    std::string period_desc;
    core::Date start_date_period;
    core::Date end_date_period;
};

// The amount of a line in the currency its transaction was entered in, when that is not the
// file's currency; written as the line's `currency` element.
struct XafExportForeignAmount {
    std::string cur_code;
    core::Decimal cur_amnt;
};

// One line. `amnt` is in the file's (base) currency: the caller puts the stored base amount
// there when the line has one, else its amount.
struct XafExportLine {
    std::int64_t nr = 0;
    std::string acc_id;
    std::string desc;
    std::optional<std::string> doc_ref;
    std::optional<std::string> cust_sup_id;
    std::optional<std::string> inv_ref;
    core::Date eff_date;
    core::Decimal amnt;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::optional<XafExportForeignAmount> currency;
};

// `nr_text`, when present, is written as the nr instead of `nr`: the number a file gave as text.
struct XafExportTransaction {
    std::int64_t nr = 0;
    std::string desc;
    std::uint16_t period_number = 0;
    core::Date tr_dt;
    std::vector<XafExportLine> lines;
    std::optional<std::string> nr_text;
};

struct XafExportJournal {
    std::string jrn_id;
    std::string desc;
    JournalType journal_type = JournalType::Memorial;
    std::vector<XafExportTransaction> transactions;
};

// The writer's whole input; lists are written in their order.
struct XafExport {
    std::int32_t fiscal_year = 0;
    core::Date start_date;
    core::Date end_date;
    core::Date date_created;
    std::string cur_code;
    std::string software_desc;
    std::string software_version;
    std::string company_ident;
    std::string company_name;
    std::string tax_registration_country;
    std::string tax_reg_ident;
    XafExportAddress street_address;
    std::vector<XafExportRelation> relations;
    std::vector<XafExportAccount> accounts;
    std::vector<XafExportVatCode> vat_codes;
    std::vector<XafExportPeriod> periods;
    std::vector<XafExportJournal> journals;
};

// The figures the file declares before its journals: the number of lines and the debit and
// credit totals of their `amnt`.
struct XafTotals {
    std::int64_t lines_count = 0;
    core::Decimal total_debit;
    core::Decimal total_credit;

    // Counts one line of `amount` on `side`; Export error when a total leaves the decimal range
    // (the totals are then unchanged).
    [[nodiscard]] std::expected<void, core::DomainError> add(const core::Decimal& amount, DebitCredit side);
};

// Writes an XAF 3.2 document piece by piece, so that the caller never holds all its lines at
// once: begin, then for each journal begin_journal, for each of its transactions
// begin_transaction, line for each line, end_transaction, and end_journal, and at last finish.
// Each call appends to `out`, which the caller may empty between calls (the bytes already
// appended are final). The bytes are those write_xaf gives for the same records. Pure.
class XafStreamWriter {
public:
    explicit XafStreamWriter(std::string& out) : out_(out) {}

    // Writes the XML declaration, header, company and master data of `head` and the transactions'
    // line count and totals; `head.journals` is not read.
    void begin(const XafExport& head, const XafTotals& totals);
    // Opens a journal; its `transactions` are not read.
    void begin_journal(const XafExportJournal& journal);
    // Opens a transaction of the open journal; its `lines` are not read.
    void begin_transaction(const XafExportTransaction& transaction);
    // Writes one line of the open transaction.
    void line(const XafExportLine& line);
    // Closes the open transaction.
    void end_transaction();
    // Closes the open journal.
    void end_journal();
    // Closes the transactions, the company and the document.
    void finish();

private:
    std::string& out_;
};

// Appends the complete XAF 3.2 document (UTF-8, no byte order mark, no final line feed) to
// `output`. Characters that XML 1.0 forbids and bytes that are not UTF-8 are left out of the
// texts; every row is written. Fails only with DomainError Export when a debit or credit total
// exceeds the decimal range (nothing is appended then). Pure; borrows `export_input`.
[[nodiscard]] std::expected<void, core::DomainError> write_xaf(std::string& output, const XafExport& export_input);

// The writer's input that gives back `content` when written and read again (totals and line
// count are recomputed by the writer). nullopt when a header date text is not a date. Pure.
[[nodiscard]] std::optional<XafExport> export_of(const AuditFileContent& content);

// The text as the writer puts it into an element: without the characters XML 1.0 forbids and
// without bytes that are not UTF-8 (before escaping). Pure.
[[nodiscard]] std::string writable_text(std::string_view text);

}  // namespace xaf
