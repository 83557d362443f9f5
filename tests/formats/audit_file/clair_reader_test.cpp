// The CLAIR reader on the same small file in ISO-8859-1 and in UTF-8, the helpers it is built
// from, its refusals, and the form detection in front of both readers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formats/audit_file/clair_reader.hpp"
#include "formats/audit_file/xaf_reader.hpp"
#include "support.hpp"

namespace {

using namespace audit_file_test;
using xaf::AccountType;
using xaf::DebitCredit;
using xaf::JournalType;

// Gives the fixture's text with the first occurrence of `from` replaced. If `from` is not there
// the test fails but carries on with the unchanged text, since a function that returns a value
// cannot use ASSERT. Without that check, a case could run on an unmodified file unnoticed.
std::string changed(std::string_view from, std::string_view to, const std::string& fixture = "clair_utf8.xml") {
    std::string text = read_fixture(fixture);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ClairReader, ReadsTheIsoAndTheUtf8FileAlike) {
    const auto latin1 = xaf::read_clair(read_fixture("clair_latin1.xml"));
    ASSERT_TRUE(latin1) << latin1.error().text();
    const auto utf8 = xaf::read_clair(read_fixture("clair_utf8.xml"));
    ASSERT_TRUE(utf8) << utf8.error().text();
    // Compares the whole results, so every check below on the ISO file holds for the UTF-8 file
    // too.
    EXPECT_EQ(*latin1, *utf8);

    const auto& c = *latin1;
    EXPECT_EQ(c.company_name, "Café de Molen");
    EXPECT_EQ(c.header.fiscal_year, 2024);
    EXPECT_EQ(c.header.cur_code, "EUR");
    EXPECT_EQ(c.header.software_desc, "Oud pakket");
    EXPECT_EQ(c.header.software_version, "3.4");
    EXPECT_EQ(c.tax_registration_country, "NL");
    EXPECT_TRUE(c.vat_codes.empty());

    ASSERT_EQ(c.relations.size(), 2u);
    EXPECT_EQ(c.relations[0].tax_registration_country, std::nullopt) << "nl in small letters is no country";
    // The two countries are independent: this relation has NL in its address but no tax country,
    // and the next has a tax country but an empty address.
    EXPECT_EQ(c.relations[0].street_address, (xaf::AuditFileAddress{"Brink 1", "Zwolle", "", "NL"}));
    EXPECT_EQ(c.relations[1].tax_registration_country, "NL");
    EXPECT_EQ(c.relations[1].street_address, xaf::AuditFileAddress{}) << "no address: no NL either";
    EXPECT_EQ(c.relations[1].fax, std::nullopt);
    for (const auto& r : c.relations) {
        EXPECT_TRUE(r.bank_accounts.empty());
        EXPECT_EQ(r.commerce_nr, std::nullopt);
    }

    ASSERT_EQ(c.ledger_accounts.size(), 3u);
    EXPECT_EQ(c.ledger_accounts[0].account_type, AccountType::Balance);
    EXPECT_EQ(c.ledger_accounts[0].category, std::nullopt);
    EXPECT_EQ(c.ledger_accounts[1].account_type, AccountType::ProfitLoss);
    EXPECT_EQ(c.ledger_accounts[1].category, "Winst & verlies");
    EXPECT_EQ(c.ledger_accounts[2].account_type, AccountType::ProfitLoss);
    EXPECT_EQ(c.ledger_accounts[2].category, std::nullopt);

    // Periods 3 (from "2024-03" and "03") and 2 (from "+2"), sorted; 13 gives none.
    ASSERT_EQ(c.periods.size(), 2u);
    // Start and end follow from the fiscal year and the period number: period 2 of 2024 ends on
    // the 29th because it is a leap year.
    EXPECT_EQ(c.periods[0].period_number, 2);
    EXPECT_EQ(c.periods[0].description, "Periode 02");
    EXPECT_EQ(c.periods[0].start_date, ymd(2024, 2, 1));
    EXPECT_EQ(c.periods[0].end_date, ymd(2024, 2, 29));
    EXPECT_EQ(c.periods[1].description, "Periode 03");
    EXPECT_EQ(c.periods[1].end_date, ymd(2024, 3, 31));

    ASSERT_EQ(c.journals.size(), 2u);
    EXPECT_EQ(c.journals[0].journal_type, JournalType::Cash);
    EXPECT_EQ(c.journals[0].description, "KAS") << "no description: the id";
    EXPECT_EQ(c.journals[1].journal_type, JournalType::Memorial) << "no type: memorial";

    ASSERT_EQ(c.transactions.size(), 4u);
    const auto& sale = c.transactions[0];
    EXPECT_EQ(sale.nr, 7);
    EXPECT_EQ(sale.period_number, 3);
    ASSERT_EQ(sale.lines.size(), 3u);
    EXPECT_EQ(sale.lines[0].debit_credit, DebitCredit::Debit) << "a non-zero debit wins";
    // Amounts keep the scale they are written with: "10" stays without decimals and "15.00" keeps
    // both.
    EXPECT_EQ(sale.lines[0].amount.to_string(), "10");
    EXPECT_EQ(sale.lines[0].doc_ref, "K7");
    EXPECT_EQ(sale.lines[1].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(sale.lines[1].amount.to_string(), "15.00");
    EXPECT_EQ(sale.lines[1].relation_id, "D1");
    EXPECT_EQ(sale.lines[1].effective_date, ymd(1970, 1, 1));
    EXPECT_EQ(sale.lines[2].debit_credit, DebitCredit::Debit);
    // A line with neither side above zero becomes a debit of zero and is not dropped.
    EXPECT_TRUE(sale.lines[2].amount.is_zero());
    EXPECT_EQ(sale.lines[2].invoice_ref, std::nullopt);
    EXPECT_EQ(c.transactions[1].period_number, 2) << "period 13: the month of the date";
    EXPECT_EQ(c.transactions[2].journal_id, "MEM");

    // The line count is read leniently and falls back to 0. Totals, ids, dates and the fiscal year
    // are not: a fault there refuses the whole file, as RefusalsNameTheFirstFault shows.
    EXPECT_EQ(c.lines_count, 0) << "a count that is no number";
    EXPECT_EQ(c.total_debit.to_string(), "25.00");
}

TEST(ClairReader, AUtf8FileThatNamesIsoEarlyIsReadAsIso) {
    // The declaration is searched case-blind; the UTF-8 é then reads as two characters.
    const std::string text = "<?xml version=\"1.0\" encoding=\"Iso-8859-1\"?>\n" + read_fixture("clair_utf8.xml");
    const auto read = xaf::read_clair(text);
    ASSERT_TRUE(read) << read.error().text();
    // The é is stored as the bytes C3 A9, and read one byte per character they become Ã (U+00C3)
    // and © (U+00A9).
    EXPECT_EQ(read->company_name, "CafÃ© de Molen");
}

TEST(ClairReader, AFileWithOnlyTheRequiredSectionsReads) {
    // Header, general ledger and transactions have to be there, but the ledger may be empty. A
    // country the header lacks becomes an empty text here, whereas a relation without one has
    // nullopt.
    const auto read = xaf::read_clair(
        "<auditfile><header><fiscalYear>2024</fiscalYear><startDate>2024-01-01</startDate><endDate>2024-12-31"
        "</endDate><dateCreated>2024-06-01</dateCreated></header><generalLedger/><transactions><totalDebit>0"
        "</totalDebit><totalCredit>0</totalCredit></transactions></auditfile>");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->relations.empty());
    EXPECT_TRUE(read->vat_codes.empty());
    EXPECT_TRUE(read->periods.empty());
    EXPECT_EQ(read->tax_registration_country, "");
}

TEST(ClairReader, AFiscalYearBeyondTheCalendarFallsBackToTheHeaderStart) {
    // 2147483647 still fits the integer, so the year parses, but no date can be built from it.
    // Periods 2 and 3 both remain, and each takes the month of the header's start date, January
    // 2024.
    const auto read = xaf::read_clair(changed("<fiscalYear>2024</fiscalYear>", "<fiscalYear>2147483647</fiscalYear>"));
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->periods.size(), 2u);
    for (const auto& period : read->periods) {
        EXPECT_EQ(period.start_date, ymd(2024, 1, 1));
        EXPECT_EQ(period.end_date, ymd(2024, 1, 31));
    }
}

TEST(ClairReader, Helpers) {
    using clair::parser::parse_period;
    // The text is trimmed and its last two bytes are read as a number from 1 to 12, so "2024-03"
    // gives 3 through "03". A result outside that range, such as 13 or 0, gives nullopt.
    EXPECT_EQ(parse_period("3"), 3);
    EXPECT_EQ(parse_period(" 03 "), 3);
    EXPECT_EQ(parse_period("2024-03"), 3);
    EXPECT_EQ(parse_period("+3"), 3);
    EXPECT_EQ(parse_period("12"), 12);
    EXPECT_EQ(parse_period("13"), std::nullopt);
    EXPECT_EQ(parse_period("0"), std::nullopt);
    EXPECT_EQ(parse_period(""), std::nullopt);
    EXPECT_EQ(parse_period("x03"), 3) << "only the last two bytes count";
    // Two bytes are the whole text here, so the letter is read along with the digit and spoils the
    // number.
    EXPECT_EQ(parse_period("P3"), std::nullopt);
    // The last two bytes are the two halves of é, so the cut must cope with bytes that are no
    // digits.
    EXPECT_EQ(parse_period("x\xc3\xa9"), std::nullopt);

    EXPECT_EQ(clair::parser::last_day_of_month(2024, 2), ymd(2024, 2, 29));
    EXPECT_EQ(clair::parser::last_day_of_month(2023, 2), ymd(2023, 2, 28));
    EXPECT_EQ(clair::parser::last_day_of_month(2024, 12), ymd(2024, 12, 31));
    // A year no date can hold gives nullopt, not a wrapped date.
    EXPECT_EQ(clair::parser::last_day_of_month(2147483647, 1), std::nullopt);

    // Each byte becomes the code point of the same value, so 0x80 gives the control character
    // U+0080 and not the euro sign that Windows-1252 has there.
    EXPECT_EQ(clair::parser::decode_latin1("a\xe9\x80\xff"), "a\u00e9\u0080\u00ff");
}

// One edit to the UTF-8 fixture and the complete message it must lead to. `from` has to occur in
// the fixture word for word, line breaks and indentation included. An empty `from` means that `to`
// is the whole document.
struct RefusalCase {
    const char* name;
    std::string_view from;
    std::string_view to;
    std::string expected;
};

TEST(ClairReader, RefusalsNameTheFirstFault) {
    // A missing element is reported in two ways. A missing header, general ledger or recordID is
    // named as a missing field, while a missing fiscal year, creation date or total counts as
    // empty text and fails in its own parser. Repeated elements have to stand together: a second
    // run of lines after another element is a duplicate field. Journal types are matched with
    // their case, so "kas" is refused where "Kas" reads.
    const RefusalCase cases[] = {
        {"no header", "", "<auditfile><generalLedger/><transactions/></auditfile>",
         "CLAIR parse error: missing field `header`"},
        {"no general ledger", "", "<auditfile><header/></auditfile>",
         "CLAIR parse error: missing field `generalLedger`"},
        {"two headers", "<generalLedger>", "<header/><generalLedger>", "CLAIR parse error: duplicate field `header`"},
        {"text in a run", "</customerSupplier>\n  </customersSuppliers>", "</customerSupplier>x</customersSuppliers>",
         "CLAIR parse error: invalid type: string \"x\", expected struct ClairCustomerSupplier"},
        {"no recordID", "<recordID>3</recordID>", "", "CLAIR parse error: missing field `recordID`"},
        {"line run broken", "</line>\n        <line>\n          <recordID>2",
         "</line><other><line/></other><line>\n          <recordID>2", "CLAIR parse error: duplicate field `line`"},
        {"fiscal year", "<fiscalYear>2024</fiscalYear>", "<fiscalYear>abc</fiscalYear>",
         "Invalid fiscalYear: invalid digit found in string"},
        {"no fiscal year", "<fiscalYear>2024</fiscalYear>", "",
         "Invalid fiscalYear: cannot parse integer from empty string"},
        {"fiscal year too large", "<fiscalYear>2024</fiscalYear>", "<fiscalYear>9999999999</fiscalYear>",
         "Invalid fiscalYear: number too large to fit in target type"},
        {"start date", "<startDate>2024-01-01</startDate>", "<startDate>2024-13-01</startDate>",
         "Invalid date '2024-13-01': input is out of range"},
        {"no date created", "<dateCreated>2025-01-15</dateCreated>", "", "Invalid date '': premature end of input"},
        {"kas in small letters", "<type>Kas</type>", "<type>kas</type>",
         "Unknown CLAIR journal type 'kas' for journal KAS"},
        {"transaction id", "<transactionID>7</transactionID>", "<transactionID>7a</transactionID>",
         "Invalid CLAIR transactionID '7a': invalid digit found in string"},
        {"transaction date", "<transactionDate>2024-03-05</transactionDate>",
         "<transactionDate>2024-03-05x</transactionDate>", "Invalid date '2024-03-05x': trailing input"},
        {"record id", "<recordID>2</recordID>", "<recordID>-</recordID>",
         "Invalid CLAIR recordID '-': invalid digit found in string"},
        {"effective date", "<effectiveDate>2024-03-05</effectiveDate>", "<effectiveDate>5-3</effectiveDate>",
         "Invalid date '5-3': premature end of input"},
        {"debit amount", "<debitAmount>10</debitAmount>", "<debitAmount> 1o </debitAmount>",
         "Invalid debitAmount '1o': Invalid decimal: unknown character"},
        {"credit amount", "<creditAmount>15.00</creditAmount>", "<creditAmount>x</creditAmount>",
         "Invalid creditAmount 'x': Invalid decimal: unknown character"},
        {"no total debit", "<totalDebit>25.00</totalDebit>", "", "Invalid totalDebit: Invalid decimal: empty"},
        {"total credit", "<totalCredit>25.00</totalCredit>", "<totalCredit>2.5.0</totalCredit>",
         "Invalid totalCredit: Invalid decimal: two decimal points"},
    };
    for (const auto& c : cases) {
        // An empty `from` must not go through changed(): find would match it at position 0 and put
        // `to` in front of the fixture.
        const std::string text = c.from.empty() ? std::string(c.to) : changed(c.from, c.to);
        EXPECT_EQ(refusal(xaf::read_clair(text)), c.expected) << c.name;
    }
}

TEST(AuditFileDetection, ChoosesTheReaderByTheMarkerInTheFirst2048Bytes) {
    const std::string clair = read_fixture("clair_latin1.xml");
    // Comparing with each reader's own result shows which of them was chosen.
    EXPECT_EQ(xaf::read_audit_file(clair), xaf::read_clair(clair));
    const std::string xaf_file = read_fixture("xaf_small.xml");
    EXPECT_EQ(xaf::read_audit_file(xaf_file), xaf::read_xaf(xaf_file));

    // "CLAIR2." counts wherever it stands, even in a comment. A blank before CLAIR inside the
    // version element, or small letters, make it no marker.
    EXPECT_TRUE(clair::parser::is_clair("<auditfileVersion>CLAIR2.00</auditfileVersion>"));
    EXPECT_TRUE(clair::parser::is_clair("<!-- made by CLAIR2.01 -->"));
    EXPECT_FALSE(clair::parser::is_clair("<auditfileVersion> CLAIR</auditfileVersion>"));
    EXPECT_FALSE(clair::parser::is_clair("clair2.00"));

    // The marker after byte 2048 is not seen: the XAF reader answers.
    const std::string late = "<!--" + std::string(2100, 'x') + "--><a><auditfileVersion>CLAIR</auditfileVersion></a>";
    // The comment opening and the 2100 letters take 2104 bytes, so the version element starts
    // beyond the 2048 that are searched.
    EXPECT_TRUE(refusal(xaf::read_audit_file(late)).starts_with("Not a valid XAF 3.2 file"));
    // A marker in a comment early on counts.
    const std::string early = "<!-- CLAIR2. --><a/>";
    // Neither text is a complete file for its reader, so the start of the refusal tells which
    // reader answered.
    EXPECT_TRUE(refusal(xaf::read_audit_file(early)).starts_with("CLAIR parse error: "));
    // Accented ISO-8859-1 letters and a cut multi-byte character before the marker hide nothing.
    const std::string accented = "<!-- CLAIR2. " + std::string(1000, '\xe9') + std::string(1034, 'a') + "\xc3\xa9-->";
    // 13 bytes of opening, 1000 accented and 1034 plain letters make 2047, so C3 is the last byte
    // searched and its partner A9 falls just outside.
    ASSERT_EQ(accented.substr(2047, 1), "\xc3");
    EXPECT_TRUE(refusal(xaf::read_audit_file(accented)).starts_with("CLAIR parse error: "));
    // Empty input has no marker, so it goes to the XAF reader and gets that reader's refusal.
    EXPECT_TRUE(refusal(xaf::read_audit_file("")).starts_with("Not a valid XAF 3.2 file"));
}

}  // namespace
