// The MT940 reader on statements shaped like those of the large Dutch banks, its line rules and
// its refusals.
#include <gtest/gtest.h>

#include <string>

#include "formats/bank/mt940.hpp"

namespace {

namespace mt940 = import_export::bank::mt940;
using import_export::bank::BankStatementFile;
using import_export::bank::CreditDebit;
using import_export::bank::SourceFormat;

core::Date ymd(int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }

BankStatementFile read_ok(std::string_view text) {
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
    ":62F:C240201EUR1052,12\r\n"
    "-}\r\n";

TEST(Mt940Reader, ReadsBlocksOfTheLargeBanks) {
    const auto file = read_ok(two_messages);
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
    EXPECT_EQ(paid.description(), "Energie januari 2024");
    // The unmarked line names the party; the block trailer does not.
    EXPECT_EQ(paid.counterparty_name(), "Energiebedrijf Noord");

    const auto& second = file.statements[1];
    EXPECT_EQ(second.account_iban, "NL20RABO0300065264");
    ASSERT_EQ(second.entries.size(), 1u);
    // A lower-case reversal mark reads like RD; "//" at the end gives an empty reference.
    EXPECT_EQ(second.entries[0].credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(second.entries[0].amount().to_string(), "12.50");
    EXPECT_EQ(second.entries[0].reference(), "");
    EXPECT_EQ(second.entries[0].counterparty_name(), std::nullopt);
}

TEST(Mt940Reader, WithoutBlocksTheWholeTextIsOneStatement) {
    const auto file = read_ok(
        ":25:NL69INGB0123456789\n:60M:C240101EUR0,00\n:61:240102C1,00NTRFNONREF\n"
        ":25:NL69INGB0123456789EUR\n:61:240101D2,00NTRFNONREF\n:62M:C240102EUR-1,00\n");
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.entries.size(), 2u);
    // First and last entry in file order, not the earliest and latest date.
    EXPECT_EQ(s.from_date, ymd(2024, 1, 2));
    EXPECT_EQ(s.to_date, ymd(2024, 1, 1));
    EXPECT_EQ(s.closing_balance.to_string(), "-1.00");

    EXPECT_TRUE(read_ok("").statements.empty());
    EXPECT_TRUE(read_ok("{1:F01}{4:\n:20:X\n-}").statements.empty());
    const auto no_lines = read_ok(":25:NL69INGB0123456789 USD\n:60F:C240101EUR5,00\n");
    ASSERT_EQ(no_lines.statements.size(), 1u);
    EXPECT_EQ(no_lines.statements[0].account_iban, "NL69INGB0123456789 USD");
    EXPECT_EQ(no_lines.statements[0].from_date, std::nullopt);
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
        {"2401310131RC100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"2401310131rd7,5NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "7.5"},
        {"240131RD100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Debit, "100.00"},
        {"240131c100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"240131d0,01NTRFNONREF12", ymd(2024, 1, 31), CreditDebit::Debit, "0.01"},
        {"2401310201CR100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"XX0131C100,00NTRFNONREF", ymd(2025, 1, 31), CreditDebit::Credit, "100.00"},
        // The transaction type may start with S, N or F; a funds code sits before the amount.
        {"240131C100,00S103NONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
        {"240131C1234,56FCHKNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "1234.56"},
        {"240131CE100,00NTRFNONREF", ymd(2024, 1, 31), CreditDebit::Credit, "100.00"},
    };
    for (const auto& c : cases) {
        const auto file = read_ok(":25:NL01\n:61:" + c.line + "\n");
        ASSERT_EQ(file.statements.size(), 1u) << c.line;
        ASSERT_EQ(file.statements[0].entries.size(), 1u) << c.line;
        const auto& entry = file.statements[0].entries[0];
        EXPECT_EQ(entry.date(), c.date) << c.line;
        EXPECT_EQ(entry.credit_debit(), c.direction) << c.line;
        EXPECT_EQ(entry.amount().to_string(), c.amount) << c.line;
    }
}

TEST(Mt940Reader, ContinuationLineRules) {
    auto entry = [](std::string_view lines) {
        const auto file = read_ok(":25:NL01\n:61:240131C1,00NTRFNONREF\n" + std::string(lines));
        return file.statements.at(0).entries.at(0);
    };
    // Markers on the :86: line itself are not looked for.
    const auto on_tag = entry(":86:/NAME/Jansen/IBAN/NL01\n");
    EXPECT_EQ(on_tag.counterparty_name(), std::nullopt);
    EXPECT_EQ(on_tag.description(), "/NAME/Jansen/IBAN/NL01");
    // An IBAN line runs to the end; after another marker it stops at the next slash.
    EXPECT_EQ(entry("/IBAN/NL01ABNA0123/BIC/ABNANL2A\n").counterparty_iban(), "NL01ABNA0123/BIC/ABNANL2A");
    EXPECT_EQ(entry("/TRTP/SEPA/IBAN/NL01ABNA0123/BIC/ABNANL2A\n").counterparty_iban(), "NL01ABNA0123");
    const auto name_inside = entry("/EREF/123/NAME/De Vries\n");
    EXPECT_EQ(name_inside.counterparty_name(), "De Vries");
    // The first unmarked line names the party; a later one does not replace it.
    EXPECT_EQ(entry("J. Jansen\nP. Pietersen\n").counterparty_name(), "J. Jansen");
    EXPECT_EQ(entry("/TRCD/00100/\n").counterparty_name(), std::nullopt);
    // A second :86: replaces the description; REMI sets it.
    EXPECT_EQ(entry(":86:one\n:86:two\n").description(), "two");
    EXPECT_EQ(entry(":86:one\n/REMI/Factuur 12\n").description(), "Factuur 12");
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
        {":61:240131C,NTRFNONREFABCDE\n", "Invalid amount '.': Invalid decimal: no digits found"},
        {":61:240131C-5,00NTRFNONREF\n", "Invalid amount '-5.00': a bank line amount carries no sign"},
        {":60F:C240131\n", "MT940 balance too short: C240131"},
        {":62F:C240131EUR1.064,62\n", "Invalid balance '1.064.62': Invalid decimal: two decimal points"},
        {":60M:C240131EUR\n", "Invalid balance '': Invalid decimal: empty"},
        // An amount is read whole or not at all: a letter inside it, an underscore or a digit
        // past what a decimal keeps refuses the line instead of cutting the amount short.
        {":61:240131C1e3NTRFNONREF\n", "Invalid amount '1e3': Invalid decimal: unknown character"},
        {":61:240131C0x10NTRFNONREF\n", "Invalid amount '0x10': Invalid decimal: unknown character"},
        {":61:240131C12,50EUR//REF\n", "Invalid amount '12.50EUR': Invalid decimal: unknown character"},
        {":61:240131C1_000,00NTRFNONREF\n", "Invalid amount '1_000.00': Invalid decimal: unknown character"},
        {":61:240131C1__0NTRFNONREF\n", "Invalid amount '1__0': Invalid decimal: unknown character"},
        {":61:240131C1_NTRFNONREF\n", "Invalid amount '1_': Invalid decimal: unknown character"},
        {":61:240131C0,000000000000000000000000000001NTRF\n",
         "Invalid amount '0.000000000000000000000000000001': Invalid decimal: more places than can be kept exactly"},
        {":62F:C240131EUR1_064,62\n", "Invalid balance '1_064.62': Invalid decimal: unknown character"},
        {":60F:C240131EUR12,50x\n", "Invalid balance '12.50x': Invalid decimal: unknown character"},
    };
    for (const auto& c : cases) {
        auto file = mt940::parse(c.text);
        ASSERT_FALSE(file.has_value()) << c.text;
        EXPECT_EQ(file.error().kind(), core::DomainError::Kind::Import);
        EXPECT_EQ(file.error().text(), c.message) << c.text;
    }
}

TEST(Mt940Reader, ALeadingByteOrderMarkIsSkipped) {
    const std::string body = ":20:940S240131\n:25:NL01\n:61:240131C1,00NTRFNONREF\n";
    const auto with_mark = read_ok("\xEF\xBB\xBF" + body);
    EXPECT_EQ(with_mark, read_ok(body));
    ASSERT_EQ(with_mark.statements.size(), 1u);
    EXPECT_EQ(with_mark.statements[0].entries.size(), 1u);
}

TEST(Mt940Reader, TheStatementsOfOneFileAreBounded) {
    std::string blocks;
    for (std::size_t i = 0; i < import_export::bank::max_file_statements; ++i) blocks += "{4:\n:25:N\n";
    EXPECT_EQ(read_ok(blocks).statements.size(), import_export::bank::max_file_statements);
    auto refused = mt940::parse(blocks + "{4:\n:25:N\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "MT940: more than 20000 statements in one file");
    // Blocks without account or entries give no statement and count for nothing.
    EXPECT_EQ(read_ok(blocks + "{4:{4:{4:").statements.size(), import_export::bank::max_file_statements);
}

TEST(Mt940Reader, BalancesKeepTheirSign) {
    EXPECT_EQ(mt940::parse_balance("C240131EUR1064,62")->to_string(), "1064.62");
    EXPECT_EQ(mt940::parse_balance("D240131EUR1064,62")->to_string(), "-1064.62");
    EXPECT_EQ(mt940::parse_balance("d240131EUR0,00")->to_string(), "0.00");
}

}  // namespace
