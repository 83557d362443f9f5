#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/books_zone.hpp"
#include "modules/bank/rules.hpp"
#include "modules/bank/store.hpp"
#include "sql/migrations.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace bank = import_export::bank;
using bank_store::LineState;

bank::BankEntry plain_entry(std::string_view amount, std::string description) {
    bank::BankEntry e;
    e.set_date(*core::Date::parse("2024-01-02"));
    e.set_amount(*core::Decimal::parse(amount));
    e.set_credit_debit(bank::CreditDebit::Debit);
    e.set_texts({.description = description});
    return e;
}

bank::BankStatementFile file_of(std::vector<bank::BankEntry> entries) {
    bank::BankStatementFile file;
    file.statements.emplace_back();
    file.statements[0].account_iban = "NL91ABNA0417164300";
    file.statements[0].entries = std::move(entries);
    return file;
}

// No proposal for any line of `file`.
bank_rules::FileMatches no_proposals(const bank::BankStatementFile& file) {
    bank_rules::FileMatches matches;
    for (const auto& statement : file.statements) matches.emplace_back(statement.entries.size());
    return matches;
}

class BankStoreTest : public test_support::MigratedDatabaseTest {
protected:
    void stage(const bank::BankStatementFile& file, std::string_view company = "acme") {
        auto staged = bank_store::insert_staging_lines(*pool_, company, file, no_proposals(file),
                                                       routes::bank::staging_keys(company, file));
        ASSERT_TRUE(staged) << staged.error().to_string();
    }
    std::vector<std::string> statuses() {
        auto rows = pool_->query(
            "SELECT status || ':' || IFNULL(booked_transaction_id, '-') FROM bank_staging_lines "
            "ORDER BY id");
        std::vector<std::string> out;
        for (const auto& row : *rows) out.push_back(*row.get_at<std::string>(0));
        return out;
    }
    // Books the line "12.50 koffie" of 2024-01-02 in a transaction of its own with a booking that
    // only hands out `id`.
    core::DomainResult<bank_store::BookedLine> book(std::int64_t id, bool fail = false,
                                                    std::string_view amount = "12.50") {
        auto connection = pool_->acquire();
        if (!connection) return std::unexpected(core::DomainError::storage(connection.error().message));
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        if (!tx) return std::unexpected(core::DomainError::storage(tx.error().message));
        auto line = bank_store::book_line(tx->connection(), "acme", key(amount), [&](sqlite::Connection&) {
            if (fail) return core::DomainResult<std::int64_t>(std::unexpected(core::DomainError::validation("nee")));
            return core::DomainResult<std::int64_t>(id);
        });
        if (line && !tx->commit()) return std::unexpected(core::DomainError::storage("commit failed"));
        return line;
    }
    static bank_store::StagedLineKey key(std::string_view amount) {
        return {"2024-01-02", "Debit", "koffie", *core::Decimal::parse(amount)};
    }
};

TEST_F(BankStoreTest, AFailedInsertStagesNothingOfTheUpload) {
    ASSERT_TRUE(
        pool_->execute_script("CREATE TRIGGER refuse_boom BEFORE INSERT ON bank_staging_lines WHEN "
                              "NEW.description = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END;"));
    const auto file = file_of({plain_entry("1", "eerste"), plain_entry("2", "boom"), plain_entry("3", "derde")});
    auto staged = bank_store::insert_staging_lines(*pool_, "acme", file, no_proposals(file),
                                                   routes::bank::staging_keys("acme", file));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_TRUE(statuses().empty());

    const auto other = file_of({plain_entry("1", "x")});
    auto unknown = bank_store::insert_staging_lines(*pool_, "nope", other, no_proposals(other),
                                                    routes::bank::staging_keys("nope", other));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().text().find("company_id does not reference an existing company"), std::string::npos);
}

TEST_F(BankStoreTest, EmptyTextsAreStagedAsEmptyNotNull) {
    // A line whose texts are all empty or absent: given ones stay '', absent ones NULL.
    bank::BankEntry line = plain_entry("1", "");
    line.set_texts({.counterparty_name = "", .description = ""});
    stage(file_of({line}));
    auto rows = pool_->query(
        "SELECT quote(description) || '|' || quote(counterparty_name) || '|' || quote(counterparty_iban) "
        "FROM bank_staging_lines");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1U);
    EXPECT_EQ(*(*rows)[0].get_at<std::string>(0), "''|''|NULL");
}

TEST_F(BankStoreTest, IdenticalLinesAreBookedOneAfterTheOther) {
    stage(file_of({plain_entry("12.50", "koffie"), plain_entry("12.50", "koffie")}));
    stage(file_of({plain_entry("12.50", "koffie"), plain_entry("12.50", "koffie")}));  // again: nothing new
    EXPECT_EQ(statuses(), (std::vector<std::string>{"unbooked:-", "unbooked:-"}));

    auto failed = book(7, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"unbooked:-", "unbooked:-"}));

    auto first = book(7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, LineState::Waiting);
    auto second = book(8);
    ASSERT_TRUE(second);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"booked:7", "booked:8"}));

    // Refused naming the line and the first booking of its rows.
    auto third = book(9);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().text(),
              "error.bank.line_already_booked|date=2024-01-02&amount=12.50&side=Debit&transaction_id=7");
}

TEST_F(BankStoreTest, HandTypedAndDismissedLinesAreBookedWithoutAMark) {
    auto typed = book(1);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->state, LineState::None);

    stage(file_of({plain_entry("12.50", "koffie")}));
    auto dismissed = bank_store::dismiss_line(*pool_, "acme", 1);
    ASSERT_TRUE(dismissed);
    auto after = book(2);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, LineState::Dismissed);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"dismissed:-"}));
}

TEST_F(BankStoreTest, ConcurrentBookingsOfOneLineBookItOnce) {
    stage(file_of({plain_entry("12.50", "koffie")}));
    std::atomic<int> booked{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto result = book(100 + i);
            if (result) {
                ++booked;
            } else if (result.error().text().starts_with("error.bank.line_already_booked|")) {
                ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(booked.load(), 1);
    EXPECT_EQ(refused.load(), 3);
}

}  // namespace

namespace {

// A bank feed stages its lines under its own key ("psd2:<provider>:<id>"), not the upload's hash:
// booking finds them all the same, by date, side, description and amount, and a second booking
// of the line is refused.
TEST_F(BankStoreTest, AFeedLineIsFoundByItsOwnTextsAndBookedOnce) {
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, dedup_hash) "
        "VALUES ('acme', '2024-01-02', '12.5', 'Debit', 'koffie', 'psd2:tink:t1'), ('acme', '2024-01-02', '12.5', "
        "'Credit', 'koffie', 'psd2:tink:t2'), ('acme', '2024-01-03', '12.5', 'Debit', 'koffie', 'psd2:tink:t3')"));
    auto first = book(7, false, "12.50");
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->state, LineState::Waiting);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"booked:7", "unbooked:-", "unbooked:-"}));
    auto again = book(8);
    ASSERT_FALSE(again);
    // The amount as the feed staged it.
    EXPECT_EQ(again.error().text(),
              "error.bank.line_already_booked|date=2024-01-02&amount=12.5&side=Debit&transaction_id=7");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"booked:7", "unbooked:-", "unbooked:-"}));
}

// The line's savepoint undoes only the line: what the transaction wrote before it stays, and the
// line's own writes go.
TEST_F(BankStoreTest, ARefusedLineUndoesItsOwnWritesOnly) {
    stage(file_of({plain_entry("12.50", "koffie"), plain_entry("3.00", "thee")}));
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto tx = sqlite::Transaction::begin_immediate(**connection);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().execute("UPDATE bank_staging_lines SET suggested_account_id = '4000'"));
    auto refused = bank_store::book_line(tx->connection(), "acme", key("12.50"), [](sqlite::Connection& db) {
        EXPECT_TRUE(db.execute("UPDATE bank_staging_lines SET suggested_account_id = 'gone'"));
        return core::DomainResult<std::int64_t>(std::unexpected(core::DomainError::validation("nee")));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "nee");
    ASSERT_TRUE(tx->commit());
    auto rows = pool_->query("SELECT suggested_account_id || ':' || status FROM bank_staging_lines ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ(*(*rows)[0].get_at<std::string>(0), "4000:unbooked");
    EXPECT_EQ(*(*rows)[1].get_at<std::string>(0), "4000:unbooked");

    // Without its caller's transaction a line is not booked at all.
    auto outside = bank_store::book_line(**connection, "acme", key("12.50"),
                                         [](sqlite::Connection&) { return core::DomainResult<std::int64_t>(1); });
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind(), core::DomainError::Kind::Internal);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"unbooked:-", "unbooked:-"}));
}

}  // namespace

namespace {

// Feed lines staged before a feed's date-time became its books day carried the whole time, which
// booking refuses. The repair of the stored rows gives each waiting one the day the feed stages it
// on now (core::books_date_of, through the time zone data), around both changes of summer time;
// booked lines, uploaded lines and texts that are no time stay as they are.
TEST_F(BankStoreTest, FeedLinesStagedWithTheirWholeTimeTakeTheirBooksDay) {
    struct Case {
        const char* stored;
        const char* status = "unbooked";
        const char* key_prefix = "psd2:yapily:";
        const char* after = nullptr;  // nullptr: the books day of `stored`
    };
    const Case cases[] = {
        {"2026-12-10T10:00:00Z"},
        {"2026-11-30T23:30:00Z"},       // 00:30 on 1 December
        {"2026-12-31T23:00:00+00:00"},  // midnight of the new year
        {"2026-06-30T22:30:00Z"},       // summer time: 00:30 on 1 July
        {"2026-06-30T21:59:59Z"},
        {"2026-03-28T22:30:00Z"},  // the evening before summer time starts: still 23:30
        {"2026-03-29T22:30:00Z"},  // its first evening: 00:30 the next day
        {"2026-10-24T22:30:00Z"},  // the last evening of summer time: 00:30 the next day
        {"2026-10-25T22:30:00Z"},  // winter time again: 23:30
        {"2026-12-01T00:30:00+01:00"},
        {"2026-11-30T23:30:00.5Z"},
        {"2026-11-30T23:30:00Z", "booked", "psd2:yapily:", "2026-11-30T23:30:00Z"},
        {"2026-11-30T23:30:00Z", "unbooked", "hash-", "2026-11-30T23:30:00Z"},
        {"gisteren om half twaalf", "unbooked", "psd2:tink:", "gisteren om half twaalf"},
        {"2026-12-10", "unbooked", "psd2:tink:", "2026-12-10"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(pool_->execute(
            "INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, status, "
            "dedup_hash) VALUES ('acme', ?1, '1', 'Credit', 'x', ?2, ?3)",
            std::string_view(c.stored), std::string_view(c.status), c.key_prefix + std::to_string(++n)));
    }
    std::optional<std::string_view> repair;
    for (const auto& script : storage_sqlite::embedded_migrations()) {
        if (script.name.starts_with("080_")) repair = script.text;
    }
    ASSERT_TRUE(repair);
    ASSERT_TRUE(pool_->execute_script(*repair));
    auto rows = pool_->query("SELECT statement_date FROM bank_staging_lines ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), std::size(cases));
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.stored) + " " + c.status + " " + c.key_prefix);
        const std::string expected = c.after ? c.after : core::books_date_of(c.stored)->to_string();
        EXPECT_EQ(*(*rows)[i].get_at<std::string>(0), expected);
    }
}

}  // namespace
