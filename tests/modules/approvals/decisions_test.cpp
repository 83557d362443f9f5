// Decisions that arrive together: two decisions of one request take effect once, and the two last
// approvals of a held change apply it once, whichever commits first.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/api_fixture.hpp"

namespace {

// Races two approvers against each other through the real request handler and then checks what the
// database holds. The constructor sets up two hard rules for one group, so each relation that
// hold_relation posts stays pending behind two approval requests. A test then sends two decisions
// from two threads, joins them, and reads the outcome back with text and count. The checks are
// written to hold whichever thread wins, since the order of the commits is not controlled.
class ConcurrentDecisions : public ::testing::Test {
protected:
    ConcurrentDecisions() : handler_(fixture_.handler()) {
        // The second approver needs an own user and session, so that decided_by can show which of
        // the two decisions was stored.
        fixture_.add_user("u_second");
        fixture_.add_member("u_second", "default", "Boekhouder");
        fixture_.add_session("sess-second", "u_second");
        // Two hard rules on new relations, for the same group: every held relation has two requests.
        const std::string accountants = fixture_.group_id("default", "Boekhouder");
        // The name doubles as the rule's id, so ordering requests by rule_id puts "Relaties A"
        // first and "Relaties B" second.
        for (const char* name : {"Relaties A", "Relaties B"}) {
            apitest::exec(fixture_.pool(),
                          "INSERT INTO approval_rules (id, company_id, name, trigger_json, approver_group_id, mode) "
                          "VALUES (?1, 'default', ?1, '{\"type\":\"entity_change\",\"entity_type\":\"relation\","
                          "\"operation\":\"create\"}', ?2, 'hard')",
                          std::string(name), accountants);
        }
    }

    api::Response call(const std::string& session, const std::string& method, const std::string& target,
                       const std::string& body) {
        // Both threads come through here at once. Each builds its own request, and the handler is
        // what they share, so it must accept concurrent calls.
        api::Request request = apitest::make_request(
            method, target, {{"x-session-id", session}, {"content-type", "application/json"}}, body);
        return handler_(request);
    }

    api::Response decide(const std::string& session, const std::string& request, const std::string& decision) {
        // The values are pasted into the JSON unescaped, so they must not contain quotes or
        // backslashes.
        return call(session, "POST", "/api/v1/approvals/decide",
                    R"({"id":")" + request + R"(","decision":")" + decision + R"("})");
    }

    // Holds a new relation and returns its pending change with the ids of its two requests, by rule.
    void hold_relation(const std::string& id, std::string& change, std::vector<std::string>& requests) {
        // The results leave through reference parameters because gtest's ASSERT macros work only
        // in functions returning void. A fatal failure ends just this helper, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        auto held = call("sess-admin", "POST", "/api/v1/relations?company_id=default",
                         R"({"company_id":"default","id":")" + id +
                             R"(","name":"Klant","tax_registration_country":"NL","street_address":{"street":"",)"
                             R"("city":"","postal_code":"","country":"NL"},"bank_accounts":[]})");
        ASSERT_EQ(held.status, 200) << held.body;
        change = nlohmann::json::parse(held.body).at("pending_change_id").get<std::string>();
        auto rows = fixture_.pool().query(
            "SELECT id FROM approval_requests WHERE pending_change_id = ?1 ORDER BY rule_id", change);
        ASSERT_TRUE(rows);
        requests.clear();
        for (const auto& row : *rows) requests.push_back(row.get_at<std::string>(0).value_or(""));
        ASSERT_EQ(requests.size(), 2u);
    }

    std::string text(std::string_view sql, const std::string& param) {
        auto row = fixture_.pool().query_optional(sql, param);
        if (!row || !*row) return "<none>";
        return (*row)->get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("NULL");
    }

    // Returns -1 on failure, a value COUNT(*) cannot give, so a broken query is not mistaken for
    // zero rows.
    std::int64_t count(std::string_view sql, const std::string& param) {
        auto row = fixture_.pool().query_optional(sql, param);
        if (!row || !*row) return -1;
        return (*row)->get_at<std::int64_t>(0).value_or(-1);
    }

    // The handler is built from the fixture, so the fixture must be declared first; members are
    // constructed in this order and destroyed in reverse.
    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(ConcurrentDecisions, TwoDecisionsOfOneRequestTakeEffectOnce) {
    // One run may happen to avoid the overlap, so the race is repeated. Each round holds a new
    // relation, S0 to S4, and so does not meet the rows of the round before.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string change;
        std::vector<std::string> requests;
        ASSERT_NO_FATAL_FAILURE(hold_relation("S" + std::to_string(round), change, requests));
        // Each thread writes a response of its own, and both are read only after the joins, so the
        // test itself adds no data race.
        api::Response approval;
        api::Response rejection;
        std::thread a([&] { approval = decide("sess-auditor", requests[0], "approve"); });
        std::thread b([&] { rejection = decide("sess-second", requests[0], "reject"); });
        a.join();
        b.join();
        // The comparisons count as 0 or 1: a sum of 2 means both decisions took effect, and 0
        // means both were refused.
        ASSERT_EQ((approval.status == 200) + (rejection.status == 200), 1) << approval.body << " / " << rejection.body;
        const bool approved = approval.status == 200;
        const auto& refused = approved ? rejection : approval;
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find("error.approval.already_decided"), std::string::npos) << refused.body;
        // The stored outcome is the winner's alone.
        EXPECT_EQ(text("SELECT status FROM approval_requests WHERE id = ?1", requests[0]),
                  approved ? "approved" : "rejected");
        EXPECT_EQ(text("SELECT decided_by FROM approval_requests WHERE id = ?1", requests[0]),
                  approved ? "u_auditor" : "u_second");
        // Approving one request leaves the change waiting for the other rule. A rejection settles
        // the whole change at once and cancels the request that was still open.
        EXPECT_EQ(text("SELECT status FROM pending_changes WHERE id = ?1", change), approved ? "pending" : "rejected");
        EXPECT_EQ(text("SELECT status FROM approval_requests WHERE id = ?1", requests[1]),
                  approved ? "pending" : "cancelled");
    }
}

TEST_F(ConcurrentDecisions, TheTwoLastApprovalsOfAChangeApplyItOnce) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string relation = "T" + std::to_string(round);
        std::string change;
        std::vector<std::string> requests;
        ASSERT_NO_FATAL_FAILURE(hold_relation(relation, change, requests));
        api::Response first;
        api::Response second;
        // The threads decide different requests, so unlike in the test above neither may be
        // refused. Whichever comes last completes the change and has to apply it.
        std::thread a([&] { first = decide("sess-auditor", requests[0], "approve"); });
        std::thread b([&] { second = decide("sess-second", requests[1], "approve"); });
        a.join();
        b.join();
        // A second apply would meet the relation the first one made and refuse the decision.
        EXPECT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(second.status, 200) << second.body;
        // Together these checks rule out both errors: a change applied twice, and one left pending
        // because each decision saw the other as still open.
        EXPECT_EQ(count("SELECT COUNT(*) FROM relations WHERE company_id = 'default' AND id = ?1", relation), 1);
        EXPECT_EQ(text("SELECT status FROM pending_changes WHERE id = ?1", change), "applied");
        EXPECT_EQ(count("SELECT COUNT(*) FROM approval_requests WHERE pending_change_id = ?1 AND status = 'approved'",
                        change),
                  2);
    }
}

}  // namespace
