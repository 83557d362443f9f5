// One year of books run three times: in a company whose fiscal year is the calendar year, and with
// every date moved on by six and by three months in companies whose years start in July and in
// April. What goes by the fiscal year (the reports of the year and its periods, the trends, the
// checklist, the to-dos and deadlines of a quarterly and a monthly filer, the budget, the
// depreciation, the investment deduction and the close) answers the same once its dates are moved
// back; what the law ties to the calendar (the ICP quarter, the small-business threshold) follows
// the calendar, worked out by hand below.
//
// Fiscal month f (1..12) of fiscal year 2025, f = the calendar month in the calendar company:
//   day 1 (f = 1)  capital        1100 D 1000.00           / 99997 C 1000.00
//   day 10         sale           1300 D 121.00 * f        / 8000 C 100.00 * f, 1500 C 21.00 * f
//   day 15         costs          4000 D 40.00 * f         / 1100 C 40.00 * f
//   day 20         receipt        1100 D 121.00 * f        / 1300 C 121.00 * f, none in f = 6 and 11
//   day 12 (f = 5) ICP supply     1300 D 500.00            / 80003 C 500.00, both to R_DE
// a machine of 6000.00 bought on day 10 of f = 3, five years; a budget of 50.00 a month on 4000.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "support/api_fixture.hpp"

namespace {

using Answer = nlohmann::json;

// A company and how far its fiscal year starts after January.
struct CompanyLayout {
    std::string company;
    unsigned start_month;
    int shift;  // months
};
const std::array<CompanyLayout, 3> company_layouts = {{{"acme", 1, 0}, {"beta", 7, 6}, {"gamma", 4, 3}}};

// The day of fiscal year 2025's month `f` (1..13, 13 the first of the next year), moved on by the
// layout's months: the last day of a month stays the last day.
core::Date moved(const CompanyLayout& layout, int f, unsigned day) {
    const auto base = *core::Date::from_ymd(2025 + (f - 1) / 12, static_cast<unsigned>((f - 1) % 12 + 1), 1);
    const auto month = *base.add_months(layout.shift);
    return *core::Date::from_ymd(month.year(), month.month(),
                                 std::min(day, core::Date::days_in_month(month.year(), month.month())));
}
std::string moved_text(const CompanyLayout& layout, int f, unsigned day) { return moved(layout, f, day).to_string(); }

// A day moved back by `shift` months, the last day of a month kept the last day.
std::string moved_back(const core::Date& day, int shift) {
    const auto first = *core::Date::from_ymd(day.year(), day.month(), 1);
    const auto month = *first.add_months(-shift);
    const unsigned last = core::Date::days_in_month(month.year(), month.month());
    const bool month_end = day.day() == core::Date::days_in_month(day.year(), day.month());
    return core::Date::from_ymd(month.year(), month.month(), month_end ? last : std::min(day.day(), last))->to_string();
}

constexpr std::array<std::string_view, 12> short_month_names = {"jan", "feb", "mrt", "apr", "mei", "jun",
                                                                "jul", "aug", "sep", "okt", "nov", "dec"};

// The answer as the calendar company would give it: every day and month name moved back, the
// numbers given out by the database (ids), the names and the instant of the answer left out.
Answer as_calendar(const Answer& value, int shift) {
    if (value.is_object()) {
        Answer out = Answer::object();
        for (const auto& [key, member] : value.items()) {
            if (key == "id" || key == "result_booking_id" || key == "transaction_id" || key == "company_id" ||
                key == "company_name" || key == "asset_id" || key == "created_at" || key == "updated_at" ||
                key == "generated_at") {
                continue;
            }
            out[key] = as_calendar(member, shift);
        }
        return out;
    }
    if (value.is_array()) {
        Answer out = Answer::array();
        for (const auto& member : value) out.push_back(as_calendar(member, shift));
        return out;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() == 10) {
            if (const auto day = core::Date::parse(text)) return moved_back(*day, shift);
        }
        for (std::size_t m = 0; m < short_month_names.size(); ++m) {
            if (text == short_month_names[m])
                return std::string(short_month_names[(m + 12 - static_cast<std::size_t>(shift % 12)) % 12]);
        }
    }
    return value;
}

// A to-do's calendar period (year and quarter or month) moved back to the calendar company's.
Answer period_as_calendar(const Answer& params, int shift) {
    if (!params.is_object() || !params.contains("year")) return params;
    const bool monthly = params.contains("month");
    const int number = params.value(monthly ? "month" : "quarter", 0);
    const unsigned first_month = monthly ? static_cast<unsigned>(number) : static_cast<unsigned>((number - 1) * 3 + 1);
    const auto first = core::Date::from_ymd(params.value("year", 0), first_month, 1);
    if (!first) return params;
    const auto back = *first->add_months(-shift);
    return monthly ? Answer{{"year", back.year()}, {"month", back.month()}}
                   : Answer{{"year", back.year()}, {"quarter", (back.month() - 1) / 3 + 1}};
}

class ShiftedYear : public ::testing::Test {
protected:
    void SetUp() override {
        auto& pool = fixture.pool();
        apitest::exec(pool, "UPDATE sessions SET expires_at = '2099-12-31T00:00:00Z'");
        apitest::exec(pool, "INSERT OR IGNORE INTO companies (id, name) VALUES ('gamma', 'Gamma')");
        for (const CompanyLayout& layout : company_layouts) book(layout);
    }

    void book(const CompanyLayout& layout) {
        auto& pool = fixture.pool();
        const std::string& c = layout.company;
        apitest::exec(pool, "INSERT INTO settings (company_id, key, value) VALUES (?1, 'fiscal_year_start_month', ?2)",
                      c, std::to_string(layout.start_month));
        apitest::exec(pool, "INSERT INTO settings (company_id, key, value) VALUES (?1, 'icp_goods_accounts', '80003')",
                      c);
        apitest::exec(pool,
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES (?1, '0200', "
                      "'Machines', 'Balance'), (?1, '0290', 'Afschrijving machines', 'Balance'), (?1, '1100', "
                      "'Bank', 'Balance'), (?1, '1300', 'Debiteuren', 'Balance'), (?1, '1500', 'Af te dragen btw', "
                      "'Balance'), (?1, '4000', 'Kosten', 'ProfitLoss'), (?1, '4800', 'Afschrijvingskosten', "
                      "'ProfitLoss'), (?1, '8000', 'Omzet', 'ProfitLoss'), (?1, '80003', 'Omzet ICP', "
                      "'ProfitLoss'), (?1, '99998', 'Resultaat', 'ProfitLoss'), (?1, '99997', 'Eigen vermogen', "
                      "'Balance')",
                      c);
        apitest::exec(pool,
                      "INSERT INTO journals (company_id, id, description, journal_type) VALUES (?1, 'BNK', 'Bank', "
                      "'Bank'), (?1, 'VK', 'Verkoop', 'Sales'), (?1, 'INK', 'Inkoop', 'Purchase'), (?1, 'MEMO', "
                      "'Memoriaal', 'Memorial')",
                      c);
        apitest::exec(pool,
                      "INSERT INTO relations (company_id, id, name, tax_registration_country, tax_ident) VALUES "
                      "(?1, 'R_DE', 'Deutsche GmbH', 'DE', 'DE123456789')",
                      c);
        // Ids far above the company's booking numbers, which the bookings made later take.
        std::int64_t id = 900000;
        const auto entry = [&](std::string_view journal, int f, unsigned day,
                               std::vector<std::array<std::string, 4>> lines) {
            ++id;
            const std::string date = moved_text(layout, f, day);
            apitest::exec(pool,
                          "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                          "fiscal_year, date) VALUES (?1, ?2, ?3, ?4, ?5, 2025, ?6)",
                          c, id, std::string(journal), std::string(journal) + " " + std::to_string(f), f, date);
            std::int64_t nr = 0;
            for (const auto& [account, amount, side, relation] : lines) {
                apitest::exec(pool,
                              "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                              "effective_date, description, amount, debit_credit, relation_id) VALUES (?1, ?2, ?3, "
                              "?4, ?5, 'regel', ?6, ?7, NULLIF(?8, ''))",
                              c, id, ++nr, account, date, amount, side, relation);
            }
        };
        const auto cents = [](int units) { return std::to_string(units) + ".00"; };
        entry("MEMO", 1, 1, {{"1100", "1000.00", "Debit", ""}, {"99997", "1000.00", "Credit", ""}});
        for (int f = 1; f <= 12; ++f) {
            entry("VK", f, 10,
                  {{"1300", cents(121 * f), "Debit", ""},
                   {"8000", cents(100 * f), "Credit", ""},
                   {"1500", cents(21 * f), "Credit", ""}});
            entry("INK", f, 15, {{"4000", cents(40 * f), "Debit", ""}, {"1100", cents(40 * f), "Credit", ""}});
            if (f != 6 && f != 11) {
                entry("BNK", f, 20, {{"1100", cents(121 * f), "Debit", ""}, {"1300", cents(121 * f), "Credit", ""}});
            }
            apitest::exec(pool,
                          "INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount, updated_at) "
                          "VALUES (?1, 2025, '4000', ?2, '50.00', 'x')",
                          c, f);
        }
        entry("VK", 5, 12, {{"1300", "500.00", "Debit", "R_DE"}, {"80003", "500.00", "Credit", "R_DE"}});
        const Answer asset = {{"company_id", c},
                              {"description", "Machine"},
                              {"purchase_date", moved_text(layout, 3, 10)},
                              {"purchase_price", "6000.00"},
                              {"depreciation_years", 5},
                              {"asset_account_id", "0200"},
                              {"accumulated_depreciation_account_id", "0290"},
                              {"expense_account_id", "4800"}};
        const auto created = call("POST", "/api/v1/annual-report/fixed-assets", asset.dump());
        ASSERT_EQ(created.status, 200) << created.body;
    }

    api::Response call(const std::string& method, const std::string& target, const std::string& body = "") {
        std::vector<std::pair<std::string, std::string>> headers = {{"x-session-id", "sess-admin"}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        api::Request request = apitest::make_request(method, target, headers, body);
        return fixture.handler()(request);
    }

    Answer answer(const std::string& method, const std::string& target, const std::string& body = "") {
        const auto response = call(method, target, body);
        EXPECT_EQ(response.status, 200) << method << " " << target << ": " << response.body;
        return Answer::parse(response.body, nullptr, false);
    }

    // The answers of `targets` ("METHOD /path?", the company appended) of every layout, moved back,
    // each equal to the calendar company's. The clock stands on day `today_day` of fiscal month
    // `today_f` of each company.
    void expect_same(const std::vector<std::string>& targets, int today_f = 13, unsigned today_day = 15) {
        std::vector<Answer> calendar;
        for (const CompanyLayout& layout : company_layouts) {
            auto clock = core::clock::set_for_testing(core::DateTime::from_date(moved(layout, today_f, today_day)));
            for (std::size_t t = 0; t < targets.size(); ++t) {
                // "METHOD /path?query&" and, after a '|', a body in which {company} names the company.
                const auto space = targets[t].find(' ');
                const auto bar = targets[t].find('|');
                const std::string method = targets[t].substr(0, space);
                const std::string target =
                    targets[t].substr(space + 1, bar == std::string::npos ? std::string::npos : bar - space - 1) +
                    "company_id=" + layout.company;
                std::string body = bar == std::string::npos ? "" : targets[t].substr(bar + 1);
                if (const auto at = body.find("{company}"); at != std::string::npos) {
                    body.replace(at, 9, layout.company);
                }
                Answer got = as_calendar(answer(method, target, body), layout.shift);
                if (layout.shift == 0) {
                    calendar.push_back(std::move(got));
                } else {
                    EXPECT_EQ(got, calendar[t]) << layout.company << ": " << targets[t];
                }
            }
        }
    }

    // The company's to-do list with each unfiled return's period moved back to the calendar's.
    Answer todo_as_calendar(const CompanyLayout& layout) {
        Answer items = answer("GET", "/api/v1/action-items?company_id=" + layout.company)["items"];
        for (auto& item : items) {
            if (item.value("type", "") == "vat_not_filed") {
                item["title_params"] = period_as_calendar(item["title_params"], layout.shift);
            }
        }
        return items;
    }

    Answer deadline_of(const CompanyLayout& layout) {
        const Answer dashboard = answer("GET", "/api/v1/companies/dashboard");
        for (const auto& item : dashboard["items"]) {
            if (item.value("id", "") == layout.company) return item["vat_deadline_days"];
        }
        return "not listed";
    }

    // Marks filed the calendar periods of fiscal months (monthly) or quarters holding the
    // fiscal months `first`..`last`, in the layout's calendar.
    void file_returns(const CompanyLayout& layout, bool monthly, int first, int last) {
        apitest::exec(fixture.pool(), "DELETE FROM vat_return_status WHERE company_id = ?1", layout.company);
        for (int f = first; f <= last; f += monthly ? 1 : 3) {
            const auto day = moved(layout, f, 1);
            apitest::exec(fixture.pool(),
                          "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          layout.company, day.year(), std::string(monthly ? "month" : "quarter"),
                          monthly ? day.month() : (day.month() - 1) / 3 + 1);
        }
    }

    apitest::ApiFixture fixture;
};

TEST_F(ShiftedYear, TheReportsOfTheFiscalYearAndItsPeriodsAnswerAlike) {
    expect_same(
        {"GET /api/v1/reports/trial-balance?fiscal_year=2025&", "GET /api/v1/reports/balance-sheet?fiscal_year=2025&",
         "GET /api/v1/reports/profit-loss?fiscal_year=2025&", "GET /api/v1/reports/annual-accounts?fiscal_year=2025&",
         "GET /api/v1/reports/debtors?fiscal_year=2025&", "GET /api/v1/reports/stats?fiscal_year=2025&",
         "GET /api/v1/reports/monthly-trend?fiscal_year=2025&", "GET /api/v1/reports/liquidity-trend?fiscal_year=2025&",
         "GET /api/v1/reports/missing-bookings?fiscal_year=2025&",
         "GET /api/v1/reports/comparison?year1=2025&year2=2024&", "GET /api/v1/budgets/variance?year=2025&",
         "POST /api/v1/budgets/send-alerts?|{\"company_id\":\"{company}\",\"year\":2025,\"dry_run\":true}"},
        13, 15);
    // Unasked, the year is the one holding today: in fiscal month 8 that is 2025, seven periods
    // ended, the bank journal empty in the sixth.
    expect_same(
        {"GET /api/v1/reports/monthly-trend?", "GET /api/v1/reports/missing-bookings?",
         "GET /api/v1/reports/profit-loss?", "GET /api/v1/reports/stats?", "GET /api/v1/reports/liquidity-trend?",
         "POST /api/v1/budgets/send-alerts?|{\"company_id\":\"{company}\",\"year\":2025,\"dry_run\":true}"},
        8, 15);
    // What they answer alike is what was booked: the bank missed the sixth period, and by the end
    // of the year the eleventh too.
    for (const CompanyLayout& layout : company_layouts) {
        auto clock = core::clock::set_for_testing(core::DateTime::from_date(moved(layout, 8, 15)));
        const Answer early = answer("GET", "/api/v1/reports/missing-bookings?company_id=" + layout.company);
        EXPECT_EQ(early["count"], 1) << layout.company;
        EXPECT_EQ(early["items"][0]["period_number"], 6) << layout.company;
        clock.set(core::DateTime::from_date(moved(layout, 13, 15)));
        const Answer late =
            answer("GET", "/api/v1/reports/missing-bookings?fiscal_year=2025&company_id=" + layout.company);
        EXPECT_EQ(late["count"], 2) << layout.company;
    }
}

TEST_F(ShiftedYear, TheDepreciationTheDeductionAndTheCloseAnswerAlike) {
    expect_same({"GET /api/v1/annual-report/fixed-assets?",
                 "POST /api/v1/annual-report/fixed-assets/calculate-depreciation?year=2025&",
                 "GET /api/v1/annual-report/fixed-assets/kia?year=2025&", "GET /api/v1/yearend/2025/checklist?"});
    expect_same({"POST /api/v1/annual-report/fixed-assets/post-depreciation?year=2025&"});
    expect_same({"POST /api/v1/yearend/2025/close?", "GET /api/v1/reports/trial-balance?fiscal_year=2026&",
                 "GET /api/v1/reports/balance-sheet?fiscal_year=2026&", "GET /api/v1/yearend/status?",
                 "GET /api/v1/yearend/2025/checklist?"});
    // In the eighth month of the next year the closed year asks nothing more and the year under
    // way is not overdue for its close; its first six periods are overdue for theirs alike. The
    // year's returns are filed (which ended calendar quarters a reminder still lists is the
    // calendar's), and a dormant bank counts calendar days, which months of other lengths differ in.
    for (const CompanyLayout& layout : company_layouts) {
        apitest::exec(fixture.pool(),
                      "INSERT INTO fiscal_years (company_id, year, start_date, end_date, closed) VALUES (?1, 2025, ?2, "
                      "?3, 1), (?1, 2026, ?4, ?5, 0)",
                      layout.company, moved_text(layout, 1, 1), moved_text(layout, 12, 31), moved_text(layout, 13, 1),
                      moved_text(layout, 24, 31));
        file_returns(layout, false, 1, 12);
    }
    Answer calendar;
    for (const CompanyLayout& layout : company_layouts) {
        auto clock = core::clock::set_for_testing(core::DateTime::from_date(moved(layout, 20, 15)));
        Answer todo = as_calendar(todo_as_calendar(layout), layout.shift);
        for (auto& item : todo) {
            if (item.value("type", "") == "dormant_bank") item["title_params"].erase("days");
        }
        if (layout.shift == 0) {
            calendar = std::move(todo);
            for (const auto& item : calendar) EXPECT_NE(item.value("type", ""), "year_not_closed");
        } else {
            EXPECT_EQ(todo, calendar) << layout.company;
        }
    }
}

TEST_F(ShiftedYear, TheToDosAndDeadlinesOfAQuarterlyAndAMonthlyFilerAnswerAlike) {
    // On day 15 of the month after the year, a quarterly filer with the first three quarters
    // filed has the last one due, and is reminded in its month (January 31, July 31, April 30);
    // a monthly filer with eleven months filed has the twelfth due at the same day.
    const std::array<std::int64_t, 3> days = {16, 16, 15};
    for (const bool monthly : {false, true}) {
        Answer calendar;
        for (std::size_t l = 0; l < company_layouts.size(); ++l) {
            const CompanyLayout& layout = company_layouts[l];
            file_returns(layout, monthly, 1, monthly ? 11 : 7);
            auto clock = core::clock::set_for_testing(core::DateTime::from_date(moved(layout, 13, 15)));
            Answer todo = todo_as_calendar(layout);
            if (l == 0) {
                calendar = todo;
                const Answer expected =
                    monthly ? Answer{{"year", 2025}, {"month", 12}} : Answer{{"year", 2025}, {"quarter", 4}};
                bool found = false;
                for (const auto& item : todo) {
                    if (item.value("type", "") != "vat_not_filed") continue;
                    found = true;
                    EXPECT_EQ(item["title_params"], expected);
                    EXPECT_EQ(item["severity"], "attention");
                }
                EXPECT_TRUE(found) << todo.dump();
            } else {
                EXPECT_EQ(todo, calendar) << layout.company << (monthly ? " monthly" : " quarterly");
            }
            EXPECT_EQ(deadline_of(layout), days[l]) << layout.company << (monthly ? " monthly" : " quarterly");
            // The checklist counts the fiscal year's calendar months and quarters the returns
            // cover: three quarters hold nine months, eleven months the first three quarters.
            const Answer step =
                answer("GET", "/api/v1/yearend/2025/checklist?company_id=" + layout.company)["steps"][6];
            EXPECT_EQ(step["auto_detail"], (Answer{{"quarters_filed", 3}, {"months_filed", monthly ? 11 : 9}}))
                << layout.company;
        }
    }
}

TEST_F(ShiftedYear, TheIcpQuarterAndTheSmallBusinessThresholdFollowTheCalendar) {
    // The ICP supply of fiscal month 5 is May, November and August 2025: quarter 2, 4 and 3.
    const std::array<int, 3> quarters = {2, 4, 3};
    for (std::size_t l = 0; l < company_layouts.size(); ++l) {
        const CompanyLayout& layout = company_layouts[l];
        for (int quarter = 1; quarter <= 4; ++quarter) {
            const Answer icp = answer("GET", "/api/v1/vat/icp?year=2025&quarter=" + std::to_string(quarter) +
                                                 "&company_id=" + layout.company);
            EXPECT_EQ(icp["grand_total"], quarter == quarters[l] ? "500.00" : "0.00")
                << layout.company << " quarter " << quarter;
        }
    }
    // Turnover of calendar 2025 and 2026 (8000 and 80003): the calendar company holds 100.00 x
    // (1 + ... + 12) + 500.00 = 8300.00 in 2025; the July company months 1 to 6 in 2025 (2100.00 +
    // 500.00) and 7 to 12 in 2026 (5700.00); the April company months 1 to 9 in 2025 (4500.00 +
    // 500.00) and 10 to 12 in 2026 (3300.00).
    const std::array<std::array<const char*, 2>, 3> turnover = {
        {{"8300.00", "0"}, {"2600.00", "5700.00"}, {"5000.00", "3300.00"}}};
    for (std::size_t l = 0; l < company_layouts.size(); ++l) {
        for (int year = 2025; year <= 2026; ++year) {
            const Answer status = answer(
                "GET", "/api/v1/kor/status?year=" + std::to_string(year) + "&company_id=" + company_layouts[l].company);
            EXPECT_EQ(status["ytd_revenue"], turnover[l][year - 2025]) << company_layouts[l].company << " " << year;
        }
    }
}

}  // namespace
