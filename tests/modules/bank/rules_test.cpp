/*
 * Checks the bank rules on values built in memory: search patterns, duplicate keys of uploaded
 * lines, the JSON answer to an upload, the choice of a file format, UTF-8 checking, the
 * preparation of bookings and the totals of open items. Small builders give a usable entry or
 * request, and a test changes the part it is about. A booking goes from request and entry through
 * prepare_booking to transaction lines or to an error, whose kind and text are both compared.
 * Amounts start as text and keep their scale, because 12.50 and 12.5 give different duplicate
 * keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/bank/rules.hpp"
#include "support/values.hpp"

namespace {

namespace bank = import_export::bank;
using routes::bank::BookEntry;
using routes::bank::BookEntrySplit;
using routes::bank::BookRequest;

using test_support::dec;

// The date must be readable, since the parse result is dereferenced without a check. Texts other
// than the description are left absent, which the upload answer shows as null and not as "".
bank::BankEntry entry(std::string_view date, std::string_view amount, bank::CreditDebit direction,
                      std::string description) {
    bank::BankEntry e;
    e.set_date(*core::Date::parse(date));
    e.set_amount(dec(amount));
    e.set_credit_debit(direction);
    e.set_texts({.description = description});
    return e;
}

TEST(LikePattern, AnOutsideTextMatchesOnlyItself) {
    EXPECT_EQ(routes::bank::contains_pattern("STL-42"), "%STL-42%");
    // In plain characters 100%_a\b becomes %100\%\_a\\b%: each %, _ and backslash of the input
    // gets a backslash in front, and only the outer two % still act as wildcards. SQLite has no
    // default escape character, so the pattern works as meant only in a LIKE that names the
    // backslash in its ESCAPE clause.
    EXPECT_EQ(routes::bank::contains_pattern("100%_a\\b"), "%100\\%\\_a\\\\b%");
}

TEST(DuplicateKey, IsTheDigestOfTheJoinedTextsInTheirOwnScale) {
    EXPECT_EQ(routes::bank::compute_dedup_hash("acme", "2024-01-02", "12.50", "Debit", ""),
              "0acbcf3a2d095c15263faf614be3cb7cb1faf6b76ee20cf380bc657c80dd096f");
    // Equal as a number to the 12.50 above, yet a different key, because the text of the amount is
    // hashed. Normalising the scale first would change the keys of lines already staged, and a
    // repeated upload would no longer match them.
    EXPECT_EQ(routes::bank::compute_dedup_hash("acme", "2024-01-02", "12.5", "Debit", ""),
              "8c3fe0809ef4b362c63b8963ae0869a11792661d80997f0e336af7df05b33c03");
    // The second occurrence of a line gets a key of its own; the first keeps the plain key.
    EXPECT_EQ(routes::bank::occurrence_key("0acbcf3a2d095c15263faf614be3cb7cb1faf6b76ee20cf380bc657c80dd096f", 1),
              "0acbcf3a2d095c15263faf614be3cb7cb1faf6b76ee20cf380bc657c80dd096f");
    EXPECT_EQ(routes::bank::occurrence_key("0acbcf3a2d095c15263faf614be3cb7cb1faf6b76ee20cf380bc657c80dd096f", 2),
              "371fadbef69c76df98181b9211880fd24af066b0af9604ccd98a0391bb75f3c3");
}

TEST(DuplicateKey, IdenticalLinesOfOneFileAreNumberedAcrossStatements) {
    // Three equal debit lines, two in the first statement and one in the second, with a credit
    // line between them that differs only in its side and so is counted apart.
    bank::BankStatementFile file;
    file.statements.resize(2);
    file.statements[0].entries = {entry("2024-01-02", "12.50", bank::CreditDebit::Debit, ""),
                                  entry("2024-01-02", "12.50", bank::CreditDebit::Debit, ""),
                                  entry("2024-01-02", "12.50", bank::CreditDebit::Credit, "")};
    file.statements[1].entries = {entry("2024-01-02", "12.50", bank::CreditDebit::Debit, "")};
    // One flat list in file order: the three lines of the first statement take places 0 to 2, the
    // line of the second takes place 3.
    const auto keys = routes::bank::staging_keys("acme", file);
    const std::string first = routes::bank::compute_dedup_hash("acme", "2024-01-02", "12.50", "Debit", "");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], first);
    EXPECT_EQ(keys[1], routes::bank::occurrence_key(first, 2));
    EXPECT_EQ(keys[2], routes::bank::compute_dedup_hash("acme", "2024-01-02", "12.50", "Credit", ""));
    // The count runs on into the second statement. If it started again there, this key would equal
    // keys[0] and a genuine third payment would pass for a duplicate.
    EXPECT_EQ(keys[3], routes::bank::occurrence_key(first, 3));
    // The same file gives the same keys, so uploading it again adds nothing.
    EXPECT_EQ(routes::bank::staging_keys("acme", file), keys);
}

TEST(UploadAnswer, EachLineBesideItsProposalInTheAnswersOwnOrder) {
    // Keys in their order, null for what is absent, "" for what is empty, the open-item
    // proposals left out while absent; a statement without lines and a line without proposal.
    bank::BankStatementFile file;
    file.source_format = bank::SourceFormat::Mt940;
    file.statements.resize(2);
    // The reference stays valid only while statements is not resized again. Statement 0 keeps its
    // defaults and shows how an empty one is written: "" for IBAN and currency, "0" for both
    // balances, null for the dates and an empty entries array.
    bank::BankStatement& full = file.statements[1];
    full.account_iban = "NL91ABNA0417164300";
    full.account_name = "Bakkerij";
    full.currency = "EUR";
    full.opening_balance = dec("-10.50");
    full.closing_balance = dec("89.50");
    full.from_date = *core::Date::parse("2024-01-02");
    full.to_date = *core::Date::parse("2024-01-03");
    bank::BankEntry given = entry("2024-01-02", "100.00", bank::CreditDebit::Credit, "Factuur \"F1\"");
    given.set_value_date(*core::Date::parse("2024-01-03"));
    given.set_texts({.entry_id = "ID1",
                     .counterparty_name = "Jansen",
                     .counterparty_iban = "",
                     .description = "Factuur \"F1\"",
                     .transaction_type = "PMNT"});
    full.entries = {given, entry("2024-01-03", "0.5", bank::CreditDebit::Debit, "")};

    // The matches run parallel to the file, first by statement and then by entry. An inner list
    // may be shorter than the entries: here it holds one proposal for two lines, and the line past
    // its end counts as having none.
    bank_rules::FileMatches matches(2);
    matches[1].resize(1);  // the second line has no proposal
    matches[1][0] = {.relation_id = "R1",
                     .account_id = "1300",
                     .confidence = 0.5F,
                     .invoice_ref = "F1",
                     .open_item_reason = "Factuur F1 in omschrijving"};

    // The whole text is compared, so key order and spelling are part of the answer's contract.
    // Amounts are strings in their own scale ("0.5" stays "0.5"), while the confidence is a
    // number: 0.5F is exact in binary and prints without a tail, and a line without proposal gets
    // 0.0, not null.
    EXPECT_EQ(routes::bank::statement_file_answer(file, matches),
              R"({"statements":[{"account_iban":"","account_name":null,"currency":"","opening_balance":"0",)"
              R"("closing_balance":"0","from_date":null,"to_date":null,"entries":[]},)"
              R"({"account_iban":"NL91ABNA0417164300","account_name":"Bakkerij","currency":"EUR",)"
              R"("opening_balance":"-10.50","closing_balance":"89.50","from_date":"2024-01-02",)"
              R"("to_date":"2024-01-03","entries":[)"
              R"({"entry_id":"ID1","date":"2024-01-02","value_date":"2024-01-03","amount":"100.00",)"
              R"("credit_debit":"Credit","counterparty_name":"Jansen","counterparty_iban":"",)"
              R"("counterparty_bic":null,"description":"Factuur \"F1\"","reference":null,)"
              R"("transaction_type":"PMNT","matched_relation_id":"R1","matched_account_id":"1300",)"
              R"("match_confidence":0.5,"booked":false,"matched_invoice_ref":"F1",)"
              R"("match_open_item_reason":"Factuur F1 in omschrijving"},)"
              R"({"entry_id":null,"date":"2024-01-03","value_date":null,"amount":"0.5","credit_debit":"Debit",)"
              R"("counterparty_name":null,"counterparty_iban":null,"counterparty_bic":null,"description":"",)"
              R"("reference":null,"transaction_type":null,"matched_relation_id":null,"matched_account_id":null,)"
              R"("match_confidence":0.0,"booked":false}]}],"source_format":"Mt940"})");
}

TEST(FormatChoice, QueryThenNameThenContent) {
    using bank::SourceFormat;
    using routes::bank::FormatChoice;
    struct Case {
        // nullopt means that no format was asked for. An empty string is a given format: with the
        // name a.xml it still ends as Csv with an empty text, and the name is not looked at.
        std::optional<std::string> format;
        std::string name;
        // A hex escape in a C++ literal runs on over every hex digit behind it. The byte-order
        // mark before "Datum" therefore needs a literal of its own, or the D and a would be read
        // as part of \xBF.
        std::string bytes;
        FormatChoice expected;
    };
    // A given format wins even where name and content say otherwise, and it is matched in exact
    // letters: "CAMT053" is no known format and passes through as a CSV text, while "csv_ing"
    // loses its prefix and equals "ing". Without one, the lower-case endings .sta and .mt940
    // settle the matter even for the content "x", whereas .STA, .Sta or .swi need a field tag in
    // the content as well.
    const std::vector<Case> cases = {
        {"camt053", "a.sta", ":20:", {SourceFormat::Camt053, ""}},
        {"mt940", "a.xml", "<?xml", {SourceFormat::Mt940, ""}},
        {"CAMT053", "a.xml", "", {SourceFormat::Csv, "CAMT053"}},
        {"csv_ing", "", "", {SourceFormat::Csv, "ing"}},
        {"ing", "", "", {SourceFormat::Csv, "ing"}},
        {"", "a.xml", "", {SourceFormat::Csv, ""}},
        {std::nullopt, "statement.xml", ":20:X", {SourceFormat::Camt053, ""}},
        {std::nullopt, "export.XML", "<?xml version", {SourceFormat::Camt053, ""}},
        // A byte-order mark does not hide the content that names the format.
        {std::nullopt, "export.XML", "\xEF\xBB\xBF<?xml", {SourceFormat::Camt053, ""}},
        {std::nullopt, "export.txt", "\xEF\xBB\xBF:20:940", {SourceFormat::Mt940, ""}},
        {std::nullopt, "export.txt", "\xEF\xBB\xBF{1:F01", {SourceFormat::Mt940, ""}},
        {std::nullopt,
         "export.txt",
         "\xEF\xBB\xBF"
         "Datum,Bedrag",
         {SourceFormat::Csv, "csv"}},
        {std::nullopt, "a.STA", ":20:", {SourceFormat::Mt940, ""}},
        {std::nullopt, "a.sta", "x", {SourceFormat::Mt940, ""}},
        {std::nullopt, "a.mt940", "x", {SourceFormat::Mt940, ""}},
        {std::nullopt, "a.txt", "{1:F01", {SourceFormat::Mt940, ""}},
        {std::nullopt, "", "a,b", {SourceFormat::Csv, "csv"}},
        // The banks' header lines before the first tag.
        {std::nullopt,
         "export.txt",
         ":940:\r\n:20:940S240131\r\n:25:NL20RABO0300065264EUR\r\n",
         {SourceFormat::Mt940, ""}},
        {std::nullopt,
         "MT940.TXT",
         "ABNANL2A\n940\nABNANL2A\n:20:ABN AMRO BANK NV\n:25:417164300\n",
         {SourceFormat::Mt940, ""}},
        {std::nullopt, "", "0000 01INGBNL2AXXXX00001\n:20:P1\n:60F:C240101EUR0,00\n", {SourceFormat::Mt940, ""}},
        {std::nullopt, "export.txt", ":940:\n:20:X\n", {SourceFormat::Csv, "csv"}},
        // A statement's name in any letters, on a file that holds a field tag.
        {std::nullopt, "a.Sta", ":25:NL01\n:61:240101C1,00NTRFNONREF\n", {SourceFormat::Mt940, ""}},
        {std::nullopt, "A.MT940", "\n:25:NL01\n", {SourceFormat::Mt940, ""}},
        {std::nullopt, "afschrift.940", "{1:F01}{4:", {SourceFormat::Mt940, ""}},
        {std::nullopt, "afschrift.SWI", "x\n:61:240101C1,00NTRFNONREF\n", {SourceFormat::Mt940, ""}},
        // A name alone leaves a file without tags to the CSV reader that reads it.
        {std::nullopt, "rekening.STA", "date,amount\n2024-01-01,5\n", {SourceFormat::Csv, "csv"}},
        {std::nullopt, "rekening.swi", "date,amount\n2024-01-01,5\n", {SourceFormat::Csv, "csv"}},
        {std::nullopt, "a.sta.csv", ":25:NL01\n", {SourceFormat::Csv, "csv"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routes::bank::choose_format(c.format, c.name, c.bytes), c.expected)
            << c.format.value_or("(none)") << " " << c.name << " " << c.bytes;
    }
}

TEST(Utf8, NamesTheFirstBadSequence) {
    // The index is a byte offset from 0, and the length counts the bytes that still formed a valid
    // start. In "a\xE2\x82(" the bytes E2 82 begin a three-byte character that the bracket breaks
    // off, hence 2 bytes from index 1. When the text simply ends there, the sequence is called
    // incomplete instead.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"plain text é €", std::nullopt},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC3(", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(routes::bank::utf8_problem(text), expected) << text;
}

// The fiscal year 2023 differs from the 2024 date in book_entry, so a booking that took its year
// from the request would be noticed.
BookRequest request() {
    BookRequest r;
    r.journal_id = "BNK";
    r.bank_account_id = "1100";
    r.fiscal_year = 2023;
    return r;
}

// Leaves splits unset, so the whole amount goes to the one counter account with the entry's own
// invoice reference.
BookEntry book_entry(std::string amount, std::string direction) {
    BookEntry e;
    e.date = "2024-03-15";
    e.amount = std::move(amount);
    e.credit_debit = std::move(direction);
    e.description = "Betaling";
    e.counter_account_id = "1300";
    e.invoice_ref = "F9";
    return e;
}

TEST(PrepareBooking, SidesFollowTheExactWordsCreditAndDebit) {
    for (const auto& [direction, bank_side, key] :
         std::vector<std::tuple<std::string, formats::DebitCredit, std::string>>{
             {"Credit", formats::DebitCredit::Debit, "Credit"}, {"Debit", formats::DebitCredit::Credit, "Debit"}}) {
        auto prepared = routes::bank::prepare_booking("acme", request(), book_entry("12.50", direction));
        ASSERT_TRUE(prepared) << direction;
        const auto& lines = prepared->transaction.lines;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].debit_credit, bank_side) << direction;
        EXPECT_NE(lines[1].debit_credit, bank_side) << direction;
        EXPECT_EQ(lines[1].invoice_ref, "F9");
        EXPECT_EQ(lines[1].doc_ref, "F9");
        // The direction keeps the statement's word and not the mirrored side of the bank line.
        EXPECT_EQ(prepared->direction, key);
        // The year and period are those of the line's date, not of the request.
        EXPECT_EQ(prepared->transaction.fiscal_year, 2024);
        EXPECT_EQ(prepared->transaction.period_number, 3);
    }
}

// Money received booked as paid moves the bank and the debtor the wrong way by twice the
// amount: a side that is not exactly "Credit" or "Debit" is refused, never taken for "Debit".
TEST(PrepareBooking, AnyOtherDirectionIsRefused) {
    for (const std::string direction : {"credit", "CRDT", "X", "", "Debit ", "DEBIT"}) {
        auto prepared = routes::bank::prepare_booking("acme", request(), book_entry("12.50", direction));
        ASSERT_FALSE(prepared) << direction;
        EXPECT_EQ(prepared.error().kind(), core::DomainError::Kind::Validation);
        // The input is neither trimmed nor folded to another case, and the message quotes it as it
        // came, so the trailing space of "Debit " can be seen in the error.
        EXPECT_EQ(prepared.error().text(), "Invalid credit_debit '" + direction + "': expected Credit or Debit");
    }
}

TEST(PrepareBooking, SplitsAreCheckedToTheCent) {
    struct Case {
        std::string amount;
        std::vector<std::string> splits;
        // nullopt means the booking is accepted. Otherwise this is the start of the message, since
        // an unreadable amount is followed by further detail.
        std::optional<std::string> error;
    };
    // A difference of 0.01 passes and one of 0.02 does not: 60.00 + 40.01 is one cent over 100.00,
    // 60.00 + 39.98 is two cents short. Split numbers in messages count from 0, so "abc" as the
    // second split is split[1].
    const std::vector<Case> cases = {
        {"100.00", {"60.00", "40.00"}, std::nullopt},
        {"100.00", {"60.00", "40.01"}, std::nullopt},  // within a cent: left to the balance check
        {"100.00", {"60.00", "39.98"}, "Som van splits (99.98) klopt niet met bank-regel bedrag (100.00)"},
        {"0", {}, std::nullopt},
        {"0.02", {}, "Som van splits (0) klopt niet met bank-regel bedrag (0.02)"},
        {"10", {"5", "abc"}, "Invalid split[1].amount 'abc': "},
    };
    for (const auto& c : cases) {
        BookEntry e = book_entry(c.amount, "Credit");
        // An empty list of splits is not the same as none. It adds up to 0, so an amount of 0.02
        // is refused, and an amount of 0 gives the bank line alone instead of the usual two lines.
        e.splits.emplace();
        for (std::size_t i = 0; i < c.splits.size(); ++i) e.splits->push_back({"F" + std::to_string(i), c.splits[i]});
        auto prepared = routes::bank::prepare_booking("acme", request(), e);
        if (!c.error) {
            ASSERT_TRUE(prepared) << c.amount;
            ASSERT_EQ(prepared->transaction.lines.size(), c.splits.size() + 1);
            for (std::size_t i = 0; i < c.splits.size(); ++i) {
                const auto& line = prepared->transaction.lines[i + 1];
                // Line numbers count from 1 and the bank line comes first, so split 0 sits at
                // index 1 and carries number 2.
                EXPECT_EQ(line.line_nr, static_cast<std::int64_t>(i) + 2);
                EXPECT_EQ(line.description, "Betaling (factuur F" + std::to_string(i) + ")");
                EXPECT_EQ(line.invoice_ref, "F" + std::to_string(i));  // the entry's own reference is not used
            }
        } else {
            ASSERT_FALSE(prepared) << c.amount;
            EXPECT_EQ(prepared.error().kind(), core::DomainError::Kind::Validation);
            EXPECT_TRUE(prepared.error().text().starts_with(*c.error)) << prepared.error().text();
        }
    }
}

TEST(PrepareBooking, UnreadableDateOrAmountIsAnImportError) {
    BookEntry bad_date = book_entry("1", "Credit");
    bad_date.date = "2024-13-01";
    // A decimal comma is not read: "1,5" is refused rather than taken for 1.5 or 15.
    BookEntry bad_amount = book_entry("1,5", "Credit");
    for (const auto& [e, prefix] : {std::pair{bad_date, "Invalid date: "}, std::pair{bad_amount, "Invalid amount: "}}) {
        auto prepared = routes::bank::prepare_booking("acme", request(), e);
        ASSERT_FALSE(prepared);
        // An entry's unreadable date or amount has the kind Import, unlike an unreadable split
        // amount or a wrong direction, which are Validation.
        EXPECT_EQ(prepared.error().kind(), core::DomainError::Kind::Import);
        EXPECT_TRUE(prepared.error().text().starts_with(prefix)) << prepared.error().text();
    }
}

// Cutting goes towards zero, so -3.339 becomes -3.33 where rounding down would give -3.34. Missing
// decimals are filled in: 7 becomes 7.00.
TEST(OpenItems, TwoDecimalsAreCutNotRounded) {
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"12.5", "12.50"}, {"10.005", "10.00"}, {"-3.339", "-3.33"}, {"7", "7.00"}, {"0.999", "0.99"}}) {
        EXPECT_EQ(routes::bank::two_decimals_cut(dec(text)).to_string(), expected) << text;
    }
}

TEST(OpenItems, SummaryAddsExactly) {
    // Floating point would give 0.30000000000000004 here and a different rounding further on.
    std::vector<routes::bank::OpenItem> items(3);
    items[0].relation_id = "R";
    items[0].open_amount = dec("0.10");
    items[1].relation_id = "R";
    // Only the second item of R has a name, and the summary row must still show it. A summary that
    // took the name from the first item alone would leave it empty.
    items[1].relation_name = "Naam";
    items[1].open_amount = dec("0.20");
    items[2].relation_id = "";
    items[2].open_amount = dec("5.00");
    const auto rows = routes::bank::summarise_open_items(items);
    // The two items of R fall together in one row. The item with an empty relation_id gets no row,
    // and its 5.00 appears in no total.
    ASSERT_EQ(rows.size(), 1u);
    // Compared as text, so the two decimals of the sum are checked along with its value.
    EXPECT_EQ(rows[0].total_open.to_string(), "0.30");
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_EQ(rows[0].relation_name, "Naam");
}

}  // namespace
