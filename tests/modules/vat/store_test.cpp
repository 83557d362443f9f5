/*
 * Runs the VAT code storage against a migrated SQLite database, checking both what it returns and
 * what ends up in the tables. Most tests write through the repository and read back through it.
 * Where the repository would hide or refuse the state under test, they go to the inherited pool
 * with raw SQL. Lookups are judged on two levels: the result can fail, and a successful result can
 * still hold no row. The last test bypasses the repository and asks for the payable rates on given
 * days straight from the pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "http/row_holders.hpp"
#include "modules/vat/public/payable_accounts.hpp"
#include "modules/vat/store.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"
#include "support/values.hpp"

namespace {

using storage_sqlite::VatCode;
using storage_sqlite::VatRepository;

using test_support::dec;

// Each test's own copy of a migrated database holding the companies "acme" and "other".
class VatRepositoryTest : public test_support::MigratedDatabaseTest {
protected:
    void SetUp() override {
        // The base set-up has to come first because the repository is built on pool_. A fatal
        // failure there returns from this method at once, so repo_ stays empty.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // No module of this test names the rows it deletes.
        api::use_row_holders({});
        repo_.emplace(pool_);
    }
    void TearDown() override {
        // The repository was built on the pool, so it goes before the base class tears down.
        repo_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Optional because the pool exists only once the base set-up has run, so the repository cannot
    // be built along with the fixture.
    std::optional<VatRepository> repo_;

    VatCode code(std::string company, std::string id, std::string_view rate) {
        return VatCode{std::move(company), std::move(id), "Hoog tarief", dec(rate), "1500", "1510"};
    }
};

// Rates are compared as text, so 21 and 21.00 count as different. The checks are non-fatal, which
// lets one run report every differing field.
void expect_same(const VatCode& a, const VatCode& b) {
    EXPECT_EQ(a.company_id, b.company_id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.rate.to_string(), b.rate.to_string());
    EXPECT_EQ(a.to_pay_account_id, b.to_pay_account_id);
    EXPECT_EQ(a.to_claim_account_id, b.to_claim_account_id);
}

TEST_F(VatRepositoryTest, CreateGetUpdateDeleteRoundTrip) {
    const VatCode original = code("acme", "V21", "21.00");
    ASSERT_TRUE(repo_->create_vat_code(original));
    auto got = repo_->get_vat_code("acme", "V21");
    ASSERT_TRUE(got && *got);
    expect_same(**got, original);  // the scale of the rate survives: "21.00"

    VatCode changed = original;
    changed.description = "Laag";
    changed.rate = dec("9");
    // Clearing an account that had a value checks that the update writes the absence too, instead
    // of leaving the old "1500" in place. The claim account stays set.
    changed.to_pay_account_id.reset();
    ASSERT_TRUE(repo_->update_vat_code(changed));
    got = repo_->get_vat_code("acme", "V21");
    ASSERT_TRUE(got && *got);
    expect_same(**got, changed);

    ASSERT_TRUE(repo_->delete_vat_code("acme", "V21"));
    got = repo_->get_vat_code("acme", "V21");
    // Only the outer result must succeed here: a deleted code reads as "no row", not as an error.
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST_F(VatRepositoryTest, RateWithoutAccountsReadsBackWithAbsentAccounts) {
    ASSERT_TRUE(repo_->create_vat_code(VatCode{"acme", "V", "Hoog", dec("21"), {}, {}}));
    auto got = repo_->get_vat_code("acme", "V");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->rate.to_string(), "21");
    EXPECT_FALSE((*got)->to_pay_account_id);
    EXPECT_FALSE((*got)->to_claim_account_id);
    // Looks at the columns themselves, as absent accounts in the returned object do not prove that
    // NULL was stored. The expression yields 1 only if both columns are NULL.
    auto raw = pool_->query_optional(
        "SELECT to_pay_account_id IS NULL AND to_claim_account_id IS NULL AS n "
        "FROM vat_codes WHERE id = 'V'");
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(*(*raw)->get<std::int64_t>("n"), 1);
}

TEST_F(VatRepositoryTest, GetIsScopedToTheCompany) {
    ASSERT_TRUE(repo_->create_vat_code(code("other", "V21", "21")));
    auto got = repo_->get_vat_code("acme", "V21");
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

TEST_F(VatRepositoryTest, SecondCreateIsStorageErrorAndKeepsTheFirstRow) {
    ASSERT_TRUE(repo_->create_vat_code(code("acme", "V21", "21")));
    // Same key but another rate and description, so an overwrite of the first row would show in
    // the final comparison.
    VatCode again = code("acme", "V21", "9");
    again.description = "Other text";
    auto second = repo_->create_vat_code(again);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(second.error().to_string().find("UNIQUE constraint failed"), std::string::npos)
        << second.error().to_string();
    // The SQL layer's own text for the same failure, character for character, after the prefix.
    auto raw = pool_->execute(
        "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id, to_claim_account_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        std::string("acme"), std::string("V21"), std::string("Other text"), std::string("9"), nullptr, nullptr);
    ASSERT_FALSE(raw);
    // The full text carries the kind as a prefix, while text() gives the bare SQL message.
    EXPECT_EQ(second.error().to_string(), "Storage error: " + raw.error().to_string());
    EXPECT_EQ(second.error().text(), raw.error().to_string());
    auto got = repo_->get_vat_code("acme", "V21");
    ASSERT_TRUE(got && *got);
    expect_same(**got, code("acme", "V21", "21"));
}

TEST_F(VatRepositoryTest, UnknownCompanyIsRefusedByTheTrigger) {
    auto created = repo_->create_vat_code(code("nobody", "V21", "21"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(created.error().text().find("company_id does not reference an existing company"), std::string::npos)
        << created.error().to_string();
}

TEST_F(VatRepositoryTest, UpdateOfAMissingCodeIsNotFoundAndDeleteSucceedsWithoutChanges) {
    ASSERT_TRUE(repo_->create_vat_code(code("acme", "V21", "21")));
    const auto updated = repo_->update_vat_code(code("acme", "MISSING", "5"));
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), core::DomainError::Kind::NotFound);
    EXPECT_EQ(updated.error().to_string(), "Not found: VatCode with id 'MISSING'");
    // Unlike an update, deleting a code that does not exist counts as success.
    EXPECT_TRUE(repo_->delete_vat_code("acme", "MISSING"));
    auto all = repo_->list_vat_codes("acme");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    expect_same(all->front(), code("acme", "V21", "21"));
}

TEST_F(VatRepositoryTest, ListIsInTextOrderAndEmptyForACompanyWithoutCodes) {
    // Inserted as 9, 10, 1 so that neither insertion order nor numeric order (1, 9, 10) can pass
    // for the expected text order 1, 10, 9.
    for (const char* id : {"9", "10", "1"}) ASSERT_TRUE(repo_->create_vat_code(code("acme", id, "0")));
    // If the list leaked across companies, this id would turn up between "10" and "9".
    ASSERT_TRUE(repo_->create_vat_code(code("other", "5", "0")));
    auto all = repo_->list_vat_codes("acme");
    ASSERT_TRUE(all);
    std::vector<std::string> ids;
    for (const auto& c : *all) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "10", "9"}));

    ASSERT_TRUE(pool_->execute_script("INSERT INTO companies (id, name) VALUES ('empty', 'Empty')"));
    auto none = repo_->list_vat_codes("empty");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(VatRepositoryTest, UnreadableStoredRateFailsGetAndTheWholeList) {
    ASSERT_TRUE(repo_->create_vat_code(code("acme", "A", "21")));
    // Raw SQL is needed to store this rate, since the repository takes an already parsed decimal.
    // The comma makes it unreadable.
    ASSERT_TRUE(pool_->execute_script(
        "INSERT INTO vat_codes (company_id, id, description, rate) VALUES ('acme', 'B', 'x', '21,5')"));
    auto got = repo_->get_vat_code("acme", "B");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_TRUE(got.error().to_string().starts_with("Storage error: Invalid rate: Invalid decimal"))
        << got.error().to_string();
    // Code A is readable, yet one bad row fails the whole list; it is not skipped.
    auto all = repo_->list_vat_codes("acme");
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().text().starts_with("Invalid rate: ")) << all.error().to_string();
}

TEST_F(VatRepositoryTest, PayableRatesAreTheRatesInForceOnTheDay) {
    // L was 6 % through 2018 and 9 % since; H has a period that a later one overlaps; Z has no
    // account to pay; X's rate does not read.
    ASSERT_TRUE(pool_->execute_script(
        "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id) VALUES "
        "('acme', 'L', 'Laag', '9', '1500'), ('acme', 'H', 'Hoog', '21', '1510'), ('acme', 'X', 'Kapot', '21,5', "
        "'1500'), ('other', 'L', 'Laag', '7', '1500');"
        "INSERT INTO vat_codes (company_id, id, description, rate) VALUES ('acme', 'Z', 'Nul', '0');"
        "INSERT INTO vat_rate_periods (company_id, vat_code_id, rate, valid_from, valid_to) VALUES "
        "('acme', 'L', '6', '2018-01-01', '2018-12-31'), ('acme', 'H', '19', '2001-01-01', NULL), "
        "('acme', 'H', '20', '2010-01-01', '2011-12-31')"));
    // The day asked for, with the rates expected for H (high) and L (low) on it.
    struct Case {
        const char* day;
        const char* high;
        const char* low;
    };
    // Both ends of a period count: L is 6 on 2018-01-01 and on 2018-12-31, and its own 9 the day
    // before and the day after. On 2011-06-30 two periods of H apply and the later start wins,
    // giving 20; once that one has ended, the open-ended 19 applies again. On 2000-01-01 no period
    // of H has begun, so the code's own 21 is used.
    for (const Case c : {Case{"2017-12-31", "19", "9"}, Case{"2018-01-01", "19", "6"}, Case{"2018-12-31", "19", "6"},
                         Case{"2019-01-01", "19", "9"}, Case{"2011-06-30", "20", "9"}, Case{"2000-01-01", "21", "9"}}) {
        SCOPED_TRACE(c.day);
        auto rates = vat::codes::payable_rates(*pool_, "acme", *core::Date::parse(c.day));
        ASSERT_TRUE(rates) << rates.error().to_string();
        // Fatal, because the checks below index three entries.
        ASSERT_EQ(rates->size(), 3u);  // H, L, X in code order; not Z, not other's L
        EXPECT_EQ((*rates)[0].code_id, "H");
        EXPECT_EQ((*rates)[0].account_id, "1510");
        EXPECT_EQ((*rates)[0].rate, dec(c.high));
        EXPECT_EQ((*rates)[1].code_id, "L");
        EXPECT_EQ((*rates)[1].account_id, "1500");
        EXPECT_EQ((*rates)[1].rate, dec(c.low));
        EXPECT_EQ((*rates)[2].code_id, "X");
        // An unreadable rate leaves the entry in place without a rate, where list_vat_codes would
        // fail altogether.
        EXPECT_FALSE((*rates)[2].rate);
    }
}

}  // namespace
