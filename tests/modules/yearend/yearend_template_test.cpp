#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "modules/chart/store.hpp"
#include "modules/chart/templates.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/yearend/close.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

// The close on a company whose chart comes from the built-in "algemeen" template, where the
// result account 99998 and the capital account 99997 are both balance-sheet accounts.

namespace {

using core::Decimal;
using formats::DebitCredit;

struct Leg {
    std::string_view account;
    DebitCredit side;
    std::string_view amount;
};

// The year's bookings and what the close must make of them, worked out by hand.
struct Scenario {
    std::string_view name;
    std::string_view result_type;  // the type 99998 is given before the close
    std::vector<std::vector<Leg>> bookings;
    std::string_view net_result;
    std::vector<std::string> result_lines;
    std::vector<std::string> opening_lines;
    std::string_view capital_next_year;  // debit minus credit of 99997 in 2025
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

constexpr auto D = DebitCredit::Debit;
constexpr auto C = DebitCredit::Credit;

// Revenue 1000.00, costs 400.00 (VAT on both), the customer paying and the owner putting in 500.00.
const std::vector<std::vector<Leg>> profit_year = {
    {{"13000", D, "1210.00"}, {"80000", C, "1000.00"}, {"15010", C, "210.00"}},
    {{"43000", D, "400.00"}, {"15200", D, "84.00"}, {"11000", C, "484.00"}},
    {{"11000", D, "1210.00"}, {"13000", C, "1210.00"}},
    {{"11000", D, "500.00"}, {"20000", C, "500.00"}},
};
// Bank 1210 - 484 + 500 = 1226 debit; receivables paid off; VAT 210 credit and 84 debit; the owner's
// 500 credit; the profit of 600 on capital. The result account takes 600 debit from the result
// booking and the 600 credit the revenue and costs still hold, so it is left out.
const std::vector<std::string> profit_opening = {"1|11000|Debit|1226.00", "2|15010|Credit|210.00",
                                                 "3|15200|Debit|84.00", "4|20000|Credit|500.00",
                                                 "5|99997|Credit|600.00"};

const std::vector<Scenario> scenarios = {
    {"profit with the result account on the balance sheet",
     "Balance",
     profit_year,
     "600.00",
     {"1|99998|Result 2024|Debit|600.00", "2|99997|Result 2024 to equity|Credit|600.00"},
     profit_opening,
     "-600.00"},
    // Revenue 100.00 against costs 400.00: bank 121 - 484 + 500 = 137 debit; the loss of 300 on capital.
    {"loss with the result account on the balance sheet",
     "Balance",
     {
         {{"13000", D, "121.00"}, {"80000", C, "100.00"}, {"15010", C, "21.00"}},
         {{"43000", D, "400.00"}, {"15200", D, "84.00"}, {"11000", C, "484.00"}},
         {{"11000", D, "121.00"}, {"13000", C, "121.00"}},
         {{"11000", D, "500.00"}, {"20000", C, "500.00"}},
     },
     "-300.00",
     {"1|99997|Loss 2024|Debit|300.00", "2|99998|Loss 2024 to equity|Credit|300.00"},
     {"1|11000|Debit|137.00", "2|15010|Credit|21.00", "3|15200|Debit|84.00", "4|20000|Credit|500.00",
      "5|99997|Debit|300.00"},
     "300.00"},
    // The result booking empties the profit-and-loss accounts itself: the same opening booking.
    {"profit with the result account in the profit and loss",
     "ProfitLoss",
     profit_year,
     "600.00",
     {"1|99998|Result 2024|Debit|600.00", "2|99997|Result 2024 to equity|Credit|600.00"},
     profit_opening,
     "-600.00"},
};

class TemplateYearEndTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme');";
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        const auto chart = templates::find_template(std::nullopt, "algemeen");
        ASSERT_TRUE(chart);
        auto applied = chart::store::apply_template(*pool_, "acme", *chart, std::nullopt);
        ASSERT_TRUE(applied) << applied.error().to_string();
        const ledger::PeriodRepository periods(pool_);
        ASSERT_TRUE(periods.ensure_fiscal_periods("acme", 2024));
    }

    void book(std::int32_t year, const std::vector<Leg>& legs) {
        ledger::Transaction booking;
        booking.company_id = "acme";
        booking.journal_id = "MEMO";
        booking.description = "Boeking";
        booking.fiscal_year = year;
        booking.period_number = 5;
        booking.date = *core::Date::from_ymd(year, 5, 1);
        for (const auto& leg : legs) {
            ledger::TransactionLine line;
            line.line_nr = static_cast<std::int64_t>(booking.lines.size()) + 1;
            line.account_id = std::string(leg.account);
            line.effective_date = booking.date;
            line.description = "regel";
            line.amount = *Decimal::parse(leg.amount);
            line.debit_credit = leg.side;
            booking.lines.push_back(std::move(line));
        }
        auto booked = ledger::book(*pool_, booking);
        ASSERT_TRUE(booked) << booked.error().to_string();
    }

    // "line|account|description|side|amount" of the booking, or without the description.
    std::vector<std::string> lines_of(std::int64_t id, bool with_description) {
        std::vector<std::string> out;
        auto rows = pool_->query(
            "SELECT line_nr, account_id, description, debit_credit, amount FROM transaction_lines WHERE company_id = "
            "'acme' AND transaction_id = ?1 ORDER BY line_nr",
            id);
        EXPECT_TRUE(rows);
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            std::string text = std::to_string(*row.get_at<std::int64_t>(0)) + "|" + *row.get_at<std::string>(1);
            if (with_description) text += "|" + *row.get_at<std::string>(2);
            text += "|" + *row.get_at<std::string>(3) + "|" + *row.get_at<std::string>(4);
            out.push_back(text);
        }
        return out;
    }

    std::optional<std::int64_t> opening_booking(std::int32_t next_year) {
        auto row = pool_->query_optional(
            "SELECT id FROM transactions WHERE company_id = 'acme' AND journal_id = 'BEGIN' AND fiscal_year = ?1",
            next_year);
        EXPECT_TRUE(row);
        if (!row || !*row) return std::nullopt;
        return *(*row)->get_at<std::int64_t>(0);
    }

    // Debit minus credit per account over the year's posted lines, through the books' read face.
    std::map<std::string, std::string> year_balances(std::int32_t year) {
        ledger::reads::LineFilter filter;
        filter.company_id = "acme";
        filter.fiscal_year = year;
        auto read = ledger::reads::balances(*pool_, filter, ledger::reads::Grouping::account);
        EXPECT_TRUE(read) << read.error().to_string();
        std::map<std::string, std::string> out;
        for (const auto& balance : read.value_or(std::vector<ledger::reads::Balance>{})) {
            out[balance.account_id] = balance.net()->to_string();
        }
        return out;
    }

    std::int64_t count(std::string_view sql) {
        auto row = pool_->query_optional(sql);
        EXPECT_TRUE(row && *row);
        return *(*row)->get_at<std::int64_t>(0);
    }

    static yearend::CloseRequest request(std::int32_t year, bool skip_opening = false) {
        yearend::CloseRequest r;
        r.company_id = "acme";
        r.year = year;
        r.skip_opening_balance = skip_opening;
        return r;
    }

    // Closes 2024 and checks every figure of the scenario.
    void close_and_check(const Scenario& scenario) {
        auto closed = yearend::close_year(*pool_, request(2024));
        ASSERT_TRUE(closed) << closed.error().to_string();
        EXPECT_EQ(closed->status, "closed");
        EXPECT_EQ(closed->net_result.to_string(), scenario.net_result);
        EXPECT_TRUE(closed->opening_balance_generated);
        EXPECT_EQ(lines_of(closed->result_booking_id, true), scenario.result_lines);
        const auto opening = opening_booking(2025);
        ASSERT_TRUE(opening);
        EXPECT_EQ(lines_of(*opening, false), scenario.opening_lines);

        // The new year opens balanced, the result account at zero, the capital with the result.
        const auto next = year_balances(2025);
        EXPECT_FALSE(next.contains("99998"));
        ASSERT_TRUE(next.contains("99997"));
        EXPECT_EQ(next.at("99997"), scenario.capital_next_year);
        ledger::reads::LineFilter all;
        all.company_id = "acme";
        all.fiscal_year = 2025;
        auto total = ledger::reads::total(*pool_, all);
        ASSERT_TRUE(total);
        EXPECT_EQ(total->debit, total->credit);
    }
};

class TemplateYearEndScenarioTest : public TemplateYearEndTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(TemplateYearEndScenarioTest, CloseCarriesTheResultToCapitalAndReopenUndoesIt) {
    const Scenario& scenario = GetParam();
    ASSERT_TRUE(
        pool_->execute("UPDATE ledger_accounts SET account_type = ?1 WHERE company_id = 'acme' AND id = '99998'",
                       std::string(scenario.result_type)));
    for (const auto& legs : scenario.bookings) ASSERT_NO_FATAL_FAILURE(book(2024, legs));
    const auto before = year_balances(2024);

    ASSERT_NO_FATAL_FAILURE(close_and_check(scenario));

    auto reopened = yearend::reopen_year(*pool_, "acme", 2024, false);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(reopened->kind, yearend::ReopenOutcome::Kind::Reopened);
    EXPECT_EQ(reopened->bookings_removed, 2);
    EXPECT_EQ(reopened->periods_reopened, 12);
    // Only the year's own bookings are left, with the balances they had, and the year is open.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"),
              static_cast<std::int64_t>(scenario.bookings.size()));
    EXPECT_EQ(year_balances(2024), before);
    EXPECT_TRUE(year_balances(2025).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND status = 'Closed'"), 0);

    // Closing again books the same figures afresh.
    ASSERT_NO_FATAL_FAILURE(close_and_check(scenario));
}

INSTANTIATE_TEST_SUITE_P(Years, TemplateYearEndScenarioTest, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char c : info.param.name) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST_F(TemplateYearEndTest, ACloseThatReusesItsResultBookingCarriesTheSameAndTheNextYearClosesToo) {
    for (const auto& legs : profit_year) ASSERT_NO_FATAL_FAILURE(book(2024, legs));
    auto first = yearend::close_year(*pool_, request(2024, true));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_FALSE(first->opening_balance_generated);

    // The result booking is stored now, so the carry-forward reads it back from the books.
    auto again = yearend::close_year(*pool_, request(2024));
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(again->reused_memo);
    EXPECT_TRUE(again->opening_balance_generated);
    EXPECT_EQ(again->result_booking_id, first->result_booking_id);
    const auto opening = opening_booking(2025);
    ASSERT_TRUE(opening);
    EXPECT_EQ(lines_of(*opening, false), profit_opening);

    // 2025: revenue 250.00 paid into the bank. Its close adds that to the 600.00 already on capital
    // and the result account opens at zero again.
    ASSERT_NO_FATAL_FAILURE(book(2025, {{"11000", D, "250.00"}, {"80000", C, "250.00"}}));
    auto next = yearend::close_year(*pool_, request(2025));
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(next->net_result.to_string(), "250.00");
    const auto opening_2026 = opening_booking(2026);
    ASSERT_TRUE(opening_2026);
    EXPECT_EQ(lines_of(*opening_2026, false),
              (std::vector<std::string>{"1|11000|Debit|1476.00", "2|15010|Credit|210.00", "3|15200|Debit|84.00",
                                        "4|20000|Credit|500.00", "5|99997|Credit|850.00"}));
}

}  // namespace
