#pragma once
// A received UBL 2.1 invoice or credit note as read (Peppol BIS Billing 3.0, SI-UBL 2.0 / NLCIUS
// and the looser shapes real senders use), and the reader that turns the document's bytes into
// it. The reader is tolerant: elements are known by their local name and their place in the
// document, namespaces and prefixes play no part, unknown elements are passed over and no
// business rule is checked; of the schemas it keeps only what decides an amount (one
// LegalMonetaryTotal with its PayableAmount, each of its amounts once, one tax total in the
// document currency and one in the tax currency, amounts of digits and nothing else). It reads no
// DTD and resolves no entity beyond the five predefined ones and character references. Pure: no
// database, no settings, no files; thread-safe.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace import_export::ubl {

// One allowance (discount) or charge, on the whole document or on one line; amounts as written.
struct UblAllowanceCharge {
    bool is_charge = false;                    // ChargeIndicator "true"
    core::Decimal amount;                      // Amount
    std::optional<core::Decimal> base_amount;  // BaseAmount
    std::optional<core::Decimal> multiplier;   // MultiplierFactorNumeric (a percentage)
    std::optional<std::string> reason;         // AllowanceChargeReason
    std::optional<std::string> reason_code;    // AllowanceChargeReasonCode
    std::optional<std::string> tax_category;   // TaxCategory/ID (document level)
    std::optional<core::Decimal> tax_percent;  // TaxCategory/Percent (document level)
};

// One VAT breakdown row (TaxTotal/TaxSubtotal): taxable and tax amount of one category and rate.
struct UblTaxSubtotal {
    core::Decimal taxable_amount;
    core::Decimal tax_amount;
    std::optional<std::string> currency;  // the currencyID of its TaxAmount, as written
    std::string category;                 // TaxCategory/ID: S, Z, E, O, AE, K, G, L, M ...
    std::optional<core::Decimal> percent;
    std::optional<std::string> exemption_reason;
    std::optional<std::string> exemption_reason_code;
};

// One invoice or credit-note line.
struct UblInvoiceLine {
    std::string id;
    std::string description;               // Item/Description, else Item/Name
    std::optional<std::string> item_name;  // Item/Name, also when a description stands before it
    core::Decimal quantity = core::Decimal::from_integer(1);
    core::Decimal line_extension_amount;
    std::optional<core::Decimal> tax_percent;   // ClassifiedTaxCategory/Percent; absent when no number
    std::optional<std::string> tax_category;    // ClassifiedTaxCategory/ID
    std::optional<core::Decimal> price_amount;  // Price/PriceAmount
    std::vector<UblAllowanceCharge> allowances_charges;
};

// A file embedded in the document (AdditionalDocumentReference/Attachment).
struct UblAttachment {
    std::string content;  // the base64 text as it stands, surrounding white space removed
    std::optional<std::string> filename;
    std::optional<std::string> mime_code;
    std::optional<std::string> document_id;  // the reference's ID
    std::optional<std::string> description;  // the reference's DocumentDescription
};

// The document as read. Amounts keep the scale and sign they were written with; a credit note is
// told by `is_credit_note` alone.
struct UblInvoice {
    std::string invoice_number;
    std::string currency = "EUR";
    std::string supplier_name;
    std::vector<UblInvoiceLine> lines;
    std::vector<UblAttachment> attachments;
    std::optional<std::string> supplier_vat_number;
    std::optional<std::string> supplier_company_id;
    std::optional<std::string> buyer_reference;
    std::optional<std::string> note;
    core::Decimal payable_amount;
    core::Decimal tax_exclusive_amount;
    // The VAT total in the document currency: the TaxTotal whose TaxAmount is in that currency
    // (or names none).
    core::Decimal tax_amount;
    std::optional<core::Date> issue_date;
    std::optional<core::Date> due_date;
    bool is_credit_note = false;

    std::optional<std::string> type_code;  // InvoiceTypeCode or CreditNoteTypeCode
    // The VAT total in the tax currency, when the document gives one besides its own.
    std::optional<std::string> tax_currency;
    std::optional<core::Decimal> tax_amount_in_tax_currency;
    // The rest of LegalMonetaryTotal, each absent when not written.
    std::optional<core::Decimal> line_extension_amount;
    std::optional<core::Decimal> tax_inclusive_amount;
    std::optional<core::Decimal> allowance_total_amount;
    std::optional<core::Decimal> charge_total_amount;
    std::optional<core::Decimal> prepaid_amount;
    std::optional<core::Decimal> payable_rounding_amount;
    std::vector<UblTaxSubtotal> tax_subtotals;
    std::vector<UblAllowanceCharge> allowances_charges;  // document level
};

// Why a document could not be read; to_string gives its display text.
struct UblError {
    enum class Kind { Xml, InvalidNumber, MissingField, RepeatedField, ElementInAmount };
    Kind kind = Kind::Xml;
    // The XML reader's description, the text that is no number (empty for an amount written
    // without digits), the missing item, the item written twice, or the amount (its path below
    // the root) that holds an element.
    std::string value;

    // "XML-parsefout: {}", "Ongeldig getal: {}", "Ontbrekend veld: {}", "Dubbel veld: {}" or
    // "Element in bedrag: {}" with `value`.
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const UblError&, const UblError&) = default;
};

// Reads the document in one forward pass. A leading UTF-8 byte-order mark is skipped; a
// document whose XML declaration names a single-byte encoding (xml::utf8_document) is read in it,
// any other as UTF-8. Each amount is read at its own place:
// the document's tax total and VAT breakdown directly under the root (an allowance's own
// TaxTotal is not the document's), a line's fields on the line itself (not on a SubInvoiceLine
// in it). Fails with Xml for malformed markup, text that is no valid UTF-8 or an unknown entity;
// InvalidNumber at the first amount or quantity that is no plain decimal or has no text;
// ElementInAmount at an element inside one (its path, "LegalMonetaryTotal/PayableAmount");
// RepeatedField "LegalMonetaryTotal" or "LegalMonetaryTotal/<amount>" at a second one, "TaxTotal"
// at a second tax total in the document currency (or a second in another currency),
// "TaxTotal/TaxAmount" at a second amount in one, all of which the schemas or EN 16931 refuse;
// MissingField "LegalMonetaryTotal/PayableAmount" or "TaxTotal/TaxAmount" at the end of a total
// without it; MissingField "ID", then "AccountingSupplierParty/Party/PartyName", when the number
// or the supplier's name is missing. A VAT percentage or date that does not read is left absent.
[[nodiscard]] std::expected<UblInvoice, UblError> parse_invoice(std::string_view document);

}  // namespace import_export::ubl
