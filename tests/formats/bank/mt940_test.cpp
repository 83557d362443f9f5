// The MT940 reader on statements shaped like those of the large Dutch banks, its line rules and
// its refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "formats/bank/mt940.hpp"
#include "support/values.hpp"

namespace {

namespace mt940 = import_export::bank::mt940;
using import_export::bank::BankStatementFile;
using import_export::bank::CreditDebit;
using import_export::bank::SourceFormat;

using test_support::ymd;

BankStatementFile read_mt940(std::string_view text) {
    auto file = mt940::parse(text);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().text());
    return file ? *file : BankStatementFile{};
}

// Two messages with block headers, entry dates and the markers on continuation lines, as the
// large banks send them (CRLF line ends).
constexpr std::string_view two_messages =
    "{1:F01RABONL2UAXXX0000000000}{2:I940RABONL2UXXXXN}{4:\r\n"
    ":20:940S240131\r\n"
    ":25:NL20RABO0300065264 EUR\r\n"
    ":28C:00031\r\n"
    ":60F:D240130EUR1250,40\r\n"
    ":61:2401300130C2500,00NTRFINV-2024-0012//RABO-7731\r\n"
    ":86:Betaling factuur 2024-0012\r\n"
    "/NAME/Hotel De Gouden Leeuw\r\n"
    "/IBAN/NL91ABNA0417164300\r\n"
    ":61:240131D184,98NDDTNONREF\r\n"
    ":86:Incasso\r\n"
    "/REMI/Energie januari 2024\r\n"
    "Energiebedrijf Noord\r\n"
    ":62F:C240131EUR1064,62\r\n"
    ":64:C240131EUR1064,62\r\n"
    "-}{5:}\r\n"
    "{1:F01RABONL2UAXXX0000000000}{2:I940RABONL2UXXXXN}{4:\r\n"
    ":20:940S240201\r\n"
    ":25:NL20RABO0300065264EUR\r\n"
    ":60F:C240131EUR1064,62\r\n"
    ":61:240201rd12,50NMSCNONREF//\r\n"
    ":86:Terugboeking\r\n"
    ":62F:C240201EUR1077,12\r\n"
    "-}\r\n";

TEST(Mt940Reader, ReadsBlocksOfTheLargeBanks) {
    const auto file = read_mt940(two_messages);
    EXPECT_EQ(file.source_format, SourceFormat::Mt940);
    ASSERT_EQ(file.statements.size(), 2u);

    const auto& first = file.statements[0];
    EXPECT_EQ(first.account_iban, "NL20RABO0300065264");
    EXPECT_EQ(first.currency, "EUR");
    EXPECT_EQ(first.account_name, std::nullopt);
    // A D mark on a balance is an overdrawn account.
    EXPECT_EQ(first.opening_balance.to_string(), "-1250.40");
    EXPECT_EQ(first.closing_balance.to_string(), "1064.62");
    EXPECT_EQ(first.from_date, ymd(2024, 1, 30));
    EXPECT_EQ(first.to_date, ymd(2024, 1, 31));
    ASSERT_EQ(first.entries.size(), 2u);

    const auto& received = first.entries[0];
    EXPECT_EQ(received.date(), ymd(2024, 1, 30));
    EXPECT_EQ(received.credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(received.amount().to_string(), "2500.00");
    EXPECT_EQ(received.reference(), "RABO-7731");
    EXPECT_EQ(received.description(), "Betaling factuur 2024-0012");
    EXPECT_EQ(received.counterparty_name(), "Hotel De Gouden Leeuw");
    EXPECT_EQ(received.counterparty_iban(), "NL91ABNA0417164300");
    EXPECT_EQ(received.entry_id(), std::nullopt);
    EXPECT_EQ(received.value_date(), std::nullopt);
    EXPECT_EQ(received.transaction_type(), std::nullopt);

    const auto& paid = first.entries[1];
    EXPECT_EQ(paid.credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(paid.amount().to_string(), "184.98");
    EXPECT_EQ(paid.reference(), std::nullopt);
    // The field's lines are one text: the line after the remittance code goes on with it, and
    // names nobody; the block trailer is no text of the entry.
    EXPECT_EQ(paid.description(), "Energie januari 2024 Energiebedrijf Noord");
    EXPECT_EQ(paid.counterparty_name(), std::nullopt);

    const auto& second = file.statements[1];
    EXPECT_EQ(second.account_iban, "NL20RABO0300065264");
    ASSERT_EQ(second.entries.size(), 1u);
    // A lower-case reversal mark reads like RD, the reversal of a debit; "//" at the end gives
    // an empty reference.
    EXPECT_EQ(second.entries[0].credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(second.entries[0].amount().to_string(), "12.50");
    EXPECT_EQ(second.entries[0].reference(), "");
    EXPECT_EQ(second.entries[0].counterparty_name(), std::nullopt);
}

TEST(Mt940Reader, WithoutBlocksOrReferenceLinesTheWholeTextIsOneStatement) {
    const auto file = read_mt940(
        ":25:NL69INGB0123456789\n:60M:C240101EUR0,00\n:61:240102C1,00NTRFNONREF\n"
        ":25:NL69INGB0123456789EUR\n:61:240101D2,00NTRFNONREF\n:62M:C240102EUR-1,00\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.entries.size(), 2u);
    // The earliest and the latest entry date, whatever their order in the file.
    EXPECT_EQ(s.from_date, ymd(2024, 1, 1));
    EXPECT_EQ(s.to_date, ymd(2024, 1, 2));
    EXPECT_EQ(s.closing_balance.to_string(), "-1.00");

    EXPECT_TRUE(read_mt940("").statements.empty());
    EXPECT_TRUE(read_mt940("{1:F01}{4:\n:20:X\n-}").statements.empty());
    const auto no_lines = read_mt940(":25:NL69INGB0123456789 USD\n:60F:C240101USD5,00\n");
    ASSERT_EQ(no_lines.statements.size(), 1u);
    EXPECT_EQ(no_lines.statements[0].account_iban, "NL69INGB0123456789");
    EXPECT_EQ(no_lines.statements[0].currency, "USD");
    EXPECT_EQ(no_lines.statements[0].from_date, std::nullopt);
}

// A foreign-currency account as ING writes it: the currency's code straight after the IBAN. The
// account is the IBAN, the statement in the currency its balances name:
// 1000.00 - 250.00 + 1200.50 = 1950.50.
TEST(Mt940Reader, AForeignCurrencyAccountIsTheAccountWithoutItsCurrency) {
    const auto file = read_mt940(
        "0000 01INGBNL2AXXXX00001\r\n"
        "0000 01INGBNL2AXXXX00001\r\n"
        "940 00\r\n"
        ":20:P260302\r\n"
        ":25:NL32INGB0007007015USD\r\n"
        ":28C:00042\r\n"
        ":60F:C260301USD1000,00\r\n"
        ":61:260302D250,00NTRFNONREF//00000000001\r\n"
        ":86:/EREF/INV-7781//CNTP/US64SVBKUS6S3300958879/SVBKUS6S/Acme Tools Inc/San Jose//REMI/USTD//"
        "Invoice 7781/\r\n"
        ":61:260302C1200,50NTRFNONREF//00000000002\r\n"
        ":86:/EREF/NOTPROVIDED//CNTP/GB29NWBK60161331926819/NWBKGB2L/Harbour Ltd/London//REMI/USTD//"
        "Order 55/\r\n"
        ":62F:C260302USD1950,50\r\n"
        ":64:C260302USD1950,50\r\n"
        "-\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL32INGB0007007015");
    EXPECT_EQ(s.currency, "USD");
    EXPECT_EQ(s.opening_balance.to_string(), "1000.00");
    EXPECT_EQ(s.closing_balance.to_string(), "1950.50");
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[0].counterparty_name(), "Acme Tools Inc");
    EXPECT_EQ(s.entries[0].counterparty_iban(), "US64SVBKUS6S3300958879");
    EXPECT_EQ(s.entries[1].counterparty_iban(), "GB29NWBK60161331926819");

    // The other ways banks write the account's currency, and what is no currency.
    const struct {
        std::string account_line;
        std::string balances;
        std::string account;
        std::string currency;
    } cases[] = {
        {"NL32INGB0007007015 GBP", "GBP", "NL32INGB0007007015", "GBP"},
        {"0417164300CHF", "CHF", "0417164300", "CHF"},
        {"ABNANL2A/NL91ABNA0417164300USD", "USD", "NL91ABNA0417164300", "USD"},
        {"NL91ABNA0417164300EUR", "EUR", "NL91ABNA0417164300", "EUR"},
        {"NL91ABNA0417164300", "USD", "NL91ABNA0417164300", "USD"},
        // A Seychelles IBAN ends in its currency's letters: its check digits hold only with them.
        {"SC18SSCB11010000000000001497USD", "USD", "SC18SSCB11010000000000001497USD", "USD"},
        // The bank's name before the account stays no part of it.
        {"TRIODOSBANK/0390123456", "EUR", "0390123456", "EUR"},
    };
    for (const auto& c : cases) {
        const auto read = read_mt940(":20:X\n:25:" + c.account_line + "\n:60F:C260301" + c.balances +
                                     "5,00\n:62F:C260302" + c.balances + "5,00\n");
        ASSERT_EQ(read.statements.size(), 1u) << c.account_line;
        EXPECT_EQ(read.statements[0].account_iban, c.account) << c.account_line;
        EXPECT_EQ(read.statements[0].currency, c.currency) << c.account_line;
    }
    // Without a currency anywhere, the statement is in euro.
    EXPECT_EQ(read_mt940(":25:NL91ABNA0417164300\n:61:260302C1,00NTRFNONREF\n").statements[0].currency, "EUR");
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
    const auto file = read_mt940(text);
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
    const auto file = read_mt940(text);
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
    const auto file = read_mt940(text);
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

// Where a statement begins in a file without blocks: at a reference line once the statement
// being read has an account or entries.
TEST(Mt940Reader, AReferenceLineBeginsTheNextStatement) {
    const auto file = read_mt940(
        ":20:A\n:20:B\n:25:NL01\n:60F:C240101EUR1,00\n:61:240102C1,00NTRFNONREF\n:62F:C240102EUR2,00\n"
        ":20:C\n:61:240103D2,00NTRFNONREF\n:20:D\n:25:NL02\n:20:E\n");
    ASSERT_EQ(file.statements.size(), 3u);
    EXPECT_EQ(file.statements[0].account_iban, "NL01");
    EXPECT_EQ(file.statements[0].entries.size(), 1u);
    // A statement without an account line keeps no account of the one before.
    EXPECT_EQ(file.statements[1].account_iban, "");
    EXPECT_EQ(file.statements[1].opening_balance.to_string(), "0");
    ASSERT_EQ(file.statements[1].entries.size(), 1u);
    EXPECT_EQ(file.statements[1].entries[0].credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(file.statements[2].account_iban, "NL02");
    EXPECT_TRUE(file.statements[2].entries.empty());
}

TEST(Mt940Reader, TellsAStatementByItsFirstLines) {
    const struct {
        std::string text;
        bool statement;
        bool tag;
    } cases[] = {
        {":940:\r\n:20:940S240131\r\n:25:NL20RABO0300065264EUR\r\n", true, true},
        {"ABNANL2A\n940\nABNANL2A\n:20:ABN AMRO BANK NV\n:25:417164300\n", true, true},
        {"0000 01INGBNL2AXXXX00001\n940 00\n:20:P1\n:28C:1\n:60F:C240101EUR0,00\n", true, true},
        {"\xEF\xBB\xBF\n\n:20:X\n:61:240101C1,00NTRF\n", true, true},
        // A reference line alone, or the lines in the other order, is not enough.
        {":940:\n:20:X\n", false, true},
        {":25:NL01\n:20:X\n", false, true},
        {"{1:F01RABONL2U}{2:I940}{4:\n", false, true},
        {"Datum,Bedrag\n2024-01-01,:20:\n", false, false},
        {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\n:20:X\n:25:NL01\n", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mt940::looks_like_statement(c.text), c.statement) << c.text;
        EXPECT_EQ(mt940::holds_field_tag(c.text), c.tag) << c.text;
    }
}

// How each form of statement line reads: date, mark and amount.
TEST(Mt940Reader, StatementLineForms) {
    const struct {
        std::string line;
        core::Date date;
        CreditDebit direction;
        std::string amount;
    } cases[] = {
        {"240131C100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"2401310131D100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "100.00"},
        // RC reverses a credit (money leaves the account), RD reverses a debit.
        {"2401310131RC100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "100.00"},
        {"2401310131RD100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"2401310131rd7,5NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "7.5"},
        {"2401310131rc7,5NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "7.5"},
        {"240131RD100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"240131RC100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "100.00"},
        {"2401310131RCE100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "100.00"},
        {"240131c100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"240131d0,01NTRFNONREF12", ymd(2024, 1, 31), CreditDebit::Debit, "0.01"},
        {"2401310201CR100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"XX0131C100,00NTRFNONREF", ymd(2025, 1, 31), CreditDebit::Credit, "100.00"},
        // The transaction type may start with S, N or F; a funds code sits before the amount.
        {"240131C100,00S103NONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"240131C1234,56FCHKNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "1234.56"},
        {"240131CE100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        // A bank's own type code of four capitals ends the amount like S, N or F.
        {"1412051205RC15,67IDXXREF", ymd(2014, 12, 5), CreditDebit::Debit, "15.67"},
        {"141205C15,67IDXX//B1", ymd(2014, 12, 5), CreditDebit::Credit, "15.67"},
        // Without an entry date, a C or D of the type code after a short amount is no mark.
        {"141205D5,67IDXXREF", ymd(2014, 12, 5), CreditDebit::Debit, "5.67"},
        {"141205c5,67IDXXREF", ymd(2014, 12, 5), CreditDebit::Credit, "5.67"},
        {"141205C1,00NDDTNONREF", ymd(2014, 12, 5), CreditDebit::Credit, "1.00"},
    };
    for (const auto& c : cases) {
        const auto file = read_mt940(":25:NL01\n:61:" + c.line + "\n");
        ASSERT_EQ(file.statements.size(), 1u) << c.line;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.line;
        const auto& entry = file.statements[0].entries[0];
        EXPECT_EQ(entry.date(), c.date) << c.line;
        EXPECT_EQ(entry.credit_debit(), c.direction) << c.line;
        EXPECT_EQ(entry.amount().to_string(), c.amount) << c.line;
    }
}

// How the information field and the lines after a statement line give an entry's texts.
TEST(Mt940Reader, InformationFieldRules) {
    const struct {
        std::string lines;  // after ":61:240131C1,00NTRFNONREF//BANKREF"
        std::optional<std::string> name;
        std::optional<std::string> iban;
        std::optional<std::string> bic;
        std::string description;
        std::optional<std::string> reference;
    } cases[] = {
        // Codes on the field's own line are read, each value up to the next code.
        {":86:/NAME/Jansen/IBAN/NL01\n", "Jansen", "NL01", std::nullopt, "/NAME/Jansen/IBAN/NL01", "BANKREF"},
        {":86:/IBAN/NL01ABNA0123/BIC/ABNANL2A/NAME/A/B Holding/\n", "A/B Holding", "NL01ABNA0123", "ABNANL2A",
         "/IBAN/NL01ABNA0123/BIC/ABNANL2A/NAME/A/B Holding/", "BANKREF"},
        // The end-to-end reference replaces the bank's; a remittance text keeps its slashes.
        {":86:/EREF/2024/0017//REMI/Factuur 12/2024/\n", std::nullopt, std::nullopt, std::nullopt, "Factuur 12/2024",
         "2024/0017"},
        {":86:/REMI/USTD//Vrije tekst/\n", std::nullopt, std::nullopt, std::nullopt, "Vrije tekst", "BANKREF"},
        {":86:/REMI/STRD/CUR/1234567890123456/\n", std::nullopt, std::nullopt, std::nullopt, "1234567890123456",
         "BANKREF"},
        // The counterparty as account, bank code, name and place.
        {":86:/CNTP/NL91ABNA0417164300/ABNANL2A/De Vries/Utrecht///REMI/Huur/\n", "De Vries", "NL91ABNA0417164300",
         "ABNANL2A", "Huur", "BANKREF"},
        {":86:/CNTP/NL91ABNA0417164300///Den Haag/\n", std::nullopt, "NL91ABNA0417164300", std::nullopt,
         "/CNTP/NL91ABNA0417164300///Den Haag/", "BANKREF"},
        // Free text before the codes is the description when no remittance text is given.
        {":86:Betaling F123\n/NAME/Klant BV\n", "Klant BV", std::nullopt, std::nullopt, "Betaling F123", "BANKREF"},
        // Lines that do not fill the width are joined with a space, unmarked ones too: the second
        // line of a description is no name.
        {":86:J. Jansen\nP. Pietersen\n", std::nullopt, std::nullopt, std::nullopt, "J. Jansen P. Pietersen",
         "BANKREF"},
        // A second information field of one entry goes on after the first, in order; the codes of
        // both are read as one field.
        {":86:one\n:86:two\n", std::nullopt, std::nullopt, std::nullopt, "one two", "BANKREF"},
        {":86:Betaling F123\n:86:/NAME/Klant BV/IBAN/NL02RABO0123456789\n", "Klant BV", "NL02RABO0123456789",
         std::nullopt, "Betaling F123", "BANKREF"},
        {":86:/REMI/Factuur 7\n/NAME/Smit\n:86:/NAME/Later/\n", "Smit", std::nullopt, std::nullopt, "Factuur 7",
         "BANKREF"},
        // A line after the statement line that holds an account is the counterparty's account;
        // a name after it on that line is the name; the codes of the field go before both.
        {"NL86INGB0002445588\n:86:Huur\n", std::nullopt, "NL86INGB0002445588", std::nullopt, "Huur", "BANKREF"},
        {"0417164300 J. Jansen\n:86:Huur\n", "J. Jansen", "0417164300", std::nullopt, "Huur", "BANKREF"},
        {"P1234567\n", std::nullopt, "P1234567", std::nullopt, "", "BANKREF"},
        {"NL86INGB0002445588\n:86:/IBAN/NL02RABO0123456789/NAME/Smit/\n", "Smit", "NL02RABO0123456789", std::nullopt,
         "/IBAN/NL02RABO0123456789/NAME/Smit/", "BANKREF"},
        {"Bakkerij Jansen\n/TRCD/00100/\n", "Bakkerij Jansen", std::nullopt, std::nullopt, "", "BANKREF"},
        // A place name that looks like a bank code stays text when no message follows it.
        {":86:GIRO 1234567 J JANSEN\nNIJMEGEN\n:62F:C240131EUR1,00\n", std::nullopt, std::nullopt, std::nullopt,
         "GIRO 1234567 J JANSEN NIJMEGEN", "BANKREF"},
        // The statement's own information after its closing balance is no entry's text.
        {":86:Huur\n:62F:C240131EUR1,00\n:86:/SUM/1/0/1,00/0,00/\n", std::nullopt, std::nullopt, std::nullopt, "Huur",
         "BANKREF"},
    };
    for (const auto& c : cases) {
        const auto file = read_mt940(":25:NL99\n:61:240131C1,00NTRFNONREF//BANKREF\n" + c.lines);
        ASSERT_EQ(file.statements.size(), 1u) << c.lines;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.lines;
        const auto& entry = file.statements[0].entries[0];
        EXPECT_EQ(entry.counterparty_name(), c.name) << c.lines;
        EXPECT_EQ(entry.counterparty_iban(), c.iban) << c.lines;
        EXPECT_EQ(entry.counterparty_bic(), c.bic) << c.lines;
        EXPECT_EQ(entry.description(), c.description) << c.lines;
        EXPECT_EQ(entry.reference(), c.reference) << c.lines;
    }
}

// Every refusal text.
TEST(Mt940Reader, Refusals) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {":61:240131C1,00\n", "MT940 :61: line too short: 240131C1,00"},
        {":61:241331C100,00NTRFNONREF\n", "Invalid date in :61:: 241331"},
        {":61:240131X100,00NTRFNONREF\n", "No C/D indicator in :61:: 240131X100,00NTRFNONREF"},
        {":61:240131C1.000,00NTRFNONREF\n", "Invalid amount '1.000.00': Invalid decimal: two decimal points"},
        // A reversal after the entry date is read as a mark: what refuses the line is its amount.
        {":61:2401310131RC12,50EUR//REF\n", "Invalid amount '12.50EUR': Invalid decimal: unknown character"},
        {":61:240131C,NTRFNONREFABCDE\n", "Invalid amount '.': Invalid decimal: no digits found"},
        {":61:240131C-5,00NTRFNONREF\n", "Invalid amount '-5.00': a bank line amount carries no sign"},
        {":60F:C240131\n", "MT940 balance too short: C240131"},
        {":62F:C240131EUR1.064,62\n", "Invalid balance '1.064.62': Invalid decimal: two decimal points"},
        {":60M:C240131EUR\n", "Invalid balance '': Invalid decimal: empty"},
        // An amount is read whole or not at all: a letter inside it, an underscore or a digit
        // past what a decimal keeps refuses the line instead of cutting the amount short.
        {":61:240131C1e3NTRFNONREF\n", "Invalid amount '1e3': Invalid decimal: unknown character"},
        {":61:240131C0x10NTRFNONREF\n", "Invalid amount '0x10': Invalid decimal: unknown character"},
        {":61:240131C1E2NTRFNONREF\n", "Invalid amount '1E2': Invalid decimal: unknown character"},
        {":61:240131C12,50EUR//REF\n", "Invalid amount '12.50EUR': Invalid decimal: unknown character"},
        {":61:240131C1_000,00NTRFNONREF\n", "Invalid amount '1_000.00': Invalid decimal: unknown character"},
        {":61:240131C1__0NTRFNONREF\n", "Invalid amount '1__0': Invalid decimal: unknown character"},
        {":61:240131C1_NTRFNONREF\n", "Invalid amount '1_': Invalid decimal: unknown character"},
        {":61:240131C0,000000000000000000000000000001NTRF\n",
         "Invalid amount '0.000000000000000000000000000001': Invalid decimal: more places than can be kept exactly"},
        {":62F:C240131EUR1_064,62\n", "Invalid balance '1_064.62': Invalid decimal: unknown character"},
        {":60F:C240131EUR12,50x\n", "Invalid balance '12.50x': Invalid decimal: unknown character"},
        // A statement names one currency: its account line and balances alike.
        {":25:NL32INGB0007007015USD\n:60F:C260301EUR1000,00\n",
         "MT940: the account NL32INGB0007007015 is written in USD, its balances in EUR"},
        {":60F:C260301GBP1,00\n:25:NL32INGB0007007015 USD\n",
         "MT940: the account NL32INGB0007007015 is written in USD, its balances in GBP"},
        {":25:NL32INGB0007007015\n:60F:C260301USD1,00\n:62F:C260302EUR1,00\n",
         "MT940: the balances of one statement name two currencies, USD and EUR"},
    };
    for (const auto& c : cases) {
        auto file = mt940::parse(c.text);
        ASSERT_FALSE(file.has_value()) << c.text;
        EXPECT_EQ(file.error().kind(), core::DomainError::Kind::Import);
        EXPECT_EQ(file.error().text(), c.message) << c.text;
    }
}

// A statement line whose transaction type is a bank's own code ("IDXX", no S, N or F) reads its
// amount up to that code, and the statement balances: 100.00 + 40.00 - 15.67 = 124.33.
TEST(Mt940Reader, ABanksOwnTypeCodeEndsTheAmount) {
    const auto file = read_mt940(
        ":20:X\r\n:25:NL01ABNA0000000001\r\n:60F:C141204EUR100,00\r\n"
        ":61:1412051205C40,00NTRFNONREF//B1\r\n:86:Ontvangst\r\n"
        ":61:1412051205RC15,67IDXXREF\r\n:86:Terugboeking\r\n"
        ":62F:C141205EUR124,33\r\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries[1].amount().to_string(), "15.67");
    EXPECT_EQ(s.entries[1].credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(s.entries[1].reference(), std::nullopt);
    EXPECT_EQ(s.entries[1].description(), "Terugboeking");
    core::Decimal running = s.opening_balance;
    for (const auto& e : s.entries) {
        running = *running.checked_add(e.credit_debit() == CreditDebit::Debit ? e.amount().negated() : e.amount());
    }
    EXPECT_EQ(running, s.closing_balance);
    EXPECT_EQ(s.closing_balance.to_string(), "124.33");
}

// Control bytes between messages (DOS's end-of-file 0x1A, a NUL) are white space: they never
// hide the reference line that begins a statement, so no statement and no account's lines are
// lost. Four accounts, each balancing: 100 + 50 = 150, 200 - 20 = 180, -10 + 30 = 20, 0 = 0.
TEST(Mt940Reader, ControlBytesBetweenMessagesHideNoStatement) {
    const std::string first =
        ":20:A\r\n:25:NL01ABNA0000000001\r\n:60F:C240101EUR100,00\r\n:61:240102C50,00NTRFNONREF\r\n"
        ":86:Ontvangst\r\n:62F:C240102EUR150,00\r\n-\r\n";
    const std::string second =
        ":20:B\r\n:25:NL02ABNA0000000002\r\n:60F:C240101EUR200,00\r\n:61:240102D20,00NTRFNONREF\r\n"
        ":62F:C240102EUR180,00\r\n-\r\n";
    const std::string third =
        ":20:C\r\n:25:NL03ABNA0000000003\r\n:60F:D240101EUR10,00\r\n:61:240102C30,00NTRFNONREF\r\n"
        ":62F:C240102EUR20,00\r\n-\r\n";
    const std::string fourth = ":20:D\r\n:25:NL04ABNA0000000004\r\n:60F:C240101EUR0,00\r\n:62F:C240102EUR0,00\r\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"an end-of-file byte before a reference line", first + second + "\x1A" + third + fourth},
        {"an end-of-file byte ending a line", first + second.substr(0, second.size() - 2) + "\x1A" + third + fourth},
        {"a NUL and an end-of-file byte on a line of their own",
         first + std::string("\0\r\n", 3) + second + "\x1A\r\n" + third + fourth + "\x1A"},
        {"between blocks",
         "{4:\r\n" + first + "}\x1A{4:\r\n" + second + "}\x1A{4:\r\n" + third + "}\x1A{4:\r\n" + fourth + "-}\x1A"},
    };
    const std::string accounts[] = {"NL01ABNA0000000001", "NL02ABNA0000000002", "NL03ABNA0000000003",
                                    "NL04ABNA0000000004"};
    const std::string closings[] = {"150.00", "180.00", "20.00", "0.00"};
    for (const auto& c : cases) {
        const auto file = read_mt940(c.text);
        ASSERT_EQ(file.statements.size(), 4u) << c.what;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& s = file.statements[i];
            EXPECT_EQ(s.account_iban, accounts[i]) << c.what;
            EXPECT_EQ(s.entries.size(), i == 3 ? 0u : 1u) << c.what;
            EXPECT_EQ(s.closing_balance.to_string(), closings[i]) << c.what;
            core::Decimal running = s.opening_balance;
            for (const auto& e : s.entries) {
                running =
                    *running.checked_add(e.credit_debit() == CreditDebit::Debit ? e.amount().negated() : e.amount());
            }
            EXPECT_EQ(running, s.closing_balance) << c.what << " statement " << i;
        }
        EXPECT_EQ(file.statements[0].entries[0].description(), "Ontvangst") << c.what;
    }
}

// A carriage return alone ends a line as a line feed and the pair do: older exports end their
// lines with CR, and a statement read from them is the one its LF and CRLF forms give.
TEST(Mt940Reader, EachLineEndReadsTheSameStatement) {
    const std::string lines[] = {":20:STARTUMSE",
                                 ":25:NL91ABNA0417164300",
                                 ":60F:C240102EUR100,00",
                                 ":61:240102D25,00NTRFNONREF//R1",
                                 ":86:/NAME/Jansen BV/REMI/Factuur 2024-001/",
                                 ":61:240103C10,50NTRFNONREF",
                                 ":86:Betaling F123",
                                 "/NAME/Klant BV",
                                 ":62F:C240103EUR85,50"};
    auto joined = [&](std::string_view end) {
        std::string text;
        for (const auto& line : lines) text += line + std::string(end);
        return text;
    };
    const BankStatementFile lf = read_mt940(joined("\n"));
    ASSERT_EQ(lf.statements.size(), 1u);
    ASSERT_EQ(lf.statements[0].entries.size(), 2u);
    EXPECT_EQ(lf.statements[0].entries[0].counterparty_name(), "Jansen BV");
    EXPECT_EQ(lf.statements[0].entries[1].counterparty_name(), "Klant BV");
    EXPECT_EQ(lf.statements[0].entries[1].description(), "Betaling F123");
    EXPECT_EQ(lf.statements[0].closing_balance.to_string(), "85.50");
    for (const std::string_view end : {"\r", "\r\n", "\r\r\n"}) {
        EXPECT_EQ(read_mt940(joined(end)), lf) << "line end of " << end.size() << " bytes";
    }
    // Lines of a CR file are cut at the width like any other: the second goes straight on.
    const std::string cut = std::string(65, 'A');
    const auto wide = read_mt940(":25:NL01\r:61:240131C1,00NTRFNONREF\r:86:" + cut + "\rBC\r");
    ASSERT_EQ(wide.statements.size(), 1u);
    EXPECT_EQ(wide.statements[0].entries[0].description(), cut + "BC");
}

// A statement that gives its balances but no account line and no entries is still one.
TEST(Mt940Reader, AStatementOfBalancesAloneIsKept) {
    const auto file = read_mt940(
        ":20:A\n:25:NL01\n:61:240102C1,00NTRFNONREF\n:20:B\n:60F:C240102EUR1,00\n"
        ":62F:C240102EUR1,00\n");
    ASSERT_EQ(file.statements.size(), 2u);
    EXPECT_EQ(file.statements[1].account_iban, "");
    EXPECT_EQ(file.statements[1].opening_balance.to_string(), "1.00");
    EXPECT_TRUE(file.statements[1].entries.empty());
}

// Whether a whole text holds a statement, however much text stands before it.
TEST(Mt940Reader, HoldsAStatementAnywhere) {
    std::string history = "Change History\n";
    for (int i = 0; i < 40; ++i)
        history += "2014-12-0" + std::to_string(i % 9 + 1) + " regel " + std::to_string(i) + "\n";
    EXPECT_FALSE(mt940::looks_like_statement(history + ":20:X\n:25:NL01\n"));
    EXPECT_TRUE(mt940::holds_statement(history + ":20:X\n:25:NL01\n"));
    EXPECT_TRUE(mt940::holds_statement(history + ":20:X\n:28C:1\n:60M:C240101EUR0,00\n"));
    EXPECT_TRUE(mt940::holds_statement(history + ":20:X\n:61:240101C1,00NTRF\n"));
    EXPECT_FALSE(mt940::holds_statement(history + ":25:NL01\n:20:X\n"));
    EXPECT_FALSE(mt940::holds_statement(history + ":20:X\n"));
    EXPECT_FALSE(mt940::holds_statement("Datum,Bedrag\n2024-01-01,:20:\n2024-01-02,:25:\n"));
}

TEST(Mt940Reader, ALeadingByteOrderMarkIsSkipped) {
    const std::string body = ":20:940S240131\n:25:NL01\n:61:240131C1,00NTRFNONREF\n";
    const auto with_mark = read_mt940("\xEF\xBB\xBF" + body);
    EXPECT_EQ(with_mark, read_mt940(body));
    ASSERT_EQ(with_mark.statements.size(), 1u);
    EXPECT_EQ(with_mark.statements[0].entries.size(), 1u);
}

TEST(Mt940Reader, TheStatementsOfOneFileAreBounded) {
    std::string blocks;
    for (std::size_t i = 0; i < import_export::bank::max_file_statements; ++i) blocks += "{4:\n:25:N\n";
    EXPECT_EQ(read_mt940(blocks).statements.size(), import_export::bank::max_file_statements);
    auto refused = mt940::parse(blocks + "{4:\n:25:N\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "MT940: more than 20000 statements in one file");
    // Blocks without account or entries give no statement and count for nothing.
    EXPECT_EQ(read_mt940(blocks + "{4:{4:{4:").statements.size(), import_export::bank::max_file_statements);
}

TEST(Mt940Reader, BalancesKeepTheirSign) {
    EXPECT_EQ(mt940::parse_balance("C240131EUR1064,62")->to_string(), "1064.62");
    EXPECT_EQ(mt940::parse_balance("D240131EUR1064,62")->to_string(), "-1064.62");
    EXPECT_EQ(mt940::parse_balance("d240131EUR0,00")->to_string(), "0.00");
}

// ING, Knab and Triodos write 65 characters a line counting the ":86:" tag, so a first line of
// 65 with its tag was cut inside a value and goes on straight; ABN AMRO and Rabobank give the
// first line 65 after the tag (ReadsTheRabobankLayout), and a line of neither width ended at a
// word.
TEST(Mt940Reader, AFirstInformationLineCutAtTheWidthWithItsTagGoesOnStraight) {
    const struct {
        const char* what;
        std::string first;  // the :86: line
        std::size_t width;  // of the first line, tag included
        std::string next;
        std::optional<std::string> name;
        std::optional<std::string> bic;
        std::string description;
    } cases[] = {
        {"ING, cut inside the bank code", ":86:/EREF/EV12341REP1231456T1234//CNTP/NL32INGB0000012345/INGBNL2", 65,
         "A/J.Janssen///REMI/USTD//Factuurnr. 1212127756/", "J.Janssen", "INGBNL2A", "Factuurnr. 1212127756"},
        {"ING, cut inside the name", ":86:/EREF/20140813-000123//CNTP/NL32INGB0000012345/INGBNL2A/Bakke", 65,
         "rij Van Dijk BV///REMI/USTD//18-08-2014/", "Bakkerij Van Dijk BV", "INGBNL2A", "18-08-2014"},
        {"Knab, free text cut inside a date", ":86:Overboeking spaarrekening NL65KNAB0123456789 uitgevoerd 18-08", 65,
         "-2014", std::nullopt, std::nullopt, "Overboeking spaarrekening NL65KNAB0123456789 uitgevoerd 18-08-2014"},
        {"a shorter line ended at a word", ":86:Geldautomaat 14:05 pasnr. 012 Amsterdam Centraal Station", 60, "Oost",
         std::nullopt, std::nullopt, "Geldautomaat 14:05 pasnr. 012 Amsterdam Centraal Station Oost"},
        {"a line between the widths", ":86:BEA  NR:00AB12   14.05.14/12.30 Albert Heijn 1234 AMSTERDAM,PAS", 67, "012",
         std::nullopt, std::nullopt, "BEA  NR:00AB12   14.05.14/12.30 Albert Heijn 1234 AMSTERDAM,PAS 012"},
        {"a full line ending in a blank", ":86:Overboeking naar spaarrekening NL65KNAB0123456789 gedaan per ", 65,
         "18-08-2014", std::nullopt, std::nullopt,
         "Overboeking naar spaarrekening NL65KNAB0123456789 gedaan per 18-08-2014"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.first.size(), c.width) << c.what;
        const auto file = read_mt940(
            ":20:P140220000000001\r\n:25:NL69INGB0123456789EUR\r\n:60F:C140219EUR0,00\r\n"
            ":61:1402200220C1,56NTRFEREF//00000000001005\r\n" +
            c.first + "\r\n" + c.next + "\r\n:62F:C140220EUR1,56\r\n");
        ASSERT_EQ(file.statements.size(), 1u) << c.what;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.what;
        const auto& entry = file.statements[0].entries[0];
        EXPECT_EQ(entry.counterparty_name(), c.name) << c.what;
        EXPECT_EQ(entry.counterparty_bic(), c.bic) << c.what;
        EXPECT_EQ(entry.description(), c.description) << c.what;
    }
}

// Rabobank's layout before 2014, under its ":940:" line: the counterparty's account and name on
// the statement line itself, zeros where there is none; the information field is the text.
TEST(Mt940Reader, ReadsRabobanksLayoutBefore2014) {
    const auto file = read_mt940(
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
        read_mt940(":20:X\r\n:25:1234567890\r\n:61:121001D000000000050,00N0701313131319      J. DOE\r\n");
    ASSERT_EQ(other.statements.size(), 1u);
    EXPECT_EQ(other.statements[0].entries[0].counterparty_iban(), std::nullopt);
    EXPECT_EQ(other.statements[0].entries[0].counterparty_name(), std::nullopt);
}

// Triodos's older layout: its name before the account on the account line, and the information
// field in subfields (>10 the counterparty's account, >20 and on the text joined, >31 an account
// and >32, >33 the name).
TEST(Mt940Reader, ReadsTriodossSubfieldLayout) {
    const auto file = read_mt940(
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
        const auto file = read_mt940(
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

}  // namespace

// Triodos cuts the text of its subfields at 27 characters anywhere in a word, so the pieces go on
// straight; a placeholder of zeros in >10 is no account, its IBAN layout gives the bank code in
// >20 and the IBAN in >21, and the statement's own account (here in >31) is nobody's
// counterparty.
TEST(Mt940Reader, ReadsTriodossCutSubfieldsAndItsIbanLayout) {
    const auto file = read_mt940(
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
    const auto file = read_mt940(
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
    const auto file = read_mt940(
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
        const auto file = read_mt940(c.text);
        ASSERT_EQ(file.statements.size(), 1u) << c.text;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.text;
        EXPECT_EQ(file.statements[0].entries[0].counterparty_iban(), c.iban) << c.text;
    }
}
