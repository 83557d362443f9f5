// The equity of the annual report at its edges, each on a small company whose figures are worked
// out by hand and read as the data set and as the PDF's text: a year read before and after its
// close, the people of a foundation, an owner's private accounts, and the automatic mapping of
// accounts no category places.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/annual_report/report_books.hpp"

// Named: the test files of the module are compiled as one unit.
namespace equity_edges_test {

using report_books::Books;
using report_books::call;
using report_books::expect_printed;
using report_books::json;
using report_books::lines_with;
using report_books::read_year;
using report_books::Readings;
using report_books::section_of;

// Sends a request that carries a body: the session goes in as the x-session-id header and the body
// is declared as JSON. The response comes back unchecked, so the caller asserts the status.
// Requests without a body go through report_books::call instead.
api::Response send(api::Handler& handler, std::string method, std::string target, std::string session,
                   std::string body) {
    // The four strings are taken by value and moved on here, so nothing after this statement may
    // read them.
    auto request = apitest::make_request(std::move(method), std::move(target),
                                         {{"x-session-id", std::move(session)}, {"content-type", "application/json"}},
                                         std::move(body));
    return handler(request);
}

// Every printed line holding the label ends in one of the amounts given (none given: no such line).
void expect_only(const std::string& text, const std::string& label, const std::vector<std::string>& amounts) {
    // A label that is not printed at all runs the loop zero times and passes. This check therefore
    // limits what a line may say and does not prove that the line exists; expect_printed does that
    // part.
    for (const auto& line : lines_with(text, label)) {
        // Trailing blanks are cut, since the amount has to be the very end of the text. On a line
        // of blanks find_last_not_of gives npos, and npos + 1 is 0, which leaves an empty string.
        const std::string trimmed = line.substr(0, line.find_last_not_of(' ') + 1);
        // Starting from false is what makes an empty list of amounts mean "no such line": any line
        // found then fails.
        bool allowed = false;
        // The space before the amount makes it a whole word. Without it "6.000,00" would also
        // accept a line ending in "16.000,00", and the "-" of a zero would match any text that
        // ends in a dash.
        for (const auto& amount : amounts) allowed = allowed || trimmed.ends_with(" " + amount);
        // An EXPECT and not an ASSERT, so one run reports all the lines that are off, with the
        // full text to compare against.
        EXPECT_TRUE(allowed) << "\"" << trimmed << "\" is not one of the lines of \"" << label << "\" in:\n" << text;
    }
}

// Closes the year through the API, as a user would, with the admin session. The booking the close
// makes is thus the program's own and not one written out by the test.
void close_year(apitest::ApiFixture& fixture, int year) {
    auto handler = fixture.handler();
    const auto closed =
        call(handler, "POST", "/api/v1/yearend/" + std::to_string(year) + "/close?company_id=acme", "sess-admin");
    // A failed ASSERT leaves this helper and not the test that called it. The caller reads on with
    // the year still open, so this message comes first and later mismatches follow from it.
    ASSERT_EQ(closed.status, 200) << closed.body;
}

// The three companies of the close, all calendar years, the close booking 99998 against 99997,
// both in the equity beside the owners' own accounts.
//
// An NV with shareholders Aalbers 60 % (capital 04000) and Bos 40 % (04100):
//   opening 2026: bank 60000.00 against capital 27000.00 + 18000.00 and other reserves 15000.00.
//   sales 50000.00 and costs 15980.00 through the bank: result 34020.00; dividend 10000.00 decided
//   out of the reserves, payable (16500). Bank 94020.00; equity 60000.00 - 10000.00 + 34020.00 =
//   84020.00, with the dividend payable 94020.00. Aalbers 6000.00 and Bos 4000.00 of the dividend.
void seed_nv(apitest::ApiFixture& fixture) {
    // Books writes through the fixture's pool, the same database the handlers of this fixture
    // read.
    Books books(fixture.pool());
    // 99997 and 99998 are part of the chart from the start, because the close books on both of
    // them. The last column decides whether an account counts for the balance sheet or for the
    // result.
    books.accounts({{"04000", "Kapitaal Aalbers", "Balance"},
                    {"04100", "Kapitaal Bos", "Balance"},
                    {"05000", "Overige reserves", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"16500", "Te betalen dividend", "Balance"},
                    {"40000", "Algemene kosten", "ProfitLoss"},
                    {"80000", "Omzet", "ProfitLoss"},
                    {"99997", "Resultaat vorige boekjaren", "Balance"},
                    {"99998", "Resultaat lopend jaar", "Balance"}});
    // The first argument is 0 for an opening entry and the month of the date for the others in
    // these tests. The readings rely on that: the 60000.00 here is expected as opening balance,
    // with deposits staying at 0.
    books.book(0, "2026-01-01",
               {{"11000", "60000.00", "Debit"},
                {"04000", "27000.00", "Credit"},
                {"04100", "18000.00", "Credit"},
                {"05000", "15000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "50000.00", "Debit"}, {"80000", "50000.00", "Credit"}});
    books.book(5, "2026-05-01", {{"40000", "15980.00", "Debit"}, {"11000", "15980.00", "Credit"}});
    // The dividend is decided but not paid, so the bank is not touched: 10000.00 moves from the
    // reserves to a debt. A version that credits 11000 would bring the balance sheet total down to
    // 84020.00.
    books.book(6, "2026-06-30", {{"05000", "10000.00", "Debit"}, {"16500", "10000.00", "Credit"}});
    books.section(1, "balance_assets", "Liquide middelen", {"11000"});
    // Both result accounts have to sit in this section. The close debits one and credits the other
    // for 34020.00, which cancels out inside the equity; with one of them elsewhere the equity
    // would shift by that amount at the close.
    books.section(2, "balance_liabilities", "Eigen vermogen", {"04000", "04100", "05000", "99997", "99998"});
    // The dividend payable is kept outside the equity. That is why the decision shows as 10000.00
    // leaving the equity, while the total of the liabilities side stays 84020.00 + 10000.00 =
    // 94020.00.
    books.section(3, "balance_liabilities", "Overige schulden en overlopende passiva", {"16500"});
    books.section(4, "pl_revenue", "Netto-omzet", {"80000"});
    books.section(5, "pl_expenses", "Algemene kosten", {"40000"});
    // The rows are written directly, with a fixed sort_order, since the test compares the blocks
    // by position: Aalbers first, Bos second. Neither row names a current account, and neither
    // names the reserves the dividend comes out of.
    apitest::exec(fixture.pool(),
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, sort_order) "
                  "VALUES ('sh-a', 'acme', 'Aalbers', 'shareholder', '60.00', '04000', 1), ('sh-b', 'acme', 'Bos', "
                  "'shareholder', '40.00', '04100', 2)");
}

// A BV with its one shareholder Claassen (capital 04000) that decides no dividend:
//   opening 2026: bank 18000.00 against capital 18000.00; sales 20000.00 and costs 5420.00:
//   result 14580.00. Bank and equity 32580.00.
void seed_bv(apitest::ApiFixture& fixture) {
    // The plain case beside the NV: no reserves, no dividend account and no booking on the capital
    // after the opening. Any deposit, withdrawal or dividend in the report would have to come from
    // the close.
    Books books(fixture.pool());
    books.accounts({{"04000", "Geplaatst kapitaal", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"40000", "Algemene kosten", "ProfitLoss"},
                    {"80000", "Omzet", "ProfitLoss"},
                    {"99997", "Resultaat vorige boekjaren", "Balance"},
                    {"99998", "Resultaat lopend jaar", "Balance"}});
    books.book(0, "2026-01-01", {{"11000", "18000.00", "Debit"}, {"04000", "18000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "20000.00", "Debit"}, {"80000", "20000.00", "Credit"}});
    books.book(5, "2026-05-01", {{"40000", "5420.00", "Debit"}, {"11000", "5420.00", "Credit"}});
    books.section(1, "balance_assets", "Liquide middelen", {"11000"});
    // The capital and both result accounts together make up the equity, so 18000.00 + 14580.00 =
    // 32580.00 holds whichever of the two result accounts carries the profit.
    books.section(2, "balance_liabilities", "Eigen vermogen", {"04000", "99997", "99998"});
    books.section(3, "pl_revenue", "Netto-omzet", {"80000"});
    books.section(4, "pl_expenses", "Algemene kosten", {"40000"});
    // Claassen holds 100.00 %, yet his block is expected at a closing balance of 18000.00. The
    // profit of a shareholder's company stays in the company and is not added to his capital.
    apitest::exec(fixture.pool(),
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, sort_order) "
                  "VALUES ('sh-c', 'acme', 'Claassen', 'shareholder', '100.00', '04000', 1)");
}

// A maatschap of Dekker and Evers, half each:
//   opening 2026: bank 40000.00 against their capitals 20000.00 each. Fees 200000.00 and costs
//   47456.78: result 152543.22; withdrawn Dekker 60000.00, Evers 40000.00. Bank 40000.00 +
//   200000.00 - 47456.78 - 100000.00 = 92543.22, the equity 40000.00 - 100000.00 + 152543.22.
//   Each 76271.61 of the result: Dekker 20000.00 - 60000.00 + 76271.61 = 36271.61, Evers
//   20000.00 - 40000.00 + 76271.61 = 56271.61.
void seed_maatschap(apitest::ApiFixture& fixture) {
    // The partners differ from the shareholders above in that the result is divided over them, so
    // their closing balances have to add up to the equity: 36271.61 + 56271.61 = 92543.22.
    Books books(fixture.pool());
    books.accounts({{"05000", "Kapitaal Dekker", "Balance"},
                    {"05100", "Kapitaal Evers", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"40000", "Praktijkkosten", "ProfitLoss"},
                    {"80000", "Honoraria", "ProfitLoss"},
                    {"99997", "Resultaat vorige boekjaren", "Balance"},
                    {"99998", "Resultaat lopend jaar", "Balance"}});
    books.book(0, "2026-01-01",
               {{"11000", "40000.00", "Debit"}, {"05000", "20000.00", "Credit"}, {"05100", "20000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "200000.00", "Debit"}, {"80000", "200000.00", "Credit"}});
    books.book(5, "2026-05-01", {{"40000", "47456.78", "Debit"}, {"11000", "47456.78", "Credit"}});
    // The withdrawals are debited to the capital accounts themselves, in one entry for both
    // partners. They must be split by account to give 60000.00 and 40000.00, and the bank shows
    // their sum.
    books.book(7, "2026-07-01",
               {{"05000", "60000.00", "Debit"}, {"05100", "40000.00", "Debit"}, {"11000", "100000.00", "Credit"}});
    books.section(1, "balance_assets", "Liquide middelen", {"11000"});
    books.section(2, "balance_liabilities", "Eigen vermogen", {"05000", "05100", "99997", "99998"});
    books.section(3, "pl_revenue", "Netto-omzet", {"80000"});
    books.section(4, "pl_expenses", "Algemene kosten", {"40000"});
    // The role 'partner' makes the difference in what the block holds: it gets a share_of_result
    // and has no dividend key, while a 'shareholder' has a dividend and a share_of_result of 0.
    // The result of 152543.22 halves without a remainder.
    apitest::exec(fixture.pool(),
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, sort_order) "
                  "VALUES ('sh-d', 'acme', 'Dekker', 'partner', '50.00', '05000', 1), ('sh-e', 'acme', 'Evers', "
                  "'partner', '50.00', '05100', 2)");
}

// Reads each company twice, with the same expected figures for the open and the closed year. The
// close debits one equity account and credits another, so a reading that simply added up debits
// and credits would show 34020.00 withdrawn and 34020.00 deposited for the NV.
TEST(AnnualReportClosedYear, TheCloseOfTheResultIsNeitherADepositNorAWithdrawalNorADividend) {
    struct Company {
        const char* name;
        std::function<void(apitest::ApiFixture&)> seed;
        // The movement of the whole equity as dumped JSON. As text is compared, the keys, their
        // order and the notation count as well: a zero is "0" there and not "0.00".
        std::string movement;
        // One dumped block for each stakeholder, in the order of sort_order.
        std::vector<std::string> mutations;
        // Pairs of a label and an amount that have to be in the PDF. A label may come back with
        // several amounts, as it is printed for the equity and for the people.
        std::vector<std::pair<std::string, std::string>> printed;
        // Each label of the movement and the blocks, with every amount a line of it may end in.
        std::vector<std::pair<std::string, std::vector<std::string>>> only;
    };
    // In the NV the dividend counts as 10000.00 of withdrawals from the equity as a whole, but the
    // shareholders' own withdrawals stay 0, because it came out of the reserves; their blocks name
    // 6000.00 and 4000.00 apart. In the PDF a zero is a dash. The BV must not have the movement's
    // dividend line at all, hence the empty list, while its block still prints one with a dash.
    // For the partners the total withdrawn stands in brackets and the parts stand without.
    const std::vector<Company> companies = {
        {"nv with a dividend",
         seed_nv,
         R"({"opening_balance":"60000.00","deposits":"0","withdrawals":"10000.00","result":"34020.00",)"
         R"("closing_balance":"84020.00"})",
         {R"({"opening_balance":"27000.00","withdrawals":"0","deposits":"0","interest":"0","share_of_result":"0",)"
          R"("closing_balance":"27000.00","dividend":"6000.00"})",
          R"({"opening_balance":"18000.00","withdrawals":"0","deposits":"0","interest":"0","share_of_result":"0",)"
          R"("closing_balance":"18000.00","dividend":"4000.00"})"},
         {{"Af: vastgesteld dividend", "(10.000,00)"},
          {"Vastgesteld dividend over boekjaar", "6.000,00"},
          {"Vastgesteld dividend over boekjaar", "4.000,00"},
          {"Stand per 31 december", "84.020,00"},
          {"Totaal passiva", "94.020,00"}},
         {{"Af: vastgesteld dividend", {"(10.000,00)"}},
          {"Vastgesteld dividend over boekjaar", {"6.000,00", "4.000,00"}},
          {"Bij: stortingen", {"-"}},
          {"Af: opnamen", {"-"}}}},
        {"bv without a dividend",
         seed_bv,
         R"({"opening_balance":"18000.00","deposits":"0","withdrawals":"0","result":"14580.00",)"
         R"("closing_balance":"32580.00"})",
         {R"({"opening_balance":"18000.00","withdrawals":"0","deposits":"0","interest":"0","share_of_result":"0",)"
          R"("closing_balance":"18000.00","dividend":"0"})"},
         {{"Resultaat boekjaar", "14.580,00"}, {"Stand per 31 december", "32.580,00"}},
         {{"Af: vastgesteld dividend", {}},
          {"Vastgesteld dividend over boekjaar", {"-"}},
          {"Bij: stortingen", {"-"}},
          {"Af: opnamen", {"-"}}}},
        {"maatschap",
         seed_maatschap,
         R"({"opening_balance":"40000.00","deposits":"0","withdrawals":"100000.00","result":"152543.22",)"
         R"("closing_balance":"92543.22"})",
         {R"({"opening_balance":"20000.00","withdrawals":"60000.00","deposits":"0","interest":"0",)"
          R"("share_of_result":"76271.61","closing_balance":"36271.61"})",
          R"({"opening_balance":"20000.00","withdrawals":"40000.00","deposits":"0","interest":"0",)"
          R"("share_of_result":"76271.61","closing_balance":"56271.61"})"},
         {{"Af: opnamen", "(100.000,00)"},
          {"Stand per 31 december", "36.271,61"},
          {"Stand per 31 december", "56.271,61"},
          {"Stand per 31 december", "92.543,22"}},
         {{"Af: opnamen", {"(100.000,00)", "60.000,00", "40.000,00"}},
          {"Bij: stortingen", {"-"}},
          {"Aandeel in resultaat over boekjaar", {"76.271,61"}}}},
    };
    for (const Company& company : companies) {
        SCOPED_TRACE(company.name);
        // A fresh fixture for each company, since all of them are seeded under the id acme and
        // reuse account numbers such as 11000.
        apitest::ApiFixture fixture;
        company.seed(fixture);
        // The order is fixed: both passes work on one database, and the test closes the year but
        // never reopens it, so the open year has to be read first.
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(closed ? "after the close" : "before the close");
            if (closed) close_year(fixture, 2026);
            const Readings year = read_year(fixture, 2026);
            // The same text is expected in both passes, so this line fails if the close leaks into
            // the movement, whichever side it would land on.
            EXPECT_EQ(year.data["balance"]["equity_movement"].dump(), company.movement);
            EXPECT_EQ(year.data["balance"]["check"]["balanced_current"], true) << year.data["balance"].dump();
            const json& stakeholders = year.data["stakeholders"];
            // Stops the test before the loop indexes a stakeholder that is not there.
            ASSERT_EQ(stakeholders.size(), company.mutations.size());
            for (std::size_t i = 0; i < company.mutations.size(); ++i) {
                EXPECT_EQ(stakeholders[i]["capital_mutation"].dump(), company.mutations[i]);
            }
            // The two checks complete each other. This one proves that the wanted lines are
            // printed, the next one that no other line with the same label carries an unexpected
            // amount, such as a deposit of 34.020,00 after the close.
            expect_printed(year.pdf, company.printed);
            for (const auto& [label, amounts] : company.only) expect_only(year.pdf, label, amounts);
            // The partners' route gives the blocks' figures, closed or not.
            auto handler = fixture.handler();
            // The route is asked again in each pass, through a reader's session. It calls
            // "contributions" what the report's blocks call "deposits", so the two are compared
            // across different keys.
            const auto route =
                call(handler, "GET", "/api/v1/annual-report/capital-mutations?company_id=acme&fiscal_year=2026",
                     "sess-reader");
            ASSERT_EQ(route.status, 200) << route.body;
            const json partners = json::parse(route.body)["partners"];
            for (std::size_t i = 0; i < partners.size(); ++i) {
                const json& block = stakeholders[i]["capital_mutation"];
                EXPECT_EQ(partners[i]["withdrawals"], block["withdrawals"]) << route.body;
                EXPECT_EQ(partners[i]["contributions"], block["deposits"]) << route.body;
            }
        }
    }
}

// The last `count` words of each printed line that holds the label, in order: the amounts it ends in.
std::vector<std::string> amounts_of(const std::string& text, const std::string& label, std::size_t count) {
    // One entry is kept for each line found, in print order and with repeats, so a comparison with
    // a list also checks how often the label is printed.
    std::vector<std::string> found;
    for (const auto& line : lines_with(text, label)) {
        std::vector<std::string> words;
        std::size_t start = 0;
        // Splits on runs of blanks, so the width of the columns has no influence. After the last
        // word start is npos, from which find_first_not_of finds nothing, and the loop ends.
        while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
            const std::size_t end = line.find(' ', start);
            // The last word has no blank after it, so it runs to the end of the line; npos minus
            // start would not be a meaningful length.
            words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end;
        }
        std::string tail;
        // The sizes are unsigned, so the subtraction is made only when there are more words than
        // asked for. A shorter line is returned whole instead of starting at a huge index.
        for (std::size_t i = words.size() > count ? words.size() - count : 0; i < words.size(); ++i) {
            // Joined with one blank: a total line with 32.580,00 and a dash far apart gives
            // "32.580,00 -" for a count of 2.
            tail += tail.empty() ? words[i] : " " + words[i];
        }
        found.push_back(tail);
    }
    return found;
}

// The notes of the equity of the BV above, each account with its two years, before and after the
// close of 2026 (whose own booking moves 14580.00 from 99998 to 99997) and in 2027 after it:
//   2026: 04000 18000.00 | 0; 99997 and 99998 nothing either year; the result 14580.00 on its own
//   line, the total 32580.00.
//   2027: the opening carries 14580.00 on 99997 and nothing on 99998: 04000 18000.00 | 18000.00;
//   99997 14580.00 | 0; 99998 0 | 0; no result in 2027, 14580.00 in 2026; the total 32580.00 both.
TEST(AnnualReportClosedYear, TheNotesOfTheEquityLeaveTheClosesOwnBookingOut) {
    struct Reading {
        const char* when;
        int year;
        // Built from the data set in the order the section lists its accounts, so an account that
        // moves, goes missing or appears extra changes the string.
        std::string accounts;  // account: current | previous
        std::string totals;
        // Each expected list has one element, which means the label has to be on exactly one line
        // of the PDF, with the current year first and the previous year after it.
        std::vector<std::string> printed_99997, printed_99998, printed_total;
    };
    // One string serves both readings of 2026, as the close may not change any account's figure in
    // the notes of its own year.
    const std::string year_2026 = "04000 18000.00|0; 99997 0|0; 99998 0|0";
    // The total is more than the sum of the accounts where a result stands on its own line: in
    // 2026 the accounts give 18000.00 and the total 32580.00. In 2027 the same holds for the
    // previous year's column, while in the current one the 14580.00 has become the balance of
    // 99997, and 18000.00 + 14580.00 gives the total directly.
    const std::vector<Reading> readings = {
        {"2026 before the close", 2026, year_2026, "32580.00|0", {"- -"}, {"- -"}, {"32.580,00 -"}},
        {"2026 after the close", 2026, year_2026, "32580.00|0", {"- -"}, {"- -"}, {"32.580,00 -"}},
        {"2027 after the close",
         2027,
         "04000 18000.00|18000.00; 99997 14580.00|0; 99998 0|0",
         "32580.00|32580.00",
         {"14.580,00 -"},
         {"- -"},
         {"32.580,00 32.580,00"}},
    };
    // One fixture for all three readings, unlike the test above, because 2027 builds on the close
    // of 2026. The table has to stay in this order.
    apitest::ApiFixture fixture;
    seed_bv(fixture);
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.when);
        // The close hangs on the text of the table's second row. If that text is changed in one
        // place only, the year stays open and the later readings are taken from unclosed books.
        if (std::string(reading.when) == "2026 after the close") close_year(fixture, 2026);
        const Readings year = read_year(fixture, reading.year);
        const json& equity = section_of(year.data["balance"]["liabilities"], "Eigen vermogen");
        std::string accounts;
        for (const auto& account : equity["accounts"]) {
            if (!accounts.empty()) accounts += "; ";
            // The amounts are joined as the strings the data set holds, so "0" and "0.00" would be
            // told apart here too.
            accounts += account["account_id"].get<std::string>() + " " + account["current"].get<std::string>() + "|" +
                        account["previous"].get<std::string>();
        }
        EXPECT_EQ(accounts, reading.accounts) << equity.dump();
        // The totals are read from the section and not added up from its accounts, as they include
        // the result that no account in the list shows.
        EXPECT_EQ(equity["current_total"].get<std::string>() + "|" + equity["previous_total"].get<std::string>(),
                  reading.totals);
        EXPECT_EQ(amounts_of(year.pdf, "Resultaat vorige boekjaren", 2), reading.printed_99997) << year.pdf;
        EXPECT_EQ(amounts_of(year.pdf, "Resultaat lopend jaar", 2), reading.printed_99998) << year.pdf;
        EXPECT_EQ(amounts_of(year.pdf, "Totaal Eigen vermogen", 2), reading.printed_total) << year.pdf;
    }
}

// A stakeholder made without a share: only an owner and the partners of every kind (and a
// shareholder, of a dividend) stand at 100.00; a board member and a member at nothing.
TEST(AnnualReportStakeholders, OnlyThoseTheResultGoesToGetAShareByDefault) {
    // All the stakeholders go into one company, where the five defaults of 100.00 already add up
    // to 500. The default looks at the role alone, and the route is expected to accept each of
    // them.
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    const std::vector<std::pair<std::string, std::string>> roles = {{"owner", "100.00"},
                                                                    {"partner", "100.00"},
                                                                    {"limited_partner", "100.00"},
                                                                    {"managing_partner", "100.00"},
                                                                    {"shareholder", "100.00"},
                                                                    {"board_member", "0.00"},
                                                                    {"member", "0.00"}};
    for (const auto& [role, share] : roles) {
        // The body leaves share_pct out altogether, which is what calls for the default. The role
        // is worked into the name, so the entry can be found again in the list.
        const auto made = send(handler, "POST", "/api/v1/annual-report/stakeholders?company_id=acme", "sess-clerk",
                               R"({"name":"Zonder )" + role + R"(","role":")" + role + "\"}");
        ASSERT_EQ(made.status, 200) << made.body;
    }
    // The counterpart: a member who would get 0.00 by default is given a share, and the default
    // must not overwrite it.
    const auto set = send(handler, "POST", "/api/v1/annual-report/stakeholders?company_id=acme", "sess-clerk",
                          R"({"name":"Met aandeel","role":"member","share_pct":"25"})");
    ASSERT_EQ(set.status, 200) << set.body;
    const auto listed = call(handler, "GET", "/api/v1/annual-report/stakeholders?company_id=acme", "sess-reader");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json list = json::parse(listed.body);
    // The entries are looked up by name, so the test does not depend on the order of the list.
    for (const auto& [role, share] : roles) {
        // Without this flag a stakeholder missing from the list would pass, as no comparison would
        // be made for that role.
        bool seen = false;
        for (const auto& item : list) {
            if (item["name"] != "Zonder " + role) continue;
            seen = true;
            EXPECT_EQ(item["share_pct"], share) << role;
        }
        EXPECT_TRUE(seen) << role;
    }
    bool set_kept = false;
    // The share is expected back as it was sent, "25", and not rewritten with two decimals like
    // the defaults.
    for (const auto& item : list) set_kept = set_kept || (item["name"] == "Met aandeel" && item["share_pct"] == "25");
    EXPECT_TRUE(set_kept) << listed.body;
}

// Shareholders who name one capital account each show their part of it, by their shares, the
// last taking the cent that is left; an account only one of them names stands whole.
//   60/40 on 04000: opening 45000.00, deposited 5000.01 in March, no result. Aalbers 27000.00 +
//   3000.01 (3000.006) = 30000.01, Bos 18000.00 + 2000.00 = 20000.00; together the 50000.01 of
//   the balance sheet.
//   Three of 33.33 on 04000 of 100.00: 33.33, 33.33 and the last 33.34 (each 33.3333...); the
//   fourth, 0.01, alone on 04100 of 50.00, shows it whole. Equity 150.00.
TEST(AnnualReportStakeholders, AnAccountSeveralShareholdersNameIsPartedByTheirShares) {
    // The first three fields are written to the database, the other three are the figures expected
    // back, as the exact text of the data set.
    struct Holder {
        std::string name, share, account;
        std::string opening, deposits, closing;
    };
    struct Company {
        const char* name;
        std::vector<report_books::Line> opening;
        std::vector<report_books::Line> deposit;  // none: no deposit
        std::vector<Holder> holders;
        std::vector<std::string> printed_closing;  // the equity's, then each block's
    };
    // In the first company Bos gets what Aalbers leaves: 5000.01 - 3000.01 = 2000.00. In the
    // second the shares on 04000 add up to 99.99 and not 100, and the account is still given out
    // in full: 33.33 + 33.33 + 33.34 = 100.00. Dekker's 0.01 has no effect on his figures, because
    // no one else names 04100.
    const std::vector<Company> companies = {
        {"60/40 on one account",
         {{"11000", "45000.00", "Debit"}, {"04000", "45000.00", "Credit"}},
         {{"11000", "5000.01", "Debit"}, {"04000", "5000.01", "Credit"}},
         {{"Aalbers", "60.00", "04000", "27000.00", "3000.01", "30000.01"},
          {"Bos", "40.00", "04000", "18000.00", "2000.00", "20000.00"}},
         {"50.000,01", "30.000,01", "20.000,00"}},
        {"three on one account and one alone",
         {{"11000", "150.00", "Debit"}, {"04000", "100.00", "Credit"}, {"04100", "50.00", "Credit"}},
         {},
         {{"Aalbers", "33.33", "04000", "33.33", "0", "33.33"},
          {"Bos", "33.33", "04000", "33.33", "0", "33.33"},
          {"Claassen", "33.33", "04000", "33.34", "0", "33.34"},
          {"Dekker", "0.01", "04100", "50.00", "0", "50.00"}},
         {"150,00", "33,33", "33,33", "33,34", "50,00"}},
    };
    for (const Company& company : companies) {
        SCOPED_TRACE(company.name);
        apitest::ApiFixture fixture;
        Books books(fixture.pool());
        // There are no result accounts, so each closing balance is just the opening plus the
        // deposit, and a cent that is off can come only from the division.
        books.accounts({{"04000", "Geplaatst kapitaal", "Balance"},
                        {"04100", "Geplaatst kapitaal B", "Balance"},
                        {"11000", "Bank", "Balance"}});
        books.book(0, "2026-01-01", company.opening);
        // The second company has no deposit, and its empty list is skipped instead of being booked
        // as an entry without lines.
        if (!company.deposit.empty()) books.book(3, "2026-03-01", company.deposit);
        books.section(1, "balance_assets", "Liquide middelen", {"11000"});
        // Both capital accounts are placed in both companies. In the first one 04100 has no lines
        // and adds nothing to the equity.
        books.section(2, "balance_liabilities", "Eigen vermogen", {"04000", "04100"});
        int order = 0;
        for (const Holder& holder : company.holders) {
            // ?1 is used for the id and the name, so the names within one company have to differ.
            // The counter gives sort_order 1, 2, 3 and so on, which keeps the holders in the order
            // of the table and so settles who is last and takes the odd cent.
            apitest::exec(fixture.pool(),
                          "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, "
                          "sort_order) VALUES (?1, 'acme', ?1, 'shareholder', ?2, ?3, ?4)",
                          holder.name, holder.share, holder.account, ++order);
        }
        const Readings year = read_year(fixture, 2026);
        const json& stakeholders = year.data["stakeholders"];
        // The sizes are asserted for the blocks and for the route's partners before the loop reads
        // both by the index of the holder.
        ASSERT_EQ(stakeholders.size(), company.holders.size()) << year.data.dump();
        auto handler = fixture.handler();
        const auto route = call(
            handler, "GET", "/api/v1/annual-report/capital-mutations?company_id=acme&fiscal_year=2026", "sess-reader");
        ASSERT_EQ(route.status, 200) << route.body;
        const json partners = json::parse(route.body)["partners"];
        ASSERT_EQ(partners.size(), company.holders.size()) << route.body;
        for (std::size_t i = 0; i < company.holders.size(); ++i) {
            const Holder& holder = company.holders[i];
            SCOPED_TRACE(holder.name);
            const json& block = stakeholders[i]["capital_mutation"];
            // Opening and deposits are each divided and rounded on their own, and the closing has
            // to be their sum: for Aalbers 27000.00 + 3000.01 = 30000.01.
            EXPECT_EQ(block["opening_balance"], holder.opening) << block.dump();
            EXPECT_EQ(block["deposits"], holder.deposits) << block.dump();
            EXPECT_EQ(block["withdrawals"], "0") << block.dump();
            EXPECT_EQ(block["closing_balance"], holder.closing) << block.dump();
            // The partners' route parts the account as the blocks do.
            EXPECT_EQ(partners[i]["opening_balance"], holder.opening) << route.body;
            EXPECT_EQ(partners[i]["contributions"], holder.deposits) << route.body;
            EXPECT_EQ(partners[i]["closing_balance"], holder.closing) << route.body;
        }
        // The whole list is compared, so an extra closing line or another order fails as well. The
        // first amount is the equity's and equals the sum of those after it: 30.000,01 + 20.000,00
        // = 50.000,01.
        EXPECT_EQ(amounts_of(year.pdf, "Stand per 31 december", 1), company.printed_closing) << year.pdf;
    }
}

// A foundation with three board members made without a share:
//   opening 2026: bank 10000.00 against the foundation's capital; gifts 30000.00 and costs
//   3123.45: result 26876.55, all the foundation's: equity 36876.55. No board member gets any of it.
TEST(AnnualReportStakeholders, AFoundationsBoardTakesNoneOfItsResult) {
    apitest::ApiFixture fixture;
    Books books(fixture.pool());
    // The result accounts of the close are absent, as this year is read while it is still open;
    // the result reaches the equity on its own line.
    books.accounts({{"05000", "Stichtingsvermogen", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"40000", "Kosten", "ProfitLoss"},
                    {"80000", "Giften", "ProfitLoss"}});
    books.book(0, "2026-01-01", {{"11000", "10000.00", "Debit"}, {"05000", "10000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "30000.00", "Debit"}, {"80000", "30000.00", "Credit"}});
    books.book(5, "2026-05-01", {{"40000", "3123.45", "Debit"}, {"11000", "3123.45", "Credit"}});
    books.section(1, "balance_assets", "Liquide middelen", {"11000"});
    books.section(2, "balance_liabilities", "Eigen vermogen", {"05000"});
    books.section(3, "pl_revenue", "Netto-omzet", {"80000"});
    books.section(4, "pl_expenses", "Algemene kosten", {"40000"});
    auto handler = fixture.handler();
    // The board is made through the route and not by SQL, so that the default share of the role is
    // what gets tested. No accounts are named either.
    for (const char* name : {"Voorzitter", "Secretaris", "Penningmeester"}) {
        // The first piece has to be a std::string: two plain character pointers cannot be added
        // with +.
        const auto made = send(handler, "POST", "/api/v1/annual-report/stakeholders?company_id=acme", "sess-clerk",
                               std::string(R"({"name":")") + name + R"(","role":"board_member"})");
        ASSERT_EQ(made.status, 200) << made.body;
    }
    const Readings year = read_year(fixture, 2026);
    const json& board = year.data["stakeholders"];
    ASSERT_EQ(board.size(), 3u) << year.data.dump();
    for (const auto& member : board) {
        EXPECT_EQ(member["share_pct"], "0.00") << member.dump();
        // Tested apart from the share itself: a board member at 0.00 must also end up with nothing
        // when the result of 26876.55 is divided.
        EXPECT_EQ(member["capital_mutation"]["share_of_result"], "0") << member.dump();
        EXPECT_EQ(member["capital_mutation"]["closing_balance"], "0") << member.dump();
    }
    // The whole result stays with the foundation: 10000.00 + 26876.55 = 36876.55.
    EXPECT_EQ(year.data["balance"]["equity_movement"]["closing_balance"], "36876.55");
    expect_printed(year.pdf, {{"Resultaat boekjaar", "26.876,55"}, {"Stand per 31 december", "36.876,55"}});
    // The line may be printed for a board member, but then with a dash and no amount.
    expect_only(year.pdf, "Aandeel in resultaat over boekjaar", {"-"});
}

// A sole proprietorship on the shipped chart, its owner naming the capital 20000 and the
// withdrawals 21000 (a stakeholder names one current account only):
//   2026 opening bank 8000.00 against 20000; withdrawn 9600.00 (21000), deposited 1000.00 (22000
//   "Privé-stortingen"); sales 20000.00 and costs 3166.83: result 16833.17. Bank 8000.00 - 9600.00
//   + 1000.00 + 20000.00 - 3166.83 = 16233.17 = 8000.00 - 9600.00 + 1000.00 + 16833.17, the equity.
//   2026 closed: its result is carried to 99997; 2027 opens at 16233.17, 233.17 withdrawn: 16000.00.
TEST(AnnualReportOwner, TheOwnersBlockHoldsEveryPrivateAccountAndIsTheEquity) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    // The setup has an order: the chart brings the accounts, the template brings the sections for
    // the legal form, and the mapping then joins the two, so it comes last.
    const auto chart = send(handler, "POST", "/api/v1/coa-templates/apply", "sess-admin",
                            R"({"company_id":"acme","template_id":"algemeen"})");
    ASSERT_EQ(chart.status, 200) << chart.body;
    const auto layout =
        send(handler, "POST", "/api/v1/annual-report/apply-template?company_id=acme&legal_form=eenmanszaak",
             "sess-clerk", "");
    ASSERT_EQ(layout.status, 200) << layout.body;
    const auto mapped = send(handler, "POST", "/api/v1/annual-report/auto-assign-mappings?company_id=acme",
                             "sess-clerk", R"({"company_id":"acme"})");
    ASSERT_EQ(mapped.status, 200) << mapped.body;
    // No share is sent, so the owner stands at the default of 100.00 and takes the full result.
    // The account 22000 is named nowhere here, which is the point of the test: its deposit has to
    // reach the block all the same.
    const auto owner =
        send(handler, "POST", "/api/v1/annual-report/stakeholders?company_id=acme", "sess-clerk",
             R"({"name":"Fenna Gerritsen","role":"owner","capital_account_id":"20000","current_account_id":"21000"})");
    ASSERT_EQ(owner.status, 200) << owner.body;
    Books books(fixture.pool());
    books.book(0, "2026-01-01", {{"11000", "8000.00", "Debit"}, {"20000", "8000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "20000.00", "Debit"}, {"80000", "20000.00", "Credit"}});
    books.book(4, "2026-04-01", {{"47300", "3166.83", "Debit"}, {"11000", "3166.83", "Credit"}});
    // Withdrawals and deposits are kept on separate accounts, so the block has to read 21000 and
    // 22000 apart. Netted they would show one withdrawal of 8600.00.
    books.book(6, "2026-06-01", {{"21000", "9600.00", "Debit"}, {"11000", "9600.00", "Credit"}});
    books.book(9, "2026-09-01", {{"11000", "1000.00", "Debit"}, {"22000", "1000.00", "Credit"}});

    const Readings year = read_year(fixture, 2026);
    const json& block = year.data["stakeholders"][0]["capital_mutation"];
    // The deposit of 1000.00 comes from the account the owner does not name. If it were left out,
    // the closing balance would be 15233.17 and no longer agree with the equity.
    EXPECT_EQ(block.dump(),
              R"({"opening_balance":"8000.00","withdrawals":"9600.00","deposits":"1000.00","interest":"0",)"
              R"("share_of_result":"16833.17","closing_balance":"16233.17"})");
    // With a sole owner the block and the equity section are the same money, reached along two
    // ways: by person and by account.
    EXPECT_EQ(section_of(year.data["balance"]["liabilities"], "Eigen vermogen")["current_total"], "16233.17");
    expect_printed(year.pdf, {{"Totaal Eigen vermogen", "16.233,17"},
                              {"Bij: stortingen", "1.000,00"},
                              {"Af: opnamen", "(9.600,00)"},
                              {"Aandeel in resultaat over boekjaar", "16.833,17"}});
    // The label is printed for the movement of the equity and for the owner's block, and both have
    // to end in the same amount.
    expect_only(year.pdf, "Stand per 31 december", {"16.233,17"});
    const auto route =
        call(handler, "GET", "/api/v1/annual-report/capital-mutations?company_id=acme&fiscal_year=2026", "sess-reader");
    ASSERT_EQ(route.status, 200) << route.body;
    EXPECT_EQ(json::parse(route.body)["partners"][0]["closing_balance"], "16233.17") << route.body;

    // 2026 has been read in full before it is closed. The close has to come before 2027 is read,
    // as it carries the result into the balance that year opens with.
    close_year(fixture, 2026);
    books.book(2, "2027-02-01", {{"21000", "233.17", "Debit"}, {"11000", "233.17", "Credit"}});
    const Readings next = read_year(fixture, 2027);
    // The owner's three accounts alone open 2027 at 8000.00 - 9600.00 + 1000.00 = -600.00. The
    // other 16833.17 is on 99997, which he does not name, and has to be counted as his to reach
    // 16233.17. Nothing is sold in 2027, so the share of the result is 0.
    EXPECT_EQ(next.data["stakeholders"][0]["capital_mutation"].dump(),
              R"({"opening_balance":"16233.17","withdrawals":"233.17","deposits":"0","interest":"0",)"
              R"("share_of_result":"0","closing_balance":"16000.00"})");
    EXPECT_EQ(section_of(next.data["balance"]["liabilities"], "Eigen vermogen")["current_total"], "16000.00");
    expect_only(next.pdf, "Stand per 31 december", {"16.000,00"});
}

// A VOF whose partner accounts were made without a category, numbered as fixed assets are:
//   Hoekstra capital 05000 and current account 05010, Jansma 05100 and 05110, half each.
//   opening 2026: bank 30000.00 against the capitals 15000.00 each; sales 40000.00 and costs
//   7759.95: result 32240.05; withdrawn Hoekstra 5000.00, Jansma 2400.00. Bank 30000.00 + 40000.00
//   - 7759.95 - 7400.00 = 54840.05 = the equity 30000.00 - 7400.00 + 32240.05.
TEST(AnnualReportMapping, APartnersAccountsGoToTheEquityWhateverTheirNumbers) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    Books books(fixture.pool());
    books.accounts({{"05000", "Kapitaal Hoekstra", "Balance"},
                    {"05010", "Privé Hoekstra", "Balance"},
                    {"05100", "Kapitaal Jansma", "Balance"},
                    {"05110", "Privé Jansma", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"47300", "Verzekeringen", "ProfitLoss"},
                    {"80000", "Omzet", "ProfitLoss"}});
    // The bank, the costs and the sales get a category and the four partner accounts do not. What
    // marks those as equity is that the stakeholder rows name them.
    books.category("11000", "Liquide middelen");
    // A hex escape in a string takes in any hex digits that follow it, so the blank after the last
    // one also marks its end.
    books.category("47300", "Kosten \xE2\x80\x94 Algemeen");
    books.category("80000", "Omzet");
    books.book(0, "2026-01-01",
               {{"11000", "30000.00", "Debit"}, {"05000", "15000.00", "Credit"}, {"05100", "15000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "40000.00", "Debit"}, {"80000", "40000.00", "Credit"}});
    books.book(4, "2026-04-01", {{"47300", "7759.95", "Debit"}, {"11000", "7759.95", "Credit"}});
    // One payment from the bank for both partners, debited to their current accounts, so that
    // these carry a balance of their own and have to be placed beside the capitals.
    books.book(6, "2026-06-01",
               {{"05010", "5000.00", "Debit"}, {"05110", "2400.00", "Debit"}, {"11000", "7400.00", "Credit"}});
    // The partners have to be in the database before the mapping runs, since their rows are what
    // it can recognise the accounts by.
    apitest::exec(fixture.pool(),
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, "
                  "current_account_id, sort_order) VALUES ('sh-h', 'acme', 'Hoekstra', 'partner', '50.00', '05000', "
                  "'05010', 1), ('sh-j', 'acme', 'Jansma', 'partner', '50.00', '05100', '05110', 2)");
    const auto layout =
        send(handler, "POST", "/api/v1/annual-report/apply-template?company_id=acme&legal_form=vof", "sess-clerk", "");
    ASSERT_EQ(layout.status, 200) << layout.body;
    const auto mapped = send(handler, "POST", "/api/v1/annual-report/auto-assign-mappings?company_id=acme",
                             "sess-clerk", R"({"company_id":"acme"})");
    ASSERT_EQ(mapped.status, 200) << mapped.body;

    const Readings year = read_year(fixture, 2026);
    const json& balance = year.data["balance"];
    std::vector<std::string> equity;
    for (const auto& account : section_of(balance["liabilities"], "Eigen vermogen")["accounts"]) {
        equity.push_back(account["account_id"]);
    }
    // Exactly these four: the capitals and the current accounts of both partners, with nothing
    // else drawn into the equity by its number.
    EXPECT_EQ(equity, (std::vector<std::string>{"05000", "05010", "05100", "05110"}));
    EXPECT_EQ(balance["check"]["assets_current"], "54840.05") << balance.dump();
    EXPECT_EQ(balance["check"]["liabilities_current"], "54840.05");
    EXPECT_EQ(balance["check"]["balanced_current"], true);
    // An account left out of the mapping would be listed here, so a sheet that balances by chance
    // is not enough.
    EXPECT_EQ(year.data["unmapped_accounts"], json::array());
    expect_printed(year.pdf, {{"Totaal activa", "54.840,05"}, {"Totaal Eigen vermogen", "54.840,05"}});

    // Put among the fixed assets by hand, Hoekstra's capital takes 15000.00 off both sides: the
    // totals agree at 39840.05, and the sheet is still not called balanced.
    const auto moved = send(
        handler, "POST", "/api/v1/annual-report/sections/accounts?company_id=acme", "sess-clerk",
        R"({"section_id":)" + std::to_string(section_of(balance["assets"], "Materiele vaste activa")["id"].get<int>()) +
            R"(,"account_id":"05000"})");
    ASSERT_EQ(moved.status, 200) << moved.body;
    // A new reading; year and the balance taken from it still hold the figures from before the
    // move.
    const Readings misplaced = read_year(fixture, 2026);
    const json& check = misplaced.data["balance"]["check"];
    EXPECT_EQ(check["assets_current"], "39840.05") << check.dump();
    EXPECT_EQ(check["liabilities_current"], "39840.05");
    // Equal totals do not settle the check. A credit of 15000.00 moved to the assets lowers both
    // sides alike, so the equity account found among the assets has to turn this to false.
    EXPECT_EQ(check["balanced_current"], false);
    EXPECT_EQ(check["balanced_previous"], true) << "nothing was booked in 2025";
    // The account is named together with its section, so the reader can find the misplacement. Its
    // amount is negative because a credit balance is shown on the debit side.
    EXPECT_EQ(check["equity_in_assets"].dump(),
              R"([{"account_id":"05000","description":"Kapitaal Hoekstra","section":"Materiele vaste activa",)"
              R"("current":"-15000.00","previous":"0"}])");
    expect_printed(misplaced.pdf, {{"Let op: de balans sluit niet", ""}, {"05000 Kapitaal Hoekstra", "(15.000,00)"}});
    // There is no difference between the totals to report, 39840.05 against 39840.05, so the line
    // that would state one has to stay away while the warning itself is printed.
    EXPECT_EQ(misplaced.pdf.find("Verschil activa min passiva"), std::string::npos) << misplaced.pdf;
}

// A BV on the shipped chart with a corporate tax account of its own (98000, category
// "Belastingen", which the chart does not hold) and three accounts no rule places:
//   opening 2026: bank 18000.00 against capital 20000. Sales 40000.00, other income 500.00 (97500,
//   no category: its 9 points to the equity, which a result account is not), general costs 6000.00
//   (47300, with the 500.00 the general costs' 5500.00), a
//   deposit paid 1000.00 (X100, no category, no digit), tax 6460.00 owed (16100); 98500 has no
//   lines and stays out. Result before tax 40000.00 + 500.00 - 6000.00 = 34500.00, after tax
//   28040.00. Bank 18000.00 + 40000.00 + 500.00 - 6000.00 - 1000.00 = 51500.00, with the deposit
//   52500.00 = equity 18000.00 + 28040.00 + tax owed 6460.00.
TEST(AnnualReportMapping, EveryAccountWithABalanceIsPlacedAndATaxUnderTheTaxLine) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    const auto chart = send(handler, "POST", "/api/v1/coa-templates/apply", "sess-admin",
                            R"({"company_id":"acme","template_id":"algemeen"})");
    ASSERT_EQ(chart.status, 200) << chart.body;
    Books books(fixture.pool());
    // Added on top of the shipped chart and left without a category. 98500 is there as the
    // control: it is never booked on, so it shows what happens to an account without a balance.
    books.accounts({{"97500", "Diverse baten", "ProfitLoss"},
                    {"98500", "Oude rekening", "ProfitLoss"},
                    {"X100", "Waarborgsom", "Balance"}});
    books.accounts({{"98000", "Vennootschapsbelasting", "ProfitLoss"}});
    // The category is what points this account to the tax line. Without it the 6460.00 would be
    // one more result account to be placed by other means.
    books.category("98000", "Belastingen");
    books.book(0, "2026-01-01", {{"11000", "18000.00", "Debit"}, {"20000", "18000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "40000.00", "Debit"}, {"80000", "40000.00", "Credit"}});
    // A credit on a result account that ends up among the general costs, where it lowers them:
    // 6000.00 - 500.00 = 5500.00. The result is the same as if it stood under the income.
    books.book(3, "2026-03-15", {{"11000", "500.00", "Debit"}, {"97500", "500.00", "Credit"}});
    books.book(4, "2026-04-01", {{"47300", "6000.00", "Debit"}, {"11000", "6000.00", "Credit"}});
    books.book(5, "2026-05-01", {{"X100", "1000.00", "Debit"}, {"11000", "1000.00", "Credit"}});
    // The tax is owed and not paid, so it reduces the result by 6460.00 and adds the same amount
    // to the debts, while the bank stays at 51500.00.
    books.book(12, "2026-12-31", {{"98000", "6460.00", "Debit"}, {"16100", "6460.00", "Credit"}});
    const auto layout =
        send(handler, "POST", "/api/v1/annual-report/apply-template?company_id=acme&legal_form=bv", "sess-clerk", "");
    ASSERT_EQ(layout.status, 200) << layout.body;
    // The mapping runs after the bookings here, because whether an account has a balance decides
    // if it gets a place without a matching rule.
    const auto mapped = send(handler, "POST", "/api/v1/annual-report/auto-assign-mappings?company_id=acme",
                             "sess-clerk", R"({"company_id":"acme"})");
    ASSERT_EQ(mapped.status, 200) << mapped.body;
    // The one account skipped is 98500. A higher number would mean that 97500 or X100, which do
    // have a balance, were left out as well.
    EXPECT_EQ(json::parse(mapped.body)["skipped_no_match"], 1) << mapped.body;
    const auto sections =
        call(handler, "GET", "/api/v1/annual-report/sections?company_id=acme&parent=pl_tax", "sess-reader");
    ASSERT_EQ(sections.status, 200) << sections.body;
    // Searched in the raw body, so the label has to stand there as JSON without blanks around the
    // colon.
    EXPECT_NE(sections.body.find(R"("label":"Belastingen")"), std::string::npos) << sections.body;

    const Readings year = read_year(fixture, 2026);
    const json& profit_loss = year.data["profit_loss"];
    // The tax has a line of its own and must not be in the costs too: 40000.00 - 5500.00 =
    // 34500.00 before tax, and 34500.00 - 6460.00 = 28040.00 after it.
    EXPECT_EQ(profit_loss["tax"]["total_current"], "6460.00") << profit_loss["tax"].dump();
    EXPECT_EQ(profit_loss["result_before_tax"]["current"], "34500.00");
    EXPECT_EQ(profit_loss["result_after_tax"]["current"], "28040.00");
    EXPECT_EQ(section_of(profit_loss["expenses"], "Algemene kosten")["current_total"], "5500.00");
    const json& check = year.data["balance"]["check"];
    // Bank and deposit give 51500.00 + 1000.00; on the other side stand 18000.00 + 28040.00 +
    // 6460.00. If X100 were missing from the sheet, the assets would fall 1000.00 short.
    EXPECT_EQ(check["assets_current"], "52500.00") << year.data["balance"].dump();
    EXPECT_EQ(check["liabilities_current"], "52500.00");
    EXPECT_EQ(check["balanced_current"], true);
    // 98500 was skipped by the mapping and is still not reported as unmapped: with no balance it
    // takes nothing out of the report.
    EXPECT_EQ(year.data["unmapped_accounts"], json::array());
    // The deposit paid is a receivable, the sheet places it there from the catch-all of the debts.
    EXPECT_EQ(section_of(year.data["balance"]["assets"], "Overlopende activa")["current_total"], "1000.00");
    expect_printed(year.pdf, {{"Belastingen", "6.460,00"},
                              {"Resultaat na belastingen", "28.040,00"},
                              {"Totaal activa", "52.500,00"},
                              {"Totaal passiva", "52.500,00"}});
    // The warning that the misplaced capital brings up in the test above has to be absent when
    // every balance is in its place.
    EXPECT_EQ(year.pdf.find("de balans sluit niet"), std::string::npos) << year.pdf;
}

}  // namespace equity_edges_test
