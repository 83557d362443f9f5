// The account rules as other modules reach them: which rules a list holds and in what order (the
// annual report's export and proposals depend on both), and writes that commit or roll back with
// the caller's own transaction.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/chart/public/rules.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace rules = chart::account_rules;

// Gives every test the same few rules of two companies, next to the defaults the migrations bring.
// Expected numbers of global rules are therefore counted in the tables instead of written down
// here.
class AccountRulesTest : public test_support::MigratedDatabaseTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp ends only that function. The macro makes this one
        // return too; without it the inserts would run with a pool that may not be there.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // Inserted out of prefix order, so id order and prefix order differ.
        auto seeded = pool_->execute(
            "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, "
            "notes) VALUES ('company', 'acme', '80', 'ProfitLoss', 'Omzet', 5, 'eigen'), ('company', 'other', '11', "
            "'Balance', 'Kas', 0, NULL), ('company', 'acme', '43', 'any', 'Kantoorkosten', 0, NULL), ('global', "
            "NULL, '999', 'any', 'Overig', 1, NULL)");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
        // No global exclusion is added here, so those counted later come from the migrations or
        // from a test's own write.
        seeded = pool_->execute(
            "INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes) VALUES "
            "('company', 'acme', 'prefix', '9', 'all', NULL), ('company', 'other', 'keyword', 'prive', 'pl_all', "
            "NULL), ('company', 'acme', 'keyword', 'auto', 'balance_all', 'n')");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    // Returns -1, a value COUNT(*) cannot give, for a failed query, a missing row or a null, so
    // that a comparison with a real count fails as well.
    std::int64_t count(std::string_view sql) {
        auto row = pool_->query_optional(sql);
        EXPECT_TRUE(row && row->has_value());
        return row && row->has_value() ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
    }
};

// Keeps the order of the list, so the comparisons check order as well as content.
std::vector<std::string> prefixes(const std::vector<rules::Suggestion>& found) {
    std::vector<std::string> out;
    for (const auto& rule : found) out.push_back(rule.prefix);
    return out;
}

TEST_F(AccountRulesTest, ListsHoldTheCompanysOwnRulesAndTheGlobalOnesOnlyWhenAsked) {
    auto own = rules::suggestions(*pool_, "acme", false);
    ASSERT_TRUE(own) << own.error().to_string();
    // 80 was inserted before 43, so this is prefix order; with the global rules included the same
    // two come back as 80, 43.
    EXPECT_EQ(prefixes(*own), (std::vector<std::string>{"43", "80"}));
    ASSERT_EQ(own->size(), 2U);
    const rules::Suggestion& revenue = own->back();
    EXPECT_EQ(revenue.scope, "company");
    EXPECT_EQ(revenue.company_id, "acme");
    EXPECT_EQ(revenue.account_type, "ProfitLoss");
    EXPECT_EQ(revenue.section_label, "Omzet");
    EXPECT_EQ(revenue.priority, 5);
    EXPECT_EQ(revenue.notes, "eigen");
    EXPECT_EQ(own->front().notes, std::nullopt);

    // With the global rules everything comes by id: the migration's defaults first, then ours in
    // the order they were inserted; never another company's.
    auto all = rules::suggestions(*pool_, "acme", true);
    ASSERT_TRUE(all) << all.error().to_string();
    // The two added are acme's own rules; 999 is global and already in the counted part.
    EXPECT_EQ(static_cast<std::int64_t>(all->size()),
              count("SELECT COUNT(*) FROM account_suggestion_rules WHERE scope = 'global'") + 2);
    const auto all_prefixes = prefixes(*all);
    // Checked before the iterators below step back three places, which in a shorter vector would
    // be undefined behaviour.
    ASSERT_GE(all_prefixes.size(), 3U);
    EXPECT_EQ(std::vector<std::string>(all_prefixes.end() - 3, all_prefixes.end()),
              (std::vector<std::string>{"80", "43", "999"}));
    // A global rule has no company, and an empty optional is unequal to any value, so those rules
    // pass without a special case.
    for (const auto& rule : *all) EXPECT_NE(rule.company_id, std::optional<std::string>("other"));

    auto excluded = rules::exclusions(*pool_, "acme", false);
    ASSERT_TRUE(excluded) << excluded.error().to_string();
    ASSERT_EQ(excluded->size(), 2U);
    EXPECT_EQ((*excluded)[0].pattern, "9");
    EXPECT_EQ((*excluded)[0].target_scope, "all");
    EXPECT_EQ((*excluded)[1].pattern, "auto");
    EXPECT_EQ((*excluded)[1].match_type, "keyword");
    EXPECT_EQ((*excluded)[1].notes, "n");
    auto excluded_all = rules::exclusions(*pool_, "acme", true);
    ASSERT_TRUE(excluded_all) << excluded_all.error().to_string();
    EXPECT_EQ(static_cast<std::int64_t>(excluded_all->size()),
              count("SELECT COUNT(*) FROM account_exclusion_rules WHERE scope = 'global'") + 2);

    auto none = rules::suggestions(*pool_, "nobody", false);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());
}

TEST_F(AccountRulesTest, TwinsAreOnlyGlobalRulesWithTheWholeKey) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection) << connection.error().to_string();
    // This refers to the pooled connection, so the handle above has to stay in scope while db is
    // used.
    sqlite::Connection& db = **connection;
    struct Case {
        std::string prefix, account_type, section_label;
        bool twin;
    };
    for (const Case& c : std::vector<Case>{
             {"999", "any", "Overig", true},
             {"999", "Balance", "Overig", false},   // another type
             {"999", "any", "Overige", false},      // another label
             {"80", "ProfitLoss", "Omzet", false},  // a company rule is no twin
         }) {
        auto twin = rules::has_global_suggestion(db, c.prefix, c.account_type, c.section_label);
        ASSERT_TRUE(twin) << twin.error().to_string();
        EXPECT_EQ(*twin, c.twin) << c.prefix << " " << c.account_type << " " << c.section_label;
    }
    // The pair exists, but as acme's own rule, so it is not found.
    auto company_only = rules::has_global_exclusion(db, "keyword", "auto");
    ASSERT_TRUE(company_only) << company_only.error().to_string();
    EXPECT_FALSE(*company_only);
}

TEST_F(AccountRulesTest, WritesLandAndRollBackWithTheCallersTransaction) {
    // Packs two counts into one number: a suggestion weighs 1000 and an exclusion 1, so globals +
    // 1 at the end means one more exclusion and no change in suggestions. This holds as long as
    // there are fewer than 1000 exclusions.
    const auto globals = count(
        "SELECT (SELECT COUNT(*) FROM account_suggestion_rules WHERE scope = 'global') * 1000 + (SELECT COUNT(*) FROM "
        "account_exclusion_rules WHERE scope = 'global')");
    // The rollback round goes first, so the committed round has to start from the seeded rules
    // again. If the first round left its exclusion behind, the sum at the end could come to
    // globals + 2.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection) << connection.error().to_string();
        // An immediate transaction takes SQLite's write lock at the start, not at the first write.
        // It is declared after the connection and so is destroyed before it.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(transaction) << transaction.error().to_string();
        sqlite::Connection& db = transaction->connection();
        ASSERT_TRUE(rules::remove_company_rules(db, "acme"));
        ASSERT_TRUE(rules::add_suggestion(db, {"company", "acme", "70", "any", "Afschrijvingen", 3, std::nullopt}));
        ASSERT_TRUE(rules::add_exclusion(db, {"global", std::nullopt, "prefix", "0", "balance_all", "n"}));
        // Read over the connection that wrote the row, where the exclusion is visible before the
        // commit.
        auto twin = rules::has_global_exclusion(db, "prefix", "0");
        ASSERT_TRUE(twin && *twin);
        if (commit) {
            ASSERT_TRUE(transaction->commit());
        } else {
            ASSERT_TRUE(transaction->rollback());
        }
    }
    // Only the committed round is left: acme's one new rule, the other company's untouched, the
    // global exclusion added once.
    auto own = rules::suggestions(*pool_, "acme", false);
    ASSERT_TRUE(own);
    EXPECT_EQ(prefixes(*own), (std::vector<std::string>{"70"}));
    auto excluded = rules::exclusions(*pool_, "acme", false);
    ASSERT_TRUE(excluded);
    // The removal clears acme's exclusions too, not just its suggestions, and the test adds none
    // back for the company.
    EXPECT_TRUE(excluded->empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_suggestion_rules WHERE company_id = 'other'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_exclusion_rules WHERE company_id = 'other'"), 1);
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM account_suggestion_rules WHERE scope = 'global') * 1000 + (SELECT "
                    "COUNT(*) FROM account_exclusion_rules WHERE scope = 'global')"),
              globals + 1);
}

// Each call has one field with a value outside its list: scope tenant, type Balans (the stored
// word is Balance), match type regex, target scope everything. The refusal comes back as a failed
// result that the caller has to check.
TEST_F(AccountRulesTest, AValueOutsideTheTablesListsFailsTheInsert) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection) << connection.error().to_string();
    sqlite::Connection& db = **connection;
    EXPECT_FALSE(rules::add_suggestion(db, {"tenant", std::nullopt, "1", "any", "X", 0, std::nullopt}));
    EXPECT_FALSE(rules::add_suggestion(db, {"company", "acme", "1", "Balans", "X", 0, std::nullopt}));
    EXPECT_FALSE(rules::add_exclusion(db, {"company", "acme", "regex", "1", "all", std::nullopt}));
    EXPECT_FALSE(rules::add_exclusion(db, {"company", "acme", "prefix", "1", "everything", std::nullopt}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_suggestion_rules WHERE prefix = '1'"), 0);
}

}  // namespace
