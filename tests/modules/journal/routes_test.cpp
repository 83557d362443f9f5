// Booking routes driven through the whole API where a case file cannot show the fault: the
// printout read back by poppler, and two reversals of one booking racing each other.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/api_fixture.hpp"
#include "support/pdf_text.hpp"

namespace {

// The description is spliced into the JSON unescaped, so a caller may pass no quote, backslash or
// control character. Debit and credit are both 1210.50, so the booking balances, and period 3 of
// 2024 agrees with the date in March. The accents in the line texts are there to be looked for in
// the printout.
std::string book_body(std::string_view description) {
    return std::string(R"({"company_id":"default","id":0,"journal_id":"MEMO","description":")") +
           std::string(description) +
           R"(","period_number":3,"fiscal_year":2024,"date":"2024-03-15","lines":[)"
           R"({"line_nr":1,"account_id":"4000","effective_date":"2024-03-15","description":"Inkoop bij Zoë","amount":"1210.50","debit_credit":"Debit"},)"
           R"({"line_nr":2,"account_id":"1600","effective_date":"2024-03-15","description":"Crediteur Café","amount":"1210.50","debit_credit":"Credit"}]})";
}

// The memorial journal MEMO the bookings go to, in company "default".
void add_memo_journal(apitest::ApiFixture& fixture) {
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('default', 'MEMO', "
                  "'Memoriaal', 'Memorial')");
}

// The accounts book_body's lines name, and the journal MEMO, in company "default".
void add_book_body_accounts(apitest::ApiFixture& fixture) {
    apitest::exec(fixture.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', '4000', "
                  "'Inkoop', 'ProfitLoss'), ('default', '1600', 'Crediteuren', 'Balance')");
    add_memo_journal(fixture);
}

// Sends one request straight to the handler as an administrator's session, with no network in
// between. The arguments are taken by value because the request takes them over.
api::Response call(api::Handler& handler, std::string method, std::string target, std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
    // Tested before the body is moved into the request; after the move its emptiness would tell
    // nothing.
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    return handler(request);
}

using test_support::pdf_text;

TEST(TransactionPdf, PopplerReadsTheBookingsLines) {
    // The shell's exit status is non-zero when the tool is not found. FAIL also returns from the
    // test, so a machine without the tool gets a red test instead of one that quietly checks
    // nothing.
    if (std::system("command -v pdftotext > /dev/null 2>&1") != 0)
        FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
    apitest::ApiFixture fixture;
    add_book_body_accounts(fixture);
    auto handler = fixture.handler();
    auto booked = call(handler, "POST", "/api/v1/journals/book", book_body("Inkoop ijzerwaren"));
    ASSERT_EQ(booked.status, 200) << booked.body;
    // The fixture is new to this test and holds one booking, which is expected under number 1.
    auto pdf = call(handler, "GET", "/api/v1/transactions/pdf?id=1");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    auto text = pdf_text(pdf.body);
    ASSERT_TRUE(text) << "pdftotext refused the file";
    for (const char* expected :
         {"Mijn Administratie", "Boeking #1", "Datum: 2024-03-15", "Dagboek: MEMO", "Omschrijving: Inkoop ijzerwaren",
          "4000", "Inkoop bij Zoë", "1600", "Crediteur Café", "1210.50", "Totaal"}) {
        EXPECT_NE(text->find(expected), std::string::npos) << expected << " not in:\n" << *text;
    }
}

TEST(Reversal, TwoAtOnceReverseTheBookingOnce) {
    apitest::ApiFixture fixture;
    add_book_body_accounts(fixture);
    auto handler = fixture.handler();
    // Two threads may happen to run one after the other, so a single round could miss the race.
    // Five rounds on the same database give it more chances, each with a fresh booking to reverse.
    for (int round = 1; round <= 5; ++round) {
        auto booked = call(handler, "POST", "/api/v1/journals/book?force=true", book_body("Dubbel"));
        ASSERT_EQ(booked.status, 200) << booked.body;
        // Taken from the reply, not from the round: reversals are rows in transactions too, so the
        // round's count need not be the booking's number.
        const auto source = nlohmann::json::parse(booked.body)["id"].get<std::int64_t>();
        const std::string body = R"({"id":)" + std::to_string(source) + "}";
        api::Response first;
        api::Response second;
        // Each thread writes a response of its own and only reads the shared body. Both are joined
        // before the responses are read, so the test itself adds no data race.
        std::thread a([&] { first = call(handler, "POST", "/api/v1/transactions/reverse", body); });
        std::thread b([&] { second = call(handler, "POST", "/api/v1/transactions/reverse", body); });
        a.join();
        b.join();
        // The comparisons add up as 0 or 1 each: a sum of 2 means both reversals went through, 0
        // that neither did. Which of the two wins is left open.
        EXPECT_EQ((first.status == 200) + (second.status == 200), 1) << first.body << " / " << second.body;
        // Counts the stored reversals as well, since a reply could report a refusal after its row
        // was written.
        auto count = fixture.pool().query_optional("SELECT COUNT(*) FROM transactions WHERE reverses_id = ?1", source);
        ASSERT_TRUE(count && *count);
        EXPECT_EQ((*count)->get_at<std::int64_t>(0).value(), 1);
    }
}

// More accounts than one look-up statement takes: every missing one is still named, and an
// import whose accounts all exist is booked.
TEST(ImportEntries, AccountsBeyondOneLookUpStatement) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    add_memo_journal(fixture);
    constexpr int accounts = 1203;
    // Counting from 10000 gives every id the same width, A10000 to A11202. Number 777 is left out,
    // so A10777 is the one account missing.
    for (int i = 0; i < accounts; ++i) {
        if (i == 777) continue;
        auto added = fixture.pool().execute(
            "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', ?1, 'x', "
            "'Balance')",
            "A" + std::to_string(10000 + i));
        ASSERT_TRUE(added);
    }
    // Makes 1202 debit lines of 1 and a last credit line of 1202, so the entry balances and a
    // missing account is its only fault. The loop stops one short because the last line takes no
    // trailing comma. Lines follow the account numbers, which is why A10777 stands at line_index
    // 777.
    const auto entry = [&] {
        std::string lines;
        for (int i = 0; i + 1 < accounts; ++i) {
            lines += R"({"account_id":"A)" + std::to_string(10000 + i) + R"(","debit":"1"},)";
        }
        lines += R"({"account_id":"A)" + std::to_string(10000 + accounts - 1) + R"(","credit":")" +
                 std::to_string(accounts - 1) + R"("})";
        return R"({"entries":[{"date":"2024-01-02","description":"veel","lines":[)" + lines + "]}]}";
    };
    auto refused = call(handler, "POST", "/api/v1/journals/import-entries", entry());
    // Faults in the entries come back in the body under status 200, so the status alone does not
    // tell a refusal from a booking.
    ASSERT_EQ(refused.status, 200) << refused.body;
    EXPECT_EQ(
        refused.body,
        R"({"status":"validation_error","errors":[{"entry_index":0,"line_index":777,"message":"account 'A10777' does not exist"}]})");
    auto added = fixture.pool().execute(
        "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', 'A10777', 'x', "
        "'Balance')");
    ASSERT_TRUE(added);
    auto booked = call(handler, "POST", "/api/v1/journals/import-entries", entry());
    // The same entry now passes, and its id 1 shows that the refused attempt left no booking
    // behind and used up no number.
    EXPECT_EQ(booked.body, R"({"status":"created","count":1,"ids":[1]})");
}

}  // namespace
