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
#include "support/values.hpp"

namespace {

using ledger::Transaction;

using sample_books::booking;
using sample_books::year_of;

using test_support::dec;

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

// The balances of `filter` from the totals and from the lines (a transaction bound that holds
// every booking sends the read to the lines), as text.
void expect_read_agrees(sqlite::Pool& pool, const ledger::reads::LineFilter& filter, ledger::reads::Grouping grouping) {
    auto from_totals = ledger::reads::balances(pool, filter, grouping);
    ledger::reads::LineFilter by_lines = filter;
    by_lines.first_transaction = 0;
    auto from_lines = ledger::reads::balances(pool, by_lines, grouping);
    ASSERT_TRUE(from_totals) << from_totals.error().to_string();
    ASSERT_TRUE(from_lines) << from_lines.error().to_string();
    EXPECT_EQ(text_of(*from_totals), text_of(*from_lines))
        << filter.company_id << " from " << (filter.from ? filter.from->to_string() : "-") << " to "
        << (filter.to ? filter.to->to_string() : "-") << " grouping " << static_cast<int>(grouping);
}

// An inclusive date window of a read; an empty text leaves that side open.
struct Window {
    std::string from;
    std::string to;
};

void bound(ledger::reads::LineFilter& filter, const Window& window) {
    filter.from = window.from.empty() ? std::nullopt : core::Date::parse(window.from);
    filter.to = window.to.empty() ? std::nullopt : core::Date::parse(window.to);
}

// The filters the reports read with (a year, periods, accounts, sides, earlier years).
std::vector<ledger::reads::LineFilter> report_filters(std::string_view company) {
    std::vector<ledger::reads::LineFilter> filters(5);
    for (auto& filter : filters) filter.company_id = std::string(company);
    filters[1].fiscal_year = 2024;
    filters[1].oversized = ledger::reads::Oversized::left_out;
    filters[2].fiscal_year = 2024;
    filters[2].first_period = 1;
    filters[2].last_period = 12;
    filters[2].account_prefixes = {"40"};
    filters[3].before_fiscal_year = 2025;
    filters[3].account_type = formats::AccountType::Balance;
    filters[4].fiscal_year = 2024;
    filters[4].side = formats::DebitCredit::Credit;
    return filters;
}

// The balances the reports ask for, open and bounded by dates (windows that cut periods, hold
// them whole, or miss them), agree between the totals and the lines.
void expect_reads_agree(sqlite::Pool& pool, std::string_view company) {
    using ledger::reads::Grouping;
    const std::vector<Window> windows = {
        {"", ""}, {"", "2024-03-31"}, {"2024-03-16", "2024-06-30"}, {"2025-02-10", ""}, {"", "2023-12-31"}};
    for (const auto grouping : {Grouping::total, Grouping::account, Grouping::period}) {
        for (const auto& window : windows) {
            for (auto filter : report_filters(company)) {
                bound(filter, window);
                ASSERT_NO_FATAL_FAILURE(expect_read_agrees(pool, filter, grouping));
            }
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
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', "
                  "'Memoriaal', 'Memorial'), ('beta', 'MEM', 'Memoriaal', 'Memorial')");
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
                  {std::tuple{2023, 12, "7"}, std::tuple{2024, 3, "12.50"}, std::tuple{2024, 3, "0.250"},
                   std::tuple{2024, 3, "1.5"}, std::tuple{2024, 4, "100.00"}}) {
                 auto booked = ledger::book(pool, booking("acme", year, static_cast<std::uint8_t>(period), value));
                 ASSERT_TRUE(booked) << booked.error().to_string();
             }
             Transaction foreign = booking("acme", 2024, 5, "10.00");
             foreign.currency = "USD";
             foreign.exchange_rate = dec("0.9");
             for (auto& line : foreign.lines) line.base_amount = dec("9.000");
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
                                 "'0.250')");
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
             spoiled.transactions.back().lines.front().amount = dec("999.99");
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

// acme's chart: costs 4000, rent 4010, bank 1100; its journals MEM and the opening BEGIN.
// Also puts acme's totals in use, as the maintenance's first look does for books without bookings.
void add_acme_accounts(sqlite::Pool& pool) {
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss'), ('acme', '4010', 'Huur', 'ProfitLoss'), ('acme', '1100', 'Bank', "
                  "'Balance')");
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', "
                  "'Memoriaal', 'Memorial'), ('acme', 'BEGIN', 'Beginbalans', 'Opening')");
    auto built = ledger::build_totals_step(pool, "acme", 1);
    ASSERT_TRUE(built && *built);
}

// The booking dated `day`, its lines with it.
Transaction dated(Transaction booking, std::string_view day) {
    booking.date = *core::Date::parse(day);
    for (auto& line : booking.lines) line.effective_date = booking.date;
    return booking;
}

// Stores the booking in the period it names although that period does not hold its date, as
// books kept before the writer refused such a booking hold it: booked in the period of its date's
// month, moved to the named period by a statement, and acme's totals built again after that.
void book_misdated(sqlite::Pool& pool, Transaction booking, bool* held = nullptr) {
    const std::uint8_t named = booking.period_number;
    booking.period_number = static_cast<std::uint8_t>(booking.date.month());
    auto booked = ledger::book(pool, booking);
    ASSERT_TRUE(booked) << booked.error().to_string();
    if (held) *held = booked->held;
    apitest::exec(pool, "UPDATE transactions SET period_number = " + std::to_string(named) +
                            " WHERE company_id = 'acme' AND id = " + std::to_string(booked->id));
    ASSERT_NO_FATAL_FAILURE(build_in_steps(pool));
}

// Windows ending at each month's end and starting at each month's start or middle of 2024, and a
// few across the years.
std::vector<Window> month_windows() {
    std::vector<Window> windows = {{"2023-12-31", "2023-12-31"}, {"", "2024-12-31"}, {"2024-06-01", "2024-05-31"}};
    constexpr unsigned days_of_2024[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned month = 1; month <= 12; ++month) {
        const std::string first = sample_books::day(2024, month, 1).to_string();
        const std::string middle = sample_books::day(2024, month, 16).to_string();
        const std::string last = sample_books::day(2024, month, days_of_2024[month - 1]).to_string();
        windows.push_back({"", last});
        windows.push_back({first, ""});
        windows.push_back({middle, last});
        windows.push_back({first, "2024-06-15"});
    }
    return windows;
}

// Reads bounded by dates take the periods whose posted bookings all lie inside the bound from
// the totals and the periods the bound cuts from their lines; however a booking's date lies
// against its period, and after dates changed, they answer as the lines alone do.
TEST(LedgerTotals, ReadsBoundedByDatesAgreeWithTheLinesWhereverTheBookingsAreDated) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    ASSERT_NO_FATAL_FAILURE(add_acme_accounts(pool));
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"bookings on the 15th of their periods, of several scales, and an opening dated before its year",
         [&] {
             for (const auto& [year, period, value] :
                  {std::tuple{2023, 11, "7"}, std::tuple{2024, 1, "12.50"}, std::tuple{2024, 2, "0.250"},
                   std::tuple{2024, 3, "1.5"}, std::tuple{2024, 6, "100.00"}, std::tuple{2024, 12, "3.3"}}) {
                 auto booked = ledger::book(pool, booking("acme", year, static_cast<std::uint8_t>(period), value));
                 ASSERT_TRUE(booked) << booked.error().to_string();
             }
             Transaction opening = dated(booking("acme", 2024, 0, "50.00", "1100", "4010"), "2023-12-31");
             opening.journal_id = "BEGIN";
             ASSERT_TRUE(ledger::book(pool, opening));
         }},
        {"bookings dated in another month of the year than their period's, and a draft dated apart",
         [&] {
             ASSERT_NO_FATAL_FAILURE(book_misdated(pool, dated(booking("acme", 2024, 3, "2.22"), "2024-05-20")));
             ASSERT_NO_FATAL_FAILURE(book_misdated(pool, dated(booking("acme", 2024, 5, "4.4", "4010"), "2024-03-02")));
             ASSERT_TRUE(ledger::book(pool, dated(booking("acme", 2024, 2, "0.01"), "2024-02-01")));
             ASSERT_TRUE(ledger::book(pool, dated(booking("acme", 2024, 2, "0.02"), "2024-02-29")));
             const Hold hold;
             bool held = false;
             ASSERT_NO_FATAL_FAILURE(book_misdated(pool, dated(booking("acme", 2024, 1, "9.99"), "2024-09-09"), &held));
             ASSERT_TRUE(held);
         }},
        {"the year's periods laid out on other days, and bookings within them",
         [&] {
             for (unsigned period = 1; period <= 12; ++period) {
                 const std::string start = period == 1 ? "2024-01-01" : sample_books::day(2024, period, 10).to_string();
                 const std::string end =
                     period == 12 ? "2024-12-31" : sample_books::day(2024, period + 1, 9).to_string();
                 apitest::exec(pool,
                               "INSERT OR REPLACE INTO fiscal_periods (company_id, fiscal_year, period_number, "
                               "description, start_date, end_date) VALUES ('acme', 2024, " +
                                   std::to_string(period) + ", 'periode', '" + start + "', '" + end + "')");
             }
             ASSERT_TRUE(ledger::book(pool, dated(booking("acme", 2024, 4, "8.08"), "2024-05-09")));
             ASSERT_TRUE(ledger::book(pool, dated(booking("acme", 2024, 4, "0.5", "4010"), "2024-04-10")));
         }},
        {"a booking's date moved by the writer's update",
         [&] {
             // Into period 1 as the year's periods now lay it out (1 January to 9 February).
             Transaction moved = dated(booking("acme", 2024, 1, "100.00"), "2024-01-31");
             moved.id = id_where(pool, "acme", "period_number = 6");
             auto updated = ledger::update(pool, moved);
             ASSERT_TRUE(updated) << updated.error().to_string();
         }},
        {"a booking's date changed by a statement, which leaves the totals in use",
         [&] {
             apitest::exec(pool,
                           "UPDATE transactions SET date = '2024-07-01' WHERE company_id = 'acme' AND id = (SELECT "
                           "MIN(id) FROM transactions WHERE company_id = 'acme' AND period_number = 12)");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(step.act());
        expect_totals_hold(pool, "acme", true);
        for (const auto grouping :
             {ledger::reads::Grouping::total, ledger::reads::Grouping::account, ledger::reads::Grouping::period}) {
            for (const auto& window : month_windows()) {
                for (auto filter : report_filters("acme")) {
                    bound(filter, window);
                    ASSERT_NO_FATAL_FAILURE(expect_read_agrees(pool, filter, grouping));
                }
            }
        }
    }
}

// With every kept row spoiled by a hundred lines, a bounded read shows the spoil exactly in the
// periods it took from the totals: those whose posted bookings all lie in the window, whatever
// their drafts' dates; a period the window cuts comes from its lines, one it misses not at all.
TEST(LedgerTotals, ABoundedReadTakesWholePeriodsFromTheTotalsAndCutOnesFromTheirLines) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    ASSERT_NO_FATAL_FAILURE(add_acme_accounts(pool));
    for (std::uint8_t period = 1; period <= 6; ++period) {
        ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, period, "1.00")));
    }
    ASSERT_NO_FATAL_FAILURE(book_misdated(pool, dated(booking("acme", 2024, 3, "2.00"), "2024-05-20")));
    {
        const Hold hold;
        ASSERT_NO_FATAL_FAILURE(book_misdated(pool, dated(booking("acme", 2024, 2, "4.00"), "2024-07-01")));
    }
    apitest::exec(pool, "UPDATE ledger_totals SET lines = lines + 100 WHERE company_id = 'acme'");
    struct Case {
        Window window;
        std::string from_totals;  // the periods (by number) the spoil shows in
        std::string from_lines;   // the periods read as their lines give them
    };
    const std::vector<Case> cases = {
        {{"", "2024-04-30"}, "1 2 4", "3"},
        {{"2024-03-01", "2024-05-31"}, "3 4 5", ""},
        {{"2024-04-01", "2024-05-31"}, "4 5", "3"},
        {{"", "2024-02-14"}, "1", ""},
        {{"2024-02-01", "2024-02-29"}, "2", ""},
        {{"2024-05-16", "2024-05-31"}, "", "3"},
        {{"2024-07-01", ""}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.from + ".." + c.window.to);
        ledger::reads::LineFilter filter;
        filter.company_id = "acme";
        filter.fiscal_year = 2024;
        bound(filter, c.window);
        auto read = ledger::reads::balances(pool, filter, ledger::reads::Grouping::period);
        ledger::reads::LineFilter by_lines = filter;
        by_lines.first_transaction = 0;
        auto lines = ledger::reads::balances(pool, by_lines, ledger::reads::Grouping::period);
        ASSERT_TRUE(read) << read.error().to_string();
        ASSERT_TRUE(lines) << lines.error().to_string();
        ASSERT_EQ(read->size(), lines->size());
        std::string spoiled;
        std::string same;
        for (std::size_t i = 0; i < read->size(); ++i) {
            const auto& kept = (*read)[i];
            const auto& line = (*lines)[i];
            ASSERT_EQ(kept.period_number, line.period_number);
            EXPECT_EQ(kept.debit.to_string(), line.debit.to_string());
            EXPECT_EQ(kept.credit.to_string(), line.credit.to_string());
            std::string& into = kept.line_count == line.line_count + 200 ? spoiled : same;
            into += (into.empty() ? "" : " ") + std::to_string(kept.period_number);
            if (kept.line_count != line.line_count) {
                EXPECT_EQ(kept.line_count, line.line_count + 200);
            }
        }
        EXPECT_EQ(spoiled, c.from_totals);
        EXPECT_EQ(same, c.from_lines);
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
    sample_books::lay_out_chart(pool);
    ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, 3, "12.50")));
    ASSERT_TRUE(ledger::book(pool, booking("acme", 2024, 4, "0.250")));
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
    sample_books::lay_out_chart(pool);
    for (const auto& [period, value] :
         {std::pair{1, "10.00"}, std::pair{2, "2.5"}, std::pair{3, "0.250"}, std::pair{4, "4"}, std::pair{4, "4.40"}}) {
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
