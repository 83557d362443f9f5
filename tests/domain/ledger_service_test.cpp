/*
 * Runs the ledger account service against real SQLite files, to pin down which rules the service
 * applies itself and which outcomes come from storage. The suite migrates one template database
 * and adds two companies, then each test works on its own copy, so rows written by one test never
 * reach another. The template has to be complete in its main file before the first copy is made.
 * Results are nested: the outer one tells whether the call worked, and for a lookup the inner
 * optional tells whether the account exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "domain/ledger_service.hpp"
#include "storage/migrate.hpp"
#include "storage/storage.hpp"

namespace {

using storage_sqlite::AccountType;
using storage_sqlite::LedgerAccount;

// A copy of a database migrated once per suite, holding the companies "acme" and "other".
class LedgerServiceTest : public ::testing::Test {
 protected:
  // The process id keeps parallel test processes apart, and the counter, shared by all kinds,
  // keeps names apart within one process.
  static std::string file_name(std::string_view kind) {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            ("corvanta_ledger_service_" + std::to_string(::getpid()) + "_" + std::string(kind) +
             std::to_string(counter++) + ".db"))
        .string();
  }
  static void remove_db(const std::string& path) {
    // SQLite in write-ahead mode keeps "-wal" and "-shm" files beside the database. Removing a
    // file that does not exist is no error, so the suffixes need no check.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
  static void SetUpTestSuite() {
    template_path_ = file_name("template");
    auto pool = sqlite::Pool::open(template_path_);
    ASSERT_TRUE(pool) << pool.error().to_string();
    storage_sqlite::migrate(**pool);
    ASSERT_TRUE((*pool)->execute_script(
        "INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other')"));
    // Moves everything from the write-ahead log into the main file. SetUp copies only that file,
    // so without this step a copy could lack the tables or the two companies.
    ASSERT_TRUE((*pool)->execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  static void TearDownTestSuite() { remove_db(template_path_); }

  void SetUp() override {
    path_ = file_name("test");
    std::filesystem::copy_file(template_path_, path_);
    auto pool = sqlite::Pool::open(path_);
    ASSERT_TRUE(pool) << pool.error().to_string();
    storage_.emplace(*pool);
  }
  void TearDown() override {
    // The storage gives up its hold on the pool before the files beneath it are deleted.
    storage_.reset();
    remove_db(path_);
  }

  inline static std::string template_path_;
  std::string path_;
  std::optional<storage_sqlite::SqliteStorage> storage_;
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
  // A refused account must leave no row behind, so the company still lists none after all the
  // cases.
  auto page = ledger::service::list_accounts(*storage_, "acme", {}, {{}, {}, 1, 100});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 0);
}

TEST_F(LedgerServiceTest, CreateStoresTheFieldsUntrimmed) {
  ASSERT_TRUE(ledger::service::create_account(
      *storage_, LedgerAccount{"acme", " 4000", "Kosten ", AccountType::ProfitLoss, {}, {}}));
  // The blank in front is part of the id: " 4000" finds the account, while "4000" gives a
  // successful lookup with nothing in it.
  auto got = ledger::service::get_account(*storage_, "acme", " 4000");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->description, "Kosten ");
  auto unknown = ledger::service::get_account(*storage_, "acme", "4000");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST_F(LedgerServiceTest, DuplicateCreateComesBackAsStorage) {
  const LedgerAccount account{"acme", "4000", "Kosten", AccountType::ProfitLoss, {}, {}};
  ASSERT_TRUE(ledger::service::create_account(*storage_, account));
  auto again = ledger::service::create_account(*storage_, account);
  ASSERT_FALSE(again);
  // A duplicate id is no Validation refusal like a blank field. It surfaces as a Storage error.
  EXPECT_EQ(again.error().kind(), core::DomainError::Kind::Storage);
  // The same id in another company is a different account.
  LedgerAccount elsewhere = account;
  elsewhere.company_id = "other";
  EXPECT_TRUE(ledger::service::create_account(*storage_, elsewhere));
}

TEST_F(LedgerServiceTest, UpdateAppliesNoRules) {
  LedgerAccount account{"acme", "4000", "Kosten", AccountType::ProfitLoss, {}, {}};
  ASSERT_TRUE(ledger::service::create_account(*storage_, account));
  // create_account refuses this blank description, but update_account stores it as given.
  account.description = "   ";
  ASSERT_TRUE(ledger::service::update_account(*storage_, account));
  auto got = ledger::service::get_account(*storage_, "acme", "4000");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->description, "   ");
}

TEST_F(LedgerServiceTest, DeletePassesTheRepositoryRefusalOnUnchanged) {
  ASSERT_TRUE(ledger::service::create_account(
      *storage_, LedgerAccount{"acme", "1000", "Kas", AccountType::Balance, {}, {}}));
  // Plain SQL books one line on account 1000, which is the count the refusal message has to give.
  ASSERT_TRUE(storage_->pool()->execute_script(
      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
      "fiscal_year, date) VALUES ('acme', 1, 'MEM', 't', 1, 2024, '2024-01-01');"
      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
      "effective_date, description, amount, debit_credit) VALUES "
      "('acme', 1, 1, '1000', '2024-01-01', 'l', '1', 'Debit');"));
  auto refused = ledger::service::delete_account(*storage_, "acme", "1000");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Validation error: Cannot delete account '1000': 1 transaction lines reference it");
  // No account 2000 was ever created: deleting an unknown account succeeds.
  EXPECT_TRUE(ledger::service::delete_account(*storage_, "acme", "2000"));
}

}  // namespace
