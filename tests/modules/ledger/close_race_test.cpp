// A period close and a year-end close against bookings racing on the real pool: once a close has
// answered, no booking lands in what it closed, and a closed year's result is the closed books'.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/yearend/close.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

using core::DomainError;
using formats::DebitCredit;

constexpr int booking_threads = 4;
// Each thread stops after this many attempts, so a run is bounded whatever the interleaving.
constexpr int attempts_per_thread = 400;
constexpr std::string_view amount = "12.34";

class CloseRaceTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '1000', 'Kas', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss'), "
               "('acme', '99998', 'Resultaat', 'ProfitLoss'), ('acme', '99997', 'Eigen vermogen', 'Balance');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
               "('acme', 'MEMO', 'Memoriaal', 'Memorial'), ('acme', 'KAS', 'Kas', 'Cash');";
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        storage_.emplace(pool_);
        ASSERT_TRUE(storage_->ensure_fiscal_periods("acme", 2024));
    }
    void TearDown() override {
        storage_.reset();
        MigratedDatabaseTest::TearDown();
    }

    static ledger::Transaction sale() {
        const core::Date date = *core::Date::from_ymd(2024, 5, 10);
        ledger::Transaction booking;
        booking.company_id = "acme";
        booking.journal_id = "KAS";
        booking.description = "Verkoop";
        booking.fiscal_year = 2024;
        booking.period_number = 5;
        booking.date = date;
        for (const auto& [number, account, side] :
             {std::tuple{1, "1000", DebitCredit::Debit}, std::tuple{2, "8000", DebitCredit::Credit}}) {
            ledger::TransactionLine line;
            line.line_nr = number;
            line.account_id = account;
            line.effective_date = date;
            line.description = "Verkoop";
            line.amount = *core::Decimal::parse(amount);
            line.debit_credit = side;
            booking.lines.push_back(std::move(line));
        }
        return booking;
    }

    // Books through the writer: the closed-period test and the insert in one IMMEDIATE transaction.
    core::DomainResult<std::int64_t> book(const ledger::Transaction& booking) {
        auto booked = ledger::book(*pool_, booking);
        if (!booked) return std::unexpected(std::move(booked.error()));
        return booked->id;
    }

    std::int64_t sales_in_may() {
        auto row = pool_->query_optional(
            "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND fiscal_year = 2024 AND period_number = 5 "
            "AND journal_id = 'KAS'");
        EXPECT_TRUE(row && *row);
        return (row && *row) ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
    }

    // Runs `close` while the booking threads book sales into May 2024 as fast as they can, once a
    // few have landed; returns how many bookings each thread saw accepted. After `close` returns
    // every thread still books a while, so a booking that could slip in has the chance to.
    template <class Close>
    std::int64_t race(Close&& close, std::atomic<bool>& closed_answered, std::atomic<int>& refused_after) {
        std::atomic<std::int64_t> accepted{0};
        std::atomic<int> failures{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < booking_threads; ++t) {
            threads.emplace_back([&] {
                const auto booking = sale();
                int after = 0;
                for (int i = 0; i < attempts_per_thread && !stop.load(); ++i) {
                    const bool was_answered = closed_answered.load();
                    auto id = book(booking);
                    if (id) {
                        ++accepted;
                    } else if (id.error().kind() == DomainError::Kind::PeriodClosed) {
                        if (was_answered) ++refused_after;
                    } else {
                        ++failures;
                    }
                    if (was_answered && ++after >= 25) break;
                }
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (accepted.load() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        close();
        closed_answered = true;
        for (auto& thread : threads) thread.join();
        stop = true;
        EXPECT_EQ(failures.load(), 0);
        return accepted.load();
    }

    void expect_refused_now() {
        auto late = book(sale());
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().kind(), DomainError::Kind::PeriodClosed);
    }

    std::optional<ledger::PeriodRepository> storage_;
};

TEST_F(CloseRaceTest, NoBookingLandsInAPeriodOnceItsCloseHasAnswered) {
    std::atomic<bool> answered{false};
    std::atomic<int> refused_after{0};
    std::int64_t at_close = -1;
    const std::int64_t accepted = race(
        [&] {
            ASSERT_TRUE(ledger::close_period(*pool_, "acme", 2024, 5));
            at_close = sales_in_may();
        },
        answered, refused_after);

    EXPECT_GE(at_close, 5);
    // Every accepted booking was committed before the close answered, none after it.
    EXPECT_EQ(sales_in_may(), at_close);
    EXPECT_EQ(accepted, at_close);
    // Threads may all have run out of attempts before a slow close answered; a booking made after
    // it is refused whatever the interleaving was.
    expect_refused_now();
    // A second close finds the period closed and changes nothing.
    ASSERT_TRUE(ledger::close_period(*pool_, "acme", 2024, 5));
    EXPECT_EQ(sales_in_may(), at_close);
}

TEST_F(CloseRaceTest, AClosedYearsResultIsTheResultOfTheClosedBooks) {
    std::atomic<bool> answered{false};
    std::atomic<int> refused_after{0};
    std::optional<yearend::CloseOutcome> outcome;
    std::int64_t at_close = -1;
    const std::int64_t accepted = race(
        [&] {
            yearend::CloseRequest request;
            request.company_id = "acme";
            request.year = 2024;
            auto closed = yearend::close_year(*pool_, request);
            ASSERT_TRUE(closed) << closed.error().text();
            outcome = *closed;
            at_close = sales_in_may();
        },
        answered, refused_after);

    ASSERT_TRUE(outcome);
    EXPECT_EQ(sales_in_may(), at_close);
    EXPECT_EQ(accepted, at_close);
    // Threads may all have run out of attempts before a slow close answered; a booking made after
    // it is refused whatever the interleaving was.
    expect_refused_now();
    // The result booked is exactly the sales committed before the close, and the closing booking
    // leaves nothing on the profit-and-loss accounts: no sale moved the closed year afterwards.
    auto expected = core::Decimal::parse(std::to_string(at_close))->checked_mul(*core::Decimal::parse(amount));
    ASSERT_TRUE(expected);
    EXPECT_EQ(outcome->net_result, *expected) << outcome->net_result.to_string();
    auto remaining = yearend::year_net_result(*pool_, "acme", 2024);
    ASSERT_TRUE(remaining);
    EXPECT_TRUE(remaining->is_zero()) << remaining->to_string();
}

}  // namespace
