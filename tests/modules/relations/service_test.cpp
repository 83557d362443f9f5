/*
 * Checks the relation service against a real SQLite database: what it refuses, and that what it
 * accepts is stored and read back unchanged. The name and ID rule is tested first without a
 * database; the later tests meet the same rule through create and update. They hand the fixture's
 * repository to free functions, get back either a value or a domain error, and then read the
 * relation again to see what was written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "http/row_holders.hpp"
#include "modules/relations/service.hpp"
#include "modules/relations/store.hpp"
#include "support/migrated_database.hpp"

namespace {

using storage_sqlite::Address;
using storage_sqlite::BankAccount;
using storage_sqlite::Relation;

// Gives every relation one address and one bank account, so that comparing whole relations also
// covers the accounts. With a single account, plain equality does not depend on the order in which
// accounts are read back.
Relation relation(std::string company, std::string id, std::string name) {
    Relation r;
    r.company_id = std::move(company);
    r.id = std::move(id);
    r.name = std::move(name);
    r.tax_registration_country = "NL";
    r.street_address = Address{"Dorpsstraat 1", "Utrecht", "3511 AA", "NL"};
    r.bank_accounts = {BankAccount{"NL91ABNA0417164300", "ABNANL2A"}};
    return r;
}

TEST(RelationRules, BlankNameThenBlankIdAreRefused) {
    struct Case {
        const char* id;
        const char* name;
        std::optional<const char*> message;
    };
    // Blank means more than ASCII white space: U+2003, the em space, counts too. Blanks around
    // other text are accepted, so " R1 " is a valid ID.
    const std::vector<Case> cases = {
        {"", "", "Validation error: Relation name cannot be empty"},  // the name is checked first
        {"R1", " \t\n", "Validation error: Relation name cannot be empty"},
        {"\u2003", "Jansen", "Validation error: Relation ID cannot be empty"},
        {"R1", "Jansen", std::nullopt},
        {" R1 ", " Jansen", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the checks below are the same lines for every
        // case.
        SCOPED_TRACE(std::string(c.id) + "|" + c.name);
        auto valid = relations::service::validate_relation(relation("acme", c.id, c.name));
        if (c.message) {
            // Fatal, because the error may be read only when there is one.
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error().kind(), core::DomainError::Kind::Validation);
            EXPECT_EQ(valid.error().to_string(), *c.message);
        } else {
            EXPECT_TRUE(valid);
        }
    }
}

// Each test's own copy of a migrated database holding the companies "acme" and "other".
class RelationServiceTest : public test_support::MigratedDatabaseTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base set-up returns from that function alone; the macro makes
        // this one stop as well, before the pool is used.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // No module of this test names the rows it deletes.
        api::use_row_holders({});
        // Built here and not with the fixture, because the pool is ready only after the base
        // set-up.
        storage_.emplace(pool_);
    }
    void TearDown() override {
        // The repository works on the pool, so it goes before the base class takes the database
        // down.
        storage_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Optional so that SetUp and TearDown decide when it lives, within the life of the database.
    std::optional<storage_sqlite::RelationRepository> storage_;
};

TEST_F(RelationServiceTest, CreateRefusesADuplicateIdWithinTheCompanyOnly) {
    ASSERT_TRUE(relations::service::create_relation(*storage_, relation("acme", "R1", "Jansen")));
    // The second attempt has another name, so the name read back below shows which of the two was
    // kept.
    auto again = relations::service::create_relation(*storage_, relation("acme", "R1", "Pietersen"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), core::DomainError::Kind::AlreadyExists);
    EXPECT_EQ(again.error().to_string(), "Already exists: Relation with id 'R1'");
    auto kept = relations::service::get_relation(*storage_, "acme", "R1");
    // Two levels: the first says that the query succeeded, the second that it found a relation.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->name, "Jansen");

    EXPECT_TRUE(relations::service::create_relation(*storage_, relation("other", "R1", "Pietersen")));
    // Compared with true, not merely tested: a successful answer of "no" also counts as success in
    // a condition.
    EXPECT_EQ(relations::service::relation_exists(*storage_, "other", "R1"), true);
}

TEST_F(RelationServiceTest, CreateWritesTheRelationWithItsBankAccounts) {
    const Relation r = relation("acme", "R1", "Jansen");
    ASSERT_TRUE(relations::service::create_relation(*storage_, r));
    auto got = relations::service::get_relation(*storage_, "acme", "R1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, r);
    // No search text, no sort, page 1 with up to 50 items.
    auto page = relations::service::list_relations(*storage_, "acme", std::nullopt, {{}, {}, 1, 50});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0], r);
}

TEST_F(RelationServiceTest, RefusedCreateOrUpdateWritesNothing) {
    auto blank = relations::service::create_relation(*storage_, relation("acme", "R1", " "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().to_string(), "Validation error: Relation name cannot be empty");
    EXPECT_EQ(relations::service::relation_exists(*storage_, "acme", "R1"), false);

    ASSERT_TRUE(relations::service::create_relation(*storage_, relation("acme", "R1", "Jansen")));
    Relation changed = relation("acme", "R1", "");
    // The accounts are dropped as well as the name, so the full comparison at the end would also
    // catch an update that rewrote the accounts before it checked the name.
    changed.bank_accounts.clear();
    auto refused = relations::service::update_relation(*storage_, changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Validation error: Relation name cannot be empty");
    auto got = relations::service::get_relation(*storage_, "acme", "R1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, relation("acme", "R1", "Jansen"));
}

TEST_F(RelationServiceTest, UpdateReplacesTheRelation) {
    ASSERT_TRUE(relations::service::create_relation(*storage_, relation("acme", "R1", "Jansen")));
    Relation changed = relation("acme", "R1", "Jansen & Zn");
    // The stored relation has one account and the new one has none: an update replaces the list
    // and does not add to it.
    changed.bank_accounts = {};
    ASSERT_TRUE(relations::service::update_relation(*storage_, changed));
    auto got = relations::service::get_relation(*storage_, "acme", "R1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, changed);
}

TEST_F(RelationServiceTest, GetOfAnUnknownRelationIsNone) {
    auto got = relations::service::get_relation(*storage_, "acme", "NOPE");
    // Finding nothing is a success with an empty value, not an error.
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST_F(RelationServiceTest, DeletePassesTheRepositoryRefusalOnUnchanged) {
    // The transaction and its line are then written with plain SQL, the transaction first because
    // the line refers to it. The line's relation_id is what blocks the delete.
    ASSERT_TRUE(relations::service::create_relation(*storage_, relation("acme", "R1", "Jansen")));
    ASSERT_TRUE(
        pool_->execute_script("INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                              "fiscal_year, date) VALUES ('acme', 1, 'MEM', 't', 1, 2024, '2024-01-01');"
                              "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                              "effective_date, description, amount, debit_credit, relation_id) VALUES "
                              "('acme', 1, 1, '4000', '2024-01-01', 'l', '1', 'Debit', 'R1');"));
    auto refused = relations::service::delete_relation(*storage_, "acme", "R1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Validation error: Cannot delete relation 'R1': 1 transaction lines reference it");
    // The refusal must leave the relation in place.
    EXPECT_EQ(relations::service::relation_exists(*storage_, "acme", "R1"), true);
}

}  // namespace
