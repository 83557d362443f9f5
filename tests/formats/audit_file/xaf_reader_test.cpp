// The XAF 3.2 reader on a small company file, and its refusals as a table of cases made by
// changing one piece of that file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "formats/audit_file/clair_reader.hpp"
#include "formats/audit_file/xaf_reader.hpp"
#include "support.hpp"
#include "support/xaf_schema.hpp"

namespace {

using namespace audit_file_test;
using xaf::AccountType;
using xaf::DebitCredit;
using xaf::JournalType;

// The namespace the small fixture declares on its root. Tests swap it for another, build the whole
// declaration from it and expect it in the missing namespace message, so it must match the fixture
// character for character.
const std::string uri =
    "http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.0/structures/XmlAuditfileFinancieel3.2.1";

// The fixture with every occurrence of `from` replaced by `to`.
std::string changed_xaf(std::string_view from, std::string_view to, const std::string& fixture = "xaf_small.xml") {
    // Pieces are replaced in the text rather than in a parsed document, so a case can also produce
    // malformed XML. A fragment such as "header>" matches both the opening and the closing tag,
    // which renames an element and leaves the file well formed.
    std::string text = read_fixture(fixture);
    // Without this check a case whose piece is no longer in the fixture would test the unchanged
    // file. It is an EXPECT because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_NE(text.find(from), std::string::npos) << from;
    // The search goes on behind the inserted text, since some replacements contain what they
    // replace: "<accID>8000</accID>" becomes itself plus a second accID. Starting again at the
    // same place would never end. For the same reason `from` must not be empty, as an empty text
    // is found at every position.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(XafReader, ReadsTheSmallCompanyFile) {
    const auto read = xaf::read_xaf(read_fixture("xaf_small.xml"));
    // Stops the test before the result is dereferenced. The streamed part is evaluated only when
    // the assertion fails, so error() is not called on a result that holds a value. The other
    // tests use the same pattern.
    ASSERT_TRUE(read) << read.error().text();
    const auto& c = *read;
    EXPECT_EQ(c.header.fiscal_year, 2024);
    EXPECT_EQ(c.header.start_date, "2024-01-01");
    EXPECT_EQ(c.header.date_created, "2025-02-14");
    EXPECT_EQ(c.header.software_version, "7.1");
    EXPECT_EQ(c.company_ident, "bakkerij");
    EXPECT_EQ(c.company_name, "Bakkerij de Korenschoof B.V.");
    EXPECT_EQ(c.tax_registration_country, "NL");
    EXPECT_EQ(c.tax_reg_ident, "NL001234567B01");

    // Sizes are asserted before elements are indexed, so a short list ends the test instead of
    // reading past its end.
    ASSERT_EQ(c.relations.size(), 2u);
    const auto& cafe = c.relations[0];
    EXPECT_EQ(cafe.id, "D1001");
    EXPECT_EQ(cafe.name, "Café Het Hoekje");
    EXPECT_EQ(cafe.contact, std::nullopt) << "white space only is absent";
    EXPECT_EQ(cafe.telephone, "0570-123456");
    EXPECT_EQ(cafe.email, "info@hoekje.example");
    EXPECT_EQ(cafe.fax, std::nullopt);
    EXPECT_EQ(cafe.commerce_nr, "12345678");
    EXPECT_EQ(cafe.tax_ident, "NL009876543B01");
    EXPECT_EQ(cafe.street_address, (xaf::AuditFileAddress{"Brink 12", "Deventer", "7411 BT", "NL"}));
    // A part the address lacks becomes an empty string, not a missing address: here the city is
    // the one part with text.
    EXPECT_EQ(cafe.postal_address, (xaf::AuditFileAddress{"", "Deventer", "", ""}));
    ASSERT_EQ(cafe.bank_accounts.size(), 2u);
    EXPECT_EQ(cafe.bank_accounts[0].bank_id, "ABNANL2A");
    EXPECT_EQ(cafe.bank_accounts[1].bank_id, std::nullopt);
    // An address with four empty parts and no address at all are different results. This relation
    // has the first as its street address and the second as its postal address.
    EXPECT_EQ(c.relations[1].street_address, xaf::AuditFileAddress{});
    EXPECT_EQ(c.relations[1].postal_address, std::nullopt);

    ASSERT_EQ(c.ledger_accounts.size(), 3u);
    EXPECT_EQ(c.ledger_accounts[0].account_type, AccountType::Balance);
    EXPECT_EQ(c.ledger_accounts[1].account_type, AccountType::ProfitLoss);
    // These two fields stay unset for each account of this file, so code that uses the content
    // cannot count on them after an XAF read.
    for (const auto& account : c.ledger_accounts) {
        EXPECT_EQ(account.rgs_code, std::nullopt);
        EXPECT_EQ(account.category, std::nullopt);
    }
    ASSERT_EQ(c.vat_codes.size(), 1u);
    EXPECT_EQ(c.vat_codes[0].to_pay_account_id, "1500");
    EXPECT_EQ(c.vat_codes[0].to_claim_account_id, std::nullopt);
    ASSERT_EQ(c.periods.size(), 1u);
    EXPECT_EQ(c.periods[0].end_date, ymd(2024, 1, 31));

    ASSERT_EQ(c.journals.size(), 2u);
    EXPECT_EQ(c.journals[0].journal_type, JournalType::Sales);
    EXPECT_EQ(c.journals[1].description, "") << "a missing desc is empty";
    EXPECT_EQ(c.journals[1].journal_type, JournalType::Memorial);
    ASSERT_EQ(c.transactions.size(), 1u);
    const auto& t = c.transactions[0];
    EXPECT_EQ(t.journal_id, "VK");
    EXPECT_EQ(t.nr, 42) << "the padded number reads as a number";
    // The file has "&amp;" here, so this also checks that the predefined entities are decoded in
    // text.
    EXPECT_EQ(t.description, "Factuur 2024-001 & levering");
    EXPECT_EQ(t.date, ymd(2024, 1, 31));
    ASSERT_EQ(t.lines.size(), 2u);
    // Amounts are compared as text to check the scale as well as the value: "121.00" keeps its two
    // decimals, and the credit total further down, written as "1", gets none.
    EXPECT_EQ(t.lines[0].amount.to_string(), "121.00");
    EXPECT_EQ(t.lines[0].relation_id, "D1001");
    EXPECT_EQ(t.lines[0].invoice_ref, "2024-001");
    // A negative credit stays a negative credit. Turning it into a debit of 100.00 would keep the
    // balance but change the record.
    EXPECT_EQ(t.lines[1].amount.to_string(), "-100.00") << "the sign is kept";
    EXPECT_EQ(t.lines[1].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(t.lines[1].doc_ref, std::nullopt);
    EXPECT_EQ(t.lines[1].description, "");

    // Declared values are taken as they stand, even when the lines disagree.
    EXPECT_EQ(c.lines_count, 99);
    // The transaction has two lines where 99 are declared, and its credit line is -100.00 where
    // the credit total is 1. A reader that counted or summed the lines itself would fail on these
    // values.
    EXPECT_EQ(c.total_debit.to_string(), "121.00");
    EXPECT_EQ(c.total_credit.to_string(), "1");
}

TEST(XafReader, ReadingTwiceGivesEqualRecords) {
    const std::string file = read_fixture("xaf_small.xml");
    // Whole results are compared, which takes in every field that the content's equality covers.
    // Later tests rely on that same equality to show that two spellings of a file give the same
    // records.
    EXPECT_EQ(xaf::read_xaf(file), xaf::read_xaf(file));
}

// Files from Windows software often start with a byte order mark; it changes nothing read, also
// through the reader that tells XAF from CLAIR files.
TEST(XafReader, AByteOrderMarkIsPassedOver) {
    const std::string file = read_fixture("xaf_small.xml");
    // The result without the mark is the reference, asserted first so that the loop never
    // dereferences a failed read.
    const auto plain = xaf::read_xaf(file);
    ASSERT_TRUE(plain) << plain.error().text();
    // The mark is a literal of its own, joined to the file at run time. Both readers have to
    // return the same type, because the braced list takes a single element type.
    for (const auto& read : {xaf::read_xaf("\xEF\xBB\xBF" + file), xaf::read_audit_file("\xEF\xBB\xBF" + file)}) {
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, *plain);
    }
}

// A file written in the Latin-1 its declaration names reads as the same file in UTF-8, also
// through the reader that tells XAF from CLAIR files.
TEST(XafReader, ReadsTheEncodingItsDeclarationNames) {
    const std::string file = read_fixture("xaf_small.xml");
    std::string latin1 = file;
    // The declaration and the bytes have to change together. "é" is the two bytes C3 A9 in UTF-8
    // and the single byte E9 in Latin-1. A lone E9 under the UTF-8 declaration is refused, as the
    // "not UTF-8" case further down shows.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""},
                                   std::pair<std::string, std::string>{"Caf\xC3\xA9", "Caf\xE9"}}) {
        const auto at = latin1.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        // Replaces the first occurrence only, so the comparison below depends on the fixture
        // having no other non-ASCII text among the values read. A second "é" left as C3 A9 would
        // come out as two Latin-1 characters.
        latin1.replace(at, from.size(), to);
    }
    const auto plain = xaf::read_xaf(file);
    ASSERT_TRUE(plain) << plain.error().text();
    for (const auto& read : {xaf::read_xaf(latin1), xaf::read_audit_file(latin1)}) {
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, *plain);
    }
}

TEST(XafReader, EmptyWrappersAndJournalsWithoutTransactionsRead) {
    std::string text = read_fixture("xaf_small.xml");
    // The wrapper element stays and its content goes, unlike in EveryOptionalSectionMayBeLeftOut,
    // where the element itself is removed.
    for (const std::string_view wrapper : {"customersSuppliers", "vatCodes", "periods"}) {
        const auto open = text.find("<" + std::string(wrapper) + ">");
        const auto close = text.find("</" + std::string(wrapper) + ">");
        // Cuts from the start of the opening tag up to the closing tag and puts the opening tag
        // back, so "<periods>...</periods>" becomes "<periods></periods>". The ">" in the search
        // text keeps "<periods>" from being confused with a tag that merely starts the same way.
        text.replace(open, close - open, "<" + std::string(wrapper) + ">");
    }
    const auto read = xaf::read_xaf(text);
    ASSERT_TRUE(read) << read.error().text();
    // The transaction still names relation D1001 and period 1, so a successful read also shows
    // that the reader does not require the ids used in transactions to exist in these lists.
    EXPECT_TRUE(read->relations.empty());
    EXPECT_TRUE(read->vat_codes.empty());
    EXPECT_TRUE(read->periods.empty());
}

TEST(XafReader, BothNamespacesOfTheStandardRead) {
    const auto as_321 = xaf::read_xaf(read_fixture("xaf_small.xml"));
    ASSERT_TRUE(as_321) << as_321.error().text();
    // Only the namespace text differs between the two reads, so the comparison below leaves the
    // namespace as the sole possible cause of a difference.
    const auto as_32 = xaf::read_xaf(changed_xaf(uri, "http://www.auditfiles.nl/XAF/3.2"));
    ASSERT_TRUE(as_32) << as_32.error().text();
    EXPECT_EQ(*as_32, *as_321) << "the structures are the same";
}

TEST(XafReader, TransactionNumbersAreFreeText) {
    struct Case {
        std::string_view nr;
        std::int64_t number;
        std::optional<std::string> text;
    };
    // A number that fits 64 bits goes into nr and leaves source_nr unset; anything else gives nr 0
    // and keeps the trimmed text. 9223372036854775808 is one more than the largest 64-bit integer
    // and so counts as text. An empty element gives an empty text, not an absent one, which keeps
    // it distinct from a number.
    const Case cases[] = {
        {"<nr>       42</nr>", 42, std::nullopt},
        {"<nr>2025-0001</nr>", 0, "2025-0001"},
        {"<nr> VK24-17 </nr>", 0, "VK24-17"},
        {"<nr>4x2</nr>", 0, "4x2"},
        {"<nr>9223372036854775808</nr>", 0, "9223372036854775808"},
        {"<nr></nr>", 0, ""},
        {"<nr>-7</nr>", -7, std::nullopt},
    };
    for (const auto& c : cases) {
        // Searches for the padded form exactly as the fixture has it, blanks included, so a change
        // to the padding there must be repeated here and in the first case.
        const auto read = xaf::read_xaf(changed_xaf("<nr>       42</nr>", c.nr));
        ASSERT_TRUE(read) << c.nr << ": " << read.error().text();
        EXPECT_EQ(read->transactions[0].nr, c.number) << c.nr;
        EXPECT_EQ(read->transactions[0].source_nr, c.text) << c.nr;
    }
}

TEST(XafReader, TheStandardsOtherJournalTypesReadAsMemorial) {
    // A closed list of codes, not a fallback for whatever is unknown: "X" and the lower-case "g"
    // are refused in RefusalsNameTheFirstFault. "M" replaces itself and serves as the reference.
    for (const std::string_view code : {"G", "T", "Y", "Z", "M"}) {
        const auto read = xaf::read_xaf(changed_xaf("<jrnTp>M</jrnTp>", "<jrnTp>" + std::string(code) + "</jrnTp>"));
        ASSERT_TRUE(read) << code << ": " << read.error().text();
        EXPECT_EQ(read->journals[1].journal_type, JournalType::Memorial) << code;
    }
}

// One change to a fixture and the refusal it must give. The views point at literals or at `uri`,
// which outlive the tables; a view of a temporary string would dangle. In
// RefusalsNameTheFirstFault an empty `expected` means that only the start of the message is
// checked.
struct XafRefusal {
    const char* name;
    std::string_view from;
    std::string_view to;
    std::string expected;
};

// The file of XAF 3.2 as a small package writes it: no companyIdent, relations, VAT codes or
// periods, no software in the header, two street addresses, a journal without type, line numbers
// that are no numbers, a mixed account and an opening balance.
TEST(XafReader, AFileTheSchemaAcceptsWithItsOptionalPartsLeftOutReads) {
    const std::string file = read_fixture("xaf32_opening.xml");
    // Checked before the read, so that a later failure points to the reader and not to a fixture
    // that has drifted from the schema.
    EXPECT_EQ(xaf_schema::problems(file), "") << "the fixture is a file of the standard";
    const auto read = xaf::read_xaf(file);
    ASSERT_TRUE(read) << read.error().text();
    const auto& c = *read;
    EXPECT_EQ(c.header.fiscal_year, 2025);
    // A missing text in the header or the company gives an empty string here, not an error or an
    // absent value.
    EXPECT_EQ(c.header.software_desc, "");
    EXPECT_EQ(c.company_ident, "");
    EXPECT_EQ(c.company_name, "Fietsenmakerij Spaak");
    EXPECT_EQ(c.tax_reg_ident, "NL812345678B01");
    EXPECT_TRUE(c.relations.empty());
    EXPECT_TRUE(c.vat_codes.empty());
    EXPECT_TRUE(c.periods.empty());

    ASSERT_EQ(c.ledger_accounts.size(), 5u);
    EXPECT_EQ(c.ledger_accounts[3].id, "1900");
    EXPECT_EQ(c.ledger_accounts[3].account_type, AccountType::Balance) << "a mixed account is a balance account";
    EXPECT_EQ(c.ledger_accounts[4].account_type, AccountType::ProfitLoss);
    // The account type alone no longer shows that account 1900 was mixed, so the content carries a
    // count of such accounts.
    EXPECT_EQ(c.mixed_accounts, 1);

    ASSERT_TRUE(c.opening_balance);
    const auto& opening = *c.opening_balance;
    EXPECT_EQ(opening.date, ymd(2025, 1, 1));
    EXPECT_EQ(opening.description, "Beginbalans 2025");
    EXPECT_EQ(opening.lines_count, 3);
    EXPECT_EQ(opening.total_debit.to_string(), "1750.00");
    EXPECT_EQ(opening.total_credit.to_string(), "1750.00");
    ASSERT_EQ(opening.lines.size(), 3u);
    // The values are given by position, so their order must follow the fields of AuditFileLine.
    // Comparing the whole line also checks that the optional fields are absent and that the line
    // has the date of the opening balance.
    const xaf::AuditFileLine equity{3,  "0500", "", {}, {}, {}, ymd(2025, 1, 1), dec("1750.00"), DebitCredit::Credit,
                                    {}, {},     {}, {}};
    EXPECT_EQ(opening.lines[2], equity) << "OB-3 is the third line";
    EXPECT_EQ(opening.lines[0].line_nr, 1);
    EXPECT_EQ(opening.lines[0].amount.to_string(), "1500.00");
    EXPECT_EQ(opening.lines[1].account_id, "1000");

    ASSERT_EQ(c.journals.size(), 1u);
    EXPECT_EQ(c.journals[0].journal_type, JournalType::Memorial) << "a journal without type is a general journal";
    ASSERT_EQ(c.transactions.size(), 2u);
    EXPECT_EQ(c.transactions[0].source_nr, "2025-0001");
    ASSERT_EQ(c.transactions[0].lines.size(), 2u);
    EXPECT_EQ(c.transactions[0].lines[0].line_nr, 1);
    EXPECT_EQ(c.transactions[0].lines[1].line_nr, 2);
    EXPECT_EQ(c.transactions[0].lines[1].description, "Reparaties");
    ASSERT_EQ(c.transactions[1].lines.size(), 3u);
    // The period number is kept although the file has no periods to look it up in.
    EXPECT_EQ(c.transactions[1].period_number, 4);
    EXPECT_EQ(c.transactions[1].lines[2].amount.to_string(), "25.00");
    // Two lines and three lines make five. The three lines of the opening balance have their own
    // count and totals and are not part of these.
    EXPECT_EQ(c.lines_count, 5);
    EXPECT_EQ(c.total_debit.to_string(), "425.00");
    EXPECT_EQ(c.total_credit.to_string(), "425.00");
}

// A line nr is text in the standard: an integer is the line's number, any other text gives the
// line's position; numbers that would repeat give every line of the transaction its position.
TEST(XafReader, LineNumbersAreTheirIntegersElseTheirPositions) {
    struct Case {
        std::string_view first, second, third;
        std::int64_t numbers[3];
    };
    // In "10", "A", "30" the text takes position 2 and nothing repeats. In "2", "X", "3" position
    // 2 for "X" collides with the first line's number, so the lines become 1, 2, 3. "3", "X", "1"
    // stays 3, 2, 1, as the numbers need to be distinct but not ascending. A number too long for
    // 64 bits counts as text.
    const Case cases[] = {
        {"10", "A", "30", {10, 2, 30}}, {"1", "2", "3", {1, 2, 3}},
        {"3", "X", "1", {3, 2, 1}},     {"x", "y", "z", {1, 2, 3}},
        {" 6 ", "7", "", {6, 7, 3}},    {"2", "X", "3", {1, 2, 3}},
        {"5", "5", "6", {1, 2, 3}},     {"99999999999999999999", "2", "3", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::string file = read_fixture("xaf32_opening.xml");
        for (const auto& [from, to] : {std::pair{"<nr>10</nr>", c.first}, std::pair{"<nr>A</nr>", c.second},
                                       std::pair{"<nr>30</nr>", c.third}}) {
            // Replacements run one after another, each on the first match. A case must therefore
            // not put "A" or "30" into an earlier line, or a later replacement would hit that line
            // instead of its own.
            file.replace(file.find(from), std::string_view(from).size(), "<nr>" + std::string(to) + "</nr>");
        }
        const auto read = xaf::read_xaf(file);
        ASSERT_TRUE(read) << c.first << "/" << c.second << "/" << c.third << ": " << read.error().text();
        const auto& lines = read->transactions[1].lines;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i].line_nr, c.numbers[i]) << c.first << "/" << c.second << "/" << c.third << " line " << i;
        }
    }
}

// Whatever the standard lets a file leave out reads without it.
TEST(XafReader, EveryOptionalSectionMayBeLeftOut) {
    struct Case {
        const char* element;
        const char* fixture;
    };
    const Case cases[] = {{"companyIdent", "xaf_small.xml"},  {"customersSuppliers", "xaf_small.xml"},
                          {"generalLedger", "xaf_small.xml"}, {"vatCodes", "xaf_small.xml"},
                          {"periods", "xaf_small.xml"},       {"transactions", "xaf_small.xml"},
                          {"softwareDesc", "xaf_small.xml"},  {"custSupName", "xaf_small.xml"},
                          {"periodDesc", "xaf_small.xml"},    {"openingBalance", "xaf32_opening.xml"}};
    // Removes the element with its tags and content, from the first opening tag to the first
    // closing tag. For elements that repeat, such as custSupName, just the first one goes.
    for (const auto& c : cases) {
        std::string file = read_fixture(c.fixture);
        const std::string open = "<" + std::string(c.element) + ">";
        const std::string close = "</" + std::string(c.element) + ">";
        const auto from = file.find(open);
        const auto to = file.find(close);
        ASSERT_NE(to, std::string::npos) << c.element;
        file.erase(from, to + close.size() - from);
        const auto read = xaf::read_xaf(file);
        ASSERT_TRUE(read) << c.element << ": " << read.error().text();
        // The comparison goes through string_view because == on two char pointers would compare
        // addresses, not text.
        if (std::string_view(c.element) == "transactions") {
            EXPECT_TRUE(read->transactions.empty());
            // The journals are read from inside the transactions element and disappear with it.
            EXPECT_TRUE(read->journals.empty());
            EXPECT_EQ(read->total_debit, core::Decimal()) << "no transactions, no totals";
            EXPECT_EQ(read->lines_count, 0);
        }
        if (std::string_view(c.element) == "generalLedger") {
            EXPECT_TRUE(read->ledger_accounts.empty());
        }
        if (std::string_view(c.element) == "openingBalance") {
            EXPECT_FALSE(read->opening_balance);
        }
    }
    // A relation's addresses may repeat like the company's: the first of each is read.
    const auto twice = xaf::read_xaf(
        changed_xaf("<postalAddress>", "<postalAddress><city>Zwolle</city></postalAddress><postalAddress>"));
    ASSERT_TRUE(twice) << twice.error().text();
    // The address with Zwolle was put in front of the one with Deventer, so this result shows that
    // the first wins. A repeated header or accID, by contrast, refuses the file as a duplicate
    // field.
    EXPECT_EQ(twice->relations[0].postal_address, (xaf::AuditFileAddress{"", "Zwolle", "", ""}));
}

TEST(XafReader, PeriodNumbersRunTo999AndAFiscalYearInTextIsTheYearOfItsStart) {
    // The replacement hits both the period and the transaction that names it, so a single change
    // tests the upper limit in both places. 1000 is refused in the table below.
    const auto late = xaf::read_xaf(changed_xaf("<periodNumber>1</periodNumber>", "<periodNumber>999</periodNumber>"));
    ASSERT_TRUE(late) << late.error().text();
    EXPECT_EQ(late->periods[0].period_number, 999);
    EXPECT_EQ(late->transactions[0].period_number, 999);
    // "2024/25" is no integer, so the year comes from the start date 2024-01-01. When that date
    // cannot be read either, as in the "fiscal year" case below, the file is refused with the
    // error of the fiscal year.
    const auto span = xaf::read_xaf(changed_xaf("<fiscalYear>2024</fiscalYear>", "<fiscalYear>2024/25</fiscalYear>"));
    ASSERT_TRUE(span) << span.error().text();
    EXPECT_EQ(span->header.fiscal_year, 2024);
}

TEST(XafReader, RefusalsNameTheFirstFault) {
    const std::string missing_namespace =
        "Not a valid XAF 3.2 file: missing namespace declaration 'http://www.auditfiles.nl/XAF/3.2' (XAF 3.2.1 files, "
        "in '" +
        uri + "', are read too)";
    // The namespace is matched as literal text: single quotes or blanks around "=" mean the same
    // in XML but are refused. Several `from` texts run on into the next line with its exact
    // indentation, to pick out one of several equal elements. That is how the periodNumber before
    // periodDesc is told from the one before trDt. Reformatting the fixture breaks these cases.
    const XafRefusal cases[] = {
        {"not UTF-8", "Café", "Caf\xe9", "Failed to read XAF file: stream did not contain valid UTF-8"},
        {"single quotes", "xmlns=\"http", "xmlns='http", missing_namespace},
        {"prefixed namespace", "<auditfile xmlns=", "<auditfile xmlns:x=", missing_namespace},
        {"spaces around =", "<auditfile xmlns=", "<auditfile xmlns = ", missing_namespace},
        {"other version", "3.2.1\">", "3.1\">", missing_namespace},
        {"namespace of XAF 3.1", uri, "http://www.auditfiles.nl/XAF/3.1", missing_namespace},
        {"namespace of XAF 3.2 with another case", uri, "http://www.auditfiles.nl/xaf/3.2", missing_namespace},
        {"missing header", "header>", "headr>", "XAF parse error: missing field `header`"},
        {"two headers", "<company>", "<header/><company>", "XAF parse error: duplicate field `header`"},
        {"missing company name", "companyName>", "companyNme>", "XAF parse error: missing field `companyName`"},
        {"missing VAT number", "<taxRegIdent>NL001234567B01</taxRegIdent>", "",
         "XAF parse error: missing field `taxRegIdent`"},
        {"missing line account", "<accID>1300</accID>\n            <docRef>", "<docRef>",
         "XAF parse error: missing field `accID`"},
        {"two accIDs", "<accID>8000</accID>", "<accID>8000</accID><accID>8001</accID>",
         "XAF parse error: duplicate field `accID`"},
        {"period number 1000", "<periodNumber>1</periodNumber>\n        <periodDesc>",
         "<periodNumber>1000</periodNumber>\n        <periodDesc>", "Invalid periodNumber '1000': not in 0 to 999"},
        {"period number -1", "<periodNumber>1</periodNumber>\n        <periodDesc>",
         "<periodNumber>-1</periodNumber>\n        <periodDesc>", "Invalid periodNumber '-1': not in 0 to 999"},
        {"transaction period number", "<periodNumber>1</periodNumber>\n          <trDt>",
         "<periodNumber>een</periodNumber>\n          <trDt>",
         "Invalid periodNumber 'een': invalid digit found in string"},
        {"fiscal year", "<fiscalYear>2024</fiscalYear>\n    <startDate>2024-01-01",
         "<fiscalYear>FY24</fiscalYear>\n    <startDate>01-01-2024",
         "Invalid fiscalYear: invalid digit found in string"},
        // A whole number beyond a 32-bit year is no text to fall back on the start date for.
        {"fiscal year past 32 bits", "<fiscalYear>2024</fiscalYear>", "<fiscalYear>2147483648</fiscalYear>",
         "Invalid fiscalYear: number too large to fit in target type"},
        {"fiscal year below 32 bits", "<fiscalYear>2024</fiscalYear>", "<fiscalYear>-2147483649</fiscalYear>",
         "Invalid fiscalYear: number too small to fit in target type"},
        {"fiscal year past 64 bits", "<fiscalYear>2024</fiscalYear>", "<fiscalYear>99999999999999999999</fiscalYear>",
         "Invalid fiscalYear: number too large to fit in target type"},
        {"lines count", "<linesCount>99</linesCount>", "<linesCount>veel</linesCount>",
         "Invalid linesCount 'veel': invalid digit found in string"},
        {"lower-case account type", "<accTp>P</accTp>", "<accTp>p</accTp>",
         "Unknown account type 'p' for account 8000"},
        {"two-letter account type", "<accTp>P</accTp>", "<accTp>BP</accTp>",
         "Unknown account type 'BP' for account 8000"},
        {"period start date", "<startDatePeriod>2024-01-01", "<startDatePeriod>2024-02-30",
         "Invalid date '2024-02-30': input is out of range"},
        {"journal type", "<jrnTp>M</jrnTp>", "<jrnTp>X</jrnTp>", "Unknown journal type 'X' for journal MEM"},
        {"lower-case journal type", "<jrnTp>M</jrnTp>", "<jrnTp>g</jrnTp>", "Unknown journal type 'g' for journal MEM"},
        {"transaction date order", "<trDt>2024-01-31</trDt>", "<trDt>31-01-2024</trDt>",
         "Invalid date '31-01-2024': trailing input"},
        {"amount", "<amnt>121.00</amnt>", "<amnt>12,1</amnt>",
         "Invalid amount '12,1': Invalid decimal: unknown character"},
        {"amount with a digit separator", "<amnt>121.00</amnt>", "<amnt>1_21.00</amnt>",
         "Invalid amount '1_21.00': Invalid decimal: unknown character"},
        {"lower-case amount type", "<amntTp>D</amntTp>", "<amntTp>d</amntTp>", "Unknown amount type 'd' on line 1"},
        {"effective date", "<effDate>2024-01-31</effDate>\n            <desc>",
         "<effDate>2024-01</effDate>\n            <desc>", "Invalid date '2024-01': premature end of input"},
        {"total debit", "<totalDebit>121.00</totalDebit>", "<totalDebit></totalDebit>",
         "Invalid totalDebit: Invalid decimal: empty"},
        {"total credit", "<totalCredit>1</totalCredit>", "<totalCredit>één</totalCredit>",
         "Invalid totalCredit: Invalid decimal: unknown character"},
        {"entity", "&amp; levering", "&nbsp; levering", ""},
    };
    for (const auto& c : cases) {
        // refusal() returns "(read)" for a file that is accepted, so a case that is no longer
        // refused fails either check below and shows why.
        const std::string result = refusal(xaf::read_xaf(changed_xaf(c.from, c.to)));
        if (c.expected.empty()) {
            // Only the predefined entities exist: any other fails the decoding.
            EXPECT_TRUE(result.starts_with("XAF parse error: ")) << c.name << ": " << result;
        } else {
            EXPECT_EQ(result, c.expected) << c.name;
        }
    }
}

// A file read as it stands (its one declaration on the root) gives what the file without its
// declarations gives: the same records, and the same errors with the same byte positions. The
// second declaration in a comment after the root element is never read, but makes the reader
// drop the declarations first.
TEST(XafReader, TheRootsDeclarationReadsAsIfDropped) {
    // Starts with the blank that separates it from the element name, so its length is exactly what
    // dropping the declaration takes out of the file.
    const std::string declaration = " xmlns=\"" + uri + "\"";
    const std::string root = "<auditfile" + declaration + ">";
    // `to` owns its text because most cases build it by concatenation; a view would point into a
    // string that is already gone.
    struct Case {
        const char* name;
        std::string_view from;
        std::string to;
    };
    // The cases vary what stands before, in and behind the root tag, since dropping the
    // declaration shifts whatever follows it. The tab case uses substr(1) to replace the leading
    // blank of the declaration instead of adding to it.
    const Case cases[] = {
        {"as it is", root, root},
        {"entity behind the declaration", "&amp; levering", "&nbsp; levering"},
        {"unclosed reference", "&amp; levering", "& levering"},
        {"attribute without a value behind the declaration", root, "<auditfile" + declaration + " version>"},
        {"attribute right behind the declaration", root, "<auditfile" + declaration + "version=\"1\">"},
        {"declaration as second attribute", root, "<auditfile version=\"1\"" + declaration + ">"},
        {"declaration twice on the root", root, "<auditfile" + declaration + " xmlns=\"other\">"},
        {"declaration twice, the second in a text", "<accDesc>Omzet", "<accDesc>Omzet" + declaration},
        {"comment before the root", "<auditfile", "<!-- x --><auditfile"},
        {"tab before the declaration", root, "<auditfile\t" + declaration.substr(1) + ">"},
        {"self-closing root", root, "<auditfile" + declaration + "/><x>"},
    };
    for (const auto& c : cases) {
        const std::string file = changed_xaf(c.from, c.to);
        const auto read = xaf::read_xaf(file);
        // The extra declaration goes at the very end, so it moves no byte position that an error
        // in the file could report.
        const auto dropped_first = xaf::read_xaf(file + "\n<!--" + declaration + " -->\n");
        // The texts are compared first because they make a readable failure. For files that read,
        // both are "(read)", and the comparison of the results below does the work.
        EXPECT_EQ(refusal(read), refusal(dropped_first)) << c.name;
        EXPECT_EQ(read, dropped_first) << c.name;
    }
    // The positions are those of the file without the declaration.
    const std::string file = changed_xaf("&amp; levering", "&nbsp; levering");
    // The declaration stands before the entity, so the position found in the full file is reduced
    // by the length of the declaration. find() counts bytes, as the message does.
    const std::size_t amp = file.find("&nbsp;") - declaration.size();
    // The range covers the name without "&" and ";": it starts one byte after the ampersand and
    // ends before the semicolon, four bytes for "nbsp".
    EXPECT_EQ(refusal(xaf::read_xaf(file)),
              fmt::format("XAF parse error: at {}..{}: unrecognized entity `nbsp`", amp + 1, amp + 5));
}

TEST(XafReader, EmptyInputFailsWithTheNamespaceMessage) {
    // The namespace is checked before the XML is parsed, so empty input gets this message and not
    // one about a missing header.
    EXPECT_EQ(refusal(xaf::read_xaf("")),
              "Not a valid XAF 3.2 file: missing namespace declaration 'http://www.auditfiles.nl/XAF/3.2' (XAF 3.2.1 "
              "files, in '" +
                  uri + "', are read too)");
}

// The opening balance as the standard writes it, each fault named by its element.
TEST(XafReader, OpeningBalanceRefusals) {
    // Counts and totals are picked out by value: 3 and 1750.00 belong to the opening balance, 5
    // and 425.00 to the transactions. The amount type message names the line by its nr as written,
    // "OB-2", and not by the number 2 it gets when read.
    const XafRefusal cases[] = {
        {"no date", "<opBalDate>2025-01-01</opBalDate>", "", "XAF parse error: missing field `opBalDate`"},
        {"date", "<opBalDate>2025-01-01</opBalDate>", "<opBalDate>2025-13-01</opBalDate>",
         "Invalid date '2025-13-01': input is out of range"},
        {"no account", "<accID>0100</accID>\n        <amnt>", "<amnt>", "XAF parse error: missing field `accID`"},
        {"amount", "<amnt>250.00</amnt>", "<amnt>250,00</amnt>",
         "Invalid amount '250,00': Invalid decimal: unknown character"},
        {"amount type", "<amnt>250.00</amnt>\n        <amntTp>D</amntTp>",
         "<amnt>250.00</amnt>\n        <amntTp>X</amntTp>", "Unknown amount type 'X' on line OB-2"},
        {"lines count", "<linesCount>3</linesCount>", "<linesCount>drie</linesCount>",
         "Invalid linesCount 'drie': invalid digit found in string"},
        {"total", "<totalDebit>1750.00</totalDebit>", "<totalDebit>1.750,00</totalDebit>",
         "Invalid totalDebit: Invalid decimal: unknown character"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(xaf::read_xaf(changed_xaf(c.from, c.to, "xaf32_opening.xml"))), c.expected) << c.name;
    }
}

// The opening balance's subledgers as the standard writes them: each obSbLine an open item of the
// obLine its obLineNr names (by that line's nr as written, else by its number), its relation,
// invoice and date kept; one naming no line has none, a date that does not read is left out, and
// an amount or amount type that does not read refuses the file like any line's.
TEST(XafReader, TheOpeningsSubledgerLinesAreItsOpenItems) {
    // The text ends with the closing tag of openingBalance because it replaces that tag. The
    // second subledger has no lines and must add no items.
    const std::string subledgers =
        "<obSubledgers><obSubledger><sbType>CU</sbType><sbDesc>Debiteuren</sbDesc><linesCount>3</linesCount>"
        "<totalDebit>250.00</totalDebit><totalCredit>0.00</totalCredit>"
        "<obSbLine><nr>1</nr><obLineNr>OB-2</obLineNr><desc>Reparatie</desc><amnt>200.00</amnt><amntTp>D</amntTp>"
        "<docRef>F-88</docRef><custSupID>D1</custSupID><invRef>F-88</invRef><invDt>2024-12-20</invDt></obSbLine>"
        "<obSbLine><nr>2</nr><obLineNr>2</obLineNr><amnt>50.00</amnt><amntTp>D</amntTp><custSupID>D2</custSupID>"
        "<invDt>20-12-2024</invDt></obSbLine>"
        "<obSbLine><nr>3</nr><obLineNr>OB-9</obLineNr><amnt>5.00</amnt><amntTp>C</amntTp><invRef>F-1</invRef>"
        "</obSbLine></obSubledger>"
        "<obSubledger><sbType>SU</sbType><linesCount>0</linesCount><totalDebit>0.00</totalDebit>"
        "<totalCredit>0.00</totalCredit></obSubledger></obSubledgers></openingBalance>";
    const auto read = xaf::read_xaf(changed_xaf("</openingBalance>", subledgers, "xaf32_opening.xml"));
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_TRUE(read->opening_balance);
    const auto& items = read->opening_balance->items;
    // The items of both subledgers are put in one list, and each carries the type of the subledger
    // it came from.
    ASSERT_EQ(items.size(), 3u);
    // Fields not set here keep their defaults, so the comparison also fails if the reader fills in
    // something the file does not have. "OB-2" is the nr of the second opening line as written,
    // hence 2.
    xaf::AuditFileOpeningItem repair;
    repair.opening_line_nr = 2;
    repair.subledger_type = "CU";
    repair.description = "Reparatie";
    repair.doc_ref = "F-88";
    repair.relation_id = "D1";
    repair.invoice_ref = "F-88";
    repair.invoice_date = ymd(2024, 12, 20);
    repair.amount = dec("200.00");
    repair.debit_credit = xaf::DebitCredit::Debit;
    EXPECT_EQ(items[0], repair);
    // "2" is not the nr the second line has in the file, which is "OB-2", so this item is matched
    // by the line's number.
    EXPECT_EQ(items[1].opening_line_nr, 2);
    EXPECT_EQ(items[1].relation_id, "D2");
    EXPECT_EQ(items[1].invoice_ref, std::nullopt);
    // "20-12-2024" is dropped without an error here, while a transaction date in the same order
    // refuses the file.
    EXPECT_EQ(items[1].invoice_date, std::nullopt);
    // The item is kept even though "OB-9" matches no opening line. Leaving out the obLineNr
    // element altogether is refused, as the last case below shows.
    EXPECT_EQ(items[2].opening_line_nr, std::nullopt);
    EXPECT_EQ(items[2].debit_credit, xaf::DebitCredit::Credit);
    // Open items detail the opening lines and do not add to them.
    EXPECT_EQ(read->opening_balance->lines.size(), 3u);

    const XafRefusal cases[] = {
        {"amount", "<amnt>200.00</amnt><amntTp>D</amntTp>", "<amnt>2OO</amnt><amntTp>D</amntTp>",
         "Invalid amount '2OO': Invalid decimal: unknown character"},
        {"amount type", "<amnt>5.00</amnt><amntTp>C</amntTp>", "<amnt>5.00</amnt><amntTp>K</amntTp>",
         "Unknown amount type 'K' on line 3"},
        {"no line named", "<obLineNr>2</obLineNr>", "", "XAF parse error: missing field `obLineNr`"},
    };
    for (const auto& c : cases) {
        // changed_xaf works on the fixture alone, which lacks the subledgers. They are inserted
        // first, and the piece of the case is then replaced here, once, with its own check that it
        // was found.
        std::string file = changed_xaf("</openingBalance>", subledgers, "xaf32_opening.xml");
        const auto at = file.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        file.replace(at, std::string_view(c.from).size(), c.to);
        EXPECT_EQ(refusal(xaf::read_xaf(file)), c.expected) << c.name;
    }
}

}  // namespace
