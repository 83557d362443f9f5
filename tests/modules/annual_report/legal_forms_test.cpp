// The annual report of the forms an accountant reports every year, each on a small company whose
// figures are worked out by hand: a partnership of two, a BV with its director-shareholder, tax
// and a dividend, a company selling a machine, a year with a VAT refund. Each is read three ways:
// the report's data set, the text of its PDF, and the ledger's own balance sheet beside them.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "modules/annual_report/report_books.hpp"

// Named: the test files of the module are compiled as one unit.
namespace legal_forms_test {

using report_books::Books;
using report_books::call;
using report_books::expect_printed;
using report_books::json;
using report_books::lines_with;
using report_books::read_year;
using report_books::Readings;
using report_books::section_of;

// Partners Bakker 60 % and Claes 40 %, allowances 600.00 and 200.00.
//   opening 2026: bank 16000.00 against Bakker's capital 10000.00 and Claes's 6000.00.
//   sales 50000.00 and costs 11973.47 through the bank: result 38026.53; withdrawals Bakker
//   13095.00, Claes 10500.00. Bank 16000.00 + 50000.00 - 11973.47 - 23595.00 = 30431.53.
//   The allowances come first: 38026.53 - 800.00 = 37226.53; Bakker 60 % = 22335.92, Claes
//   40 % = 14890.61 (together 37226.53). Closing Bakker 10000.00 - 13095.00 + 600.00 + 22335.92 =
//   19840.92, Claes 6000.00 - 10500.00 + 200.00 + 14890.61 = 10590.61: 30431.53, the equity.
void seed_partnership(apitest::ApiFixture& fixture) {
    Books books(fixture.pool());
    books.accounts({{"0500", "Kapitaal Bakker", "Balance"},
                    {"0510", "Kapitaal Claes", "Balance"},
                    {"1000", "Bank", "Balance"},
                    {"4000", "Algemene kosten", "ProfitLoss"},
                    {"8000", "Omzet", "ProfitLoss"}});
    books.book(0, "2026-01-01",
               {{"1000", "16000.00", "Debit"}, {"0500", "10000.00", "Credit"}, {"0510", "6000.00", "Credit"}});
    books.book(3, "2026-03-01", {{"1000", "50000.00", "Debit"}, {"8000", "50000.00", "Credit"}});
    books.book(4, "2026-04-01", {{"4000", "11973.47", "Debit"}, {"1000", "11973.47", "Credit"}});
    books.book(6, "2026-06-01",
               {{"0500", "13095.00", "Debit"}, {"0510", "10500.00", "Debit"}, {"1000", "23595.00", "Credit"}});
    books.section(1, "balance_assets", "Liquide middelen", {"1000"});
    books.section(2, "balance_liabilities", "Eigen vermogen", {"0500", "0510"});
    books.section(3, "pl_revenue", "Netto-omzet", {"8000"});
    books.section(4, "pl_expenses", "Bruto-marge", {}, true);
    books.section(5, "pl_expenses", "Algemene kosten", {"4000"});
    apitest::exec(fixture.pool(),
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, "
                  "interest_rate_pct, sort_order) VALUES ('sh-b', 'acme', 'Bakker', 'partner', '60.00', '0500', "
                  "'0', 1), ('sh-c', 'acme', 'Claes', 'partner', '40.00', '0510', '0', 2)");
}

TEST(AnnualReportLegalForms, APartnershipSplitsWhatIsLeftAfterTheAllowances) {
    apitest::ApiFixture fixture;
    seed_partnership(fixture);
    apitest::exec(fixture.pool(),
                  "INSERT INTO partner_profit_shares (company_id, stakeholder_id, fiscal_year, share_pct, "
                  "fixed_interest_amount) VALUES ('acme', 'sh-b', 2026, '60.00', '600.00'), ('acme', 'sh-c', 2026, "
                  "'40.00', '200.00')");
    const Readings year = read_year(fixture, 2026);
    const json& partners = year.data["stakeholders"];
    ASSERT_EQ(partners.size(), 2u) << year.data.dump();
    EXPECT_EQ(partners[0]["capital_mutation"].dump(),
              R"({"opening_balance":"10000.00","withdrawals":"13095.00","deposits":"0","interest":"600.00",)"
              R"("share_of_result":"22335.92","closing_balance":"19840.92"})");
    EXPECT_EQ(partners[1]["capital_mutation"].dump(),
              R"({"opening_balance":"6000.00","withdrawals":"10500.00","deposits":"0","interest":"200.00",)"
              R"("share_of_result":"14890.61","closing_balance":"10590.61"})");
    const json& equity = section_of(year.data["balance"]["liabilities"], "Eigen vermogen");
    EXPECT_EQ(equity["current_total"], "30431.53");
    EXPECT_EQ(year.data["balance"]["check"]["balanced_current"], true);
    EXPECT_EQ(year.data["balance"]["equity_movement"].dump(),
              R"({"opening_balance":"16000.00","deposits":"0","withdrawals":"23595.00","result":"38026.53",)"
              R"("closing_balance":"30431.53"})");
    // The ledger's sheet puts the two capitals, each below nil, among its assets and the result
    // among its liabilities: 30431.53 + 3095.00 + 4500.00 = 38026.53 on either side; the report
    // keeps them in the equity, which with the result is the bank.
    EXPECT_EQ(year.sheet["assets"].dump(),
              R"([{"account_id":"0500","description":"Kapitaal Bakker","amount":"3095.00"},)"
              R"({"account_id":"0510","description":"Kapitaal Claes","amount":"4500.00"},)"
              R"({"account_id":"1000","description":"Bank","amount":"30431.53"}])");
    EXPECT_EQ(year.sheet["total_liabilities"], "38026.53");
    EXPECT_EQ(year.data["balance"]["check"]["assets_current"], "30431.53");

    // The capital route gives the same closings.
    auto handler = fixture.handler();
    auto route =
        call(handler, "GET", "/api/v1/annual-report/capital-mutations?company_id=acme&fiscal_year=2026", "sess-reader");
    ASSERT_EQ(route.status, 200) << route.body;
    const json mutations = json::parse(route.body);
    EXPECT_EQ(mutations["partners"][0]["interest_allowance"], "600.00");
    EXPECT_EQ(mutations["partners"][0]["profit_share_amount"], "22335.92");
    EXPECT_EQ(mutations["partners"][0]["closing_balance"], "19840.92");
    EXPECT_EQ(mutations["partners"][1]["profit_share_amount"], "14890.61");
    EXPECT_EQ(mutations["partners"][1]["closing_balance"], "10590.61");

    // The equity's notes: the two capitals and the year's result, which make the total; the
    // statement names the gross margin once.
    expect_printed(year.pdf, {{"Kapitaal Bakker", "(3.095,00)"},
                              {"Kapitaal Claes", "(4.500,00)"},
                              {"Resultaat boekjaar", "38.026,53"},
                              {"Totaal Eigen vermogen", "30.431,53"},
                              {"Stand per 1 januari", "16.000,00"},
                              {"Af: opnamen", "(23.595,00)"},
                              {"Aandeel in resultaat over boekjaar", "22.335,92"},
                              {"Aandeel in resultaat over boekjaar", "14.890,61"},
                              {"Stand per 31 december", "19.840,92"},
                              {"Stand per 31 december", "10.590,61"},
                              {"Stand per 31 december", "30.431,53"},
                              {"Totaal activa", "30.431,53"},
                              {"Totaal passiva", "30.431,53"}});
    EXPECT_EQ(lines_with(year.pdf, "Bruto-marge").size(), 1u) << year.pdf;
    EXPECT_EQ(year.pdf.find("Resultaat na belastingen"), std::string::npos) << "a partnership pays no tax itself";
    EXPECT_EQ(year.pdf.find("de balans sluit niet"), std::string::npos);
}

// Without agreed rows the standing rates give the allowances: Bakker 6 % of 10000.00 = 600.00,
// Claes 5 % of 6000.00 = 300.00; 38026.53 - 900.00 = 37126.53, Bakker 60 % = 22275.92, Claes 40 %
// = 14850.61. Closings 10000.00 - 13095.00 + 600.00 + 22275.92 = 19780.92 and 6000.00 - 10500.00
// + 300.00 + 14850.61 = 10650.61: 30431.53 again.
TEST(AnnualReportLegalForms, TheStandingRatesComeOutOfTheResultToo) {
    apitest::ApiFixture fixture;
    seed_partnership(fixture);
    apitest::exec(fixture.pool(), "UPDATE stakeholders SET interest_rate_pct = '6' WHERE id = 'sh-b'");
    apitest::exec(fixture.pool(), "UPDATE stakeholders SET interest_rate_pct = '5' WHERE id = 'sh-c'");
    const Readings year = read_year(fixture, 2026);
    const json& partners = year.data["stakeholders"];
    ASSERT_EQ(partners.size(), 2u);
    for (const auto& [index, interest, share, closing] :
         {std::tuple{0, "600.00", "22275.92", "19780.92"}, std::tuple{1, "300.00", "14850.61", "10650.61"}}) {
        const json& mutation = partners[index]["capital_mutation"];
        EXPECT_EQ(mutation["interest"], interest) << mutation.dump();
        EXPECT_EQ(mutation["share_of_result"], share) << mutation.dump();
        EXPECT_EQ(mutation["closing_balance"], closing) << mutation.dump();
    }
    auto handler = fixture.handler();
    auto route =
        call(handler, "GET", "/api/v1/annual-report/capital-mutations?company_id=acme&fiscal_year=2026", "sess-reader");
    const json mutations = json::parse(route.body);
    EXPECT_EQ(mutations["partners"][0]["closing_balance"], "19780.92") << route.body;
    EXPECT_EQ(mutations["partners"][1]["closing_balance"], "10650.61") << route.body;
    // A partner's capital below nil stays his part of the equity, under whatever name its section
    // goes: no receivable of the firm.
    apitest::exec(fixture.pool(), "UPDATE annual_report_sections SET label = 'Kapitaal vennoten' WHERE id = 2");
    auto renamed =
        call(handler, "GET", "/api/v1/annual-report/generate?company_id=acme&fiscal_year=2026", "sess-reader");
    const json liabilities = json::parse(renamed.body)["balance"]["liabilities"];
    EXPECT_EQ(section_of(liabilities, "Kapitaal vennoten")["current_total"], "-7595.00") << liabilities.dump();
    EXPECT_EQ(liabilities["sections"].size(), 1u) << liabilities.dump();

    expect_printed(year.pdf, {{"Bij: rentevergoeding over boekjaar", "600,00"},
                              {"Bij: rentevergoeding over boekjaar", "300,00"},
                              {"Stand per 31 december", "19.780,92"},
                              {"Stand per 31 december", "10.650,61"}});
}

// A BV with director-shareholder De Vries (100 %, share capital 04000, current account 14000).
//   opening 2026: bank 55700.00 and De Vries owing 2500.00 on his current account, against share
//   capital 18000.00 and other reserves 40200.00: equity 58200.00.
//   sales 90000.00 and costs 33421.64 through the bank: result before tax 56578.36; corporate tax
//   10749.89 owed (17100): result after tax 45828.47. Dividend 15000.00 decided out of the
//   reserves onto his current account: 14000 -2500.00 + 15000.00 = 12500.00 owed to him.
//   Bank 55700.00 + 90000.00 - 33421.64 = 112278.36. Equity 58200.00 - 15000.00 + 45828.47 =
//   89028.47; with the tax 10749.89 and the current account 12500.00: 112278.36.
TEST(AnnualReportLegalForms, ABvEndsAfterTaxAndShowsTheDividendDecided) {
    apitest::ApiFixture fixture;
    Books books(fixture.pool());
    books.accounts({{"04000", "Geplaatst kapitaal", "Balance"},
                    {"05000", "Overige reserves", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"14000", "Rekening-courant De Vries", "Balance"},
                    {"17100", "Te betalen vennootschapsbelasting", "Balance"},
                    {"40000", "Algemene kosten", "ProfitLoss"},
                    {"80000", "Omzet", "ProfitLoss"},
                    {"98000", "Vennootschapsbelasting", "ProfitLoss"}});
    books.book(0, "2026-01-01",
               {{"11000", "55700.00", "Debit"},
                {"14000", "2500.00", "Debit"},
                {"04000", "18000.00", "Credit"},
                {"05000", "40200.00", "Credit"}});
    books.book(3, "2026-03-01", {{"11000", "90000.00", "Debit"}, {"80000", "90000.00", "Credit"}});
    books.book(5, "2026-05-01", {{"40000", "33421.64", "Debit"}, {"11000", "33421.64", "Credit"}});
    books.book(6, "2026-06-30", {{"05000", "15000.00", "Debit"}, {"14000", "15000.00", "Credit"}});
    books.book(12, "2026-12-31", {{"98000", "10749.89", "Debit"}, {"17100", "10749.89", "Credit"}});
    books.section(1, "balance_assets", "Liquide middelen", {"11000"});
    books.section(2, "balance_liabilities", "Eigen vermogen", {"04000", "05000"});
    books.section(3, "balance_liabilities", "Belastingen en premies sociale verzekeringen", {"17100"});
    books.section(4, "balance_liabilities", "Overige schulden en overlopende passiva", {"14000"});
    books.section(5, "pl_revenue", "Netto-omzet", {"80000"});
    books.section(6, "pl_expenses", "Bruto-marge", {}, true);
    books.section(7, "pl_expenses", "Algemene kosten", {"40000"});
    books.section(8, "pl_tax", "Vennootschapsbelasting", {"98000"});
    apitest::exec(fixture.pool(),
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, "
                  "current_account_id, sort_order) VALUES ('sh-v', 'acme', 'De Vries', 'shareholder', '100.00', "
                  "'04000', '14000', 1)");
    apitest::exec(fixture.pool(),
                  "INSERT INTO annual_report_texts (company_id, key, value) VALUES ('acme', 'legal_form', 'Besloten "
                  "vennootschap')");
    const Readings year = read_year(fixture, 2026);
    const json& profit_loss = year.data["profit_loss"];
    EXPECT_EQ(profit_loss["result_before_tax"]["current"], "56578.36");
    EXPECT_EQ(profit_loss["tax"]["total_current"], "10749.89");
    EXPECT_EQ(profit_loss["result_after_tax"]["current"], "45828.47");
    const json& balance = year.data["balance"];
    EXPECT_EQ(section_of(balance["liabilities"], "Eigen vermogen")["current_total"], "89028.47");
    EXPECT_EQ(balance["check"]["assets_current"], "112278.36");
    EXPECT_EQ(balance["check"]["liabilities_current"], "112278.36");
    EXPECT_EQ(balance["check"]["balanced_current"], true);
    EXPECT_EQ(balance["equity_movement"].dump(),
              R"({"opening_balance":"58200.00","deposits":"0","withdrawals":"15000.00","result":"45828.47",)"
              R"("closing_balance":"89028.47"})");
    EXPECT_EQ(year.data["unmapped_accounts"], json::array());
    EXPECT_EQ(year.sheet["total_assets"], "112278.36");
    EXPECT_EQ(year.sheet["total_liabilities"], "112278.36");

    // The result is not the shareholder's: his capital stays at his share capital, the dividend
    // decided is shown beside it and his current account on its own.
    const json& shareholder = year.data["stakeholders"][0]["capital_mutation"];
    EXPECT_EQ(
        shareholder.dump(),
        R"({"opening_balance":"18000.00","withdrawals":"0","deposits":"0","interest":"0",)"
        R"("share_of_result":"0","closing_balance":"18000.00","dividend":"15000.00","current_account":)"
        R"({"opening_balance":"-2500.00","withdrawals":"0","deposits":"15000.00","closing_balance":"12500.00"}})");

    auto handler = fixture.handler();
    auto route =
        call(handler, "GET", "/api/v1/annual-report/capital-mutations?company_id=acme&fiscal_year=2026", "sess-reader");
    ASSERT_EQ(route.status, 200) << route.body;
    const json mutations = json::parse(route.body);
    EXPECT_EQ(mutations["partners"][0]["interest_allowance"], "0") << route.body;
    EXPECT_EQ(mutations["partners"][0]["profit_share_amount"], "0") << route.body;

    expect_printed(year.pdf, {{"Resultaat voor belastingen", "56.578,36"},
                              {"Belastingen", "10.749,89"},
                              {"Resultaat na belastingen", "45.828,47"},
                              {"Totaal activa", "112.278,36"},
                              {"Totaal passiva", "112.278,36"},
                              {"Totaal Eigen vermogen", "89.028,47"},
                              {"Stand per 1 januari", "58.200,00"},
                              {"Af: vastgesteld dividend", "(15.000,00)"},
                              {"Stand per 31 december", "89.028,47"},
                              {"Te betalen vennootschapsbelasting", "10.749,89"},
                              {"Vastgesteld dividend over boekjaar", "15.000,00"},
                              {"Stand per 31 december", "18.000,00"},
                              {"Rekening-courant per 1 januari", "(2.500,00)"},
                              {"Rekening-courant per 31 december", "12.500,00"}});
    EXPECT_EQ(lines_with(year.pdf, "Resultaat na belastingen").size(), 3u)
        << "the statement, the equity's notes and its movement:\n"
        << year.pdf;
    EXPECT_EQ(year.pdf.find("de balans sluit niet"), std::string::npos) << year.pdf;
    EXPECT_EQ(year.pdf.find("Aandeel in resultaat"), std::string::npos) << year.pdf;
    EXPECT_EQ(year.pdf.find("rekeningen buiten de jaarrekening"), std::string::npos) << year.pdf;
}

// A machine bought 1 July 2025 for 12000.00 (5 years: 200.00 a month, 1200.00 in 2025) and sold
// on 30 April 2026 for 10500.00, after 800.00 more: depreciated 2000.00, book value 10000.00,
// profit 500.00. A second one bought 1 January 2026 for 6000.00: 1200.00 in 2026.
//   opening 2026: machines 12000.00, their depreciation -1200.00, bank 5000.00; equity 15800.00.
//   schedule: opening 12000.00 - 1200.00 = 10800.00; bought 6000.00, sold 12000.00 at cost with
//   2000.00 depreciation: (des)investments 6000.00 - 10000.00 = -4000.00; depreciation -2000.00;
//   closing cost 6000.00, depreciation -1200.00 - 2000.00 + 2000.00 = -1200.00, book value 4800.00.
//   ledger: 02000 12000.00 + 6000.00 - 12000.00 = 6000.00, 02100 -1200.00 - 2000.00 + 2000.00 =
//   -1200.00. Bank 5000.00 - 6000.00 + 10500.00 = 9500.00; assets 14300.00. Result 500.00 - 2000.00
//   = -1500.00; equity 14300.00.
TEST(AnnualReportLegalForms, ASoldMachineTakesItsDepreciationAlong) {
    apitest::ApiFixture fixture;
    Books books(fixture.pool());
    books.accounts({{"02000", "Machines", "Balance"},
                    {"02100", "Cumulatieve afschrijving machines", "Balance"},
                    {"05000", "Eigen vermogen", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"49000", "Afschrijvingskosten", "ProfitLoss"},
                    {"84000", "Boekwinst", "ProfitLoss"}});
    books.book(0, "2026-01-01",
               {{"02000", "12000.00", "Debit"},
                {"11000", "5000.00", "Debit"},
                {"02100", "1200.00", "Credit"},
                {"05000", "15800.00", "Credit"}});
    books.book(1, "2026-01-01", {{"02000", "6000.00", "Debit"}, {"11000", "6000.00", "Credit"}});
    books.book(4, "2026-04-30", {{"49000", "800.00", "Debit"}, {"02100", "800.00", "Credit"}});
    books.book(4, "2026-04-30",
               {{"11000", "10500.00", "Debit"},
                {"02100", "2000.00", "Debit"},
                {"02000", "12000.00", "Credit"},
                {"84000", "500.00", "Credit"}});
    books.book(12, "2026-12-31", {{"49000", "1200.00", "Debit"}, {"02100", "1200.00", "Credit"}});
    books.section(1, "balance_assets", "Materiele vaste activa", {"02000", "02100"});
    books.section(2, "balance_assets", "Liquide middelen", {"11000"});
    books.section(3, "balance_liabilities", "Eigen vermogen", {"05000"});
    books.section(4, "pl_revenue", "Netto-omzet", {"84000"});
    books.section(5, "pl_expenses", "Afschrijvingen", {"49000"});
    apitest::exec(fixture.pool(),
                  "INSERT INTO fixed_assets (id, company_id, description, category, purchase_date, purchase_price, "
                  "depreciation_years, disposed_date, asset_account_id, accumulated_depreciation_account_id) VALUES "
                  "('fa-1', 'acme', 'Draaibank', 'Machines', '2025-07-01', '12000.00', 5, '2026-04-30', '02000', "
                  "'02100'), ('fa-2', 'acme', 'Freesmachine', 'Machines', '2026-01-01', '6000.00', 5, NULL, '02000', "
                  "'02100')");
    const Readings year = read_year(fixture, 2026);
    const json& categories = year.data["fixed_assets"]["categories"];
    ASSERT_EQ(categories.size(), 1u) << year.data["fixed_assets"].dump();
    EXPECT_EQ(categories[0].dump(),
              R"({"name":"Machines","opening_cost":"12000.00","opening_depreciation":"-1200.00",)"
              R"("opening_book_value":"10800.00","additions":"6000.00","disposals":"12000.00",)"
              R"("depreciation_this_year":"-2000.00","closing_cost":"6000.00","closing_depreciation":"-1200.00",)"
              R"("closing_book_value":"4800.00","depreciation_pct":"20"})");
    const json& machines = section_of(year.data["balance"]["assets"], "Materiele vaste activa");
    EXPECT_EQ(machines["current_total"], categories[0]["closing_book_value"]);
    EXPECT_EQ(machines["accounts"][1]["current"], categories[0]["closing_depreciation"]) << machines.dump();
    EXPECT_EQ(year.data["balance"]["check"]["assets_current"], "14300.00");
    EXPECT_EQ(year.data["balance"]["check"]["balanced_current"], true);
    // The ledger's sheet shows the depreciation as a credit and the loss against the owners:
    // assets 6000.00 + 9500.00 + 1500.00 = 17000.00, liabilities 1200.00 + 15800.00; its machine
    // accounts are the schedule's closing cost and depreciation.
    EXPECT_EQ(year.sheet["total_assets"], "17000.00");
    EXPECT_EQ(year.sheet["total_liabilities"], "17000.00");
    EXPECT_EQ(year.sheet["assets"][0]["amount"], categories[0]["closing_cost"]) << year.sheet.dump();
    EXPECT_EQ(year.sheet["liabilities"][0]["amount"], "1200.00") << year.sheet.dump();

    // Opening book value, (des)investments and depreciation add up to the closing book value.
    expect_printed(year.pdf, {{"Boekwaarde per 1 januari", "10.800,00"},
                              {"(Des)investeringen/correcties", "(4.000,00)"},
                              {"Afschrijvingen per 31 december", "(1.200,00)"},
                              {"Boekwaarde per 31 december", "4.800,00"},
                              {"Totaal Materiele vaste activa", "4.800,00"}});
    EXPECT_EQ(year.pdf.find("(3.200,00)"), std::string::npos) << year.pdf;
}

// A VAT account, payable at the end of 2025 and refunded at the end of 2026.
//   2025: opening bank 10000.00 against equity; a sale of 100.00 with 30.00 VAT: bank 10130.00,
//   VAT 30.00 owed, result 100.00.
//   2026: opening bank 10130.00 against the VAT 30.00 and equity 10100.00; the 30.00 paid, a
//   purchase of 200.00 with 42.00 VAT and an exempt sale of 1300.00: bank 10130.00 - 30.00 -
//   242.00 + 1300.00 = 11158.00, VAT 42.00 to receive. Assets 11200.00; result 1100.00, equity
//   10100.00 + 1100.00 = 11200.00.
TEST(AnnualReportLegalForms, AVatRefundStandsAmongTheReceivables) {
    apitest::ApiFixture fixture;
    Books books(fixture.pool());
    books.accounts({{"05000", "Eigen vermogen", "Balance"},
                    {"11000", "Bank", "Balance"},
                    {"15690", "Omzetbelasting", "Balance"},
                    {"40000", "Inkoop", "ProfitLoss"},
                    {"80000", "Omzet", "ProfitLoss"}});
    books.book(0, "2025-01-01", {{"11000", "10000.00", "Debit"}, {"05000", "10000.00", "Credit"}});
    books.book(5, "2025-05-01",
               {{"11000", "130.00", "Debit"}, {"80000", "100.00", "Credit"}, {"15690", "30.00", "Credit"}});
    books.book(0, "2026-01-01",
               {{"11000", "10130.00", "Debit"}, {"15690", "30.00", "Credit"}, {"05000", "10100.00", "Credit"}});
    books.book(1, "2026-01-31", {{"15690", "30.00", "Debit"}, {"11000", "30.00", "Credit"}});
    books.book(3, "2026-03-01",
               {{"40000", "200.00", "Debit"}, {"15690", "42.00", "Debit"}, {"11000", "242.00", "Credit"}});
    books.book(4, "2026-04-01", {{"11000", "1300.00", "Debit"}, {"80000", "1300.00", "Credit"}});
    books.section(1, "balance_assets", "Handelsdebiteuren", {});
    books.section(2, "balance_assets", "Te vorderen Omzetbelasting", {});
    books.section(3, "balance_assets", "Liquide middelen", {"11000"});
    books.section(4, "balance_liabilities", "Eigen vermogen", {"05000"});
    books.section(5, "balance_liabilities", "Belastingen en premies sociale verzekeringen", {"15690"});
    books.section(6, "pl_revenue", "Netto-omzet", {"80000"});
    books.section(7, "pl_cost_of_sales", "Kostprijs van de omzet", {"40000"});
    const Readings year = read_year(fixture, 2026);
    const json& balance = year.data["balance"];
    const json& refund = section_of(balance["assets"], "Te vorderen Omzetbelasting");
    EXPECT_EQ(refund["current_total"], "42.00");
    EXPECT_EQ(refund["previous_total"], "0");
    EXPECT_EQ(refund["accounts"].dump(),
              R"([{"account_id":"15690","description":"Omzetbelasting","sub_label":null,"current":"42.00",)"
              R"("previous":"0"}])");
    // Last year's debt stays among the debts, this year's figure there is nothing.
    const json& debt = section_of(balance["liabilities"], "Belastingen en premies sociale verzekeringen");
    EXPECT_EQ(debt["current_total"], "0");
    EXPECT_EQ(debt["previous_total"], "30.00");
    EXPECT_EQ(balance["check"].dump(),
              R"({"assets_current":"11200.00","liabilities_current":"11200.00","assets_previous":"10130.00",)"
              R"("liabilities_previous":"10130.00","diff_current":"0.00","diff_previous":"0.00",)"
              R"("balanced_current":true,"balanced_previous":true,"equity_in_assets":[]})");
    EXPECT_EQ(year.sheet["total_assets"], balance["check"]["assets_current"]) << year.sheet.dump();
    EXPECT_EQ(year.sheet["total_liabilities"], balance["check"]["liabilities_current"]);
    expect_printed(year.pdf, {{"Te vorderen Omzetbelasting", "42,00"},
                              {"Totaal activa", "11.200,00"},
                              {"Totaal passiva", "11.200,00"},
                              {"Belastingen en premies sociale verzekeringen", "30,00"}});
    EXPECT_EQ(year.pdf.find("(42,00)"), std::string::npos) << year.pdf;
}

}  // namespace legal_forms_test
