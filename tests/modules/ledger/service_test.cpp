/*
 * Runs the account service against a real migrated database and pins down which rules each
 * operation applies: create refuses blank fields, update accepts them, and delete hands on the
 * repository's refusal. The tests call the service functions with the repository in storage_,
 * which the fixture builds over pool_ before each test and drops afterwards. Refusals are checked
 * by error kind, by exact text or by both, so rewording a message that is compared here breaks a
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "http/row_holders.hpp"
#include "modules/ledger/public/account_rules.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "support/migrated_database.hpp"

namespace {

using formats::AccountType;
using ledger::LedgerAccount;

// Each test's own copy of a migrated database holding the companies "acme" and "other".
class LedgerServiceTest : public test_support::MigratedDatabaseTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function; the wrapper stops
        // this one too, before a repository is built on a pool that was not set up.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // No module of this test names the rows it deletes.
        api::use_row_holders({});
        storage_.emplace(pool_);
    }
    void TearDown() override {
        // Reverse of SetUp: the repository goes before the base takes down the database it was
        // built on.
        storage_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Optional so that SetUp and TearDown decide its lifetime; the tests dereference it unchecked
    // because SetUp has filled it.
    std::optional<ledger::LedgerRepository> storage_;
};

TEST_F(LedgerServiceTest, CreateRefusesBlankFieldsBeforeTouchingTheDatabase) {
    struct Case {
        const char* id;
        const char* description;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"4000", "  ", "Validation error: Account description cannot be empty"},
        {"\t", "Kosten", "Validation error: Account ID cannot be empty"},
        {"\t", "", "Validation error: Account ID cannot be empty"},  // the id is checked first
        {"", "Kosten", "Validation error: Account ID cannot be empty"},
        // Unicode white space (no-break space, ideographic space) is blank too.
        {"4000", "\u00a0\u3000", "Validation error: Account description cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto created = ledger::service::create_account(
            *storage_, LedgerAccount{"acme", c.id, c.description, AccountType::ProfitLoss, {}, {}});
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind(), core::DomainError::Kind::Validation);
        EXPECT_EQ(created.error().to_string(), c.message);
    }
    // A total of 0 after all the refused calls shows that none of them left a row behind.
    auto page = ledger::service::list_accounts(*storage_, "acme", {}, {{}, {}, 1, 100});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 0);
}

// White space counts only when judging whether a field is blank. " 4000" passes and is stored as
// given, so looking up "4000" succeeds but finds no account.
TEST_F(LedgerServiceTest, CreateStoresTheFieldsUntrimmed) {
    ASSERT_TRUE(ledger::service::create_account(
        *storage_, LedgerAccount{"acme", " 4000", "Kosten ", AccountType::ProfitLoss, {}, {}}));
    auto got = ledger::service::get_account(*storage_, "acme", " 4000");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->description, "Kosten ");
    auto unknown = ledger::service::get_account(*storage_, "acme", "4000");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

// A duplicate id is not caught as a Validation error; callers see the kind Storage instead.
TEST_F(LedgerServiceTest, DuplicateCreateComesBackAsStorage) {
    const LedgerAccount account{"acme", "4000", "Kosten", AccountType::ProfitLoss, {}, {}};
    ASSERT_TRUE(ledger::service::create_account(*storage_, account));
    auto again = ledger::service::create_account(*storage_, account);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), core::DomainError::Kind::Storage);
    // The same id in another company is a different account.
    LedgerAccount elsewhere = account;
    elsewhere.company_id = "other";
    EXPECT_TRUE(ledger::service::create_account(*storage_, elsewhere));
}

TEST_F(LedgerServiceTest, UpdateAppliesNoRules) {
    LedgerAccount account{"acme", "4000", "Kosten", AccountType::ProfitLoss, {}, {}};
    ASSERT_TRUE(ledger::service::create_account(*storage_, account));
    // Create would refuse this blank description, yet update stores all three spaces.
    account.description = "   ";
    ASSERT_TRUE(ledger::service::update_account(*storage_, account));
    auto got = ledger::service::get_account(*storage_, "acme", "4000");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->description, "   ");
}

TEST_F(LedgerServiceTest, DeletePassesTheRepositoryRefusalOnUnchanged) {
    ASSERT_TRUE(
        ledger::service::create_account(*storage_, LedgerAccount{"acme", "1000", "Kas", AccountType::Balance, {}, {}}));
    // This one line on account 1000 is what the refusal below counts as "1 transaction lines".
    ASSERT_TRUE(
        pool_->execute_script("INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                              "fiscal_year, date) VALUES ('acme', 1, 'MEM', 't', 1, 2024, '2024-01-01');"
                              "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                              "effective_date, description, amount, debit_credit) VALUES "
                              "('acme', 1, 1, '1000', '2024-01-01', 'l', '1', 'Debit');"));
    auto refused = ledger::service::delete_account(*storage_, "acme", "1000");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Validation error: Cannot delete account '1000': 1 transaction lines reference it");
    // Deleting an account that does not exist is an error, not a silent success.
    const auto missing = ledger::service::delete_account(*storage_, "acme", "2000");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), core::DomainError::Kind::NotFound);
}

}  // namespace
