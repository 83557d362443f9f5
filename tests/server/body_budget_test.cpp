/*
 * Checks how request-body bytes are charged against a per-caller cap and a server-wide cap, and
 * how callers are told apart and refused. The budget tests take BodyReservation objects from a
 * shared BodyBudget and read held_by() and held() to see what is still charged. A reservation
 * keeps its charge until it is released, destroyed or overwritten, so the order in which the
 * locals let go decides the later figures. The last two tests cover the key that sorts requests
 * into caller pools and the HTTP answer to a refusal.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "server/body_budget.hpp"

namespace {

using server::BodyBudget;
using server::BodyReservation;
using server::BudgetRefusal;

TEST(BodyBudget, ChargesFitTheCallerAndTheServerPools) {
    // Per caller 100 bytes, the server 250.
    auto budget = std::make_shared<BodyBudget>(100, 250);
    BodyReservation a1 = budget->reserve("a", 60);
    ASSERT_EQ(a1.refusal(), BudgetRefusal::None);
    BodyReservation a2 = budget->reserve("a", 40);  // exactly full
    ASSERT_EQ(a2.refusal(), BudgetRefusal::None);
    BodyReservation a3 = budget->reserve("a", 1);
    EXPECT_EQ(a3.refusal(), BudgetRefusal::Caller);
    EXPECT_EQ(a3.bytes(), 0u);
    EXPECT_EQ(budget->held_by("a"), 100u);

    // b's 90 brings the server's total to 190 of 250, which leaves 60: the next request is one
    // byte too large.
    BodyReservation b = budget->reserve("b", 90);
    ASSERT_EQ(b.refusal(), BudgetRefusal::None);
    BodyReservation c = budget->reserve("c", 61);  // fits c's pool, not the server's (190 + 61)
    EXPECT_EQ(c.refusal(), BudgetRefusal::Server);
    EXPECT_EQ(budget->held(), 190u);

    // Given back on destruction and on release; a refused one gives back nothing.
    a1.release();
    // The second release must be a no-op: were the 60 bytes subtracted twice, the totals below
    // would not come to 0 and 90.
    a1.release();
    { BodyReservation gone = std::move(a2); }
    a3 = BodyReservation{};
    EXPECT_EQ(budget->held_by("a"), 0u);
    EXPECT_EQ(budget->held(), 90u);
    // The same 61 bytes that were refused at a total of 190 now fit: 90 + 61 = 151.
    EXPECT_EQ(budget->reserve("c", 61).refusal(), BudgetRefusal::None);
}

TEST(BodyBudget, ABodyAloneInItsPoolMayExceedTheCap) {
    auto budget = std::make_shared<BodyBudget>(100, 150);
    BodyReservation big = budget->reserve("a", 1000);  // a restore larger than every cap
    ASSERT_EQ(big.refusal(), BudgetRefusal::None);
    // a is over both caps here (1001 against 100 and 150), and the caller's refusal is the one
    // reported. b's own pool is empty, so only the server's cap can turn it away.
    EXPECT_EQ(budget->reserve("a", 1).refusal(), BudgetRefusal::Caller);
    EXPECT_EQ(budget->reserve("b", 1).refusal(), BudgetRefusal::Server);
    big.release();
    EXPECT_EQ(budget->reserve("b", 1).refusal(), BudgetRefusal::None);
}

TEST(BodyBudget, UnannouncedBodiesGrowAsTheyArrive) {
    auto budget = std::make_shared<BodyBudget>(100, 0);  // no server cap
    BodyReservation held = budget->reserve("a", 30);
    // A body of unknown length starts at 0 bytes; grow_to() then takes the new total, not an
    // increment.
    BodyReservation growing = budget->reserve("a", 0);
    ASSERT_EQ(growing.refusal(), BudgetRefusal::None);
    EXPECT_EQ(growing.grow_to(50), BudgetRefusal::None);
    EXPECT_EQ(growing.grow_to(40), BudgetRefusal::None);  // never shrinks
    EXPECT_EQ(growing.bytes(), 50u);
    // The other reservation's 30 bytes count too: 30 + 71 = 101 is refused, 30 + 70 = 100 just
    // fits.
    EXPECT_EQ(growing.grow_to(71), BudgetRefusal::Caller);
    EXPECT_EQ(growing.bytes(), 50u);  // the refused step charged nothing
    EXPECT_EQ(growing.grow_to(70), BudgetRefusal::None);
    EXPECT_EQ(budget->held_by("a"), 100u);

    // Alone in the pool it may grow past the cap.
    held.release();
    EXPECT_EQ(growing.grow_to(500), BudgetRefusal::None);
    growing = BodyReservation{};
    EXPECT_EQ(budget->held(), 0u);

    auto unlimited = std::make_shared<BodyBudget>(0, 0);
    BodyReservation one = unlimited->reserve("a", 1u << 30);
    // A cap of 0 means no limit. The first reservation is still held, so this one does not pass
    // merely for being alone in its pool.
    EXPECT_EQ(unlimited->reserve("a", 1u << 30).refusal(), BudgetRefusal::None);
}

TEST(BodyBudget, CallersAreKeyedByCredentialElseAddress) {
    auto head = [](std::vector<std::pair<std::string, std::string>> fields, std::string peer) {
        api::Request r;
        for (auto& [n, v] : fields) r.headers.add(n, v);
        r.peer_address = std::move(peer);
        return r;
    };
    // The field name is capitalised here and lower case below, so the equal keys also show that
    // its case does not matter.
    const std::string key_a = server::body_caller_key(head({{"Authorization", "Bearer secret-a"}}, "10.0.0.1"));
    // The same credential from another address is the same caller; the secret is not kept.
    EXPECT_EQ(server::body_caller_key(head({{"authorization", "Bearer secret-a"}}, "10.0.0.2")), key_a);
    EXPECT_EQ(key_a.find("secret-a"), std::string::npos);
    EXPECT_NE(server::body_caller_key(head({{"authorization", "Bearer secret-b"}}, "10.0.0.1")), key_a);

    const std::string session = server::body_caller_key(head({{"x-session-id", "s1"}}, "10.0.0.1"));
    EXPECT_EQ(session.find("s1"), std::string::npos);
    EXPECT_NE(session, server::body_caller_key(head({{"x-session-id", "s2"}}, "10.0.0.1")));

    // Without a credential, the address (a remote peer's forwarding headers are not believed).
    EXPECT_EQ(server::body_caller_key(head({}, "10.0.0.1")),
              server::body_caller_key(head({{"x-forwarded-for", "1.2.3.4"}}, "10.0.0.1")));
    EXPECT_NE(server::body_caller_key(head({}, "10.0.0.1")), server::body_caller_key(head({}, "10.0.0.2")));
}

// 429 goes with a full caller pool, 503 with a full server pool.
TEST(BodyBudget, RefusalsAnswer429Or503WithRetryAfter) {
    const auto caller = server::budget_refusal_response(BudgetRefusal::Caller);
    EXPECT_EQ(caller.status, 429);
    EXPECT_TRUE(caller.headers.get("retry-after").has_value());
    const auto whole = server::budget_refusal_response(BudgetRefusal::Server);
    EXPECT_EQ(whole.status, 503);
    EXPECT_TRUE(whole.headers.get("retry-after").has_value());
}

}  // namespace
