// The audit-file import as a whole: a file the project writes comes back as the same trial
// balance, a file that fails anywhere leaves the company exactly as it was, and the opening
// balance modes.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/audit_file/clair_reader.hpp"
#include "formats/audit_file/xaf_reader.hpp"
#include "formats/audit_file/xaf_writer.hpp"
#include "modules/exports/audit_content.hpp"
#include "modules/imports/audit_import.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/migrations.hpp"
#include "support/api_fixture.hpp"
#include "support/values.hpp"

namespace {

using core::DomainError;
using xaf::AuditFileContent;
using xaf::AuditFileLine;
using xaf::AuditFileTransaction;
using xaf::DebitCredit;
using xaf::JournalType;

using test_support::dec;
using test_support::ymd;

AuditFileLine line(std::int64_t nr, std::string account, std::string_view amount, DebitCredit side, core::Date date) {
    AuditFileLine l;
    l.line_nr = nr;
    l.account_id = std::move(account);
    l.description = "regel " + std::to_string(nr);
    l.effective_date = date;
    l.amount = dec(amount);
    l.debit_credit = side;
    return l;
}

// Builds the booking as given, without checking that the lines balance or that the date lies in
// the period. The tests count on this to make faulty bookings. The period parameter is a uint8_t,
// so a number such as 256 has to be set on the field afterwards.
AuditFileTransaction transaction(std::string journal, std::uint8_t period, core::Date date,
                                 std::vector<AuditFileLine> lines) {
    AuditFileTransaction t;
    t.journal_id = std::move(journal);
    t.description = "boeking " + std::to_string(period);
    t.period_number = period;
    t.date = date;
    t.lines = std::move(lines);
    return t;
}

// A small year of books: an opening balance, a sale with VAT to a customer and a correction.
AuditFileContent books() {
    // The base the other builders and most tests start from, returned by value so each test may
    // spoil its own copy. Its net balances are 1000: 490.00, 1300: 121.00, 1510: -21.00, 1600:
    // -500.00 and 8000: -90.00, which add up to zero. Adding a booking, account or journal here
    // changes the counts written out in the tests below.
    AuditFileContent c;
    c.header = {2025, "2025-01-01", "2025-12-31", "EUR", "2026-01-10", "Corvanta", "1"};
    c.company_ident = "imp";
    c.company_name = "Import BV";
    c.tax_registration_country = "NL";
    c.tax_reg_ident = "NL001B01";
    xaf::AuditFileRelation k1;
    k1.id = "K1";
    k1.name = "Klant een";
    k1.street_address = {"Brink 1", "Zwolle", "8000AA", "NL"};
    k1.bank_accounts = {{"NL01BANK0123456789", "BANKNL2A"}};
    c.relations = {k1};
    // Five accounts, the number the round trip test expects to be added to a company that has none
    // of them. A company that already holds 1000 gets four.
    c.ledger_accounts = {{"1000", "Kas", xaf::AccountType::Balance, {}, {}},
                         {"1300", "Debiteuren", xaf::AccountType::Balance, {}, {}},
                         {"1600", "Crediteuren", xaf::AccountType::Balance, {}, {}},
                         {"1510", "Af te dragen BTW", xaf::AccountType::Balance, {}, {}},
                         {"8000", "Omzet", xaf::AccountType::ProfitLoss, {}, {}}};
    c.vat_codes = {{"H", "BTW hoog", std::string("1510"), {}}};
    // BEG is typed Opening, and that is what lets the first booking stand in period 0. Where a
    // company already keeps BEG as a Memorial journal, the same booking is refused.
    c.journals = {{"BEG", "Beginbalans", JournalType::Opening},
                  {"VK", "Verkoop", JournalType::Sales},
                  {"MEM", "Memoriaal", JournalType::Memorial}};
    c.transactions = {
        transaction("BEG", 0, ymd(2025, 1, 1),
                    {line(1, "1000", "500.00", DebitCredit::Debit, ymd(2025, 1, 1)),
                     line(2, "1600", "500.00", DebitCredit::Credit, ymd(2025, 1, 1))}),
        transaction("VK", 3, ymd(2025, 3, 5),
                    {line(1, "1300", "121.00", DebitCredit::Debit, ymd(2025, 3, 5)),
                     line(2, "8000", "100.00", DebitCredit::Credit, ymd(2025, 3, 5)),
                     line(3, "1510", "21.00", DebitCredit::Credit, ymd(2025, 3, 5))}),
        transaction("MEM", 5, ymd(2025, 5, 31),
                    {line(1, "8000", "10.00", DebitCredit::Debit, ymd(2025, 5, 31)),
                     line(2, "1000", "10.00", DebitCredit::Credit, ymd(2025, 5, 31))}),
    };
    // The customer's line is the one line that names a relation; the round trip test counts
    // exactly one stored line with K1.
    c.transactions[1].lines[0].relation_id = "K1";
    // The debit sides are 500.00 + 121.00 + 10.00, the credit sides 500.00 + (100.00 + 21.00) +
    // 10.00, over 2 + 3 + 2 lines. Tests that add or replace bookings leave these totals as they
    // are and still import, so the import is not expected to refuse a file over them.
    c.total_debit = dec("631.00");
    c.total_credit = dec("631.00");
    c.lines_count = 7;
    return c;
}

// Account -> debit minus credit.
using Balances = std::map<std::string, core::Decimal>;

// An account seen for the first time starts from a default Decimal. An account whose amounts
// cancel out stays in the map with a zero, so two maps are equal only if they name the same
// accounts and not just the same non-zero balances.
void add(Balances& balances, const std::string& account, const core::Decimal& amount, bool debit) {
    auto& total = balances[account];
    total = *(debit ? total.checked_add(amount) : total.checked_sub(amount));
}

// Walks the transactions only. A file's separate opening_balance is not added in, which is why the
// tests with the package file write their expected balances out.
Balances balances_of(const AuditFileContent& content) {
    Balances out;
    for (const auto& t : content.transactions) {
        for (const auto& l : t.lines) add(out, l.account_id, l.amount, l.debit_credit == DebitCredit::Debit);
    }
    return out;
}

// Sums the lines of one fiscal year over its periods, period 0 included. The base amount goes
// before the line's own amount: a line of 100.00 dollars with a base amount of 90.00 counts as
// 90.00. The join needs the company as well as the number, since two companies may both have a
// transaction 1.
Balances stored_balances(sqlite::Pool& pool, std::string_view company, std::int32_t year) {
    Balances out;
    auto rows = pool.query(
        "SELECT l.account_id, COALESCE(l.base_amount, l.amount), l.debit_credit FROM transaction_lines l JOIN "
        "transactions t ON "
        "t.company_id = l.company_id AND t.id = l.transaction_id WHERE t.company_id = ?1 AND t.fiscal_year = ?2",
        company, year);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds rows. EXPECT is used since GoogleTest's ASSERT macros return without a
    // value and do not compile in a function that returns one.
    EXPECT_TRUE(rows) << rows.error().to_string();
    // EXPECT lets the function run on after a failure, so it has to leave here before the rows are
    // dereferenced.
    if (!rows) return out;
    for (const auto& row : *rows) {
        add(out, *row.get_at<std::string>(0), dec(*row.get_at<std::string>(1)), *row.get_at<std::string>(2) == "Debit");
    }
    return out;
}

// Row counts of everything an import may touch, and the transaction counter.
std::vector<std::int64_t> footprint(sqlite::Pool& pool) {
    // Counts over all companies, so a company row made by a failed import shows up too, as does a
    // row written for some other company. The sum over the sequences shows transaction numbers
    // that were handed out and not given back. Compare two footprints of the same fixture; the
    // figures mean little by themselves.
    std::vector<std::int64_t> out;
    for (std::string_view sql :
         {"SELECT COUNT(*) FROM companies", "SELECT COUNT(*) FROM fiscal_periods", "SELECT COUNT(*) FROM relations",
          "SELECT COUNT(*) FROM relation_bank_accounts", "SELECT COUNT(*) FROM ledger_accounts",
          "SELECT COUNT(*) FROM vat_codes", "SELECT COUNT(*) FROM journals", "SELECT COUNT(*) FROM transactions",
          "SELECT COUNT(*) FROM transaction_lines", "SELECT COALESCE(SUM(value), 0) FROM sequences"}) {
        auto row = pool.query_optional(sql);
        EXPECT_TRUE(row && *row) << sql;
        // The outer test is for a query that ran, the inner one for a row that came back. The -1
        // keeps the later entries in their places and cannot be mistaken for a count.
        out.push_back(row && *row ? *(*row)->get_at<std::int64_t>(0) : -1);
    }
    return out;
}

// The schema as text: a large import takes indexes off and builds them again, and must leave
// the same schema behind, whether it commits or not.
std::vector<std::string> schema_of(sqlite::Pool& pool) {
    std::vector<std::string> out;
    // Sorted by name because an index that was dropped and built again may come back at another
    // place in the schema table. SQLite keeps no SQL text for the indexes it makes itself, hence
    // the COALESCE.
    auto rows = pool.query("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_schema ORDER BY name");
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (!rows) return out;
    for (const auto& row : *rows) {
        out.push_back(*row.get_at<std::string>(0) + "|" + *row.get_at<std::string>(1) + "|" +
                      *row.get_at<std::string>(2) + "|" + *row.get_at<std::string>(3));
    }
    return out;
}

// SQLite answers with the single row "ok" when it finds nothing wrong and with a row per problem
// otherwise, so callers compare the whole list with {"ok"}. The check covers index entries that
// are missing from or extra to a table, which an index built again could get wrong.
std::vector<std::string> integrity(sqlite::Pool& pool) {
    std::vector<std::string> out;
    auto rows = pool.query("PRAGMA integrity_check");
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (rows) {
        for (const auto& row : *rows) out.push_back(*row.get_at<std::string>(0));
    }
    return out;
}

// Reads the first column of the first row as an integer, so it serves for MIN(id) or a counter's
// value as well as for COUNT(*). On failure it reports the SQL and gives -1, which makes the
// caller's comparison fail too.
std::int64_t count(sqlite::Pool& pool, std::string_view sql) {
    auto row = pool.query_optional(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? *(*row)->get_at<std::int64_t>(0) : -1;
}

// A file far larger than the import writes at a time, and large enough for the lines' indexes to
// be built afresh: 2,300 bookings (8,050 lines) of 1 to 6 lines with and without relation,
// document and invoice references, in several periods and journals.
AuditFileContent many_bookings() {
    // Accounts, journals, the VAT code and relation K1 come from books(), so the lines below may
    // name 1300, 8000, VK, MEM and K1. There is no booking in an opening journal, and the opening
    // mode passed with this content has nothing to act on.
    AuditFileContent c = books();
    c.transactions.clear();
    for (int b = 0; b < 2300; ++b) {
        const auto month = static_cast<std::uint8_t>(1 + b % 12);
        // The day stays within 1 to 28, so the date exists in every month, February included. The
        // same bound lets a test move a booking to another month and keep its day.
        const core::Date date = ymd(2025, month, 1 + static_cast<unsigned>(b % 28));
        AuditFileTransaction t = transaction(b % 3 == 0 ? "VK" : "MEM", month, date, {});
        // Replaces the helper's text, which repeats for each booking of a month, by one that
        // differs per booking, so that two bookings stored in swapped order are noticed.
        t.description = "boeking " + std::to_string(b);
        const int lines = 1 + b % 6;
        // Debit lines of b+1 cents each, then one credit line of their sum; a single line is a
        // zero amount, which balances by itself.
        for (int l = 0; l < lines; ++l) {
            // The last line is the credit that closes the booking. With b = 2 there are three
            // lines: debits of 0.03 and 0.03, then a credit of 0.06. With b = 6 there is one line,
            // a credit of 0.00. Accounts 1300 and 8000 take turns by line.
            const bool last = l == lines - 1;
            const std::int64_t cents = lines == 1 ? 0 : last ? (lines - 1) * (b + 1) : b + 1;
            AuditFileLine out =
                line(l + 1, l % 2 == 0 ? "1300" : "8000", "0", last ? DebitCredit::Credit : DebitCredit::Debit, date);
            out.amount = *core::Decimal::from_scaled(cents, 2);
            // 5, 7 and 11 share no factor, so every combination of set and unset references turns
            // up within 385 bookings. The mix matters because a value left over from the line
            // before would show as a reference on a line that has none.
            if (b % 5 == 0) out.relation_id = "K1";
            if (b % 7 == 0) out.doc_ref = "D" + std::to_string(b);
            if (b % 11 == 0) out.invoice_ref = "F" + std::to_string(b);
            t.lines.push_back(std::move(out));
        }
        c.transactions.push_back(std::move(t));
    }
    return c;
}

// Every stored booking of the company as one text per booking in number order: its head and
// its lines in line order.
std::vector<std::string> stored_bookings(sqlite::Pool& pool, std::string_view company) {
    // Puts bookings and lines together in one pass over two sorted lists. A booking reads
    // "41|VK|boeking 0|1|2025|2025-01-01|EUR /|1|1300|0.00|Credit|..." with " /" before each line.
    // An absent reference shows as "-", while an empty description shows as nothing between two
    // bars. expected_bookings() has to write the same form.
    std::vector<std::string> out;
    auto heads = pool.query(
        "SELECT id, journal_id, description, period_number, fiscal_year, date, currency FROM transactions WHERE "
        "company_id = ?1 ORDER BY id",
        company);
    EXPECT_TRUE(heads) << heads.error().to_string();
    auto lines = pool.query(
        "SELECT transaction_id, line_nr, account_id, amount, debit_credit, effective_date, description, "
        "COALESCE(relation_id, '-'), COALESCE(doc_ref, '-'), COALESCE(invoice_ref, '-') FROM transaction_lines "
        "WHERE company_id = ?1 ORDER BY transaction_id, line_nr",
        company);
    EXPECT_TRUE(lines) << lines.error().to_string();
    if (!heads || !lines) return out;
    // Joins the columns from the given one on. Callers pass 1 to leave out column 0, the
    // transaction number: the head prints it by itself and the lines use it only to find their
    // booking.
    const auto text = [](const sqlite::Row& row, std::size_t from) {
        std::string joined;
        for (std::size_t i = from; i < row.size(); ++i) joined += "|" + *row.get_at<std::string>(i);
        return joined;
    };
    // Declared outside the loop so that each booking goes on where the one before stopped. This
    // needs both queries to be sorted by transaction number; without that order lines would be
    // passed over.
    std::size_t next_line = 0;
    for (const auto& head : *heads) {
        const auto id = *head.get_at<std::int64_t>(0);
        std::string booking = std::to_string(id) + text(head, 1);
        for (; next_line < lines->size() && *(*lines)[next_line].get_at<std::int64_t>(0) == id; ++next_line) {
            booking += " /" + text((*lines)[next_line], 1);
        }
        out.push_back(std::move(booking));
    }
    // A line whose number matches no booking stops the walk at that place, and the lines after it
    // are not reached either. The position then falls short of the end and the check fails.
    EXPECT_EQ(next_line, lines->size()) << "lines without their booking";
    return out;
}

// The same bookings as the file says they are, numbered from `first`.
std::vector<std::string> expected_bookings(const AuditFileContent& content, std::int64_t first) {
    // Writes 2025 and EUR as constants and takes the period from the file. It therefore fits only
    // content dated in 2025 whose period numbers agree with the dates and which has no separate
    // opening balance. Amounts are compared as text, so "0.10" and "0.1" would differ.
    std::vector<std::string> out;
    for (const auto& t : content.transactions) {
        std::string booking = std::to_string(first++) + "|" + t.journal_id + "|" + t.description + "|" +
                              std::to_string(t.period_number) + "|2025|" + t.date.to_string() + "|EUR";
        for (const auto& l : t.lines) {
            booking += " /|" + std::to_string(l.line_nr) + "|" + l.account_id + "|" + l.amount.to_string() + "|" +
                       (l.debit_credit == DebitCredit::Debit ? "Debit" : "Credit") + "|" +
                       l.effective_date.to_string() + "|" + l.description + "|" + l.relation_id.value_or("-") + "|" +
                       l.doc_ref.value_or("-") + "|" + l.invoice_ref.value_or("-");
        }
        out.push_back(std::move(booking));
    }
    return out;
}

TEST(AuditImport, ALargeFileIsStoredBookingForBookingInFileOrder) {
    // The counter is put at 40 so that the numbers do not start at 1: the first booking must
    // become 41, and the numbering must go on from what the company already used.
    apitest::ApiFixture fixture;
    apitest::exec(fixture.pool(),
                  "INSERT INTO sequences (company_id, name, value) VALUES ('acme', 'transaction_id', 40)");
    const AuditFileContent content = many_bookings();
    // Taken right before the import, as the comparison is with the schema of this very database.
    const auto schema_before = schema_of(fixture.pool());
    auto summary = imports::import_audit_file(fixture.pool(), "acme", content, "keep_existing");
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(schema_of(fixture.pool()), schema_before);
    // Every index holds exactly the rows of its table.
    EXPECT_EQ(integrity(fixture.pool()), std::vector<std::string>{"ok"});
    EXPECT_EQ(summary->transactions, 2300);
    // Added up from the content rather than written out: 383 rounds of 1 + 2 + 3 + 4 + 5 + 6 lines
    // are 8,043, and the last two bookings bring 1 and 2 more, which makes 8,046.
    std::uint64_t lines = 0;
    for (const auto& t : content.transactions) lines += t.lines.size();
    EXPECT_EQ(summary->transaction_lines, lines);
    EXPECT_EQ(stored_bookings(fixture.pool(), "acme"), expected_bookings(content, 41));
    // 40 + 2,300: the counter ends on the last number used, so no numbers are lost by booking in
    // groups.
    EXPECT_EQ(
        count(fixture.pool(), "SELECT value FROM sequences WHERE company_id = 'acme' AND name = 'transaction_id'"),
        2340);
    EXPECT_EQ(stored_balances(fixture.pool(), "acme", 2025), balances_of(content));
}

// The file's period numbers are its sender's: numbers the books cannot hold (256, the standard's
// 999) or that name another month are booked in the company's period of the date.
TEST(AuditImport, APeriodNumberOfTheFileGivesWayToThePeriodOfTheDate) {
    apitest::ApiFixture fixture;
    // Three bookings get a number that does not fit their date: 256 on 5 March becomes period 3,
    // 999 on 31 May becomes period 5, and 1 on 31 December becomes period 12. The opening of 1
    // January stays in period 0, though its date lies in the first month, since its journal is of
    // the Opening type.
    AuditFileContent content = books();
    content.transactions[1].period_number = 256;
    content.transactions[2].period_number = 999;
    content.transactions.push_back(transaction("MEM", 1, ymd(2025, 12, 31),
                                               {line(1, "8000", "5.00", DebitCredit::Debit, ymd(2025, 12, 31)),
                                                line(2, "1000", "5.00", DebitCredit::Credit, ymd(2025, 12, 31))}));
    auto summary = imports::import_audit_file(fixture.pool(), "acme", content, "keep_existing");
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->transactions, 4);
    auto rows = fixture.pool().query(
        "SELECT fiscal_year || '/' || period_number || ' ' || date FROM transactions WHERE company_id = 'acme' "
        "ORDER BY id");
    ASSERT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> places;
    for (const auto& row : *rows) places.push_back(*row.get_at<std::string>(0));
    EXPECT_EQ(places, (std::vector<std::string>{"2025/0 2025-01-01", "2025/3 2025-03-05", "2025/5 2025-05-31",
                                                "2025/12 2025-12-31"}));
    // Moving a booking to another period must not change an amount; the balances are still those
    // of the file.
    EXPECT_EQ(stored_balances(fixture.pool(), "acme", 2025), balances_of(content));
}

TEST(AuditImport, AFaultDeepInALargeFileLeavesTheCompanyUnchanged) {
    // The balance cases are told apart by position only, and one case closes a period instead.
    // Each case gets its own fixture, so what one leaves behind cannot help or hurt the next.
    struct Case {
        const char* name;
        std::size_t booking;  // the spoiled booking's position in the file
        bool close_its_period;
        DomainError::Kind kind;
    };
    // Positions at the start, in the middle and at the end of the import's groups of bookings.
    const Case cases[] = {
        {"the first booking does not balance", 0, false, DomainError::Kind::Validation},
        {"a booking in a later group does not balance", 2100, false, DomainError::Kind::Validation},
        {"the last booking does not balance", 2299, false, DomainError::Kind::Validation},
        {"a booking in a later group lies in a closed period", 2050, true, DomainError::Kind::PeriodClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apitest::ApiFixture fixture;
        AuditFileContent content = many_bookings();
        // A reference into the vector of bookings. Nothing may be added to or removed from that
        // vector while it is in use.
        AuditFileTransaction& spoiled = content.transactions[c.booking];
        if (c.close_its_period) {
            // A month no other booking uses, so the closed period is met for the first time here;
            // a booking moves with its date, as the period must hold it.
            const auto move_to = [](AuditFileTransaction& t, std::uint8_t month) {
                t.period_number = month;
                // The day is 28 at most in this content, so it can be carried over to the new
                // month as it is.
                t.date = ymd(2025, month, t.date.day());
                for (auto& l : t.lines) l.effective_date = t.date;
            };
            // December is emptied first and the chosen booking moved there afterwards. The other
            // way round, this loop would take it back to November. Booking 2050 starts in November
            // (1 + 2050 % 12 = 11).
            for (auto& t : content.transactions) {
                if (t.period_number == 12) move_to(t, 11);
            }
            move_to(spoiled, 12);
        } else {
            // Changing one line is enough at each position. Bookings 0 and 2100 have a single zero
            // line, which becomes 123.45 against nothing. Booking 2299 has a debit of 23.00, which
            // becomes 123.45 against a credit of 23.00.
            spoiled.lines.front().amount = dec("123.45");
            spoiled.source_nr = "F-" + std::to_string(c.booking);
        }
        // This small import gives the company bookings that the failing one must leave alone. It
        // also makes the rows of the year's periods, without which the UPDATE below would find no
        // period 12 to close.
        ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing"));
        if (c.close_its_period) {
            apitest::exec(fixture.pool(),
                          "UPDATE fiscal_periods SET status = 'Closed' WHERE company_id = 'acme' AND fiscal_year = "
                          "2025 AND period_number = 12");
        }
        // The three snapshots are taken after the setup and the closing of the period, so that
        // they differ later only by what the failing import did.
        const auto before = footprint(fixture.pool());
        const auto schema_before = schema_of(fixture.pool());
        const auto bookings_before = stored_bookings(fixture.pool(), "acme");
        auto summary = imports::import_audit_file(fixture.pool(), "acme", content, "keep_existing");
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().kind(), c.kind) << summary.error().to_string();
        if (!c.close_its_period) {
            // The refusal names the booking by the file's number, wherever it stands in its group.
            EXPECT_TRUE(summary.error().text().starts_with("error.not_balanced|transaction=F-" +
                                                           std::to_string(c.booking) + "&journal="))
                << summary.error().text();
        }
        EXPECT_EQ(footprint(fixture.pool()), before);
        EXPECT_EQ(schema_of(fixture.pool()), schema_before);
        EXPECT_EQ(integrity(fixture.pool()), std::vector<std::string>{"ok"});
        EXPECT_EQ(stored_bookings(fixture.pool(), "acme"), bookings_before);
    }
}

// The path is content, export form, XAF text, content again, and then the import. A loss at any
// step shows up in the balances or counts, since these are compared with the content before it was
// written.
TEST(AuditImport, AFileTheProjectWritesGivesTheSameTrialBalance) {
    apitest::ApiFixture fixture;
    const AuditFileContent original = books();
    auto input = xaf::export_of(original);
    ASSERT_TRUE(input);
    std::string document;
    ASSERT_TRUE(xaf::write_xaf(document, *input));
    auto read = xaf::read_audit_file(document);
    ASSERT_TRUE(read) << read.error().to_string();

    auto summary = imports::import_audit_file(fixture.pool(), "acme", *read, "keep_existing");
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->transactions, 3);
    EXPECT_EQ(summary->transaction_lines, 7u);
    EXPECT_EQ(summary->relations, 1);
    EXPECT_EQ(summary->ledger_accounts, 5);
    // keep_existing was asked, but the company had no opening of 2025 to keep. With nothing to
    // choose between, the import reports "merge".
    EXPECT_EQ(summary->mode_applied, "merge");

    // Computed from the content before writing, not from what was read back. Otherwise an amount
    // lost in the file would be missing on both sides and go unnoticed.
    const Balances expected = balances_of(original);
    EXPECT_EQ(stored_balances(fixture.pool(), "acme", 2025), expected);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM relation_bank_accounts WHERE company_id = 'acme' AND "
                    "relation_id = 'K1' AND account_nr = 'NL01BANK0123456789'"),
              1);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM journals WHERE company_id = 'acme' AND id = 'BEG' AND "
                    "journal_type = 'Opening'"),
              1);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM transaction_lines WHERE company_id = 'acme' AND "
                    "relation_id = 'K1'"),
              1);
    // The year's periods are made in full, although the bookings fall in January, March and May
    // only. The opening's period 0 gets no row of its own.
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND "
                    "fiscal_year = 2025"),
              12);
}

TEST(AuditImport, ACompanysOwnFileImportsIntoAnEmptyCompanyWithTheSameTrialBalance) {
    apitest::ApiFixture fixture;
    ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing"));
    // A booking in dollars (its lines carry their euro amounts) with a control character in its
    // description, which the file leaves out.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date, currency, exchange_rate) VALUES ('acme', 100, 'VK', 'USD factuur\x01', 6, 2025, "
                  "'2025-06-10', 'USD', '0.9')");
    // Both lines are 100.00 in dollars and 90.00 in base amount, so the booking balances either
    // way. If the export took the dollar amounts, account 1300 would come out at 221.00 in the
    // second company and not at 211.00.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit, base_amount) VALUES ('acme', 100, 1, '1300', '2025-06-10', "
                  "'d', '100.00', 'Debit', '90.00'), ('acme', 100, 2, '8000', '2025-06-10', 'c', '100.00', 'Credit', "
                  "'90.00')");

    auto file = exports::build_audit_file(fixture.pool(), "acme", 2025);
    ASSERT_TRUE(file) << file.error().to_string();
    auto read = xaf::read_audit_file(*file);
    ASSERT_TRUE(read) << read.error().to_string();
    auto summary = imports::import_audit_file(fixture.pool(), "beta", *read, "keep_existing");
    ASSERT_TRUE(summary) << summary.error().to_string();
    // The three bookings of books() and the dollar booking.
    EXPECT_EQ(summary->transactions, 4);

    const Balances original = stored_balances(fixture.pool(), "acme", 2025);
    // Guards the comparison below: two empty maps would be equal and the test would pass without
    // having compared anything.
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(stored_balances(fixture.pool(), "beta", 2025), original);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM transactions WHERE company_id = 'beta' AND description = "
                    "'USD factuur'"),
              1);
}

TEST(AuditImport, AFailureAnywhereLeavesTheCompanyUnchanged) {
    // A spoil function gets a fresh copy of books() by reference and puts one fault in it. The
    // result must match in kind and contain the text, and leave the footprint as it was.
    struct Case {
        const char* name;
        std::function<void(AuditFileContent&)> spoil;
        DomainError::Kind kind;
        std::string text;            // expected to_string() part
        // False for the closed period cases: the period is closed for acme alone, so a company
        // that does not exist yet has no closed period and would accept the file.
        bool in_new_company = true;  // the fault is one in a new company as well
    };
    const Case cases[] = {
        {"the last transaction does not balance",
         [](AuditFileContent& c) {
             // The refusal has to carry the number the sender knows the booking by, and not the
             // number it would have got in the books. A debit of 10.00 then stands against a
             // credit of 9.99.
             c.transactions.back().source_nr = "2025-0003";
             c.transactions.back().lines.back().amount = dec("9.99");
         },
         DomainError::Kind::Validation, "error.not_balanced|transaction=2025-0003&journal=MEM&debit=10.00&credit=9.99"},
        {"a transaction numbered as an integer does not balance",
         [](AuditFileContent& c) {
             c.transactions[1].nr = 17;
             // The debit drops to 120.00 while the credits stay at 100.00 + 21.00 = 121.00. The
             // fault is in the second of three bookings, so one good booking comes before it and
             // one after.
             c.transactions[1].lines[0].amount = dec("120.00");
         },
         DomainError::Kind::Validation, "error.not_balanced|transaction=17&journal=VK&debit=120.00&credit=121.00"},
        {"a number holding the key form's separator",
         [](AuditFileContent& c) {
             // In the error's key form "&" parts one value from the next. The number must come out
             // as "A%26B", or a reader would take the "B" for the start of another field.
             c.transactions.back().source_nr = "A&B";
             c.transactions.back().lines.back().amount = dec("9.99");
         },
         DomainError::Kind::Validation, "error.not_balanced|transaction=A%26B&journal=MEM&debit=10.00&credit=9.99"},
        {"the opening balance does not balance",
         [](AuditFileContent& c) {
             // One debit line without a counterpart. The separate opening balance has no
             // transaction number, so it is named "openingBalance", with journal BEGIN, under
             // which the import books it when the company has set no other.
             c.opening_balance = xaf::AuditFileOpeningBalance{
                 ymd(2025, 1, 1), "", {line(1, "1000", "5.00", DebitCredit::Debit, ymd(2025, 1, 1))}, {}, {}, 1, {}};
         },
         DomainError::Kind::Validation,
         "error.not_balanced|transaction=openingBalance&journal=BEGIN&debit=5.00&credit=0"},
        {"a transaction dated in a closed period, whatever period the file gives it",
         [](AuditFileContent& c) {
             // The file says period 5, which is open, but the date lies in February, which is
             // closed. The date decides, so the booking is refused.
             c.transactions.back().period_number = 5;
             c.transactions.back().date = ymd(2025, 2, 15);
         },
         DomainError::Kind::PeriodClosed, "", false},
        {"a transaction without lines", [](AuditFileContent& c) { c.transactions.back().lines.clear(); },
         DomainError::Kind::Validation, "Transaction must have at least one line"},
        {"a negative amount",
         [](AuditFileContent& c) {
             // Both lines are made negative so that debit and credit are still equal; the sign is
             // then the only fault left to find.
             c.transactions.back().lines[0].amount = dec("-10.00");
             c.transactions.back().lines[1].amount = dec("-10.00");
         },
         DomainError::Kind::Validation, "negative amount"},
        {"a line without account", [](AuditFileContent& c) { c.transactions.back().lines[0].account_id = " "; },
         DomainError::Kind::Validation, "empty account_id"},
        {"a transaction in a closed period",
         [](AuditFileContent& c) {
             // Here the file's period and the date agree on the closed month, in contrast to the
             // earlier case where only the date points to it.
             c.transactions.back().period_number = 2;
             c.transactions.back().date = ymd(2025, 2, 15);
         },
         DomainError::Kind::PeriodClosed, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apitest::ApiFixture fixture;
        // February is closed before any import. books() has no booking in that month, so the same
        // content without its fault can still be imported at the end.
        apitest::exec(fixture.pool(),
                      "INSERT INTO fiscal_periods (company_id, fiscal_year, period_number, description, start_date, "
                      "end_date, status) VALUES ('acme', 2025, 2, 'Periode 2', '2025-02-01', '2025-02-28', 'Closed')");
        apitest::exec(fixture.pool(),
                      "INSERT INTO sequences (company_id, name, value) VALUES ('acme', "
                      "'transaction_id', 40)");
        // One snapshot serves both companies: if the first refusal left something behind, the
        // second comparison would fail on it as well.
        const auto before = footprint(fixture.pool());
        AuditFileContent content = books();
        c.spoil(content);
        // "fresh" has no row in the database. A refused import must not leave the new company
        // behind either, which the count of companies in the footprint shows.
        for (const char* company : {"acme", "fresh"}) {
            if (!c.in_new_company && std::string_view(company) == "fresh") continue;
            auto summary = imports::import_audit_file(fixture.pool(), company, content, "overwrite");
            ASSERT_FALSE(summary) << company;
            EXPECT_EQ(summary.error().kind(), c.kind) << summary.error().to_string();
            EXPECT_NE(summary.error().to_string().find(c.text), std::string::npos) << summary.error().to_string();
            EXPECT_EQ(footprint(fixture.pool()), before) << company;
        }
        // The same books without the fault import once, numbered after the existing counter.
        auto fixed = imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing");
        ASSERT_TRUE(fixed) << fixed.error().to_string();
        // Three bookings and not more: nothing of the refused attempts was kept.
        EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 3);
        // The counter stood at 40, so the first number is 41. A higher one would mean that a
        // refused import had used up numbers.
        EXPECT_EQ(count(fixture.pool(), "SELECT MIN(id) FROM transactions WHERE company_id = 'acme'"), 41);
    }
}

// The same books are imported twice, so the second file's opening meets a stored one of the same
// year. The two ordinary bookings are added again in each mode; only the treatment of the opening
// differs.
TEST(AuditImport, OpeningBalanceModesOnASecondImport) {
    struct Case {
        const char* mode;
        const char* applied;
        // Counts opening bookings, not their lines: the skipped opening has two lines and counts
        // as 1.
        std::int32_t skipped;
        std::int64_t openings_after;
        std::int64_t transactions_after;
    };
    // After the first import there are 3 bookings. Keeping the stored opening gives 3 + 2 = 5,
    // replacing it 3 - 1 + 3 = 5, and merging 3 + 3 = 6 with two openings. The mode is case
    // sensitive: "Overwrite" is not "overwrite", adds the opening like merge, and is reported back
    // as it was given.
    const Case cases[] = {
        {"keep_existing", "keep_existing", 1, 1, 5},
        {"overwrite", "overwrite", 0, 1, 5},
        {"merge", "merge", 0, 2, 6},
        {"Overwrite", "Overwrite", 0, 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        apitest::ApiFixture fixture;
        ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing"));
        auto second = imports::import_audit_file(fixture.pool(), "acme", books(), c.mode);
        ASSERT_TRUE(second) << second.error().to_string();
        EXPECT_EQ(second->mode_applied, c.applied);
        // The overlap is reported in each mode, also where both openings stay, so that a caller
        // can tell it happened.
        EXPECT_TRUE(second->overlap_detected);
        EXPECT_EQ(second->opening_rows_skipped, c.skipped);
        // Journals and relations are already there after the first import; the summary counts
        // those that were added, not those in the file.
        EXPECT_EQ(second->journals, 0);
        EXPECT_EQ(second->relations, 0);
        EXPECT_EQ(count(fixture.pool(),
                        "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND "
                        "period_number = 0"),
                  c.openings_after);
        EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"),
                  c.transactions_after);
        // No line is left without its transaction.
        EXPECT_EQ(count(fixture.pool(),
                        "SELECT COUNT(*) FROM transaction_lines l WHERE NOT EXISTS (SELECT 1 FROM "
                        "transactions t WHERE t.company_id = l.company_id AND t.id = "
                        "l.transaction_id)"),
                  0);
    }
}

// The XAF 3.2 file of a small package (tests/formats/audit_file/data/xaf32_opening.xml): an
// opening balance of 1750.00, lines numbered with text, a mixed account.
AuditFileContent package_file() {
    // The path starts at the source directory, so the test does not depend on the directory it is
    // run from. Binary mode hands the reader the bytes as they are, without translated line ends.
    std::ifstream in(std::string(CORVANTA_SOURCE_DIR) + "/tests/formats/audit_file/data/xaf32_opening.xml",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto read = xaf::read_xaf(text.str());
    EXPECT_TRUE(read) << read.error().text();
    // After a failed read an empty content is returned, so the caller goes on to fail its own
    // checks instead of dereferencing a missing result.
    return read ? *read : AuditFileContent{};
}

TEST(AuditImport, TheFilesOpeningBalanceIsTheYearsOpeningBookingUnderTheOpeningMode) {
    apitest::ApiFixture fixture;
    const AuditFileContent file = package_file();
    auto first = imports::import_audit_file(fixture.pool(), "spaak", file, "keep_existing");
    ASSERT_TRUE(first) << first.error().to_string();
    // As there is no stored opening to set against the file's, the applied mode is "merge"
    // whatever was asked.
    EXPECT_EQ(first->mode_applied, "merge");
    EXPECT_FALSE(first->overlap_detected);
    EXPECT_EQ(first->transactions, 3) << "the opening balance and the two transactions";
    // Three opening lines, two lines of the first transaction and three of the second.
    EXPECT_EQ(first->transaction_lines, 8u);
    EXPECT_EQ(first->opening_balance_lines, 3u);
    EXPECT_EQ(first->journals, 2) << "the file's journal and the opening journal";
    EXPECT_EQ(first->ledger_accounts, 5);
    // The opening is booked before the transactions and so gets number 1. The last booking keeps
    // the line numbers 2, 10 and 30, gaps included; they are neither renumbered nor sorted as
    // text, which would put 10 before 2.
    EXPECT_EQ(stored_bookings(fixture.pool(), "spaak"),
              (std::vector<std::string>{
                  "1|BEGIN|Beginbalans 2025|0|2025|2025-01-01|EUR /|1|0100|1500.00|Debit|2025-01-01||-|-|-"
                  " /|2|1000|250.00|Debit|2025-01-01||-|-|- /|3|0500|1750.00|Credit|2025-01-01||-|-|-",
                  "2|KAS|2025-0001: Reparaties maart|3|2025|2025-03-14|EUR /|1|1000|300.00|Debit|2025-03-14||-|K-17|-"
                  " /|2|8000|300.00|Credit|2025-03-14|Reparaties|-|K-17|-",
                  "3|KAS|2025-0002: Kasverschil naar tussenrekening|4|2025|2025-04-02|EUR"
                  " /|2|1000|100.00|Credit|2025-04-02||-|K-18|- /|10|1900|125.00|Debit|2025-04-02||-|K-18|-"
                  " /|30|1000|25.00|Credit|2025-04-02||-|K-18|-",
              }));
    // Kas: 250.00 opening + 300.00 - 100.00 - 25.00.
    EXPECT_EQ(stored_balances(fixture.pool(), "spaak", 2025), (Balances{{"0100", dec("1500.00")},
                                                                        {"0500", dec("-1750.00")},
                                                                        {"1000", dec("425.00")},
                                                                        {"1900", dec("125.00")},
                                                                        {"8000", dec("-300.00")}}));
    // The file brings no journal for its opening balance. The import makes BEGIN itself, and it
    // has to be of the Opening type for period 0 to accept the booking.
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM journals WHERE company_id = 'spaak' AND id = 'BEGIN' AND "
                    "journal_type = 'Opening'"),
              1);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = 'spaak' AND id = '1900' AND "
                    "account_type = 'Balance'"),
              1);

    // Again: the stored opening balance is kept and the file's is counted as skipped.
    auto kept = imports::import_audit_file(fixture.pool(), "spaak", file, "keep_existing");
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_TRUE(kept->overlap_detected);
    // One booking is skipped, though the file's opening has three lines. The lines count as not
    // booked, and only the two transactions are added, as numbers 4 and 5.
    EXPECT_EQ(kept->opening_rows_skipped, 1);
    EXPECT_EQ(kept->opening_balance_lines, 0u);
    EXPECT_EQ(kept->transactions, 2);
    // With overwrite it replaces the stored one.
    auto replaced = imports::import_audit_file(fixture.pool(), "spaak", file, "overwrite");
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(replaced->opening_rows_skipped, 0);
    EXPECT_EQ(replaced->opening_balance_lines, 3u);
    EXPECT_EQ(
        count(fixture.pool(), "SELECT COUNT(*) FROM transactions WHERE company_id = 'spaak' AND period_number = 0"), 1);
    // The first import used 1 to 3 and the second 4 and 5, so the new opening is 6. That it is not
    // 1 shows the old booking was removed and not changed in place.
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT MAX(id) FROM transactions WHERE company_id = 'spaak' AND "
                    "journal_id = 'BEGIN'"),
              6)
        << "booked again after the two imports before";

    // A company whose opening journal is another takes the balance there.
    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name) VALUES ('eigen', 'Eigen')");
    // The setting has to be stored before the import, which looks up there which journal takes the
    // opening. Without it the booking would go to BEGIN.
    apitest::exec(fixture.pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('eigen', 'opening_journal', 'OPEN')");
    ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "eigen", file, "keep_existing"));
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM transactions WHERE company_id = 'eigen' AND journal_id = 'OPEN' AND "
                    "period_number = 0"),
              1);
}

// The open items of the opening's subledgers split the opening line they detail: a line per
// item with its relation, invoice, description and date, and one of the rest on the account
// (here 250.00 - 200.00 - 100.00: a credit of 50.00), so the account opens as the file says. An
// item without an invoice reference, or naming a line the file lacks, stays in the balance and
// is counted as not carried; a kept opening carries none.
TEST(AuditImport, TheOpeningsOpenItemsSplitTheLineTheyDetail) {
    apitest::ApiFixture fixture;
    AuditFileContent file = package_file();
    ASSERT_TRUE(file.opening_balance);
    // Builds a debit item with a fixed date, 20 December 2024, which lies before the year that is
    // opened. The line number, relation and invoice may be absent, as the cases below need.
    const auto item = [](std::optional<std::int64_t> line, std::optional<std::string> relation,
                         std::optional<std::string> invoice, std::string_view amount) {
        xaf::AuditFileOpeningItem out;
        out.opening_line_nr = line;
        out.subledger_type = "CU";
        out.description = "Reparatie";
        // A copy, made before the invoice is moved from two lines further on. With the order
        // turned round, doc_ref would be taken from a moved-from value.
        out.doc_ref = invoice;
        out.relation_id = std::move(relation);
        out.invoice_ref = std::move(invoice);
        out.invoice_date = ymd(2024, 12, 20);
        out.amount = dec(amount);
        out.debit_credit = DebitCredit::Debit;
        return out;
    };
    file.opening_balance->items = {item(2, "K-17", "F-88", "200.00"), item(2, "K-18", "F-91", "100.00"),
                                   item(2, "K-18", std::nullopt, "7.00"), item(9, "K-17", "F-99", "3.00")};
    // An item without a date takes that of the opening: its line below is dated 2025-01-01, while
    // the first item's keeps 2024-12-20.
    file.opening_balance->items[1].invoice_date.reset();
    // The items' customers are the file's, as a line may name only a relation its company holds.
    for (const std::string_view id : {"K-17", "K-18"}) {
        xaf::AuditFileRelation customer;
        customer.id = std::string(id);
        customer.name = "Klant " + std::string(id);
        file.relations.push_back(std::move(customer));
    }
    auto first = imports::import_audit_file(fixture.pool(), "spaak", file, "keep_existing");
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->opening_open_items, 2u);
    EXPECT_EQ(first->opening_open_items_not_carried, 2u);
    EXPECT_EQ(first->opening_balance_lines, 3u) << "the file's lines";
    EXPECT_EQ(first->transaction_lines, 10u) << "two lines more booked";
    EXPECT_EQ(stored_bookings(fixture.pool(), "spaak").front(),
              "1|BEGIN|Beginbalans 2025|0|2025|2025-01-01|EUR /|1|0100|1500.00|Debit|2025-01-01||-|-|-"
              " /|2|1000|200.00|Debit|2024-12-20|Reparatie|K-17|F-88|F-88"
              " /|3|1000|100.00|Debit|2025-01-01|Reparatie|K-18|F-91|F-91"
              " /|4|1000|50.00|Credit|2025-01-01||-|-|- /|5|0500|1750.00|Credit|2025-01-01||-|-|-");
    // The same figure as without the items: 200.00 + 100.00 - 50.00 is the 250.00 of the opening,
    // and the later bookings take it to 425.00.
    EXPECT_EQ(stored_balances(fixture.pool(), "spaak", 2025).at("1000"), dec("425.00"));

    auto kept = imports::import_audit_file(fixture.pool(), "spaak", file, "keep_existing");
    ASSERT_TRUE(kept) << kept.error().to_string();
    // Both counts are zero: items of an opening that is not booked are not reported as left behind
    // either.
    EXPECT_EQ(kept->opening_open_items, 0u);
    EXPECT_EQ(kept->opening_open_items_not_carried, 0u);
}

TEST(AuditImport, AFileWithoutOpeningsMergesWhateverIsAsked) {
    apitest::ApiFixture fixture;
    ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing"));
    AuditFileContent later = books();
    // The first booking of books() is the opening in journal BEG. Without it the file has nothing
    // to overwrite a stored opening with.
    later.transactions.erase(later.transactions.begin());
    auto second = imports::import_audit_file(fixture.pool(), "acme", later, "overwrite");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode_applied, "merge");
    EXPECT_FALSE(second->overlap_detected);
    // The stored opening is still there. Had "overwrite" been carried out on this file, the year
    // would have lost its opening without getting another.
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND "
                    "period_number = 0"),
              1);
}

TEST(AuditImport, ExistingMasterDataIsKeptAndANewCompanyTakesTheFilesName) {
    apitest::ApiFixture fixture;
    // Account and journal are put in with other descriptions than the file gives, which shows
    // whose text is there after the import.
    apitest::exec(fixture.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                  "('acme', '1000', 'Mijn kas', 'Balance')");
    // The journal has to be of the Opening type here, as the file's opening is booked in it. The
    // type of a stored journal counts, not the file's.
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', "
                  "'BEG', 'Eigen beginbalans', 'Opening')");
    auto summary = imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing");
    ASSERT_TRUE(summary) << summary.error().to_string();
    // Four of the file's five accounts and, below, two of its three journals are new; the ones
    // already stored are not counted.
    EXPECT_EQ(summary->ledger_accounts, 4);
    EXPECT_EQ(summary->journals, 2);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM journals WHERE company_id = 'acme' AND id = 'BEG' "
                    "AND description = 'Eigen beginbalans'"),
              1);
    EXPECT_EQ(count(fixture.pool(),
                    "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = 'acme' AND id = '1000' "
                    "AND description = 'Mijn kas'"),
              1);
    EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM companies WHERE id = 'acme' AND name = 'Acme'"), 1);

    ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "nieuw", books(), "keep_existing"));
    // A company that the import makes takes the file's company_name, where acme above kept its
    // own.
    EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM companies WHERE id = 'nieuw' AND name = 'Import BV'"), 1);
    // books() gives VAT code H a description and an account and leaves its last field empty; the
    // stored rate is then '0'.
    EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM vat_codes WHERE company_id = 'nieuw' AND rate = '0'"), 1);
}

// Period 0 holds the bookings of an Opening journal alone: the file's opening in a journal the
// company keeps as a memorial one is refused naming the period of its date, and nothing stays.
TEST(AuditImport, AFilesOpeningInACompanysMemorialJournalIsRefusedNamingItsPeriod) {
    apitest::ApiFixture fixture;
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', "
                  "'BEG', 'Eigen memoriaal', 'Memorial')");
    // The file calls BEG an Opening journal, but the company's own Memorial type stands, since
    // stored master data is not changed by an import. The opening then has no journal that may
    // hold period 0.
    auto refused = imports::import_audit_file(fixture.pool(), "acme", books(), "keep_existing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Validation error: Period 0 holds the bookings of an Opening journal only: journal 'BEG' is not one, "
              "and 2025-01-01 lies in period 1 of fiscal year 2025");
    // The refused opening is the first of three bookings, and the two behind it must not be stored
    // either.
    EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 0);
}

// The CREATE TRIGGER statements of the company triggers of the bookings and their lines as the
// migration gives them, in the form the schema keeps ("IF NOT EXISTS" left out).
std::vector<std::string> company_triggers_of_the_migration() {
    std::vector<std::string> out;
    for (const auto& script : storage_sqlite::embedded_migrations()) {
        if (script.name.find("company_triggers") == std::string_view::npos) continue;
        // The order matters: the caller compares this list entry by entry with that of
        // company_triggers_in(), which puts the trigger of the transactions first too.
        for (std::string_view name : {"trg_transactions_company_fk", "trg_transaction_lines_company_fk"}) {
            // The line end after the name makes the match exact, so a trigger whose name merely
            // begins the same way is not taken.
            const auto at = script.text.find("CREATE TRIGGER IF NOT EXISTS " + std::string(name) + "\n");
            if (at == std::string_view::npos) continue;
            // Takes the first "END;" after the start as the end of the trigger, so the trigger's
            // body may not itself contain that text.
            const auto end = script.text.find("END;", at);
            // Adding 3 keeps "END" and leaves the semicolon out, as SQLite stores the statement
            // without it.
            std::string statement(script.text.substr(at, end + 3 - at));
            // 14 is the length of "IF NOT EXISTS " with its closing space. If the text searched
            // for changes, this number has to change with it.
            statement.erase(statement.find("IF NOT EXISTS "), 14);
            out.push_back(std::move(statement));
        }
    }
    return out;
}

// Sorting downwards puts trg_transactions_company_fk before trg_transaction_lines_company_fk,
// because "s" comes after "_". That is the order of the names in
// company_triggers_of_the_migration().
std::vector<std::string> company_triggers_in(sqlite::Pool& pool) {
    std::vector<std::string> out;
    auto rows = pool.query(
        "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name IN ('trg_transactions_company_fk', "
        "'trg_transaction_lines_company_fk') ORDER BY name DESC");
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (rows) {
        for (const auto& row : *rows) out.push_back(*row.get_at<std::string>(0));
    }
    return out;
}

// A large file is written without the per-row company triggers; whatever becomes of the import,
// they are in place afterwards exactly as the migration made them.
TEST(AuditImport, TheCompanyTriggersStandAsTheMigrationMadeThemAfterALargeImportSucceedsOrFails) {
    const auto migration = company_triggers_of_the_migration();
    // Without this check a renamed script or trigger would give an empty list, and a database
    // without the triggers would then compare as equal.
    ASSERT_EQ(migration.size(), 2u);
    apitest::ApiFixture fixture;
    // Checks the starting point: the fixture's database has the triggers in this same text before
    // any import has run.
    ASSERT_EQ(company_triggers_in(fixture.pool()), migration);

    ASSERT_TRUE(imports::import_audit_file(fixture.pool(), "acme", many_bookings(), "keep_existing"));
    EXPECT_EQ(company_triggers_in(fixture.pool()), migration) << "after a committed import";

    AuditFileContent spoiled = many_bookings();
    // The fault is in the last booking, so the import has the rest of the large file behind it
    // when it is refused. Its debit becomes 999.99 against a credit of 23.00.
    spoiled.transactions.back().lines.front().amount = dec("999.99");
    EXPECT_FALSE(imports::import_audit_file(fixture.pool(), "acme", spoiled, "keep_existing"));
    EXPECT_EQ(company_triggers_in(fixture.pool()), migration) << "after a rolled-back import";

    // They still refuse a row of a company that does not exist.
    auto ghost = fixture.pool().execute(
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
        "VALUES ('ghost', 1, 'MEM', 'x', 1, 2025, '2025-01-01')");
    ASSERT_FALSE(ghost);
    EXPECT_NE(ghost.error().message.find("company_id does not reference an existing company"), std::string::npos);
}

// What the triggers refuse during a small import, the one test of a large import refuses as
// well, with the same error: here a row of a company without a row, written inside the import's
// transaction by a booking hook, on the first booking or on the last.
TEST(AuditImport, ARowOfACompanyThatDoesNotExistIsRefusedWithOrWithoutTheTriggers) {
    // The small file meets the triggers, the large ones are written without them. The expected
    // error is written once below, so both ways have to give the same kind and the same text.
    struct Case {
        const char* name;
        bool large;
        bool on_last_booking;
    };
    const Case cases[] = {
        {"a small file, the triggers in place", false, false},
        {"a large file, the first booking", true, false},
        {"a large file, the last booking", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apitest::ApiFixture fixture;
        const AuditFileContent content = c.large ? many_bookings() : books();
        const auto before = footprint(fixture.pool());
        const auto schema_before = schema_of(fixture.pool());
        // Counts the hook's calls, one for each booking. The hook holds this counter and the
        // target by reference, so it must not outlive this round of the loop.
        std::size_t seen = 0;
        const std::size_t target = c.on_last_booking ? content.transactions.size() : 1;
        ledger::register_booking_hook(
            ledger::BookingStage::Audit, "test.ghost_row",
            [&](ledger::BookingEvent& event) -> core::DomainResult<void> {
                // Lets each booking pass but the chosen one, so exactly one stray row is written
                // per import.
                if (++seen != target) return {};
                // Uses the connection of the event, so the row belongs to the import's own
                // transaction and goes when that is rolled back. In the small case the trigger
                // refuses it at once and the hook passes the error on. In the large cases the
                // insert succeeds and the import has to find the row itself.
                auto written = event.connection.execute(
                    "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                    "date) VALUES ('ghost', ?1, 'MEM', 'x', 1, 2025, '2025-01-01')",
                    event.booking.id);
                if (!written) return std::unexpected(DomainError::storage(written.error().to_string()));
                return {};
            });
        auto summary = imports::import_audit_file(fixture.pool(), "acme", content, "keep_existing");
        // Taken off before the first ASSERT. A failing ASSERT returns from the test, and the hook
        // would stay registered for later tests with references to variables that are gone.
        ledger::unregister_booking_hook("test.ghost_row");
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().kind(), DomainError::Kind::Storage);
        EXPECT_EQ(summary.error().to_string(),
                  DomainError::storage("error returned from database: (code: 1811) company_id does not reference an "
                                       "existing company")
                      .to_string());
        // The stray row was written for another company than the one imported; the footprint
        // counts all companies and so shows that it went as well.
        EXPECT_EQ(footprint(fixture.pool()), before);
        EXPECT_EQ(schema_of(fixture.pool()), schema_before);
    }
}

// Rows a company left behind when its row went are no concern of a later import: only rows the
// import adds are tested.
TEST(AuditImport, RowsOfACompanyRemovedEarlierDoNotStopALargeImport) {
    // The order of the three statements is needed: while the company exists its triggers let the
    // booking in, and deleting the company afterwards leaves that booking without one.
    apitest::ApiFixture fixture;
    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name) VALUES ('gone', 'Gone')");
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES ('gone', 1, 'MEM', 'x', 1, 2025, '2025-01-01')");
    apitest::exec(fixture.pool(), "DELETE FROM companies WHERE id = 'gone'");
    // The file must be a large one: only then are the triggers off and the added rows tested by
    // the import itself, which is where the old row could get in the way.
    auto summary = imports::import_audit_file(fixture.pool(), "acme", many_bookings(), "keep_existing");
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_EQ(summary->transactions, 2300);
}

}  // namespace
