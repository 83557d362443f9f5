#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/bank/rules.hpp"
#include "modules/bank/store.hpp"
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
    // Books the line "12.50 koffie" with a booking that only hands out `id`.
    core::DomainResult<bank_store::BookedLine> book(std::int64_t id, bool fail = false) {
        const auto key = routes::bank::compute_dedup_hash("acme", "2024-01-02", "12.50", "Debit", "koffie");
        return bank_store::book_line(*pool_, "acme", key, [&](sqlite::Connection&) -> core::DomainResult<std::int64_t> {
            if (fail) return std::unexpected(core::DomainError::validation("nee"));
            return id;
        });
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

    auto third = book(9);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().text(), "error.bank.line_already_booked");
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
            } else if (result.error().text() == "error.bank.line_already_booked") {
                ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(booked.load(), 1);
    EXPECT_EQ(refused.load(), 3);
}

}  // namespace
