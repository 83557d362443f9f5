// The annual report as documents, where a case file cannot look inside: the PDF read back by
// poppler (its figures, title, page size and fonts) and the workbench's ZIP of many companies
// opened again with its summary; and the year's depreciation asked for twice at once.

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/api_fixture.hpp"
#include "support/pdf_text.hpp"

namespace {

// Builds one request and hands it straight to the handler, so tests run without a socket. The
// session id travels as a header and picks the user. The strings are taken by value because they
// are moved on into the request, so a caller may reuse its own copy, as the depreciation threads
// do with `target`.
api::Response call(api::Handler& handler, std::string method, std::string target, std::string session,
                   std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", std::move(session)}};
    // The body is tested here, before the next line moves it away. A request without a body, as
    // the GETs are, carries no content type.
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    return handler(request);
}

// The small partnership of the data set case: cash, a laptop, two partners, one year's result.
void seed_books(sqlite::Pool& pool, std::string_view company) {
    // The view is copied into a string once and bound as ?1 in each statement below. A numbered
    // parameter may stand in several rows of one statement and still needs a single binding.
    const std::string c(company);
    // Account 0100 gets neither a booking nor a section below. It therefore has no balance to
    // miss, and the first test can expect no warning about accounts outside the report.
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES (?1, '0100', "
                  "'Inventaris', 'Balance'), (?1, '0500', 'Kapitaal Jansen', 'Balance'), (?1, '1000', 'Kas', "
                  "'Balance'), (?1, '4900', 'Rentelasten', 'ProfitLoss'), (?1, '8000', 'Omzet', 'ProfitLoss')",
                  c);
    // Ids 1 to 3 are taken here; a test that adds a booking to these books goes on at 4. Period 0
    // is the opening, which counts towards the balance but is no movement of the year.
    apitest::exec(pool,
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date, is_posted) VALUES (?1, 1, 'BEGIN', 'opening', 0, 2025, '2025-01-01', 1), (?1, 2, 'M', "
                  "'verkoop', 3, 2025, '2025-03-20', 1), (?1, 3, 'M', 'rente', 6, 2025, '2025-06-01', 1)",
                  c);
    // Each booking has one debit and one equal credit line. Cash ends at 6000.00 + 1234567.891 -
    // 100.00 = 1240467.891 and the result is 1234567.891 - 100.00 = 1234467.891. The third decimal
    // is there to be rounded: the PDF must print 1.240.467,89 and 1.234.467,89.
    apitest::exec(pool,
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit) VALUES (?1, 1, 1, '1000', '2025-01-01', '', '6000.00', "
                  "'Debit'), (?1, 1, 2, '0500', '2025-01-01', '', '6000.00', 'Credit'), (?1, 2, 1, '1000', "
                  "'2025-03-20', '', '1234567.891', 'Debit'), (?1, 2, 2, '8000', '2025-03-20', '', '1234567.891', "
                  "'Credit'), (?1, 3, 1, '4900', '2025-06-01', '', '100.00', 'Debit'), (?1, 3, 2, '1000', "
                  "'2025-06-01', '', '100.00', 'Credit')",
                  c);
    // Sections 701 to 703 show their accounts in detail and 704 does not. The next statement ties
    // one account to each by these ids, so a change of id here must be made there too, and in the
    // test that moves the capital account to 704.
    apitest::exec(pool,
                  "INSERT INTO annual_report_sections (id, company_id, parent, sort_order, label, show_detail, "
                  "calculated) VALUES (701, ?1, 'balance_assets', 10, 'Liquide middelen', 1, 0), (702, ?1, "
                  "'balance_liabilities', 10, 'Eigen vermogen', 1, 0), (703, ?1, 'pl_revenue', 10, 'Netto-omzet', 1, "
                  "0), (704, ?1, 'pl_financial', 10, 'Financiele lasten', 0, 0)",
                  c);
    apitest::exec(pool,
                  "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) VALUES (701, ?1, "
                  "'1000'), (702, ?1, '0500'), (703, ?1, '8000'), (704, ?1, '4900')",
                  c);
    // One stakeholder holds the full 100 percent through capital account 0500. Opening capital of
    // 6000.00 plus the result of 1234467.891 comes to 1240467.891, the same figure as the cash.
    apitest::exec(pool,
                  "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, sort_order) "
                  "VALUES ('sh-j-' || ?1, ?1, 'Jansen', 'partner', '100', '0500', 1)",
                  c);
    // Five years make 20% or 600.00 a year, which is 50.00 a month. Bought in mid March, the
    // laptop is written off over March to December: 10 x 50.00 = 500.00, leaving a book value of
    // 2500.00. The first test looks for these figures.
    apitest::exec(pool,
                  "INSERT INTO fixed_assets (id, company_id, description, category, purchase_date, purchase_price, "
                  "depreciation_years) VALUES ('fa-' || ?1, ?1, 'Laptop', 'Inventaris', '2025-03-15', '3000.00', 5)",
                  c);
    // The continuity statement is filled on purpose, so that its absence from a small company's
    // PDF comes from the company's size and not from a missing text.
    apitest::exec(pool,
                  "INSERT INTO annual_report_texts (company_id, key, value) VALUES (?1, 'legal_form', "
                  "'Vennootschap onder firma'), (?1, 'business_activity', 'Handel in ijzerwaren.'), (?1, "
                  "'profit_destination', 'Naar de vennoten.'), (?1, 'continuity_statement', 'Wij gaan door.')",
                  c);
}

// The output of a poppler tool run on the bytes; nullopt when it is not installed or refuses.
std::optional<std::string> poppler(const std::string& tool, const std::string& bytes) {
    // The process id keeps test processes that run side by side off each other's file. Within one
    // process the name is the same at each call, so calls must follow one another, as they do
    // here.
    const auto path =
        std::filesystem::temp_directory_path() / ("corvanta_report_" + std::to_string(::getpid()) + ".pdf");
    // The stream is a temporary that is closed at the end of this statement. The bytes are thus
    // flushed to disk before the tool opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command = tool + " " + path.string() + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        // A tool that exits with an error may have printed something first. Clearing it makes a
        // refused file look like no output at all, which becomes nullopt below.
        if (::pclose(pipe) != 0) out.clear();
    }
    std::filesystem::remove(path);
    if (out.empty()) return std::nullopt;
    return out;
}

// Seeds books whose figures are worked out beforehand, fetches the PDF through the handler and
// reads it back three ways: its text, its document information and its font list. Each phrase is
// looked for anywhere in the text, so this test fixes what is printed but not in which order.
TEST(AnnualReportPdf, PopplerReadsItsFiguresTitlePageSizeAndFonts) {
    // A missing tool fails the test instead of skipping it, before a database is built.
    if (std::system("command -v pdftotext pdfinfo pdffonts > /dev/null 2>&1") != 0) {
        FAIL() << "poppler's tools are not installed (scripts/install-deps installs them)";
    }
    apitest::ApiFixture fixture;
    seed_books(fixture.pool(), "acme");
    auto handler = fixture.handler();
    auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf?company_id=acme&fiscal_year=2025", "sess-reader");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    auto text = test_support::pdf_text(pdf.body);
    // An assertion and not an expectation, because the text is dereferenced from here on.
    ASSERT_TRUE(text) << "pdftotext refused the file";
    // Amounts are in Dutch notation, with points for thousands and a comma for decimals, and
    // negative ones stand in brackets: interest of 100.00 reads (100,00) and depreciation of
    // 500.00 reads (500,00).
    for (const char* expected : {"Acme — Jaarrekening 2025",
                                 "Vennootschap onder firma",
                                 "Jaarrekening 2025",
                                 "Gegenereerd op",
                                 "Balans per 31 december 2025",
                                 "Activa",
                                 "Passiva",
                                 "Liquide middelen",
                                 "1.240.467,89",
                                 "Totaal activa",
                                 "Eigen vermogen",
                                 "6.000,00",
                                 "Winst- en verliesrekening over 2025",
                                 "1.234.567,89",
                                 "Bruto-marge",
                                 "(100,00)",
                                 "Resultaat voor belastingen",
                                 "1.234.467,89",
                                 "Aard van de bedrijfsactiviteiten",
                                 "Handel in ijzerwaren.",
                                 "Grondslagen van waardering",
                                 "—",
                                 "Toelichting op de balans per 31 december 2025",
                                 "Totaal Liquide middelen",
                                 "Totaal Eigen vermogen",
                                 "Mutatie-overzicht materiele vaste activa",
                                 "Inventaris",
                                 "(Des)investeringen/correcties",
                                 "3.000,00",
                                 "(500,00)",
                                 "2.500,00",
                                 "Afschrijvingspercentage",
                                 "20%",
                                 "Kapitaal-mutaties per belanghebbende",
                                 "Jansen",
                                 "Stand per 1 januari",
                                 "Stand per 31 december",
                                 "1.240.467,89",
                                 "Overige gegevens",
                                 "Bestemming van het resultaat",
                                 "Naar de vennoten.",
                                 "Pagina 1",
                                 "Pagina 2"}) {
        EXPECT_NE(text->find(expected), std::string::npos) << expected << " not in:\n" << *text;
    }
    EXPECT_EQ(text->find("Let op: rekeningen buiten de jaarrekening"), std::string::npos) << "every account is mapped";
    // A small company prints no continuity statement, however it is filled.
    EXPECT_EQ(text->find("Continuïteitsverklaring"), std::string::npos);
    EXPECT_EQ(text->find("Wij gaan door."), std::string::npos);

    // The title and page size are properties of the document and not part of its page text, so
    // they are asked of another tool. The title puts the year before the company's name, the other
    // way round from the heading on the page.
    auto info = poppler("pdfinfo", pdf.body);
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("Jaarrekening 2025 — Acme"), std::string::npos) << *info;
    EXPECT_NE(info->find("595.276 x 841.89 pts (A4)"), std::string::npos) << *info;
    auto fonts = poppler("pdffonts", pdf.body);
    ASSERT_TRUE(fonts);
    EXPECT_NE(fonts->find("Helvetica-Bold"), std::string::npos) << *fonts;
    // The trailing space tells the regular face from Helvetica-Bold, which the line above has
    // already found and which would match the bare name as well.
    EXPECT_NE(fonts->find("Helvetica "), std::string::npos) << *fonts;
    // The font list has yes/no columns for embedding, subsetting and a Unicode map. Finding no yes
    // at all proves more than the message says: each of these columns reads no for each font.
    EXPECT_EQ(fonts->find(" yes "), std::string::npos) << "no font is embedded:\n" << *fonts;
}

// A year from April to March is stated at its own first and last day, never at the calendar's.
TEST(AnnualReportPdf, AYearFromAprilNamesItsOwnFirstAndLastDay) {
    apitest::ApiFixture fixture;
    seed_books(fixture.pool(), "acme");
    // Only periods 1 and 12 are entered, for they hold the two dates that matter here: the year
    // starts on 2025-04-01 and ends on 2026-03-31. Fiscal year 2025 thus closes in calendar year
    // 2026, and the balance sheet must be dated 31 maart 2026.
    apitest::exec(fixture.pool(),
                  "INSERT INTO fiscal_periods (company_id, fiscal_year, period_number, description, start_date, "
                  "end_date) VALUES ('acme', 2025, 1, 'April', '2025-04-01', '2025-04-30'), ('acme', 2025, 12, "
                  "'Maart', '2026-03-01', '2026-03-31')");
    auto handler = fixture.handler();
    auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf?company_id=acme&fiscal_year=2025", "sess-reader");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    auto text = test_support::pdf_text(pdf.body);
    if (!text) FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
    for (const char* expected :
         {"Balans per 31 maart 2026", "Toelichting op de balans per 31 maart 2026", "Aanschafwaarde per 1 april",
          "Boekwaarde per 31 maart", "Stand per 1 april", "Stand per 31 maart"}) {
        EXPECT_NE(text->find(expected), std::string::npos) << expected << " not in:\n" << *text;
    }
    // The seeded texts hold no month names, so a december or januari anywhere in the PDF means
    // that some heading still takes its date from the calendar year.
    EXPECT_EQ(text->find("december"), std::string::npos) << *text;
    EXPECT_EQ(text->find("januari"), std::string::npos) << *text;
}

// The books are those of the first test, continuity text included, and the size setting is the one
// thing added. The statement appearing here and not there therefore hangs on that setting alone.
TEST(AnnualReportPdf, TheContinuityStatementBelongsToLargerCompanies) {
    apitest::ApiFixture fixture;
    seed_books(fixture.pool(), "acme");
    apitest::exec(fixture.pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'company_size', 'middelgroot')");
    auto handler = fixture.handler();
    auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf?company_id=acme&fiscal_year=2025", "sess-reader");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    auto text = test_support::pdf_text(pdf.body);
    if (!text) FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
    EXPECT_NE(text->find("Continuïteitsverklaring"), std::string::npos) << *text;
    EXPECT_NE(text->find("Wij gaan door."), std::string::npos) << *text;
}

// The warning names every account no section of its own part of the report counts: a purchase
// account in no section (250.00), and the capital account (a balance account, 6000.00 credit)
// moved into the interest costs, which the profit and loss sums and the balance sheet lacks.
TEST(AnnualReportPdf, AnAccountNoSectionCountsIsNamedInAWarning) {
    // One way to leave an account uncounted. The statements run on top of the seeded books; the
    // account is written as a four-digit code, two spaces and the description, and the check below
    // cuts it at those positions.
    struct Case {
        const char* name;
        std::vector<const char*> statements;
        const char* account;
        const char* amount;
    };
    // The first case pays 250.00 for goods out of cash, so the booking balances but 7000 has no
    // section. The second adds no booking: it moves 0500 from the equity section to 704, and its
    // credit of 6000.00 shows as (6.000,00) because a credit counts as negative in the warning.
    const std::vector<Case> cases = {
        {"an account in no section",
         {"INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '7000', "
          "'Inkoop goederen', 'ProfitLoss')",
          "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
          "is_posted) VALUES ('acme', 4, 'M', 'inkoop', 7, 2025, '2025-07-01', 1)",
          "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
          "description, amount, debit_credit) VALUES ('acme', 4, 1, '7000', '2025-07-01', '', '250.00', 'Debit'), "
          "('acme', 4, 2, '1000', '2025-07-01', '', '250.00', 'Credit')"},
         "7000  Inkoop goederen",
         "250,00"},
        {"a balance account counted only in the profit and loss",
         {"UPDATE annual_report_section_accounts SET section_id = 704 WHERE company_id = 'acme' AND account_id = "
          "'0500'"},
         "0500  Kapitaal Jansen",
         "(6.000,00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh database, so the booking of the first cannot turn up in the
        // warning of the second, and both can start from the same seed.
        apitest::ApiFixture fixture;
        seed_books(fixture.pool(), "acme");
        for (const char* statement : c.statements) apitest::exec(fixture.pool(), statement);
        auto handler = fixture.handler();
        auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf?company_id=acme&fiscal_year=2025", "sess-reader");
        ASSERT_EQ(pdf.status, 200) << pdf.body;
        auto text = test_support::pdf_text(pdf.body);
        if (!text) FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
        // The position is kept because the searches below start from it. The same amounts and
        // names may be printed higher up in the report, and a match there would prove nothing
        // about the warning.
        const std::size_t warning = text->find("Let op: rekeningen buiten de jaarrekening");
        ASSERT_NE(warning, std::string::npos) << *text;
        EXPECT_NE(text->find("tellen in de cijfers hierboven niet mee", warning), std::string::npos) << *text;
        const std::string account(c.account);
        // Code and description are sought apart, so the check does not depend on how many spaces
        // the text extraction leaves between the columns. From "7000  Inkoop goederen" it takes
        // "7000" and, from position 6, "Inkoop goederen".
        EXPECT_NE(text->find(account.substr(0, 4), warning), std::string::npos) << *text;
        EXPECT_NE(text->find(account.substr(6), warning), std::string::npos) << *text;
        EXPECT_NE(text->find(c.amount, warning), std::string::npos) << *text;
        // A missing result line fails here too: the search then gives npos, the largest value,
        // which is not below the warning's position.
        EXPECT_LT(text->find("Resultaat voor belastingen"), warning) << "the warning follows the result it explains";
    }
}

// A shop of one year, worked out by hand: the owner's 452.00 into the till, a sale of 1000.00 and
// costs of 300.00 paid from it. The till holds 1152.00 against capital of 452.00; the profit of
// 700.00 balances them only once it is posted to equity.
void seed_unbalanced_year(sqlite::Pool& pool) {
    // These books are kept apart from the other seed because they use round sums that can be
    // checked by head, and have costs in a section of their own instead of interest. They belong
    // to acme alone, so one database takes them once.
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '0500', "
                  "'Kapitaal', 'Balance'), ('acme', '1000', 'Kas', 'Balance'), ('acme', '4000', 'Kosten', "
                  "'ProfitLoss'), ('acme', '8000', 'Omzet', 'ProfitLoss')");
    apitest::exec(pool,
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date, is_posted) VALUES ('acme', 1, 'BEGIN', 'opening', 0, 2025, '2025-01-01', 1), ('acme', 2, "
                  "'M', 'verkoop', 3, 2025, '2025-03-20', 1), ('acme', 3, 'M', 'kosten', 6, 2025, '2025-06-01', 1)");
    apitest::exec(pool,
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit) VALUES ('acme', 1, 1, '1000', '2025-01-01', '', '452.00', "
                  "'Debit'), ('acme', 1, 2, '0500', '2025-01-01', '', '452.00', 'Credit'), ('acme', 2, 1, '1000', "
                  "'2025-03-20', '', '1000.00', 'Debit'), ('acme', 2, 2, '8000', '2025-03-20', '', '1000.00', "
                  "'Credit'), ('acme', 3, 1, '4000', '2025-06-01', '', '300.00', 'Debit'), ('acme', 3, 2, '1000', "
                  "'2025-06-01', '', '300.00', 'Credit')");
    // No section shows its accounts in detail. All four accounts are mapped by the next statement,
    // so the gap of 700.00 between the two sides comes only from the result and not from an
    // account that was left out.
    apitest::exec(pool,
                  "INSERT INTO annual_report_sections (id, company_id, parent, sort_order, label, show_detail, "
                  "calculated) VALUES (801, 'acme', 'balance_assets', 10, 'Liquide middelen', 0, 0), (802, 'acme', "
                  "'balance_liabilities', 10, 'Eigen vermogen', 0, 0), (803, 'acme', 'pl_revenue', 10, 'Netto-omzet', "
                  "0, 0), (804, 'acme', 'pl_expenses', 10, 'Overige kosten', 0, 0)");
    apitest::exec(pool,
                  "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) VALUES (801, "
                  "'acme', '1000'), (802, 'acme', '0500'), (803, 'acme', '8000'), (804, 'acme', '4000')");
}

// The text's line that holds `label`, its runs of spaces squeezed to one; empty when none does.
std::string line_with(const std::string& text, std::string_view label) {
    // Goes through the text line by line and returns the first line with the label, so a label
    // that is printed more than once is judged by its first place.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(label) == std::string::npos) continue;
        std::string squeezed;
        for (char c : line) {
            // A space is dropped at the start of the line or after another space. At most one can
            // remain at the end, and it is removed below. A row of "  Totaal activa     1.152,00
            // -" comes out as "Totaal activa 1.152,00 -", which can be compared whole, whatever
            // the column widths.
            if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
            squeezed += c;
        }
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        return squeezed;
    }
    return {};
}

// The data set's check says whether the sheet balances; the PDF says so too, with the same
// difference, under the balance sheet of the year it concerns, or stays silent when it balances.
TEST(AnnualReportPdf, AnUnbalancedBalanceSheetCarriesAWarningWithTheDifference) {
    // One set of books serves all rows, since they differ only in what the request asks for: the
    // year, and whether the result is posted to equity.
    apitest::ApiFixture fixture;
    seed_unbalanced_year(fixture.pool());
    auto handler = fixture.handler();
    // The expected outcome of one request, given for the asked year and the year before it. The
    // difference row is the whole printed line, squeezed, with the current year first and the
    // previous year second.
    struct Row {
        const char* name;
        const char* query;
        bool balanced_current;
        bool balanced_previous;
        const char* difference_row;  // empty: no warning
    };
    // In 2025 the difference is 1152.00 - 452.00 = 700.00, while 2024 has no bookings and prints a
    // dash for zero. With the result posted, equity is 452.00 + 700.00 = 1152.00 and the warning
    // goes. Asked for 2026, the same 700.00 moves to the second column, as 2025 is now the
    // previous year.
    const std::vector<Row> rows{
        {"the result left out of equity", "fiscal_year=2025", false, true, "Verschil activa min passiva 700,00 -"},
        {"the result posted to equity", "fiscal_year=2025&post_result_destination=true", true, true, ""},
        {"the year before does not balance", "fiscal_year=2026", true, false, "Verschil activa min passiva - 700,00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string query = std::string("?company_id=acme&") + row.query;
        auto data = call(handler, "GET", "/api/v1/annual-report/generate" + query, "sess-reader");
        ASSERT_EQ(data.status, 200) << data.body;
        // The check is copied out of the parsed answer. A reference would dangle, because the
        // parsed document is a temporary that is gone after this statement.
        const auto check = nlohmann::json::parse(data.body)["balance"]["check"];
        EXPECT_EQ(check["balanced_current"], row.balanced_current) << check.dump();
        // The data set is checked before the PDF of the same query, so a failure shows whether the
        // sums or only their printing went wrong.
        EXPECT_EQ(check["balanced_previous"], row.balanced_previous) << check.dump();

        auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf" + query, "sess-reader");
        ASSERT_EQ(pdf.status, 200) << pdf.body;
        auto text = test_support::pdf_text(pdf.body);
        if (!text) FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
        const std::size_t warning = text->find("Let op: de balans sluit niet");
        if (row.difference_row[0] == '\0') {
            EXPECT_EQ(warning, std::string::npos) << *text;
            continue;
        }
        ASSERT_NE(warning, std::string::npos) << *text;
        // The warning must stand after the total it is about and before the profit and loss
        // account begins, which ties it to the balance sheet and not merely to the document.
        EXPECT_LT(text->find("Totaal passiva"), warning) << "the warning stands under the balance sheet";
        EXPECT_LT(warning, text->find("Winst- en verliesrekening over")) << *text;
        EXPECT_NE(text->find("Totaal activa en totaal passiva zijn niet gelijk.", warning), std::string::npos);
        EXPECT_EQ(line_with(*text, "Verschil activa min passiva"), row.difference_row) << *text;
    }
    // The figures the issue met: the sheet as printed without the result in equity.
    auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf?company_id=acme&fiscal_year=2025", "sess-reader");
    // This request repeats the first row's query after the second row asked for the result to be
    // posted. Equity at 452,00 still shows that such a request changes only its own answer and
    // leaves the books alone.
    auto text = test_support::pdf_text(pdf.body);
    ASSERT_TRUE(text);
    EXPECT_EQ(line_with(*text, "Totaal activa"), "Totaal activa 1.152,00 -") << *text;
    EXPECT_EQ(line_with(*text, "Totaal passiva"), "Totaal passiva 452,00 -") << *text;
}

// A paragraph is packed by bytes: 96 one-letter words fill two lines of 48 (95 bytes each), a
// word longer than a line stands alone and whole, and a blank line is only a gap.
TEST(AnnualReportPdf, ParagraphsArePackedToNinetyFiveBytes) {
    apitest::ApiFixture fixture;
    std::string words;
    // The first word has no space before it, so the string is 96 letters and 95 spaces. A line of
    // 48 words takes 48 + 47 = 95 bytes; a 49th word would make it 97.
    for (int i = 0; i < 96; ++i) words += i ? " x" : "x";
    // At 120 bytes this word is longer than a line of 95. The word "einde" after it shows whether
    // packing goes on properly on a new line.
    const std::string long_word(120, 'w');
    // Only this text is stored, without accounts or bookings, so the report must also come out for
    // a company with empty books.
    apitest::exec(fixture.pool(),
                  "INSERT INTO annual_report_texts (company_id, key, value) VALUES ('acme', 'business_activity', ?1)",
                  words + "\n\n" + long_word + " einde");
    auto handler = fixture.handler();
    auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf?company_id=acme&fiscal_year=2025", "sess-reader");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    auto text = test_support::pdf_text(pdf.body);
    if (!text) FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
    // pdftotext closes the narrow gaps between single letters, so lines are compared without spaces.
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        std::erase(line, ' ');
        lines.push_back(line);
    }
    // Exactly two full lines prove the limit from both sides: a smaller one would give shorter
    // lines, a larger one would put more than 48 letters on the first. The next check counts lines
    // that merely begin with the letter, so a leftover third line would be noticed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(48, 'x')), 2) << *text;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("xxx"); }), 2);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("wwww"); }));
    // The short word would end the long word's line if it had been added to it. Together with the
    // next check this shows that it starts a line of its own.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("wweinde"); }));
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "einde") != lines.end()) << *text;
}

// Every entry of the archive by name, in archive order.
std::vector<std::pair<std::string, std::string>> entries_of(const std::string& bytes) {
    // Opens the archive from memory and copies each entry out, so the result stays valid after the
    // archive is closed. Bytes that are no readable archive give an empty list, which the callers
    // catch by asserting the number of entries.
    std::vector<std::pair<std::string, std::string>> out;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller: the library reads them in place and does not free
    // them. They must therefore outlive the archive, which is closed before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        // An archive that opens takes over its source and frees it on closing. Only when opening
        // failed is the source still ours to free.
        if (source) zip_source_free(source);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file) {
            zip_fread(file, content.data(), content.size());
            zip_fclose(file);
        }
        // The entry's name points into memory of the archive, so it is copied into a string here,
        // before the archive is closed.
        out.emplace_back(stat.name, std::move(content));
    }
    zip_close(archive);
    return out;
}

// Asks for three companies of which one can be reported, and follows the answer from its headers
// through the archive to the summary and the audit log. Companies that cannot be reported do not
// fail the request: they are skipped with a reason, and the summary lists them in the order asked.
TEST(BulkAnnualReports, OneArchiveOverThreeCompaniesOneMissingOneScenario) {
    apitest::ApiFixture fixture;
    seed_books(fixture.pool(), "acme");
    // The id holds a slash, which would read as a folder in an entry name. As a scenario the
    // company gets no entry, and the summary repeats its id unchanged.
    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name, is_scenario) VALUES ('what/if', 'Wat als', 1)");
    auto handler = fixture.handler();
    auto zip = call(handler, "POST", "/api/v1/workbench/bulk-jaarrekening", "sess-admin",
                    R"({"company_ids":["acme","ghost","what/if"],"fiscal_year":2025})");
    ASSERT_EQ(zip.status, 200) << zip.body;
    EXPECT_EQ(zip.headers.get("content-type").value_or(""), "application/zip");
    EXPECT_EQ(zip.headers.get("content-disposition").value_or(""), "attachment; filename=\"jaarrekeningen-2025.zip\"");
    const auto entries = entries_of(zip.body);
    // Three companies were asked for, but only acme yields a PDF; the second entry is the summary,
    // which comes last.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "jaarrekening-2025-acme.pdf");
    EXPECT_TRUE(entries[0].second.starts_with("%PDF-"));
    EXPECT_EQ(entries[1].first, "_summary.json");
    const auto summary = nlohmann::ordered_json::parse(entries[1].second);
    EXPECT_EQ(summary["fiscal_year"], 2025);
    EXPECT_EQ(summary["items"][0]["status"], "included");
    EXPECT_EQ(summary["items"][0]["filename"], "jaarrekening-2025-acme.pdf");
    // The summary counts the bytes of the PDF itself, which equals the unpacked size of the entry
    // and not its packed size in the archive.
    EXPECT_EQ(summary["items"][0]["bytes"], entries[0].second.size());
    // The summary was parsed with its keys kept in order, so comparing the dumped text also fixes
    // the order of the fields.
    EXPECT_EQ(summary["items"][1].dump(), R"({"company_id":"ghost","status":"skipped","reason":"not_found"})");
    EXPECT_EQ(summary["items"][2].dump(), R"({"company_id":"what/if","status":"skipped","reason":"scenario"})");
    // The raw text is searched because parsing loses the layout: the summary is written indented
    // by two spaces, for people to read.
    EXPECT_NE(entries[1].second.find("\n  \"items\": ["), std::string::npos) << entries[1].second;
    auto audit = fixture.pool().query_optional(
        "SELECT details FROM audit_log WHERE action = 'bulk_jaarrekening' ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(audit && audit->has_value());
    // The count is that of the companies asked for, not of the one that was included.
    EXPECT_EQ((*audit)->get_at<std::string>(0).value_or(""), "year=2025 count=3");

    // The same company twice: the second entry's name repeats and is refused, the first stands.
    auto twice = call(handler, "POST", "/api/v1/workbench/bulk-jaarrekening", "sess-admin",
                      R"({"company_ids":["acme","acme"],"fiscal_year":2025})");
    ASSERT_EQ(twice.status, 200) << twice.body;
    // The answer is still 200 with a usable archive: one PDF and the summary. Only the repeated
    // item is marked failed, and its reason begins with a fixed prefix followed by a message that
    // the test leaves open.
    const auto twice_entries = entries_of(twice.body);
    ASSERT_EQ(twice_entries.size(), 2u);
    const auto twice_summary = nlohmann::ordered_json::parse(twice_entries[1].second);
    EXPECT_EQ(twice_summary["items"][1]["status"], "failed");
    EXPECT_TRUE(twice_summary["items"][1]["reason"].get<std::string>().starts_with("zip-entry: "));
}

// Sends three lists that must be refused as a whole: an empty one, one that is too long and one
// with a company the user may not see. No books are seeded, since none of these requests should
// get as far as a report.
TEST(BulkAnnualReports, TheListIsCheckedBeforeAnyReport) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    auto empty = call(handler, "POST", "/api/v1/workbench/bulk-jaarrekening", "sess-admin",
                      R"({"company_ids":[],"fiscal_year":2025})");
    EXPECT_EQ(empty.status, 400);
    EXPECT_NE(empty.body.find("error.workbench.no_clients_selected"), std::string::npos) << empty.body;
    std::string many = R"({"fiscal_year":2025,"company_ids":[)";
    // The list has 51 entries, all the same company, so its length is what counts and not the
    // number of different companies. The comma is left out before the first entry.
    for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + "\"acme\"";
    many += "]}";
    auto too_many = call(handler, "POST", "/api/v1/workbench/bulk-jaarrekening", "sess-admin", many);
    EXPECT_EQ(too_many.status, 400);
    EXPECT_NE(too_many.body.find("error.workbench.bulk_limit_exceeded"), std::string::npos) << too_many.body;
    // A clerk of acme and beta is no member of default: nothing is rendered for anyone.
    auto outsider = call(handler, "POST", "/api/v1/workbench/bulk-jaarrekening?company_id=acme", "sess-clerk",
                         R"({"company_ids":["acme","default"],"fiscal_year":2025})");
    EXPECT_EQ(outsider.status, 400) << outsider.body;
    EXPECT_NE(outsider.body.find("error.permission_denied"), std::string::npos) << outsider.body;
}

// Two requests for the same year at the same moment: the test for an earlier booking is asked
// again under the write lock, so the year is booked once and the other request reports it.
TEST(DepreciationPosting, TwoAtOnceBookTheYearOnce) {
    apitest::ApiFixture fixture;
    // Bought on the first day of 2020, so that each year from 2020 to 2024 has depreciation to
    // book.
    apitest::exec(fixture.pool(),
                  "INSERT INTO fixed_assets (id, company_id, description, purchase_date, purchase_price) VALUES "
                  "('fa-1', 'acme', 'Bus', '2020-01-01', '5000.00')");
    // The default depreciation accounts, which the writer needs in the company's chart.
    apitest::exec(fixture.pool(),
                  "INSERT OR IGNORE INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                  "('acme', '44400', 'Afschrijvingen', 'ProfitLoss'), ('acme', '00400', 'Cumulatieve afschrijving', "
                  "'Balance')");
    // And the journal it books into.
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', "
                  "'Memoriaal', 'Memorial')");
    auto handler = fixture.handler();
    // Five years give five separate races, each on a year that has not been booked yet. A single
    // try could pass by luck, with one request finished before the other began.
    for (int year = 2020; year <= 2024; ++year) {
        const std::string target =
            "/api/v1/annual-report/fixed-assets/post-depreciation?company_id=acme&year=" + std::to_string(year);
        // Each thread writes only its own response, and both are read after the joins, so the
        // responses need no lock. The handler is shared, so this also runs it from two threads at
        // once.
        api::Response first;
        api::Response second;
        std::thread a([&] { first = call(handler, "POST", target, "sess-clerk"); });
        std::thread b([&] { second = call(handler, "POST", target, "sess-clerk"); });
        a.join();
        b.join();
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_EQ(second.status, 200) << second.body;
        const auto one = nlohmann::json::parse(first.body);
        const auto other = nlohmann::json::parse(second.body);
        // The two comparisons add up as 0 or 1 each, so a sum of 1 means that exactly one request
        // booked. A sum of 2 would be a double booking and 0 would mean that neither did.
        EXPECT_EQ((one["status"] == "posted") + (other["status"] == "posted"), 1) << first.body << " / " << second.body;
        // The request that came too late must name the booking made by the other, so both callers
        // end up with the same transaction.
        EXPECT_EQ(one["transaction_id"], other["transaction_id"]);
        auto count = fixture.pool().query_optional(
            "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND fiscal_year = ?1", year);
        ASSERT_TRUE(count && *count);
        // The answers could agree while the table holds a second booking, so the rows themselves
        // are counted. The test books nothing else for acme in these years, which is why the year
        // is filter enough.
        EXPECT_EQ((*count)->get_at<std::int64_t>(0).value(), 1);
    }
}

}  // namespace
