// The UBL invoice reader and the invoice writer.
//
// Properties:
//   - any input: no crash; reading the same bytes twice gives the same totals or the same
//     refusal; every amount read is an exact decimal whose text reads back alike;
//   - a received invoice generated from the input (LegalMonetaryTotal amounts of any scale and
//     sign, tax totals in the document's and another currency in either order, a document
//     allowance with its own tax total, a line with a sub line of other figures) reads back with
//     each total exactly as its LegalMonetaryTotal states it, the tax total and VAT breakdown of
//     its own currency, and the line's own price, quantity and rate; a second LegalMonetaryTotal
//     or PayableAmount, an amount without digits, an element inside the PayableAmount, a
//     LegalMonetaryTotal without its PayableAmount, or a second tax total in the document's
//     currency, is refused;
//   - an invoice written from the input (texts of arbitrary bytes, amounts of any scale) is always
//     well-formed: it reads back, unless its number or name is blank once forbidden characters
//     are left out, with the totals the writer states, and taxable + tax = inclusive = payable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/ubl/invoice.hpp"
#include "formats/ubl/invoice_writer.hpp"

#include "fuzz_support.hpp"

namespace {

namespace ubl = import_export::ubl;

// Takes bytes of the input one piece at a time; an exhausted input gives zeros and empty texts.
class Bytes {
public:
    explicit Bytes(std::string_view input) : input_(input) {}
    std::uint8_t byte() {
        if (input_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(input_.front());
        input_.remove_prefix(1);
        return b;
    }
    std::string text(std::size_t most) {
        const std::size_t n = std::min<std::size_t>(byte() % (most + 1), input_.size());
        std::string out(input_.substr(0, n));
        input_.remove_prefix(n);
        return out;
    }
    // A decimal of up to 12 integer digits and 0..4 places, sometimes negative.
    std::string amount() {
        std::string out = byte() % 5 == 0 ? "-" : "";
        const unsigned digits = 1 + byte() % 12;
        for (unsigned i = 0; i < digits; ++i) out += static_cast<char>('0' + byte() % 10);
        const unsigned places = byte() % 5;
        if (places) {
            out += '.';
            for (unsigned i = 0; i < places; ++i) out += static_cast<char>('0' + byte() % 10);
        }
        return out;
    }

private:
    std::string_view input_;
};

void check_amount(const core::Decimal& amount, std::string_view input) {
    auto again = core::Decimal::parse(amount.to_string());
    if (!again || *again != amount || again->scale() != amount.scale()) {
        fuzz::fail("amount is not an exact decimal", input, amount.to_string());
    }
}

// The amount written as `text` (zero loses a minus sign when read; the value and scale stay).
bool same(const core::Decimal& amount, const std::string& text) {
    auto written = core::Decimal::parse(text);
    return written && *written == amount && written->scale() == amount.scale();
}
bool same(const std::optional<core::Decimal>& amount, const std::string& text) { return amount && same(*amount, text); }

std::string tag(std::string_view name, std::string_view currency, std::string_view value) {
    return "<cbc:" + std::string(name) + " currencyID=\"" + std::string(currency) + "\">" + std::string(value) +
           "</cbc:" + std::string(name) + ">";
}

void received_invoice(std::string_view input) {
    Bytes bytes(input);
    const std::string payable = bytes.amount(), exclusive = bytes.amount(), inclusive = bytes.amount();
    const std::string prepaid = bytes.amount(), tax = bytes.amount(), other_tax = bytes.amount();
    const std::string allowance_tax = bytes.amount(), price = bytes.amount(), sub_price = bytes.amount();
    const bool other_first = bytes.byte() % 2 == 0;
    const bool credit = bytes.byte() % 2 == 0;
    const unsigned fault = bytes.byte() % 12;  // 1..6: a shape the schemas refuse
    const std::string root = credit ? "CreditNote" : "Invoice";
    std::string doc = "<" + root +
                      " xmlns:cbc=\"c\" xmlns:cac=\"a\"><cbc:ID>N1</cbc:ID>"
                      "<cbc:DocumentCurrencyCode>USD</cbc:DocumentCurrencyCode><cac:AccountingSupplierParty><cac:Party>"
                      "<cac:PartyName><cbc:Name>S</cbc:Name></cac:PartyName></cac:Party></cac:AccountingSupplierParty>";
    // The allowance's own tax total comes before the document's, as the schemas order them.
    doc += "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>" + tag("Amount", "USD", "1.00") +
           "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9</cbc:Percent></cac:TaxCategory><cac:TaxTotal>" +
           tag("TaxAmount", "USD", allowance_tax) + "<cac:TaxSubtotal>" + tag("TaxableAmount", "USD", "1.00") +
           tag("TaxAmount", "USD", allowance_tax) + "</cac:TaxSubtotal></cac:TaxTotal></cac:AllowanceCharge>";
    const std::string own = "<cac:TaxTotal>" + tag("TaxAmount", "USD", tax) + "<cac:TaxSubtotal>" +
                            tag("TaxableAmount", "USD", exclusive) + tag("TaxAmount", "USD", tax) +
                            "</cac:TaxSubtotal></cac:TaxTotal>";
    const std::string other = "<cac:TaxTotal>" + tag("TaxAmount", "EUR", other_tax) + "</cac:TaxTotal>";
    doc += other_first ? other + own : own + other;
    if (fault == 6) doc += own;
    std::string payable_element = tag("PayableAmount", "USD", payable);
    if (fault == 3) payable_element = "<cbc:PayableAmount currencyID=\"USD\"/>";
    if (fault == 4) {
        // Behind the first digit, so that the text before the element reads as a number itself (a
        // lone "-" is refused as a number first).
        const std::size_t cut = std::min(payable.find_first_of("0123456789"), payable.size() - 1) + 1;
        payable_element = tag("PayableAmount", "USD", payable.substr(0, cut) + "<cbc:x/>" + payable.substr(cut));
    }
    if (fault == 5) payable_element.clear();
    const std::string total = "<cac:LegalMonetaryTotal>" + tag("TaxExclusiveAmount", "USD", exclusive) +
                              tag("TaxInclusiveAmount", "USD", inclusive) + tag("PrepaidAmount", "USD", prepaid) +
                              payable_element + (fault == 2 ? tag("PayableAmount", "USD", prepaid) : "") +
                              "</cac:LegalMonetaryTotal>";
    doc += total;
    if (fault == 1) doc += total;
    const std::string line = credit ? "CreditNoteLine" : "InvoiceLine";
    const std::string quantity = credit ? "CreditedQuantity" : "InvoicedQuantity";
    const auto line_xml = [&](const std::string& element, const std::string& count, const std::string& percent,
                              const std::string& each, const std::string& inner) {
        return "<cac:" + element + "><cbc:ID>1</cbc:ID><cbc:" + quantity + ">" + count + "</cbc:" + quantity + ">" +
               tag("LineExtensionAmount", "USD", each) +
               "<cac:Item><cbc:Name>L</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>" + percent +
               "</cbc:Percent></cac:ClassifiedTaxCategory></cac:Item><cac:Price>" + tag("PriceAmount", "USD", each) +
               "</cac:Price>" + inner + "</cac:" + element + ">";
    };
    doc += line_xml(line, "2", "21", price, line_xml("Sub" + line, "3", "9", sub_price, ""));
    doc += "</" + root + ">";
    const auto read = ubl::parse_invoice(doc);
    if (fault >= 1 && fault <= 6) {
        const std::string want = fault == 1   ? "Dubbel veld: LegalMonetaryTotal"
                                 : fault == 2 ? "Dubbel veld: LegalMonetaryTotal/PayableAmount"
                                 : fault == 3 ? "Ongeldig getal: "
                                 : fault == 4 ? "Element in bedrag: LegalMonetaryTotal/PayableAmount"
                                 : fault == 5 ? "Ontbrekend veld: LegalMonetaryTotal/PayableAmount"
                                              : "Dubbel veld: TaxTotal";
        if (read || read.error().to_string() != want) fuzz::fail("a total the schemas refuse is read", input, doc);
        return;
    }
    if (!read) fuzz::fail("generated invoice is refused", input, doc + "\n" + read.error().to_string());
    if (read->is_credit_note != credit) fuzz::fail("credit note not told", input, doc);
    if (!same(read->payable_amount, payable) || !same(read->tax_exclusive_amount, exclusive) ||
        !same(read->tax_inclusive_amount, inclusive) || !same(read->prepaid_amount, prepaid)) {
        fuzz::fail("totals not as the LegalMonetaryTotal states them", input, doc);
    }
    if (!same(read->tax_amount, tax)) fuzz::fail("tax total of another currency taken", input, doc);
    if (!same(read->tax_amount_in_tax_currency, other_tax)) {
        fuzz::fail("tax total in the tax currency lost", input, doc);
    }
    if (read->tax_subtotals.size() != 1 || !same(read->tax_subtotals[0].tax_amount, tax) ||
        !same(read->tax_subtotals[0].taxable_amount, exclusive)) {
        fuzz::fail("the VAT breakdown is not the document's own", input, doc);
    }
    if (read->allowances_charges.size() != 1) fuzz::fail("the allowance is lost", input, doc);
    if (read->lines.size() != 1 || !same(read->lines[0].price_amount, price) ||
        !same(read->lines[0].line_extension_amount, price) || read->lines[0].quantity.to_string() != "2" ||
        !read->lines[0].tax_percent || read->lines[0].tax_percent->to_string() != "21") {
        fuzz::fail("the line's figures are not its own", input, doc);
    }
}

void written_invoice(std::string_view input) {
    Bytes bytes(input);
    ubl::UblInvoiceData data;
    data.id = bytes.text(12);
    data.currency = bytes.byte() % 4 == 0 ? bytes.text(4) : "EUR";
    data.note = bytes.text(40);
    data.tax_category = "S";
    data.supplier.name = bytes.text(20);
    data.supplier.country = bytes.text(3);
    if (bytes.byte() % 2) data.supplier.iban = bytes.text(20);
    if (bytes.byte() % 2) data.supplier.vat_number = bytes.text(14);
    if (bytes.byte() % 2) {
        data.customer = ubl::UblParty{};
        data.customer->name = bytes.text(20);
        data.customer->email = bytes.text(20);
        data.customer->street = bytes.text(20);
    }
    data.taxable_amount = *core::Decimal::parse(bytes.amount());
    data.tax_amount = *core::Decimal::parse(bytes.amount());
    data.tax_percent = *core::Decimal::parse(bytes.amount());
    data.issue_date = *core::Date::from_ymd(2024, 1 + bytes.byte() % 12, 1 + bytes.byte() % 28);
    data.due_date = data.issue_date;

    const std::string xml = ubl::write_invoice_xml(data);
    const ubl::UblTotals totals = ubl::invoice_totals(data);
    if (totals.taxable.checked_add(totals.tax) != totals.inclusive || totals.payable != totals.inclusive) {
        fuzz::fail("totals do not add up", input, xml);
    }
    const auto read = ubl::parse_invoice(xml);
    if (!read) {
        // Only a number or name that is blank once forbidden characters are left out.
        const auto& missing = read.error();
        if (missing.kind == ubl::UblError::Kind::MissingField &&
            (missing.value == "ID" || missing.value == "AccountingSupplierParty/Party/PartyName")) {
            return;
        }
        fuzz::fail("written invoice does not read back", input, xml + "\n" + read.error().to_string());
    }
    if (read->tax_exclusive_amount != totals.taxable || read->tax_amount != totals.tax ||
        read->tax_inclusive_amount != totals.inclusive || read->payable_amount != totals.payable) {
        fuzz::fail("written totals read back otherwise", input, xml);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto first = ubl::parse_invoice(input);
    const auto second = ubl::parse_invoice(input);
    if (first.has_value() != second.has_value()) fuzz::fail("two readings disagree", input, "");
    if (first) {
        for (const auto* amount : {&first->payable_amount, &first->tax_exclusive_amount, &first->tax_amount}) {
            check_amount(*amount, input);
        }
        if (first->payable_amount != second->payable_amount || first->lines.size() != second->lines.size()) {
            fuzz::fail("two readings give different invoices", input, "");
        }
        for (const auto& line : first->lines) check_amount(line.line_extension_amount, input);
    } else if (!(first.error() == second.error())) {
        fuzz::fail("two readings refuse differently", input, "");
    }

    received_invoice(input);
    written_invoice(input);
    return 0;
}
