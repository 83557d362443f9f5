/*
 * Checks the booking rules on values built in memory, with no database or route involved. Foreign
 * bookings go through two steps in a fixed order: apply_rate fills in the base amounts, then
 * balance_base_amounts evens out what rounding left over. Batch rows and import entries are turned
 * into transactions, and the tests pin which fault is reported when there are several. Amounts are
 * mostly compared as text, so the number of decimals counts as well as the value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/journal/rules.hpp"
#include "support/values.hpp"

namespace {

using formats::DebitCredit;
using ledger::Transaction;
namespace rules = journal::rules;

using test_support::dec;
// Dereferences the parse result unchecked, so the text has to be a real calendar date in the form
// 2024-01-15.
core::Date day_of(std::string_view text) { return *core::Date::parse(text); }

TEST(SplitVat, GrossIncludesVatRoundedHalfToEven) {
    struct Case {
        std::string_view gross;
        std::uint32_t rate;
        std::string_view vat;
        std::string_view net;
    };
    const Case cases[] = {
        {"121.00", 21, "21.00", "100.00"},
        {"121", 21, "21", "100"},
        {"100.00", 21, "17.36", "82.64"},
        {"0.01", 9, "0.00", "0.01"},
        {"12.345", 0, "0", "12.345"},
        {"100.005", 21, "17.36", "82.64"},
        // 1.09 * 9 / 109 = 0.09; 0.545 at 9% gives 0.045 -> 0.04 (tie to even)
        {"1.09", 9, "0.09", "1.00"},
        {"0.545", 9, "0.04", "0.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gross) + " at " + std::to_string(c.rate));
        auto split = rules::split_vat(dec(c.gross), c.rate);
        ASSERT_TRUE(split);
        // Compared as text: 121 gives "21" and 121.00 gives "21.00", which are equal as numbers
        // but not here.
        EXPECT_EQ(split->vat.to_string(), c.vat);
        EXPECT_EQ(split->net.to_string(), c.net);
    }
    // The largest decimal leaves no room for the calculation; the split has to report that, not
    // return a wrapped amount.
    EXPECT_FALSE(rules::split_vat(core::Decimal::max_value(), 21));
}

// At rate 1 only the rounding shows. Both 0.125 and 0.135 lie halfway between two cents and go to
// the even one, 0.12 and 0.14; rounding half up would give 0.13 for the first.
TEST(Conversion, BaseAmountsAreHalfEvenAndGivenOnesStay) {
    Transaction booking;
    booking.currency = "USD";
    booking.date = day_of("2024-01-15");
    for (std::string_view amount : {"0.125", "0.135", "10.00"}) {
        ledger::TransactionLine line;
        line.amount = dec(amount);
        booking.lines.push_back(line);
    }
    // Differs on purpose from 10.00 x 1, so a conversion that overwrote the given amount would
    // show up as 10.00.
    booking.lines[2].base_amount = dec("3.00");
    ASSERT_TRUE(rules::apply_rate(booking, dec("1")));
    EXPECT_EQ(booking.lines[0].base_amount->to_string(), "0.12");
    EXPECT_EQ(booking.lines[1].base_amount->to_string(), "0.14");
    EXPECT_EQ(booking.lines[2].base_amount->to_string(), "3.00");
    EXPECT_EQ(booking.exchange_rate->to_string(), "1");
}

TEST(Conversion, ZeroRateIsRefusedAsMissing) {
    Transaction booking;
    booking.currency = "USD";
    booking.date = day_of("2024-01-15");
    // A default Decimal is zero. Accepting it would give every converted line a base amount of
    // zero, so it gets the same error as a rate that was not found, naming the currency and the
    // date.
    auto applied = rules::apply_rate(booking, core::Decimal());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "error.currency.rate_not_found|currency=USD&date=2024-01-15");
    // The refused rate must not stay behind on the booking either.
    EXPECT_FALSE(booking.exchange_rate);
}

// Twice the largest decimal cannot be represented, so the whole call has to fail. The rate itself
// is valid here; the product is what breaks.
TEST(Conversion, ProductBeyondTheRangeIsRefused) {
    Transaction booking;
    booking.currency = "USD";
    ledger::TransactionLine line;
    line.amount = core::Decimal::max_value();
    booking.lines.push_back(line);
    EXPECT_FALSE(rules::apply_rate(booking, dec("2")));
}

// Rounding each line by itself can leave the two sides a cent apart. In the first case the debits
// become 307.81 + 307.81 + 307.82 = 923.44 against a credit of 923.45, and the missing cent goes
// to the 333.34 line, making it 307.83. The cases also mark out what still passes as rounding: one
// cent over two, three or four lines does, two cents over two lines do not.
TEST(Conversion, BaseAmountsBalanceOnTheLargestLineOfTheShortSide) {
    struct Line {
        std::string_view amount;
        DebitCredit side;
        std::string_view base;  // given by the client; empty: converted
    };
    struct Case {
        std::string_view name;
        std::string_view rate;
        std::vector<Line> lines;
        std::vector<std::string_view> bases;  // after the conversion; empty: refused with `refusal`
        std::string_view refusal;
    };
    const auto D = DebitCredit::Debit;
    const auto C = DebitCredit::Credit;
    const Case cases[] = {
        // 333.33 x 0.92345 = 307.8135885 and 333.34 x 0.92345 = 307.822823: 923.44 against 923.45.
        {"the debit side is short: its largest line takes the cent",
         "0.92345",
         {{"333.33", D, ""}, {"333.33", D, ""}, {"333.34", D, ""}, {"1000.00", C, ""}},
         {"307.81", "307.81", "307.83", "923.45"},
         ""},
        {"the credit side is short, its largest line in the middle",
         "0.92345",
         {{"1000.00", D, ""}, {"333.33", C, ""}, {"333.34", C, ""}, {"333.33", C, ""}},
         {"923.45", "307.81", "307.83", "307.81"},
         ""},
        // 0.01 x 0.5 = 0.005 rounds to 0.00 twice against 0.02 x 0.5 = 0.01.
        {"of two equal largest lines the first takes it",
         "0.5",
         {{"0.01", D, ""}, {"0.01", D, ""}, {"0.02", C, ""}},
         {"0.01", "0.00", "0.01"},
         ""},
        {"balanced base amounts stay as they are",
         "0.5",
         {{"10.00", D, ""}, {"4.00", C, ""}, {"6.00", C, ""}},
         {"5.00", "2.00", "3.00"},
         ""},
        {"a given base amount a cent off on two lines is rounding",
         "0.5",
         {{"0.01", D, ""}, {"0.01", C, "0.01"}},
         {"0.01", "0.01"},
         ""},
        {"two cents off on two lines is not",
         "0.5",
         {{"0.01", D, ""}, {"0.01", C, "0.02"}},
         {},
         "error.currency.base_not_balanced|debit=0.00&credit=0.02"},
        // 10.05 x 0.90 = 9.045 rounds to 9.04 against the client's 9.00.
        {"a given base amount four cents off is refused",
         "0.90",
         {{"10.05", D, ""}, {"10.05", C, "9.00"}},
         {},
         "error.currency.base_not_balanced|debit=9.04&credit=9.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        Transaction booking;
        booking.currency = "USD";
        booking.date = day_of("2024-01-15");
        for (const auto& line : c.lines) {
            ledger::TransactionLine made;
            // Read before the push, so the lines are numbered from 1.
            made.line_nr = static_cast<std::int64_t>(booking.lines.size()) + 1;
            made.amount = dec(line.amount);
            made.debit_credit = line.side;
            // Left unset when the case gives none, because apply_rate converts only the lines
            // without a base amount.
            if (!line.base.empty()) made.base_amount = dec(line.base);
            booking.lines.push_back(made);
        }
        // Has to succeed in the refused cases too: a rate may be fine while the client's own base
        // amounts are not, and that is found in the next step.
        ASSERT_TRUE(rules::apply_rate(booking, dec(c.rate)));
        // Copied between the two steps, so a refusal can be shown to leave the converted amounts
        // as they were, with no line half adjusted.
        const Transaction converted = booking;
        auto balanced = rules::balance_base_amounts(booking);
        if (c.bases.empty()) {
            ASSERT_FALSE(balanced);
            EXPECT_EQ(balanced.error().text(), c.refusal);
            for (std::size_t i = 0; i < booking.lines.size(); ++i) {
                EXPECT_EQ(booking.lines[i].base_amount, converted.lines[i].base_amount);
            }
            continue;
        }
        ASSERT_TRUE(balanced) << balanced.error().text();
        // Stops the test on a difference in length, since the loop below indexes both lists.
        ASSERT_EQ(booking.lines.size(), c.bases.size());
        for (std::size_t i = 0; i < c.bases.size(); ++i) {
            EXPECT_EQ(booking.lines[i].base_amount->to_string(), c.bases[i]) << "line " << i + 1;
        }
    }
}

// Trailing zeros are dropped, 0.8 and not 0.80000000, while 1 / 3 is cut to 0.33333333. For
// 1000000000 the inverse is 0.000000001, which is zero at eight places and therefore refused like
// a zero rate.
TEST(Conversion, InverseRateRoundsToEightPlacesAndRefusesZero) {
    EXPECT_EQ(rules::inverse_rate(dec("1.25"))->to_string(), "0.8");
    EXPECT_EQ(rules::inverse_rate(dec("3"))->to_string(), "0.33333333");
    EXPECT_FALSE(rules::inverse_rate(dec("0")));
    EXPECT_FALSE(rules::inverse_rate(dec("-2")));
    // An inverse that rounds to nothing would book every line at zero.
    EXPECT_FALSE(rules::inverse_rate(dec("1000000000")));
}

// A valid purchase without VAT, dated in May 2024. Each test changes just the members it is about,
// so a refusal can be traced to that change.
rules::BatchRow row(std::string amount) {
    rules::BatchRow r;
    r.date = "2024-05-02";
    r.journal_id = "INK";
    r.description = "Papier";
    r.expense_account_id = "4000";
    r.counter_account_id = "1600";
    r.amount = std::move(amount);
    return r;
}

// The lines come in a fixed order: net cost, VAT, counter account. 121.00 at 21% gives debits of
// 100.00 and 21.00 against a credit of 121.00. The invoice reference goes on the counter line and
// not on the VAT line. Period 5 and year 2024 are taken from the row's date.
TEST(BatchRow, PurchaseWithVatHasThreeBalancedLines) {
    auto r = row("121.00");
    r.vat_rate = 21;
    r.vat_account_id = " 1500 ";
    r.invoice_ref = "F7";
    auto built = rules::build_batch_transaction("acme", r);
    ASSERT_TRUE(built) << built.error();
    // The checks below index up to the third line, so a wrong count has to end the test here.
    ASSERT_EQ(built->lines.size(), 3U);
    EXPECT_EQ(built->lines[0].amount.to_string(), "100.00");
    // As sent: the route finds the row it names, and books on that row's own id.
    EXPECT_EQ(built->lines[1].account_id, " 1500 ");
    EXPECT_EQ(built->lines[1].description, "BTW 21%");
    EXPECT_FALSE(built->lines[1].doc_ref);
    EXPECT_EQ(built->lines[1].debit_credit, DebitCredit::Debit);
    EXPECT_EQ(built->lines[2].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(built->lines[2].doc_ref, "F7");
    EXPECT_EQ(built->period_number, 5);
    EXPECT_EQ(built->fiscal_year, 2024);
}

// A sale mirrors a purchase: the first line goes to credit and the counter account to debit.
// Letter case is ignored but blanks are not, and a kind that is not recognised falls back to a
// purchase without an error.
TEST(BatchRow, KindInAnyCaseMakesASale) {
    auto r = row("10");
    r.kind = "SALES";
    auto built = rules::build_batch_transaction("acme", r);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->lines[0].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(built->lines[1].debit_credit, DebitCredit::Debit);
    r.kind = " sales";  // not trimmed: a purchase
    EXPECT_EQ(rules::build_batch_transaction("acme", r)->lines[0].debit_credit, DebitCredit::Debit);
}

// The row starts with several faults at once, and each step mends only the one just reported. The
// amount is therefore checked before the journal, the journal before the expense account, and that
// one before the counter account. Changing the order of the checks changes which message a client
// sees.
TEST(BatchRow, RefusalsInTheirOrder) {
    auto r = row("-1");
    r.journal_id = "";
    EXPECT_EQ(rules::build_batch_transaction("acme", r).error(), "amount must be positive");
    r.amount = "5";
    EXPECT_EQ(rules::build_batch_transaction("acme", r).error(), "journal_id required");
    r.journal_id = "J";
    // A single blank counts as no account, the same as an empty text.
    r.expense_account_id = " ";
    r.counter_account_id = "";
    EXPECT_EQ(rules::build_batch_transaction("acme", r).error(), "expense_account_id required");
    r.expense_account_id = "4000";
    EXPECT_EQ(rules::build_batch_transaction("acme", r).error(), "counter_account_id required");
    r.counter_account_id = "1600";
    r.vat_rate = 9;
    EXPECT_EQ(rules::build_batch_transaction("acme", r).error(), "vat_account_id required when vat_rate is set");
    r.vat_rate = 0;  // no VAT: two lines
    EXPECT_EQ(rules::build_batch_transaction("acme", r)->lines.size(), 2U);
    r.date = "2024-02-30";
    // Only the start is compared; what follows the colon is the reason why the date was refused.
    EXPECT_TRUE(rules::build_batch_transaction("acme", r).error().starts_with("invalid date '2024-02-30': "));
}

TEST(Reversal, SwapsSidesPrefixesLinesAndKeepsCurrency) {
    Transaction source;
    source.id = 17;
    source.journal_id = "MEMO";
    source.currency = "USD";
    source.exchange_rate = dec("0.9");
    // Its side is left at the default, which is a debit, as the swap to Credit below shows.
    ledger::TransactionLine line;
    line.line_nr = 1;
    line.account_id = "4000";
    line.description = "Huur";
    line.amount = dec("10");
    line.base_amount = dec("9.00");
    line.invoice_ref = "F1";
    source.lines.push_back(line);
    const auto today = day_of("2026-12-17");
    // The date and period come from the day of the reversal, not from the source: 2026-12-17 gives
    // period 12. The rate and the base amount are carried over instead of converted anew, so 9.00
    // is cancelled by exactly 9.00.
    auto storno = rules::reversal_of(source, "acme", today, std::nullopt);
    EXPECT_EQ(storno.description, "Storno van boeking #17");
    EXPECT_EQ(storno.reverses_id, 17);
    EXPECT_EQ(storno.period_number, 12);
    EXPECT_EQ(storno.currency, "USD");
    ASSERT_EQ(storno.lines.size(), 1U);
    EXPECT_EQ(storno.lines[0].debit_credit, DebitCredit::Credit);
    // The escaped bytes are the UTF-8 form of the dash between the prefix and the line's own text.
    EXPECT_EQ(storno.lines[0].description, "Storno \xE2\x80\x94 Huur");
    EXPECT_EQ(storno.lines[0].effective_date, today);
    EXPECT_EQ(storno.lines[0].base_amount->to_string(), "9.00");
    // Unicode white space counts as no reason; text with blanks around is kept as sent.
    EXPECT_EQ(rules::reversal_of(source, "acme", today, "\xC2\xA0 \t").description, "Storno van boeking #17");
    EXPECT_EQ(rules::reversal_of(source, "acme", today, " fout ").description, " fout ");
}

// Both entries carry a second fault that must stay unreported. The first has month 13, and its
// line has no account and an amount of "x"; only the date is named, without a line_index. The
// second has a line with neither side positive and also does not balance; only the line is named.
// Two errors in all prove that the later checks were skipped.
TEST(ImportCheck, BadDateSkipsTheLinesAndLineFaultsSkipTheBalance) {
    std::vector<rules::ImportEntry> entries(2);
    entries[0].date = "2024-13-01";
    entries[0].lines.push_back({"", std::string("x"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    entries[1].date = "2024-03-15";
    entries[1].lines.push_back({"1000", std::string("10"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    entries[1].lines.push_back({"8000", std::string("0"), std::string("0"), std::nullopt, std::nullopt, std::nullopt});
    auto checked = rules::check_entries("acme", entries);
    EXPECT_TRUE(checked.kept.empty());
    ASSERT_EQ(checked.errors.size(), 2U);
    EXPECT_EQ(checked.errors[0].entry_index, 0U);
    EXPECT_FALSE(checked.errors[0].line_index);
    EXPECT_EQ(checked.errors[1].line_index, 1U);
    EXPECT_EQ(checked.errors[1].message, "exactly one of debit/credit must be positive");
}

// Only the positive side counts, so -5 debit with 12.50 credit is a credit of 12.50, which
// balances the first line. Blanks fall back to defaults: the journal to MEMO, the line's
// description to that of its entry.
TEST(ImportCheck, NegativeDebitWithPositiveCreditIsACreditLine) {
    std::vector<rules::ImportEntry> entries(1);
    entries[0].date = "2024-03-15";
    entries[0].description = "e";
    entries[0].journal_id = "  ";
    entries[0].lines.push_back(
        {" 1000 ", std::string("12.50"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    entries[0].lines.push_back(
        {"8000", std::string("-5"), std::string("12.50"), std::string(" "), std::nullopt, std::nullopt});
    auto checked = rules::check_entries("acme", entries);
    ASSERT_TRUE(checked.errors.empty()) << checked.errors[0].message;
    ASSERT_EQ(checked.kept.size(), 1U);
    const auto& booking = checked.kept[0].transaction;
    EXPECT_EQ(booking.journal_id, "MEMO");
    EXPECT_EQ(booking.lines[0].account_id, " 1000 ");  // found by the route, not cut here
    EXPECT_EQ(booking.lines[1].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(booking.lines[1].description, "e");
    EXPECT_EQ(booking.period_number, 3);
}

}  // namespace
