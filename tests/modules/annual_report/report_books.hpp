#pragma once
// The books of one small company of the annual report tests, laid down row by row, and the three
// readings of its year: the report's data set with the result posted to the equity, the text of
// its PDF and the ledger's own balance sheet.

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/api_fixture.hpp"
#include "support/pdf_text.hpp"

namespace report_books {

// Keys in the order the answers write them.
using json = nlohmann::ordered_json;

inline api::Response call(api::Handler& handler, std::string method, std::string target, std::string session) {
    auto request = apitest::make_request(std::move(method), std::move(target), {{"x-session-id", std::move(session)}});
    return handler(request);
}

// One booking line: account, amount, "Debit" or "Credit".
using Line = std::tuple<std::string, std::string, std::string>;

class Books {
public:
    explicit Books(sqlite::Pool& pool) : pool_(pool) {}

    void accounts(std::initializer_list<std::tuple<std::string, std::string, std::string>> rows) {
        for (const auto& [id, description, type] : rows) {
            apitest::exec(pool_,
                          "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', "
                          "?1, ?2, ?3)",
                          id, description, type);
        }
    }
    void category(const std::string& id, const std::string& category) {
        apitest::exec(pool_, "UPDATE ledger_accounts SET category = ?2 WHERE company_id = 'acme' AND id = ?1", id,
                      category);
    }
    // A posted booking; period 0 is the opening of the year. Its id follows the company's last and
    // lies above the few the ledger's writer numbers in a test (a year-end close's bookings).
    void book(int period, const std::string& date, const std::vector<Line>& lines) {
        auto last =
            pool_.query_optional("SELECT MAX(COALESCE(MAX(id), 0), 1000) FROM transactions WHERE company_id = 'acme'");
        ASSERT_TRUE(last && last->has_value());
        const std::int64_t id = (*last)->get_at<std::int64_t>(0).value_or(0) + 1;
        const std::int32_t year = std::stoi(date.substr(0, 4));
        apitest::exec(pool_,
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date, is_posted) VALUES ('acme', ?1, ?2, 'boeking', ?3, ?4, ?5, 1)",
                      id, period == 0 ? "BEGIN" : "MEMO", period, year, date);
        int number = 0;
        for (const auto& [account, amount, side] : lines) {
            apitest::exec(pool_,
                          "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                          "effective_date, description, amount, debit_credit) VALUES ('acme', ?1, ?2, ?3, ?4, '', "
                          "?5, ?6)",
                          id, ++number, account, date, amount, side);
        }
    }
    void section(int id, const std::string& parent, const std::string& label, std::initializer_list<std::string> mapped,
                 bool calculated = false) {
        apitest::exec(pool_,
                      "INSERT INTO annual_report_sections (id, company_id, parent, sort_order, label, show_detail, "
                      "calculated) VALUES (?1, 'acme', ?2, ?1, ?3, 1, ?4)",
                      id, parent, label, calculated ? 1 : 0);
        for (const auto& account : mapped) {
            apitest::exec(pool_,
                          "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) VALUES "
                          "(?1, 'acme', ?2)",
                          id, account);
        }
    }

private:
    sqlite::Pool& pool_;
};

// The three readings of one company's year: the data set with the result posted to the equity,
// the PDF's text and the ledger's balance sheet at the year's end.
struct Readings {
    json data;
    std::string pdf;
    json sheet;
};

inline Readings read_year(apitest::ApiFixture& fixture, int year) {
    auto handler = fixture.handler();
    const std::string query = "?company_id=acme&fiscal_year=" + std::to_string(year) + "&post_result_destination=true";
    Readings readings;
    auto data = call(handler, "GET", "/api/v1/annual-report/generate" + query, "sess-reader");
    EXPECT_EQ(data.status, 200) << data.body;
    readings.data = json::parse(data.body);
    auto pdf = call(handler, "GET", "/api/v1/annual-report/pdf" + query, "sess-reader");
    EXPECT_EQ(pdf.status, 200) << pdf.body;
    auto text = test_support::pdf_text(pdf.body);
    EXPECT_TRUE(text) << "pdftotext is not installed (scripts/install-deps installs it)";
    readings.pdf = text.value_or("");
    auto sheet =
        call(handler, "GET", "/api/v1/reports/balance-sheet?company_id=acme&date=" + std::to_string(year) + "-12-31",
             "sess-reader");
    EXPECT_EQ(sheet.status, 200) << sheet.body;
    readings.sheet = json::parse(sheet.body);
    return readings;
}

// The printed lines that hold the label, in order.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& label) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(label) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

// Each label printed on some line together with its amount, in the order given.
inline void expect_printed(const std::string& text, const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [label, amount] : rows) {
        bool seen = false;
        for (const auto& line : lines_with(text, label)) seen = seen || line.find(amount) != std::string::npos;
        EXPECT_TRUE(seen) << "\"" << label << "\" with " << amount << " not in:\n" << text;
    }
}

inline const json& section_of(const json& group, const std::string& label) {
    for (const auto& section : group["sections"]) {
        if (section["label"] == label) return section;
    }
    static const json none;
    ADD_FAILURE() << "no section " << label << " in " << group.dump();
    return none;
}

}  // namespace report_books
