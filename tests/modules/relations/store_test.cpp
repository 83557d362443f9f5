/*
 * Checks how the relation repository maps relations to SQLite rows and keeps a relation and its
 * bank accounts together through create, read, update, delete and listing. A test builds a
 * relation with one of the helpers, passes it to the repository, and then either reads it back or
 * counts rows with SQL sent straight to the pool, which shows the tables without the repository's
 * decoding. Every test has its own database copy that starts without relations, so the counts are
 * absolute. The listing tests extend the fixture with five fixed relations and compare the order
 * of the IDs returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "http/row_holders.hpp"
#include "modules/relations/store.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

using storage_sqlite::Address;
using storage_sqlite::BankAccount;
using storage_sqlite::PaginationParams;
using storage_sqlite::Relation;
using storage_sqlite::RelationRepository;

// Each test's own copy of a migrated database holding the companies "acme" and "other".
class RelationRepositoryTest : public test_support::MigratedDatabaseTest {
protected:
    void SetUp() override {
        // Without the macro a fatal failure in the base set-up would end only that function, and
        // this one would go on to use the pool.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // No module of this test names the rows it deletes.
        api::use_row_holders({});
        repo_.emplace(pool_);
    }
    void TearDown() override {
        // Released before the base class takes down the database it works on.
        repo_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // For queries that return a row in any case, such as COUNT(*): the value is read even after
    // the check has failed. The check cannot be a fatal one, since gtest allows those only in
    // functions that return void.
    std::int64_t count(std::string_view sql) {
        auto row = pool_->query_optional(sql);
        EXPECT_TRUE(row && *row);
        return *(*row)->get_at<std::int64_t>(0);
    }

    // The line is booked in company "acme". A failed check here ends this helper, not the test
    // that called it.
    void add_line_naming(std::string_view relation_id, std::int64_t transaction, std::int64_t line) {
        // OR IGNORE lets several lines share a transaction: the second call for transaction 1
        // keeps the existing row and adds only its line.
        ASSERT_TRUE(
            pool_->execute("INSERT OR IGNORE INTO transactions (company_id, id, journal_id, description, "
                           "period_number, fiscal_year, date) VALUES ('acme', ?1, 'MEM', 't', 1, 2024, '2024-01-01')",
                           transaction));
        ASSERT_TRUE(
            pool_->execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                           "effective_date, description, amount, debit_credit, relation_id) VALUES ('acme', ?1, ?2, "
                           "'4000', '2024-01-01', 'l', '1', 'Debit', ?3)",
                           transaction, line, relation_id));
    }

    std::optional<RelationRepository> repo_;
};

// The smallest useful relation: no contact data, no postal address and no bank accounts, so a test
// adds just what it is about.
Relation stored_relation(std::string id, std::string name, std::string company = "acme") {
    Relation r;
    r.company_id = std::move(company);
    r.id = std::move(id);
    r.name = std::move(name);
    r.tax_registration_country = "NL";
    r.street_address = Address{"Dorpsstraat 1", "Utrecht", "3511 AA", "NL"};
    return r;
}

// One account has a second value and the other has none, so a round trip covers both a filled and
// a NULL column. Fax and website stay unset.
Relation full_relation() {
    Relation r = stored_relation("R001", "Jansen BV");
    r.contact = "Piet";
    r.telephone = "030-1234567";
    r.email = "info@jansen.example";
    r.commerce_nr = "12345678";
    r.tax_ident = "NL001234567B01";
    r.postal_address = Address{"Postbus 12", "Utrecht", "3500 AA", "NL"};
    r.bank_accounts = {BankAccount{"NL91ABNA0417164300", "ABNANL2A"}, BankAccount{"NL20INGB0001234567", std::nullopt}};
    return r;
}

// Bank accounts come back in no promised order; compare them sorted.
std::vector<BankAccount> sorted(std::vector<BankAccount> accounts) {
    // The account number alone is enough as a key, because one relation cannot hold the same
    // number twice.
    std::sort(accounts.begin(), accounts.end(),
              [](const BankAccount& a, const BankAccount& b) { return a.account_nr < b.account_nr; });
    return accounts;
}

// Takes both by value, so sorting touches only the copies. Everything but the account order must
// be equal.
void expect_same(Relation got, Relation want) {
    got.bank_accounts = sorted(got.bank_accounts);
    want.bank_accounts = sorted(want.bank_accounts);
    EXPECT_EQ(got, want);
}

TEST_F(RelationRepositoryTest, CreateAndGetRoundTripWithBankAccounts) {
    const Relation r = full_relation();
    ASSERT_TRUE(repo_->create_relation(r));
    auto got = repo_->get_relation("acme", "R001");
    // A failure has two causes, and the message tells them apart: "none" for a successful query
    // without a relation, otherwise the error text. The error is read only when there is one.
    ASSERT_TRUE(got && *got) << (got ? "none" : got.error().to_string());
    expect_same(**got, r);
    auto accounts = repo_->load_bank_accounts("acme", "R001");
    ASSERT_TRUE(accounts);
    EXPECT_EQ(sorted(*accounts), sorted(r.bank_accounts));
}

TEST_F(RelationRepositoryTest, PostalAddressAbsentOrEmptyIsKeptApart) {
    Relation without = stored_relation("A", "Zonder");
    Relation empty = stored_relation("B", "Leeg");
    // An address of four empty texts is present, which differs from having no address at all.
    empty.postal_address = Address{};
    ASSERT_TRUE(repo_->create_relation(without));
    ASSERT_TRUE(repo_->create_relation(empty));
    // An absent address is stored as NULL in all four columns; the other relation is expected back
    // with an address, so its street cannot be NULL.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE id = 'A' AND postal_address_street IS NULL "
                    "AND postal_address_city IS NULL AND postal_address_postal_code IS NULL "
                    "AND postal_address_country IS NULL"),
              1);
    auto a = repo_->get_relation("acme", "A");
    ASSERT_TRUE(a && *a);
    EXPECT_FALSE((*a)->postal_address);
    auto b = repo_->get_relation("acme", "B");
    ASSERT_TRUE(b && *b);
    ASSERT_TRUE((*b)->postal_address);
    EXPECT_EQ(*(*b)->postal_address, Address{});
}

TEST_F(RelationRepositoryTest, DecoderBuildsThePostalAddressFromItsStreetColumn) {
    // Inserted with plain SQL to get rows in which the postal address is only partly filled.
    ASSERT_TRUE(pool_->execute_script(
        "INSERT INTO relations (company_id, id, name, postal_address_street, postal_address_city) "
        "VALUES ('acme', 'N', 'Null street', NULL, 'Utrecht');"
        "INSERT INTO relations (company_id, id, name, postal_address_street) "
        "VALUES ('acme', 'S', 'Street only', 'Postbus 1');"));
    auto n = repo_->get_relation("acme", "N");
    ASSERT_TRUE(n && *n);
    EXPECT_FALSE((*n)->postal_address);                            // the city alone does not make a postal address
    EXPECT_EQ((*n)->street_address, (Address{"", "", "", "NL"}));  // schema defaults
    EXPECT_FALSE((*n)->fax);
    EXPECT_FALSE((*n)->website);
    auto s = repo_->get_relation("acme", "S");
    ASSERT_TRUE(s && *s);
    ASSERT_TRUE((*s)->postal_address);
    // The columns the insert left out are read as empty texts once the street makes the address
    // present.
    EXPECT_EQ(*(*s)->postal_address, (Address{"Postbus 1", "", "", ""}));
}

TEST_F(RelationRepositoryTest, UpdateRewritesTheRowAndReplacesTheBankAccounts) {
    Relation r = full_relation();
    ASSERT_TRUE(repo_->create_relation(r));
    r.name = "Jansen & Zn";
    // Clearing fields that were filled checks that an update writes NULL over the old value and
    // does not skip unset fields.
    r.contact.reset();
    r.postal_address.reset();
    // One new account takes the place of two old ones. The count at the end reads the table
    // itself, so old rows cannot linger unseen.
    r.bank_accounts = {BankAccount{"NL02RABO0123456789", "RABONL2U"}};
    ASSERT_TRUE(repo_->update_relation(r));
    auto got = repo_->get_relation("acme", "R001");
    ASSERT_TRUE(got && *got);
    expect_same(**got, r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relation_bank_accounts WHERE relation_id = 'R001'"), 1);
}

TEST_F(RelationRepositoryTest, FailedCreateWritesNothing) {
    struct Case {
        const char* name;
        Relation relation;
        const char* message_part;
    };
    Relation repeated = stored_relation("R2", "Dubbel");
    // The second values differ, so it is the number alone that must be unique within the relation.
    repeated.bank_accounts = {BankAccount{"NL1", {}}, BankAccount{"NL1", "X"}};
    Relation unknown_company = stored_relation("R3", "Onbekend", "nobody");
    const std::vector<Case> cases = {
        {"repeated account number", repeated, "UNIQUE constraint failed"},
        {"unknown company", unknown_company, "company_id does not reference an existing company"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = repo_->create_relation(c.relation);
        ASSERT_FALSE(created);
        // Both failures come from the database and carry its message, so the kind is Storage and
        // not Validation.
        EXPECT_EQ(created.error().kind(), core::DomainError::Kind::Storage);
        EXPECT_NE(created.error().text().find(c.message_part), std::string::npos) << created.error().to_string();
    }
    // The relation row of the repeated-account case was inserted first and rolled back with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
    // The first of the two equal accounts may already have been inserted when the second failed,
    // so this table has to be empty too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relation_bank_accounts"), 0);
}

TEST_F(RelationRepositoryTest, CreateOfAnExistingIdLeavesTheStoredRelationAlone) {
    const Relation original = full_relation();
    ASSERT_TRUE(repo_->create_relation(original));
    Relation intruder = stored_relation("R001", "Iemand anders");
    // An account number that the stored relation lacks: if any of it were written, the comparison
    // below would show it.
    intruder.bank_accounts = {BankAccount{"NL99", {}}};
    auto created = repo_->create_relation(intruder);
    ASSERT_FALSE(created);
    // The repository reports a taken ID as a plain storage error; at the service level the same
    // situation is AlreadyExists.
    EXPECT_EQ(created.error().kind(), core::DomainError::Kind::Storage);
    auto got = repo_->get_relation("acme", "R001");
    ASSERT_TRUE(got && *got);
    expect_same(**got, original);
}

TEST_F(RelationRepositoryTest, FailedUpdateRollsBackRowAndAccounts) {
    const Relation original = full_relation();
    ASSERT_TRUE(repo_->create_relation(original));
    Relation broken = original;
    broken.name = "Half geschreven";
    // The repeated number makes the accounts fail while the changed name is valid in itself. Both
    // the old name and the two old accounts must be there afterwards, so the row and the accounts
    // have to share one transaction.
    broken.bank_accounts = {BankAccount{"NL1", {}}, BankAccount{"NL1", {}}};
    auto updated = repo_->update_relation(broken);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), core::DomainError::Kind::Storage);
    auto got = repo_->get_relation("acme", "R001");
    ASSERT_TRUE(got && *got);
    expect_same(**got, original);
}

TEST_F(RelationRepositoryTest, UpdateOfAMissingRelation) {
    Relation ghost = stored_relation("GHOST", "Spook");
    // Success therefore does not prove that the relation exists; a caller that needs to know must
    // ask separately.
    EXPECT_TRUE(repo_->update_relation(ghost));  // nothing to write, nothing written
    ghost.bank_accounts = {BankAccount{"NL1", {}}};
    auto updated = repo_->update_relation(ghost);
    ASSERT_FALSE(updated);  // the bank account has no relation to belong to
    EXPECT_EQ(updated.error().kind(), core::DomainError::Kind::Storage);
    // The update must not create the relation it failed to find.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relation_bank_accounts"), 0);
}

TEST_F(RelationRepositoryTest, DeleteIsRefusedWhileLinesNameTheRelation) {
    ASSERT_TRUE(repo_->create_relation(full_relation()));
    // Three lines over two transactions, so the 3 in the message can only be the number of lines.
    add_line_naming("R001", 1, 1);
    add_line_naming("R001", 1, 2);
    add_line_naming("R001", 2, 1);
    auto refused = repo_->delete_relation("acme", "R001");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(refused.error().to_string(),
              "Validation error: Cannot delete relation 'R001': 3 transaction lines reference it");
    EXPECT_EQ(repo_->relation_exists("acme", "R001"), true);
    // Still both accounts: the refusal comes without any part of the relation being removed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM relation_bank_accounts"), 2);
}

TEST_F(RelationRepositoryTest, DeleteTakesTheBankAccountsAlong) {
    ASSERT_TRUE(repo_->create_relation(full_relation()));
    ASSERT_TRUE(repo_->delete_relation("acme", "R001"));
    EXPECT_EQ(repo_->relation_exists("acme", "R001"), false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM relation_bank_accounts"), 0);
    // Deleting an unknown relation succeeds, so a repeated delete is no error.
    EXPECT_TRUE(repo_->delete_relation("acme", "NOPE"));
}

// A line committed while the delete waits for the write lock must stop the delete.
TEST_F(RelationRepositoryTest, DeleteCountsLinesUnderTheWriteLock) {
    ASSERT_TRUE(repo_->create_relation(full_relation()));
    // A second connection to the same database file, outside the pool, plays the other writer.
    auto writer = sqlite::Connection::open(path_);
    ASSERT_TRUE(writer);
    // An immediate transaction takes the write lock at once, so it is held before the delete
    // starts.
    auto tx = sqlite::Transaction::begin_immediate(*writer);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(
        writer->execute("INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                        "fiscal_year, date) VALUES ('acme', 7, 'MEM', 'late', 1, 2024, '2024-01-01')"));
    ASSERT_TRUE(
        writer->execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                        "effective_date, description, amount, debit_credit, relation_id) VALUES ('acme', 7, 1, "
                        "'4000', '2024-01-01', 'late', '5', 'Debit', 'R001')"));
    // The pause gives the delete time to start and meet the lock before the commit releases it.
    // The delete must be prepared to wait longer than these 300 milliseconds.
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(tx->commit());
    });
    // The new line is still uncommitted when this starts. A count taken before the lock was held
    // would find 0 lines and let the delete go on; taken after it, the count finds 1.
    auto deleted = repo_->delete_relation("acme", "R001");
    // Joined before any check: a fatal check returns from the test, and destroying a thread that
    // has not been joined terminates the program.
    committer.join();
    ASSERT_FALSE(deleted);
    // text() is the message without the "Validation error: " that to_string() puts in front.
    EXPECT_EQ(deleted.error().text(), "Cannot delete relation 'R001': 1 transaction lines reference it");
    EXPECT_EQ(repo_->relation_exists("acme", "R001"), true);
}

TEST_F(RelationRepositoryTest, ExistenceAndGetCompareIdsExactly) {
    // The ID differs from the one asked for below only in case. Looking up by ID is exact, unlike
    // the search in a list, which ignores ASCII case.
    ASSERT_TRUE(repo_->create_relation(stored_relation("r001", "Klein")));
    EXPECT_EQ(repo_->relation_exists("acme", "r001"), true);
    EXPECT_EQ(repo_->relation_exists("acme", "R001"), false);
    EXPECT_EQ(repo_->relation_exists("other", "r001"), false);
    auto got = repo_->get_relation("acme", "R001");
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

// Four relations in "acme" and one in "other". Sorting by ID, by name and by city gives three
// different orders, so a result shows which column was used.
class RelationListTest : public RelationRepositoryTest {
protected:
    void SetUp() override {
        RelationRepositoryTest::SetUp();
        auto add = [&](std::string id, std::string name, std::string city, std::string company = "acme") {
            Relation r = stored_relation(std::move(id), std::move(name), std::move(company));
            r.street_address.city = std::move(city);
            // The account number is derived from the ID, so a list that gave an account to the
            // wrong relation would be noticed.
            r.bank_accounts = {BankAccount{"NL-" + r.id, {}}};
            ASSERT_TRUE(repo_->create_relation(r));
        };
        add("JAN01", "Zuivel De Korst", "Zwolle");
        add("K002", "Jansen BV", "Amsterdam");
        add("M003", "Mulder", "Breda");
        add("P004", "Pietersen", "Apeldoorn");
        // Its name matches the search for "jan" but it belongs to another company, so it must not
        // appear in any list of "acme".
        add("X005", "Jansen Elders", "Assen", "other");
    }

    // Reduces a page of "acme" to its IDs in the order returned, which is all the sorting tests
    // compare.
    std::vector<std::string> ids(const std::optional<std::string>& search, PaginationParams params) {
        auto page = repo_->list_relations("acme", search, params);
        // The message is evaluated only when the check fails, so the error is not read from a
        // success. The check does not stop the function, hence the second test of the page below.
        EXPECT_TRUE(page) << page.error().to_string();
        std::vector<std::string> out;
        if (page)
            for (const auto& r : page->items) out.push_back(r.id);
        return out;
    }
};

TEST_F(RelationListTest, SortNamesAndDirectionsAreMatchedExactly) {
    struct Case {
        std::optional<std::string> sort_by;
        std::optional<std::string> sort_dir;
        std::vector<std::string> expected;
    };
    // A sort name that is not known falls back to the ID, but the direction still applies: "Name"
    // with "desc" gives the IDs descending, while sorting by name that way would begin with JAN01.
    // Only "desc" in lower case reverses the order; "DESC" sorts ascending, like no direction at
    // all.
    const std::vector<Case> cases = {
        {{}, {}, {"JAN01", "K002", "M003", "P004"}},
        {"city", {}, {"K002", "P004", "M003", "JAN01"}},
        {"street_address_city", {}, {"JAN01", "K002", "M003", "P004"}},
        {"name", {}, {"K002", "M003", "P004", "JAN01"}},
        {"Name", "desc", {"P004", "M003", "K002", "JAN01"}},
        {"city", "desc", {"JAN01", "M003", "P004", "K002"}},
        {"city", "DESC", {"K002", "P004", "M003", "JAN01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort_by.value_or("<none>") + " " + c.sort_dir.value_or("<none>"));
        // A page of 50 holds all four, so only the order can differ.
        EXPECT_EQ(ids(std::nullopt, PaginationParams{c.sort_by, c.sort_dir, 1, 50}), c.expected);
    }
}

TEST_F(RelationListTest, SearchMatchesNameOrIdIgnoringAsciiCase) {
    // "jan" matches JAN01 by its ID, its name being "Zuivel De Korst", and K002 by its name
    // "Jansen BV".
    auto page = repo_->list_relations("acme", std::string("jan"), PaginationParams{{}, {}, 1, 50});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 2);
    ASSERT_EQ(page->items.size(), 2u);
    EXPECT_EQ(page->items[0].id, "JAN01");
    EXPECT_EQ(page->items[1].id, "K002");
    // Every item carries its bank accounts.
    EXPECT_EQ(page->items[1].bank_accounts, (std::vector<BankAccount>{{"NL-K002", {}}}));

    // An empty search text filters nothing, the same as no search.
    EXPECT_EQ(ids(std::string(""), PaginationParams{{}, {}, 1, 50}).size(), 4u);
    EXPECT_TRUE(ids(std::string("zzz"), PaginationParams{{}, {}, 1, 50}).empty());
}

TEST_F(RelationListTest, PagesCarryTheTrueTotalAndTheRequestedNumbers) {
    // The second page of three skips JAN01, K002 and M003 and is left with one item, while the
    // total still counts all four.
    auto second = repo_->list_relations("acme", std::nullopt, PaginationParams{{}, {}, 2, 3});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->total, 4);
    EXPECT_EQ(second->page, 2u);
    EXPECT_EQ(second->per_page, 3u);
    ASSERT_EQ(second->items.size(), 1u);
    EXPECT_EQ(second->items[0].id, "P004");
    // "a" occurs in the ID JAN01 and in the name "Jansen BV", so the total is 2. A page far past
    // the end is no error and still carries that total, which therefore cannot be taken from the
    // items on the page.
    auto beyond = repo_->list_relations("acme", std::string("a"), PaginationParams{{}, {}, 9, 3});
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->items.empty());
    EXPECT_EQ(beyond->total, 2);
}

}  // namespace
