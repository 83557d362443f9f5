// The MT940 reader's statement and line rules, its currencies and its refusals.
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
        // Three letters that name no currency stay the account's, unless a whole IBAN stands
        // before them (NL91ABNA0417164300's check digits hold, NL01ABNA0000000001's do not).
        {"0417164300ABC", "EUR", "0417164300ABC", "EUR"},
        {"NL01ABNA0000000001ABC", "EUR", "NL01ABNA0000000001ABC", "EUR"},
        {"NL91ABNA0417164300ABC", "ABC", "NL91ABNA0417164300", "ABC"},
        {"ABNANL2A/NL91ABNA0417164300XYZ", "XYZ", "NL91ABNA0417164300", "XYZ"},
        // A withdrawn currency is a currency still: a guilder account of before 2002.
        {"NL91ABNA0417164300 NLG", "NLG", "NL91ABNA0417164300", "NLG"},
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

}  // namespace
