// A question posted into the company its body names: the gate judged only the request's own
// company, so the company rule judges the named one before anything is written there, a writer
// who may not open it and one who only reads there included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_fixture.hpp"

namespace {

api::Response send(apitest::ApiFixture& fixture, std::string method, std::string target, std::string session,
                   std::string body) {
    api::Request request = apitest::make_request(
        std::move(method), std::move(target),
        {{"x-session-id", std::move(session)}, {"content-type", "application/json"}}, std::move(body));
    return fixture.handler()(request);
}

// One booking of acme to ask about, and clients of acme who all may write in "default".
struct Books {
    apitest::ApiFixture fixture;

    Books() {
        apitest::exec(fixture.pool(),
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', "
                      "'1600', 'Rekening 1600', 'Balance'), ('acme', '4000', 'Rekening 4000', 'ProfitLoss')");
        apitest::exec(fixture.pool(),
                      "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'INK', "
                      "'Inkoop', 'Purchase')");
        const api::Response booked =
            send(fixture, "POST", "/api/v1/journals/book-batch?company_id=acme", "sess-admin",
                 R"({"company_id":"acme","items":[{"date":"2026-02-02","journal_id":"INK","description":"Huur",)"
                 R"("expense_account_id":"4000","counter_account_id":"1600","amount":"100"}]})");
        // The first booking of the books: transaction 1.
        EXPECT_NE(booked.body.find(R"("success":1)"), std::string::npos) << booked.body;

        // A client of acme, listed there.
        fixture.add_user("u_client");
        fixture.add_member("u_client", "default", "Klant");
        fixture.add_company_access("u_client", "default");
        fixture.add_member("u_client", "acme", "Klant");
        fixture.add_company_access("u_client", "acme");
        fixture.add_session("sess-client", "u_client");
        // The same, read-only in acme.
        fixture.add_user("u_reading_client");
        fixture.add_member("u_reading_client", "default", "Klant");
        fixture.add_company_access("u_reading_client", "default");
        fixture.add_member("u_reading_client", "acme", "Klant");
        fixture.add_member("u_reading_client", "acme", "Readonly");
        fixture.add_company_access("u_reading_client", "acme");
        fixture.add_session("sess-reading-client", "u_reading_client");
        // A member of acme's client group whose list does not hold acme.
        fixture.add_user("u_unlisted_client");
        fixture.add_member("u_unlisted_client", "default", "Klant");
        fixture.add_company_access("u_unlisted_client", "default");
        fixture.add_member("u_unlisted_client", "acme", "Klant");
        fixture.add_session("sess-unlisted-client", "u_unlisted_client");
    }
};

TEST(QuestionCompany, TheCompanyTheBodyNamesIsJudgedBeforeAQuestionIsPosted) {
    struct Case {
        const char* session;
        int status;
        const char* refusal;  // part of the refusal's body; "" for a posted question
    };
    const std::vector<Case> cases = {
        {"sess-client", 200, ""},
        {"sess-reading-client", 403, "error.access_denied.read_only"},
        {"sess-unlisted-client", 403, "error.access_denied.company"},
    };
    for (const auto& c : cases) {
        Books books;
        // The query names no company: the gate admitted the request on "default".
        const api::Response answer = send(books.fixture, "POST", "/api/v1/transactions/1/questions", c.session,
                                          R"({"company_id":"acme","body":"Waarom is de huur hoger?"})");
        EXPECT_EQ(answer.status, c.status) << c.session << ": " << answer.body;
        EXPECT_NE(answer.body.find(c.refusal), std::string::npos) << c.session << ": " << answer.body;
        auto stored = books.fixture.pool().query_optional(
            "SELECT COUNT(*) AS n FROM transaction_questions WHERE company_id = 'acme'");
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->get<std::int64_t>("n").value_or(-1), c.status == 200 ? 1 : 0) << c.session;
    }
}

}  // namespace
