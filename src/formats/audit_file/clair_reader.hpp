#pragma once
// Reading of CLAIR audit files (the older form, ISO-8859-1 or UTF-8) into AuditFileContent,
// and the form detection that chooses between CLAIR and XAF 3.2.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "formats/audit_file/content.hpp"
#include "formats/xml/record.hpp"

namespace clair {

// Element records of the file; every value is text.
struct ClairHeader {
    std::string auditfile_version;
    std::string company_id;
    std::string tax_registration_nr;
    std::string company_name;
    std::string company_address;
    std::string company_city;
    std::string company_postal_code;
    std::string fiscal_year;
    std::string start_date;
    std::string end_date;
    std::string currency_code;
    std::string date_created;
    std::string product_id;
    std::string product_version;
};
struct ClairLedgerAccount {
    std::string account_id;
    std::string account_desc;
    std::string account_type;
    std::string lead_code;
    std::string lead_description;
};
struct ClairGeneralLedger {
    std::vector<ClairLedgerAccount> ledger_account;
};
struct ClairAddress {
    std::string address;
    std::string city;
    std::string postal_code;
    std::string country;
};
struct ClairCustomerSupplier {
    std::string cust_sup_id;
    std::string tax_registration_nr;
    std::string company_name;
    std::string contact;
    std::string telephone;
    std::string fax;
    std::string e_mail;
    std::string website;
    std::optional<ClairAddress> street_address;
    std::optional<ClairAddress> postal_address;
};
struct ClairCustomersSuppliers {
    std::vector<ClairCustomerSupplier> customer_supplier;
};
struct ClairTransactionLine {
    std::string record_id;
    std::string account_id;
    std::string document_id;
    std::string effective_date;
    std::string description;
    std::string cust_sup_id;
    std::string debit_amount;
    std::string credit_amount;
};
struct ClairTransaction {
    std::string transaction_id;
    std::string description;
    std::string period;
    std::string transaction_date;
    std::vector<ClairTransactionLine> line;
};
struct ClairJournal {
    std::string journal_id;
    std::string description;
    std::string type;
    std::vector<ClairTransaction> transaction;
};
struct ClairTransactions {
    std::string number_entries;
    std::string total_debit;
    std::string total_credit;
    std::vector<ClairJournal> journal;
};
struct ClairAuditFile {
    ClairHeader header;
    ClairGeneralLedger general_ledger;
    std::optional<ClairCustomersSuppliers> customers_suppliers;
    ClairTransactions transactions;
};

constexpr auto describe(xml::Tag<ClairHeader>) {
    using R = ClairHeader;
    return xml::record<R>(
        "ClairHeader", xml::defaulted("auditfileVersion", &R::auditfile_version),
        xml::defaulted("companyID", &R::company_id), xml::defaulted("taxRegistrationNr", &R::tax_registration_nr),
        xml::defaulted("companyName", &R::company_name), xml::defaulted("companyAddress", &R::company_address),
        xml::defaulted("companyCity", &R::company_city), xml::defaulted("companyPostalCode", &R::company_postal_code),
        xml::defaulted("fiscalYear", &R::fiscal_year), xml::defaulted("startDate", &R::start_date),
        xml::defaulted("endDate", &R::end_date), xml::defaulted("currencyCode", &R::currency_code),
        xml::defaulted("dateCreated", &R::date_created), xml::defaulted("productID", &R::product_id),
        xml::defaulted("productVersion", &R::product_version));
}
constexpr auto describe(xml::Tag<ClairLedgerAccount>) {
    using R = ClairLedgerAccount;
    return xml::record<R>("ClairLedgerAccount", xml::required("accountID", &R::account_id),
                          xml::required("accountDesc", &R::account_desc),
                          xml::required("accountType", &R::account_type), xml::defaulted("leadCode", &R::lead_code),
                          xml::defaulted("leadDescription", &R::lead_description));
}
constexpr auto describe(xml::Tag<ClairGeneralLedger>) {
    using R = ClairGeneralLedger;
    return xml::record<R>("ClairGeneralLedger", xml::list("ledgerAccount", &R::ledger_account));
}
constexpr auto describe(xml::Tag<ClairAddress>) {
    using R = ClairAddress;
    return xml::record<R>("ClairAddress", xml::defaulted("address", &R::address), xml::defaulted("city", &R::city),
                          xml::defaulted("postalCode", &R::postal_code), xml::defaulted("country", &R::country));
}
constexpr auto describe(xml::Tag<ClairCustomerSupplier>) {
    using R = ClairCustomerSupplier;
    return xml::record<R>(
        "ClairCustomerSupplier", xml::required("custSupID", &R::cust_sup_id),
        xml::defaulted("taxRegistrationNr", &R::tax_registration_nr), xml::defaulted("companyName", &R::company_name),
        xml::defaulted("contact", &R::contact), xml::defaulted("telephone", &R::telephone),
        xml::defaulted("fax", &R::fax), xml::defaulted("eMail", &R::e_mail), xml::defaulted("website", &R::website),
        xml::optional("streetAddress", &R::street_address), xml::optional("postalAddress", &R::postal_address));
}
constexpr auto describe(xml::Tag<ClairCustomersSuppliers>) {
    using R = ClairCustomersSuppliers;
    return xml::record<R>("ClairCustomersSuppliers", xml::list("customerSupplier", &R::customer_supplier));
}
constexpr auto describe(xml::Tag<ClairTransactionLine>) {
    using R = ClairTransactionLine;
    return xml::record<R>(
        "ClairTransactionLine", xml::required("recordID", &R::record_id), xml::required("accountID", &R::account_id),
        xml::defaulted("documentID", &R::document_id), xml::defaulted("effectiveDate", &R::effective_date),
        xml::defaulted("description", &R::description), xml::defaulted("custSupID", &R::cust_sup_id),
        xml::defaulted("debitAmount", &R::debit_amount), xml::defaulted("creditAmount", &R::credit_amount));
}
constexpr auto describe(xml::Tag<ClairTransaction>) {
    using R = ClairTransaction;
    return xml::record<R>("ClairTransaction", xml::required("transactionID", &R::transaction_id),
                          xml::defaulted("description", &R::description), xml::defaulted("period", &R::period),
                          xml::defaulted("transactionDate", &R::transaction_date), xml::list("line", &R::line));
}
constexpr auto describe(xml::Tag<ClairJournal>) {
    using R = ClairJournal;
    return xml::record<R>("ClairJournal", xml::required("journalID", &R::journal_id),
                          xml::defaulted("description", &R::description), xml::defaulted("type", &R::type),
                          xml::list("transaction", &R::transaction));
}
constexpr auto describe(xml::Tag<ClairTransactions>) {
    using R = ClairTransactions;
    return xml::record<R>("ClairTransactions", xml::defaulted("numberEntries", &R::number_entries),
                          xml::defaulted("totalDebit", &R::total_debit),
                          xml::defaulted("totalCredit", &R::total_credit), xml::list("journal", &R::journal));
}
constexpr auto describe(xml::Tag<ClairAuditFile>) {
    using R = ClairAuditFile;
    return xml::record<R>(
        "ClairAuditFile", xml::required("header", &R::header), xml::required("generalLedger", &R::general_ledger),
        xml::optional("customersSuppliers", &R::customers_suppliers), xml::required("transactions", &R::transactions));
}

namespace parser {

// Every byte becomes the character with the same code (U+0000..U+00FF), as UTF-8. Pure.
[[nodiscard]] std::string decode_latin1(std::string_view bytes);

// The period number 1..12 of a `period` text (its last two bytes, "+" skipped, one or two
// digits), or nullopt. Pure.
[[nodiscard]] std::optional<std::uint8_t> parse_period(std::string_view text);

// The last day of the month; nullopt when the year lies outside the date range. Pure.
[[nodiscard]] std::optional<core::Date> last_day_of_month(std::int32_t year, unsigned month);

// True when the text (the leniently decoded start of a file) carries a CLAIR marker:
// "<auditfileVersion>CLAIR", or else "CLAIR2.", case-sensitive. Pure.
[[nodiscard]] bool is_clair(std::string_view text);

}  // namespace parser
}  // namespace clair

namespace xaf {

// Reads a whole CLAIR file (ISO-8859-1 or UTF-8 bytes). Returns the content, or DomainError
// Import with the first fault's message ("CLAIR parse error: ...", and the conversion
// messages). Pure and thread-safe.
[[nodiscard]] std::expected<AuditFileContent, core::DomainError> read_clair(std::string_view bytes);

// Reads an uploaded audit file of either form: a CLAIR marker in the first 2048 bytes sends it
// to read_clair, anything else to read_xaf; the reader's result is returned unchanged. Pure.
[[nodiscard]] std::expected<AuditFileContent, core::DomainError> read_audit_file(std::string_view bytes);

}  // namespace xaf
