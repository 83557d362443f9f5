/*
 * Checks detect_anomalies against small hand-built ledgers and against a second, deliberately
 * plain implementation of the same four analyses. Builder functions make AnomalyLine values, a
 * test passes them in together with the set of candidate transaction ids, and the returned
 * variants are either filtered by kind with only<T> or turned into text by shown_findings. Lines
 * of transactions outside the candidate set act as history, which sets what is normal and can be
 * named as the other half of a pair. The random test compares the text from plain_findings with
 * the detector's, so both must use the same wording, amount scale and order. A change to a rule in
 * the detector therefore has to be made in plain_findings too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>

#include "core/text.hpp"

#include "modules/journal/public/anomaly.hpp"
#include "support/values.hpp"

namespace {

using journal::anomaly::AccountVatCombo;
using journal::anomaly::AmountOutlier;
using journal::anomaly::Anomaly;
using journal::anomaly::AnomalyLine;
using journal::anomaly::detect_anomalies;
using journal::anomaly::DuplicateInvoice;
using journal::anomaly::LineCategory;
using journal::anomaly::PossibleDuplicate;

using test_support::dec;
// The result of from_ymd is dereferenced unchecked, so month and d must form a real date in 2024.
core::Date day(unsigned month, unsigned d) { return *core::Date::from_ymd(2024, month, d); }

// Carries no relation and no invoice reference, so such a line can feed the outlier and VAT
// analyses but neither duplicate analysis, unless with_relation adds them.
AnomalyLine pl(std::int64_t tx, std::string account, std::string_view amount, core::Date date = day(1, 1)) {
    return AnomalyLine{std::move(account), std::nullopt, std::nullopt, tx, dec(amount), date, LineCategory::ProfitLoss};
}
// The amount is a fixed 21 because the VAT analysis compares which VAT accounts a transaction
// uses, not what is booked on them.
AnomalyLine vat(std::int64_t tx, std::string account) {
    return AnomalyLine{std::move(account),      std::nullopt, std::nullopt, tx, dec("21"), day(1, 1),
                       LineCategory::VatAccount};
}
// Works on its own copy of the line. The reference is overwritten as well, so leaving ref out
// clears one the line already had.
AnomalyLine with_relation(AnomalyLine line, std::string relation, std::optional<std::string> ref = std::nullopt) {
    line.relation_id = std::move(relation);
    line.invoice_ref = std::move(ref);
    return line;
}

// The findings of one kind, sorted by transaction id (the order within a kind is not promised).
template <class T>
std::vector<T> only(const std::vector<Anomaly>& findings) {
    std::vector<T> out;
    for (const auto& f : findings)
        if (const auto* x = std::get_if<T>(&f)) out.push_back(*x);
    // The sort looks at the transaction id alone and is not stable, so two findings of one kind
    // for the same transaction would come out in unspecified order. Tests that care about such an
    // order read the findings directly.
    std::sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.transaction_id < b.transaction_id; });
    return out;
}

// History amounts 1..12 on account 4000 in transactions 1..12.
std::vector<AnomalyLine> one_to_twelve() {
    std::vector<AnomalyLine> lines;
    // The transaction id doubles as the amount, so each amount belongs to a transaction of its own
    // and ids from 100 up are free for candidates.
    for (int i = 1; i <= 12; ++i) lines.push_back(pl(i, "4000", std::to_string(i)));
    return lines;
}

// The ledger holds an amount of 5000 far outside the usual range and two bookings sharing relation
// R1 and reference INV. Both would be worth a finding, but with an empty candidate set there is no
// transaction to report on.
TEST(AnomalyDetector, NoCandidatesNoFindings) {
    auto lines = one_to_twelve();
    lines.push_back(pl(100, "4000", "5000"));
    lines.push_back(
        with_relation(AnomalyLine{"1300", {}, {}, 200, dec("5"), day(1, 1), LineCategory::Other}, "R1", "INV"));
    lines.push_back(
        with_relation(AnomalyLine{"1300", {}, {}, 201, dec("5"), day(1, 1), LineCategory::Other}, "R1", "INV"));
    EXPECT_TRUE(detect_anomalies(lines, {}).empty());
}

// Worked through for 1..12: the median is (6 + 7) / 2 = 6.5. The distances from it are 0.5, 1.5,
// 2.5, 3.5, 4.5 and 5.5, each twice, so their median is (2.5 + 3.5) / 2 = 3. The half-width is 3 *
// 1.4826 * 4 = 17.7912, which gives the bounds -11.2912 and 24.2912.
TEST(AnomalyDetector, OutlierBoundsAreMedianPlusMinusFourScaledMads) {
    struct Case {
        const char* amount;
        bool reported;
    };
    for (const auto& c : std::vector<Case>{{"24.30", true},
                                           {"24.29", false},
                                           {"24.2912", false},  // equal to the bound: not outside
                                           {"24.2913", true},
                                           {"0", false},
                                           {"6.5", false}}) {
        SCOPED_TRACE(c.amount);
        auto lines = one_to_twelve();
        lines.push_back(pl(100, "4000", c.amount));
        const auto found = only<AmountOutlier>(detect_anomalies(lines, {100}));
        if (!c.reported) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].transaction_id, 100);
        EXPECT_EQ(found[0].account_id, "4000");
        EXPECT_EQ(found[0].amount, dec(c.amount));
        EXPECT_EQ(found[0].typical_low, dec("-11.2912"));
        EXPECT_EQ(found[0].typical_high, dec("24.2912"));
    }
}

// Each history fails one precondition, so no bounds exist for account 4000 and even an amount of
// 1000000 goes unreported.
TEST(AnomalyDetector, OutliersNeedTwelveVariedHistoryAmountsOnTheAccount) {
    struct Case {
        const char* name;
        std::vector<AnomalyLine> history;
    };
    std::vector<AnomalyLine> eleven = one_to_twelve();
    eleven.pop_back();
    std::vector<AnomalyLine> equal;
    // Twelve equal amounts have a median deviation of zero. Bounds of zero width would flag any
    // other amount, so such an account gets none.
    for (int i = 1; i <= 12; ++i) equal.push_back(pl(i, "4000", "50"));
    std::vector<AnomalyLine> other_account = one_to_twelve();
    for (auto& l : other_account) l.account_id = "4001";
    std::vector<AnomalyLine> not_profit_loss = one_to_twelve();
    for (auto& l : not_profit_loss) l.category = LineCategory::Other;

    for (const auto& c : std::vector<Case>{{"eleven amounts", eleven},
                                           {"zero spread", equal},
                                           {"history on another account", other_account},
                                           {"history not profit-and-loss", not_profit_loss}}) {
        SCOPED_TRACE(c.name);
        auto lines = c.history;
        lines.push_back(pl(100, "4000", "1000000"));
        EXPECT_TRUE(only<AmountOutlier>(detect_anomalies(lines, {100})).empty());
    }
}

TEST(AnomalyDetector, CandidateLinesDoNotJoinTheHistory) {
    // Eleven history amounts plus a candidate make twelve lines, but only eleven are history.
    auto lines = one_to_twelve();
    // Moves the twelfth amount into the candidate transaction, which leaves eleven history
    // amounts, one short of the minimum.
    lines.back().transaction_id = 100;
    lines.push_back(pl(100, "4000", "1000"));
    EXPECT_TRUE(only<AmountOutlier>(detect_anomalies(lines, {100})).empty());
}

// The amounts 90, 95 and 99 all lie above the upper bound of 24.2912, but 95 repeats the pair of
// transaction 100 and account 4000 and is dropped.
TEST(AnomalyDetector, OneOutlierPerTransactionAndAccountForItsFirstLine) {
    auto lines = one_to_twelve();
    lines.push_back(pl(100, "4000", "90"));
    lines.push_back(pl(100, "4000", "95"));
    lines.push_back(pl(101, "4000", "99"));
    const auto findings = detect_anomalies(lines, {100, 101});
    // The count covers the other kinds too. Account 4000 has twelve history uses, enough for the
    // VAT analysis, yet the candidates have no VAT line, just like the history, so no combination
    // is reported.
    ASSERT_EQ(findings.size(), 2u);
    // Outliers keep the input order of their lines.
    EXPECT_EQ(std::get<AmountOutlier>(findings[0]).transaction_id, 100);
    EXPECT_EQ(std::get<AmountOutlier>(findings[0]).amount, dec("90"));
    EXPECT_EQ(std::get<AmountOutlier>(findings[1]).transaction_id, 101);
}

// Account 4000 booked in `history` transactions, each with VAT account 1520 alone.
std::vector<AnomalyLine> vat_history(int history) {
    std::vector<AnomalyLine> lines;
    for (int i = 1; i <= history; ++i) {
        lines.push_back(pl(i, "4000", "100"));
        lines.push_back(vat(i, "1520"));
    }
    return lines;
}

// A transaction's signature is the set of VAT accounts booked in it. A profit-and-loss account
// needs at least eight history transactions before a signature never seen with it counts as
// unusual.
TEST(AnomalyDetector, UnusualVatCombinations) {
    using Signature = std::vector<std::string>;
    struct Case {
        const char* name;
        int history;
        std::vector<AnomalyLine> candidate;
        // An absent value means no finding is expected, while a present but empty signature means
        // a finding for a candidate without any VAT line. The two must not be merged.
        std::optional<Signature> reported;
    };
    const std::vector<Case> cases = {
        {"new VAT account", 8, {pl(100, "4000", "100"), vat(100, "1510")}, Signature{"1510"}},
        {"only seven history transactions", 7, {pl(100, "4000", "100"), vat(100, "1510")}, std::nullopt},
        {"usual combination", 8, {pl(100, "4000", "100"), vat(100, "1520")}, std::nullopt},
        {"no VAT line where history always had one", 8, {pl(100, "4000", "100")}, Signature{}},
        {"signature is sorted and distinct",
         8,
         {vat(100, "1520"), pl(100, "4000", "1"), vat(100, "1510"), vat(100, "1520")},
         Signature{"1510", "1520"}},
        {"account without history", 8, {pl(100, "4999", "100"), vat(100, "1510")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = vat_history(c.history);
        lines.insert(lines.end(), c.candidate.begin(), c.candidate.end());
        const auto found = only<AccountVatCombo>(detect_anomalies(lines, {100}));
        if (!c.reported) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        // The last field is the signature seen most often in the history, here 1520 alone because
        // vat_history books nothing else.
        EXPECT_EQ(found[0], (AccountVatCombo{100, "4000", *c.reported, {"1520"}}));
    }
}

// Account 4000 has fourteen history lines here. Counting lines would pass the threshold of eight
// and report account 1510, counting transactions gives seven and reports nothing.
TEST(AnomalyDetector, VatUseCountsTransactionsNotLines) {
    // Seven history transactions with two lines each on the account are still only seven uses.
    auto lines = vat_history(7);
    for (int i = 1; i <= 7; ++i) lines.push_back(pl(i, "4000", "1"));
    lines.push_back(pl(100, "4000", "100"));
    lines.push_back(vat(100, "1510"));
    EXPECT_TRUE(only<AccountVatCombo>(detect_anomalies(lines, {100})).empty());
}

// The category is Other, so these lines stay out of the outlier, VAT and possible-duplicate
// analyses. Amount, date and side are the same throughout, which leaves relation and reference to
// decide the outcome.
AnomalyLine invoice_line(std::int64_t tx, std::string relation, std::string ref) {
    return AnomalyLine{"1300", std::move(relation), std::move(ref), tx, dec("10"), day(1, 1), LineCategory::Other};
}

// References match after trimming and lowercasing, including the non-ASCII Ä, and the finding
// carries the normalised form rather than the text as booked.
TEST(AnomalyDetector, DuplicateInvoiceReferencesAreNormalised) {
    const std::vector<AnomalyLine> lines = {invoice_line(7, "R1", " INV-ÄB1 "), invoice_line(9, "R1", "inv-äb1")};
    EXPECT_EQ(only<DuplicateInvoice>(detect_anomalies(lines, {7, 9})),
              (std::vector<DuplicateInvoice>{{7, 9, "R1", "inv-äb1"}, {9, 7, "R1", "inv-äb1"}}));
    // Transaction 7 is now history: it gets no finding of its own but is still named as the other
    // booking of 9.
    EXPECT_EQ(only<DuplicateInvoice>(detect_anomalies(lines, {9})),
              (std::vector<DuplicateInvoice>{{9, 7, "R1", "inv-äb1"}}));
}

// A blank reference counts as none, and two lines of one transaction are a single booking, so "A"
// and "a" within transaction 7 are no duplicate.
TEST(AnomalyDetector, DuplicateInvoiceNeedsTheSameRelationAndAReference) {
    struct Case {
        const char* name;
        std::vector<AnomalyLine> lines;
    };
    AnomalyLine no_relation = invoice_line(9, "R1", "A");
    no_relation.relation_id.reset();
    for (const auto& c :
         std::vector<Case>{{"other relation", {invoice_line(7, "R1", "A"), invoice_line(9, "R2", "A")}},
                           {"blank references", {invoice_line(7, "R1", " \t"), invoice_line(9, "R1", " \t")}},
                           {"one transaction twice", {invoice_line(7, "R1", "A"), invoice_line(7, "R1", "a")}},
                           {"no relation", {invoice_line(7, "R1", "A"), no_relation}}}) {
        SCOPED_TRACE(c.name);
        // The whole result must be empty, not just the invoice kind. That holds because lines of
        // category Other feed no other analysis.
        EXPECT_TRUE(detect_anomalies(c.lines, {7, 9}).empty());
    }
}

// Reference a is shared by 3, 5 and 8, and reference b by 1 and 5. Transaction 8 therefore names
// 3, the smallest id in its group apart from itself.
TEST(AnomalyDetector, DuplicateInvoiceNamesTheSmallestOtherTransactionOnce) {
    const std::vector<AnomalyLine> lines = {invoice_line(8, "R1", "A"), invoice_line(3, "R1", "A"),
                                            invoice_line(5, "R1", "A"),
                                            // 5 also shares another reference with 1; it is reported only once in all.
                                            invoice_line(5, "R1", "B"), invoice_line(1, "R1", "B")};
    const auto found = only<DuplicateInvoice>(detect_anomalies(lines, {5, 8}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].transaction_id, 5);
    // Either answer is accepted, since this test does not fix which of the two groups transaction
    // 5 is reported for. FindingsComeInTheOrderOfTheirGroups fixes that order.
    EXPECT_TRUE(found[0].other_transaction_id == 3 || found[0].other_transaction_id == 1);
    EXPECT_EQ(found[1], (DuplicateInvoice{8, 3, "R1", "a"}));
}

// A sales invoice F1 of 121.00 to R1 (its revenue line names the invoice too), its payment, a
// credit note of 50.00 and a second payment: none of those is a second invoice. The same number
// booked again as an invoice is, and so is a purchase invoice booked twice.
TEST(AnomalyDetector, DuplicateInvoiceStandsOnTheInvoicesSide) {
    const auto booked = [](std::int64_t tx, std::string account, std::string_view amount, formats::DebitCredit side,
                           unsigned d, LineCategory category = LineCategory::Other) {
        return AnomalyLine{std::move(account), "R1", "F1", tx, dec(amount), day(3, d), category, side};
    };
    using formats::DebitCredit;
    // Taken together these lines net to zero (121 - 100 - 21), so the side has to come from
    // account 1300 alone: a debit of 121.00.
    const std::vector<AnomalyLine> sale = {
        booked(1, "1300", "121.00", DebitCredit::Debit, 1),
        booked(1, "8000", "100.00", DebitCredit::Credit, 1, LineCategory::ProfitLoss),
        booked(1, "1510", "21.00", DebitCredit::Credit, 1, LineCategory::VatAccount)};
    // A credit on 1300, opposite to the earliest booking of F1, so it settles the invoice instead
    // of repeating it. The credit note and the second payment fall out in the same way.
    const std::vector<AnomalyLine> payment = {booked(2, "1300", "71.00", DebitCredit::Credit, 9)};
    const std::vector<AnomalyLine> credit_note = {
        booked(3, "1300", "50.00", DebitCredit::Credit, 5),
        booked(3, "8000", "50.00", DebitCredit::Debit, 5, LineCategory::ProfitLoss)};
    const std::vector<AnomalyLine> second_payment = {booked(4, "1300", "0.50", DebitCredit::Credit, 12)};
    // Debits 1300 like the sale on day 1, so it stands on the invoice's side and pairs with
    // transaction 1.
    const std::vector<AnomalyLine> again = {
        booked(5, "1300", "121.00", DebitCredit::Debit, 20),
        booked(5, "8000", "121.00", DebitCredit::Credit, 20, LineCategory::ProfitLoss)};
    // Here the earliest booking is a credit on 1600, which makes credit the invoice's side. The
    // side is taken from the data and not fixed as debit.
    const std::vector<AnomalyLine> purchase = {
        booked(6, "1600", "80.00", DebitCredit::Credit, 2),
        booked(6, "4000", "80.00", DebitCredit::Debit, 2, LineCategory::ProfitLoss)};
    const std::vector<AnomalyLine> purchase_again = {booked(7, "1600", "80.00", DebitCredit::Credit, 3)};
    // Takes pointers so that one part can be used in several cases without building an initializer
    // list of copied vectors. The parts are appended in the order given.
    const auto join = [](std::initializer_list<const std::vector<AnomalyLine>*> parts) {
        std::vector<AnomalyLine> all;
        for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<AnomalyLine> lines;
        std::vector<DuplicateInvoice> expected;
    };
    const std::vector<Case> cases = {
        {"an invoice, its payments and its credit note", join({&sale, &payment, &credit_note, &second_payment}), {}},
        {"the invoice booked twice", join({&sale, &payment, &again}), {{1, 5, "R1", "f1"}, {5, 1, "R1", "f1"}}},
        {"a purchase invoice booked twice, its side the credit",
         join({&purchase, &purchase_again}),
         {{6, 7, "R1", "f1"}, {7, 6, "R1", "f1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The payments and the credit note are candidates as well, so their absence from the
        // result comes from the side rule and not from being history.
        EXPECT_EQ(only<DuplicateInvoice>(detect_anomalies(c.lines, {1, 2, 3, 4, 5, 6, 7})), c.expected);
    }
}

// Possible duplicates are matched on profit-and-loss totals per relation, so this uses a
// profit-and-loss account and gives a relation by default.
AnomalyLine sale(std::int64_t tx, std::string_view amount, core::Date date,
                 std::optional<std::string> ref = std::nullopt, std::string relation = "R1") {
    return with_relation(pl(tx, "8000", amount, date), std::move(relation), std::move(ref));
}

// Two bookings pair when relation and non-zero total are equal, the dates lie at most ten days
// apart and at least one of them lacks a reference. March 1 to March 11 is ten days and pairs,
// March 12 is eleven and does not. Two different references mark two separate invoices.
TEST(AnomalyDetector, PossibleDuplicatesWithinTenDays) {
    struct Case {
        const char* name;
        std::vector<AnomalyLine> lines;
        std::vector<PossibleDuplicate> expected;
    };
    const std::vector<Case> cases = {
        {"ten days apart, totals equal by value",
         {sale(1, "121.00", day(3, 1)), sale(2, "121.0", day(3, 11))},
         {{1, 2, dec("121.00"), 10, "R1"}, {2, 1, dec("121.00"), 10, "R1"}}},
        {"eleven days apart", {sale(1, "121.00", day(3, 1)), sale(2, "121.0", day(3, 12))}, {}},
        {"both with (different) references",
         {sale(1, "121.00", day(3, 1), "F-1"), sale(2, "121.00", day(3, 2), "F-2")},
         {}},
        {"one with a reference",
         {sale(1, "121.00", day(3, 1), "F-1"), sale(2, "121.00", day(3, 2))},
         {{1, 2, dec("121.00"), 1, "R1"}, {2, 1, dec("121.00"), 1, "R1"}}},
        {"total summed over the lines",
         {sale(1, "100", day(3, 5)), sale(1, "21", day(3, 5)), sale(2, "121", day(3, 1))},
         {{1, 2, dec("121"), 4, "R1"}, {2, 1, dec("121"), 4, "R1"}}},
        {"other relation", {sale(1, "121", day(3, 1)), sale(2, "121", day(3, 1), {}, "R2")}, {}},
        {"zero totals never take part", {sale(1, "0", day(3, 1)), sale(2, "0.00", day(3, 1))}, {}},
        {"a run of equal totals: each pairs only within its ten days, also after a gap",
         {sale(3, "121", day(3, 1)), sale(1, "121", day(3, 8)), sale(4, "121", day(3, 20)), sale(2, "121", day(3, 25))},
         {{1, 3, dec("121"), 7, "R1"}, {2, 4, dec("121"), 5, "R1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Candidates are 1 and 2 throughout. In the last case 3 and 4 are history and appear just
        // as partners: 3 and 1 are 7 days apart, 4 and 2 are 5, while 1 and 4 are 12 apart and do
        // not pair.
        const auto found = only<PossibleDuplicate>(detect_anomalies(c.lines, {1, 2}));
        // Must be an assertion that stops the test, because the loop below indexes both lists by
        // the same position.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].transaction_id, c.expected[i].transaction_id);
            EXPECT_EQ(found[i].other_transaction_id, c.expected[i].other_transaction_id);
            EXPECT_EQ(found[i].amount, c.expected[i].amount);
            EXPECT_EQ(found[i].days_apart, c.expected[i].days_apart);
            EXPECT_EQ(found[i].relation_id, c.expected[i].relation_id);
        }
    }
}

TEST(AnomalyDetector, DuplicateInvoiceWinsOverPossibleDuplicate) {
    // F-1 and f-1 are equal once normalised, so 1 and 2 are duplicate invoices. With no balance
    // line among them, their side comes from the profit-and-loss lines. Booking 3 has no reference
    // and can match on the total alone.
    const std::vector<AnomalyLine> lines = {sale(1, "50", day(3, 1), "F-1"), sale(2, "50", day(3, 2), "f-1"),
                                            sale(3, "50", day(3, 3))};
    const auto findings = detect_anomalies(lines, {1, 2, 3});
    EXPECT_EQ(only<DuplicateInvoice>(findings).size(), 2u);
    const auto possible = only<PossibleDuplicate>(findings);
    // Bookings 1 and 2 also match 3 by total and date, but a booking already reported as a
    // duplicate invoice gets no second finding. It can still be named as the partner, as 1 is
    // here, although 2 lies closer in time.
    ASSERT_EQ(possible.size(), 1u);
    EXPECT_EQ(possible[0].transaction_id, 3);
    EXPECT_EQ(possible[0].other_transaction_id, 1);  // the earliest pair is examined first
    EXPECT_EQ(possible[0].days_apart, 2);
    // Kinds come in their fixed order.
    EXPECT_EQ(journal::anomaly::kind_name(findings.front()), "duplicate_invoice");
    EXPECT_EQ(journal::anomaly::kind_name(findings.back()), "possible_duplicate");
}

// A decimal by value: equal amounts written with other scales ("10.0", "10.00") may stand for a
// median either way.
std::string by_value(const core::Decimal& value) {
    std::string text = value.to_string();
    // Without a decimal point, trailing zeros are part of the number: "100" must not become "1".
    // With one, "10.00" loses its zeros and then the point, and the zero-stripping loop cannot run
    // past that point.
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The detector's findings as text, one line each, in their order.
std::vector<std::string> shown_findings(const std::vector<Anomaly>& findings) {
    // Each text is followed by a comma, so {1510, 1520} becomes "1510,1520," and an empty
    // signature becomes nothing, leaving two spaces in a row in the combo line.
    const auto joined = [](const std::vector<std::string>& texts) {
        std::string out;
        for (const auto& text : texts) out += text + ",";
        return out;
    };
    std::vector<std::string> shown;
    for (const auto& finding : findings) {
        // Typical bounds are printed by value because the scale of a median may differ between
        // correct calculations. The finding's own amount keeps its scale, so a detector that
        // reported an equal amount from another line would show up. A new kind of finding needs a
        // branch here to appear in the comparison.
        if (const auto* o = std::get_if<AmountOutlier>(&finding)) {
            shown.push_back("outlier " + std::to_string(o->transaction_id) + " " + o->account_id + " " +
                            o->amount.to_string() + " " + by_value(o->typical_low) + " " + by_value(o->typical_high));
        } else if (const auto* c = std::get_if<AccountVatCombo>(&finding)) {
            shown.push_back("combo " + std::to_string(c->transaction_id) + " " + c->account_id + " " +
                            joined(c->vat_accounts) + " " + joined(c->usual_vat_accounts));
        } else if (const auto* f = std::get_if<DuplicateInvoice>(&finding)) {
            shown.push_back("invoice " + std::to_string(f->transaction_id) + " " +
                            std::to_string(f->other_transaction_id) + " " + f->relation_id + " " + f->invoice_ref);
        } else if (const auto* p = std::get_if<PossibleDuplicate>(&finding)) {
            shown.push_back("possible " + std::to_string(p->transaction_id) + " " +
                            std::to_string(p->other_transaction_id) + " " + p->relation_id + " " +
                            p->amount.to_string() + " " + std::to_string(p->days_apart));
        }
    }
    return shown;
}

// The list shows a booking's findings in the order the detector gives them, so that order is part
// of the answer: invoice groups by relation and reference, possible duplicates by relation and
// total (121.0 beside 121.00), each group's bookings by date, whatever order the lines come in;
// a booking in two groups takes the first.
TEST(AnomalyDetector, FindingsComeInTheOrderOfTheirGroups) {
    // The day falls in January, and the relation is mandatory here while the reference may be
    // absent.
    const auto line = [](std::int64_t tx, std::string account, std::string_view amount, unsigned d,
                         LineCategory category, std::string relation, std::optional<std::string> ref) {
        return AnomalyLine{std::move(account), std::move(relation), std::move(ref), tx,
                           dec(amount),        day(1, d),           category};
    };
    // Hides the pl() builder for the rest of this test, where the name stands for the category.
    const auto pl = LineCategory::ProfitLoss;
    const auto other = LineCategory::Other;
    // Booking 5 shares inv-1 under both R1 and R2 and is reported under R1, the first group.
    // Booking 6 names its reference twice but has no partner. Booking 9 totals 21 + 100 = 121 and
    // booking 13 totals 7 + 7 = 14. Booking 12 lies 26 days after 11 and stays unpaired. Relations
    // sort as text, so R10 comes before R2.
    const std::vector<AnomalyLine> lines = {
        line(5, "1600", "10", 6, other, "R2", "INV-1"),        line(9, "4000", "21", 3, pl, "R10", std::nullopt),
        line(3, "1600", "10", 2, other, "R2", "inv-1"),        line(5, "1600", "10", 6, other, "R1", " Inv-1 "),
        line(8, "4000", "121.00", 9, pl, "R10", std::nullopt), line(4, "1600", "10", 4, other, "R1", "INV-1"),
        line(7, "4000", "121.0", 5, pl, "R10", std::nullopt),  line(9, "4000", "100", 3, pl, "R10", "Z-9"),
        line(11, "4100", "50", 4, pl, "R1", std::nullopt),     line(10, "4100", "50", 2, pl, "R1", std::nullopt),
        line(12, "4100", "50", 30, pl, "R1", std::nullopt),    line(6, "1600", "10", 8, other, "R10", "INV-1"),
        line(6, "1600", "10", 8, other, "R10", "inv-1"),       line(13, "4000", "7", 7, pl, "R2", std::nullopt),
        line(13, "4100", "7", 7, pl, "R2", std::nullopt),      line(14, "4000", "14", 8, pl, "R2", std::nullopt),
    };
    // Scrambled, and by booking as the ledger hands the lines over (the two take different sorts).
    std::vector<AnomalyLine> by_booking = lines;
    // Stable, so the lines of one booking keep their relative order and the two inputs differ just
    // in how bookings are interleaved.
    std::stable_sort(by_booking.begin(), by_booking.end(),
                     [](const AnomalyLine& a, const AnomalyLine& b) { return a.transaction_id < b.transaction_id; });
    for (const std::vector<AnomalyLine>* given :
         std::initializer_list<const std::vector<AnomalyLine>*>{&lines, &by_booking}) {
        // In group R10 the pairs are walked from the earliest date: 9 with 7 reports both, then 9
        // with 8 reports 8 at six days. The amount reads 121 even for booking 7, booked as 121.0,
        // because the group shows the total of its earliest member.
        const auto shown = shown_findings(detect_anomalies(*given, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        EXPECT_EQ(shown, (std::vector<std::string>{
                             "invoice 4 5 R1 inv-1",
                             "invoice 5 4 R1 inv-1",
                             "invoice 3 5 R2 inv-1",
                             "possible 10 11 R1 50 2",
                             "possible 11 10 R1 50 2",
                             "possible 9 7 R10 121 2",
                             "possible 7 9 R10 121 2",
                             "possible 8 9 R10 121 6",
                             "possible 13 14 R2 14 1",
                             "possible 14 13 R2 14 1",
                         }))
            << (given == &lines ? "scrambled" : "by booking");
    }
}

// The four analyses as plainly as they can be written: every group in an ordered map, medians of
// sorted lists, every pair of a group walked. The detector must find the same, in the same order.
std::vector<std::string> plain_findings(const std::vector<AnomalyLine>& lines,
                                        const std::unordered_set<std::int64_t>& candidates) {
    std::vector<std::string> shown;
    if (candidates.empty()) return shown;
    const auto is_candidate = [&](std::int64_t id) { return candidates.contains(id); };
    // Takes the list by value so that sorting leaves the caller's order alone. An even count
    // averages the two middle values. The list must not be empty, which the minimum of twelve
    // amounts ensures. Checked results are dereferenced directly here and below, so this function
    // is meant for ledgers whose sums stay in range.
    const auto median = [](std::vector<core::Decimal> sorted) {
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        if (n % 2 == 1) return sorted[n / 2];
        return *sorted[n / 2 - 1].checked_add(sorted[n / 2])->checked_div(core::Decimal::from_integer(2));
    };
    // Missing and blank references both become "none", so they never form a group together. " F-1
    // " and "f-1" give the same key.
    const auto normalised = [](const std::optional<std::string>& ref) -> std::optional<std::string> {
        if (!ref || core::trim(*ref).empty()) return std::nullopt;
        return core::to_lower(core::trim(*ref));
    };

    std::map<std::string, std::vector<core::Decimal>> history;
    for (const auto& line : lines) {
        // Candidates are kept out of the history, otherwise an extreme amount would widen the very
        // bounds it is measured against.
        if (line.category == LineCategory::ProfitLoss && !is_candidate(line.transaction_id))
            history[line.account_id].push_back(line.amount);
    }
    std::map<std::string, std::pair<core::Decimal, core::Decimal>> bounds;
    for (const auto& [account, amounts] : history) {
        if (amounts.size() < 12) continue;
        const core::Decimal m = median(amounts);
        std::vector<core::Decimal> deviations;
        for (const auto& a : amounts) deviations.push_back(a.checked_sub(m)->abs());
        const core::Decimal mad = median(deviations);
        if (mad.is_zero()) continue;
        // Half-width of the typical range. For history amounts 1..12 this is 3 * 1.4826 * 4 =
        // 17.7912 around a median of 6.5.
        const core::Decimal w = *mad.checked_mul(dec("1.4826"))->checked_mul(core::Decimal::from_integer(4));
        bounds.emplace(account, std::pair{*m.checked_sub(w), *m.checked_add(w)});
    }
    std::set<std::pair<std::int64_t, std::string>> outliers;
    for (const auto& line : lines) {
        if (line.category != LineCategory::ProfitLoss || !is_candidate(line.transaction_id)) continue;
        const auto found = bounds.find(line.account_id);
        if (found == bounds.end()) continue;
        // An amount equal to a bound is still typical.
        if (!(line.amount < found->second.first || line.amount > found->second.second)) continue;
        // Recorded after the bounds check, so the finding shows the first line that is out of
        // range, even if an ordinary line of the same transaction and account came before it.
        if (!outliers.emplace(line.transaction_id, line.account_id).second) continue;
        shown.push_back("outlier " + std::to_string(line.transaction_id) + " " + line.account_id + " " +
                        line.amount.to_string() + " " + by_value(found->second.first) + " " +
                        by_value(found->second.second));
    }

    // Per transaction: its profit-and-loss accounts in order of first appearance, which sets the
    // order of its findings, and its VAT accounts as a sorted set without repeats, which serves as
    // the signature.
    std::map<std::int64_t, std::pair<std::vector<std::string>, std::set<std::string>>> accounts;
    for (const auto& line : lines) {
        if (line.category == LineCategory::Other) continue;
        auto& [profit_loss, vat] = accounts[line.transaction_id];
        if (line.category == LineCategory::VatAccount) {
            vat.insert(line.account_id);
        } else if (std::find(profit_loss.begin(), profit_loss.end(), line.account_id) == profit_loss.end()) {
            profit_loss.push_back(line.account_id);
        }
    }
    std::map<std::string, int> uses;
    std::map<std::string, std::map<std::set<std::string>, int>> signatures;
    for (const auto& [id, booked] : accounts) {
        if (is_candidate(id)) continue;
        for (const auto& account : booked.first) {
            // Each account occurs once per transaction in this list, so both counters count
            // transactions and not lines.
            ++uses[account];
            ++signatures[account][booked.second];
        }
    }
    const auto joined = [](const std::set<std::string>& texts) {
        std::string out;
        for (const auto& text : texts) out += text + ",";
        return out;
    };
    for (const auto& [id, booked] : accounts) {
        if (!is_candidate(id)) continue;
        for (const auto& account : booked.first) {
            // An account without history gets a count of zero from the map and is skipped by the
            // first test.
            if (uses[account] < 8 || signatures[account].contains(booked.second)) continue;
            const auto& seen = signatures[account];
            // Returns the first of equal maxima, so a tie goes to the signature that sorts first,
            // and the empty one sorts before any other. The map is not empty here, as the account
            // has at least eight uses.
            const auto usual = std::max_element(seen.begin(), seen.end(),
                                                [](const auto& a, const auto& b) { return a.second < b.second; });
            shown.push_back("combo " + std::to_string(id) + " " + account + " " + joined(booked.second) + " " +
                            joined(usual->first));
        }
    }

    // Each booking's side of each invoice: the net of its lines naming relation and reference on
    // the accounts that are neither results nor VAT, of all those lines when it has none there.
    struct Stake {
        core::Decimal on_balance;
        core::Decimal all;
        // Tells a booking without balance lines from one whose balance lines cancel out. The first
        // falls back on all its lines, the second has a net of zero and takes no side.
        bool balance_lines = false;
    };
    std::map<std::tuple<std::string, std::string, std::int64_t>, Stake> stakes;
    for (const auto& line : lines) {
        if (!line.relation_id || !normalised(line.invoice_ref)) continue;
        Stake& stake = stakes[{*line.relation_id, *normalised(line.invoice_ref), line.transaction_id}];
        // Debits count as positive and credits as negative, so the sign of the net gives the side.
        const core::Decimal amount = line.side == formats::DebitCredit::Credit ? line.amount.negated() : line.amount;
        stake.all = *stake.all.checked_add(amount);
        if (line.category == LineCategory::Other) {
            stake.balance_lines = true;
            stake.on_balance = *stake.on_balance.checked_add(amount);
        }
    }
    // The earliest booking of an invoice (by date, then number) stands on the invoice's side.
    std::map<std::pair<std::string, std::string>, std::vector<std::tuple<core::Date, std::int64_t, bool>>> members;
    for (const auto& [key, stake] : stakes) {
        const core::Decimal& total = stake.balance_lines ? stake.on_balance : stake.all;
        // A net of zero has no side. Such a booking is left out before the earliest one is chosen,
        // so it cannot decide the side for the others.
        if (total.is_zero()) continue;
        const std::int64_t id = std::get<2>(key);
        // Finds a line without fail, because each stake was built from one. The date is that of
        // the transaction's first line in the input.
        const core::Date date = std::find_if(lines.begin(), lines.end(), [&](const AnomalyLine& line) {
                                    return line.transaction_id == id;
                                })->date;
        members[{std::get<0>(key), std::get<1>(key)}].emplace_back(date, id, total.is_negative());
    }
    std::map<std::pair<std::string, std::string>, std::set<std::int64_t>> invoices;
    for (auto& [key, booked] : members) {
        // Order is date, then id. An id occurs once per group, so the side flag never decides the
        // order.
        std::sort(booked.begin(), booked.end());
        for (const auto& [date, id, credit] : booked) {
            if (credit == std::get<2>(booked.front())) invoices[key].insert(id);
        }
    }
    std::set<std::int64_t> invoice_reported;
    for (const auto& [key, ids] : invoices) {
        if (ids.size() < 2) continue;
        // The set is ordered by id, so findings within a group come by transaction number and not
        // by date.
        for (const auto id : ids) {
            if (!is_candidate(id) || invoice_reported.contains(id)) continue;
            invoice_reported.insert(id);
            // Names the smallest id in the group other than the booking itself: in {3, 5, 8},
            // booking 8 names 3 and booking 3 names 5. The second element exists because smaller
            // groups were skipped. The partner need not be a candidate.
            const std::int64_t other = *ids.begin() != id ? *ids.begin() : *std::next(ids.begin());
            shown.push_back("invoice " + std::to_string(id) + " " + std::to_string(other) + " " + key.first + " " +
                            key.second);
        }
    }

    // What one transaction books on profit-and-loss accounts for one relation. The date is that of
    // its first such line and the reference the first that is not blank.
    struct Aggregate {
        std::int64_t id;
        core::Decimal total;
        core::Date date;
        std::optional<std::string> reference;
    };
    std::map<std::pair<std::int64_t, std::string>, Aggregate> aggregates;
    for (const auto& line : lines) {
        if (line.category != LineCategory::ProfitLoss || !line.relation_id) continue;
        const auto key = std::pair{line.transaction_id, *line.relation_id};
        auto found = aggregates.find(key);
        if (found == aggregates.end()) {
            found = aggregates.emplace(key, Aggregate{line.transaction_id, line.amount, line.date, std::nullopt}).first;
        } else {
            // Amounts are added as they stand, whatever their side, unlike the invoice stakes
            // above.
            found->second.total = *found->second.total.checked_add(line.amount);
        }
        if (!found->second.reference) found->second.reference = normalised(line.invoice_ref);
    }
    // Totals are keyed by value, so 121.0 and 121.00 fall into one group. The map's order,
    // relation and then total, is also the order of the findings.
    std::map<std::pair<std::string, core::Decimal>, std::vector<Aggregate>> totals;
    for (const auto& [key, aggregate] : aggregates) {
        if (!aggregate.total.is_zero()) totals[{key.second, aggregate.total}].push_back(aggregate);
    }
    std::set<std::int64_t> possible_reported;
    for (auto& [key, members] : totals) {
        // Makes the day difference below non-negative and fixes which pair is seen first, which
        // decides the partner a booking is reported with.
        std::sort(members.begin(), members.end(), [](const Aggregate& a, const Aggregate& b) {
            return std::pair{a.date, a.id} < std::pair{b.date, b.id};
        });
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = i + 1; j < members.size(); ++j) {
                const std::int64_t days = members[j].date.days_since_epoch() - members[i].date.days_since_epoch();
                if (days > 10 || (members[i].reference && members[j].reference)) continue;
                // Each pair is tried from both ends, the earlier booking first, since either may
                // be a candidate.
                for (const auto& [self, other] :
                     {std::pair{&members[i], &members[j]}, std::pair{&members[j], &members[i]}}) {
                    // The insertion comes last on purpose: it marks a booking as reported only
                    // when it passes the other tests, and it keeps a booking to one finding even
                    // across relations.
                    if (!is_candidate(self->id) || invoice_reported.contains(self->id) ||
                        !possible_reported.insert(self->id).second)
                        continue;
                    // Prints the total of the group's earliest member, since the other members may
                    // hold the same value in another scale.
                    shown.push_back("possible " + std::to_string(self->id) + " " + std::to_string(other->id) + " " +
                                    key.first + " " + members.front().total.to_string() + " " + std::to_string(days));
                }
            }
        }
    }
    return shown;
}

// Random small ledgers (few accounts, relations, references, totals and days, so that every
// analysis has groups to find), each handed over scrambled and by transaction.
TEST(AnomalyDetector, FindsWhatThePlainAnalysesFind) {
    const std::vector<std::pair<std::string, LineCategory>> accounts = {
        {"4000", LineCategory::ProfitLoss}, {"4100", LineCategory::ProfitLoss}, {"8000", LineCategory::ProfitLoss},
        {"1520", LineCategory::VatAccount}, {"1530", LineCategory::VatAccount}, {"1600", LineCategory::Other}};
    const std::vector<std::optional<std::string>> relations = {std::nullopt, "R1", "R2", "R3"};
    // Absent is listed twice to make it more likely. The blank entries must behave like absent
    // ones, and "F-1" and " f-1" must meet after normalising.
    const std::vector<std::optional<std::string>> refs = {std::nullopt, std::nullopt, "",    "  ",
                                                          "F-1",        " f-1",       "F-2", "G"};
    // The three spellings of ten are equal by value but differ in scale, which tests both the
    // grouping and the scale shown. Zero tests totals and nets that cancel.
    const std::vector<std::string_view> amounts = {"10", "10.0", "10.00", "21", "5.5", "0", "7", "100"};
    std::size_t findings = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        // The seed makes a failing ledger repeatable with the same standard library. The results
        // of uniform_int_distribution may differ between library implementations.
        std::mt19937 random(seed);
        // Gives a value from 0 to count - 1, so count must be at least 1.
        const auto pick = [&](std::size_t count) {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
        };
        const std::int64_t transactions = 4 + static_cast<std::int64_t>(pick(40));
        std::vector<core::Date> dates;
        std::unordered_set<std::int64_t> candidates;
        for (std::int64_t id = 1; id <= transactions; ++id) {
            // The dates spread over 45 days, so pairs fall on both sides of the ten-day limit.
            // About two in five transactions become candidates and the rest serve as history.
            dates.push_back(*day(3, 1).add_days(static_cast<std::int64_t>(pick(45))));
            if (pick(5) < 2) candidates.insert(id);
        }
        std::vector<AnomalyLine> lines;
        const std::size_t count = 5 + pick(200);
        for (std::size_t n = 0; n < count; ++n) {
            const std::int64_t id = 1 + static_cast<std::int64_t>(pick(static_cast<std::size_t>(transactions)));
            const auto& [account, category] = accounts[pick(accounts.size())];
            const core::Decimal amount = pick(3) == 0
                                             ? core::Decimal::from_integer(static_cast<std::int64_t>(1 + pick(300)))
                                             : dec(amounts[pick(amounts.size())]);
            // A reference of its own now and then: a booking whose references no other shares is
            // no duplicate invoice, so the possible-duplicate pass must weigh its reference.
            std::optional<std::string> ref = refs[pick(refs.size())];
            if (pick(4) == 0) ref = "U-" + std::to_string(n);
            const auto relation = relations[pick(relations.size())];
            const auto side = pick(3) == 0 ? formats::DebitCredit::Credit : formats::DebitCredit::Debit;
            // The date is looked up by id, so all lines of a transaction share one date, whichever
            // line comes first.
            lines.push_back(AnomalyLine{account, relation, std::move(ref), id, amount,
                                        dates[static_cast<std::size_t>(id - 1)], category, side});
        }
        std::vector<AnomalyLine> by_transaction = lines;
        std::stable_sort(by_transaction.begin(), by_transaction.end(), [](const AnomalyLine& a, const AnomalyLine& b) {
            return a.transaction_id < b.transaction_id;
        });
        for (const auto* given : {&lines, &by_transaction}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << (given == &lines ? " scrambled" : " by transaction"));
            const auto expected = plain_findings(*given, candidates);
            // Adds up the plain results for both orders of each ledger, so the minimum checked at
            // the end does not depend on the detector.
            findings += expected.size();
            auto shown = shown_findings(detect_anomalies(*given, candidates));
            // The combinations' order among transactions is the detector's own; within one it is not.
            const auto combos = [](std::vector<std::string>& texts) {
                // The combo lines stand together in the text, so they form one run. With none
                // present both iterators reach the end and the sort does nothing.
                const auto first =
                    std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.starts_with("combo"); });
                const auto last =
                    std::find_if(first, texts.end(), [](const auto& t) { return !t.starts_with("combo"); });
                // Skips the six characters of "combo " and reads the id up to the next space.
                // Stable sorting keeps the account order within a transaction, which is still
                // compared.
                std::stable_sort(first, last, [](const std::string& a, const std::string& b) {
                    return std::stoll(a.substr(6)) < std::stoll(b.substr(6));
                });
            };
            auto plain = expected;
            combos(plain);
            combos(shown);
            ASSERT_EQ(shown, plain);
        }
    }
    // The ledgers are built to have findings of every kind; a generator that lost them proves nothing.
    EXPECT_GT(findings, 1000u);
}

TEST(AnomalyDetector, SumsBeyondTheDecimalRangeAreSkippedNotFatal) {
    const std::string huge = "79228162514264337593543950335";  // the largest coefficient
    // Each booking's total is twice the largest coefficient and cannot be represented. The two
    // would otherwise match on relation, date and total, so an empty result shows that a failed
    // sum drops out instead of matching.
    const std::vector<AnomalyLine> lines = {sale(1, huge, day(3, 1)), sale(1, huge, day(3, 1)),
                                            sale(2, huge, day(3, 1)), sale(2, huge, day(3, 1))};
    EXPECT_TRUE(only<PossibleDuplicate>(detect_anomalies(lines, {1, 2})).empty());
    auto history = one_to_twelve();
    // The history becomes 3..12 and two huge amounts, with a median of (8 + 9) / 2 = 8.5. The
    // distance from a huge amount to 8.5 needs one more digit than the coefficient can hold, so
    // the deviations meet the limit as well.
    history[0].amount = dec(huge);
    history[1].amount = dec(huge);
    history.push_back(pl(100, "4000", "1"));
    (void)detect_anomalies(history, {100});  // must simply return
}

}  // namespace
