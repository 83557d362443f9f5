/*
 * Checks the ledger's account store against a migrated SQLite database: writing, reading, listing,
 * deleting and balancing accounts. Each fixture builds a repository on the base fixture's pool;
 * helpers seed accounts through the repository, but transactions and lines through plain SQL, so a
 * test can store states such as a draft or an unreadable amount. Tests then call the repository
 * and compare its values or error kind and text. Row holders are the one setting shared outside
 * the fixture object, so setup clears them before a test runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "http/row_holders.hpp"
#include "json/encode.hpp"
#include "json/output.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"
#include "support/values.hpp"

namespace {

using formats::AccountType;
using ledger::AccountFilter;
using ledger::LedgerAccount;
using ledger::LedgerRepository;
using storage_sqlite::PaginationParams;

using test_support::dec;

// Each test's own copy of a migrated database holding the companies "acme" and "other".
class LedgerRepositoryTest : public test_support::MigratedDatabaseTest {
protected:
    // A fatal failure in the base setup returns here, so the repository is not built on a pool
    // that was not set up.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // No module of this test names the rows it deletes.
        api::use_row_holders({});
        // The repository needs the pool, which exists only after the base setup has run; that is
        // why the member is an optional filled here and not in a constructor.
        repo_.emplace(pool_);
    }
    // Takes things down in the reverse order of setup: the repository was built from the pool, so
    // it goes before the base fixture cleans up.
    void TearDown() override {
        repo_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Goes through the repository's own create, so seeding relies on the same code the round-trip
    // test checks. A refused insert is a fatal failure, which ends this helper but not the test
    // that called it.
    void add_account(std::string id, std::string description, AccountType type,
                     std::optional<std::string> category = {}, std::string company = "acme") {
        ASSERT_TRUE(repo_->create_account(LedgerAccount{std::move(company), std::move(id), std::move(description), type,
                                                        std::move(category), std::nullopt}));
    }

    // Stores a transaction of acme with a fixed date of 15 January 2024, whatever year and period
    // are given. Tests that vary year and period therefore depend on those two columns and not on
    // the date.
    void add_transaction(std::int64_t id, std::int32_t year, int period, bool posted = true) {
        // The arguments follow the placeholder numbers, not the helper's parameter order: period
        // is ?2 and year is ?3.
        auto done = pool_->execute(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
            "fiscal_year, date, is_posted) VALUES ('acme', ?1, 'MEM', 'test', ?2, ?3, '2024-01-15', ?4)",
            id, period, year, posted);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    // Amounts are passed as text, so a test can store one that does not parse, such as "12,50".
    // Leaving out the base amount stores NULL in its column. The transaction must have been added
    // first by the caller.
    void add_line(std::int64_t transaction, std::int64_t line_nr, std::string_view account, std::string_view amount,
                  std::string_view side, std::optional<std::string> base_amount = {}) {
        auto done = pool_->execute(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
            "effective_date, description, amount, debit_credit, base_amount) "
            "VALUES ('acme', ?1, ?2, ?3, '2024-01-15', 'line', ?4, ?5, ?6)",
            transaction, line_nr, account, amount, side, base_amount);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    // Returns the ids in the order the page lists them. A failed read gives an empty list but also
    // records a failure, so a case that expects no rows cannot pass because of an error.
    std::vector<std::string> ids(const AccountFilter& filter, const PaginationParams& params) {
        auto page = repo_->list_accounts("acme", filter, params);
        EXPECT_TRUE(page) << page.error().to_string();
        std::vector<std::string> out;
        if (page)
            for (const auto& a : page->items) out.push_back(a.id);
        return out;
    }

    std::optional<LedgerRepository> repo_;
};

// The defaults ask for the first page of 100 rows, more than any test here stores, so paging hides
// nothing unless a test sets it.
PaginationParams params(std::optional<std::string> sort_by = {}, std::optional<std::string> sort_dir = {},
                        std::uint32_t page = 1, std::uint32_t per_page = 100) {
    return PaginationParams{std::move(sort_by), std::move(sort_dir), page, per_page};
}

TEST_F(LedgerRepositoryTest, CreateGetUpdateExistsRoundTrip) {
    LedgerAccount account{"acme", "8000", "Omzet", AccountType::ProfitLoss, "Omzet", "WOmzNop"};
    ASSERT_TRUE(repo_->create_account(account));
    auto got = repo_->get_account("acme", "8000");
    // Two levels are checked: the outer result says the read worked, the inner optional says a row
    // was found.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->description, "Omzet");
    EXPECT_EQ((*got)->account_type, AccountType::ProfitLoss);
    EXPECT_EQ((*got)->category, "Omzet");
    EXPECT_EQ((*got)->rgs_code, "WOmzNop");

    // The update changes one text, the type and an optional field. Clearing the category has to
    // reach the database as an absent value; an update that skipped empty fields would leave
    // "Omzet" there.
    account.description = "Omzet hoog";
    account.account_type = AccountType::Balance;
    account.category.reset();
    ASSERT_TRUE(repo_->update_account(account));
    got = repo_->get_account("acme", "8000");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->description, "Omzet hoog");
    EXPECT_EQ((*got)->account_type, AccountType::Balance);
    EXPECT_FALSE((*got)->category);

    // Comparing the result with a bool also demands that the call succeeded, since an error equals
    // neither true nor false. A bare truth test would tell success from error, not whether the
    // account exists.
    EXPECT_EQ(repo_->account_exists("acme", "8000"), true);
    // The id was stored under acme alone, so this shows that an account is identified by company
    // and id together.
    EXPECT_EQ(repo_->account_exists("other", "8000"), false);
    // Reading an unknown account is a success with an empty optional, whereas updating one below
    // is a NotFound error.
    auto missing = repo_->get_account("acme", "9999");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    const auto unknown = repo_->update_account(LedgerAccount{"acme", "9999", "x", AccountType::Balance, {}, {}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Not found: LedgerAccount with id '9999'");
    // The refused update must not have inserted the account it failed to find.
    EXPECT_EQ(repo_->account_exists("acme", "9999"), false);
}

// The second create differs in description, so the final check can tell which row survived: "Kas"
// means the first was not overwritten. The clash is reported by the database's unique constraint
// and arrives as a Storage error carrying SQLite's message.
TEST_F(LedgerRepositoryTest, DuplicateCreateIsStorageNotAlreadyExists) {
    add_account("1000", "Kas", AccountType::Balance);
    auto again = repo_->create_account(LedgerAccount{"acme", "1000", "Bank", AccountType::Balance, {}, {}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(again.error().text().find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_EQ((*repo_->get_account("acme", "1000"))->description, "Kas");
}

TEST_F(LedgerRepositoryTest, DecoderReportsUnknownTypeAndReadsLaterColumnsTolerantly) {
    // The rows are made by SELECTs of constants, so the decoder can be given shapes that a stored
    // account would not have.
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    // A row without the category and rgs_code columns still decodes, with both absent.
    auto narrow = (*conn)->query_optional(
        "SELECT 'acme' AS company_id, '1' AS id, 'd' AS description, 'Balance' AS account_type");
    ASSERT_TRUE(narrow && *narrow);
    auto account = ledger::row_to_account(**narrow);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->category);
    EXPECT_FALSE(account->rgs_code);

    // The category is the integer 42 where text is expected, and the code is NULL; both must
    // decode as absent.
    auto typed = (*conn)->query_optional(
        "SELECT 'acme' AS company_id, '1' AS id, 'd' AS description, 'Balance' AS account_type, "
        "42 AS category, NULL AS rgs_code");
    ASSERT_TRUE(typed && *typed);
    account = ledger::row_to_account(**typed);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->category);  // a value of another kind is absent, not an error

    // The type name is matched with its case, so "balance" is not "Balance". Unlike the optional
    // columns, an unknown type fails the whole row.
    auto wrong = (*conn)->query_optional(
        "SELECT 'acme' AS company_id, '1' AS id, 'd' AS description, 'balance' AS account_type");
    ASSERT_TRUE(wrong && *wrong);
    account = ledger::row_to_account(**wrong);
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().to_string(), "Storage error: Unknown account type in DB: balance");
}

class LedgerListTest : public LedgerRepositoryTest {
protected:
    void SetUp() override {
        LedgerRepositoryTest::SetUp();
        // The expected lists in the tests below depend on this data. Account 4300 has no category,
        // and 9000 belongs to another company, with a description and type that would show up in
        // the "kas" and ProfitLoss results if the company were ignored.
        add_account("1000", "Kas", AccountType::Balance, "Liquide middelen");
        add_account("1100", "Bank", AccountType::Balance, "Liquide middelen");
        add_account("4100", "Huur", AccountType::ProfitLoss, "Huisvesting");
        add_account("4200", "Energie", AccountType::ProfitLoss, "Huisvesting");
        add_account("4300", "Autokosten", AccountType::ProfitLoss);
        add_account("8000", "Omzet", AccountType::ProfitLoss, "Omzet");
        add_account("9000", "Kasverschil", AccountType::ProfitLoss, {}, "other");
    }
};

// The braces of a filter give search text, account type and category in that order; an empty one
// sets no condition, and the conditions that are set must all hold.
TEST_F(LedgerListTest, FiltersSelectTheMatchingAccounts) {
    struct Case {
        const char* name;
        AccountFilter filter;
        std::vector<std::string> expected;
    };
    // Two cases worth tracing: "4_00" finds 4100, 4200 and 4300 because the underscore stands for
    // any one character. In the last case Huisvesting holds Huur and Energie, and only Energie
    // contains an "e", which leaves 4200.
    const std::vector<Case> cases = {
        {"no filter", {}, {"1000", "1100", "4100", "4200", "4300", "8000"}},
        {"search is case-blind on description", {"kas", {}, {}}, {"1000"}},
        {"search matches the id", {"00", {}, {}}, {"1000", "1100", "4100", "4200", "4300", "8000"}},
        {"underscore is a wildcard", {"4_00", {}, {}}, {"4100", "4200", "4300"}},
        {"empty search matches all", {"", {}, {}}, {"1000", "1100", "4100", "4200", "4300", "8000"}},
        {"type over all categories", {{}, AccountType::ProfitLoss, {}}, {"4100", "4200", "4300", "8000"}},
        {"category exact", {{}, {}, "Huisvesting"}, {"4100", "4200"}},
        {"category case-sensitive", {{}, {}, "huisvesting"}, {}},
        {"all three", {"e", AccountType::ProfitLoss, "Huisvesting"}, {"4200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(c.filter, params()), c.expected);
        // Reads again for the total, which ids() drops. All matches fit on one page, so the total
        // must equal the number of expected ids.
        auto page = repo_->list_accounts("acme", c.filter, params());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->total, static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST_F(LedgerListTest, SortNamesAndDirectionsAreMatchedExactly) {
    struct Case {
        std::optional<std::string> sort_by;
        std::optional<std::string> sort_dir;
        std::vector<std::string> expected;
    };
    // A column name or direction that is not matched letter for letter falls back to id,
    // ascending: "Description" and "DESC" both give 1000 to 8000. By description the order is
    // Autokosten, Bank, Energie, Huur, Kas, Omzet. The text with a semicolon is just another
    // unknown name.
    const std::vector<Case> cases = {
        {"description", {}, {"4300", "1100", "4200", "4100", "1000", "8000"}},
        {"Description", {}, {"1000", "1100", "4100", "4200", "4300", "8000"}},
        {"id", "desc", {"8000", "4300", "4200", "4100", "1100", "1000"}},
        {{}, "DESC", {"1000", "1100", "4100", "4200", "4300", "8000"}},
        {"description", "desc", {"8000", "1000", "4100", "4200", "1100", "4300"}},
        {"id; DROP TABLE ledger_accounts", {}, {"1000", "1100", "4100", "4200", "4300", "8000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort_by.value_or("<none>") + " " + c.sort_dir.value_or("<none>"));
        EXPECT_EQ(ids({}, params(c.sort_by, c.sort_dir)), c.expected);
    }
    // Many accounts share a type, so only the two ends are checked; the order among equals is left
    // open.
    auto by_type = repo_->list_accounts("acme", {}, params("account_type"));
    ASSERT_TRUE(by_type);
    ASSERT_EQ(by_type->items.size(), 6u);
    EXPECT_EQ(by_type->items[0].account_type, AccountType::Balance);
    EXPECT_EQ(by_type->items[5].account_type, AccountType::ProfitLoss);
}

TEST_F(LedgerListTest, PagesCarryTheTrueTotalAndTheRequestedNumbers) {
    struct Case {
        std::uint32_t page;
        std::uint32_t per_page;
        std::vector<std::string> expected;
    };
    // Six accounts in pages of two: page 2 skips two rows and gives 4100 and 4200, page 4 skips
    // all six and is empty. A page size of zero gives no rows and is not an error.
    for (const auto& c :
         std::vector<Case>{{2, 2, {"4100", "4200"}}, {3, 2, {"4300", "8000"}}, {4, 2, {}}, {1, 0, {}}}) {
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.per_page));
        auto page = repo_->list_accounts("acme", {}, params({}, {}, c.page, c.per_page));
        ASSERT_TRUE(page);
        std::vector<std::string> got;
        for (const auto& a : page->items) got.push_back(a.id);
        EXPECT_EQ(got, c.expected);
        // The total counts all matching accounts, also when the page itself is empty, and the
        // requested numbers come back unchanged.
        EXPECT_EQ(page->total, 6);
        EXPECT_EQ(page->page, c.page);
        EXPECT_EQ(page->per_page, c.per_page);
    }
}

TEST_F(LedgerRepositoryTest, DeleteIsRefusedWhileLinesUseTheAccount) {
    add_account("1000", "Kas", AccountType::Balance);
    add_transaction(1, 2024, 1);
    // Both lines belong to one transaction, so the "2" in the message shows that lines are
    // counted, not transactions.
    add_line(1, 1, "1000", "10.00", "Debit");
    add_line(1, 2, "1000", "10.00", "Credit");
    auto refused = repo_->delete_account("acme", "1000");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(refused.error().to_string(),
              "Validation error: Cannot delete account '1000': 2 transaction lines reference it");
    EXPECT_EQ(repo_->account_exists("acme", "1000"), true);

    // Lines of another account, or of the same id in another company, do not count.
    add_account("1100", "Bank", AccountType::Balance);
    // This account has the same id as the one just refused, but its company has no lines, so its
    // deletion below must succeed.
    add_account("1000", "Kas", AccountType::Balance, {}, "other");
    EXPECT_TRUE(repo_->delete_account("acme", "1100"));
    EXPECT_TRUE(repo_->delete_account("other", "1000"));
    const auto unknown = repo_->delete_account("acme", "NOPE");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Not found: LedgerAccount with id 'NOPE'");
    EXPECT_EQ(repo_->account_exists("acme", "1100"), false);
    EXPECT_EQ(repo_->account_exists("other", "1000"), false);
}

// An account another module names is kept, and the refusal names the row that names it; the
// holder is asked on the delete's own connection, inside its write transaction, and a holder
// that cannot answer keeps the account as well.
TEST_F(LedgerRepositoryTest, DeleteIsRefusedWhileARowOfAnotherModuleNamesTheAccount) {
    add_account("1000", "Kas", AccountType::Balance);
    add_account("1100", "Bank", AccountType::Balance);
    add_account("1200", "Kruisposten", AccountType::Balance);
    bool in_transaction = false;
    // The first holder is declared for journals and would claim any id it is asked about. That
    // 1100 can still be deleted further down shows it is not asked about accounts.
    const std::vector<api::HolderDeclaration> holders = {
        {"journal", "Unrelated",
         [](sqlite::Connection&, std::string_view,
            std::string_view id) -> core::DomainResult<std::optional<api::RowHolder>> {
             return api::RowHolder{"Unrelated", std::string(id)};
         },
         "test"},
        {"account", "BankRule",
         [&](sqlite::Connection& connection, std::string_view company,
             std::string_view id) -> core::DomainResult<std::optional<api::RowHolder>> {
             // SQLite refuses a BEGIN while a transaction is open on the connection, so a failing
             // statement here proves the holder runs inside one.
             in_transaction = !connection.execute("BEGIN");
             if (id == "1200") return std::unexpected(core::DomainError::storage("unreadable"));
             if (company == "acme" && id == "1000") return api::RowHolder{"BankRule", "rule-7"};
             return std::nullopt;
         },
         "test"},
    };
    api::use_row_holders(holders);
    auto refused = repo_->delete_account("acme", "1000");
    ASSERT_FALSE(refused);
    // The text is a message key followed by the kind and id of the holding row, taken from what
    // the holder returned.
    EXPECT_EQ(refused.error().text(), "error.in_use|entity=BankRule&id=rule-7");
    // Checked before the next delete, because each call of the holder overwrites the flag.
    EXPECT_TRUE(in_transaction);
    EXPECT_EQ(repo_->account_exists("acme", "1000"), true);
    // The holder's own error comes back with its Storage kind, so a caller can tell it from a
    // refusal because the account is in use.
    auto unreadable = repo_->delete_account("acme", "1200");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_EQ(repo_->account_exists("acme", "1200"), true);
    EXPECT_TRUE(repo_->delete_account("acme", "1100"));
    EXPECT_EQ(repo_->account_exists("acme", "1100"), false);
    // The second holder refers to a local variable of this test, so the holders are cleared before
    // that variable is gone. If an assertion ends the test earlier, the next setup clears them.
    api::use_row_holders({});
}

// A line committed by another writer while the delete waits for the write lock must be seen:
// counting outside the delete's transaction would read an old snapshot and delete anyway.
TEST_F(LedgerRepositoryTest, DeleteCountsLinesUnderTheWriteLock) {
    add_account("1000", "Kas", AccountType::Balance);
    // A connection of its own to the same database file, so that it competes with the pool's
    // connection for the write lock.
    auto writer = sqlite::Connection::open(path_);
    ASSERT_TRUE(writer);
    // An immediate transaction takes the write lock at once, so the lock is already held when the
    // delete starts and the two inserts are not yet visible to others.
    auto tx = sqlite::Transaction::begin_immediate(*writer);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(
        writer->execute("INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                        "fiscal_year, date) VALUES ('acme', 7, 'MEM', 'late', 1, 2024, '2024-01-01')"));
    ASSERT_TRUE(
        writer->execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                        "effective_date, description, amount, debit_credit) VALUES ('acme', 7, 1, '1000', "
                        "'2024-01-01', 'late', '5', 'Debit')"));
    // Commits from a second thread because the delete blocks this one. The delete has to wait out
    // the 300 milliseconds for the lock, and this thread leaves the transaction alone until the
    // join.
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(tx->commit());
    });
    auto deleted = repo_->delete_account("acme", "1000");
    // Join before the assertions: one that fails returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    committer.join();
    ASSERT_FALSE(deleted);
    // The count of 1 is the line committed during the wait. text() gives the message without the
    // "Validation error: " prefix that to_string() puts before it.
    EXPECT_EQ(deleted.error().text(), "Cannot delete account '1000': 1 transaction lines reference it");
    EXPECT_EQ(repo_->account_exists("acme", "1000"), true);
}

TEST_F(LedgerRepositoryTest, BalanceCountsPostedLinesOfTheYearUpToThePeriod) {
    add_account("1000", "Kas", AccountType::Balance);
    add_account("4000", "Kosten", AccountType::ProfitLoss);
    add_transaction(1, 2024, 1);
    add_line(1, 1, "1000", "100.00", "Debit");
    add_line(1, 2, "4000", "100.00", "Credit");
    add_transaction(2, 2024, 4);
    add_line(2, 1, "1000", "100", "Debit", "92.50");  // foreign currency: base amount counts
    // A draft of 1000 here and a booking of 7 in 2023 below must both stay out of the sums; either
    // would show plainly in the debit total.
    add_transaction(3, 2024, 5, /*posted=*/false);
    add_line(3, 1, "1000", "1000", "Debit");
    add_transaction(4, 2023, 1);
    add_line(4, 1, "1000", "7", "Debit");
    add_transaction(5, 2024, 2);
    add_line(5, 1, "1000", "30", "Credit");

    struct Case {
        std::optional<std::uint8_t> up_to;
        const char* debit;
        const char* credit;
        const char* balance;
    };
    // For the whole year debit is 100.00 + 92.50 = 192.50 and credit is 30, so the balance is
    // 162.50. Up to period 3 the foreign booking of period 4 drops out, leaving 100.00 - 30 =
    // 70.00; up to period 1 the credit of period 2 goes too. The bound includes the period it
    // names.
    for (const auto& c : std::vector<Case>{{std::nullopt, "192.50", "30", "162.50"},
                                           {4, "192.50", "30", "162.50"},
                                           {3, "100.00", "30", "70.00"},
                                           {1, "100.00", "0", "100.00"}}) {
        SCOPED_TRACE(c.up_to ? std::to_string(*c.up_to) : "whole year");
        auto balance = repo_->account_balance("acme", "1000", 2024, c.up_to);
        ASSERT_TRUE(balance) << balance.error().to_string();
        EXPECT_EQ(balance->account_id, "1000");
        EXPECT_EQ(balance->description, "Kas");
        EXPECT_EQ(balance->account_type, AccountType::Balance);
        EXPECT_EQ(balance->debit, dec(c.debit));
        EXPECT_EQ(balance->credit, dec(c.credit));
        EXPECT_EQ(balance->balance, dec(c.balance));
    }

    // The balance is debit minus credit whatever the account type, so an account with only a
    // credit of 100.00 comes out negative.
    auto credit_side = repo_->account_balance("acme", "4000", 2024, std::nullopt);
    ASSERT_TRUE(credit_side);
    EXPECT_EQ(credit_side->balance, dec("-100"));
    EXPECT_EQ(credit_side->account_type, AccountType::ProfitLoss);

    // A year without lines gives zeros for an account that exists; an unknown account is an error
    // instead, as a later test checks.
    auto empty_year = repo_->account_balance("acme", "1000", 2030, std::nullopt);
    ASSERT_TRUE(empty_year);
    EXPECT_TRUE(empty_year->debit.is_zero());
    EXPECT_TRUE(empty_year->credit.is_zero());
    EXPECT_TRUE(empty_year->balance.is_zero());
}

// The balance leaves the system as six keys in field order, amounts as texts with their scale.
TEST_F(LedgerRepositoryTest, BalanceIsWrittenAsJsonInFieldOrder) {
    add_account("1600", "Crediteuren", AccountType::Balance);
    add_transaction(1, 2024, 1);
    // The two amounts have different scales on purpose. Each sum keeps its own text, "250.00" and
    // "0.5", and the difference 0.5 - 250.00 takes the larger scale: "-249.50", not "-249.5".
    add_line(1, 1, "1600", "250.00", "Credit");
    add_line(1, 2, "1600", "0.5", "Debit");
    auto balance = repo_->account_balance("acme", "1600", 2024, std::nullopt);
    ASSERT_TRUE(balance) << balance.error().to_string();
    const std::string expected =
        R"({"account_id":"1600","description":"Crediteuren","account_type":"Balance","debit":"0.5",)"
        R"("credit":"250.00","balance":"-249.50"})";
    // The text is produced in two ways, directly and through a JSON value that is then dumped;
    // both must agree byte for byte, key order included.
    EXPECT_EQ(json::to_json_string(*balance), expected);
    EXPECT_EQ(json::dump(json::to_json(*balance)), expected);
}

TEST_F(LedgerRepositoryTest, BalanceOfUnknownAccountIsNotFound) {
    auto balance = repo_->account_balance("acme", "9999", 2024, std::nullopt);
    ASSERT_FALSE(balance);
    EXPECT_EQ(balance.error().kind(), core::DomainError::Kind::NotFound);
    EXPECT_EQ(balance.error().to_string(), "Not found: LedgerAccount with id '9999'");
}

TEST_F(LedgerRepositoryTest, BalanceRefusesAnUnreadableAmountInsteadOfCountingZero) {
    add_account("1000", "Kas", AccountType::Balance);
    add_transaction(1, 2024, 1);
    add_line(1, 1, "1000", "250", "Credit");
    // A decimal comma does not parse. The other line is readable, yet the whole balance must fail,
    // since a sum without this line would look valid and be wrong.
    add_line(1, 2, "1000", "12,50", "Debit");
    auto balance = repo_->account_balance("acme", "1000", 2024, std::nullopt);
    ASSERT_FALSE(balance);
    EXPECT_EQ(balance.error().kind(), core::DomainError::Kind::Storage);
    // Only the start of the message is fixed here, so the detail after it may change.
    EXPECT_TRUE(balance.error().text().starts_with("Invalid amount in DB: Invalid decimal"))
        << balance.error().to_string();
}

TEST_F(LedgerRepositoryTest, BalanceFallsBackToTheAmountWhenTheBaseAmountIsUnreadable) {
    add_account("1000", "Kas", AccountType::Balance);
    add_transaction(1, 2024, 1);
    // The amount is readable and the base amount is not, so the 250 is counted, on the credit side
    // as -250. Compare the test above, where an unreadable amount has nothing to fall back on.
    add_line(1, 1, "1000", "250", "Credit", "n/a");
    auto balance = repo_->account_balance("acme", "1000", 2024, std::nullopt);
    ASSERT_TRUE(balance) << balance.error().to_string();
    EXPECT_EQ(balance->balance, dec("-250"));
}

}  // namespace
