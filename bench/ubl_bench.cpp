// UBL throughput: reading a received invoice of 2,000 lines (allowances, several VAT categories)
// and one of a few lines carrying a 1.5 MiB embedded PDF (close to the upload's 2 MiB limit),
// and writing our own invoice. Bytes/s of the readers show what an upload costs before the
// answer is built; the attachment is kept as its base64 text, so its cost is one copy.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "formats/ubl/invoice.hpp"
#include "formats/ubl/invoice_writer.hpp"

namespace {

namespace ubl = import_export::ubl;

// Times the invoice parser on two generated documents and the writer on one filled-in struct. The
// string constants are XML fragments that the two builders join into whole documents; this first
// one leaves the Invoice element open, so each builder has to append the closing tag itself. Both
// reading benchmarks hand their document to one shared timing loop, which aborts the run if
// parsing fails. Building the input stays outside the timed loops.
const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:"
    "Invoice-2\" xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
    "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n<cbc:ID>F-1</cbc:ID>"
    "<cbc:IssueDate>2024-03-15</cbc:IssueDate><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>\n";
const std::string supplier =
    "<cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>Leverancier</cbc:Name></cac:PartyName>"
    "<cac:PartyTaxScheme><cbc:CompanyID>NL001234567B01</cbc:CompanyID></cac:PartyTaxScheme></cac:Party>"
    "</cac:AccountingSupplierParty>\n";
// The amounts agree with each other (100.00 + 21.00 = 121.00) but stay fixed whatever lines a
// builder adds, so the documents suit a parser that does not require the lines to add up to the
// totals.
const std::string totals =
    "<cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">21.00</cbc:TaxAmount></cac:TaxTotal><cac:LegalMonetaryTotal>"
    "<cbc:TaxExclusiveAmount currencyID=\"EUR\">100.00</cbc:TaxExclusiveAmount><cbc:PayableAmount currencyID=\"EUR\">"
    "121.00</cbc:PayableAmount></cac:LegalMonetaryTotal>\n";

// Each line's amount follows from its own parts: 3 x 10.00 less the 0.03 allowance
// (ChargeIndicator false) gives 29.97. The category is AE where i is a multiple of 3 and S
// otherwise, so IDs 1, 4 and 7 get AE.
std::string many_lines(int count) {
    std::string doc = head + supplier + totals;
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i + 1);
        doc += "<cac:InvoiceLine><cbc:ID>" + id +
               "</cbc:ID><cbc:InvoicedQuantity unitCode=\"C62\">3</cbc:InvoicedQuantity><cbc:LineExtensionAmount "
               "currencyID=\"EUR\">29.97</cbc:LineExtensionAmount><cac:AllowanceCharge><cbc:ChargeIndicator>false"
               "</cbc:ChargeIndicator><cbc:Amount currencyID=\"EUR\">0.03</cbc:Amount></cac:AllowanceCharge><cac:Item>"
               "<cbc:Name>Artikel " +
               id + "</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>" + (i % 3 ? "S" : "AE") +
               "</cbc:ID><cbc:Percent>21</cbc:Percent></cac:ClassifiedTaxCategory></cac:Item><cac:Price>"
               "<cbc:PriceAmount currencyID=\"EUR\">10.00</cbc:PriceAmount></cac:Price></cac:InvoiceLine>\n";
    }
    return doc + "</Invoice>\n";
}

// The size counts base64 characters, not decoded bytes or line breaks. No InvoiceLine is written,
// so nearly the whole document is the attachment.
std::string with_attachment(std::size_t base64_bytes) {
    std::string data;
    // Room for the characters plus one newline per full 76: 1,572,864 characters need 20,695
    // newlines, exactly what the loop adds, so the string does not regrow.
    data.reserve(base64_bytes + base64_bytes / 76);
    for (std::size_t i = 0; i < base64_bytes; ++i) {
        data += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
        if (i % 76 == 75) data += '\n';
    }
    return head +
           "<cac:AdditionalDocumentReference><cbc:ID>F-1</cbc:ID><cac:Attachment><cbc:EmbeddedDocumentBinaryObject "
           "mimeCode=\"application/pdf\" filename=\"F-1.pdf\">" +
           data + "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>\n" +
           supplier + totals + "</Invoice>\n";
}

void read_document(benchmark::State& state, const std::string& document) {
    for (auto _ : state) {
        auto invoice = ubl::parse_invoice(document);
        // A refused document would otherwise be timed as a very fast read.
        if (!invoice) std::abort();
        benchmark::DoNotOptimize(invoice);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void BM_ReadTwoThousandLines(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static builds the document once.
    static const std::string document = many_lines(2000);
    read_document(state, document);
}
BENCHMARK(BM_ReadTwoThousandLines)->Unit(benchmark::kMillisecond);

void BM_ReadEmbeddedPdf(benchmark::State& state) {
    static const std::string document = with_attachment(1536 * 1024);
    read_document(state, document);
}
BENCHMARK(BM_ReadEmbeddedPdf)->Unit(benchmark::kMillisecond);

void BM_WriteInvoice(benchmark::State& state) {
    ubl::UblInvoiceData data;
    data.id = "INV-2024-000042";
    data.currency = "EUR";
    // The ampersand cannot stand raw in XML text, so this note needs escaping.
    data.note = "Advieswerk maart & april";
    data.tax_category = "S";
    data.supplier = {.name = "Acme B.V.",
                     .country = "NL",
                     .vat_number = "NL001234567B01",
                     .kvk_number = "12345678",
                     .street = "Kerkstraat 1",
                     .city = "Utrecht",
                     .postal_zone = "3511 AA",
                     .email = std::nullopt,
                     .iban = "NL91ABNA0417164300"};
    // Three decimals on purpose of rounding: 21% of 1234.565 is 259.25865, which matches the
    // 259.26 below. The parsed values are dereferenced unchecked, so these literals must stay
    // valid.
    data.taxable_amount = *core::Decimal::parse("1234.565");
    data.tax_amount = *core::Decimal::parse("259.26");
    data.tax_percent = *core::Decimal::parse("21");
    data.issue_date = *core::Date::from_ymd(2024, 3, 15);
    data.due_date = *core::Date::from_ymd(2024, 4, 14);
    for (auto _ : state) {
        auto xml = ubl::write_invoice_xml(data);
        benchmark::DoNotOptimize(xml);
    }
}
BENCHMARK(BM_WriteInvoice)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
