/*
 * Builds UBL XML by joining strings, from plain structs in which amounts, rates and dates stay
 * text from start to end. shapes() returns ready-made Shape values, document() turns one into XML
 * through the small element builders above it, and schema_problems() passes such a text to
 * xmllint. No code here adds, rounds or compares amounts, so the figures of a shape agree only as
 * far as they were worked out when typed in. Values go into the XML without escaping, so they must
 * already be valid XML content. The order of the appends is the element order the schemas demand.
 */
#pragma once
// Received UBL 2.1 invoices and credit notes in the shapes real senders use, written by the tests
// (element order as the UBL 2.1 schemas want it), with the totals each states in its own
// LegalMonetaryTotal. Also the xmllint check of a document against the official UBL schemas.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/schema_check.hpp"

namespace ubl_shapes {

// An allowance (discount) or charge; amounts as written.
struct Charge {
    // The constructor lets a short row such as {false, "20.00", "Vaste klant"} stand for an
    // allowance in category S at 21 percent, with own_tax left unset. In the initialisers the name
    // outside the parentheses is the member and the one inside is the parameter, which is moved
    // from and so must not be read again.
    Charge(bool is_charge, std::string amount, std::string reason, std::string category = "S",
           std::optional<std::string> percent = "21")
        : is_charge(is_charge),
          amount(std::move(amount)),
          reason(std::move(reason)),
          category(std::move(category)),
          percent(std::move(percent)) {}
    bool is_charge = false;
    // Written without a sign for an allowance too: only is_charge tells whether the amount is
    // taken off or added.
    std::string amount;
    std::string reason;
    std::string category = "S";  // document level only
    std::optional<std::string> percent = "21";
    // Its own TaxTotal (document level, as UBL 2.1 allows): taxable and tax amount of its one
    // breakdown row. Not the document's VAT.
    std::optional<std::pair<std::string, std::string>> own_tax;
};

// A line states its net amount itself; it is not worked out from quantity, price and charges. Two
// at 50.00 with a 10.00 line discount therefore needs net "90.00" typed in. Lines nest through
// sub_lines, which works because std::vector accepts an element type that is still incomplete.
struct Line {
    Line(std::string id, std::string name, std::string quantity, std::string net, std::string price,
         std::string category = "S", std::optional<std::string> percent = "21")
        : id(std::move(id)),
          name(std::move(name)),
          quantity(std::move(quantity)),
          net(std::move(net)),
          price(std::move(price)),
          category(std::move(category)),
          percent(std::move(percent)) {}
    std::string id;
    std::string name;
    std::string quantity = "1";
    std::string net;  // LineExtensionAmount
    std::string price;
    std::string category = "S";
    // With nullopt the Percent element is left out altogether, which is not the same as "0", which
    // writes a rate of zero.
    std::optional<std::string> percent = "21";
    std::vector<Charge> charges;  // line level: no tax category
    std::optional<std::string> description;
    // SubInvoiceLine (SubCreditNoteLine): the parts of the line, whose figures are their own.
    std::vector<Line> sub_lines;
};

// One row of the VAT breakdown. The rate has no default here, so a row without one has to say
// std::nullopt, as the category O row in shapes() does. The exemption reason comes last and may be
// dropped.
struct Subtotal {
    Subtotal(std::string taxable, std::string tax, std::string category, std::optional<std::string> percent,
             std::optional<std::string> exemption_reason = std::nullopt)
        : taxable(std::move(taxable)),
          tax(std::move(tax)),
          category(std::move(category)),
          percent(std::move(percent)),
          exemption_reason(std::move(exemption_reason)) {}
    std::string taxable;
    std::string tax;
    std::string category;
    std::optional<std::string> percent;
    std::optional<std::string> exemption_reason;
};

// An aggregate without a constructor, so brace lists fill it strictly in the order of its members;
// swapping two members would silently swap their values, since all are strings.
struct Attachment {
    std::string id;
    std::string description;
    std::string mime_code;
    std::string filename;
    std::string base64;  // may hold line breaks, as senders wrap it
};

// One document and the totals it states. Empty optional totals are not written.
struct Shape {
    // Labels the shape within the tests' list; document() does not write it into the XML.
    std::string name;
    bool credit_note = false;
    std::string number = "F-2024-0001";
    std::string issue_date = "2024-03-15";
    std::string due_date = "2024-04-14";
    std::string currency = "EUR";
    // Set alone, it only adds the TaxCurrencyCode element; the extra TaxTotal needs
    // tax_in_tax_currency as well.
    std::optional<std::string> tax_currency;
    std::optional<std::string> tax_in_tax_currency;     // the TaxTotal in tax currency, written FIRST
    std::optional<std::string> billing_reference_date;  // a credit note's invoice reference
    std::string supplier_name = "Leverancier B.V.";
    std::optional<std::string> supplier_vat = "NL001234567B01";
    std::optional<std::string> supplier_kvk = "12345678";
    std::string note = "Levering maart";
    std::vector<Line> lines;
    std::vector<Charge> charges;  // document level
    std::vector<Subtotal> subtotals;
    // This and the other plain string totals are always written, so one left empty produces an
    // amount element without content. They must be set for each shape, while the optional totals
    // may stay unset.
    std::string line_extension;
    std::string tax_exclusive;
    std::string tax;
    std::string tax_inclusive;
    std::optional<std::string> allowance_total;
    std::optional<std::string> charge_total;
    std::optional<std::string> prepaid;
    std::optional<std::string> rounding;
    std::string payable;
    std::vector<Attachment> attachments;
};

// Every amount passes through here and so carries its currency as an attribute. That attribute is
// what tells two TaxTotal elements in different currencies apart.
inline std::string amount(std::string_view element, std::string_view value, std::string_view currency) {
    return "<cbc:" + std::string(element) + " currencyID=\"" + std::string(currency) + "\">" + std::string(value) +
           "</cbc:" + std::string(element) + ">";
}

// The element name is a parameter because the same content appears as TaxCategory on charges and
// breakdown rows and as ClassifiedTaxCategory on an item. The schema fixes the sequence ID,
// Percent, TaxExemptionReason, TaxScheme, so the optional parts must stay between the ID and the
// scheme.
inline std::string category(std::string_view element, std::string_view id, const std::optional<std::string>& percent,
                            const std::optional<std::string>& exemption = std::nullopt) {
    std::string out = "<cac:" + std::string(element) + "><cbc:ID>" + std::string(id) + "</cbc:ID>";
    if (percent) out += "<cbc:Percent>" + *percent + "</cbc:Percent>";
    if (exemption) out += "<cbc:TaxExemptionReason>" + *exemption + "</cbc:TaxExemptionReason>";
    return out + "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:" + std::string(element) + ">";
}

// Serves both levels: document() passes true for with_category, line() passes false, and then the
// category and percent of the charge are not written. An own_tax is written whatever the flag
// says.
inline std::string charge(const Charge& c, std::string_view currency, bool with_category) {
    std::string out = "<cac:AllowanceCharge><cbc:ChargeIndicator>";
    out += c.is_charge ? "true" : "false";
    out += "</cbc:ChargeIndicator><cbc:AllowanceChargeReason>" + c.reason + "</cbc:AllowanceChargeReason>";
    out += amount("Amount", c.amount, currency);
    if (with_category) out += category("TaxCategory", c.category, c.percent);
    // In own_tax the first value is the taxable amount and the second the tax. The tax is written
    // twice, as the total and in its single row: {"10.00", "2.10"} gives TaxAmount 2.10, then
    // TaxableAmount 10.00 with TaxAmount 2.10.
    if (c.own_tax) {
        out += "<cac:TaxTotal>" + amount("TaxAmount", c.own_tax->second, currency) + "<cac:TaxSubtotal>" +
               amount("TaxableAmount", c.own_tax->first, currency) + amount("TaxAmount", c.own_tax->second, currency) +
               category("TaxCategory", c.category, c.percent) + "</cac:TaxSubtotal></cac:TaxTotal>";
    }
    return out + "</cac:AllowanceCharge>\n";
}

inline std::string party(std::string_view role, std::string_view name, const std::optional<std::string>& vat,
                         const std::optional<std::string>& kvk) {
    std::string out = "<cac:" + std::string(role) + "><cac:Party>";
    // The endpoint is written even without a registration number, with zeros in its place, whereas
    // the CompanyID further down is left out in that case. A reader that takes the number from the
    // endpoint would thus return the zeros.
    out += "<cbc:EndpointID schemeID=\"0106\">" + kvk.value_or("00000000") + "</cbc:EndpointID>";
    out += "<cac:PartyName><cbc:Name>" + std::string(name) + "</cbc:Name></cac:PartyName>";
    out +=
        "<cac:PostalAddress><cbc:StreetName>Kerkstraat 1</cbc:StreetName><cbc:CityName>Utrecht</cbc:CityName>"
        "<cbc:PostalZone>3511 AA</cbc:PostalZone><cac:Country><cbc:IdentificationCode>NL</cbc:IdentificationCode>"
        "</cac:Country></cac:PostalAddress>";
    // Without a VAT number the whole PartyTaxScheme is dropped rather than written with an empty
    // CompanyID.
    if (vat) {
        out += "<cac:PartyTaxScheme><cbc:CompanyID>" + *vat +
               "</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>";
    }
    // The registered name differs from the trading name by its suffix, so a value read back shows
    // which of the two elements it came from.
    out += "<cac:PartyLegalEntity><cbc:RegistrationName>" + std::string(name) + " (statutair)</cbc:RegistrationName>";
    if (kvk) out += "<cbc:CompanyID schemeID=\"0106\">" + *kvk + "</cbc:CompanyID>";
    return out + "</cac:PartyLegalEntity></cac:Party></cac:" + std::string(role) + ">\n";
}

// One line in `element` (InvoiceLine, CreditNoteLine, or the Sub form of either), its sub lines
// inside it after its price.
inline std::string line(const Line& l, std::string_view element, std::string_view quantity_element,
                        std::string_view cur, std::string_view sub_element) {
    // Copied to std::string because the pieces below are joined with +, which has no overload for
    // a string and a string_view before C++26.
    const std::string e(element);
    const std::string q(quantity_element);
    std::string out = "<cac:" + e + "><cbc:ID>" + l.id + "</cbc:ID><cbc:Note>regelnotitie</cbc:Note><cbc:" + q +
                      " unitCode=\"C62\">" + l.quantity + "</cbc:" + q + ">" +
                      amount("LineExtensionAmount", l.net, cur);
    // Line charges stand between the net amount and the Item, as the schema orders them. The net
    // already includes them, so they explain the figure and are not to be applied again.
    for (const Charge& c : l.charges) out += charge(c, cur, false);
    out += "<cac:Item>";
    if (l.description) out += "<cbc:Description>" + *l.description + "</cbc:Description>";
    // The seller's article number is derived from the line id: line "1.1" gets "ART-1.1". It makes
    // a second ID element inside the line, deeper than the line's own.
    out += "<cbc:Name>" + l.name + "</cbc:Name><cac:SellersItemIdentification><cbc:ID>ART-" + l.id +
           "</cbc:ID></cac:SellersItemIdentification>" + category("ClassifiedTaxCategory", l.category, l.percent) +
           "</cac:Item><cac:Price>" + amount("PriceAmount", l.price, cur) + "</cac:Price>";
    // The recursion passes sub_element in both places, so parts of parts keep the Sub form at any
    // depth, while the quantity element stays that of the document type. It ends at a line whose
    // sub_lines is empty.
    for (const Line& sub : l.sub_lines) out += line(sub, sub_element, quantity_element, cur, sub_element);
    return out + "</cac:" + e + ">\n";
}

// The document of a shape, as a sender in the Peppol network writes it.
inline std::string document(const Shape& s) {
    // The root name also forms part of the default namespace, so the opening tag, the namespace
    // and the closing tag must all come from this one value.
    const std::string root = s.credit_note ? "CreditNote" : "Invoice";
    const std::string& cur = s.currency;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root +
                      " xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:" + root +
                      "-2\" xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
                      "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n";
    out +=
        "<cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0"
        "</cbc:CustomizationID>\n<cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>\n";
    out += "<cbc:ID>" + s.number + "</cbc:ID>\n<cbc:IssueDate>" + s.issue_date + "</cbc:IssueDate>\n";
    // A UBL 2.1 credit note has no DueDate at document level. For a credit note the same date goes
    // into PaymentMeans as PaymentDueDate, so a reader has to look in a different place for each
    // document type.
    if (!s.credit_note) out += "<cbc:DueDate>" + s.due_date + "</cbc:DueDate>\n";
    out += s.credit_note ? "<cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>\n"
                         : "<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>\n";
    if (!s.note.empty()) out += "<cbc:Note>" + s.note + "</cbc:Note>\n";
    out += "<cbc:DocumentCurrencyCode>" + cur + "</cbc:DocumentCurrencyCode>\n";
    if (s.tax_currency) out += "<cbc:TaxCurrencyCode>" + *s.tax_currency + "</cbc:TaxCurrencyCode>\n";
    out += "<cbc:BuyerReference>PO-4711</cbc:BuyerReference>\n";
    // The reference holds an ID and an IssueDate of its own. A reader must take the number and
    // date that are direct children of the root, not just any element with that name.
    if (s.billing_reference_date) {
        out += "<cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>F-2024-0000</cbc:ID><cbc:IssueDate>" +
               *s.billing_reference_date + "</cbc:IssueDate></cac:InvoiceDocumentReference></cac:BillingReference>\n";
    }
    // The base64 text is inserted exactly as given, line breaks included, so whoever decodes it
    // has to cope with whitespace.
    for (const Attachment& a : s.attachments) {
        out += "<cac:AdditionalDocumentReference><cbc:ID>" + a.id + "</cbc:ID><cbc:DocumentDescription>" +
               a.description +
               "</cbc:DocumentDescription><cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"" + a.mime_code +
               "\" filename=\"" + a.filename + "\">" + a.base64 +
               "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>\n";
    }
    out += party("AccountingSupplierParty", s.supplier_name, s.supplier_vat, s.supplier_kvk);
    // The customer is the same in every document; only the supplier can be varied through the
    // shape.
    out += party("AccountingCustomerParty", "Acme", std::string("NL009876543B01"), std::string("87654321"));
    out += "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>";
    if (s.credit_note) out += "<cbc:PaymentDueDate>" + s.due_date + "</cbc:PaymentDueDate>";
    out +=
        "<cac:PayeeFinancialAccount><cbc:ID>NL91ABNA0417164300</cbc:ID></cac:PayeeFinancialAccount>"
        "</cac:PaymentMeans>\n<cac:PaymentTerms><cbc:Note>30 dagen netto</cbc:Note></cac:PaymentTerms>\n";
    // Document charges come before the TaxTotal elements, so an allowance with its own tax puts a
    // nested TaxTotal ahead of the document's.
    for (const Charge& c : s.charges) out += charge(c, cur, true);
    // This total has no breakdown rows and precedes the one in document currency. With EUR 19.43
    // and USD 21.00, a reader that took the first TaxTotal would report 19.43 as the VAT; it has
    // to choose by currency.
    if (s.tax_currency && s.tax_in_tax_currency) {
        out += "<cac:TaxTotal>" + amount("TaxAmount", *s.tax_in_tax_currency, *s.tax_currency) + "</cac:TaxTotal>\n";
    }
    out += "<cac:TaxTotal>" + amount("TaxAmount", s.tax, cur) + "\n";
    for (const Subtotal& t : s.subtotals) {
        out += "<cac:TaxSubtotal>" + amount("TaxableAmount", t.taxable, cur) + amount("TaxAmount", t.tax, cur) +
               category("TaxCategory", t.category, t.percent, t.exemption_reason) + "</cac:TaxSubtotal>\n";
    }
    // The schema fixes the sequence of these amounts: the three totals, then allowances, charges,
    // prepaid and rounding, and the payable amount last. The optional ones can be left out but not
    // moved.
    out += "</cac:TaxTotal>\n<cac:LegalMonetaryTotal>" + amount("LineExtensionAmount", s.line_extension, cur) +
           amount("TaxExclusiveAmount", s.tax_exclusive, cur) + amount("TaxInclusiveAmount", s.tax_inclusive, cur);
    if (s.allowance_total) out += amount("AllowanceTotalAmount", *s.allowance_total, cur);
    if (s.charge_total) out += amount("ChargeTotalAmount", *s.charge_total, cur);
    if (s.prepaid) out += amount("PrepaidAmount", *s.prepaid, cur);
    if (s.rounding) out += amount("PayableRoundingAmount", *s.rounding, cur);
    out += amount("PayableAmount", s.payable, cur) + "</cac:LegalMonetaryTotal>\n";
    // Invoice and credit note lines have the same content under different names, so the three
    // names are chosen once here and line() needs no knowledge of the document type.
    const std::string line_element = s.credit_note ? "CreditNoteLine" : "InvoiceLine";
    const std::string quantity_element = s.credit_note ? "CreditedQuantity" : "InvoicedQuantity";
    const std::string sub_element = s.credit_note ? "SubCreditNoteLine" : "SubInvoiceLine";
    for (const Line& l : s.lines) out += line(l, line_element, quantity_element, cur, sub_element);
    return out + "</" + root + ">\n";
}

// The shapes every reader and upload test runs: each states its totals in its own
// LegalMonetaryTotal, and the reader must give them back unchanged.
inline std::vector<Shape> shapes() {
    // Each block starts from a fresh Shape, so fields it does not set keep their defaults and
    // nothing carries over from the block before. In a new shape the totals must be made to agree
    // by hand: lines, less allowances, plus charges, give tax_exclusive; adding the tax gives
    // tax_inclusive.
    std::vector<Shape> out;
    {
        Shape s;
        s.name = "two lines at 21%";
        s.lines = {{"1", "Papier", "2", "100.00", "50.00"}, {"2", "Toner", "1", "50.00", "50.00"}};
        s.subtotals = {{"150.00", "31.50", "S", "21"}};
        // With no document allowance or charge the sum of the lines is also the total before VAT:
        // 100.00 + 50.00 = 150.00, 21% of it is 31.50, together 181.50.
        s.line_extension = s.tax_exclusive = "150.00";
        s.tax = "31.50";
        s.tax_inclusive = s.payable = "181.50";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "credit note";
        s.credit_note = true;
        s.number = "CN-2024-0007";
        s.issue_date = "2024-03-20";
        s.due_date = "2024-04-19";
        s.billing_reference_date = "2024-02-01";  // after the credit note's own date in the document
        // Credit note amounts are positive, like those of an invoice; the document type alone says
        // that money goes back.
        s.lines = {{"1", "Retour papier", "3", "60.00", "20.00"}};
        s.subtotals = {{"60.00", "12.60", "S", "21"}};
        s.line_extension = s.tax_exclusive = "60.00";
        s.tax = "12.60";
        s.tax_inclusive = s.payable = "72.60";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "allowances and charges on document and line";
        Line discounted{"1", "Stoelen", "2", "90.00", "50.00"};
        // Category and rate are left blank because line() does not write them for a charge on a
        // line.
        discounted.charges = {{false, "10.00", "Kwantumkorting", "", std::nullopt}};
        discounted.description = "Bureaustoel zwart, met armleuningen";
        s.lines = {discounted, {"2", "Bureau", "1", "60.00", "60.00"}};
        s.charges = {{false, "10.00", "Vaste klant", "S", "21"}, {true, "5.00", "Vracht", "S", "21"}};
        s.subtotals = {{"145.00", "30.45", "S", "21"}};
        // The line discount is already inside the 90.00, so the lines give 90.00 + 60.00 = 150.00.
        // Only the document level counts after that: 150.00 - 10.00 + 5.00 = 145.00. Hence
        // allowance_total is 10.00 and not 20.00.
        s.line_extension = "150.00";
        s.allowance_total = "10.00";
        s.charge_total = "5.00";
        s.tax_exclusive = "145.00";
        s.tax = "30.45";
        s.tax_inclusive = s.payable = "175.45";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "several VAT categories with reverse charge";
        s.lines = {{"1", "Advies", "1", "100.00", "100.00"},
                   {"2", "Boeken", "2", "200.00", "100.00", "S", "9"},
                   {"3", "Export", "1", "50.00", "50.00", "Z", "0"},
                   {"4", "Opleiding", "1", "30.00", "30.00", "E", "0"},
                   {"5", "Installatie", "1", "70.00", "70.00", "AE", "0"}};
        // One row for each pair of category and rate, including those without tax: three rows
        // state 0.00 and differ only in category, so a reader that grouped by rate alone would
        // merge them. The tax is 21.00 + 18.00 = 39.00 on 450.00.
        s.subtotals = {{"100.00", "21.00", "S", "21"},
                       {"200.00", "18.00", "S", "9"},
                       {"50.00", "0.00", "Z", "0"},
                       {"30.00", "0.00", "E", "0", "Vrijgesteld onderwijs"},
                       {"70.00", "0.00", "AE", "0", "Verlegd"}};
        s.line_extension = s.tax_exclusive = "450.00";
        s.tax = "39.00";
        s.tax_inclusive = s.payable = "489.00";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "outside the scope of VAT";
        s.supplier_vat.reset();
        s.lines = {{"1", "Schenking", "1", "250.00", "250.00", "O", std::nullopt}};
        // No Percent is written for this category, on the line or in the row, yet the row still
        // states its taxable amount and a tax of 0.00.
        s.subtotals = {{"250.00", "0.00", "O", std::nullopt, "Niet onderworpen"}};
        s.line_extension = s.tax_exclusive = "250.00";
        s.tax = "0.00";
        s.tax_inclusive = s.payable = "250.00";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "dollars with the VAT total in euros written first";
        s.currency = "USD";
        s.tax_currency = "EUR";
        s.tax_in_tax_currency = "19.43";
        s.lines = {{"1", "Licentie", "1", "100.00", "100.00"}};
        s.subtotals = {{"100.00", "21.00", "S", "21"}};
        s.line_extension = s.tax_exclusive = "100.00";
        s.tax = "21.00";
        s.tax_inclusive = s.payable = "121.00";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "prepaid amount and rounding";
        s.lines = {{"1", "Verbouwing", "1", "1000.03", "1000.03"}};
        s.subtotals = {{"1000.03", "210.01", "S", "21"}};
        // 21% of 1000.03 is 210.0063, stated as 210.01. The amount due is 1210.04 - 500.00 - 0.04
        // = 710.00, so the prepaid amount is subtracted and the signed rounding is added.
        s.line_extension = s.tax_exclusive = "1000.03";
        s.tax = "210.01";
        s.tax_inclusive = "1210.04";
        s.prepaid = "500.00";
        s.rounding = "-0.04";
        s.payable = "710.00";
        out.push_back(s);
    }
    {
        // UBL 2.1 lets a document-level allowance carry its own TaxTotal; the document's VAT stays
        // its own TaxTotal: 21% of (100.00 - 10.00) = 18.90 and 9% of 50.00 = 4.50, 23.40 in all.
        Shape s;
        s.name = "a document allowance with its own tax total";
        s.lines = {{"1", "Advies", "1", "100.00", "100.00"}, {"2", "Boeken", "2", "50.00", "25.00", "S", "9"}};
        Charge allowance{false, "10.00", "Vaste klant", "S", "21"};
        // The allowance's own tax, 21% of 10.00, is only a statement about the allowance. The
        // document's 23.40 already reflects it through the 90.00 base, so subtracting 2.10 again
        // would be wrong.
        allowance.own_tax = {"10.00", "2.10"};
        s.charges = {allowance};
        s.subtotals = {{"90.00", "18.90", "S", "21"}, {"50.00", "4.50", "S", "9"}};
        s.line_extension = "150.00";
        s.allowance_total = "10.00";
        s.tax_exclusive = "140.00";
        s.tax = "23.40";
        s.tax_inclusive = s.payable = "163.40";
        out.push_back(s);
    }
    {
        // A line made of parts: the line's price, quantity and rate are its own (2 x 60.00 at 21%),
        // not those of its parts (4 x 20.00 at 9%, 1 x 40.00 at 0%).
        Shape s;
        s.name = "a line with sub lines";
        Line set{"1", "Kantoorpakket", "2", "120.00", "60.00"};
        set.sub_lines = {{"1.1", "Inktpatroon", "4", "80.00", "20.00", "S", "9"},
                         {"1.2", "Handleiding", "1", "40.00", "40.00", "Z", "0"}};
        s.lines = {set, {"2", "Bezorging", "1", "10.00", "10.00"}};
        // The parts, 80.00 + 40.00, make up the 120.00 of their line and are not counted beside
        // it: the base is 120.00 + 10.00 = 130.00. Adding the parts as lines would give 250.00.
        s.subtotals = {{"130.00", "27.30", "S", "21"}};
        s.line_extension = s.tax_exclusive = "130.00";
        s.tax = "27.30";
        s.tax_inclusive = s.payable = "157.30";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "a credit note with a sub line";
        s.credit_note = true;
        s.number = "CN-2024-0009";
        Line set{"1", "Retour pakket", "1", "50.00", "50.00"};
        // The part comes to 25.00 while its line states 50.00, so parts need not add up to the
        // line, and only the line's figure enters the totals.
        set.sub_lines = {{"1.1", "Onderdeel", "5", "25.00", "5.00", "S", "9"}};
        s.lines = {set};
        s.subtotals = {{"50.00", "10.50", "S", "21"}};
        s.line_extension = s.tax_exclusive = "50.00";
        s.tax = "10.50";
        s.tax_inclusive = s.payable = "60.50";
        out.push_back(s);
    }
    {
        Shape s;
        s.name = "embedded PDF";
        s.lines = {{"1", "Huur", "1", "800.00", "800.00"}};
        s.subtotals = {{"800.00", "168.00", "S", "21"}};
        s.line_extension = s.tax_exclusive = "800.00";
        s.tax = "168.00";
        s.tax_inclusive = s.payable = "968.00";
        // "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n", wrapped at 24.
        s.attachments = {{"F-2024-0001", "Factuur als PDF", "application/pdf", "F-2024-0001.pdf",
                          "JVBERi0xLjQKJeLjz9MKMSAw\nIG9iago8PD4+CmVuZG9iagp0\ncmFpbGVyCjw8Pj4KJSVFT0YK"}};
        out.push_back(s);
    }
    // The amounts between the lines and the amount due, one at a time, on an invoice and on a
    // credit note: a document allowance, a document charge (at 9 %, the rate it names), a prepaid
    // amount and a rounding of the amount due (to five cents, either way). The drafts their
    // uploads propose are worked out by hand in einvoicing_http_test.cpp.
    const auto between = [&](std::string name, bool credit_note, std::vector<Line> lines, std::string line_extension,
                             std::vector<Charge> charges, Subtotal subtotal, std::string tax_inclusive) {
        // Fits a document with a single breakdown row: the total before VAT and the tax are copied
        // from that row, and the payable amount equals the total with VAT. Callers set
        // allowance_total, charge_total, prepaid, rounding and a differing payable afterwards,
        // since none of these follow from the arguments.
        Shape s;
        s.name = std::move(name);
        s.credit_note = credit_note;
        if (credit_note) s.number = "CN-2024-0031";
        s.lines = std::move(lines);
        s.line_extension = std::move(line_extension);
        s.charges = std::move(charges);
        // These two copies must come before the subtotal is moved into the list below, or they
        // would read emptied strings.
        s.tax_exclusive = subtotal.taxable;
        s.tax = subtotal.tax;
        s.subtotals = {std::move(subtotal)};
        s.tax_inclusive = s.payable = std::move(tax_inclusive);
        return s;
    };
    {
        Shape s = between("an invoice with a document allowance", false,
                          {{"1", "Bureau", "1", "300.00", "300.00"}, {"2", "Kast", "2", "200.00", "100.00"}}, "500.00",
                          {{false, "20.00", "Vaste klant"}}, {"480.00", "100.80", "S", "21"}, "580.80");
        s.allowance_total = "20.00";
        out.push_back(s);
    }
    {
        // Lines at two rates and an allowance on the higher one: 21 % of 450.00 - 20.00 is 90.30,
        // 9 % of 110.00 is 9.90.
        Shape s = between("an invoice at two rates with a document allowance at one", false,
                          {{"1", "Bureaustoel", "3", "300.00", "100.00"},
                           {"2", "Lamp", "1", "150.00", "150.00"},
                           {"3", "Vakboeken", "2", "110.00", "55.00", "S", "9"}},
                          "560.00", {{false, "20.00", "Vaste klant"}}, {"430.00", "90.30", "S", "21"}, "640.20");
        // between() filled the totals from the 21 percent row alone, 430.00 and 90.30. With the
        // second row added they are replaced by the sums: 430.00 + 110.00 = 540.00 and 90.30 +
        // 9.90 = 100.20. The 640.20 passed above already covers both rates.
        s.subtotals.push_back({"110.00", "9.90", "S", "9"});
        s.tax_exclusive = "540.00";
        s.tax = "100.20";
        s.allowance_total = "20.00";
        out.push_back(s);
    }
    {
        Shape s =
            between("an invoice with a document charge", false, {{"1", "Boeken", "4", "100.00", "25.00", "S", "9"}},
                    "100.00", {{true, "10.00", "Verzendkosten", "S", "9"}}, {"110.00", "9.90", "S", "9"}, "119.90");
        s.charge_total = "10.00";
        out.push_back(s);
    }
    {
        Shape s = between("an invoice with a prepaid amount", false, {{"1", "Verbouwing", "1", "1000.00", "1000.00"}},
                          "1000.00", {}, {"1000.00", "210.00", "S", "21"}, "1210.00");
        // Only the amount due changes, 1210.00 - 300.00 = 910.00; the VAT and the total including
        // it stay as they were before the prepayment.
        s.prepaid = "300.00";
        s.payable = "910.00";
        out.push_back(s);
    }
    {
        Shape s = between("an invoice rounded down to five cents", false,
                          {{"1", "Koffie", "1", "33.33", "33.33"}, {"2", "Thee", "1", "33.33", "33.33"}}, "66.66", {},
                          {"66.66", "14.00", "S", "21"}, "80.66");
        // 21% of 66.66 is 13.9986, stated as 14.00, which makes 80.66. The rounding carries its
        // sign, so 80.66 + (-0.01) = 80.65.
        s.rounding = "-0.01";
        s.payable = "80.65";
        out.push_back(s);
    }
    {
        Shape s =
            between("a credit note with a document allowance", true, {{"1", "Retour stoelen", "5", "250.00", "50.00"}},
                    "250.00", {{false, "50.00", "Bonus"}}, {"200.00", "42.00", "S", "21"}, "242.00");
        s.allowance_total = "50.00";
        out.push_back(s);
    }
    {
        Shape s = between("a credit note with a document charge", true, {{"1", "Retour lampen", "2", "80.00", "40.00"}},
                          "80.00", {{true, "20.00", "Vracht retour"}}, {"100.00", "21.00", "S", "21"}, "121.00");
        s.charge_total = "20.00";
        out.push_back(s);
    }
    {
        Shape s =
            between("a credit note with a prepaid amount", true, {{"1", "Retour printer", "1", "100.00", "100.00"}},
                    "100.00", {}, {"100.00", "21.00", "S", "21"}, "121.00");
        // 121.00 - 21.00 leaves 100.00. Here the prepaid amount equals the VAT and the amount due
        // equals the total before VAT, so equal figures in this shape do not prove that the right
        // element was read.
        s.prepaid = "21.00";
        s.payable = "100.00";
        out.push_back(s);
    }
    {
        Shape s =
            between("a credit note rounded up to five cents", true, {{"1", "Retour kabel", "1", "10.01", "10.01"}},
                    "10.01", {}, {"10.01", "2.10", "S", "21"}, "12.11");
        // A positive rounding raises the amount due: 10.01 + 2.10 = 12.11, and 12.11 + 0.04 =
        // 12.15.
        s.rounding = "0.04";
        s.payable = "12.15";
        out.push_back(s);
    }
    // Returned by value and built anew on each call, so a test may change its shapes without
    // affecting another.
    return out;
}

// The main schema of an invoice or a credit note among the published UBL 2.1 schemas in the tree
// (maindoc/ beside the common/ it imports).
inline std::string schema_path(bool credit_note = false) {
    // The schema must match the root element, since each main schema declares only its own
    // document type. The flag passed here therefore has to be the credit_note of the shape that
    // produced the document.
    return schema_check::schema(credit_note ? "ubl/xsd-ubl-2.1/maindoc/UBL-CreditNote-2.1.xsd"
                                            : "ubl/xsd-ubl-2.1/maindoc/UBL-Invoice-2.1.xsd");
}

// Why validation cannot run here, or nullopt when it can.
inline std::optional<std::string> validation_unavailable() { return schema_check::unavailable(schema_path()); }

// xmllint's complaints about `document` checked against the Invoice (or CreditNote) schema, or an
// empty text when it validates; when the check cannot run, a text saying why.
inline std::string schema_problems(const std::string& document, bool credit_note = false) {
    // problems() checks again that the chosen schema exists. This matters for credit notes,
    // because validation_unavailable() looks only at the Invoice schema; a missing CreditNote
    // schema shows up here as a "cannot check: " text.
    return schema_check::problems(document, schema_path(credit_note));
}

}  // namespace ubl_shapes
