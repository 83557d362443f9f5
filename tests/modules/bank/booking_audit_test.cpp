// A booked bank line has its audit row in the booking's own transaction: with the request log
// dropping every row (a crash right behind the answer), the row is there all the same.
#include <gtest/gtest.h>

#include "support/api_fixture.hpp"

namespace {

// A query that fails or yields no row records a test failure and gives -1. No real COUNT(*) is
// negative, so the caller's comparison fails as well instead of passing by chance.
std::int64_t count(sqlite::Pool& pool, std::string_view sql) {
    auto row = pool.query_optional(sql);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
}

TEST(BankBookingAudit, TheRequestRowCommitsWithTheFirstBookedLine) {
    apitest::ApiFixture fixture;
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'BNK', 'Bank', "
                  "'Bank')");
    apitest::exec(fixture.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '1100', "
                  "'Bank', 'Balance'), ('acme', '4000', 'Kosten', 'ProfitLoss')");
    const auto handler = fixture.handler_without_request_log();
    // The raw JSON opens the entries array and the "]}" closes it, so entries must be bare objects
    // joined by commas. The session sess-clerk belongs to the user the audit query below looks for
    // as u_clerk.
    const auto book = [&](std::string entries) {
        auto request = apitest::make_request(
            "POST", "/api/v1/bank/book?company_id=acme",
            {{"x-session-id", "sess-clerk"}, {"content-type", "application/json"}},
            R"({"company_id":"acme","journal_id":"BNK","bank_account_id":"1100","fiscal_year":2024,"entries":[)" +
                entries + "]}");
        return handler(request);
    };
    const std::string line =
        R"({"date":"2024-03-16","amount":"12.50","credit_debit":"Debit","description":"Koffie","counter_account_id":"4000"})";
    const std::string bad_date =
        R"({"date":"2024-13-01","amount":"5","credit_debit":"Debit","description":"fout","counter_account_id":"4000"})";

    struct Case {
        const char* name;
        std::string entries;
        std::uint16_t status;
        std::int64_t transactions;  // in all, after the request
        std::int64_t rows;          // request rows of /bank/book in all, after the request
    };
    // The cases share one database and run in this order, so the counts are running totals: 0+2
    // transactions, then 2+1, then 3+0, with 1, 2 and 2 audit rows. A case moved or added shifts
    // the numbers of those after it. The second request answers 400 and still adds one of each,
    // since its first line stays booked.
    const Case cases[] = {
        {"two lines: one row for the request", line + "," + line, 200, 2, 1},
        {"a line, then a refusal: the booked line keeps its row", line + "," + bad_date, 400, 3, 2},
        {"a refusal first: nothing booked, no row", bad_date + "," + line, 400, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = book(c.entries);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(count(fixture.pool(), "SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), c.transactions);
        // The ? is an ordinary character in LIKE and the % takes in the query string, so rows of
        // other paths are not counted.
        EXPECT_EQ(count(fixture.pool(),
                        "SELECT COUNT(*) FROM audit_log WHERE company_id = 'acme' AND user_id = 'u_clerk' AND "
                        "action = 'POST' AND details LIKE 'POST /api/v1/bank/book?%'"),
                  c.rows);
    }
}

}  // namespace
