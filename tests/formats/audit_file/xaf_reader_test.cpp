// The XAF 3.2 reader on a small company file, and its refusals as a table of cases made by
// changing one piece of that file.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

const std::string uri =
    "http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.0/structures/XmlAuditfileFinancieel3.2.1";

// The fixture with every occurrence of `from` replaced by `to`.
std::string changed(std::string_view from, std::string_view to) {
    std::string text = read_fixture("xaf_small.xml");
    EXPECT_NE(text.find(from), std::string::npos) << from;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(XafReader, ReadsTheSmallCompanyFile) {
    const auto read = xaf::read_xaf(read_fixture("xaf_small.xml"));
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
    EXPECT_EQ(cafe.postal_address, (xaf::AuditFileAddress{"", "Deventer", "", ""}));
    ASSERT_EQ(cafe.bank_accounts.size(), 2u);
    EXPECT_EQ(cafe.bank_accounts[0].bank_id, "ABNANL2A");
    EXPECT_EQ(cafe.bank_accounts[1].bank_id, std::nullopt);
    EXPECT_EQ(c.relations[1].street_address, xaf::AuditFileAddress{});
    EXPECT_EQ(c.relations[1].postal_address, std::nullopt);

    ASSERT_EQ(c.ledger_accounts.size(), 3u);
    EXPECT_EQ(c.ledger_accounts[0].account_type, AccountType::Balance);
    EXPECT_EQ(c.ledger_accounts[1].account_type, AccountType::ProfitLoss);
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
    EXPECT_EQ(t.description, "Factuur 2024-001 & levering");
    EXPECT_EQ(t.date, ymd(2024, 1, 31));
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[0].amount.to_string(), "121.00");
    EXPECT_EQ(t.lines[0].relation_id, "D1001");
    EXPECT_EQ(t.lines[0].invoice_ref, "2024-001");
    EXPECT_EQ(t.lines[1].amount.to_string(), "-100.00") << "the sign is kept";
    EXPECT_EQ(t.lines[1].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(t.lines[1].doc_ref, std::nullopt);
    EXPECT_EQ(t.lines[1].description, "");

    // Declared values are taken as they stand, even when the lines disagree.
    EXPECT_EQ(c.lines_count, 99);
    EXPECT_EQ(c.total_debit.to_string(), "121.00");
    EXPECT_EQ(c.total_credit.to_string(), "1");
}

TEST(XafReader, ReadingTwiceGivesEqualRecords) {
    const std::string file = read_fixture("xaf_small.xml");
    EXPECT_EQ(xaf::read_xaf(file), xaf::read_xaf(file));
}

// Files from Windows software often start with a byte order mark; it changes nothing read, also
// through the reader that tells XAF from CLAIR files.
TEST(XafReader, AByteOrderMarkIsPassedOver) {
    const std::string file = read_fixture("xaf_small.xml");
    const auto plain = xaf::read_xaf(file);
    ASSERT_TRUE(plain) << plain.error().text();
    for (const auto& read : {xaf::read_xaf("\xEF\xBB\xBF" + file), xaf::read_audit_file("\xEF\xBB\xBF" + file)}) {
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, *plain);
    }
}

TEST(XafReader, EmptyWrappersAndJournalsWithoutTransactionsRead) {
    std::string text = read_fixture("xaf_small.xml");
    for (const std::string_view wrapper : {"customersSuppliers", "vatCodes", "periods"}) {
        const auto open = text.find("<" + std::string(wrapper) + ">");
        const auto close = text.find("</" + std::string(wrapper) + ">");
        text.replace(open, close - open, "<" + std::string(wrapper) + ">");
    }
    const auto read = xaf::read_xaf(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->relations.empty());
    EXPECT_TRUE(read->vat_codes.empty());
    EXPECT_TRUE(read->periods.empty());
}

TEST(XafReader, BothNamespacesOfTheStandardRead) {
    const auto as_321 = xaf::read_xaf(read_fixture("xaf_small.xml"));
    ASSERT_TRUE(as_321) << as_321.error().text();
    const auto as_32 = xaf::read_xaf(changed(uri, "http://www.auditfiles.nl/XAF/3.2"));
    ASSERT_TRUE(as_32) << as_32.error().text();
    EXPECT_EQ(*as_32, *as_321) << "the structures are the same";
}

TEST(XafReader, TransactionNumbersAreFreeText) {
    struct Case {
        std::string_view nr;
        std::int64_t number;
        std::optional<std::string> text;
    };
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
        const auto read = xaf::read_xaf(changed("<nr>       42</nr>", c.nr));
        ASSERT_TRUE(read) << c.nr << ": " << read.error().text();
        EXPECT_EQ(read->transactions[0].nr, c.number) << c.nr;
        EXPECT_EQ(read->transactions[0].source_nr, c.text) << c.nr;
    }
}

TEST(XafReader, TheStandardsOtherJournalTypesReadAsMemorial) {
    for (const std::string_view code : {"G", "T", "Y", "Z", "M"}) {
        const auto read = xaf::read_xaf(changed("<jrnTp>M</jrnTp>", "<jrnTp>" + std::string(code) + "</jrnTp>"));
        ASSERT_TRUE(read) << code << ": " << read.error().text();
        EXPECT_EQ(read->journals[1].journal_type, JournalType::Memorial) << code;
    }
}

struct RefusalCase {
    const char* name;
    std::string_view from;
    std::string_view to;
    std::string expected;
};

TEST(XafReader, RefusalsNameTheFirstFault) {
    const std::string missing_namespace = "Not a valid XAF 3.2 file: missing namespace declaration '" + uri + "'";
    const RefusalCase cases[] = {
        {"not UTF-8", "Café", "Caf\xe9", "Failed to read XAF file: stream did not contain valid UTF-8"},
        {"single quotes", "xmlns=\"http", "xmlns='http", missing_namespace},
        {"prefixed namespace", "<auditfile xmlns=", "<auditfile xmlns:x=", missing_namespace},
        {"spaces around =", "<auditfile xmlns=", "<auditfile xmlns = ", missing_namespace},
        {"other version", "3.2.1\">", "3.1\">", missing_namespace},
        {"namespace of XAF 3.1", uri, "http://www.auditfiles.nl/XAF/3.1", missing_namespace},
        {"namespace of XAF 3.2 with another case", uri, "http://www.auditfiles.nl/xaf/3.2", missing_namespace},
        {"missing header", "header>", "headr>", "XAF parse error: missing field `header`"},
        {"two headers", "<company>", "<header/><company>", "XAF parse error: duplicate field `header`"},
        {"missing wrapper", "generalLedger>", "generalLedgr>", "XAF parse error: missing field `generalLedger`"},
        {"two accIDs", "<accID>8000</accID>", "<accID>8000</accID><accID>8001</accID>",
         "XAF parse error: duplicate field `accID`"},
        {"period number 256", "<periodNumber>1</periodNumber>\n        <periodDesc>",
         "<periodNumber>256</periodNumber>\n        <periodDesc>",
         "XAF parse error: invalid type: string \"256\", expected u8"},
        {"period number -1", "<periodNumber>1</periodNumber>\n        <periodDesc>",
         "<periodNumber>-1</periodNumber>\n        <periodDesc>",
         "XAF parse error: invalid type: string \"-1\", expected u8"},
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
        const std::string result = refusal(xaf::read_xaf(changed(c.from, c.to)));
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
    const std::string declaration = " xmlns=\"" + uri + "\"";
    const std::string root = "<auditfile" + declaration + ">";
    struct Case {
        const char* name;
        std::string_view from;
        std::string to;
    };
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
        const std::string file = changed(c.from, c.to);
        const auto read = xaf::read_xaf(file);
        const auto dropped_first = xaf::read_xaf(file + "\n<!--" + declaration + " -->\n");
        EXPECT_EQ(refusal(read), refusal(dropped_first)) << c.name;
        EXPECT_EQ(read, dropped_first) << c.name;
    }
    // The positions are those of the file without the declaration.
    const std::string file = changed("&amp; levering", "&nbsp; levering");
    const std::size_t amp = file.find("&nbsp;") - declaration.size();
    EXPECT_EQ(refusal(xaf::read_xaf(file)),
              fmt::format("XAF parse error: at {}..{}: unrecognized entity `nbsp`", amp + 1, amp + 5));
}

TEST(XafReader, EmptyInputFailsWithTheNamespaceMessage) {
    EXPECT_EQ(refusal(xaf::read_xaf("")), "Not a valid XAF 3.2 file: missing namespace declaration '" + uri + "'");
}

}  // namespace
