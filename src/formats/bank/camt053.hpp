#pragma once
// The CAMT.053 (ISO 20022 bank-to-customer statement) reader: bytes to a BankStatementFile.
// Elements are matched by local name only (prefixes and namespace declarations play no part), so
// every schema version whose elements stand where the records below put them reads alike
// (001.02 to 001.08 included). Pure: no database, no state.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"
#include "formats/xml/record.hpp"

namespace import_export::bank::camt053 {

// The element records of a statement; every leaf stays text until the reader converts it.

struct CamtAmount {
    std::string value;
    std::optional<std::string> currency;
    friend bool operator==(const CamtAmount&, const CamtAmount&) = default;
};
constexpr auto describe(xml::Tag<CamtAmount>) {
    using R = CamtAmount;
    return xml::record<R>("CamtAmount", xml::defaulted("$text", &R::value), xml::optional("@Ccy", &R::currency));
}

// An account known by another number than an IBAN (`Othr`): a domestic account number, say.
struct CamtOtherAccountId {
    std::optional<std::string> id;
};
constexpr auto describe(xml::Tag<CamtOtherAccountId>) {
    using R = CamtOtherAccountId;
    return xml::record<R>("CamtOtherAccountId", xml::optional("Id", &R::id));
}

struct CamtAccountId {
    std::optional<std::string> iban;
    std::optional<CamtOtherAccountId> other;
};
constexpr auto describe(xml::Tag<CamtAccountId>) {
    using R = CamtAccountId;
    return xml::record<R>("CamtAccountId", xml::optional("IBAN", &R::iban), xml::optional("Othr", &R::other));
}

// The party identification of the 001.08 layout (Dbtr/Pty, Cdtr/Pty).
struct CamtPartyIdentification {
    std::optional<std::string> name;
};
constexpr auto describe(xml::Tag<CamtPartyIdentification>) {
    using R = CamtPartyIdentification;
    return xml::record<R>("CamtPartyIdentification", xml::optional("Nm", &R::name));
}

// A debtor or creditor: its name directly (001.02 to 001.04) or inside `Pty` (001.08). The
// schemas let a party be given without a name (by an identification or an address only).
struct CamtParty {
    std::optional<std::string> name;
    std::optional<CamtPartyIdentification> party;
};
constexpr auto describe(xml::Tag<CamtParty>) {
    using R = CamtParty;
    return xml::record<R>("CamtParty", xml::optional("Nm", &R::name), xml::optional("Pty", &R::party));
}

// The account owner; the schemas let it be given without a name.
struct CamtOwner {
    std::optional<std::string> name;
};
constexpr auto describe(xml::Tag<CamtOwner>) {
    using R = CamtOwner;
    return xml::record<R>("CamtOwner", xml::optional("Nm", &R::name));
}

struct CamtAccount {
    CamtAccountId id;
    std::optional<CamtOwner> owner;
    std::optional<std::string> currency;
};
constexpr auto describe(xml::Tag<CamtAccount>) {
    using R = CamtAccount;
    return xml::record<R>("CamtAccount", xml::required("Id", &R::id), xml::optional("Ownr", &R::owner),
                          xml::optional("Ccy", &R::currency));
}

struct CamtCodeOrProprietary {
    std::optional<std::string> code;
};
constexpr auto describe(xml::Tag<CamtCodeOrProprietary>) {
    using R = CamtCodeOrProprietary;
    return xml::record<R>("CamtCodeOrProprietary", xml::optional("Cd", &R::code));
}

struct CamtBalanceType {
    CamtCodeOrProprietary code_or_proprietary;
};
constexpr auto describe(xml::Tag<CamtBalanceType>) {
    using R = CamtBalanceType;
    return xml::record<R>("CamtBalanceType", xml::required("CdOrPrtry", &R::code_or_proprietary));
}

// A balance; its `CdtDbtInd` (DBIT for an overdrawn account) gives the balance's sign.
struct CamtBalance {
    CamtBalanceType balance_type;
    CamtAmount amount;
    std::optional<std::string> credit_debit_indicator;
};
constexpr auto describe(xml::Tag<CamtBalance>) {
    using R = CamtBalance;
    return xml::record<R>("CamtBalance", xml::required("Tp", &R::balance_type), xml::required("Amt", &R::amount),
                          xml::optional("CdtDbtInd", &R::credit_debit_indicator));
}

// A booking or value date: `Dt`, or `DtTm` whose date part counts.
struct CamtDate {
    std::optional<std::string> date;
    std::optional<std::string> date_time;
};
[[nodiscard]] std::optional<std::string> check_date(const CamtDate& date);
constexpr auto describe(xml::Tag<CamtDate>) {
    using R = CamtDate;
    return xml::record<R>("CamtDate", xml::optional("Dt", &R::date), xml::optional("DtTm", &R::date_time))
        .checked_by(&check_date);
}

struct CamtDomain {
    std::string code;
};
constexpr auto describe(xml::Tag<CamtDomain>) {
    using R = CamtDomain;
    return xml::record<R>("CamtDomain", xml::required("Cd", &R::code));
}

struct CamtBkTxCd {
    std::optional<CamtDomain> domain;
};
constexpr auto describe(xml::Tag<CamtBkTxCd>) {
    using R = CamtBkTxCd;
    return xml::record<R>("CamtBkTxCd", xml::optional("Domn", &R::domain));
}

struct CamtPartyAccount {
    std::optional<CamtAccountId> id;
};
constexpr auto describe(xml::Tag<CamtPartyAccount>) {
    using R = CamtPartyAccount;
    return xml::record<R>("CamtPartyAccount", xml::optional("Id", &R::id));
}

struct CamtFinInst {
    std::optional<std::string> bic;
};
constexpr auto describe(xml::Tag<CamtFinInst>) {
    using R = CamtFinInst;
    return xml::record<R>("CamtFinInst", xml::optional("BIC", &R::bic).or_named("BICFI"));
}

struct CamtAgent {
    std::optional<CamtFinInst> financial_institution_id;
};
constexpr auto describe(xml::Tag<CamtAgent>) {
    using R = CamtAgent;
    return xml::record<R>("CamtAgent", xml::optional("FinInstnId", &R::financial_institution_id));
}

struct CamtRelatedParties {
    std::optional<CamtParty> debtor;
    std::optional<CamtPartyAccount> debtor_account;
    std::optional<CamtParty> creditor;
    std::optional<CamtPartyAccount> creditor_account;
    std::optional<CamtAgent> debtor_agent;
    std::optional<CamtAgent> creditor_agent;
};
constexpr auto describe(xml::Tag<CamtRelatedParties>) {
    using R = CamtRelatedParties;
    return xml::record<R>("CamtRelatedParties", xml::optional("Dbtr", &R::debtor),
                          xml::optional("DbtrAcct", &R::debtor_account), xml::optional("Cdtr", &R::creditor),
                          xml::optional("CdtrAcct", &R::creditor_account), xml::optional("DbtrAgt", &R::debtor_agent),
                          xml::optional("CdtrAgt", &R::creditor_agent));
}

struct CamtCreditorRefInfo {
    std::optional<std::string> reference;
};
constexpr auto describe(xml::Tag<CamtCreditorRefInfo>) {
    using R = CamtCreditorRefInfo;
    return xml::record<R>("CamtCreditorRefInfo", xml::optional("Ref", &R::reference));
}

struct CamtStructuredRemittance {
    std::optional<CamtCreditorRefInfo> creditor_reference_info;
};
constexpr auto describe(xml::Tag<CamtStructuredRemittance>) {
    using R = CamtStructuredRemittance;
    return xml::record<R>("CamtStructuredRemittance", xml::optional("CdtrRefInf", &R::creditor_reference_info));
}

// The schemas allow any number of `Ustrd` lines and `Strd` blocks.
struct CamtRemittanceInfo {
    std::vector<std::string> unstructured;
    std::vector<CamtStructuredRemittance> structured;
};
constexpr auto describe(xml::Tag<CamtRemittanceInfo>) {
    using R = CamtRemittanceInfo;
    return xml::record<R>("CamtRemittanceInfo", xml::list("Ustrd", &R::unstructured),
                          xml::list("Strd", &R::structured));
}

// The banks of both sides; the schemas place them here, beside the related parties.
struct CamtRelatedAgents {
    std::optional<CamtAgent> debtor_agent;
    std::optional<CamtAgent> creditor_agent;
};
constexpr auto describe(xml::Tag<CamtRelatedAgents>) {
    using R = CamtRelatedAgents;
    return xml::record<R>("CamtRelatedAgents", xml::optional("DbtrAgt", &R::debtor_agent),
                          xml::optional("CdtrAgt", &R::creditor_agent));
}

// The return information of a returned transaction; only that it is given counts.
struct CamtReturnInfo {
    std::optional<std::string> additional_info;
};
constexpr auto describe(xml::Tag<CamtReturnInfo>) {
    using R = CamtReturnInfo;
    return xml::record<R>("CamtReturnInfo", xml::optional("AddtlInf", &R::additional_info));
}

struct CamtTransactionDetails {
    std::optional<CamtRelatedParties> related_parties;
    std::optional<CamtRemittanceInfo> remittance_info;
    std::optional<CamtRelatedAgents> related_agents;
    std::optional<CamtReturnInfo> return_info;
};
constexpr auto describe(xml::Tag<CamtTransactionDetails>) {
    using R = CamtTransactionDetails;
    return xml::record<R>("CamtTransactionDetails", xml::optional("RltdPties", &R::related_parties),
                          xml::optional("RmtInf", &R::remittance_info), xml::optional("RltdAgts", &R::related_agents),
                          xml::optional("RtrInf", &R::return_info));
}

struct CamtEntryDetails {
    std::vector<CamtTransactionDetails> transaction_details;
};
constexpr auto describe(xml::Tag<CamtEntryDetails>) {
    using R = CamtEntryDetails;
    return xml::record<R>("CamtEntryDetails", xml::list("TxDtls", &R::transaction_details));
}

// An entry. The schemas make the booking date optional (the value date then dates the line)
// and allow several `NtryDtls` blocks.
struct CamtEntry {
    std::optional<std::string> account_servicer_reference;
    CamtAmount amount;
    std::string credit_debit_indicator;
    // "true" (or "1") where the entry reverses an earlier one: it keeps that payment's roles.
    std::optional<std::string> reversal_indicator;
    std::optional<CamtDate> booking_date;
    std::optional<CamtDate> value_date;
    std::optional<CamtBkTxCd> bank_transaction_code;
    std::vector<CamtEntryDetails> entry_details;
    std::optional<std::string> additional_entry_info;
};
[[nodiscard]] std::optional<std::string> check_entry(const CamtEntry& entry);
constexpr auto describe(xml::Tag<CamtEntry>) {
    using R = CamtEntry;
    return xml::record<R>("CamtEntry", xml::optional("AcctSvcrRef", &R::account_servicer_reference),
                          xml::required("Amt", &R::amount), xml::required("CdtDbtInd", &R::credit_debit_indicator),
                          xml::optional("RvslInd", &R::reversal_indicator), xml::optional("BookgDt", &R::booking_date),
                          xml::optional("ValDt", &R::value_date), xml::optional("BkTxCd", &R::bank_transaction_code),
                          xml::list("NtryDtls", &R::entry_details),
                          xml::optional("AddtlNtryInf", &R::additional_entry_info))
        .checked_by(&check_entry);
}

// One side of a transaction: the party's name, account and bank.
struct PartyTexts {
    std::optional<std::string> name;
    std::optional<std::string> iban;
    std::optional<std::string> bic;

    friend bool operator==(const PartyTexts&, const PartyTexts&) = default;
};

// The two sides of a returned or reversed transaction: the one its counterparty was taken from
// and the other. Which of the two is the account holder is known only once the statement is read.
struct ReturnedSides {
    PartyTexts taken;
    PartyTexts other;

    friend bool operator==(const ReturnedSides&, const ReturnedSides&) = default;
};

// A line of returned or reversed transactions and the sides of each of them.
struct ReturnedParty {
    std::size_t line = 0;
    std::vector<ReturnedSides> sides;
};

// The entries of a statement, each turned into its bank line as soon as it is read, so that a
// large statement is never held as element records and bank lines at once. The first entry that
// does not convert is kept as the refusal; the entries after it are no longer converted.
struct CamtEntries {
    using xml_item = CamtEntry;
    // Converts `entry` into a line of `lines`, or keeps its refusal when it is the first.
    void push_back(CamtEntry&& entry);

    std::vector<BankEntry> lines;
    std::vector<ReturnedParty> returned;
    std::optional<core::DomainError> refusal;
};

struct CamtStatement {
    CamtAccount account;
    std::vector<CamtBalance> balances;
    CamtEntries entries;
};
constexpr auto describe(xml::Tag<CamtStatement>) {
    using R = CamtStatement;
    return xml::record<R>("CamtStatement", xml::required("Acct", &R::account), xml::list("Bal", &R::balances),
                          xml::list("Ntry", &R::entries));
}

struct CamtBkToCstmrStmt {
    std::vector<CamtStatement> statements;
};
constexpr auto describe(xml::Tag<CamtBkToCstmrStmt>) {
    using R = CamtBkToCstmrStmt;
    return xml::record<R>("CamtBkToCstmrStmt", xml::list("Stmt", &R::statements));
}

struct CamtDocument {
    CamtBkToCstmrStmt bank_to_customer_statement;
};
constexpr auto describe(xml::Tag<CamtDocument>) {
    using R = CamtDocument;
    return xml::record<R>("CamtDocument", xml::required("BkToCstmrStmt", &R::bank_to_customer_statement));
}

// What the transaction details of an entry give: those of its one transaction, or of a batch.
struct TransactionDetails {
    std::size_t transactions = 0;  // how many transaction details the entry holds
    std::string description;
    std::optional<std::string> counterparty_name;
    std::optional<std::string> counterparty_iban;
    std::optional<std::string> counterparty_bic;
    std::optional<std::string> reference;
    // Where every transaction is returned (`RtrInf`) or the entry reverses (`RvslInd`): the two
    // sides of each, in document order; empty otherwise.
    std::vector<ReturnedSides> returned;
};

// Reads a CAMT.053 file (a leading byte order mark is passed over; a file whose declaration names a
// single-byte encoding is read in it: xml::utf8_document). Refusals (Import): "Failed to
// read CAMT.053 file: stream did not contain valid UTF-8", "CAMT.053 parse error: {xml decoding
// error}", "Invalid amount '{}': {}", "Invalid date '{}': {}", and "CAMT.053 parse error: the
// file holds {} statements, {} were read" or "... a statement holds {} entries, {} were read"
// should what was read ever differ in number from the document's `Stmt` and `Ntry` elements. A statement without
// entries has `to_date` = `today` and no `from_date`. A batch entry's description is
// "Batch van {n} transacties", followed by ": " and the transactions' texts, or else the entry's
// own additional information, when there is any. The counterparty is never the account holder:
// where a returned or reversed transaction's party is the statement's own account (or, without
// an account, its owner's name as banks print it: accents, case and blanks aside, or cut at 35
// or 70 characters) the other side's party is the counterparty, and none where that side names
// nobody or the holder too; a batch of such transactions names the party each of them gives so,
// where they all give the same.
// Pure.
[[nodiscard]] core::DomainResult<BankStatementFile> parse(std::span<const std::uint8_t> bytes, core::Date today);
// The same with today's local date.
[[nodiscard]] core::DomainResult<BankStatementFile> parse(std::span<const std::uint8_t> bytes);
// The same over a text's bytes.
[[nodiscard]] core::DomainResult<BankStatementFile> parse(std::string_view bytes, core::Date today);

// The number of `Ntry` elements of each `Stmt` of the document's statement list, in document
// order, counted straight from the XML events up to the end of the first element; nullopt
// when the document does not read that far.
[[nodiscard]] std::optional<std::vector<std::size_t>> count_entries(std::string_view text);
// The amount of the first balance with type code `code`, signed by its indicator (DBIT gives
// a negative amount); nullopt when there is none or its amount does not read.
[[nodiscard]] std::optional<core::Decimal> find_balance(const std::vector<CamtBalance>& balances,
                                                        std::string_view code);
// The text, white space removed at both ends, as a plain decimal; error = the decimal's reason.
[[nodiscard]] std::expected<core::Decimal, std::string> parse_amount(std::string_view text);
// The text, white space removed at both ends, as "%Y-%m-%d"; error = the date's reason.
[[nodiscard]] std::expected<core::Date, std::string> parse_date(std::string_view text);
// Description, counterparty and reference of an entry from its transaction details. The
// counterparty is the debtor of a credit entry and the creditor of a debit entry; a returned
// transaction (`RtrInf`), and every transaction of a `reversal` entry, keeps the parties of the
// payment it returns or reverses, so there it is the other side, or the side that names a party
// (name or account) where only one does, and both sides are kept (`returned`): the reader takes
// the other where the first names the account holder (`parse`). A batch (two or more transaction
// details, over all its `NtryDtls`) keeps a counterparty only when every one names the same (name
// and account; the bank too, or it gives none), the sides only when every one is returned or
// reversed, a reference only when every one gives the same, and its description is the
// transactions' remittance texts joined by "; ". Pure.
[[nodiscard]] TransactionDetails transaction_details(const std::vector<CamtEntryDetails>& details,
                                                     CreditDebit direction, bool reversal = false);

// Whether a party's name is the account owner's as banks print it: alike once accents, case and
// runs of blanks are set aside (core::fold_printed_name), or one of the two cut at a name field's
// width (35 or 70 characters) from the other. Pure.
[[nodiscard]] bool same_printed_name(std::string_view name, std::string_view owner);

// The account number of an account identification: its IBAN, else its other identification;
// nullopt when it gives neither.
[[nodiscard]] std::optional<std::string> account_number(const CamtAccountId& id);
// The earliest / latest entry date; `today` for no entries.
[[nodiscard]] core::Date earliest_date(const std::vector<BankEntry>& entries, core::Date today);
[[nodiscard]] core::Date latest_date(const std::vector<BankEntry>& entries, core::Date today);

}  // namespace import_export::bank::camt053
