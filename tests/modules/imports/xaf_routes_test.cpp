// The audit-file routes with real files: CLAIR in ISO-8859-1 and UTF-8, an XAF 3.2 file in the
// shape other packages write, an upload larger than the common form limit, and the per-caller
// attempt limits.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "modules/exports/audit_content.hpp"
#include "modules/ledger/public/reads.hpp"
#include "support/api_fixture.hpp"
#include "support/xaf_schema.hpp"

namespace {

std::string read_data(const std::string& name) {
    std::ifstream in(std::string(CORVANTA_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string form(std::string_view file) {
    return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.xml\"\r\n\r\n" + std::string(file) +
           "\r\n--B--\r\n";
}

api::Response post(api::Handler& handler, std::string target, std::string body, std::string session = "sess-admin") {
    api::Request request = apitest::make_request(
        "POST", std::move(target),
        {{"x-session-id", std::move(session)}, {"content-type", "multipart/form-data; boundary=B"}}, std::move(body));
    return handler(request);
}

std::int64_t count_rows(sqlite::Pool& pool, std::string_view sql) {
    auto row = pool.query_optional(sql);
    EXPECT_TRUE(row && *row) << sql;
    return row && *row ? *(*row)->get_at<std::int64_t>(0) : -1;
}

// The rows of `sql`, each as its columns joined by '|'.
std::vector<std::string> text_rows(sqlite::Pool& pool, std::string_view sql) {
    std::vector<std::string> out;
    auto rows = pool.query(sql);
    EXPECT_TRUE(rows) << sql;
    if (!rows) return out;
    for (const auto& row : *rows) {
        std::string joined;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) joined += '|';
            joined += row.get_at<std::string>(i).value_or("?");
        }
        out.push_back(std::move(joined));
    }
    return out;
}

// The company's foreign items of 2025 as "account|relation|invoice|currency|foreign open|base open",
// open amounts credit minus debit.
std::vector<std::string> foreign_items_of(sqlite::Pool& pool, std::string_view company) {
    std::vector<std::string> out;
    auto items = ledger::reads::foreign_items(pool, company, "EUR", 2025, 12);
    EXPECT_TRUE(items) << items.error().to_string();
    if (!items) return out;
    for (const auto& item : *items) {
        out.push_back(item.account_id + "|" + item.relation_id.value_or("-") + "|" + item.invoice_ref.value_or("-") +
                      "|" + item.currency + "|" + item.foreign_credit.checked_sub(item.foreign_debit)->to_string() +
                      "|" + item.base_credit.checked_sub(item.base_debit)->to_string());
    }
    return out;
}

TEST(XafRoutes, ClairInBothEncodingsPeeksAndImportsAlike) {
    for (const char* file : {"clair_latin1.xml", "clair_utf8.xml"}) {
        SCOPED_TRACE(file);
        apitest::ApiFixture fixture;
        auto handler = fixture.handler();
        const std::string bytes = read_data(file);
        ASSERT_FALSE(bytes.empty());

        const auto peek = post(handler, "/api/v1/xaf/peek?company_id=acme", form(bytes));
        ASSERT_EQ(peek.status, 200) << peek.body;
        EXPECT_EQ(peek.body,
                  "{\"fiscal_year\":2024,\"company_name\":\"Caf\xC3\xA9 de Molen\",\"start_date\":\"2024-01-01\","
                  "\"end_date\":\"2024-12-31\",\"transactions\":2,\"ledger_accounts\":2,\"relations\":1}");

        const auto imported = post(handler, "/api/v1/xaf/import?company_id=acme", form(bytes));
        ASSERT_EQ(imported.status, 200) << imported.body;
        const auto answer = nlohmann::json::parse(imported.body);
        EXPECT_EQ(answer["transactions"], 2);
        EXPECT_EQ(answer["transaction_lines"], 4);
        EXPECT_EQ(answer["total_debit"], "40.00");
        EXPECT_EQ(answer["journals"], 1);
        EXPECT_EQ(count_rows(fixture.pool(),
                             "SELECT COUNT(*) FROM relations WHERE company_id = 'acme' AND id = 'D1' AND "
                             "name = 'Cr\xC3\xA8me BV' AND street_address_country = 'NL'"),
                  1);
        EXPECT_EQ(count_rows(fixture.pool(),
                             "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = 'acme' AND id = "
                             "'8000' AND description = 'Omzet caf\xC3\xA9' AND account_type = 'ProfitLoss'"),
                  1);
        EXPECT_EQ(count_rows(fixture.pool(),
                             "SELECT COUNT(*) FROM journals WHERE company_id = 'acme' AND id = 'KAS' AND "
                             "journal_type = 'Cash'"),
                  1);
        EXPECT_EQ(count_rows(fixture.pool(),
                             "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND "
                             "description = 'Contante verkoop cr\xC3\xA8me' AND period_number = 3"),
                  1);
    }
}

// Account -> debit minus credit of the company's bookings of `year`, as text.
std::map<std::string, std::string> trial_balance(sqlite::Pool& pool, std::string_view company, std::int32_t year) {
    std::map<std::string, std::string> out;
    std::map<std::string, core::Decimal> sums;
    auto rows = pool.query(
        "SELECT l.account_id, COALESCE(l.base_amount, l.amount), l.debit_credit FROM transaction_lines l JOIN "
        "transactions t ON t.company_id = l.company_id AND t.id = l.transaction_id WHERE t.company_id = ?1 AND "
        "t.fiscal_year = ?2",
        company, year);
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (!rows) return out;
    for (const auto& row : *rows) {
        auto& sum = sums[*row.get_at<std::string>(0)];
        const auto amount = *core::Decimal::parse(*row.get_at<std::string>(1));
        sum = *(*row.get_at<std::string>(2) == "Debit" ? sum.checked_add(amount) : sum.checked_sub(amount));
    }
    for (const auto& [account, sum] : sums) out[account] = sum.to_string();
    return out;
}

// A year of books as another package writes them: the XAF 3.2 namespace, numbers such as
// "2025-0001" and "VK25-1", a general journal ("G"), an opening balance, a customer and a
// supplier, three VAT codes and lines with their VAT details.
TEST(XafRoutes, AnXaf32FileOfAnotherPackageImportsExportsAndImportsAgain) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    const std::string bytes = read_data("xaf32_other_package.xaf");
    ASSERT_FALSE(bytes.empty());

    const auto imported = post(handler, "/api/v1/xaf/import?company_id=acme", form(bytes));
    ASSERT_EQ(imported.status, 200) << imported.body;
    const auto answer = nlohmann::json::parse(imported.body);
    EXPECT_EQ(answer["transactions"], 7);
    EXPECT_EQ(answer["transaction_lines"], 21);
    EXPECT_EQ(answer["relations"], 2);
    EXPECT_EQ(answer["vat_codes"], 3);
    EXPECT_EQ(answer["journals"], 5);
    EXPECT_EQ(answer["total_debit"], "9432.00");

    // Worked out by hand from the file's seven bookings.
    const std::map<std::string, std::string> expected = {
        {"0500", "-6000.00"}, {"1100", "4516.00"}, {"1300", "230.00"},   {"1510", "-42.00"},
        {"1520", "-9.00"},    {"1530", "105.00"},  {"1600", "-1750.00"}, {"3000", "2000.00"},
        {"4000", "750.00"},   {"7000", "500.00"},  {"8000", "-200.00"},  {"8100", "-100.00"}};
    EXPECT_EQ(trial_balance(fixture.pool(), "acme", 2025), expected);

    // The bookings take the company's numbers; a number given as text leads the description.
    EXPECT_EQ(count_rows(fixture.pool(),
                         "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND description IN ("
                         "'BB2025: Beginbalans 2025', 'VK25-1: Verkoop fiets', "
                         "'VK25-2: Verkoop reparatie en onderdelen', 'IK-2025-001: Inkoop fietsen', "
                         "'Ontvangst VK25-1', 'Betaling F-88123', '2025-0001: Huur maart nog te betalen')"),
              7);
    EXPECT_EQ(count_rows(fixture.pool(),
                         "SELECT COUNT(*) FROM journals WHERE company_id = 'acme' AND id = 'MEM' AND "
                         "journal_type = 'Memorial'"),
              1);
    EXPECT_EQ(count_rows(fixture.pool(),
                         "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND period_number = 0 AND "
                         "journal_id = 'BEGIN'"),
              1);
    EXPECT_EQ(count_rows(fixture.pool(),
                         "SELECT COUNT(*) FROM relations WHERE company_id = 'acme' AND id IN ('D100', 'C200')"),
              2);

    // A purchase of 1,000.00 USD at 0.95 (950.00) from C200, 465.00 of it paid in euro for 500.00
    // USD: 500.00 USD is left of the invoice, standing at 950.00 - 465.00 = 485.00.
    for (const char* statement :
         {"INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
          "currency, exchange_rate) VALUES ('acme', 100, 'IK', 'US-40', 6, 2025, '2025-06-10', 'USD', '0.95'), "
          "('acme', 101, 'BNK', 'Betaling US-40 deel', 6, 2025, '2025-06-20', 'EUR', NULL)",
          "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
          "description, amount, debit_credit, relation_id, invoice_ref, base_amount, foreign_currency, "
          "foreign_amount) VALUES ('acme', 100, 1, '3000', '2025-06-10', 'US-40', '1000.00', 'Debit', NULL, NULL, "
          "'950.00', NULL, NULL), ('acme', 100, 2, '1600', '2025-06-10', 'US-40', '1000.00', 'Credit', 'C200', "
          "'US-40', '950.00', NULL, NULL), ('acme', 101, 1, '1100', '2025-06-20', 'US-40', '465.00', 'Credit', "
          "NULL, NULL, NULL, NULL, NULL), ('acme', 101, 2, '1600', '2025-06-20', 'US-40', '465.00', 'Debit', "
          "'C200', 'US-40', NULL, 'USD', '500.00')"}) {
        auto done = fixture.pool().execute(statement);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    const std::vector<std::string> items = {"1600|C200|US-40|USD|500.00|485.00"};
    ASSERT_EQ(foreign_items_of(fixture.pool(), "acme"), items);
    auto with_purchase = expected;
    with_purchase["1100"] = "4051.00";   // 4516.00 - 465.00
    with_purchase["1600"] = "-2235.00";  // -1750.00 - 950.00 + 465.00
    with_purchase["3000"] = "2950.00";   // 2000.00 + 950.00

    // The project's own file of those books validates and gives the same trial balance again, and
    // what the payment in euro settled in dollars, so the same foreign amount stays open.
    api::Request request = apitest::make_request("GET", "/api/v1/xaf/export?company_id=acme&year=2025",
                                                 {{"x-session-id", "sess-admin"}}, "");
    const auto exported = handler(request);
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_NE(exported.body.find("<auditfile xmlns=\"http://www.auditfiles.nl/XAF/3.2\">"), std::string::npos);
    EXPECT_EQ(xaf_schema::problems(exported.body), "");
    const auto again = post(handler, "/api/v1/xaf/import?company_id=other", form(exported.body));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(nlohmann::json::parse(again.body)["foreign_currency_lines_not_carried"], 0);
    EXPECT_EQ(trial_balance(fixture.pool(), "other", 2025), with_purchase);
    EXPECT_EQ(foreign_items_of(fixture.pool(), "other"), items);
}

TEST(XafRoutes, AnAuditFileLargerThanTheFormLimitIsRead) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    std::string bytes = read_data("clair_utf8.xml");
    // A long comment after the header keeps the file valid and takes it past 3 MiB.
    const std::size_t at = bytes.find("<generalLedger>");
    ASSERT_NE(at, std::string::npos);
    bytes.insert(at, "<!--" + std::string(3u << 20, 'x') + "-->");
    const auto peek = post(handler, "/api/v1/xaf/peek?company_id=acme", form(bytes));
    EXPECT_EQ(peek.status, 200) << peek.body.substr(0, 200);
    const auto imported = post(handler, "/api/v1/xaf/import?company_id=acme", form(bytes));
    EXPECT_EQ(imported.status, 200) << imported.body.substr(0, 200);
    // The CSV imports keep the common limit.
    const auto csv =
        post(handler, "/api/v1/imports/csv/relations?company_id=acme", form("id;naam\n" + std::string(3u << 20, 'x')));
    EXPECT_EQ(csv.status, 400);
}

// Each booking's fiscal year and period in the company, by the file's description.
std::map<std::string, std::string> placed(sqlite::Pool& pool, std::string_view company) {
    std::map<std::string, std::string> out;
    auto rows = pool.query(
        "SELECT description, fiscal_year, period_number FROM transactions WHERE company_id = ?1 ORDER BY id", company);
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (!rows) return out;
    for (const auto& row : *rows) {
        out[*row.get_at<std::string>(0)] =
            std::to_string(*row.get_at<std::int64_t>(1)) + "/" + std::to_string(*row.get_at<std::int64_t>(2));
    }
    return out;
}

// Files that number their periods in the sender's own layout: the company's period holding each
// date is taken, whatever number the file gives it.
TEST(XafRoutes, TheFilesPeriodNumbersGiveWayToTheCompanysLayout) {
    struct Case {
        const char* file;
        const char* company;
        unsigned start_month;
        std::map<std::string, std::string> places;    // description -> fiscal year/period
        std::map<std::string, std::string> balances;  // of the company's first year
    };
    const std::vector<Case> cases = {
        // Thirteen periods of four weeks: 29 January is the file's period 2, 27 March its 4 and
        // 20 December its 13; the company's months 1, 3 and 12.
        {"xaf32_four_week_periods.xaf",
         "acme",
         1,
         {{"Verkoop januari", "2026/1"}, {"Papier uit Amerika", "2026/3"}, {"Verkoop december", "2026/12"}},
         {{"1100", "1000.00"}, {"4000", "300.00"}, {"8000", "-1300.00"}}},
        // A year from August that the sender names 2026, into a calendar company without
        // bookings: the company takes the file's layout, so the year is not split over two of its
        // own; its year 2025 from August, periods 1 to 12, the opening in it.
        {"xaf32_august_year.xaf",
         "acme",
         1,
         {{"Beginbalans", "2025/0"}, {"Zomercursus", "2025/1"}, {"Wintercursus", "2025/7"}, {"Zeilen", "2025/12"}},
         {{"0500", "-500.00"}, {"1100", "950.00"}, {"4000", "200.00"}, {"8000", "-650.00"}}},
        // The same file into a company whose year starts in August: its year 2025, periods 1 to 12.
        {"xaf32_august_year.xaf",
         "beta",
         8,
         {{"Beginbalans", "2025/0"}, {"Zomercursus", "2025/1"}, {"Wintercursus", "2025/7"}, {"Zeilen", "2025/12"}},
         {{"0500", "-500.00"}, {"1100", "950.00"}, {"4000", "200.00"}, {"8000", "-650.00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " into " + c.company);
        apitest::ApiFixture fixture;
        if (c.start_month != 1) {
            apitest::exec(fixture.pool(),
                          "INSERT INTO settings (company_id, key, value) VALUES (?1, 'fiscal_year_start_month', ?2)",
                          std::string(c.company), std::to_string(c.start_month));
        }
        auto handler = fixture.handler();
        const std::string bytes = read_data(c.file);
        ASSERT_FALSE(bytes.empty());
        // problems() names why the check cannot run, so a missing xmllint or schema fails here.
        EXPECT_EQ(xaf_schema::problems(bytes), "");
        const auto imported = post(handler, std::string("/api/v1/xaf/import?company_id=") + c.company, form(bytes));
        ASSERT_EQ(imported.status, 200) << imported.body;
        EXPECT_EQ(placed(fixture.pool(), c.company), c.places);
        const std::int32_t first_year = 2025 + (std::string(c.file) == "xaf32_four_week_periods.xaf" ? 1 : 0);
        EXPECT_EQ(trial_balance(fixture.pool(), c.company, first_year), c.balances);
        EXPECT_EQ(count_rows(fixture.pool(),
                             "SELECT COUNT(*) FROM transactions t WHERE t.period_number <> 0 AND NOT EXISTS "
                             "(SELECT 1 FROM fiscal_periods p WHERE p.company_id = t.company_id AND p.fiscal_year = "
                             "t.fiscal_year AND p.period_number = t.period_number AND t.date BETWEEN p.start_date "
                             "AND p.end_date)"),
                  0)
            << "every booking lies in a stored period holding its date";
    }
}

// What the books have no place for is named in the answer: the four-week file carries a cost
// centre on two lines and a project on one; the lines are booked at their amounts in euro. Its
// foreign amount (USD 330.00) is carried beside its line. The August file has none of them.
TEST(XafRoutes, TheAnswerNamesWhatTheBooksDoNotCarry) {
    struct Case {
        const char* file;
        int lines, foreign_currency, cost_centre, project;
    };
    for (const Case& c : {Case{"xaf32_four_week_periods.xaf", 6, 0, 2, 1}, Case{"xaf32_august_year.xaf", 8, 0, 0, 0}}) {
        SCOPED_TRACE(c.file);
        apitest::ApiFixture fixture;
        auto handler = fixture.handler();
        const auto imported = post(handler, "/api/v1/xaf/import?company_id=acme", form(read_data(c.file)));
        ASSERT_EQ(imported.status, 200) << imported.body;
        const auto answer = nlohmann::json::parse(imported.body);
        EXPECT_EQ(answer["foreign_currency_lines_not_carried"], c.foreign_currency);
        EXPECT_EQ(answer["cost_centre_lines_not_carried"], c.cost_centre);
        EXPECT_EQ(answer["project_lines_not_carried"], c.project);
        EXPECT_EQ(answer["transaction_lines"], c.lines);
        EXPECT_EQ(count_rows(fixture.pool(),
                             "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND currency <> 'EUR'"),
                  0);
    }
}

// A line's amount in another currency is booked beside the line's own amount in euro when the
// books can hold it; otherwise the line is booked without it and counted. The four-week file's
// one foreign amount (USD 330.00 beside 300.00) is written in each way in turn.
TEST(XafRoutes, AnAmountInAnotherCurrencyIsCarriedWhereTheBooksCanHoldIt) {
    const std::string file = read_data("xaf32_four_week_periods.xaf");
    const std::string as_written = "<curCode>USD</curCode>\n              <curAmnt>330.00</curAmnt>";
    ASSERT_NE(file.find(as_written), std::string::npos);
    struct Case {
        const char* code;
        const char* amount;
        const char* stored;  // "currency|amount" of the line, "" when none is carried
    };
    for (const Case& c : {
             Case{"USD", "330.00", "USD|330.00"},
             Case{" usd ", "330.00", "USD|330.00"},  // a code as the books write it
             Case{"JPY", "330.00", "JPY|330.00"},    // zeros beyond the yen's no decimals are no value
             Case{"JPY", "330.50", ""},              // more decimals than the currency has
             Case{"USD", "330.005", ""},
             Case{"USD", "-330.00", ""},  // a foreign amount is never below zero, the side is the line's
             Case{"USD", "drie", ""},     // does not read
             Case{"XQZ", "330.00", ""},   // no currency the books know
             Case{"US", "330.00", ""},
         }) {
        SCOPED_TRACE(std::string(c.code) + " " + c.amount);
        std::string bytes = file;
        bytes.replace(bytes.find(as_written), as_written.size(),
                      std::string("<curCode>") + c.code + "</curCode><curAmnt>" + c.amount + "</curAmnt>");
        apitest::ApiFixture fixture;
        auto handler = fixture.handler();
        const auto imported = post(handler, "/api/v1/xaf/import?company_id=acme", form(bytes));
        ASSERT_EQ(imported.status, 200) << imported.body;
        const auto answer = nlohmann::json::parse(imported.body);
        const bool carried = *c.stored != '\0';
        EXPECT_EQ(answer["foreign_currency_lines_not_carried"], carried ? 0 : 1);
        EXPECT_EQ(answer["transaction_lines"], 6);
        const auto stored = text_rows(fixture.pool(),
                                      "SELECT amount, foreign_currency, foreign_amount FROM transaction_lines WHERE "
                                      "company_id = 'acme' AND (foreign_currency IS NOT NULL OR foreign_amount IS "
                                      "NOT NULL)");
        EXPECT_EQ(stored,
                  carried ? std::vector<std::string>{std::string("300.00|") + c.stored} : std::vector<std::string>{});
    }
}

// (relation, invoice) -> open amount of the company's open items of one kind, as the list answers.
std::map<std::pair<std::string, std::string>, std::string> open_items(api::Handler& handler, std::string_view company,
                                                                      std::string_view kind) {
    api::Request request = apitest::make_request(
        "GET", "/api/v1/bank/open-items?company_id=" + std::string(company) + "&kind=" + std::string(kind),
        {{"x-session-id", "sess-admin"}}, "");
    const auto answer = handler(request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::map<std::pair<std::string, std::string>, std::string> out;
    const auto listed = nlohmann::json::parse(answer.body);
    for (const auto& item : listed["items"]) {
        out[{item["relation_id"].is_null() ? "" : item["relation_id"].get<std::string>(),
             item["invoice_ref"].get<std::string>()}] = item["open_amount"].get<std::string>();
    }
    return out;
}

// The file's opening names the invoices still open per customer and supplier: each is carried
// with its relation and amount, so after the year's payments the lists of debtors and creditors
// tie per relation to their accounts (1300: 3000.00 + 1210.00 - 1800.00 - 120.00 = 2290.00; 1600:
// 0.00), and the answer counts them. The line in dollars keeps its 11.00 USD beside it; the lines
// that name the file's own currency need nothing beside theirs.
TEST(XafRoutes, TheOpeningsOpenItemsAreCarriedPerRelation) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    const std::string bytes = read_data("xaf32_opening_items.xaf");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(xaf_schema::problems(bytes), "");  // names why when the check cannot run
    const auto imported = post(handler, "/api/v1/xaf/import?company_id=acme", form(bytes));
    ASSERT_EQ(imported.status, 200) << imported.body;
    const auto answer = nlohmann::json::parse(imported.body);
    EXPECT_EQ(answer["opening_open_items"], 4);
    EXPECT_EQ(answer["opening_open_items_not_carried"], 0);
    EXPECT_EQ(answer["opening_balance_lines"], 4);
    EXPECT_EQ(answer["foreign_currency_lines_not_carried"], 0);
    EXPECT_EQ(text_rows(fixture.pool(),
                        "SELECT amount, foreign_currency, foreign_amount FROM transaction_lines WHERE company_id = "
                        "'acme' AND foreign_currency IS NOT NULL"),
              std::vector<std::string>{"10.00|USD|11.00"});

    const auto balances = trial_balance(fixture.pool(), "acme", 2025);
    EXPECT_EQ(balances.at("1300"), "2290.00");
    EXPECT_EQ(balances.at("1600"), "0.00");
    EXPECT_EQ(balances.at("0500"), "-4100.00");
    using Items = std::map<std::pair<std::string, std::string>, std::string>;
    EXPECT_EQ(open_items(handler, "acme", "debtor"), (Items{{{"D100", "F2024-102"}, "600.00"},
                                                            {{"D200", "F2024-088"}, "480.00"},
                                                            {{"D200", "F2025-001"}, "1210.00"}}));
    EXPECT_EQ(open_items(handler, "acme", "creditor"), Items{});
    EXPECT_EQ(count_rows(fixture.pool(),
                         "SELECT COUNT(*) FROM transaction_lines l JOIN transactions t ON t.company_id = l.company_id "
                         "AND t.id = l.transaction_id WHERE t.company_id = 'acme' AND t.period_number = 0 AND "
                         "l.invoice_ref IS NOT NULL AND l.relation_id IS NOT NULL"),
              4);

    // The company's own file of the year opens another company with the same open items.
    const auto own = exports::build_audit_file(fixture.pool(), "acme", 2025);
    ASSERT_TRUE(own) << own.error().to_string();
    const auto again = post(handler, "/api/v1/xaf/import?company_id=beta", form(*own));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(open_items(handler, "beta", "debtor"), open_items(handler, "acme", "debtor"));
    EXPECT_EQ(trial_balance(fixture.pool(), "beta", 2025), balances);
}

// A company that holds the year before keeps each invoice of it once: the invoice's own booking
// of 2024 is its open item, and the opening's item of it is no second one.
TEST(XafRoutes, AnOpeningItemOfAnInvoiceTheBooksHoldIsNoSecondOpenItem) {
    apitest::ApiFixture fixture;
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'VK', "
                  "'Verkoop', 'Sales')");
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES ('acme', 900, 'VK', 'Catalogus', 10, 2024, '2024-10-02')");
    apitest::exec(fixture.pool(),
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit, relation_id, invoice_ref) VALUES ('acme', 900, 1, '1300', "
                  "'2024-10-02', 'Catalogus', '600.00', 'Debit', 'D200', 'F2024-088'), ('acme', 900, 2, '8000', "
                  "'2024-10-02', 'Catalogus', '600.00', 'Credit', NULL, NULL)");
    auto handler = fixture.handler();
    const auto imported =
        post(handler, "/api/v1/xaf/import?company_id=acme", form(read_data("xaf32_opening_items.xaf")));
    ASSERT_EQ(imported.status, 200) << imported.body;
    using Items = std::map<std::pair<std::string, std::string>, std::string>;
    EXPECT_EQ(open_items(handler, "acme", "debtor"), (Items{{{"D100", "F2024-102"}, "600.00"},
                                                            {{"D200", "F2024-088"}, "480.00"},
                                                            {{"D200", "F2025-001"}, "1210.00"}}));
}

TEST(XafRoutes, TheTwentyFirstAttemptOfACallerIsRefusedPerScope) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    const std::string empty = form("");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(post(handler, "/api/v1/xaf/peek?company_id=acme", empty).status, 400);
    }
    const auto limited = post(handler, "/api/v1/xaf/peek?company_id=acme", empty);
    EXPECT_EQ(limited.status, 429);
    EXPECT_NE(limited.body.find("error.xaf.rate_limited"), std::string::npos) << limited.body;
    // Imports are their own scope, and another caller has attempts of its own.
    EXPECT_EQ(post(handler, "/api/v1/xaf/import?company_id=acme", empty).status, 400);
    EXPECT_EQ(post(handler, "/api/v1/xaf/peek?company_id=acme", empty, "sess-clerk").status, 400);
}

}  // namespace
