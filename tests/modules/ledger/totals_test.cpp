// The totals the ledger keeps per company, fiscal year, period, account and side: after every way
// the books change they equal the lines (or, where a change of another kind took them out of use,
// the reads go to the lines until the totals are built again), a change that fails leaves both
// as they were, and the balances read from them are those the lines give, text for text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/companies/store.hpp"
#include "modules/imports/audit_import.hpp"
#include "modules/ledger/public/line_edits.hpp"
#include "modules/ledger/public/posting.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sample_books.hpp"
#include "support/api_fixture.hpp"

namespace {

using ledger::Transaction;

using sample_books::booking;
using sample_books::year_of;

core::Decimal amount(std::string_view text) { return *core::Decimal::parse(text); }

std::int64_t id_where(sqlite::Pool& pool, std::string_view company, std::string_view condition) {
    auto row = pool.query_optional(
        "SELECT MIN(id) FROM transactions WHERE company_id = ?1 AND " + std::string(condition), company);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(0) : 0;
}

std::string text_of(const std::vector<ledger::reads::Balance>& groups) {
    std::string out;
    for (const auto& g : groups) {
        out += g.account_id + "/" + std::to_string(g.period_number) + ": " + g.debit.to_string() + " " +
               g.credit.to_string() + " " + std::to_string(g.line_count) + "\n";
    }
    return out;
}

// The balances the reports ask for, from the totals and from the lines (a transaction bound that
// holds every booking sends the read to the lines), as text.
void expect_reads_agree(sqlite::Pool& pool, std::string_view company) {
    using ledger::reads::Grouping;
    std::vector<ledger::reads::LineFilter> filters(4);
    for (auto& filter : filters) filter.company_id = std::string(company);
    filters[1].fiscal_year = 2024;
    filters[1].oversized = ledger::reads::Oversized::left_out;
    filters[2].fiscal_year = 2024;
    filters[2].first_period = 1;
    filters[2].last_period = 12;
    filters[2].account_prefixes = {"40"};
    filters[3].before_fiscal_year = 2025;
    filters[3].account_type = storage_sqlite::AccountType::Balance;
    for (const auto grouping : {Grouping::total, Grouping::account, Grouping::period}) {
        for (const auto& filter : filters) {
            auto from_totals = ledger::reads::balances(pool, filter, grouping);
            ledger::reads::LineFilter by_lines = filter;
            by_lines.first_transaction = 0;
            auto from_lines = ledger::reads::balances(pool, by_lines, grouping);
            ASSERT_TRUE(from_totals) << from_totals.error().to_string();
            ASSERT_TRUE(from_lines) << from_lines.error().to_string();
            EXPECT_EQ(text_of(*from_totals), text_of(*from_lines)) << company;
        }
    }
}

void expect_totals_hold(sqlite::Pool& pool, std::string_view company, bool kept) {
    auto check = ledger::check_totals(pool, company);
    ASSERT_TRUE(check) << check.error().to_string();
    EXPECT_EQ(check->kept, kept) << company;
    for (const auto& d : check->differences) {
        ADD_FAILURE() << company << " " << d.fiscal_year << "/" << d.period_number << " " << d.account_id << " "
                      << d.side << ": kept " << d.kept << ", lines " << d.counted;
    }
    expect_reads_agree(pool, company);
}

// Runs the background maintenance's passes, one period per step, until no company's totals are
// half built; `between`, when given, runs after every pass that leaves one half built.
void build_in_steps(sqlite::Pool& pool, const std::function<void()>& between = nullptr) {
    for (int pass = 0; pass < 100; ++pass) {
        auto half_built = ledger::build_missing_totals(pool, 1);
        ASSERT_TRUE(half_built) << half_built.error().to_string();
        if (!*half_built) return;
        if (between) {
            ASSERT_NO_FATAL_FAILURE(between());
        }
    }
    ADD_FAILURE() << "the totals were never built whole";
}

struct Hold {
    Hold() {
        ledger::register_booking_hook(ledger::BookingStage::Hold, "totals-test-hold", [](ledger::BookingEvent& event) {
            event.held = true;
            return core::DomainResult<void>{};
        });
    }
    ~Hold() { ledger::unregister_booking_hook("totals-test-hold"); }
};

TEST(LedgerTotals, EqualTheLinesAfterEveryChangeOfTheBooks) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss'), ('acme', '4010', 'Huur', 'ProfitLoss'), ('acme', '1100', 'Bank', "
                  "'Balance'), ('beta', '4000', 'Kosten', 'ProfitLoss'), ('beta', '1100', 'Bank', 'Balance')");
    // Books without bookings have their totals in use from the maintenance's first look.
    for (const char* company : {"acme", "beta"}) {
        auto built = ledger::build_totals_step(pool, company, 1);
        ASSERT_TRUE(built && *built) << company;
    }
    struct Step {
        const char* name;
        std::function<void()> act;
        bool kept = true;  // whether acme's totals are in use after the step
    };
    const std::vector<Step> steps = {
        {"bookings through the writer with amounts of several scales, one at a time and many at once",
         [&] {
             for (const auto& [year, period, value] :
                  {std::tuple{2023, 12, "7"}, std::tuple{2024, 3, "12.50"}, std::tuple{2024, 3, "0.125"},
                   std::tuple{2024, 3, "1.5"}, std::tuple{2024, 4, "100.00"}}) {
                 auto booked = ledger::book(pool, booking("acme", year, static_cast<std::uint8_t>(period), value));
                 ASSERT_TRUE(booked) << booked.error().to_string();
             }
             Transaction foreign = booking("acme", 2024, 5, "10.00");
             foreign.currency = "USD";
             foreign.exchange_rate = amount("0.9");
             for (auto& line : foreign.lines) line.base_amount = amount("9.000");
             ASSERT_TRUE(ledger::book(pool, foreign));
             ASSERT_TRUE(ledger::book(pool, booking("beta", 2024, 1, "3.33")));
             const std::vector<Transaction> many(5, booking("acme", 2024, 6, "2.20"));
             auto connection = pool.acquire();
             ASSERT_TRUE(connection);
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             ASSERT_TRUE(tx);
             auto stored = ledger::book_all_in(**connection, many);
             ASSERT_TRUE(stored) << stored.error().to_string();
             ASSERT_TRUE(tx->commit());
         }},
        {"the only line at the largest scale of its sums updated away, the booking moved to another period",
         [&] {
             Transaction moved = booking("acme", 2024, 7, "0.13");
             moved.id = id_where(pool, "acme",
                                 "id IN (SELECT transaction_id FROM transaction_lines WHERE amount = "
                                 "'0.125')");
             auto updated = ledger::update(pool, moved);
             ASSERT_TRUE(updated) << updated.error().to_string();
         }},
        {"a booking removed",
         [&] { ASSERT_TRUE(ledger::remove(pool, "acme", id_where(pool, "acme", "period_number = 4"))); }},
        {"a reversal",
         [&] {
             Transaction storno = booking("acme", 2024, 3, "12.50", "1100", "4000");
             storno.reverses_id = id_where(pool, "acme", "period_number = 3");
             auto reversed = ledger::reverse(pool, storno);
             ASSERT_TRUE(reversed) << reversed.error().to_string();
         }},
        {"a booking held for approval, then posted",
         [&] {
             std::int64_t id = 0;
             {
                 const Hold hold;
                 auto held = ledger::book(pool, booking("acme", 2024, 8, "40.04"));
                 ASSERT_TRUE(held) << held.error().to_string();
                 ASSERT_TRUE(held->held);
                 id = held->id;
             }
             expect_totals_hold(pool, "acme", true);
             auto connection = pool.acquire();
             ASSERT_TRUE(connection);
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             ASSERT_TRUE(tx);
             auto posted = ledger::post_booking(**connection, "acme", id);
             ASSERT_TRUE(posted) << posted.error().to_string();
             ASSERT_TRUE(tx->commit());
         }},
        {"lines moved to another account by a bulk edit",
         [&] {
             auto connection = pool.acquire();
             ASSERT_TRUE(connection);
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             ASSERT_TRUE(tx);
             ledger::LineSelection selection;
             selection.fiscal_year = 2024;
             selection.account_id = "4000";
             selection.date_to = "2024-06-30";
             auto moved = ledger::reassign_lines(**connection, "acme", selection, "4010");
             ASSERT_TRUE(moved) << moved.error().to_string();
             EXPECT_GT(*moved, 0U);
             ASSERT_TRUE(tx->commit());
         }},
        {"a company copied into a scenario, which books on its own",
         [&] {
             ASSERT_NO_FATAL_FAILURE(sample_books::copy_into_scenario(pool));
             auto check = ledger::check_totals(pool, "acme-plan");
             ASSERT_TRUE(check);
             EXPECT_TRUE(check->differences.empty());
             expect_reads_agree(pool, "acme-plan");
             ASSERT_TRUE(ledger::book(pool, booking("acme-plan", 2024, 9, "5.55")));
             expect_totals_hold(pool, "acme-plan", false);
             ASSERT_NO_FATAL_FAILURE(build_in_steps(pool));
             expect_totals_hold(pool, "acme-plan", true);
         }},
        {"a large import, its triggers set aside",
         [&] {
             auto imported = imports::import_audit_file(pool, "acme", year_of(1300, 2), "keep_existing");
             ASSERT_TRUE(imported) << imported.error().to_string();
         }},
        {"lines changed by a statement that does not keep the totals: read from the lines",
         [&] {
             apitest::exec(pool,
                           "UPDATE transaction_lines SET amount = '101.10' WHERE company_id = 'acme' AND "
                           "transaction_id = (SELECT MIN(transaction_id) FROM transaction_lines WHERE company_id = "
                           "'acme' AND amount = '1.01')");
         },
         false},
        {"the next bookings do not build them",
         [&] {
             ASSERT_TRUE(ledger::book(pool, booking("acme", 2025, 2, "1.01")));
             ASSERT_TRUE(ledger::book(pool, booking("acme", 2025, 2, "1.01")));
         },
         false},
        {"the maintenance builds them, a period at a time, with bookings in between",
         [&] {
             int between = 0;
             ASSERT_NO_FATAL_FAILURE(build_in_steps(pool, [&] {
                 expect_totals_hold(pool, "acme", false);
                 // By turns into an early period and the last: before and after the build reached them.
                 const std::uint8_t period = ++between % 2 == 0 ? 12 : 1;
                 ASSERT_TRUE(ledger::book(pool, booking("acme", 2025, period, "0.5")));
             }));
             EXPECT_GT(between, 2);
         }},
        {"a large import that fails at its last booking",
         [&] {
             xaf::AuditFileContent spoiled = year_of(1300, 2);
             spoiled.transactions.back().lines.front().amount = amount("999.99");
             ASSERT_FALSE(imports::import_audit_file(pool, "acme", spoiled, "keep_existing"));
         }},
        {"kept totals gone wrong: the check finds them, and once forgotten the reads go to the lines",
         [&] {
             apitest::exec(pool,
                           "UPDATE ledger_totals SET total = '1000000' WHERE company_id = 'acme' AND fiscal_year = "
                           "2024 AND period_number = 3 AND account_id = '1100' AND debit_credit = 'Credit'");
             auto check = ledger::check_totals(pool, "acme");
             ASSERT_TRUE(check) << check.error().to_string();
             ASSERT_EQ(check->differences.size(), 1U);
             EXPECT_EQ(check->differences.front().account_id, "1100");
             ASSERT_TRUE(ledger::forget_totals(pool, "acme"));
         },
         false},
        {"the maintenance step builds every company's totals again",
         [&] {
             apitest::exec(pool, "DELETE FROM ledger_totals WHERE company_id = 'beta'");
             ASSERT_TRUE(ledger::rebuild_totals(pool));
             expect_totals_hold(pool, "beta", true);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(step.act());
        expect_totals_hold(pool, "acme", step.kept);
    }
}

std::string stored_state(sqlite::Pool& pool) {
    std::string out;
    for (const char* sql : {"SELECT * FROM ledger_totals ORDER BY 1, 2, 3, 4, 5", "SELECT * FROM ledger_totals_kept",
                            "SELECT company_id, transaction_id, line_nr, account_id, amount FROM transaction_lines "
                            "ORDER BY 1, 2, 3"}) {
        auto rows = pool.query(sql);
        EXPECT_TRUE(rows);
        if (!rows) continue;
        for (const auto& row : *rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                const auto& value = row.at(i);
                if (const auto* s = std::get_if<std::string>(&value)) out += *s;
                if (const auto* n = std::get_if<std::int64_t>(&value)) out += std::to_string(*n);
                out += "|";
            }
            out += "\n";
        }
    }
    return out;
}

// A write that fails after the lines and the totals were written (the mark that puts the
// company's totals back in use is refused) leaves the lines and the totals as they were.
TEST(LedgerTotals, AFailedChangeLeavesLinesAndTotalsAsTheyWere) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance')");
    ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, 3, "12.50")));
    ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, 4, "0.125")));
    ASSERT_NO_FATAL_FAILURE(build_in_steps(pool));
    ASSERT_TRUE(pool.execute_script(
        "CREATE TABLE crash (on_now INTEGER); CREATE TRIGGER trg_test_crash BEFORE INSERT ON ledger_totals_kept WHEN "
        "EXISTS (SELECT 1 FROM crash) BEGIN SELECT RAISE(ABORT, 'crash'); END; INSERT INTO crash VALUES (1)"));
    const std::string before = stored_state(pool);
    const std::int64_t first = id_where(pool, "acme", "period_number = 3");
    const std::int64_t second = id_where(pool, "acme", "period_number = 4");
    struct Change {
        const char* name;
        std::function<bool()> act;
    };
    const std::vector<Change> changes = {
        {"booking", [&] { return ledger::book(pool, booking("acme", 2024, 3, "1.10")).has_value(); }},
        {"update",
         [&] {
             Transaction changed = booking("acme", 2024, 5, "3.00");
             changed.id = second;
             return ledger::update(pool, changed).has_value();
         }},
        {"removal", [&] { return ledger::remove(pool, "acme", first).has_value(); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        EXPECT_FALSE(change.act());
        EXPECT_EQ(stored_state(pool), before);
    }
    apitest::exec(pool, "DELETE FROM crash");
    ASSERT_TRUE(ledger::remove(pool, "acme", first));
    expect_totals_hold(pool, "acme", true);
}

std::int64_t count_of(sqlite::Pool& pool, const std::string& sql) {
    auto row = pool.query_optional(sql);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
}

// Books whose totals are not in use: a booking does not build them; the maintenance builds them
// in steps of whole periods, each committed on its own. A step that fails at its end, or a change
// of the lines that does not keep the totals between two steps, leaves lines and totals
// consistent, and the build goes on from what stands.
TEST(LedgerTotals, AreBuiltInStepsByTheMaintenanceNotByABooking) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance')");
    for (const auto& [period, value] :
         {std::pair{1, "10.00"}, std::pair{2, "2.5"}, std::pair{3, "0.125"}, std::pair{4, "4"}, std::pair{4, "4.40"}}) {
        ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, static_cast<std::uint8_t>(period), value)));
    }
    const std::string acme_totals = "SELECT COUNT(*) FROM ledger_totals WHERE company_id = 'acme'";
    EXPECT_EQ(count_of(pool, acme_totals), 0);
    expect_totals_hold(pool, "acme", false);
    auto waiting = ledger::companies_without_totals(pool);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(*waiting, std::vector<std::string>{"acme"});

    // One period a step: the first holds period 1 only, and the reads still go to the lines.
    auto first = ledger::build_totals_step(pool, "acme", 1);
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(count_of(pool, acme_totals + " AND period_number <> 1"), 0);
    EXPECT_EQ(count_of(pool, acme_totals + " AND period_number = 1"), 2);
    expect_totals_hold(pool, "acme", false);

    // Between steps the writer keeps the periods summed so far and leaves the others to the build.
    ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, 1, "1.10")));
    ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, 3, "3.00")));
    Transaction moved = booking("acme", 2024, 1, "0.5");
    moved.id = id_where(pool, "acme", "period_number = 2");
    ASSERT_TRUE(ledger::update(pool, moved));
    EXPECT_EQ(count_of(pool, acme_totals + " AND period_number <> 1"), 0);

    // A step whose last write is refused leaves everything as it stood.
    ASSERT_TRUE(pool.execute_script(
        "CREATE TABLE crash (on_now INTEGER); CREATE TRIGGER trg_test_crash BEFORE INSERT ON ledger_totals_kept WHEN "
        "EXISTS (SELECT 1 FROM crash) BEGIN SELECT RAISE(ABORT, 'crash'); END; INSERT INTO crash VALUES (1)"));
    const std::string before = stored_state(pool);
    EXPECT_FALSE(ledger::build_totals_step(pool, "acme", 1));
    EXPECT_FALSE(ledger::build_missing_totals(pool, 1));
    EXPECT_EQ(stored_state(pool), before);
    apitest::exec(pool, "DELETE FROM crash");

    // A statement that changes lines without keeping the totals makes the next step start over.
    auto second = ledger::build_totals_step(pool, "acme", 1);
    ASSERT_TRUE(second && !*second);
    apitest::exec(pool,
                  "UPDATE transaction_lines SET amount = '7.77' WHERE company_id = 'acme' AND transaction_id = "
                  "(SELECT MIN(transaction_id) FROM transaction_lines WHERE company_id = 'acme' AND amount = "
                  "'10.00')");
    auto again = ledger::build_totals_step(pool, "acme", 1);
    ASSERT_TRUE(again && !*again);
    EXPECT_EQ(count_of(pool, acme_totals + " AND period_number <> 1"), 0);

    // A step of many lines takes whole periods up to its size; the one that finds none left puts
    // the totals in use.
    auto rest = ledger::build_totals_step(pool, "acme", 1000);
    ASSERT_TRUE(rest && *rest);
    expect_totals_hold(pool, "acme", true);
    waiting = ledger::companies_without_totals(pool);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->empty());
    auto nothing_left = ledger::build_missing_totals(pool, 1);
    ASSERT_TRUE(nothing_left && !*nothing_left);
}

}  // namespace
