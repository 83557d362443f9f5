// The UBL invoice writer: its fixed layout, its escaping (nothing ill-formed is ever written),
// totals that add up as sums of rounded parts, and every document it writes validating against
// the official UBL 2.1 schema and reading back through our own reader with the same totals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/ubl/invoice.hpp"
#include "formats/ubl/invoice_writer.hpp"
#include "support/ubl_shapes.hpp"
#include "support/values.hpp"

namespace {

using namespace import_export::ubl;

using test_support::dec;
using test_support::ymd;

// Baseline record that the other tests copy and then change. It mixes present, missing and empty
// optional fields, so the fixed layout below also shows what the writer leaves out. Changing a
// value here changes the expected XML in WritesTheFixedLayout.
UblInvoiceData typical() {
    UblInvoiceData data;
    data.id = "INV-2024-000042";
    data.currency = "EUR";
    data.note = "Advieswerk maart";
    data.tax_category = "S";
    // With no e-mail address the supplier gets no EndpointID element, while the customer, who has
    // one, does. The supplier's IBAN is the one that ends up under PayeeFinancialAccount.
    data.supplier = {.name = "Acme B.V.",
                     .country = "NL",
                     .vat_number = "NL001234567B01",
                     .kvk_number = "12345678",
                     .street = "Kerkstraat 1",
                     .city = "Utrecht",
                     .postal_zone = "3511 AA",
                     .email = std::nullopt,
                     .iban = "NL91ABNA0417164300"};
    // Both the empty street and the missing postal zone must leave no element behind. Without a
    // VAT number there is no PartyTaxScheme, and without a KvK number no CompanyID under
    // PartyLegalEntity. The customer's IBAN is a marker: it must appear nowhere in the output,
    // because the payment goes to the supplier.
    data.customer = UblParty{.name = "Klant & Zn",
                             .country = "BE",
                             .vat_number = std::nullopt,
                             .kvk_number = std::nullopt,
                             .street = "",
                             .city = "Gent",
                             .postal_zone = std::nullopt,
                             .email = "inkoop@klant.example",
                             .iban = "BE00IGNORED"};
    data.taxable_amount = dec("100");
    data.tax_amount = dec("21");
    data.tax_percent = dec("21");
    data.issue_date = ymd(2024, 3, 15);
    data.due_date = ymd(2024, 4, 14);
    return data;
}

TEST(UblWriter, WritesTheFixedLayout) {
    // The text is compared byte for byte, so indentation, element order and the newline after the
    // closing tag are all part of the contract. The raw string starts directly after the
    // parenthesis because an XML declaration may have nothing in front of it.
    const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:nen.nl:nlcius:v1.0</cbc:CustomizationID>
  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>
  <cbc:ID>INV-2024-000042</cbc:ID>
  <cbc:IssueDate>2024-03-15</cbc:IssueDate>
  <cbc:DueDate>2024-04-14</cbc:DueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cbc:Note>Advieswerk maart</cbc:Note>
  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
  <cac:AccountingSupplierParty>
    <cac:Party>
      <cac:PartyName><cbc:Name>Acme B.V.</cbc:Name></cac:PartyName>
      <cac:PostalAddress>
        <cbc:StreetName>Kerkstraat 1</cbc:StreetName>
        <cbc:CityName>Utrecht</cbc:CityName>
        <cbc:PostalZone>3511 AA</cbc:PostalZone>
        <cac:Country><cbc:IdentificationCode>NL</cbc:IdentificationCode></cac:Country>
      </cac:PostalAddress>
      <cac:PartyTaxScheme>
        <cbc:CompanyID>NL001234567B01</cbc:CompanyID>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:PartyTaxScheme>
      <cac:PartyLegalEntity>
        <cbc:RegistrationName>Acme B.V.</cbc:RegistrationName>
        <cbc:CompanyID schemeID="0106">12345678</cbc:CompanyID>
      </cac:PartyLegalEntity>
    </cac:Party>
  </cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty>
    <cac:Party>
      <cbc:EndpointID schemeID="EM">inkoop@klant.example</cbc:EndpointID>
      <cac:PartyName><cbc:Name>Klant &amp; Zn</cbc:Name></cac:PartyName>
      <cac:PostalAddress>
        <cbc:CityName>Gent</cbc:CityName>
        <cac:Country><cbc:IdentificationCode>BE</cbc:IdentificationCode></cac:Country>
      </cac:PostalAddress>
      <cac:PartyLegalEntity>
        <cbc:RegistrationName>Klant &amp; Zn</cbc:RegistrationName>
      </cac:PartyLegalEntity>
    </cac:Party>
  </cac:AccountingCustomerParty>
  <cac:PaymentMeans>
    <cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>
    <cbc:PaymentID>INV-2024-000042</cbc:PaymentID>
    <cac:PayeeFinancialAccount>
      <cbc:ID>NL91ABNA0417164300</cbc:ID>
    </cac:PayeeFinancialAccount>
  </cac:PaymentMeans>
  <cac:TaxTotal>
    <cbc:TaxAmount currencyID="EUR">21.00</cbc:TaxAmount>
    <cac:TaxSubtotal>
      <cbc:TaxableAmount currencyID="EUR">100.00</cbc:TaxableAmount>
      <cbc:TaxAmount currencyID="EUR">21.00</cbc:TaxAmount>
      <cac:TaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>21.00</cbc:Percent>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:TaxCategory>
    </cac:TaxSubtotal>
  </cac:TaxTotal>
  <cac:LegalMonetaryTotal>
    <cbc:LineExtensionAmount currencyID="EUR">100.00</cbc:LineExtensionAmount>
    <cbc:TaxExclusiveAmount currencyID="EUR">100.00</cbc:TaxExclusiveAmount>
    <cbc:TaxInclusiveAmount currencyID="EUR">121.00</cbc:TaxInclusiveAmount>
    <cbc:PayableAmount currencyID="EUR">121.00</cbc:PayableAmount>
  </cac:LegalMonetaryTotal>
  <cac:InvoiceLine>
    <cbc:ID>1</cbc:ID>
    <cbc:InvoicedQuantity unitCode="C62">1</cbc:InvoicedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">100.00</cbc:LineExtensionAmount>
    <cac:Item>
      <cbc:Name>Advieswerk maart</cbc:Name>
      <cac:ClassifiedTaxCategory>
        <cbc:ID>S</cbc:ID>
        <cbc:Percent>21.00</cbc:Percent>
        <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>
      </cac:ClassifiedTaxCategory>
    </cac:Item>
    <cac:Price>
      <cbc:PriceAmount currencyID="EUR">100.00</cbc:PriceAmount>
    </cac:Price>
  </cac:InvoiceLine>
</Invoice>
)";
    // Several values come back in more than one place: the invoice number is also the PaymentID,
    // the note is also the name of the single line, and 100.00 is the taxable amount, the line
    // amount and the price. 100.00 plus 21.00 gives the 121.00 in both TaxInclusiveAmount and
    // PayableAmount.
    EXPECT_EQ(write_invoice_xml(typical()), expected);
}

TEST(UblWriter, EscapesTheFivePredefinedCharactersAndLeavesOutWhatXmlForbids) {
    // Two outcomes are kept apart. A well-formed character that XML forbids, such as NUL or
    // U+FFFE, disappears, while each byte that is not valid UTF-8 becomes one U+FFFD: three for
    // the encoded surrogate, two for the overlong form. After the broken C3 the parenthesis
    // survives. The control-character case passes its length, 15, because a plain literal would
    // end at the NUL, and it is split into pieces because the e of "esc" or "end" would otherwise
    // be read as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0bel\x07"
                     "esc\x1B"
                     "end",
                     15),
         "nulbelescend"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF"
         "ok",
         "ok"},  // U+FFFE and U+FFFF
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bad\xC3(", "bad\xEF\xBF\xBD("},                          // a broken sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong '/'
    };
    // The input is printed on failure because the expected and actual texts alone do not show
    // which case broke.
    for (const auto& [in, out] : cases) EXPECT_EQ(xml_escape(in), out) << in;
}

TEST(UblWriter, AmountsAreRoundedHalfToEvenAndPrintedWithTwoDecimals) {
    // Ties go to the even cent: 0.125 lies between 0.12 and 0.13 and becomes 0.12, while 0.135
    // becomes 0.14. Negative amounts follow the same rule, so -1.005 gives -1.00. The amounts are
    // written as text because most of these ties, such as 0.135, have no exact binary
    // floating-point value and would stop being ties.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"121", "121.00"}, {"0.125", "0.12"}, {"0.135", "0.14"},  {"2.345", "2.34"}, {"2.355", "2.36"},
        {"0.5", "0.50"},   {"-0.5", "-0.50"}, {"15.37", "15.37"}, {"0.005", "0.00"}, {"-1.005", "-1.00"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cents_text(dec(in)), out) << in;
}

TEST(UblWriter, TotalsAreSumsOfTheRoundedParts) {
    struct Case {
        const char* taxable;
        const char* tax;
        const char* inclusive;
    };
    // The first three cases tell the two orders of rounding apart. Rounding 0.005 twice and adding
    // gives 0.00, where rounding the sum 0.010 would give 0.01. Likewise 0.015 twice becomes 0.02
    // + 0.02 = 0.04 and not 0.03, and 100.005 with 21.005 gives 121.00 and not 121.01. In the last
    // case 33.33 + 7.00 = 40.33 either way.
    for (const Case& c : {Case{"0.005", "0.005", "0.00"}, Case{"100.005", "21.005", "121.00"},
                          Case{"0.015", "0.015", "0.04"}, Case{"33.333", "6.999", "40.33"}}) {
        UblInvoiceData data = typical();
        data.taxable_amount = dec(c.taxable);
        data.tax_amount = dec(c.tax);
        const UblTotals totals = invoice_totals(data);
        EXPECT_EQ(cents_text(totals.inclusive), c.inclusive) << c.taxable << " + " << c.tax;
        // The decimals themselves are compared here, not their printed form, so a hidden third
        // decimal in one of the totals would show up.
        EXPECT_EQ(totals.taxable.checked_add(totals.tax), totals.inclusive);
        EXPECT_EQ(totals.payable, totals.inclusive);
        const std::string xml = write_invoice_xml(data);
        // The same figure must also stand in the XML, which ties the writer to invoice_totals: a
        // reader adding up the printed parts gets the printed total.
        EXPECT_NE(xml.find("<cbc:TaxInclusiveAmount currencyID=\"EUR\">" + std::string(c.inclusive)),
                  std::string::npos);
        EXPECT_NE(xml.find("<cbc:PayableAmount currencyID=\"EUR\">" + std::string(c.inclusive)), std::string::npos);
    }
}

// Records that stress every optional part of the layout.
std::vector<std::pair<std::string, UblInvoiceData>> records() {
    std::vector<std::pair<std::string, UblInvoiceData>> out;
    out.emplace_back("typical", typical());
    {
        // Each block changes its own copy of the typical record, so no change leaks into the next
        // one.
        auto d = typical();
        d.customer.reset();
        d.supplier.iban.reset();
        d.note = "";
        d.tax_category = "Z";
        d.tax_amount = dec("0");
        d.tax_percent = dec("0");
        out.emplace_back("no customer, no IBAN, no note, zero rate", d);
    }
    {
        auto d = typical();
        d.currency = "USD";
        d.taxable_amount = dec("200");
        d.tax_amount = dec("30");
        d.tax_percent = dec("15");
        // Present but empty is a different input from missing. The read-back test skips its VAT
        // number check for this record because of that.
        d.supplier.vat_number = "";
        d.supplier.kvk_number = "";
        d.supplier.email = "";
        out.emplace_back("dollars, blended rate, empty identifiers", d);
    }
    {
        auto d = typical();
        // The explicit length of 10 covers the whole literal, both control characters included.
        d.id = std::string("A\x01/\x1F<2024>", 10);
        // Three kinds of trouble in one field: a control character, the well-formed but forbidden
        // U+FFFF, and the byte FF, which never occurs in UTF-8.
        d.note = std::string("Omschrijving met \x02 stuurtekens \xEF\xBF\xBF en \xFF kapotte bytes & \"quotes\"");
        d.supplier.name = "Caf\xC3\xA9 \x0B De Hoek";
        // The city is not empty on input, but nothing is left of it after escaping, so a check for
        // emptiness on the raw value sees something different from what is written.
        d.customer->city = "\x08";
        d.supplier.iban = "NL91 ABNA 0417 1643 00 ";
        out.emplace_back("forbidden characters everywhere", d);
    }
    {
        auto d = typical();
        // Rounding the parts gives -50.00 and -10.50, together -60.50, whereas the raw sum
        // -60.5099 would round to -60.51.
        d.taxable_amount = dec("-50.005");
        d.tax_amount = dec("-10.5049");
        d.tax_percent = dec("21.0098");
        out.emplace_back("a negative sale", d);
    }
    {
        auto d = typical();
        // Eighteen digits: what every schema processor must read (libxml2 stops at 24).
        d.taxable_amount = dec("9999999999999999.995");
        // Half a cent of tax rounds to 0.00, while the tie in the taxable amount above goes to the
        // even side and carries through all the nines to 10000000000000000.00.
        d.tax_amount = dec("0.005");
        out.emplace_back("large amounts", d);
    }
    return out;
}

TEST(UblWriter, EveryDocumentValidatesAgainstTheUblSchema) {
    for (const auto& [name, data] : records()) {
        // schema_problems is compared with an empty string rather than turned into a yes or no, so
        // a failure prints what it reported next to the name of the record.
        EXPECT_EQ(ubl_shapes::schema_problems(write_invoice_xml(data)), "") << name;
    }
}

TEST(UblWriter, EveryDocumentReadsBackWithTheTotalsItStates) {
    for (const auto& [name, data] : records()) {
        SCOPED_TRACE(name);
        const auto read = parse_invoice(write_invoice_xml(data));
        // An ASSERT ends the whole test here, records still to come included, because the lines
        // below dereference the result.
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        // The expected values come from invoice_totals and not from the raw data, since the
        // document states rounded amounts: the negative sale reads back as -50.00, not -50.005.
        const UblTotals totals = invoice_totals(data);
        EXPECT_EQ(read->currency, xml_escape(data.currency));
        EXPECT_EQ(read->tax_exclusive_amount, totals.taxable);
        EXPECT_EQ(read->tax_amount, totals.tax);
        EXPECT_EQ(read->tax_inclusive_amount, totals.inclusive);
        EXPECT_EQ(read->payable_amount, totals.payable);
        // The writer puts the whole invoice on one line, so that line carries the full taxable
        // amount. The size is asserted before the element is used, here and for the subtotals.
        ASSERT_EQ(read->lines.size(), 1u);
        EXPECT_EQ(read->lines[0].line_extension_amount, totals.taxable);
        ASSERT_EQ(read->tax_subtotals.size(), 1u);
        EXPECT_EQ(read->tax_subtotals[0].category, data.tax_category);
        if (data.supplier.vat_number && !data.supplier.vat_number->empty()) {
            EXPECT_EQ(read->supplier_vat_number, xml_escape(*data.supplier.vat_number));
        }
    }
}

}  // namespace
