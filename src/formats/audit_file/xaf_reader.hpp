#pragma once
// Reading of XAF 3.2 audit files: the element records that mirror the file, and the reader
// that converts them into AuditFileContent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "formats/audit_file/content.hpp"
#include "formats/xml/record.hpp"

namespace xaf {

// The default namespace of XAF 3.2 files: the writer declares it on the root, and the reader
// accepts it.
inline constexpr std::string_view xaf_namespace = "http://www.auditfiles.nl/XAF/3.2";

// The namespace of XAF 3.2.1, whose elements are those of 3.2: the reader accepts it too.
inline constexpr std::string_view xaf_321_namespace =
    "http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.0/structures/XmlAuditfileFinancieel3.2.1";

// Element records of the file, decoded before conversion. Texts are as the XML reader gives them.
// Numbers are kept as text and read in the conversion, so that a refusal names its element.
// The file's header; fiscalYear is text in the standard (a year, as a rule).
struct XafFileHeader {
    std::string fiscal_year;
    std::string start_date;
    std::string end_date;
    std::string cur_code;
    std::string date_created;
    std::string software_desc;
    std::string software_version;
};
struct XafAddress {
    std::optional<std::string> streetname;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
};
struct XafBankAccount {
    std::string bank_acc_nr;
    std::optional<std::string> bank_id_cd;
};
struct XafCustomerSupplier {
    std::string cust_sup_id;
    std::string cust_sup_name;
    std::optional<std::string> contact;
    std::optional<std::string> telephone;
    std::optional<std::string> fax;
    std::optional<std::string> e_mail;
    std::optional<std::string> website;
    std::optional<std::string> commerce_nr;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> tax_reg_ident;
    // The standard lets both addresses repeat; the first of each is read.
    std::vector<XafAddress> street_address;
    std::vector<XafAddress> postal_address;
    std::vector<XafBankAccount> bank_account;
};
struct XafCustomersSuppliers {
    std::vector<XafCustomerSupplier> customer_supplier;
};
struct XafLedgerAccount {
    std::string acc_id;
    std::string acc_desc;
    std::string acc_tp;
};
struct XafGeneralLedger {
    std::vector<XafLedgerAccount> ledger_account;
};
struct XafVatCode {
    std::string vat_id;
    std::string vat_desc;
    std::optional<std::string> vat_to_pay_acc_id;
    std::optional<std::string> vat_to_claim_acc_id;
};
struct XafVatCodes {
    std::vector<XafVatCode> vat_code;
};
struct XafPeriod {
    std::string period_number;
    std::string period_desc;
    std::string start_date_period;
    std::string end_date_period;
};
struct XafPeriods {
    std::vector<XafPeriod> period;
};
// A line's amount in a foreign currency (the line's own amnt is in the file's currency).
struct XafLineCurrency {
    std::string cur_code;
    std::string cur_amnt;
};
struct XafTransactionLine {
    std::string nr;
    std::string acc_id;
    std::optional<std::string> doc_ref;
    std::string eff_date;
    std::string desc;
    std::string amnt;
    std::string amnt_tp;
    std::optional<std::string> cust_sup_id;
    std::optional<std::string> inv_ref;
    std::optional<std::string> cost_id;
    std::optional<std::string> proj_id;
    std::optional<XafLineCurrency> currency;
};
struct XafTransaction {
    std::string nr;
    std::string desc;
    std::string period_number;
    std::string tr_dt;
    std::vector<XafTransactionLine> tr_line;
};
// The transactions of a journal, each converted as soon as it is read, so that a large file is
// never held as element records and converted transactions at once. The first transaction that
// does not convert is kept as the refusal; those after it are no longer converted. The journal's
// id is not known yet where it follows the transactions: the conversions leave it empty.
struct XafJournalTransactions {
    using xml_item = XafTransaction;
    // Converts `transaction` into one of `converted`, or keeps its refusal when it is the first.
    void push_back(XafTransaction&& transaction);

    std::vector<AuditFileTransaction> converted;
    std::optional<core::DomainError> refusal;
};
struct XafJournal {
    std::string jrn_id;
    std::string desc;
    std::optional<std::string> jrn_tp;
    XafJournalTransactions transaction;
};
struct XafTransactions {
    std::string lines_count;
    std::string total_debit;
    std::string total_credit;
    std::vector<XafJournal> journal;
};
struct XafOpeningLine {
    std::string nr;
    std::string acc_id;
    std::string amnt;
    std::string amnt_tp;
};
// One open item of a subledger's opening (obSbLine); obLineNr names the opening line it details.
struct XafOpeningSubledgerLine {
    std::string nr;
    std::string ob_line_nr;
    std::string desc;
    std::string amnt;
    std::string amnt_tp;
    std::optional<std::string> doc_ref;
    std::optional<std::string> cust_sup_id;
    std::optional<std::string> inv_ref;
    std::optional<std::string> inv_dt;
};

struct XafOpeningSubledger {
    std::string sb_type;
    std::vector<XafOpeningSubledgerLine> ob_sb_line;
};

struct XafOpeningSubledgers {
    std::vector<XafOpeningSubledger> ob_subledger;
};

struct XafOpeningBalance {
    std::string op_bal_date;
    std::string op_bal_desc;
    std::string lines_count;
    std::string total_debit;
    std::string total_credit;
    std::vector<XafOpeningLine> ob_line;
    XafOpeningSubledgers ob_subledgers;
};
// The company's own address is not read: it may repeat and is left out of the content.
struct XafCompany {
    std::string company_ident;
    std::string company_name;
    std::string tax_registration_country;
    std::string tax_reg_ident;
    XafCustomersSuppliers customers_suppliers;
    XafGeneralLedger general_ledger;
    XafVatCodes vat_codes;
    XafPeriods periods;
    std::optional<XafOpeningBalance> opening_balance;
    std::optional<XafTransactions> transactions;
};
struct XafAuditFile {
    XafFileHeader header;
    XafCompany company;
};

// Binding tables (element names of the file).
// Every element the standard makes optional is optional or defaulted here; a few it requires are
// defaulted too (docRef, a journal's desc), as files of other packages leave them out.
constexpr auto describe(xml::Tag<XafFileHeader>) {
    using R = XafFileHeader;
    return xml::record<R>("XafHeader", xml::required("fiscalYear", &R::fiscal_year),
                          xml::required("startDate", &R::start_date), xml::required("endDate", &R::end_date),
                          xml::required("curCode", &R::cur_code), xml::required("dateCreated", &R::date_created),
                          xml::defaulted("softwareDesc", &R::software_desc),
                          xml::defaulted("softwareVersion", &R::software_version));
}
constexpr auto describe(xml::Tag<XafAddress>) {
    using R = XafAddress;
    return xml::record<R>("XafAddress", xml::optional("streetname", &R::streetname), xml::optional("city", &R::city),
                          xml::optional("postalCode", &R::postal_code), xml::optional("country", &R::country));
}
constexpr auto describe(xml::Tag<XafBankAccount>) {
    using R = XafBankAccount;
    return xml::record<R>("XafBankAccount", xml::required("bankAccNr", &R::bank_acc_nr),
                          xml::optional("bankIdCd", &R::bank_id_cd));
}
constexpr auto describe(xml::Tag<XafCustomerSupplier>) {
    using R = XafCustomerSupplier;
    return xml::record<R>(
        "XafCustomerSupplier", xml::required("custSupID", &R::cust_sup_id),
        xml::defaulted("custSupName", &R::cust_sup_name), xml::optional("contact", &R::contact),
        xml::optional("telephone", &R::telephone), xml::optional("fax", &R::fax), xml::optional("eMail", &R::e_mail),
        xml::optional("website", &R::website), xml::optional("commerceNr", &R::commerce_nr),
        xml::optional("taxRegistrationCountry", &R::tax_registration_country),
        xml::optional("taxRegIdent", &R::tax_reg_ident), xml::list("streetAddress", &R::street_address),
        xml::list("postalAddress", &R::postal_address), xml::list("bankAccount", &R::bank_account));
}
constexpr auto describe(xml::Tag<XafCustomersSuppliers>) {
    using R = XafCustomersSuppliers;
    return xml::record<R>("XafCustomersSuppliers", xml::list("customerSupplier", &R::customer_supplier));
}
constexpr auto describe(xml::Tag<XafLedgerAccount>) {
    using R = XafLedgerAccount;
    return xml::record<R>("XafLedgerAccount", xml::required("accID", &R::acc_id),
                          xml::required("accDesc", &R::acc_desc), xml::required("accTp", &R::acc_tp));
}
constexpr auto describe(xml::Tag<XafGeneralLedger>) {
    using R = XafGeneralLedger;
    return xml::record<R>("XafGeneralLedger", xml::list("ledgerAccount", &R::ledger_account));
}
constexpr auto describe(xml::Tag<XafVatCode>) {
    using R = XafVatCode;
    return xml::record<R>("XafVatCode", xml::required("vatID", &R::vat_id), xml::required("vatDesc", &R::vat_desc),
                          xml::optional("vatToPayAccID", &R::vat_to_pay_acc_id),
                          xml::optional("vatToClaimAccID", &R::vat_to_claim_acc_id));
}
constexpr auto describe(xml::Tag<XafVatCodes>) {
    using R = XafVatCodes;
    return xml::record<R>("XafVatCodes", xml::list("vatCode", &R::vat_code));
}
constexpr auto describe(xml::Tag<XafPeriod>) {
    using R = XafPeriod;
    return xml::record<R>(
        "XafPeriod", xml::required("periodNumber", &R::period_number), xml::defaulted("periodDesc", &R::period_desc),
        xml::required("startDatePeriod", &R::start_date_period), xml::required("endDatePeriod", &R::end_date_period));
}
constexpr auto describe(xml::Tag<XafPeriods>) {
    using R = XafPeriods;
    return xml::record<R>("XafPeriods", xml::list("period", &R::period));
}
constexpr auto describe(xml::Tag<XafLineCurrency>) {
    using R = XafLineCurrency;
    return xml::record<R>("XafLineCurrency", xml::required("curCode", &R::cur_code),
                          xml::required("curAmnt", &R::cur_amnt));
}
constexpr auto describe(xml::Tag<XafTransactionLine>) {
    using R = XafTransactionLine;
    return xml::record<R>("XafTransactionLine", xml::required("nr", &R::nr), xml::required("accID", &R::acc_id),
                          xml::optional("docRef", &R::doc_ref), xml::required("effDate", &R::eff_date),
                          xml::defaulted("desc", &R::desc), xml::required("amnt", &R::amnt),
                          xml::required("amntTp", &R::amnt_tp), xml::optional("custSupID", &R::cust_sup_id),
                          xml::optional("invRef", &R::inv_ref), xml::optional("costID", &R::cost_id),
                          xml::optional("projID", &R::proj_id), xml::optional("currency", &R::currency));
}
constexpr auto describe(xml::Tag<XafTransaction>) {
    using R = XafTransaction;
    return xml::record<R>("XafTransaction", xml::required("nr", &R::nr), xml::defaulted("desc", &R::desc),
                          xml::required("periodNumber", &R::period_number), xml::required("trDt", &R::tr_dt),
                          xml::list("trLine", &R::tr_line));
}
constexpr auto describe(xml::Tag<XafJournal>) {
    using R = XafJournal;
    return xml::record<R>("XafJournal", xml::required("jrnID", &R::jrn_id), xml::defaulted("desc", &R::desc),
                          xml::optional("jrnTp", &R::jrn_tp), xml::list("transaction", &R::transaction));
}
constexpr auto describe(xml::Tag<XafTransactions>) {
    using R = XafTransactions;
    return xml::record<R>("XafTransactions", xml::required("linesCount", &R::lines_count),
                          xml::required("totalDebit", &R::total_debit), xml::required("totalCredit", &R::total_credit),
                          xml::list("journal", &R::journal));
}
constexpr auto describe(xml::Tag<XafOpeningLine>) {
    using R = XafOpeningLine;
    return xml::record<R>("XafOpeningLine", xml::required("nr", &R::nr), xml::required("accID", &R::acc_id),
                          xml::required("amnt", &R::amnt), xml::required("amntTp", &R::amnt_tp));
}
constexpr auto describe(xml::Tag<XafOpeningSubledgerLine>) {
    using R = XafOpeningSubledgerLine;
    return xml::record<R>("XafOpeningSubledgerLine", xml::required("nr", &R::nr),
                          xml::required("obLineNr", &R::ob_line_nr), xml::defaulted("desc", &R::desc),
                          xml::required("amnt", &R::amnt), xml::required("amntTp", &R::amnt_tp),
                          xml::optional("docRef", &R::doc_ref), xml::optional("custSupID", &R::cust_sup_id),
                          xml::optional("invRef", &R::inv_ref), xml::optional("invDt", &R::inv_dt));
}

// The subledger's declared line count and totals are not read: its lines are checked against
// the opening lines they detail instead.
constexpr auto describe(xml::Tag<XafOpeningSubledger>) {
    using R = XafOpeningSubledger;
    return xml::record<R>("XafOpeningSubledger", xml::defaulted("sbType", &R::sb_type),
                          xml::list("obSbLine", &R::ob_sb_line));
}

constexpr auto describe(xml::Tag<XafOpeningSubledgers>) {
    using R = XafOpeningSubledgers;
    return xml::record<R>("XafOpeningSubledgers", xml::list("obSubledger", &R::ob_subledger));
}

constexpr auto describe(xml::Tag<XafOpeningBalance>) {
    using R = XafOpeningBalance;
    return xml::record<R>("XafOpeningBalance", xml::required("opBalDate", &R::op_bal_date),
                          xml::defaulted("opBalDesc", &R::op_bal_desc), xml::required("linesCount", &R::lines_count),
                          xml::required("totalDebit", &R::total_debit), xml::required("totalCredit", &R::total_credit),
                          xml::list("obLine", &R::ob_line), xml::defaulted("obSubledgers", &R::ob_subledgers));
}
constexpr auto describe(xml::Tag<XafCompany>) {
    using R = XafCompany;
    return xml::record<R>(
        "XafCompany", xml::defaulted("companyIdent", &R::company_ident), xml::required("companyName", &R::company_name),
        xml::required("taxRegistrationCountry", &R::tax_registration_country),
        xml::required("taxRegIdent", &R::tax_reg_ident), xml::defaulted("customersSuppliers", &R::customers_suppliers),
        xml::defaulted("generalLedger", &R::general_ledger), xml::defaulted("vatCodes", &R::vat_codes),
        xml::defaulted("periods", &R::periods), xml::optional("openingBalance", &R::opening_balance),
        xml::optional("transactions", &R::transactions));
}
constexpr auto describe(xml::Tag<XafAuditFile>) {
    using R = XafAuditFile;
    return xml::record<R>("XafAuditFile", xml::required("header", &R::header), xml::required("company", &R::company));
}

// Reads a whole XAF 3.2 or 3.2.1 file (bytes in UTF-8, or in the single-byte encoding its XML
// declaration names: xml::utf8_document; the default namespace of either declared).
// Journal types G, T, Y and Z, and a journal without one, read as Memorial; account type M as
// Balance (counted in `mixed_accounts`); a transaction nr that is no 64-bit integer is kept as its
// text in `source_nr`; a line nr that is no integer gives the line's position; periodNumber runs
// 0 to 999; a fiscalYear that is no integer gives the year of startDate, an integer beyond 32
// bits is refused; the opening balance becomes `opening_balance`, the obSbLines of its
// obSubledgers its `items` (each linked to the obLine its obLineNr names, by that line's nr as
// written, else as a number). Returns the
// content, or DomainError Import with the first fault's message ("Failed to read XAF file: ...",
// "Not a valid XAF 3.2 file: ...", "XAF parse error: ...", and the conversion messages, each
// naming its element). Pure and thread-safe.
[[nodiscard]] std::expected<AuditFileContent, core::DomainError> read_xaf(std::string_view bytes);

}  // namespace xaf
