/*
 * Checks how rows of an SQLite query become C++ records through a compile-time list of columns,
 * and which text a refused value gives. Entry, Period and Quarter each have a describe_columns
 * that ties column names to members and adds rules such as a label, tolerance or a reader
 * function. The fixture fills an in-memory table, rows() fetches from it, and the sql::read_
 * functions turn the result into records or an error. Tests that expect a refusal first spoil a
 * stored value with an UPDATE.
 */
#include "sql/row_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace row_reader_test {

enum class Side { Debit, Credit };

// Nothing registers this function: json::Tag<Side> brings this namespace into argument-dependent
// lookup, so it must stay beside Side. The names match by exact case, so a stored 'debit' is
// refused.
constexpr auto describe(json::Tag<Side>) {
    return json::enumeration<Side>("Side", {{"Debit", Side::Debit}, {"Credit", Side::Credit}});
}

// Every supported member type once, plain and optional.
struct Entry {
    std::string id;
    std::int32_t number = 0;
    bool posted = false;
    double ratio = 0;
    // Keeps the stored number of decimals: '-0.010' is written out again as "-0.010".
    core::Decimal amount;
    core::Date effective_date;
    core::DateTime created_at;
    Side side = Side::Debit;
    std::optional<std::string> note;
    std::optional<core::Decimal> base_amount;
    std::optional<std::int64_t> reverses_id;
};

constexpr auto describe_columns(sql::ColumnsTag<Entry>) {
    using R = Entry;
    // The order here is the order of select_list. An unreadable date is refused under the label
    // "date" instead of its column name, and refused_as replaces the whole lead of the text,
    // giving "Invalid side: debit". Only the two tolerant columns may be missing or unreadable;
    // note is optional, so it accepts NULL, but its column must be in the row.
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("number", &R::number), sql::column("posted", &R::posted),
        sql::column("ratio", &R::ratio), sql::column("amount", &R::amount),
        sql::column("effective_date", &R::effective_date).labelled("date"), sql::column("created_at", &R::created_at),
        sql::column("side", &R::side).refused_as("Invalid side: "), sql::column("note", &R::note),
        sql::column("base_amount", &R::base_amount).tolerant(), sql::column("reverses_id", &R::reverses_id).tolerant());
}

// A column with a rule of its own: the low 8 bits of a stored integer.
sqlite::Result<std::uint8_t> low_byte(const sqlite::Value& value, std::string_view column) {
    // Decodes 32 bits first, so text or a larger integer is still refused. The mask then drops the
    // high bits: 257 is 0x101 and gives 1. Going through an unsigned type keeps the mask well
    // defined for negatives.
    auto wide = sqlite::detail::decode<std::int32_t>(value, column);
    if (!wide) return std::unexpected(wide.error());
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(*wide) & 0xFFU);
}

struct Period {
    std::uint8_t number = 0;
    Side side = Side::Debit;
};

constexpr auto describe_columns(sql::ColumnsTag<Period>) {
    return sql::columns<Period>(sql::column("number", &Period::number).read_by(&low_byte),
                                sql::column("closing_side", &Period::side));
}

// A rule as a module's public face gives it, refusing with a domain error: quarters 1 to 4.
core::DomainResult<std::uint8_t> quarter(const sqlite::Value& value, std::string_view column) {
    auto number = sqlite::detail::decode<std::int32_t>(value, column);
    // The decode error is of another type, so its text is carried over into a domain error.
    if (!number) return std::unexpected(core::DomainError::storage(number.error().to_string()));
    // Checked before the cast to 8 bits; otherwise 257 would wrap to 1 and pass as a quarter.
    if (*number < 1 || *number > 4) {
        return std::unexpected(core::DomainError::validation("Invalid quarter in DB: " + std::to_string(*number)));
    }
    return static_cast<std::uint8_t>(*number);
}

struct Quarter {
    std::uint8_t number = 0;
};

constexpr auto describe_columns(sql::ColumnsTag<Quarter>) {
    return sql::columns<Quarter>(sql::column("number", &Quarter::number).read_by(&quarter));
}

}  // namespace row_reader_test

namespace {

using row_reader_test::Entry;
using row_reader_test::Side;

class RowReaderTest : public ::testing::Test {
protected:
    // Also called by hand inside a test to start over. emplace destroys the previous connection
    // and its in-memory database with it, so CREATE TABLE does not meet an existing table.
    void SetUp() override {
        auto opened = sqlite::Connection::open(":memory:");
        ASSERT_TRUE(opened) << opened.error().to_string();
        db_.emplace(std::move(*opened));
        // base_amount has no declared type, so SQLite keeps what it is given: '10.00' stays text
        // and 5 stays an integer, which the tolerance test needs. The second row holds the other
        // forms: a negative number, NULLs, a whole number in a REAL column and a timestamp with T
        // and offset.
        ASSERT_TRUE(db_->execute_script(
            "CREATE TABLE entries (id TEXT, number INTEGER, posted INTEGER, ratio REAL, amount TEXT, "
            "effective_date TEXT, created_at TEXT, side TEXT, note TEXT, base_amount, reverses_id INTEGER);"
            "INSERT INTO entries VALUES ('e1', 7, 1, 0.5, '12.50', '2024-03-15', '2024-03-15 10:11:12', "
            "'Credit', 'first', '10.00', 3);"
            "INSERT INTO entries VALUES ('e2', -4, 0, 2, '-0.010', '2024-02-29', '2024-01-02T03:04:05+00:00', "
            "'Debit', NULL, NULL, NULL);"));
    }

    // The rows of `sql` over the fixture table.
    std::vector<sqlite::Row> rows(std::string_view sql) {
        // ASSERT_ cannot be used in a function that returns a value, so a failed query is recorded
        // and gives an empty list.
        auto result = db_->query(sql);
        EXPECT_TRUE(result) << result.error().to_string();
        return result ? std::move(*result) : std::vector<sqlite::Row>{};
    }

    // The refusal text of reading the first row after `update` ran.
    std::string refusal_after(std::string_view update) {
        EXPECT_TRUE(db_->execute_script(update));
        // Reads both rows, so one bad value in e2 refuses the whole list although e1 reads well.
        auto entries = sql::read_rows<Entry>(rows("SELECT * FROM entries ORDER BY id"));
        EXPECT_FALSE(entries) << update;
        return entries ? std::string() : entries.error().to_string();
    }

    std::optional<sqlite::Connection> db_;
};

TEST_F(RowReaderTest, ReadsEveryMemberTypeByColumnName) {
    auto entries = sql::read_rows<Entry>(rows("SELECT * FROM entries ORDER BY id"));
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), 2U);
    const Entry& first = (*entries)[0];
    EXPECT_EQ(first.id, "e1");
    EXPECT_EQ(first.number, 7);
    EXPECT_TRUE(first.posted);
    EXPECT_EQ(first.ratio, 0.5);
    EXPECT_EQ(first.amount.to_string(), "12.50");
    EXPECT_EQ(first.effective_date.to_string(), "2024-03-15");
    EXPECT_EQ(first.created_at.to_sql_text(), "2024-03-15 10:11:12");
    EXPECT_EQ(first.side, Side::Credit);
    EXPECT_EQ(first.note, "first");
    ASSERT_TRUE(first.base_amount);
    EXPECT_EQ(first.base_amount->to_string(), "10.00");
    EXPECT_EQ(first.reverses_id, 3);

    const Entry& second = (*entries)[1];
    EXPECT_EQ(second.number, -4);
    EXPECT_FALSE(second.posted);
    EXPECT_EQ(second.ratio, 2.0);
    EXPECT_EQ(second.amount.to_string(), "-0.010");
    // The stored T and +00:00 are gone: both accepted forms are written out as one.
    EXPECT_EQ(second.created_at.to_sql_text(), "2024-01-02 03:04:05");
    EXPECT_EQ(second.side, Side::Debit);
    EXPECT_EQ(second.note, std::nullopt);
    EXPECT_EQ(second.base_amount, std::nullopt);
    EXPECT_EQ(second.reverses_id, std::nullopt);
}

TEST_F(RowReaderTest, SelectListNamesTheColumnsInTableOrderAndReadsBack) {
    EXPECT_EQ(sql::select_list<Entry>(),
              "id, number, posted, ratio, amount, effective_date, created_at, side, note, base_amount, reverses_id");
    // Columns are found by name, so another order in the SELECT reads the same record.
    auto reordered =
        rows("SELECT reverses_id, side, " + std::string(sql::select_list<Entry>()) + " FROM entries WHERE id = 'e1'");
    ASSERT_EQ(reordered.size(), 1U);
    auto entry = sql::read_row<Entry>(reordered.front());
    ASSERT_TRUE(entry) << entry.error().to_string();
    EXPECT_EQ(entry->side, Side::Credit);
    EXPECT_EQ(entry->reverses_id, 3);
}

// A stored value that does not read fails the row with a text naming the column; a bad amount
// or date is never read as zero or a default.
TEST_F(RowReaderTest, UnreadableStoredValuesFailTheRow) {
    struct Case {
        const char* update;
        const char* expected;
    };
    // The expected texts are beginnings, since some refusals go on with more detail. 4294967296 is
    // 2 to the power 32: cut to 32 bits it would pass as 0. The empty amount guards against the
    // same silent zero.
    const std::vector<Case> cases = {
        {"UPDATE entries SET amount = '12,50' WHERE id = 'e2'", "Invalid amount in DB: Invalid decimal"},
        {"UPDATE entries SET amount = '' WHERE id = 'e1'", "Invalid amount in DB: Invalid decimal: empty"},
        {"UPDATE entries SET effective_date = '15-03-2024' WHERE id = 'e1'", "Invalid date in DB: "},
        {"UPDATE entries SET created_at = 'yesterday' WHERE id = 'e1'", "Invalid created at in DB: yesterday"},
        {"UPDATE entries SET side = 'debit' WHERE id = 'e1'", "Invalid side: debit"},
        {"UPDATE entries SET id = NULL WHERE id = 'e1'",
         "error occurred while decoding column \"id\": unexpected NULL"},
        {"UPDATE entries SET number = 4294967296 WHERE id = 'e1'",
         "error occurred while decoding column \"number\": integer out of range"},
        {"UPDATE entries SET amount = NULL WHERE id = 'e1'", "error occurred while decoding column \"amount\""},
    };
    for (const auto& c : cases) {
        SetUp();
        // The message after << is built only on failure, so refusal_after("") then reads the
        // spoiled table again just to show its text.
        EXPECT_TRUE(refusal_after(c.update).starts_with(c.expected)) << c.update << ": " << refusal_after("");
    }
}

TEST_F(RowReaderTest, TolerantColumnsReadLooseOrMissingValuesAsAbsent) {
    ASSERT_TRUE(db_->execute_script("UPDATE entries SET base_amount = 'n/a', reverses_id = 'x' WHERE id = 'e1'"));
    auto loose = sql::read_rows<Entry>(rows("SELECT * FROM entries ORDER BY id"));
    ASSERT_TRUE(loose) << loose.error().to_string();
    EXPECT_EQ((*loose)[0].base_amount, std::nullopt);
    EXPECT_EQ((*loose)[0].reverses_id, std::nullopt);

    // A number where a text belongs is another storage class: absent, not "5".
    ASSERT_TRUE(db_->execute_script("UPDATE entries SET base_amount = 5 WHERE id = 'e1'"));
    auto numeric = sql::read_rows<Entry>(rows("SELECT * FROM entries ORDER BY id"));
    ASSERT_TRUE(numeric);
    EXPECT_EQ((*numeric)[0].base_amount, std::nullopt);

    // Rows of a table from before the tolerant columns existed still read.
    auto older = rows("SELECT id, number, posted, ratio, amount, effective_date, created_at, side, note FROM entries");
    auto entries = sql::read_rows<Entry>(older);
    ASSERT_TRUE(entries) << entries.error().to_string();
    EXPECT_EQ((*entries)[0].reverses_id, std::nullopt);

    // A column that is not tolerant must be there.
    auto missing = sql::read_rows<Entry>(rows("SELECT id FROM entries"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "no column found for name: number");
}

TEST_F(RowReaderTest, OwnColumnRuleAndSingleValues) {
    ASSERT_TRUE(db_->execute_script(
        "CREATE TABLE periods (number INTEGER, closing_side TEXT); INSERT INTO periods VALUES (257, 'Credit')"));
    auto period = sql::read_row<row_reader_test::Period>(rows("SELECT * FROM periods").front());
    ASSERT_TRUE(period) << period.error().to_string();
    EXPECT_EQ(period->number, 1);
    EXPECT_EQ(period->side, Side::Credit);
    // Without a label the column name reads as words.
    ASSERT_TRUE(db_->execute_script("UPDATE periods SET closing_side = 'Both'"));
    auto both = sql::read_row<row_reader_test::Period>(rows("SELECT * FROM periods").front());
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().to_string(), "Unknown closing side in DB: Both");

    // A rule that refuses with a domain error: its text is the row's refusal, whatever its kind.
    const std::string not_a_number =
        sqlite::detail::decode<std::int32_t>(sqlite::Value{std::string("x")}, "number").error().to_string();
    ASSERT_TRUE(db_->execute_script("CREATE TABLE quarters (number)"));
    // Each first item is spliced in as an SQL literal, hence the inner quotes of 'x'. An empty
    // refusal marks the value that must read.
    for (const auto& [stored, refusal] : std::vector<std::pair<std::string, std::string>>{
             {"3", ""}, {"7", "Invalid quarter in DB: 7"}, {"'x'", not_a_number}}) {
        // Emptied first, so front() is the row just inserted.
        ASSERT_TRUE(db_->execute_script("DELETE FROM quarters; INSERT INTO quarters VALUES (" + stored + ")"));
        auto quarter = sql::read_row<row_reader_test::Quarter>(rows("SELECT * FROM quarters").front());
        if (refusal.empty()) {
            ASSERT_TRUE(quarter) << quarter.error().to_string();
            EXPECT_EQ(quarter->number, 3);
        } else {
            ASSERT_FALSE(quarter) << stored;
            EXPECT_EQ(quarter.error().to_string(), refusal);
        }
    }

    EXPECT_EQ(sql::read_value<std::int64_t>(rows("SELECT COUNT(*) FROM entries").front()), 2);
    // Positions count from 0, so 1 is note.
    EXPECT_EQ(sql::read_value<std::string>(rows("SELECT id, note FROM entries WHERE id = 'e1'").front(), 1), "first");
    auto none = sql::read_value<std::int64_t>(std::optional<sqlite::Row>{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "the query returned no row");
    // The row has one column, so position 1 is past its end and gives an error.
    auto outside = sql::read_value<std::int64_t>(rows("SELECT 1").front(), 1);
    EXPECT_FALSE(outside);

    auto absent = sql::read_optional_row<Entry>(std::optional<sqlite::Row>{});
    // Two levels: the read succeeded, and what it gives is no record. read_value treats the same
    // missing row as an error.
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
    EXPECT_TRUE(sql::read_rows<Entry>({})->empty());
}

}  // namespace
