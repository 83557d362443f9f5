// The UBL reader on documents in the shapes real senders use (each must give back the totals of
// its own LegalMonetaryTotal and its VAT breakdown unchanged), on the small documents of its
// edge cases, and on the documents it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "formats/ubl/invoice.hpp"
#include "support/ubl_shapes.hpp"

namespace {

using import_export::ubl::parse_invoice;
using import_export::ubl::UblError;
using import_export::ubl::UblInvoice;

std::string text(const std::optional<core::Decimal>& value) { return value ? value->to_string() : "(absent)"; }

TEST(UblShapes, TheFixturesValidateAgainstTheOfficialSchemas) {
    for (const auto& shape : ubl_shapes::shapes()) {
        EXPECT_EQ(ubl_shapes::schema_problems(ubl_shapes::document(shape), shape.credit_note), "") << shape.name;
    }
}

TEST(UblReader, ReadsEveryShapeWithTheTotalsItStates) {
    for (const auto& shape : ubl_shapes::shapes()) {
        SCOPED_TRACE(shape.name);
        const auto read = parse_invoice(ubl_shapes::document(shape));
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        const UblInvoice& invoice = *read;
        EXPECT_EQ(invoice.is_credit_note, shape.credit_note);
        EXPECT_EQ(invoice.invoice_number, shape.number);
        EXPECT_EQ(invoice.currency, shape.currency);
        EXPECT_EQ(invoice.supplier_name, shape.supplier_name);
        EXPECT_EQ(invoice.supplier_vat_number, shape.supplier_vat);
        EXPECT_EQ(invoice.supplier_company_id, shape.supplier_kvk);
        EXPECT_EQ(invoice.buyer_reference, std::optional<std::string>("PO-4711"));
        EXPECT_EQ(invoice.note, std::optional<std::string>(shape.note));
        // The document's own dates: a credit note's billing reference (read later) replaces
        // neither, and its due date stands in its payment means.
        EXPECT_EQ(invoice.issue_date, core::Date::parse(shape.issue_date));
        EXPECT_EQ(invoice.due_date, core::Date::parse(shape.due_date));

        EXPECT_EQ(text(invoice.line_extension_amount), shape.line_extension);
        EXPECT_EQ(invoice.tax_exclusive_amount.to_string(), shape.tax_exclusive);
        EXPECT_EQ(invoice.tax_amount.to_string(), shape.tax);
        EXPECT_EQ(text(invoice.tax_inclusive_amount), shape.tax_inclusive);
        EXPECT_EQ(text(invoice.allowance_total_amount), shape.allowance_total.value_or("(absent)"));
        EXPECT_EQ(text(invoice.charge_total_amount), shape.charge_total.value_or("(absent)"));
        EXPECT_EQ(text(invoice.prepaid_amount), shape.prepaid.value_or("(absent)"));
        EXPECT_EQ(text(invoice.payable_rounding_amount), shape.rounding.value_or("(absent)"));
        EXPECT_EQ(invoice.payable_amount.to_string(), shape.payable);
        EXPECT_EQ(invoice.tax_currency, shape.tax_currency);
        EXPECT_EQ(text(invoice.tax_amount_in_tax_currency), shape.tax_in_tax_currency.value_or("(absent)"));

        ASSERT_EQ(invoice.tax_subtotals.size(), shape.subtotals.size());
        for (std::size_t i = 0; i < shape.subtotals.size(); ++i) {
            const auto& got = invoice.tax_subtotals[i];
            const auto& want = shape.subtotals[i];
            EXPECT_EQ(got.taxable_amount.to_string(), want.taxable) << i;
            EXPECT_EQ(got.tax_amount.to_string(), want.tax) << i;
            EXPECT_EQ(got.category, want.category) << i;
            EXPECT_EQ(text(got.percent), want.percent.value_or("(absent)")) << i;
            EXPECT_EQ(got.exemption_reason, want.exemption_reason) << i;
            EXPECT_EQ(got.currency, std::optional<std::string>(shape.currency)) << i;
        }
        ASSERT_EQ(invoice.lines.size(), shape.lines.size());
        for (std::size_t i = 0; i < shape.lines.size(); ++i) {
            const auto& got = invoice.lines[i];
            const auto& want = shape.lines[i];
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.description, want.description.value_or(want.name));
            EXPECT_EQ(got.item_name, std::optional<std::string>(want.name));
            EXPECT_EQ(got.quantity.to_string(), want.quantity);
            EXPECT_EQ(got.line_extension_amount.to_string(), want.net);
            EXPECT_EQ(text(got.price_amount), want.price);
            EXPECT_EQ(got.tax_category, std::optional<std::string>(want.category));
            EXPECT_EQ(text(got.tax_percent), want.percent.value_or("(absent)"));
            ASSERT_EQ(got.allowances_charges.size(), want.charges.size());
            for (std::size_t c = 0; c < want.charges.size(); ++c) {
                EXPECT_EQ(got.allowances_charges[c].amount.to_string(), want.charges[c].amount);
                EXPECT_EQ(got.allowances_charges[c].is_charge, want.charges[c].is_charge);
            }
        }
        ASSERT_EQ(invoice.allowances_charges.size(), shape.charges.size());
        for (std::size_t c = 0; c < shape.charges.size(); ++c) {
            const auto& got = invoice.allowances_charges[c];
            EXPECT_EQ(got.is_charge, shape.charges[c].is_charge);
            EXPECT_EQ(got.amount.to_string(), shape.charges[c].amount);
            EXPECT_EQ(got.reason, std::optional<std::string>(shape.charges[c].reason));
            EXPECT_EQ(got.tax_category, std::optional<std::string>(shape.charges[c].category));
            EXPECT_EQ(text(got.tax_percent), shape.charges[c].percent.value_or("(absent)"));
        }
        ASSERT_EQ(invoice.attachments.size(), shape.attachments.size());
        for (std::size_t a = 0; a < shape.attachments.size(); ++a) {
            EXPECT_EQ(invoice.attachments[a].content, shape.attachments[a].base64);
            EXPECT_EQ(invoice.attachments[a].filename, std::optional<std::string>(shape.attachments[a].filename));
            EXPECT_EQ(invoice.attachments[a].mime_code, std::optional<std::string>(shape.attachments[a].mime_code));
            EXPECT_EQ(invoice.attachments[a].document_id, std::optional<std::string>(shape.attachments[a].id));
            EXPECT_EQ(invoice.attachments[a].description, std::optional<std::string>(shape.attachments[a].description));
        }
    }
}

// A minimal invoice around `body` (placed after the supplier party).
std::string minimal(std::string_view head, std::string_view body = "") {
    return "<Invoice><ID>1</ID>" + std::string(head) +
           "<AccountingSupplierParty><Party><PartyName><Name>Lev</Name></PartyName></Party>"
           "</AccountingSupplierParty>" +
           std::string(body) + "</Invoice>";
}

// A supplier that writes its invoice in the single-byte encoding its declaration names is read
// in it; undeclared bytes that are no UTF-8 stay refused.
TEST(UblReader, ReadsTheEncodingTheDeclarationNames) {
    const auto invoice = import_export::ubl::parse_invoice(
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Invoice><ID>F-1</ID><AccountingSupplierParty><Party>"
        "<PartyName><Name>T\xE9"
        "cniek Export BV</Name></PartyName></Party></AccountingSupplierParty>"
        "<InvoiceLine><Note>\x80 12,50 per st\xFCk</Note></InvoiceLine></Invoice>");
    ASSERT_TRUE(invoice.has_value()) << invoice.error().to_string();
    EXPECT_EQ(invoice->supplier_name,
              "T\xC3\xA9"
              "cniek Export BV");
    const auto undeclared = import_export::ubl::parse_invoice(minimal("<Note>T\xE9</Note>"));
    ASSERT_FALSE(undeclared.has_value());
    EXPECT_EQ(undeclared.error().kind, import_export::ubl::UblError::Kind::Xml);
}

TEST(UblReader, RefusesWhatItCannotRead) {
    struct Case {
        const char* what;
        std::string document;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty input", "", "Ontbrekend veld: ID"},
        {"no number and no supplier", "<Invoice><IssueDate>2024-01-01</IssueDate></Invoice>", "Ontbrekend veld: ID"},
        {"a number but no supplier name", "<Invoice><ID>7</ID></Invoice>",
         "Ontbrekend veld: AccountingSupplierParty/Party/PartyName"},
        {"an ID only inside another element", "<Invoice><OrderReference><ID>7</ID></OrderReference></Invoice>",
         "Ontbrekend veld: ID"},
        {"a decimal comma in a line amount",
         minimal("", "<InvoiceLine><LineExtensionAmount>12,50</LineExtensionAmount></InvoiceLine>"),
         "Ongeldig getal: 12,50"},
        {"an exponent in the payable amount",
         minimal("", "<LegalMonetaryTotal><PayableAmount>1e3</PayableAmount></LegalMonetaryTotal>"),
         "Ongeldig getal: 1e3"},
        {"digit group marks in an allowance", minimal("", "<AllowanceCharge><Amount>1_000</Amount></AllowanceCharge>"),
         "Ongeldig getal: 1_000"},
        // Each piece of text around the element was read as the whole amount: payable 0.00 (".00"
        // last), tax 21 (the first non-zero piece kept).
        {"an element inside the payable amount",
         minimal("", "<LegalMonetaryTotal><PayableAmount>121<x/>.00</PayableAmount></LegalMonetaryTotal>"),
         "Element in bedrag: LegalMonetaryTotal/PayableAmount"},
        {"an element inside the tax total", minimal("", "<TaxTotal><TaxAmount>21<x/>.00</TaxAmount></TaxTotal>"),
         "Element in bedrag: TaxTotal/TaxAmount"},
        {"an element before the text of a line's quantity",
         minimal("", "<InvoiceLine><InvoicedQuantity><q>9</q>2</InvoicedQuantity></InvoiceLine>"),
         "Element in bedrag: InvoiceLine/InvoicedQuantity"},
        {"an element inside a breakdown row's taxable amount",
         minimal("",
                 "<TaxTotal><TaxAmount>2.10</TaxAmount><TaxSubtotal><TaxableAmount>1<b>0</b>.00</TaxableAmount>"
                 "</TaxSubtotal></TaxTotal>"),
         "Element in bedrag: TaxTotal/TaxSubtotal/TaxableAmount"},
        // Without a currency on them, amounts are the document's: two totals cannot be told apart.
        {"two tax totals without a currency",
         minimal("", "<TaxTotal><TaxAmount>0</TaxAmount></TaxTotal><TaxTotal><TaxAmount>5.00</TaxAmount></TaxTotal>"),
         "Dubbel veld: TaxTotal"},
        {"a third tax total, in a second other currency",
         minimal("<DocumentCurrencyCode>USD</DocumentCurrencyCode>",
                 "<TaxTotal><TaxAmount currencyID=\"EUR\">19.43</TaxAmount></TaxTotal><TaxTotal><TaxAmount "
                 "currencyID=\"USD\">21.00</TaxAmount></TaxTotal><TaxTotal><TaxAmount currencyID=\"GBP\">17.00"
                 "</TaxAmount></TaxTotal>"),
         "Dubbel veld: TaxTotal"},
        {"a self-closing monetary total", minimal("", "<LegalMonetaryTotal/>"),
         "Ontbrekend veld: LegalMonetaryTotal/PayableAmount"},
        {"a self-closing tax total", minimal("", "<TaxTotal/>"), "Ontbrekend veld: TaxTotal/TaxAmount"},
    };
    for (const auto& c : cases) {
        const auto read = parse_invoice(c.document);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error().to_string(), c.error) << c.what;
    }
}

// The first shape with `from` replaced by `to` (once).
std::string edited(std::string_view from, std::string_view to) {
    std::string document = ubl_shapes::document(ubl_shapes::shapes().front());
    const auto at = document.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) document.replace(at, from.size(), to);
    return document;
}

TEST(UblReader, RefusesTheTotalsTheSchemasRefuse) {
    // Each would otherwise be read as a figure the sender did not state: the later total
    // replacing the earlier one, or an amount without digits as zero.
    const std::string payable = "<cbc:PayableAmount currencyID=\"EUR\">181.50</cbc:PayableAmount>";
    const std::string tax_amount = "<cbc:TaxAmount currencyID=\"EUR\">31.50</cbc:TaxAmount>\n";
    const std::string total_end = "</cac:LegalMonetaryTotal>";
    struct Case {
        const char* what;
        std::string document;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a second LegalMonetaryTotal",
         edited(total_end, total_end + "<cac:LegalMonetaryTotal><cbc:PayableAmount currencyID=\"EUR\">1.00"
                                       "</cbc:PayableAmount></cac:LegalMonetaryTotal>"),
         "Dubbel veld: LegalMonetaryTotal"},
        {"a second PayableAmount",
         edited(payable, payable + "<cbc:PayableAmount currencyID=\"EUR\">1.00</cbc:PayableAmount>"),
         "Dubbel veld: LegalMonetaryTotal/PayableAmount"},
        {"a second PayableAmount, self-closing", edited(payable, payable + "<cbc:PayableAmount currencyID=\"EUR\"/>"),
         "Dubbel veld: LegalMonetaryTotal/PayableAmount"},
        {"a second TaxExclusiveAmount",
         edited(payable, "<cbc:TaxExclusiveAmount currencyID=\"EUR\">1.00</cbc:TaxExclusiveAmount>" + payable),
         "Dubbel veld: LegalMonetaryTotal/TaxExclusiveAmount"},
        {"a self-closing PayableAmount", edited(payable, "<cbc:PayableAmount currencyID=\"EUR\"/>"),
         "Ongeldig getal: "},
        {"an empty PayableAmount", edited(payable, "<cbc:PayableAmount currencyID=\"EUR\"></cbc:PayableAmount>"),
         "Ongeldig getal: "},
        {"a PayableAmount of white space",
         edited(payable, "<cbc:PayableAmount currencyID=\"EUR\"> \n</cbc:PayableAmount>"), "Ongeldig getal: "},
        {"an empty line amount",
         edited("<cbc:LineExtensionAmount currencyID=\"EUR\">100.00</cbc:LineExtensionAmount><cac:Item>",
                "<cbc:LineExtensionAmount currencyID=\"EUR\"/><cac:Item>"),
         "Ongeldig getal: "},
        {"an empty quantity", edited(">2</cbc:InvoicedQuantity>", "></cbc:InvoicedQuantity>"), "Ongeldig getal: "},
        {"an empty tax total",
         edited("<cbc:TaxAmount currencyID=\"EUR\">31.50</cbc:TaxAmount>\n", "<cbc:TaxAmount currencyID=\"EUR\"/>\n"),
         "Ongeldig getal: "},
        // Read as 181 and then .50: payable 0.50.
        {"an element inside the payable amount",
         edited(payable, "<cbc:PayableAmount currencyID=\"EUR\">181<cbc:Note>x</cbc:Note>.50</cbc:PayableAmount>"),
         "Element in bedrag: LegalMonetaryTotal/PayableAmount"},
        // Read as payable 0.
        {"a LegalMonetaryTotal without its PayableAmount", edited(payable, ""),
         "Ontbrekend veld: LegalMonetaryTotal/PayableAmount"},
        {"a second TaxAmount in the tax total",
         edited(tax_amount, tax_amount + "<cbc:TaxAmount currencyID=\"EUR\">9.00</cbc:TaxAmount>"),
         "Dubbel veld: TaxTotal/TaxAmount"},
        {"a tax total without its TaxAmount", edited(tax_amount, ""), "Ontbrekend veld: TaxTotal/TaxAmount"},
    };
    // Each refusal is checked against the schema too, so the check must be able to run: a
    // complaint that it cannot would pass for the schema's refusal.
    ASSERT_EQ(ubl_shapes::validation_unavailable(), std::nullopt);
    for (const auto& c : cases) {
        const auto read = parse_invoice(c.document);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error().to_string(), c.error) << c.what;
        EXPECT_NE(ubl_shapes::schema_problems(c.document), "") << c.what << ": the schema takes it";
    }
}

TEST(UblReader, RefusesASecondTaxTotalInTheDocumentCurrency) {
    // The schema lets TaxTotal repeat; EN 16931 allows one in the document currency and, with a
    // TaxCurrencyCode, one in the tax currency. A second in the document currency was read as the
    // tax total of the first (31.50) and the VAT breakdown of both (21% and 9%).
    const std::string total_end = "</cac:TaxTotal>\n";
    const std::string second =
        "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">9.00</cbc:TaxAmount><cac:TaxSubtotal>"
        "<cbc:TaxableAmount currencyID=\"EUR\">100.00</cbc:TaxableAmount><cbc:TaxAmount currencyID=\"EUR\">9.00"
        "</cbc:TaxAmount><cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>9</cbc:Percent><cac:TaxScheme><cbc:ID>VAT"
        "</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal></cac:TaxTotal>\n";
    for (const bool second_first : {false, true}) {
        std::string document = ubl_shapes::document(ubl_shapes::shapes().front());
        const auto at = second_first ? document.find("<cac:TaxTotal>") : document.find(total_end) + total_end.size();
        document.insert(at, second);
        const auto read = parse_invoice(document);
        ASSERT_FALSE(read.has_value()) << second_first;
        EXPECT_EQ(read.error().to_string(), "Dubbel veld: TaxTotal");
    }
    // The same second total in the tax currency the document names is its VAT in that currency.
    std::string document = ubl_shapes::document(ubl_shapes::shapes().front());
    document.insert(document.find("<cbc:BuyerReference>"), "<cbc:TaxCurrencyCode>USD</cbc:TaxCurrencyCode>\n");
    document.insert(document.find(total_end) + total_end.size(),
                    "<cac:TaxTotal><cbc:TaxAmount currencyID=\"USD\">33.60</cbc:TaxAmount></cac:TaxTotal>\n");
    EXPECT_EQ(ubl_shapes::schema_problems(document), "");
    const auto read = parse_invoice(document);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->tax_amount.to_string(), "31.50");
    EXPECT_EQ(text(read->tax_amount_in_tax_currency), "33.60");
    EXPECT_EQ(read->tax_subtotals.size(), 1u);
}

TEST(UblReader, MalformedMarkupAndEntitiesAreXmlErrors) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"mismatched end tag", "<Invoice><ID>1</Id></Invoice>"},
        {"an entity a document type declares",
         "<!DOCTYPE Invoice [<!ENTITY lol \"lol\">]><Invoice><ID>&lol;</ID></Invoice>"},
        {"an external entity",
         "<!DOCTYPE Invoice [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Invoice><ID>&x;</ID>"
         "</Invoice>"},
        {"text that is no UTF-8", minimal("<Note>caf\xE9</Note>")},
        {"an unclosed document", "<Invoice><ID>1</ID>"},
    };
    for (const auto& [what, document] : cases) {
        const auto read = parse_invoice(document);
        ASSERT_FALSE(read.has_value()) << what;
        EXPECT_EQ(read.error().kind, UblError::Kind::Xml) << what;
        EXPECT_TRUE(read.error().to_string().starts_with("XML-parsefout: ")) << read.error().to_string();
    }
}

TEST(UblReader, TheSmallEdgesOfTheReadingRules) {
    // Day-first dates and unreadable percentages are left absent without failing.
    auto read = parse_invoice(minimal("<IssueDate>15-01-2024</IssueDate><DueDate>2024-02-30</DueDate>",
                                      "<InvoiceLine><ID>1</ID><Item><ClassifiedTaxCategory><Percent>hoog</Percent>"
                                      "</ClassifiedTaxCategory></Item></InvoiceLine>"));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_FALSE(read->issue_date);
    EXPECT_FALSE(read->due_date);
    ASSERT_EQ(read->lines.size(), 1u);
    EXPECT_FALSE(read->lines[0].tax_percent);
    // A line without quantity or amount: 1 and 0.
    EXPECT_EQ(read->lines[0].quantity.to_string(), "1");
    EXPECT_TRUE(read->lines[0].line_extension_amount.is_zero());

    // Prefixed and unprefixed names read alike; a trading name wins over the registration name,
    // which serves when it stands alone; the first of two notes is kept, a line's note is not.
    read = parse_invoice(
        "\xEF\xBB\xBF<x:Invoice xmlns:x=\"urn:x\"><x:ID>A&amp;B</x:ID><Note>eerste</Note><Note>tweede</Note>"
        "<x:AccountingSupplierParty><x:Party><x:PartyName><x:Name>Handelsnaam</x:Name></x:PartyName>"
        "<PartyLegalEntity><RegistrationName>Statutair</RegistrationName></PartyLegalEntity></x:Party>"
        "</x:AccountingSupplierParty><InvoiceLine><Note>regel</Note></InvoiceLine></x:Invoice>");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->invoice_number, "A&B");
    EXPECT_EQ(read->supplier_name, "Handelsnaam");
    EXPECT_EQ(read->note, std::optional<std::string>("eerste"));
    EXPECT_FALSE(read->is_credit_note);

    read = parse_invoice(
        "<CreditNote><ID>C1</ID><AccountingSupplierParty><Party><PartyLegalEntity><RegistrationName>Alleen"
        "</RegistrationName></PartyLegalEntity></Party></AccountingSupplierParty>"
        "<AdditionalDocumentReference><ID>bijlage</ID><Attachment><EmbeddedDocumentBinaryObject mimeCode=\"a/b\">"
        "   </EmbeddedDocumentBinaryObject></Attachment></AdditionalDocumentReference></CreditNote>");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_TRUE(read->is_credit_note);
    EXPECT_EQ(read->supplier_name, "Alleen");
    EXPECT_TRUE(read->attachments.empty());  // white space only: no attachment

    // Without a currency on the amount the one tax total is the document's, zero included.
    read = parse_invoice(minimal("", "<TaxTotal><TaxAmount>0.00</TaxAmount></TaxTotal>"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tax_amount.to_string(), "0.00");
    EXPECT_FALSE(read->tax_amount_in_tax_currency);

    // A tax total in the tax currency beside the document's, in either order; a total and an
    // allowance's own tax total in a line are not the document's and are not counted.
    for (const bool other_first : {true, false}) {
        const std::string own = "<TaxTotal><TaxAmount currencyID=\"USD\">21.00</TaxAmount></TaxTotal>";
        const std::string other = "<TaxTotal><TaxAmount currencyID=\"EUR\">19.43</TaxAmount></TaxTotal>";
        read =
            parse_invoice(minimal("<DocumentCurrencyCode>USD</DocumentCurrencyCode>"
                                  "<TaxCurrencyCode>EUR</TaxCurrencyCode>",
                                  (other_first ? other + own : own + other) +
                                      "<InvoiceLine><TaxTotal><TaxAmount currencyID=\"USD\">1.00</TaxAmount>"
                                      "</TaxTotal></InvoiceLine>"));
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(read->tax_amount.to_string(), "21.00");
        EXPECT_EQ(text(read->tax_amount_in_tax_currency), "19.43");
    }

    // Self-closing elements open no line, allowance or attachment.
    read = parse_invoice(minimal("",
                                 "<InvoiceLine/><AllowanceCharge a=\"/>\" /><InvoiceLine><ID>2</ID></InvoiceLine>"
                                 "<AdditionalDocumentReference><Attachment><EmbeddedDocumentBinaryObject "
                                 "mimeCode=\"application/pdf\"/></Attachment></AdditionalDocumentReference>"));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_EQ(read->lines.size(), 1u);
    EXPECT_EQ(read->lines[0].id, "2");
    EXPECT_TRUE(read->allowances_charges.empty());
    EXPECT_TRUE(read->attachments.empty());

    // Lines stand directly under the root: an InvoiceLine in a line's goods item neither ends the
    // line nor begins one, and an empty amount the reader does not take is no fault.
    read = parse_invoice(minimal("",
                                 "<InvoiceLine><ID>1</ID><Delivery><Shipment><GoodsItem><InvoiceLine><ID>9</ID>"
                                 "<LineExtensionAmount>5.00</LineExtensionAmount></InvoiceLine></GoodsItem>"
                                 "</Shipment></Delivery><LineExtensionAmount>7.00</LineExtensionAmount>"
                                 "<Price><BaseQuantity/></Price></InvoiceLine>"
                                 "<LegalMonetaryTotal><PayableAmount>8.47</PayableAmount></LegalMonetaryTotal>"));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_EQ(read->lines.size(), 1u);
    EXPECT_EQ(read->lines[0].id, "1");
    EXPECT_EQ(read->lines[0].line_extension_amount.to_string(), "7.00");
    EXPECT_EQ(read->payable_amount.to_string(), "8.47");

    // A currency code is the same code with blanks around it in an attribute.
    read = parse_invoice(minimal("<DocumentCurrencyCode>EUR</DocumentCurrencyCode>",
                                 "<TaxTotal><TaxAmount currencyID=\" EUR\t\">4.00</TaxAmount></TaxTotal>"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tax_amount.to_string(), "4.00");
    EXPECT_FALSE(read->tax_amount_in_tax_currency);
}

// A supplier's VAT id is the number of its VAT scheme, wherever that stands among its tax schemes
// (Swedish invoices name their F-tax approval first); the first scheme's number only while no
// scheme says VAT. The customer's schemes are never the supplier's.
TEST(UblReader, TheSuppliersVatIdIsItsVatSchemesNumber) {
    const auto scheme = [](std::string_view number, std::string_view id) {
        std::string out = "<cac:PartyTaxScheme><cbc:CompanyID>" + std::string(number) + "</cbc:CompanyID>";
        if (!id.empty()) out += "<cac:TaxScheme><cbc:ID>" + std::string(id) + "</cbc:ID></cac:TaxScheme>";
        return out + "</cac:PartyTaxScheme>";
    };
    const std::string f_tax = scheme("Godk\xC3\xA4nd f\xC3\xB6r F-skatt", "TAX");
    const std::string vat = scheme("SE556677889901", "VAT");
    struct Case {
        const char* what;
        std::string schemes;
        std::optional<std::string> vat_id;
    };
    const std::vector<Case> cases = {
        {"the approval first", f_tax + vat, "SE556677889901"},
        {"the VAT scheme first", vat + f_tax, "SE556677889901"},
        {"no scheme says VAT", f_tax + scheme("SE-2", ""), "Godk\xC3\xA4nd f\xC3\xB6r F-skatt"},
        {"two VAT schemes", f_tax + vat + scheme("SE000000000001", "VAT"), "SE556677889901"},
        {"the code with blanks around it", f_tax + scheme("SE3", " VAT "), "SE3"},
        {"no scheme", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string document =
            "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
            "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
            "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">"
            "<cbc:ID>SE-1</cbc:ID><cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>Leverant\xC3\xB6r "
            "AB</cbc:Name></cac:PartyName>" +
            c.schemes + "</cac:Party></cac:AccountingSupplierParty><cac:AccountingCustomerParty><cac:Party>" +
            scheme("NL001234567B01", "VAT") + "</cac:Party></cac:AccountingCustomerParty></Invoice>";
        const auto read = parse_invoice(document);
        ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().to_string();
        EXPECT_EQ(read->supplier_vat_number, c.vat_id) << c.what;
    }
}

}  // namespace
