#pragma once
// The UBL 2.1 invoice this system sends for one sales booking (EN 16931 with the NLCIUS 1.0
// customization, Peppol BIS Billing 3.0 profile): one tax subtotal and one invoice line that
// carry the booking's totals. Composed as text in a fixed layout (two spaces per level, one
// element per line). Pure: no database, no settings, no clock; it cannot fail.

#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace import_export::ubl {

// One trading party, supplier or customer. Optional texts that are present are written even
// when empty (VAT number, chamber-of-commerce number, e-mail); the address lines only when not
// empty. The IBAN is not part of the party block: the supplier's decides the payment means.
struct UblParty {
    std::string name;
    std::string country;  // two-letter code, always written
    std::optional<std::string> vat_number;
    std::optional<std::string> kvk_number;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_zone;
    std::optional<std::string> email;
    std::optional<std::string> iban;
};

// The writer's input. The payable amount is not an input: it is always the tax-inclusive total.
struct UblInvoiceData {
    std::string id;            // the invoice number
    std::string currency;      // document currency and every currencyID
    std::string note;          // the booking's description; may be empty
    std::string tax_category;  // "S" or "Z"
    UblParty supplier;
    core::Decimal taxable_amount;
    core::Decimal tax_amount;
    core::Decimal tax_percent;
    std::optional<UblParty> customer;  // absent: "Onbekende afnemer" in the supplier's country
    core::Date issue_date;
    core::Date due_date;
};

// The totals as written, each rounded to cents half to even. The totals are sums of the rounded
// parts, so taxable + tax = inclusive = payable holds exactly on the document.
struct UblTotals {
    core::Decimal taxable;
    core::Decimal tax;
    core::Decimal inclusive;
    core::Decimal payable;
};

// Returns the totals the document states for `data`; never fails (a sum beyond the decimal range
// keeps the taxable amount alone).
[[nodiscard]] UblTotals invoice_totals(const UblInvoiceData& data);

// Returns the whole document: UTF-8, every line ending in one line feed, "</Invoice>" last.
[[nodiscard]] std::string write_invoice_xml(const UblInvoiceData& data);

// Appends the party block of `party` (the `cac:Party` element at an indentation of four spaces).
void write_party(std::string& out, const UblParty& party);

// Returns `text` fit for element content and attribute values: & < > " ' as their five
// predefined entities; characters XML 1.0 forbids (control characters other than tab, line
// feed and carriage return, U+FFFE and U+FFFF) left out; each byte sequence that is no valid
// UTF-8 replaced by U+FFFD. Everything else is copied unchanged.
[[nodiscard]] std::string xml_escape(std::string_view text);

// Returns the amount rounded to two places half to even and printed with exactly two decimals
// ("121.00", "-0.50"); never fails.
[[nodiscard]] std::string cents_text(const core::Decimal& amount);

}  // namespace import_export::ubl
