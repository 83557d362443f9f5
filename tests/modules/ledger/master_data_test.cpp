// The master-data gate and the bulk creation of accounts and journals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/ledger/public/master_data.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

// Fixture for the tests below. The database holds the seeded rows, but the gate and the appliers
// are registered for the process and outlive a test, so a test that registers one must put back
// what it found.
class MasterDataTest : public test_support::MigratedDatabaseTest {
protected:
    // The seeded account 1000 and journal KAS bear other descriptions than the drafts that name
    // them later, so an overwrite would show. Company other starts without accounts, which makes
    // the same id 1000 count as missing there.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '1000', 'Kas (eigen naam)', 'Balance');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
               "('acme', 'KAS', 'Kasboek', 'Cash');";
    }

    // Reads the first column of a single row as text. A query that finds no row gives "absent" and
    // a NULL gives "?", so either one shows up as a mismatch in the caller's comparison; a query
    // that fails is also reported here.
    std::string text(std::string_view sql) {
        auto row = pool_->query_optional(sql);
        EXPECT_TRUE(row);
        if (!row || !*row) return "absent";
        return (*row)->get_at<std::string>(0).value_or("?");
    }
};

TEST_F(MasterDataTest, CreatesWhatIsMissingAndLeavesExistingRowsAsTheyAre) {
    // The first draft meets the seeded row and is skipped. The 8000 of acme and the 1000 of other
    // are new, which gives created 2 and skipped_existing 1.
    const std::vector<ledger::AccountDraft> accounts{
        {"acme", "1000", "Kas", "Balance"},
        {"acme", "8000", "Omzet", "ProfitLoss", std::string("Opbrengsten"), std::string("WOmzNop")},
        {"other", "1000", "Kas", "Balance"},
    };
    // KAS is already there under the same company and BEGIN is not, hence one created and one
    // skipped.
    const std::vector<ledger::JournalDraft> journals{
        {"acme", "KAS", "Kas", "Cash"},
        {"acme", "BEGIN", "Opening balance", "Opening"},
    };
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto made_accounts = ledger::create_missing_accounts(**connection, accounts);
    ASSERT_TRUE(made_accounts) << made_accounts.error().text();
    EXPECT_EQ(made_accounts->created, 2);
    EXPECT_EQ(made_accounts->skipped_existing, 1);
    auto made_journals = ledger::create_missing_journals(**connection, journals);
    ASSERT_TRUE(made_journals) << made_journals.error().text();
    EXPECT_EQ(made_journals->created, 1);
    EXPECT_EQ(made_journals->skipped_existing, 1);

    EXPECT_EQ(text("SELECT description FROM ledger_accounts WHERE company_id = 'acme' AND id = '1000'"),
              "Kas (eigen naam)");
    // Joining with || yields NULL as soon as one operand is NULL, so a category or rgs_code that
    // was not stored would turn the whole answer into "?".
    EXPECT_EQ(text("SELECT account_type || '|' || category || '|' || rgs_code FROM ledger_accounts WHERE company_id "
                   "= 'acme' AND id = '8000'"),
              "ProfitLoss|Opbrengsten|WOmzNop");
    EXPECT_EQ(text("SELECT description FROM journals WHERE company_id = 'acme' AND id = 'KAS'"), "Kasboek");
    EXPECT_EQ(text("SELECT journal_type FROM journals WHERE company_id = 'acme' AND id = 'BEGIN'"), "Opening");

    // An account is known by company and id together: other received its 1000 from the third
    // draft, while 8000 was made for acme alone. An unknown account is a successful answer of
    // false, not an error.
    auto exists = ledger::account_exists(**connection, "other", "1000");
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
    exists = ledger::account_exists(**connection, "other", "8000");
    ASSERT_TRUE(exists);
    EXPECT_FALSE(*exists);
}

// The table judges what the source named; its own message travels in the Storage error, so the
// answer can tell a refused value from a broken database.
TEST_F(MasterDataTest, AFailingInsertStopsTheCreationWithTheTablesOwnMessage) {
    // One list of drafts that must fail, with a fragment of the message expected from the table.
    struct Case {
        const char* name;
        std::vector<ledger::AccountDraft> accounts;
        std::string_view message;
    };
    // In both lists the first draft is valid and the second is refused, so the failure comes
    // partway through. Account 2000 stands in both; should the first case leave it behind, the
    // second would skip it and still fail on its own second draft.
    const std::vector<Case> cases{
        {"an unknown type",
         {{"acme", "2000", "Bank", "Balance"}, {"acme", "2100", "Kas", "Balans"}},
         "CHECK constraint failed"},
        {"an unknown company",
         {{"acme", "2000", "Bank", "Balance"}, {"nobody", "1000", "Kas", "Balance"}},
         "does not reference an existing company"},
    };
    for (const auto& c : cases) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto made = ledger::create_missing_accounts(**connection, c.accounts);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().kind(), core::DomainError::Kind::Storage) << c.name;
        EXPECT_NE(made.error().text().find(c.message), std::string::npos) << c.name << ": " << made.error().text();
    }
}

TEST_F(MasterDataTest, WithoutARegisteredGateEveryChangeProceeds) {
    // Registering returns the gate that was there before, and a null pointer leaves none
    // installed. The old gate is kept so that it can be put back.
    const ledger::MasterDataGate installed = ledger::register_master_data_gate(nullptr);
    const auto outcome = ledger::gate_master_data_change(
        *pool_, {.company_id = "acme", .entity_type = "relation", .operation = "delete", .entity_id = "R1"});
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // skip the restoring.
    ledger::register_master_data_gate(installed);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->proceeds());
}

// What the registered gate last saw, and a verdict that holds ledger-account changes only and
// cannot judge journals.
std::string seen;
// The gate is a plain function pointer and cannot capture anything, so it reports through the
// variable above. Absent optional fields are written as "-", whereas a payload that was not given
// stays empty. The change is recorded before the verdict, so a change that ends in an error is
// recorded too.
core::DomainResult<ledger::GateOutcome> hold_accounts(sqlite::Pool&, const ledger::MasterDataChange& change) {
    seen = std::string(change.company_id) + "|" + std::string(change.entity_type) + "|" +
           std::string(change.operation) + "|" + std::string(change.entity_id.value_or("-")) + "|" +
           std::string(change.payload) + "|" + std::string(change.requested_by.value_or("-"));
    if (change.entity_type == "journal") return std::unexpected(core::DomainError::storage("database is locked"));
    // A pending id in the outcome means the change is held; the empty outcome below lets it
    // proceed.
    if (change.entity_type == "ledger_account") return ledger::GateOutcome{std::string("pending-7")};
    return ledger::GateOutcome{};
}

TEST_F(MasterDataTest, ARegisteredGateJudgesEveryChangeUntilItIsTakenAway) {
    // Another test of the process may have installed the modules, and with them their gate.
    const ledger::MasterDataGate installed = ledger::register_master_data_gate(&hold_accounts);

    const auto held = ledger::gate_master_data_change(*pool_, {.company_id = "acme",
                                                               .entity_type = "ledger_account",
                                                               .operation = "update",
                                                               .entity_id = "1000",
                                                               .payload = R"({"id":"1000"})",
                                                               .requested_by = "user-1"});
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->proceeds());
    EXPECT_EQ(held->pending_change_id, "pending-7");
    EXPECT_EQ(seen, R"(acme|ledger_account|update|1000|{"id":"1000"}|user-1)");
    // Neither entity id, payload nor requester is given here, so the record ends in "-", an empty
    // payload and "-", which reads "-||-".
    const auto passed = ledger::gate_master_data_change(
        *pool_, {.company_id = "default", .entity_type = "company", .operation = "create"});
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->proceeds());
    EXPECT_EQ(seen, "default|company|create|-||-");
    // A gate that cannot judge a change hands its error on: the caller refuses the change.
    const auto failed = ledger::gate_master_data_change(
        *pool_, {.company_id = "acme", .entity_type = "journal", .operation = "create"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "database is locked");

    // Taking the gate away hands back the very function registered above. The journal change that
    // follows would get the storage error from that gate, so its proceeding shows that the gate is
    // no longer asked.
    EXPECT_EQ(ledger::register_master_data_gate(nullptr), &hold_accounts);
    const auto after = ledger::gate_master_data_change(
        *pool_, {.company_id = "acme", .entity_type = "journal", .operation = "delete"});
    ledger::register_master_data_gate(installed);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->proceeds());
}

TEST_F(MasterDataTest, AnApprovedChangeGoesToTheApplierOfItsKindOnly) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    // Nothing is registered for widget yet, and a change without an applier is refused with an
    // error instead of passing silently.
    const auto none = ledger::apply_master_data_change(**connection, {.company_id = "acme", .entity_type = "widget"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "error.approval.no_applier");

    // The applier below captures this vector by reference, so it must not stay registered once the
    // test has ended.
    std::vector<std::string> applied;
    ledger::register_master_data_applier("widget", [&](sqlite::Connection&, const ledger::MasterDataChange& change) {
        applied.push_back(std::string(change.operation) + ":" + std::string(change.entity_id.value_or("-")));
        // The call is noted before the refusal, which is why delete:w2 appears in the list
        // although that change failed.
        if (change.operation == "delete")
            return core::DomainResult<void>(std::unexpected(core::DomainError::validation("in use")));
        return core::DomainResult<void>();
    });
    EXPECT_TRUE(ledger::apply_master_data_change(
        **connection, {.company_id = "acme", .entity_type = "widget", .operation = "update", .entity_id = "w1"}));
    const auto refused = ledger::apply_master_data_change(
        **connection, {.company_id = "acme", .entity_type = "widget", .operation = "delete", .entity_id = "w2"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "in use");
    // The widget applier is still registered, yet it is not used for another entity type: the call
    // fails and the list below keeps its two entries.
    EXPECT_FALSE(ledger::apply_master_data_change(**connection, {.company_id = "acme", .entity_type = "gadget"}));
    EXPECT_EQ(applied, (std::vector<std::string>{"update:w1", "delete:w2"}));
    // Later tests of the process must not meet this applier.
    ledger::register_master_data_applier("widget", nullptr);
}

}  // namespace
