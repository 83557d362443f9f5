// The Dutch summary mail texts and their amount form.

#include <gtest/gtest.h>

#include "shared/mail/texts.hpp"
#include "support/values.hpp"

namespace {

using core::Decimal;
using namespace routes::email;

using test_support::dec;

// Pins the mail texts character for character, from the small formatting helpers up to whole
// bodies, and checks how ledger rows become the figures of the monthly mail. Summary figures are
// filled in by hand and passed to a body function, which returns subject and body;
// `monthly_pl_figures` is tested apart from the text. Amounts are exact decimals, so the expected
// strings show cutting and not binary rounding. `date` dereferences its result unchecked and takes
// only dates that exist.
core::Date date(int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }

TEST(MailMoney, CutsToTwoDecimalsAndGroupsThousands) {
    // Digits past the second are dropped toward zero, not rounded: 999.999 gives "999,99" and
    // -999999.995 gives "-999.999,99". The sign comes from the amount before cutting, so -0.004
    // becomes "-0,00". The dot groups thousands and the comma marks decimals.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234567.891", "1.234.567,89"},
        {"-1234.5", "-1.234,50"},
        {"999.999", "999,99"},
        {"1000", "1.000,00"},
        {"0", "0,00"},
        {"7", "7,00"},
        {"-0.004", "-0,00"},
        {"100", "100,00"},
        {"123456", "123.456,00"},
        {"-999999.995", "-999.999,99"},
        {"0.1", "0,10"},
    };
    for (const auto& [amount, text] : cases) EXPECT_EQ(format_money(dec(amount)), text) << amount;
}

TEST(MailLabels, ShortenedToFortyCharactersCountingUnicode) {
    const std::string forty(40, 'a');
    EXPECT_EQ(truncate_label(forty), forty);
    // The ellipsis counts toward the limit: 41 characters become 39 plus the ellipsis, 40
    // together.
    EXPECT_EQ(truncate_label(forty + "b"), std::string(39, 'a') + "…");
    // Characters, not bytes: 40 accented letters stay, 41 are cut without splitting one.
    std::string accented;
    // Each "é" takes two bytes in UTF-8, so this label is 80 bytes long and a limit counted in
    // bytes would cut it.
    for (int i = 0; i < 40; ++i) accented += "é";
    EXPECT_EQ(truncate_label(accented), accented);
    std::string cut;
    for (int i = 0; i < 39; ++i) cut += "é";
    EXPECT_EQ(truncate_label(accented + "é"), cut + "…");
}

TEST(MailMonthNames, DutchNamesAndQuestionMark) {
    EXPECT_EQ(dutch_month_name(1), "januari");
    EXPECT_EQ(dutch_month_name(3), "maart");
    EXPECT_EQ(dutch_month_name(12), "december");
    // 0 and 13 lie just outside the valid months on either side; they give a question mark and no
    // failure.
    EXPECT_EQ(dutch_month_name(0), "?");
    EXPECT_EQ(dutch_month_name(13), "?");
}

TEST(WeeklySummaryMail, WholeTextOfAWeek) {
    WeeklySummaryFigures figures;
    figures.week_start = date(2024, 2, 5);
    figures.week_end = date(2024, 2, 11);
    // Shows that counts are printed without grouping ("1234"), unlike the amounts.
    figures.transaction_count = 1234;
    figures.total_debit = dec("1234567.891");
    figures.received_count = 3;
    figures.pending_count = 2;
    figures.revenue = dec("1500");
    figures.costs = dec("250.5");
    figures.result = dec("1249.5");
    const MailText mail = weekly_summary_mail_body("Voorbeeld BV", figures);
    // The subject gives the year once, after the end date; the body writes both dates in full.
    EXPECT_EQ(mail.subject, "Weekoverzicht 05-02 t/m 11-02-2024 — Voorbeeld BV");
    EXPECT_EQ(mail.body,
              "Beste,\n\nKort weekoverzicht voor Voorbeeld BV (05-02-2024 t/m 11-02-2024):\n\n"
              "BOEKINGEN\n---------\n"
              "  Aantal boekingen        : 1234\n"
              "  Totaal debet            : € 1.234.567,89\n\n"
              "MAILBOX (BONNEN)\n----------------\n"
              "  Ontvangen deze week     : 3\n"
              "  Wachtend op verwerking  : 2\n\n"
              "WINST & VERLIES (week)\n----------------------\n"
              "  Opbrengsten             : € 1.500,00\n"
              "  Kosten                  : € 250,50\n"
              "  Resultaat (winst)       : € 1.249,50\n"
              "\nAutomatisch verzonden door Corvanta.\n");
}

TEST(WeeklySummaryMail, ResultLabelAndYearCrossing) {
    WeeklySummaryFigures figures;
    figures.week_start = date(2024, 12, 30);
    figures.week_end = date(2025, 1, 5);
    // The label follows the sign of the uncut amount: exact zero is "winst", while -0.004 is
    // "verlies" although it prints as -0,00. Revenue and costs are not set here, so the label and
    // amount come from `result` itself.
    const struct {
        std::string result, line;
    } cases[] = {
        {"0", "  Resultaat (winst)       : € 0,00\n"},
        {"-0.004", "  Resultaat (verlies)     : € -0,00\n"},
        {"-12.345", "  Resultaat (verlies)     : € -12,34\n"},
    };
    for (const auto& c : cases) {
        figures.result = dec(c.result);
        const MailText mail = weekly_summary_mail_body("X", figures);
        // The start date lies in 2024 but the subject names only 2025; the body check below shows
        // both years.
        EXPECT_EQ(mail.subject, "Weekoverzicht 30-12 t/m 05-01-2025 — X");
        EXPECT_NE(mail.body.find(c.line), std::string::npos) << c.result << "\n" << mail.body;
        EXPECT_NE(mail.body.find("(30-12-2024 t/m 05-01-2025)"), std::string::npos);
    }
}

TEST(MonthlyPlMail, WholeTextWithAlignedColumns) {
    MonthlyPlFigures figures;
    figures.year = 2024;
    figures.month = 1;
    // The second line breaks both column widths: an id of ten characters where eight fit, and a
    // name of 41 that is cut to 39 plus an ellipsis.
    figures.revenue_lines = {{"8000", "Omzet hoog", dec("12345.678")}, {"8000000001", std::string(41, 'o'), dec("5")}};
    figures.cost_lines = {{"4000", "Huur", dec("950")}};
    // The totals are cut from their own full value, so 12350.678 prints as 12.350,67.
    figures.total_revenue = dec("12350.678");
    figures.total_costs = dec("950");
    figures.result = dec("11400.678");
    const MailText mail = monthly_pl_mail_body("Voorbeeld BV", figures);
    EXPECT_EQ(mail.subject, "Winst & Verlies januari 2024 — Voorbeeld BV");
    // The name column is 40 wide, here 10 letters and 30 spaces. With the id column of 8 and two
    // spaces between them that makes 50, the width the total labels are padded to as well: "Totaal
    // opbrengsten" is 18 characters and gets 32 spaces. Amounts are right-aligned in 12 places.
    const std::string name40 = "Omzet hoog" + std::string(30, ' ');
    EXPECT_EQ(mail.body,
              "Beste,\n\nHierbij de Winst & Verliesrekening voor januari 2024.\n\n"
              "OPBRENGSTEN\n-----------\n"
              "  8000      " +
                  name40 +
                  "  €    12.345,67\n"
                  // A ten-character id is written whole and pushes the line two columns right.
                  "  8000000001  " +
                  std::string(39, 'o') +
                  "…  €         5,00\n"
                  "  Totaal opbrengsten" +
                  std::string(32, ' ') +
                  "  €    12.350,67\n"
                  "\nKOSTEN\n------\n"
                  "  4000      Huur" +
                  std::string(36, ' ') +
                  "  €       950,00\n"
                  "  Totaal kosten" +
                  std::string(37, ' ') +
                  "  €       950,00\n"
                  "\nRESULTAAT (winst)" +
                  std::string(33, ' ') +
                  "  €    11.400,67\n"
                  "\n\nAutomatisch verzonden door Corvanta.\n");
}

TEST(MonthlyPlMail, EmptyPeriodLossAndUnknownMonth) {
    MonthlyPlFigures empty;
    empty.year = 2024;
    empty.month = 13;
    const MailText mail = monthly_pl_mail_body("Acme", empty);
    EXPECT_EQ(mail.subject, "Winst & Verlies ? 2024 — Acme");
    EXPECT_NE(mail.body.find("voor ? 2024.\n"), std::string::npos);
    // Without lines the heading is followed directly by its total, with no placeholder text
    // between them.
    EXPECT_NE(mail.body.find("OPBRENGSTEN\n-----------\n  Totaal opbrengsten"), std::string::npos);
    EXPECT_NE(mail.body.find("RESULTAAT (winst)"), std::string::npos);

    MonthlyPlFigures loss;
    loss.month = 2;
    loss.result = dec("-1234.5");
    // The longer label gets fewer spaces, 19 + 31 = 50, so the amount stays in the same column as
    // after "winst" with 17 + 33.
    EXPECT_NE(monthly_pl_mail_body("Acme", loss)
                  .body.find("RESULTAAT (verlies)" + std::string(31, ' ') + "  €    -1.234,50\n"),
              std::string::npos);
}

TEST(MonthlyPlFigures, NetPerAccountSplitIntoRevenueAndCosts) {
    // A row holds id, name, debit and credit. The side depends on the net amount per account,
    // credit minus debit, and not on the account number: 8100 gives 30 - 80 = -50 and is listed as
    // a cost of 50. Costs are stored as positive amounts.
    const std::vector<PlRow> rows = {
        {"900", "Rente", dec("0"), dec("10")},
        {"8000", "Omzet", dec("0"), dec("1000.50")},
        {"8000", "Omzet later", dec("0.50"), dec("0")},  // a second row of one account: summed, first name kept
        {"4000", "Huur", dec("300"), dec("0")},
        {"8100", "Omzet retour", dec("80"), dec("30")},  // revenue account with more debit: a cost
        {"4500", "Verzekering", dec("25"), dec("25")},   // cancels out: not listed
    };
    auto figures = monthly_pl_figures("acme", rows, 2024, 3);
    ASSERT_TRUE(figures);
    // The sizes are asserted before the lines are indexed; they also prove that 4500, with a net
    // of zero, is on neither side.
    ASSERT_EQ(figures->revenue_lines.size(), 2u);
    // Byte order of ids: "8000" before "900".
    EXPECT_EQ(figures->revenue_lines[0].account_id, "8000");
    EXPECT_EQ(figures->revenue_lines[0].account_name, "Omzet");
    EXPECT_EQ(figures->revenue_lines[0].amount, dec("1000"));
    EXPECT_EQ(figures->revenue_lines[1].account_id, "900");
    ASSERT_EQ(figures->cost_lines.size(), 2u);
    EXPECT_EQ(figures->cost_lines[0].account_id, "4000");
    EXPECT_EQ(figures->cost_lines[1].account_id, "8100");
    EXPECT_EQ(figures->cost_lines[1].amount, dec("50"));
    // 1000 + 10 for revenue and 300 + 50 for costs, which leaves 660. Reclassifying 8100 as a cost
    // does not change the result, only the two totals.
    EXPECT_EQ(figures->total_revenue, dec("1010"));
    EXPECT_EQ(figures->total_costs, dec("350"));
    EXPECT_EQ(figures->result, dec("660"));
    EXPECT_EQ(figures->year, 2024);
    EXPECT_EQ(figures->month, 3);
}

}  // namespace
