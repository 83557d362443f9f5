#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "modules/journal/public/anomaly.hpp"

namespace {

using journal::anomaly::AccountVatCombo;
using journal::anomaly::AmountOutlier;
using journal::anomaly::Anomaly;
using journal::anomaly::AnomalyLine;
using journal::anomaly::detect_anomalies;
using journal::anomaly::DuplicateInvoice;
using journal::anomaly::LineCategory;
using journal::anomaly::PossibleDuplicate;

core::Decimal dec(std::string_view text) { return *core::Decimal::parse(text); }
core::Date day(unsigned month, unsigned d) { return *core::Date::from_ymd(2024, month, d); }

AnomalyLine pl(std::int64_t tx, std::string account, std::string_view amount, core::Date date = day(1, 1)) {
    return AnomalyLine{std::move(account), std::nullopt, std::nullopt, tx, dec(amount), date, LineCategory::ProfitLoss};
}
AnomalyLine vat(std::int64_t tx, std::string account) {
    return AnomalyLine{std::move(account),      std::nullopt, std::nullopt, tx, dec("21"), day(1, 1),
                       LineCategory::VatAccount};
}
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
    std::sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.transaction_id < b.transaction_id; });
    return out;
}

// History amounts 1..12 on account 4000 in transactions 1..12.
std::vector<AnomalyLine> one_to_twelve() {
    std::vector<AnomalyLine> lines;
    for (int i = 1; i <= 12; ++i) lines.push_back(pl(i, "4000", std::to_string(i)));
    return lines;
}

TEST(AnomalyDetector, NoCandidatesNoFindings) {
    auto lines = one_to_twelve();
    lines.push_back(pl(100, "4000", "5000"));
    lines.push_back(
        with_relation(AnomalyLine{"1300", {}, {}, 200, dec("5"), day(1, 1), LineCategory::Other}, "R1", "INV"));
    lines.push_back(
        with_relation(AnomalyLine{"1300", {}, {}, 201, dec("5"), day(1, 1), LineCategory::Other}, "R1", "INV"));
    EXPECT_TRUE(detect_anomalies(lines, {}).empty());
}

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

TEST(AnomalyDetector, OutliersNeedTwelveVariedHistoryAmountsOnTheAccount) {
    struct Case {
        const char* name;
        std::vector<AnomalyLine> history;
    };
    std::vector<AnomalyLine> eleven = one_to_twelve();
    eleven.pop_back();
    std::vector<AnomalyLine> equal;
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
    lines.back().transaction_id = 100;
    lines.push_back(pl(100, "4000", "1000"));
    EXPECT_TRUE(only<AmountOutlier>(detect_anomalies(lines, {100})).empty());
}

TEST(AnomalyDetector, OneOutlierPerTransactionAndAccountForItsFirstLine) {
    auto lines = one_to_twelve();
    lines.push_back(pl(100, "4000", "90"));
    lines.push_back(pl(100, "4000", "95"));
    lines.push_back(pl(101, "4000", "99"));
    const auto findings = detect_anomalies(lines, {100, 101});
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

TEST(AnomalyDetector, UnusualVatCombinations) {
    using Signature = std::vector<std::string>;
    struct Case {
        const char* name;
        int history;
        std::vector<AnomalyLine> candidate;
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
        EXPECT_EQ(found[0], (AccountVatCombo{100, "4000", *c.reported, {"1520"}}));
    }
}

TEST(AnomalyDetector, VatUseCountsTransactionsNotLines) {
    // Seven history transactions with two lines each on the account are still only seven uses.
    auto lines = vat_history(7);
    for (int i = 1; i <= 7; ++i) lines.push_back(pl(i, "4000", "1"));
    lines.push_back(pl(100, "4000", "100"));
    lines.push_back(vat(100, "1510"));
    EXPECT_TRUE(only<AccountVatCombo>(detect_anomalies(lines, {100})).empty());
}

AnomalyLine invoice_line(std::int64_t tx, std::string relation, std::string ref) {
    return AnomalyLine{"1300", std::move(relation), std::move(ref), tx, dec("10"), day(1, 1), LineCategory::Other};
}

TEST(AnomalyDetector, DuplicateInvoiceReferencesAreNormalised) {
    const std::vector<AnomalyLine> lines = {invoice_line(7, "R1", " INV-ÄB1 "), invoice_line(9, "R1", "inv-äb1")};
    EXPECT_EQ(only<DuplicateInvoice>(detect_anomalies(lines, {7, 9})),
              (std::vector<DuplicateInvoice>{{7, 9, "R1", "inv-äb1"}, {9, 7, "R1", "inv-äb1"}}));
    EXPECT_EQ(only<DuplicateInvoice>(detect_anomalies(lines, {9})),
              (std::vector<DuplicateInvoice>{{9, 7, "R1", "inv-äb1"}}));
}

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
        EXPECT_TRUE(detect_anomalies(c.lines, {7, 9}).empty());
    }
}

TEST(AnomalyDetector, DuplicateInvoiceNamesTheSmallestOtherTransactionOnce) {
    const std::vector<AnomalyLine> lines = {invoice_line(8, "R1", "A"), invoice_line(3, "R1", "A"),
                                            invoice_line(5, "R1", "A"),
                                            // 5 also shares another reference with 1; it is reported only once in all.
                                            invoice_line(5, "R1", "B"), invoice_line(1, "R1", "B")};
    const auto found = only<DuplicateInvoice>(detect_anomalies(lines, {5, 8}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].transaction_id, 5);
    EXPECT_TRUE(found[0].other_transaction_id == 3 || found[0].other_transaction_id == 1);
    EXPECT_EQ(found[1], (DuplicateInvoice{8, 3, "R1", "a"}));
}

AnomalyLine sale(std::int64_t tx, std::string_view amount, core::Date date,
                 std::optional<std::string> ref = std::nullopt, std::string relation = "R1") {
    return with_relation(pl(tx, "8000", amount, date), std::move(relation), std::move(ref));
}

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
        const auto found = only<PossibleDuplicate>(detect_anomalies(c.lines, {1, 2}));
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
    const std::vector<AnomalyLine> lines = {sale(1, "50", day(3, 1), "F-1"), sale(2, "50", day(3, 2), "f-1"),
                                            sale(3, "50", day(3, 3))};
    const auto findings = detect_anomalies(lines, {1, 2, 3});
    EXPECT_EQ(only<DuplicateInvoice>(findings).size(), 2u);
    const auto possible = only<PossibleDuplicate>(findings);
    ASSERT_EQ(possible.size(), 1u);
    EXPECT_EQ(possible[0].transaction_id, 3);
    EXPECT_EQ(possible[0].other_transaction_id, 1);  // the earliest pair is examined first
    EXPECT_EQ(possible[0].days_apart, 2);
    // Kinds come in their fixed order.
    EXPECT_EQ(journal::anomaly::kind_name(findings.front()), "duplicate_invoice");
    EXPECT_EQ(journal::anomaly::kind_name(findings.back()), "possible_duplicate");
}

// The list shows a booking's findings in the order the detector gives them, so that order is part
// of the answer: invoice groups by relation and reference, possible duplicates by relation and
// total (121.0 beside 121.00), each group's bookings by date, whatever order the lines come in;
// a booking in two groups takes the first.
TEST(AnomalyDetector, FindingsComeInTheOrderOfTheirGroups) {
    const auto line = [](std::int64_t tx, std::string account, std::string_view amount, unsigned d,
                         LineCategory category, std::string relation, std::optional<std::string> ref) {
        return AnomalyLine{std::move(account), std::move(relation), std::move(ref), tx,
                           dec(amount),        day(1, d),           category};
    };
    const auto pl = LineCategory::ProfitLoss;
    const auto other = LineCategory::Other;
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
    std::stable_sort(by_booking.begin(), by_booking.end(),
                     [](const AnomalyLine& a, const AnomalyLine& b) { return a.transaction_id < b.transaction_id; });
    for (const std::vector<AnomalyLine>* given :
         std::initializer_list<const std::vector<AnomalyLine>*>{&lines, &by_booking}) {
        std::vector<std::string> shown;
        for (const auto& finding : detect_anomalies(*given, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})) {
            if (const auto* f = std::get_if<DuplicateInvoice>(&finding)) {
                shown.push_back("invoice " + std::to_string(f->transaction_id) + " " +
                                std::to_string(f->other_transaction_id) + " " + f->relation_id + " " + f->invoice_ref);
            } else if (const auto* p = std::get_if<PossibleDuplicate>(&finding)) {
                shown.push_back("possible " + std::to_string(p->transaction_id) + " " +
                                std::to_string(p->other_transaction_id) + " " + p->relation_id + " " +
                                p->amount.to_string() + " " + std::to_string(p->days_apart));
            } else {
                shown.push_back(std::string(journal::anomaly::kind_name(finding)));
            }
        }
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

TEST(AnomalyDetector, SumsBeyondTheDecimalRangeAreSkippedNotFatal) {
    const std::string huge = "79228162514264337593543950335";  // the largest coefficient
    const std::vector<AnomalyLine> lines = {sale(1, huge, day(3, 1)), sale(1, huge, day(3, 1)),
                                            sale(2, huge, day(3, 1)), sale(2, huge, day(3, 1))};
    EXPECT_TRUE(only<PossibleDuplicate>(detect_anomalies(lines, {1, 2})).empty());
    auto history = one_to_twelve();
    history[0].amount = dec(huge);
    history[1].amount = dec(huge);
    history.push_back(pl(100, "4000", "1"));
    (void)detect_anomalies(history, {100});  // must simply return
}

}  // namespace
