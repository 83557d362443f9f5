// The CSV statement reader: bank exports read through the built-in profiles, RFC 4180 quoting,
// line numbering, directions, the date patterns and the refusal texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "formats/bank/csv_statement.hpp"
#include "support/values.hpp"

namespace {

namespace csv = import_export::bank::csv_bank;
using import_export::bank::BankStatementFile;
using import_export::bank::CreditDebit;
using import_export::bank::SourceFormat;

using test_support::ymd;

// Tests take their columns from the built-in profile itself, so a change to a profile's columns
// shows up here. `it` points into the local `profiles`, which therefore has to live until the
// conversion is done.
csv::CsvLayout profile_layout(std::string_view id) {
    const auto profiles = csv::builtin_profiles();
    const auto it = std::ranges::find(profiles, id, &csv::BankProfile::id);
    EXPECT_NE(it, profiles.end()) << id;
    return csv::layout_from_profile(*it);
}

// A refusal is recorded as a failure with its text, and an empty file is returned so that the
// caller goes on. Gtest's ASSERT macros cannot be used here, since they need a function that
// returns void.
BankStatementFile read_csv_ok(std::string_view text, const csv::CsvLayout& layout, std::string_view iban = "") {
    auto file = csv::parse_csv(text, layout, iban);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().text());
    return file ? *file : BankStatementFile{};
}

// Returns the refusal text for comparison. A text that is read gives "(read)", which equals none
// of the expected messages, so a wrongly accepted input fails the caller's check. The error kind
// is checked here once for all callers.
std::string csv_refusal(std::string_view text, const csv::CsvLayout& layout) {
    auto file = csv::parse_csv(text, layout, "");
    if (file) return "(read)";
    EXPECT_EQ(file.error().kind(), core::DomainError::Kind::Import);
    return file.error().text();
}

TEST(CsvStatementReader, ReadsAnIngExportWithQuotedFields) {
    // ING: semicolons, every field quoted, an Af/Bij column, a name holding the separator and a
    // description holding quotes and a line break.
    const std::string text =
        "\"Datum\";\"Naam / Omschrijving\";\"Rekening\";\"Tegenrekening\";\"Code\";\"Af Bij\";\"Bedrag (EUR)\";"
        "\"Mutatiesoort\";\"Mededelingen\"\r\n"
        "\"20240130\";\"Gouden Leeuw; Hotel & Restaurant\";\"NL69INGB0123456789\";\"NL20RABO0300065264\";\"OV\";"
        "\"Bij\";\"2500,00\";\"Overschrijving\";\"Factuur \"\"2024-0012\"\"\"\r\n"
        "\"20240131\";\"Energiebedrijf Noord\";\"NL69INGB0123456789\";\"\";\"IC\";\"Af\";\"184,98\";\"Incasso\";"
        "\"Energie januari\r\nKenmerk 8812\"\r\n"
        "\"20240131\";\"Kasopname\";\"NL69INGB0123456789\";\"  \";\"GM\";\"Af\";\"50,00\";\"Geldautomaat\";\"\"\r\n";
    // The IBAN handed in is the same as the one in the export's "Rekening" column, so the account
    // check below does not tell which of the two was used.
    const auto file = read_csv_ok(text, profile_layout("ing"), "NL69INGB0123456789");
    EXPECT_EQ(file.source_format, SourceFormat::Csv);
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL69INGB0123456789");
    EXPECT_EQ(s.currency, "EUR");
    // The export has no balance column, so the opening balance stays a plain zero, without
    // decimals.
    EXPECT_EQ(s.opening_balance.to_string(), "0");
    // No period is stated in the export either: the dates come from the entries, the first on 30
    // January and the last two on 31 January.
    EXPECT_EQ(s.from_date, ymd(2024, 1, 30));
    EXPECT_EQ(s.to_date, ymd(2024, 1, 31));
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].counterparty_name(), "Gouden Leeuw; Hotel & Restaurant");
    EXPECT_EQ(s.entries[0].counterparty_iban(), "NL20RABO0300065264");
    EXPECT_EQ(s.entries[0].credit_debit(), CreditDebit::Credit);
    // The decimal comma becomes a point and the two places are kept, so "2500,00" gives "2500.00"
    // and not "2500".
    EXPECT_EQ(s.entries[0].amount().to_string(), "2500.00");
    EXPECT_EQ(s.entries[0].description(), "Factuur \"2024-0012\"");
    EXPECT_EQ(s.entries[1].credit_debit(), CreditDebit::Debit);
    // The line break inside the quotes belongs to the field and keeps both its characters,
    // carriage return and line feed.
    EXPECT_EQ(s.entries[1].description(), "Energie januari\r\nKenmerk 8812");
    EXPECT_EQ(s.entries[1].counterparty_iban(), std::nullopt);
    // A blank counterparty is absent.
    EXPECT_EQ(s.entries[2].counterparty_iban(), std::nullopt);
    // An empty description is an empty string, while the entry id and the reference, for which
    // this layout gives no value, are absent.
    EXPECT_EQ(s.entries[2].description(), "");
    EXPECT_EQ(s.entries[2].entry_id(), std::nullopt);
    EXPECT_EQ(s.entries[2].reference(), std::nullopt);
}

TEST(CsvStatementReader, ReadsSignedAmountsWithoutHeader) {
    // Rabobank-like: no header, signed amounts, the name in column 9 written "surname, initials".
    // Amounts are quoted because they hold the separator.
    const std::string line1 =
        "NL20RABO0300065264,EUR,RABONL2U,000000000000007731,2024-02-29,2024-02-29,\"-12,50\","
        "\"+0,00\",NL02ABNA0123456789,\"Berg, J. van der\",,,,,,,,,Inkoop\n";
    // The amount stands in column 6, counted from 0, and the signed value after it must not be
    // used. Here the amount is "0,00" and its neighbour "-12,50": taking the wrong column would
    // give a debit of 12.50.
    const std::string line2 =
        "NL20RABO0300065264,EUR,RABONL2U,000000000000007732,2024-03-01,2024-03-01,\"0,00\","
        "\"-12,50\",,Nul,,,,,,,,,Nulboeking\n";
    const auto file = read_csv_ok(line1 + line2, profile_layout("rabo"));
    const auto& entries = file.statements.at(0).entries;
    // Two entries from two lines show that the first line was read as data and not dropped as a
    // header.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].credit_debit(), CreditDebit::Debit);
    // The minus sign goes into the direction and the amount itself is kept positive: "-12,50" is a
    // debit of 12.50.
    EXPECT_EQ(entries[0].amount().to_string(), "12.50");
    EXPECT_EQ(entries[0].counterparty_name(), "Berg, J. van der");
    EXPECT_EQ(entries[0].counterparty_iban(), "NL02ABNA0123456789");
    EXPECT_EQ(entries[0].description(), "Inkoop");
    // Zero without a minus sign counts as a credit.
    EXPECT_EQ(entries[1].credit_debit(), CreditDebit::Credit);
    EXPECT_EQ(entries[1].amount().to_string(), "0.00");
}

TEST(CsvStatementReader, DirectionFromTheIndicatorColumn) {
    csv::CsvLayout layout = csv::CsvLayout::default_layout();
    // With unsigned amounts the indicator column decides the direction. The other columns stay at
    // their defaults, so the two empty fields in the lines below bring the indicator to index 5.
    layout.amount_is_signed = false;
    layout.credit_debit_column = 5;
    // The spellings are compared exactly: "Af" and "af" are debits, but "AF" is not among them and
    // falls to credit, as does any other value in this table.
    const struct {
        std::string indicator;
        CreditDebit direction;
    } cases[] = {{"Af", CreditDebit::Debit},    {"af", CreditDebit::Debit},    {"D", CreditDebit::Debit},
                 {"Debet", CreditDebit::Debit}, {"debet", CreditDebit::Debit}, {"Bij", CreditDebit::Credit},
                 {"AF", CreditDebit::Credit},   {"C", CreditDebit::Credit}};
    for (const auto& c : cases) {
        // The amount is written as -3 on purpose: its sign must neither decide the direction nor
        // survive in the amount. With "Bij" the line is a credit of 3, with "Af" a debit of 3.
        const auto file = read_csv_ok("h\n2024-01-02,-3,x,,," + c.indicator + "\n", layout);
        const auto& entry = file.statements.at(0).entries.at(0);
        EXPECT_EQ(entry.credit_debit(), c.direction) << c.indicator;
        EXPECT_EQ(entry.amount().to_string(), "3") << c.indicator;
    }
    // A line without the indicator field is a credit.
    EXPECT_EQ(read_csv_ok("h\n2024-01-02,3,x\n", layout).statements[0].entries[0].credit_debit(), CreditDebit::Credit);
}

TEST(CsvStatementReader, LinesAndRecords) {
    const auto layout = csv::CsvLayout::default_layout();
    // Only a header: one statement without entries.
    const auto empty = read_csv_ok("Datum,Bedrag,Omschrijving\n", layout);
    // A file without entries is no refusal. It still has its one statement, and with no entry to
    // take a date from, the period is absent.
    ASSERT_EQ(empty.statements.size(), 1u);
    EXPECT_TRUE(empty.statements[0].entries.empty());
    EXPECT_EQ(empty.statements[0].from_date, std::nullopt);
    // Blank lines are skipped and later lines keep their numbers; a record spanning lines
    // counts from its first.
    EXPECT_EQ(csv_refusal("h\n2024-01-01,1,a\n\n   \n2024-01-01,x,b\n", layout),
              "Line 5: invalid amount 'x': Invalid decimal: unknown character");
    EXPECT_EQ(csv_refusal("h\n2024-01-01,1,\"a\nb\"\n2024-01-01,x,b\n", layout),
              "Line 4: invalid amount 'x': Invalid decimal: unknown character");
    // Carriage returns alone do not end a line: with a header nothing is left.
    EXPECT_TRUE(read_csv_ok("h\r2024-01-01,1,a\r2024-01-02,2,b\r", layout).statements[0].entries.empty());
    // A byte-order mark does not stick to the first field.
    const auto bom = [] {
        csv::CsvLayout l = csv::CsvLayout::default_layout();
        // Without a header the mark stands right before the date. With one it would sit in the
        // skipped line and the test would show nothing.
        l.has_header = false;
        return l;
    }();
    // The literal is split after the mark because a hex escape takes every hex digit that follows:
    // "\xBF2024" would be read as one escape.
    EXPECT_EQ(read_csv_ok("\xEF\xBB\xBF"
                          "2024-01-02,1,a\n",
                          bom)
                  .statements[0]
                  .entries.size(),
              1u);
    // Tab-separated: a leading empty field keeps its place.
    csv::CsvLayout tabs = csv::CsvLayout::default_layout();
    tabs.delimiter = U'\t';
    tabs.date_column = 2;
    tabs.date_format = "%Y%m%d";
    tabs.amount_column = 3;
    tabs.description_column = 4;
    // The default name column is 3, which holds the amount in this layout, so it has to be cleared
    // or the amount would also be read as a name.
    tabs.counterparty_name_column = std::nullopt;
    tabs.counterparty_iban_column = 1;
    // The line splits into an empty field 0, the account, the date, the amount and the text. If
    // the leading tab were trimmed as white space, all columns would move up by one and "-4,10"
    // would be read as the date.
    const auto tabbed = read_csv_ok("h\n\tNL01ABNA\t20240102\t-4,10\tPin betaling\n", tabs);
    const auto& pin = tabbed.statements.at(0).entries.at(0);
    // The value is far too short for a real IBAN and still comes through: the reader takes the
    // field as it stands.
    EXPECT_EQ(pin.counterparty_iban(), "NL01ABNA");
    EXPECT_EQ(pin.amount().to_string(), "4.10");
    EXPECT_EQ(pin.credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(pin.description(), "Pin betaling");
}

// Every refusal text, one bad file each (default layout: header, date 0, amount 1, text 2).
TEST(CsvStatementReader, Refusals) {
    const auto layout = csv::CsvLayout::default_layout();
    // A negative index reaches the reader unchanged and is refused like a column the line does not
    // have, with the index in the message.
    csv::CsvLayout negative = layout;
    negative.description_column = -1;
    // This pattern has no separators: %Y takes "2024" from "2024-01-02" and %m then meets the
    // hyphen, hence the message about invalid characters.
    csv::CsvLayout ymd_compact = layout;
    ymd_compact.date_format = "%Y%m%d";
    // Messages quote an amount after its comma has become a point, so "1.234,56" is reported as
    // '1.234.56' with two points. The pattern can also take part of a date: from "02-01-2024" it
    // reads year 02, month 01 and day 20, and the "24" left over is the trailing input.
    const struct {
        std::string text;
        csv::CsvLayout layout;
        std::string message;
    } cases[] = {
        {"h\n2024-01-02,\"1.234,56\",x\n", layout,
         "Line 2: invalid amount '1.234.56': Invalid decimal: two decimal points"},
        {"h\n2024-01-02,,x\n", layout, "Line 2: invalid amount '': Invalid decimal: empty"},
        {"h\n2024-01-02,-,x\n", layout, "Line 2: invalid amount '-': Invalid decimal: no digits found"},
        {"h\n2024-01-02,1\n", layout, "Line 2: column 2 not found"},
        {"h\n\n2024-01-02\n", layout, "Line 3: column 1 not found"},
        {"h\n2024-01-02,1,x\n", negative, "Line 2: column -1 not found"},
        {"h\n2024-01-02,1,x\n", ymd_compact, "Line 2: invalid date '2024-01-02': input contains invalid characters"},
        {"h\n02-01-2024,1,x\n", layout, "Line 2: invalid date '02-01-2024': trailing input"},
        {"h\n2024-00-10,1,x\n", layout, "Line 2: invalid date '2024-00-10': input is out of range"},
        {"h\n2024-01,1,x\n", layout, "Line 2: invalid date '2024-01': premature end of input"},
        {"h\n2024-01-02x,1,x\n", layout, "Line 2: invalid date '2024-01-02x': trailing input"},
        {"h\n2024-02-30,1,x\n", layout, "Line 2: invalid date '2024-02-30': input is out of range"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_refusal(c.text, c.layout), c.message) << c.text;
}

// An amount is read whole or refused: one underscore between two digits is a digit separator,
// anything else that is no part of a decimal refuses the line.
TEST(CsvStatementReader, AmountsAreReadWholeOrRefused) {
    const auto layout = csv::CsvLayout::default_layout();
    // Places beyond what can be kept are cut when they hold zeros, since nothing is lost. A 1 in
    // such a place would be lost, so that amount is refused.
    const struct {
        std::string field;
        std::string read;  // the entry's amount, or the refusal
    } cases[] = {
        {"1_000,50", "1000.50"},
        {"-1_000_000", "1000000"},
        {"1__0", "Line 2: invalid amount '1__0': Invalid decimal: unknown character"},
        {"1_", "Line 2: invalid amount '1_': Invalid decimal: unknown character"},
        {"_1", "Line 2: invalid amount '_1': Invalid decimal: unknown character"},
        {"1_,5", "Line 2: invalid amount '1_.5': Invalid decimal: unknown character"},
        {"1e3", "Line 2: invalid amount '1e3': Invalid decimal: unknown character"},
        {"0,000000000000000000000000000001",
         "Line 2: invalid amount '0.000000000000000000000000000001': Invalid decimal: more places than can be kept "
         "exactly"},
        {"0,10000000000000000000000000000000", "0.1000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The field is quoted because the comma is both the decimal sign and the separator here.
        // The parser is called directly, as the table mixes amounts that are read with refusals.
        auto file = csv::parse_csv("h\n2024-01-02,\"" + c.field + "\",x\n", layout, "");
        EXPECT_EQ(file ? file->statements.at(0).entries.at(0).amount().to_string() : file.error().text(), c.read);
    }
}

TEST(CsvStatementReader, AByteOrderMarkBeforeAQuotedHeaderIsSkipped) {
    csv::CsvLayout layout = csv::CsvLayout::default_layout();
    layout.has_header = false;
    // The mark has to go before the reader looks for an opening quote. Otherwise the first field
    // would not count as quoted and its quotes would end up in the date.
    const auto file = read_csv_ok("\xEF\xBB\xBF\"2024-01-02\",\"1,00\",\"a\"\n", layout);
    ASSERT_EQ(file.statements.at(0).entries.size(), 1u);
    EXPECT_EQ(file.statements[0].entries[0].date(), ymd(2024, 1, 2));
}

// The record reader keeps views of the columns asked for and a position, nothing per field.
TEST(CsvRecordReader, KeepsTheAskedColumnsOfEachRecord) {
    const std::string text =
        "a, \"b,\"\"c\"\"\"x ,d\r\n"
        "\"two\nlines\",e\n"
        "   \n"
        "\"open,f\n"
        "g,\n";
    csv::CsvRecordReader reader(text, U',');
    // Each slot in `fields` answers the index at the same place in `columns`. The -1 matches no
    // field, so the middle slot stays empty throughout.
    const std::array<std::int32_t, 3> columns{1, -1, 2};
    std::array<std::optional<csv::CsvField>, 3> fields;
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& field : fields) out.push_back(field ? csv::field_text(*field) : "<none>");
        return out;
    };
    using V = std::vector<std::string>;

    auto head = reader.next(columns, fields);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->line, 1u);
    // The count covers all fields of the record, also column 0, which was not asked for.
    EXPECT_EQ(head->field_count, 3u);
    // A quoted field keeps the separator and one quote of each pair, and what follows its
    // closing quote; the carriage return before the line feed is dropped.
    EXPECT_EQ(texts(), (V{"b,\"c\"x ", "<none>", "d"}));

    head = reader.next(columns, fields);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->line, 2u);
    // This record has two fields, so column 2 is missing. Its slot must be cleared, or the "d" of
    // the record before would still be there.
    EXPECT_EQ(texts(), (V{"e", "<none>", "<none>"}));

    head = reader.next(columns, fields);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->line, 4u);
    // The record reader hands out a blank line with a flag instead of skipping it; the statement
    // parser is the one that passes over it.
    EXPECT_TRUE(head->blank);

    // A quote that never closes is text, up to the separator.
    head = reader.next(columns, fields);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->line, 5u);
    EXPECT_FALSE(head->blank);
    EXPECT_EQ(texts(), (V{"f", "<none>", "<none>"}));

    // A separator before the last line feed gives an empty last field.
    head = reader.next(columns, fields);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->field_count, 2u);
    EXPECT_EQ(texts(), (V{"", "<none>", "<none>"}));
    // The line feed at the very end closes the last record and does not start another one.
    EXPECT_FALSE(reader.next(columns, fields));
}

TEST(CsvStatementReader, DatePatterns) {
    // `result` is the date as text or the error. A two-digit year 24 is 2024, month names match in
    // any case, and a time is read but dropped. A field given twice has to agree: 2024 against
    // 2023 leaves no possible date.
    const struct {
        std::string text;
        std::string pattern;
        std::string result;
    } cases[] = {
        {"2024-01-31", "%Y-%m-%d", "2024-01-31"},
        {"20240131", "%Y%m%d", "2024-01-31"},
        {"31-01-2024", "%d-%m-%Y", "2024-01-31"},
        {"1-2-2024", "%d-%m-%Y", "2024-02-01"},
        {"31/01/24", "%d/%m/%y", "2024-01-31"},
        {"31 Jan 2024", "%d %b %Y", "2024-01-31"},
        {"31 january 2024", "%d %B %Y", "2024-01-31"},
        {"2024-01-31 10:15:00", "%Y-%m-%d %H:%M:%S", "2024-01-31"},
        {"2024-01-31", "%F", "2024-01-31"},
        {"2024-01", "%Y-%m", "input is not enough for unique date and time"},
        {"2024-01-31", "%Y-%m-%Q", "bad or unsupported format string"},
        {"2024-01-31", "%Y-%m-%d%", "bad or unsupported format string"},
        {"2024-01-31 2023", "%Y-%m-%d %Y", "no possible date and time matching input"},
        {"2024-13-01", "%Y-%m-%d", "input is out of range"},
    };
    for (const auto& c : cases) {
        auto date = csv::parse_date_pattern(c.text, c.pattern);
        EXPECT_EQ(date ? date->to_string() : date.error(), c.result) << c.text << " / " << c.pattern;
    }
}

TEST(CsvStatementReader, ProfilesBecomeLayouts) {
    const auto profiles = csv::builtin_profiles();
    EXPECT_EQ(profiles.size(), 10u);
    EXPECT_TRUE(std::ranges::all_of(profiles, &csv::BankProfile::is_builtin));
    EXPECT_EQ(profile_layout("abn").delimiter, U'\t');
    csv::BankProfile empty_delimiter;
    // An empty delimiter falls back to the comma, and of a longer one the first character counts:
    // "|;" separates on "|".
    empty_delimiter.delimiter = "";
    EXPECT_EQ(csv::layout_from_profile(empty_delimiter).delimiter, U',');
    csv::BankProfile multi;
    multi.delimiter = "|;";
    EXPECT_EQ(csv::layout_from_profile(multi).delimiter, U'|');
    // The profile's table defaults have no counterparty columns; the built-in layout has.
    EXPECT_EQ(csv::layout_from_profile(csv::BankProfile{}).counterparty_name_column, std::nullopt);
    EXPECT_EQ(csv::CsvLayout::default_layout().counterparty_name_column, 3);
}

}  // namespace
