/*
 * Builds a UBL invoice as one string, appended from top to bottom. The totals are rounded once,
 * turned into text and reused in the tax total, the monetary total and the single invoice line, so
 * those amounts agree. Free text goes through xml_escape first, because the helpers that append
 * elements write what they get unchanged. The order of the calls is the order of the elements, and
 * the UBL schemas prescribe that order, so moving a call can make the result invalid.
 */
#include "formats/ubl/invoice_writer.hpp"

#include <cstdint>

#include "core/utf8.hpp"

namespace import_export::ubl {
namespace {

constexpr std::string_view customization_id = "urn:cen.eu:en16931:2017#compliant#urn:fdc:nen.nl:nlcius:v1.0";
constexpr std::string_view profile_id = "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0";
// Declares the cac and cbc prefixes that the element names below are written with; a prefix
// changed here must change in those names too.
constexpr std::string_view root_start =
    "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
    "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
    "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">";
// Shared by the party, the tax subtotal and the line item. In a supplier's PartyTaxScheme, the ID
// VAT is what makes parse_invoice take the CompanyID as the VAT number.
constexpr std::string_view tax_scheme = "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>";
constexpr std::string_view unknown_customer = "Onbekende afnemer";
constexpr std::string_view default_item_name = "Diensten/goederen volgens factuur";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// XML 1.0 permits only tab, line feed and carriage return below 0x20, and excludes U+FFFE and
// U+FFFF. A character reference can't bring them in either, so xml_escape drops them.
bool allowed_in_xml(char32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c != 0xFFFE && c != 0xFFFF;
}

// Writes the text unescaped, since callers pass markup. The indent must not be negative: the cast
// to size_t would turn it into a huge count.
void line(std::string& out, int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
    out += '\n';
}

// One leaf element on its own line; `content` is written as given (escape it first).
void leaf(std::string& out, int indent, std::string_view element, std::string_view content,
          std::string_view attribute = {}, std::string_view attribute_value = {}) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += '<';
    out += element;
    // The attribute is left out when its name is empty. Its value is written as given, so it has
    // to be escaped beforehand, like the content.
    if (!attribute.empty()) {
        out += ' ';
        out += attribute;
        out += "=\"";
        out += attribute_value;
        out += '"';
    }
    out += '>';
    out += content;
    out += "</";
    out += element;
    out += ">\n";
}

// Rounding alone may leave fewer decimals, so the value is also rescaled to two: 12.5 becomes
// 12.50. If rescaling gives no value, the rounded number is written as it is.
std::string rounded_text(const core::Decimal& value) {
    const core::Decimal rounded = value.round_dp(2);
    if (auto two = rounded.rescale(2)) return two->to_string();
    return rounded.to_string();
}

}  // namespace

// Decodes one character at a time from the front. The five markup characters become entities, so
// the result fits both element content and quoted attributes. It must be applied once: a second
// pass would turn &amp; into &amp;amp;.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const core::Utf8Sequence sequence = core::read_utf8(text, 0);
        if (!sequence.valid) {
            out += replacement_character;
            // Skips a single byte, so a valid character right after a broken one is kept: the
            // bytes C3 41 give one replacement character and then A.
            text.remove_prefix(1);
            continue;
        }
        switch (sequence.code_point) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (allowed_in_xml(sequence.code_point)) out += text.substr(0, sequence.length);
        }
        text.remove_prefix(sequence.length);
    }
    return out;
}

std::string cents_text(const core::Decimal& amount) { return rounded_text(amount); }

// Rounds each part before adding, so that the printed total equals the sum of the printed parts:
// 10.004 and 2.004 give 10.00 + 2.00 = 12.00, while rounding their sum would give 12.01.
UblTotals invoice_totals(const UblInvoiceData& data) {
    UblTotals totals;
    totals.taxable = data.taxable_amount.round_dp(2);
    totals.tax = data.tax_amount.round_dp(2);
    totals.inclusive = totals.taxable.checked_add(totals.tax).value_or(totals.taxable);
    totals.payable = totals.inclusive;
    return totals;
}

// Writes only the Party element; the caller opens and closes the supplier or customer element
// around it.
void write_party(std::string& out, const UblParty& party) {
    line(out, 4, "<cac:Party>");
    if (party.email) leaf(out, 6, "cbc:EndpointID", xml_escape(*party.email), "schemeID", "EM");
    line(out, 6, "<cac:PartyName><cbc:Name>" + xml_escape(party.name) + "</cbc:Name></cac:PartyName>");
    line(out, 6, "<cac:PostalAddress>");
    // Address fields that are absent or empty are left out, whereas the country below is written
    // in every case.
    if (party.street && !party.street->empty()) leaf(out, 8, "cbc:StreetName", xml_escape(*party.street));
    if (party.city && !party.city->empty()) leaf(out, 8, "cbc:CityName", xml_escape(*party.city));
    if (party.postal_zone && !party.postal_zone->empty())
        leaf(out, 8, "cbc:PostalZone", xml_escape(*party.postal_zone));
    line(out, 8,
         "<cac:Country><cbc:IdentificationCode>" + xml_escape(party.country) +
             "</cbc:IdentificationCode></cac:Country>");
    line(out, 6, "</cac:PostalAddress>");
    if (party.vat_number) {
        line(out, 6, "<cac:PartyTaxScheme>");
        leaf(out, 8, "cbc:CompanyID", xml_escape(*party.vat_number));
        line(out, 8, tax_scheme);
        line(out, 6, "</cac:PartyTaxScheme>");
    }
    line(out, 6, "<cac:PartyLegalEntity>");
    leaf(out, 8, "cbc:RegistrationName", xml_escape(party.name));
    if (party.kvk_number) leaf(out, 8, "cbc:CompanyID", xml_escape(*party.kvk_number), "schemeID", "0106");
    line(out, 6, "</cac:PartyLegalEntity>");
    line(out, 4, "</cac:Party>");
}

std::string write_invoice_xml(const UblInvoiceData& data) {
    std::string out;
    out.reserve(2048);
    // These texts are escaped here once because they are used in several places below; don't
    // escape them again there.
    const std::string id = xml_escape(data.id);
    const std::string currency = xml_escape(data.currency);
    const std::string category = xml_escape(data.tax_category);
    const std::string note = xml_escape(data.note);
    const UblTotals totals = invoice_totals(data);
    const std::string taxable = rounded_text(totals.taxable);
    const std::string tax = rounded_text(totals.tax);
    const std::string percent = rounded_text(data.tax_percent);
    // Puts the document currency on each amount. The value must already be rounded text.
    const auto amount = [&](int indent, std::string_view element, const std::string& value) {
        leaf(out, indent, element, value, "currencyID", currency);
    };

    line(out, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line(out, 0, root_start);
    leaf(out, 2, "cbc:CustomizationID", customization_id);
    leaf(out, 2, "cbc:ProfileID", profile_id);
    leaf(out, 2, "cbc:ID", id);
    leaf(out, 2, "cbc:IssueDate", data.issue_date.to_string());
    leaf(out, 2, "cbc:DueDate", data.due_date.to_string());
    leaf(out, 2, "cbc:InvoiceTypeCode", "380");
    // Tests the escaped note, so one made up only of dropped control characters counts as empty,
    // and the item name further down then falls back to its default.
    if (!note.empty()) leaf(out, 2, "cbc:Note", note);
    leaf(out, 2, "cbc:DocumentCurrencyCode", currency);

    line(out, 2, "<cac:AccountingSupplierParty>");
    write_party(out, data.supplier);
    line(out, 2, "</cac:AccountingSupplierParty>");
    line(out, 2, "<cac:AccountingCustomerParty>");
    if (data.customer) {
        write_party(out, *data.customer);
    } else {
        UblParty fallback;
        fallback.name = unknown_customer;
        fallback.country = data.supplier.country;
        write_party(out, fallback);
    }
    line(out, 2, "</cac:AccountingCustomerParty>");

    // Payment details are written only when there is an IBAN to pay to; the invoice id doubles as
    // the payment reference.
    if (data.supplier.iban) {
        line(out, 2, "<cac:PaymentMeans>");
        leaf(out, 4, "cbc:PaymentMeansCode", "30");
        leaf(out, 4, "cbc:PaymentID", id);
        line(out, 4, "<cac:PayeeFinancialAccount>");
        leaf(out, 6, "cbc:ID", xml_escape(*data.supplier.iban));
        line(out, 4, "</cac:PayeeFinancialAccount>");
        line(out, 2, "</cac:PaymentMeans>");
    }

    line(out, 2, "<cac:TaxTotal>");
    amount(4, "cbc:TaxAmount", tax);
    // There is one subtotal because the data holds a single category and rate, so its tax equals
    // the document's tax amount above.
    line(out, 4, "<cac:TaxSubtotal>");
    amount(6, "cbc:TaxableAmount", taxable);
    amount(6, "cbc:TaxAmount", tax);
    line(out, 6, "<cac:TaxCategory>");
    leaf(out, 8, "cbc:ID", category);
    leaf(out, 8, "cbc:Percent", percent);
    line(out, 8, tax_scheme);
    line(out, 6, "</cac:TaxCategory>");
    line(out, 4, "</cac:TaxSubtotal>");
    line(out, 2, "</cac:TaxTotal>");

    line(out, 2, "<cac:LegalMonetaryTotal>");
    // No allowances or charges are written, so the sum of the lines and the amount before tax are
    // the same. With 100.00 taxable and 21.00 tax, the two amounts after these are both 121.00.
    amount(4, "cbc:LineExtensionAmount", taxable);
    amount(4, "cbc:TaxExclusiveAmount", taxable);
    amount(4, "cbc:TaxInclusiveAmount", rounded_text(totals.inclusive));
    amount(4, "cbc:PayableAmount", rounded_text(totals.payable));
    line(out, 2, "</cac:LegalMonetaryTotal>");

    // The whole invoice is one line with quantity 1, so the price has to equal the line amount,
    // which in turn equals the document's taxable total.
    line(out, 2, "<cac:InvoiceLine>");
    leaf(out, 4, "cbc:ID", "1");
    leaf(out, 4, "cbc:InvoicedQuantity", "1", "unitCode", "C62");
    amount(4, "cbc:LineExtensionAmount", taxable);
    line(out, 4, "<cac:Item>");
    leaf(out, 6, "cbc:Name", note.empty() ? std::string(default_item_name) : note);
    line(out, 6, "<cac:ClassifiedTaxCategory>");
    leaf(out, 8, "cbc:ID", category);
    leaf(out, 8, "cbc:Percent", percent);
    line(out, 8, tax_scheme);
    line(out, 6, "</cac:ClassifiedTaxCategory>");
    line(out, 4, "</cac:Item>");
    line(out, 4, "<cac:Price>");
    amount(6, "cbc:PriceAmount", taxable);
    line(out, 4, "</cac:Price>");
    line(out, 2, "</cac:InvoiceLine>");
    line(out, 0, "</Invoice>");
    return out;
}

}  // namespace import_export::ubl
