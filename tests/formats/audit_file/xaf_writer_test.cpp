// The XAF 3.2 writer: the document's form, what it leaves out, its totals, validity against the
// official schema, and the round trip through the reader.
#include <gtest/gtest.h>

#include <string>

#include "formats/audit_file/xaf_reader.hpp"
#include "formats/audit_file/xaf_writer.hpp"
#include "support.hpp"
#include "support/xaf_schema.hpp"

namespace {

using namespace audit_file_test;
using xaf::AccountType;
using xaf::DebitCredit;
using xaf::JournalType;

// Builds a ledger line from the values that differ between cases; description and date are the
// same throughout. Fields such as doc_ref, cust_sup_id and currency keep their defaults, so a
// caller that needs them sets them afterwards, as company() does for its sale. The amount comes in
// as text so that its number of decimals is part of the input: "100" and "100.00" lead to
// different totals in the output.
xaf::XafExportLine line(std::int64_t nr, std::string account, std::string amount, DebitCredit side) {
    xaf::XafExportLine l;
    l.nr = nr;
    l.acc_id = std::move(account);
    l.desc = "regel";
    l.eff_date = ymd(2024, 3, 1);
    l.amnt = dec(amount);
    l.debit_credit = side;
    return l;
}

// A company with two relations, three journals (one without transactions), a foreign-currency
// sale and a description holding control characters.
xaf::XafExport company() {
    // The exact strings, counts and sums expected further down come from these values, so a change
    // here has to be followed there.
    xaf::XafExport x;
    x.fiscal_year = 2024;
    x.start_date = ymd(2024, 1, 1);
    x.end_date = ymd(2024, 12, 31);
    x.date_created = ymd(2025, 1, 10);
    x.cur_code = "EUR";
    x.software_desc = "Corvanta";
    x.software_version = "0.95.33";
    x.company_ident = "bakkerij";
    x.company_name = "Bakkerij \"De Korenschoof\" & Zn.";
    x.tax_registration_country = "NL";
    x.tax_reg_ident = "";
    x.street_address = {"", "", "", "NL"};

    xaf::XafExportRelation cafe;
    cafe.cust_sup_id = "D1001";
    cafe.cust_sup_name = "Café <Het Hoekje>";
    cafe.tax_registration_country = "NL";
    cafe.e_mail = "info@hoekje.example";
    cafe.tax_reg_ident = "NL009876543B01";
    cafe.street_address = {"Brink 12", "Deventer", "7411 BT", "NL"};
    cafe.postal_address = xaf::XafExportAddress{"Postbus 1", "Deventer", "7400 AA", "NL"};
    // The second account has no bank code, which the writer must turn into an empty bankIdCd
    // element instead of skipping it.
    cafe.bank_accounts = {{"NL91ABNA0417164300", "ABNANL2A"}, {"NL02RABO0123456789", std::nullopt}};
    xaf::XafExportRelation mill;
    mill.cust_sup_id = "C2001";
    mill.cust_sup_name = "Meelfabriek O'Neill";
    mill.tax_registration_country = "DE";
    mill.street_address = {"", "", "", "DE"};
    x.relations = {cafe, mill};

    x.accounts = {{"1300", "Debiteuren", AccountType::Balance},
                  {"8000", "Omzet", AccountType::ProfitLoss},
                  {"1600", "Crediteuren", AccountType::Balance}};
    // Code "0" lacks both optional values. Its vatCode element must then end right after vatDesc,
    // with no empty elements in their place.
    x.vat_codes = {{"H", "Hoog", "1500", std::nullopt}, {"0", "Geen", std::nullopt, std::nullopt}};
    x.periods = {{1, "Januari", ymd(2024, 1, 1), ymd(2024, 1, 31)}, {3, "Maart", ymd(2024, 3, 1), ymd(2024, 3, 31)}};

    // Number 7 is short enough to be padded, while the purchase's ten digits exceed the padding
    // width. In the description only the bytes 0x01 and 0x1b are forbidden; the "[0m" after the
    // escape byte is ordinary text and survives.
    xaf::XafExportTransaction sale{7, "Verkoop\x01 in dollars\x1b[0m\x7f", 3, ymd(2024, 3, 1), {}, {}};
    auto debit = line(1, "1300", "108.90", DebitCredit::Debit);
    debit.doc_ref = "F-7";
    debit.cust_sup_id = "D1001";
    debit.inv_ref = "2024-007";
    debit.currency = xaf::XafExportForeignAmount{"USD", dec("120.00")};
    auto credit = line(2, "8000", "108.90", DebitCredit::Credit);
    credit.currency = xaf::XafExportForeignAmount{"USD", dec("120.00")};
    sale.lines = {debit, credit};
    xaf::XafExportTransaction purchase{1234567890, "Inkoop meel", 3, ymd(2024, 3, 2), {}, {}};
    // Amounts with one and two decimals are mixed on purpose: 10.5 + 2.25 = 12.75 balances the
    // credit line and makes the sum align different scales.
    purchase.lines = {line(1, "8000", "10.5", DebitCredit::Debit), line(2, "8000", "2.25", DebitCredit::Debit),
                      line(3, "1600", "12.75", DebitCredit::Credit)};
    x.journals = {{"VK", "Verkoop", JournalType::Sales, {sale}},
                  {"IK", "Inkoop", JournalType::Purchase, {purchase}},
                  {"MEM", "Memoriaal", JournalType::Memorial, {}}};
    return x;
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// failure the caller therefore goes on with whatever the writer left in the string.
std::string written(const xaf::XafExport& x) {
    std::string out;
    auto result = xaf::write_xaf(out, x);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(XafWriter, WritesTheDocumentForm) {
    const std::string doc = written(company());
    EXPECT_TRUE(
        doc.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auditfile "
                        "xmlns=\"http://www.auditfiles.nl/XAF/3.2\">\n  <header>\n    "
                        "<fiscalYear>2024</fiscalYear>"))
        << "the namespace of XAF 3.2";
    // No line break follows the closing tag.
    EXPECT_TRUE(doc.ends_with("\n  </company>\n</auditfile>"));
    EXPECT_FALSE(contains(doc, "\r"));
    EXPECT_TRUE(contains(doc, "\n          <nr>        7</nr>\n")) << "nine wide, padded with spaces";
    // Ten digits are wider than the field, so the number is neither padded nor cut.
    EXPECT_TRUE(contains(doc, "<nr>1234567890</nr>"));
    // Two sale lines and three purchase lines make 5. Debit is 108.90 + 10.5 + 2.25 and credit
    // 108.90 + 12.75, both 121.65. The USD amounts of 120.00 take no part in the sums.
    EXPECT_TRUE(contains(doc,
                         "<linesCount>5</linesCount>\n      <totalDebit>121.65</totalDebit>\n"
                         "      <totalCredit>121.65</totalCredit>"));
    EXPECT_TRUE(contains(doc, "<companyName>Bakkerij &quot;De Korenschoof&quot; &amp; Zn.</companyName>"));
    EXPECT_TRUE(contains(doc, "<custSupName>Café &lt;Het Hoekje&gt;</custSupName>"));
    EXPECT_TRUE(contains(doc, "<custSupName>Meelfabriek O&apos;Neill</custSupName>"));
    // Control characters are left out; DEL is allowed in XML 1.0 and stays.
    EXPECT_TRUE(contains(doc, "<desc>Verkoop in dollars[0m\x7f</desc>"));
    // The second relation: empty contact, telephone and taxRegIdent, no fax or mail.
    EXPECT_TRUE(contains(doc,
                         "<custSupName>Meelfabriek O&apos;Neill</custSupName>\n        <contact></contact>\n"
                         "        <telephone></telephone>\n        <taxRegistrationCountry>DE"
                         "</taxRegistrationCountry>\n        <taxRegIdent></taxRegIdent>\n"
                         "        <streetAddress>\n          <streetname></streetname>"));
    EXPECT_TRUE(contains(doc, "<bankAccNr>NL02RABO0123456789</bankAccNr>\n          <bankIdCd></bankIdCd>"));
    EXPECT_TRUE(contains(doc, "<vatID>0</vatID>\n        <vatDesc>Geen</vatDesc>\n      </vatCode>"));
    EXPECT_TRUE(contains(doc, "<docRef></docRef>"));
    EXPECT_TRUE(contains(doc, "<currency>\n              <curCode>USD</curCode>\n              <curAmnt>120.00"));
    EXPECT_TRUE(contains(doc, "<jrnTp>M</jrnTp>\n      </journal>")) << "a journal without transactions";
}

TEST(XafWriter, AnEmptyCompanyHasEveryContainer) {
    xaf::XafExport x;
    x.start_date = ymd(2024, 1, 1);
    const std::string doc = written(x);
    // The opening and closing tags of an empty list stand on separate lines. Without lines no
    // amount supplies any decimals, so the totals are plain "0".
    for (const std::string_view part :
         {"<customersSuppliers>\n    </customersSuppliers>", "<generalLedger>\n    </generalLedger>",
          "<vatCodes>\n    </vatCodes>", "<periods>\n    </periods>",
          "<linesCount>0</linesCount>\n      <totalDebit>0</totalDebit>\n      <totalCredit>0</totalCredit>\n"
          "    </transactions>"}) {
        EXPECT_TRUE(contains(doc, part)) << part;
    }
}

TEST(XafWriter, TotalsKeepTheLargestScale) {
    xaf::XafExport x;
    xaf::XafExportTransaction t{1, "", 1, ymd(2024, 1, 1), {}, {}};
    // Each side keeps its own scale: the credit's two decimals do not spread to the debit total.
    // The accounts "1" and "2" are not in the export's account list, and the writer accepts that.
    t.lines = {line(1, "1", "100", DebitCredit::Debit), line(2, "2", "100.00", DebitCredit::Credit)};
    x.journals = {{"M", "", JournalType::Memorial, {t}}};
    const std::string doc = written(x);
    EXPECT_TRUE(contains(doc, "<totalDebit>100</totalDebit>"));
    EXPECT_TRUE(contains(doc, "<totalCredit>100.00</totalCredit>"));
}

TEST(XafWriter, TotalsBeyondTheDecimalRangeAreRefusedAndNothingIsWritten) {
    xaf::XafExport x;
    xaf::XafExportTransaction t{1, "", 1, ymd(2024, 1, 1), {}, {}};
    // The first amount is 2^96 - 1, the largest value a 96-bit decimal coefficient can hold. Both
    // lines are debits because the sides are summed separately; with 1 on the credit side neither
    // total would overflow.
    t.lines = {line(1, "1", "79228162514264337593543950335", DebitCredit::Debit),
               line(2, "1", "1", DebitCredit::Debit)};
    x.journals = {{"M", "", JournalType::Memorial, {t}}};
    std::string out;
    const auto result = xaf::write_xaf(out, x);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Export);
    // The caller's string must not be left holding half a document after a refusal.
    EXPECT_TRUE(out.empty());
}

TEST(XafWriter, WritableTextDropsWhatXmlForbids) {
    // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows.
    EXPECT_EQ(xaf::writable_text("a\tb\nc\rd"), "a\tb\nc\rd");
    // The explicit length of 4 keeps the bytes after the NUL; without it the string would end at
    // "a".
    EXPECT_EQ(xaf::writable_text(std::string("a\0b\x1f", 4)), "ab");
    EXPECT_EQ(xaf::writable_text("\xef\xbf\xbe\xef\xbf\xbd"), "\xef\xbf\xbd") << "U+FFFE goes, U+FFFD stays";
    // 0xC3 announces a two-byte character, but "(" cannot continue it, so only the lead byte is
    // dropped and "(" is kept.
    EXPECT_EQ(xaf::writable_text("x\xc3(\xed\xa0\x80\xc0\xafy"), "x(y") << "broken, surrogate and overlong bytes";
    // A valid four-byte character, U+1F35E, passes unchanged.
    EXPECT_EQ(xaf::writable_text("\xf0\x9f\x8d\x9e"), "\xf0\x9f\x8d\x9e");
}

TEST(XafWriter, WrittenFilesValidateAgainstTheOfficialSchema) {
    // An empty string from problems() means that the document is valid.
    EXPECT_EQ(xaf_schema::problems(written(company())), "");
    // A number the file gave as text is written as it stands.
    xaf::XafExport x = company();
    // The text takes precedence over the number 7 and is not padded.
    x.journals[0].transactions[0].nr_text = "VK24-17";
    const std::string doc = written(x);
    EXPECT_TRUE(contains(doc, "<nr>VK24-17</nr>"));
    EXPECT_EQ(xaf_schema::problems(doc), "");
}

TEST(XafWriter, WhatIsWrittenReadsBackToTheSameRecords) {
    const xaf::XafExport x = company();
    const auto read = xaf::read_xaf(written(x));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->header.date_created, "2025-01-10");
    EXPECT_EQ(read->relations[0].name, "Café <Het Hoekje>");
    // The writer gave this relation an empty contact element; the reader turns that into no value.
    EXPECT_EQ(read->relations[1].contact, std::nullopt);
    EXPECT_EQ(read->transactions[0].description, "Verkoop in dollars[0m\x7f");
    EXPECT_EQ(read->transactions[1].nr, 1234567890);
    // A number that reads as an integer leaves no source text behind.
    EXPECT_EQ(read->transactions[1].source_nr, std::nullopt);
    EXPECT_EQ(read->lines_count, 5);
    EXPECT_EQ(read->total_debit.to_string(), "121.65");

    // Records read, written again and read again stay equal, and so do the bytes.
    const auto again = xaf::export_of(*read);
    ASSERT_TRUE(again);
    const std::string second = written(*again);
    const auto reread = xaf::read_xaf(second);
    ASSERT_TRUE(reread) << reread.error().text();
    // The comparison is with the first read, not with the original export, because the control
    // characters were already lost in the first writing.
    EXPECT_EQ(*reread, *read);
    EXPECT_EQ(written(*xaf::export_of(*reread)), second);
}

TEST(XafWriter, NumbersGivenAsTextSurviveTheRoundTrip) {
    xaf::XafExport x = company();
    x.journals[0].transactions[0].nr_text = "2025-0001";
    // An empty text differs from no text: it must come back as "", and the number 1234567890 must
    // not be written in its place.
    x.journals[1].transactions[0].nr_text = "";
    const auto read = xaf::read_xaf(written(x));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->transactions[0].source_nr, "2025-0001");
    EXPECT_EQ(read->transactions[1].source_nr, "");
    const auto again = xaf::export_of(*read);
    ASSERT_TRUE(again);
    // export_of has to carry source_nr back into nr_text, or the second document would lose the
    // original number.
    EXPECT_EQ(again->journals[0].transactions[0].nr_text, "2025-0001");
    const auto reread = xaf::read_xaf(written(*again));
    ASSERT_TRUE(reread) << reread.error().text();
    EXPECT_EQ(*reread, *read);
}

TEST(XafWriter, TheReadFixtureSurvivesTheRoundTrip) {
    auto read = xaf::read_xaf(read_fixture("xaf_small.xml"));
    ASSERT_TRUE(read) << read.error().text();
    const auto x = xaf::export_of(*read);
    ASSERT_TRUE(x);
    auto reread = xaf::read_xaf(written(*x));
    ASSERT_TRUE(reread) << reread.error().text();
    // The writer counts and sums the lines instead of repeating the declared values.
    read->lines_count = 2;
    // Only the count and the two totals are replaced, so every other field must survive unchanged.
    // The negative credit total shows that amounts are added with their sign.
    read->total_debit = dec("121.00");
    read->total_credit = dec("-100.00");
    EXPECT_EQ(*reread, *read);
}

}  // namespace
