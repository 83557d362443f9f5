// The MT940 reader on the layouts of the large Dutch banks as each writes its statements: its
// header blocks, information fields, subfields and account lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "formats/bank/mt940.hpp"
#include "support/values.hpp"

namespace {

namespace mt940 = import_export::bank::mt940;
using import_export::bank::BankStatementFile;
using import_export::bank::CreditDebit;

using test_support::ymd;

BankStatementFile read_bank_layout(std::string_view text) {
    auto file = mt940::parse(text);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().text());
    return file ? *file : BankStatementFile{};
}

// Two accounts one after another without blocks, each message under the bank's ":940:" line,
// the counterparty's account on the line after each statement line, and information fields cut
// at their width of 65 characters (once inside a word, once after a space).
TEST(Mt940Reader, ReadsTheRabobankLayout) {
    const std::string_view text =
        ":940:\r\n"
        ":20:940S240131\r\n"
        ":25:NL20RABO0300065264EUR\r\n"
        ":28C:00031\r\n"
        ":60F:C240130EUR1250,40\r\n"
        ":61:240130C2500,00N541NONREF\r\n"
        "NL91ABNA0417164300\r\n"
        ":86:/EREF/INV-2024-0012//ORDP//NAME/Hotel De Gouden Leeuw//REMI/Factu\r\n"
        "ur 2024-0012 en 2024-0013/ISDT/2024-01-30\r\n"
        ":61:240131D184,98N541NONREF\r\n"
        "NL86INGB0002445588\r\n"
        ":86:/EREF/NOTPROVIDED//BENM//NAME/Energiebedrijf Noord//REMI/Termijn \r\n"
        "januari 2024 klantnummer 88123/ISDT/2024-01-31\r\n"
        ":62F:C240131EUR3565,42\r\n"
        ":940:\r\n"
        ":20:940S240131\r\n"
        ":25:NL44RABO0123456789EUR\r\n"
        ":28C:00012\r\n"
        ":60F:D240130EUR300,00\r\n"
        ":61:240131C450,00N541NONREF\r\n"
        "0417164300\r\n"
        ":86:/EREF/NOTPROVIDED//ORDP//NAME/J. de Vries//REMI/Huur februari\r\n"
        ":62F:C240131EUR150,00\r\n";
    const auto file = read_bank_layout(text);
    ASSERT_EQ(file.statements.size(), 2u);

    // 1250.40 + 2500.00 - 184.98 = 3565.42
    const auto& first = file.statements[0];
    EXPECT_EQ(first.account_iban, "NL20RABO0300065264");
    EXPECT_EQ(first.opening_balance.to_string(), "1250.40");
    EXPECT_EQ(first.closing_balance.to_string(), "3565.42");
    EXPECT_EQ(first.from_date, ymd(2024, 1, 30));
    EXPECT_EQ(first.to_date, ymd(2024, 1, 31));
    ASSERT_EQ(first.entries.size(), 2u);
    const auto& hotel = first.entries[0];
    EXPECT_EQ(hotel.credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(hotel.amount().to_string(), "2500.00");
    EXPECT_EQ(hotel.counterparty_iban(), "NL91ABNA0417164300");
    EXPECT_EQ(hotel.counterparty_name(), "Hotel De Gouden Leeuw");
    EXPECT_EQ(hotel.description(), "Factuur 2024-0012 en 2024-0013");
    EXPECT_EQ(hotel.reference(), "INV-2024-0012");
    const auto& energy = first.entries[1];
    EXPECT_EQ(energy.credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(energy.amount().to_string(), "184.98");
    EXPECT_EQ(energy.counterparty_iban(), "NL86INGB0002445588");
    EXPECT_EQ(energy.counterparty_name(), "Energiebedrijf Noord");
    EXPECT_EQ(energy.description(), "Termijn januari 2024 klantnummer 88123");
    EXPECT_EQ(energy.reference(), "NOTPROVIDED");

    // -300.00 + 450.00 = 150.00, under its own account.
    const auto& second = file.statements[1];
    EXPECT_EQ(second.account_iban, "NL44RABO0123456789");
    EXPECT_EQ(second.opening_balance.to_string(), "-300.00");
    EXPECT_EQ(second.closing_balance.to_string(), "150.00");
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(second.entries[0].counterparty_iban(), "0417164300");
    EXPECT_EQ(second.entries[0].counterparty_name(), "J. de Vries");
    EXPECT_EQ(second.entries[0].description(), "Huur februari");
}

// The file header before the first message, the counterparty as one code, a remittance text
// over two lines, reversals and the statement's own information after its balances; entries
// out of date order.
TEST(Mt940Reader, ReadsTheIngLayout) {
    const std::string text =
        "0000 01INGBNL2AXXXX00001\r\n"
        "0000 01INGBNL2AXXXX00001\r\n"
        "940 00\r\n"
        ":20:P240206000000001\r\n"
        ":25:NL69INGB0123456789EUR\r\n"
        ":28C:00000\r\n"
        ":60F:C240204EUR500,00\r\n"
        ":61:240205C1210,00NTRFEREF//00000000001005\r\n"
        "/TRCD/00100/\r\n"
        ":86:/EREF/20240205-0042//CNTP/NL91ABNA0417164300/ABNANL2A/Bakkerij\r\n"
        "Jansen BV/Amsterdam/REMI/USTD//Factuur 2024-117 levering\r\n"
        "01-05-2024/\r\n"
        // A payment received before is sent back: the reversal of a credit.
        ":61:2402060206RC35,00NTRFNONREF//00000000001006\r\n"
        ":86:/CNTP/NL02RABO0123456789/RABONL2U/Sportclub Oost//REMI/USTD//Retour contributie/\r\n"
        // A direct debit taken is given back: the reversal of a debit.
        ":61:2402040204RD20,00NDDTNONREF//00000000001007\r\n"
        ":86:/CNTP/NL86INGB0002445588/INGBNL2A/Telecom NL//REMI/USTD//Storno incasso/\r\n"
        ":62F:C240206EUR1695,00\r\n"
        ":64:C240206EUR1695,00\r\n"
        ":86:/SUM/3/1/1230,00/35,00/\r\n"
        "-\r\n";
    const auto file = read_bank_layout(text);
    ASSERT_EQ(file.statements.size(), 1u);
    // 500.00 + 1210.00 - 35.00 + 20.00 = 1695.00
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL69INGB0123456789");
    EXPECT_EQ(s.opening_balance.to_string(), "500.00");
    EXPECT_EQ(s.closing_balance.to_string(), "1695.00");
    EXPECT_EQ(s.from_date, ymd(2024, 2, 4));
    EXPECT_EQ(s.to_date, ymd(2024, 2, 6));
    ASSERT_EQ(s.entries.size(), 3u);
    const auto& bakery = s.entries[0];
    EXPECT_EQ(bakery.credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(bakery.counterparty_name(), "Bakkerij Jansen BV");
    EXPECT_EQ(bakery.counterparty_iban(), "NL91ABNA0417164300");
    EXPECT_EQ(bakery.counterparty_bic(), "ABNANL2A");
    EXPECT_EQ(bakery.description(), "Factuur 2024-117 levering 01-05-2024");
    EXPECT_EQ(bakery.reference(), "20240205-0042");
    EXPECT_EQ(s.entries[1].credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(s.entries[1].amount().to_string(), "35.00");
    EXPECT_EQ(s.entries[1].counterparty_name(), "Sportclub Oost");
    EXPECT_EQ(s.entries[1].reference(), "00000000001006");
    EXPECT_EQ(s.entries[2].credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(s.entries[2].date(), ymd(2024, 2, 4));
    EXPECT_EQ(s.entries[2].description(), "Storno incasso");
}

// Each message between the bank's header lines and a lone "-"; the last message is cut off
// after its last information field, which the next message's header lines end.
TEST(Mt940Reader, ReadsTheAbnAmroLayout) {
    const std::string header = "ABNANL2A\r\n940\r\nABNANL2A\r\n:20:ABN AMRO BANK NV\r\n";
    const std::string text = header +
                             ":25:417164300\r\n"
                             ":28:24030/1\r\n"
                             ":60F:C240301EUR10000,00\r\n"
                             ":61:2403010301D250,00N422NONREF\r\n"
                             ":86:/TRTP/SEPA OVERBOEKING/IBAN/NL86INGB0002445588/BIC/INGBNL2A/NAME/\r\n"
                             "Kantoorartikelen Smit/REMI/Factuur 5521/EREF/NOTPROVIDED\r\n"
                             ":62F:C240301EUR9750,00\r\n"
                             "-\r\n" +
                             header +
                             ":25:417164300\r\n"
                             ":28:24031/1\r\n"
                             ":60F:C240301EUR9750,00\r\n"
                             ":61:2403040304C1500,00N654NONREF\r\n"
                             ":86:/TRTP/SEPA OVERBOEKING/IBAN/NL02RABO0123456789/BIC/RABONL2U/NAME/\r\n"
                             "Stichting De Linde/REMI/Lidmaatschap 2024/EREF/LID-2024-17\r\n"
                             ":61:2403040304RD12,50N654NONREF\r\n"
                             ":86:/TRTP/TERUGBOEKING/IBAN/NL86INGB0002445588/NAME/Kantoorartikelen Smit\r\n"
                             ":62F:C240304EUR11262,50\r\n"
                             "-\r\n" +
                             header +
                             ":25:123456789\r\n"
                             ":60F:C240304EUR0,00\r\n"
                             ":61:2403050305D5,00N422NONREF\r\n"
                             ":86:Kosten betalingsverkeer\r\n" +
                             header +
                             ":25:123456789\r\n"
                             ":60F:D240305EUR5,00\r\n"
                             ":62F:D240305EUR5,00\r\n"
                             "-\r\n";
    const auto file = read_bank_layout(text);
    ASSERT_EQ(file.statements.size(), 4u);
    // 10000.00 - 250.00 = 9750.00
    const auto& first = file.statements[0];
    EXPECT_EQ(first.account_iban, "417164300");
    EXPECT_EQ(first.closing_balance.to_string(), "9750.00");
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].counterparty_name(), "Kantoorartikelen Smit");
    EXPECT_EQ(first.entries[0].counterparty_iban(), "NL86INGB0002445588");
    EXPECT_EQ(first.entries[0].counterparty_bic(), "INGBNL2A");
    EXPECT_EQ(first.entries[0].description(), "Factuur 5521");
    // 9750.00 + 1500.00 + 12.50 = 11262.50: the reversed debit comes back on the account.
    const auto& second = file.statements[1];
    EXPECT_EQ(second.opening_balance.to_string(), "9750.00");
    EXPECT_EQ(second.closing_balance.to_string(), "11262.50");
    ASSERT_EQ(second.entries.size(), 2u);
    EXPECT_EQ(second.entries[0].counterparty_name(), "Stichting De Linde");
    EXPECT_EQ(second.entries[0].reference(), "LID-2024-17");
    EXPECT_EQ(second.entries[1].credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(second.entries[1].counterparty_name(), "Kantoorartikelen Smit");
    // The next message's header lines are no text or name of the entry before them.
    const auto& third = file.statements[2];
    ASSERT_EQ(third.entries.size(), 1u);
    EXPECT_EQ(third.entries[0].description(), "Kosten betalingsverkeer");
    EXPECT_EQ(third.entries[0].counterparty_name(), std::nullopt);
    const auto& fourth = file.statements[3];
    EXPECT_EQ(fourth.account_iban, "123456789");
    EXPECT_EQ(fourth.opening_balance.to_string(), "-5.00");
    EXPECT_TRUE(fourth.entries.empty());
}

// Rabobank's layout before 2014, under its ":940:" line: the counterparty's account and name on
// the statement line itself, zeros where there is none; the information field is the text.
TEST(Mt940Reader, ReadsRabobanksLayoutBefore2014) {
    const auto file = read_bank_layout(
        ":940:\r\n"
        ":20:940S121001\r\n"
        ":25:1234567890\r\n"
        ":28:00000/00\r\n"
        ":60F:C120930EUR000000001000,00\r\n"
        ":61:121001D000000000050,00N0701313131319      J. DOE\r\n"
        ":86:BETALINGSKENM. 1234567890123456 FACTUUR 2012-88\r\n"
        ":61:121001C000000000125,50N1020417164300      STICHTING DE LINDE\r\n"
        ":86:CONTRIBUTIE 2012\r\n"
        ":61:121001D000000000002,50N0930000000000      KOSTEN\r\n"
        ":62F:C121001EUR000000001073,00\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "1234567890");
    // 1000.00 - 50.00 + 125.50 - 2.50 = 1073.00
    EXPECT_EQ(s.opening_balance.to_string(), "1000.00");
    EXPECT_EQ(s.closing_balance.to_string(), "1073.00");
    ASSERT_EQ(s.entries.size(), 3u);
    const struct {
        std::optional<std::string> iban;
        std::optional<std::string> name;
        std::string amount;
        std::string description;
    } expected[] = {
        {"1313131319", "J. DOE", "50.00", "BETALINGSKENM. 1234567890123456 FACTUUR 2012-88"},
        {"0417164300", "STICHTING DE LINDE", "125.50", "CONTRIBUTIE 2012"},
        {std::nullopt, "KOSTEN", "2.50", ""},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.entries[i].counterparty_iban(), expected[i].iban) << i;
        EXPECT_EQ(s.entries[i].counterparty_name(), expected[i].name) << i;
        EXPECT_EQ(s.entries[i].amount().to_string(), expected[i].amount) << i;
        EXPECT_EQ(s.entries[i].description(), expected[i].description) << i;
    }
    // Without the bank's ":940:" line the same statement line names nobody: another bank's
    // reference is no account.
    const auto other =
        read_bank_layout(":20:X\r\n:25:1234567890\r\n:61:121001D000000000050,00N0701313131319      J. DOE\r\n");
    ASSERT_EQ(other.statements.size(), 1u);
    EXPECT_EQ(other.statements[0].entries[0].counterparty_iban(), std::nullopt);
    EXPECT_EQ(other.statements[0].entries[0].counterparty_name(), std::nullopt);
}

// Triodos's older layout: its name before the account on the account line, and the information
// field in subfields (>10 the counterparty's account, >20 and on the text joined, >31 an account
// and >32, >33 the name).
TEST(Mt940Reader, ReadsTriodossSubfieldLayout) {
    const auto file = read_bank_layout(
        ":20:MT940\r\n"
        ":25:TRIODOSBANK/0390123456\r\n"
        ":28:1\r\n"
        ":60F:C130102EUR000000000500,00\r\n"
        ":61:130103C000000000121,00NTRF0123456789\r\n"
        ":86:000>100123456789>20Factuur 2013-001 webwinkel >21bestelling 4711>32BAKKERIJ JANSEN\r\n"
        ":61:130104D000000000021,00NTRFNONREF\r\n"
        ":86:000>20Kosten betalingsverkeer >21december 2012\r\n"
        ":61:130104D000000000050,00NTRFNONREF\r\n"
        ":86:000>20Huur januari>310987654321>32VERHUUR>33B.V.\r\n"
        ":62F:C130104EUR000000000550,00\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "0390123456");
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].counterparty_iban(), "0123456789");
    EXPECT_EQ(s.entries[0].counterparty_name(), "BAKKERIJ JANSEN");
    EXPECT_EQ(s.entries[0].description(), "Factuur 2013-001 webwinkel bestelling 4711");
    EXPECT_EQ(s.entries[1].counterparty_iban(), std::nullopt);
    EXPECT_EQ(s.entries[1].counterparty_name(), std::nullopt);
    EXPECT_EQ(s.entries[1].description(), "Kosten betalingsverkeer december 2012");
    // Without >10 the account of >31, and the name of >32 and >33 together.
    EXPECT_EQ(s.entries[2].counterparty_iban(), "0987654321");
    EXPECT_EQ(s.entries[2].counterparty_name(), "VERHUUR B.V.");
    EXPECT_EQ(s.entries[2].description(), "Huur januari");
}

// Knab's text of 2014 names the counterparty as "REK: account/NAAM: name" after the description.
TEST(Mt940Reader, ReadsKnabsNamedAccount) {
    const struct {
        std::string information;
        std::optional<std::string> iban;
        std::optional<std::string> name;
        std::string description;
    } cases[] = {
        {":86:FACTUUR 2014-0042 REK: NL65INGB0123456789/NAAM: PICQER", "NL65INGB0123456789", "PICQER",
         "FACTUUR 2014-0042"},
        {":86:REK: NL02RABO0123456789/NAAM: J. DE VRIES", "NL02RABO0123456789", "J. DE VRIES",
         "REK: NL02RABO0123456789/NAAM: J. DE VRIES"},
        // Without an account after "REK:" the text is only text.
        {":86:REK: ONBEKEND/NAAM: X", std::nullopt, std::nullopt, "REK: ONBEKEND/NAAM: X"},
    };
    for (const auto& c : cases) {
        const auto file = read_bank_layout(
            ":20:STARTUMSE\r\n:25:NL12KNAB0123456789EUR\r\n:60F:C140101EUR0,00\r\n"
            ":61:1401020102C12,00NTRFNONREF\r\n" +
            c.information + "\r\n:62F:C140102EUR12,00\r\n");
        ASSERT_EQ(file.statements.size(), 1u) << c.information;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.information;
        const auto& entry = file.statements[0].entries[0];
        EXPECT_EQ(entry.counterparty_iban(), c.iban) << c.information;
        EXPECT_EQ(entry.counterparty_name(), c.name) << c.information;
        EXPECT_EQ(entry.description(), c.description) << c.information;
    }
}

// Triodos cuts the text of its subfields at 27 characters anywhere in a word, so the pieces go on
// straight; a placeholder of zeros in >10 is no account, its IBAN layout gives the bank code in
// >20 and the IBAN in >21, and the statement's own account (here in >31) is nobody's
// counterparty.
TEST(Mt940Reader, ReadsTriodossCutSubfieldsAndItsIbanLayout) {
    const auto file = read_bank_layout(
        ":20:MT940\r\n"
        ":25:TRIODOSBANK/0390123456\r\n"
        ":28:1\r\n"
        ":60F:C260331EUR000000001000,00\r\n"
        ":61:260331D000000000045,00NTRFNONREF\r\n"
        ":86:000>100987654321>20ALGEMENE TUSSENREKENING KOS>21TEN VAN 01-0\r\n"
        "1-2026 TOT EN M>22ET 31-03-2026 FACTUUR 11112>2322233334444>31039\r\n"
        "0123456\r\n"
        ":61:260331C000000000121,00NTRFNONREF\r\n"
        ":86:000>100000000000>20INGBNL2A>21NL91INGB0002445588\r\n"
        ">22BETALING FACTUURNUMMER 2026>23-0017 BESTELLING 4711>32J. JANSEN\r\n"
        ":61:260331D000000000002,50NTRFNONREF\r\n"
        ":86:000>20KOSTEN BETAALREKENING MAART>310390123456\r\n"
        ":61:260331C000000000010,00NTRFNONREF\r\n"
        ":86:000>100000000000>20RENTE>310987654321>32SPAARREKENING\r\n"
        ":62F:C260331EUR000000001083,50\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "0390123456");
    ASSERT_EQ(s.entries.size(), 4u);
    const struct {
        std::optional<std::string> iban;
        std::optional<std::string> bic;
        std::optional<std::string> name;
        std::string description;
    } expected[] = {
        {"0987654321", std::nullopt, std::nullopt,
         "ALGEMENE TUSSENREKENING KOSTEN VAN 01-01-2026 TOT EN MET 31-03-2026 FACTUUR 1111222233334444"},
        {"NL91INGB0002445588", "INGBNL2A", "J. JANSEN", "BETALING FACTUURNUMMER 2026-0017 BESTELLING 4711"},
        {std::nullopt, std::nullopt, std::nullopt, "KOSTEN BETAALREKENING MAART"},
        {"0987654321", std::nullopt, "SPAARREKENING", "RENTE"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.entries[i].counterparty_iban(), expected[i].iban) << i;
        EXPECT_EQ(s.entries[i].counterparty_bic(), expected[i].bic) << i;
        EXPECT_EQ(s.entries[i].counterparty_name(), expected[i].name) << i;
        EXPECT_EQ(s.entries[i].description(), expected[i].description) << i;
    }
}

// ASN Bank, SNS and RegioBank write the counterparty's IBAN on the statement line after the type
// code, its name on the line below, in block files without Rabobank's ":940:" line; the account
// holder's own IBAN there names nobody.
TEST(Mt940Reader, ReadsTheCounterpartyIbanOnTheStatementLine) {
    const auto file = read_bank_layout(
        "{1:F01ASNBNL21XXXX0000000000}{2:O940ASNBNL21XXXXN}{4:\r\n"
        ":20:0000000000\r\n"
        ":25:NL81ASNB0708271685\r\n"
        ":28C:1/1\r\n"
        ":60F:C200101EUR10000,00\r\n"
        ":61:2001020102D2000,00NOVBNL29INGB0006475121\r\n"
        "j blom\r\n"
        ":86:NL29INGB0006475121 j blom\r\n"
        ":61:2001030103C150,00NOVBNL81ASNB0708271685\r\n"
        ":86:eigen overboeking\r\n"
        ":61:2001030103D12,00NOVB0012345678\r\n"
        ":86:kenmerk 0012345678\r\n"
        ":62F:C200103EUR8138,00\r\n"
        "-}\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL81ASNB0708271685");
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].counterparty_iban(), "NL29INGB0006475121");
    EXPECT_EQ(s.entries[0].counterparty_name(), "j blom");
    EXPECT_EQ(s.entries[0].description(), "NL29INGB0006475121 j blom");
    EXPECT_EQ(s.entries[0].amount().to_string(), "2000.00");
    EXPECT_EQ(s.entries[1].counterparty_iban(), std::nullopt);
    // Outside Rabobank's layout digits after the type code are a reference, not an account.
    EXPECT_EQ(s.entries[2].counterparty_iban(), std::nullopt);
}

// Triodos starts a subfield that does not fit its line of 65 on the next line, the code of the
// field alone on the tag line too: that line break parts two subfields and is no text, so the
// pieces join as they do within a line.
TEST(Mt940Reader, TriodossSubfieldsGoOnStraightAcrossALineBreak) {
    const auto file = read_bank_layout(
        ":20:MT940\r\n"
        ":25:TRIODOSBANK/0390123456\r\n"
        ":28:1\r\n"
        ":60F:C101230EUR000000001000,00\r\n"
        ":61:101231D000000000045,00NTRFNONREF\r\n"
        ":86:000>100987654321\r\n"
        ">20ALGEMENE TUSSENREKENING KOS>21TEN VAN 01-10-2010 TOT EN M\r\n"
        ">22ET 31-12-2010>310390123456\r\n"
        ":61:101231C000000000121,00NTRFNONREF\r\n"
        ":86:000>100000000000>20INGBNL2A>21NL91INGB0002445588\r\n"
        ">22BETALING KLANT 4711 VOOR DE>23 BESTELLING JUNI, FACTUUR 2\r\n"
        ">24026-0701 TRANSACTIENUMMER 8>2512-BX>32J. JANSEN\r\n"
        ":61:101231D000000000019,50NTRFNONREF\r\n"
        ":86:000\r\n"
        ">20KOSTEN BETAALPAKKET ZAKELIJ>21K 2E KWARTAAL >310212345678\r\n"
        ":61:101231D000000000007,50NTRFNONREF\r\n"
        ":86:000>100390123456>20KOSTEN T/M 31 DECEMBER VAN \r\n"
        ">212010>310390123456\r\n"
        ":62F:C101231EUR000000001049,00\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    // 1000.00 - 45.00 + 121.00 - 19.50 - 7.50 = 1049.00
    EXPECT_EQ(s.closing_balance.to_string(), "1049.00");
    ASSERT_EQ(s.entries.size(), 4u);
    const struct {
        std::string amount;
        std::optional<std::string> iban;
        std::optional<std::string> bic;
        std::optional<std::string> name;
        std::string description;
    } expected[] = {
        {"45.00", "0987654321", std::nullopt, std::nullopt,
         "ALGEMENE TUSSENREKENING KOSTEN VAN 01-10-2010 TOT EN MET 31-12-2010"},
        // "FACTUUR 2026-0701": the piece before the break is 27 characters, cut inside the number.
        {"121.00", "NL91INGB0002445588", "INGBNL2A", "J. JANSEN",
         "BETALING KLANT 4711 VOOR DE BESTELLING JUNI, FACTUUR 2026-0701 TRANSACTIENUMMER 812-BX"},
        {"19.50", "0212345678", std::nullopt, std::nullopt, "KOSTEN BETAALPAKKET ZAKELIJK 2E KWARTAAL"},
        // A piece's own blank at the end of a line, which reading the line trims, stays between the
        // pieces; the own account (in >10 and >31) is nobody's.
        {"7.50", std::nullopt, std::nullopt, std::nullopt, "KOSTEN T/M 31 DECEMBER VAN 2010"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.entries[i].amount().to_string(), expected[i].amount) << i;
        EXPECT_EQ(s.entries[i].counterparty_iban(), expected[i].iban) << i;
        EXPECT_EQ(s.entries[i].counterparty_bic(), expected[i].bic) << i;
        EXPECT_EQ(s.entries[i].counterparty_name(), expected[i].name) << i;
        EXPECT_EQ(s.entries[i].description(), expected[i].description) << i;
    }
}

// A domestic own number (ABN AMRO's nine digits, Knab's) is the Dutch IBAN that holds it at the
// statement's own bank, which the message's header names; another bank's IBAN holding the same
// digits is a counterparty's account.
TEST(Mt940Reader, ADomesticOwnNumberIsOnlyItsOwnBanksIban) {
    const std::string abn_header = "ABNANL2A\r\n940\r\nABNANL2A\r\n:20:ABN AMRO BANK NV\r\n";
    auto abn_amro = [&](std::string_view iban) {
        return abn_header + ":25:123456789\r\n:28:10001/1\r\n:60F:C240301EUR1000,00\r\n" +
               ":61:2403010301D25,00N422NONREF\r\n:86:/TRTP/SEPA OVERBOEKING/IBAN/" + std::string(iban) +
               "/BIC/ABNANL2A/NAME/Huurder/REMI/Huur maart\r\n:62F:C240301EUR975,00\r\n-\r\n";
    };
    const std::string knab_header = "{1:F01KNABNL2HAXXX0000000000}{2:I940KNABNL2HXXXXN}{4:\r\n";
    auto knab = [&](std::string_view iban) {
        return knab_header + ":20:STARTUMSE\r\n:25:517396482\r\n:28C:1\r\n:60F:C140101EUR0,00\r\n" +
               ":61:1401020102C12,00NTRFNONREF\r\n:86:FACTUUR 2014-0042 REK: " + std::string(iban) +
               "/NAAM: PICQER\r\n:62F:C140102EUR12,00\r\n-}";
    };
    const struct {
        std::string text;
        std::optional<std::string> iban;
    } cases[] = {
        {abn_amro("NL13ANDL0123456789"), "NL13ANDL0123456789"},
        {abn_amro("NL41DEUT0123456789"), "NL41DEUT0123456789"},
        {abn_amro("NL02ABNA0123456789"), std::nullopt},
        {knab("NL82RABO0517396482"), "NL82RABO0517396482"},
        {knab("NL09KNAB0517396482"), std::nullopt},
        // The bank named before the account on its line, as a BIC.
        {":20:X\r\n:25:KNABNL2H/517396482\r\n:61:1401020102C12,00NTRFNONREF\r\n"
         ":86:REK: NL09KNAB0517396482/NAAM: EIGEN\r\n",
         std::nullopt},
        // Where no line names the bank, no IBAN is known to be the account's own.
        {":20:X\r\n:25:517396482\r\n:61:1401020102C12,00NTRFNONREF\r\n:86:REK: NL09KNAB0517396482/NAAM: EIGEN\r\n",
         "NL09KNAB0517396482"},
    };
    for (const auto& c : cases) {
        const auto file = read_bank_layout(c.text);
        ASSERT_EQ(file.statements.size(), 1u) << c.text;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.text;
        EXPECT_EQ(file.statements[0].entries[0].counterparty_iban(), c.iban) << c.text;
    }
}

}  // namespace
