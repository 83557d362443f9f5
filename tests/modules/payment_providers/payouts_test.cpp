// Payouts tied to the bank line that received them: which lines qualify (an unbooked, unclaimed
// credit holding the reference, within half a cent), that a line backs one payout only and is
// released when its payout is unlinked, and how a payout is stored, brought up to date once it
// is paid and tried again until its line arrives.

#include <gtest/gtest.h>

#include "books_fixture.hpp"
#include "modules/payment_providers/payouts.hpp"

namespace {

using namespace integrations;
using namespace integrations::payments;

// Drives payout storage and matching against a test database and reads the tables back as text. A
// test puts bank lines in place, store() hands one listed payout to store_payout, and rematch()
// runs the later pass over payouts still waiting; both use the accounts configured here. events()
// and claims() then show what was written: the event with its match state, and the claim that ties
// a bank line to an event. The order of these calls matters, because a payout stored before its
// line arrives has to wait, and a line already claimed is not given out again.
const json::Value& payout_accounts() {
    static const json::Value config = json::Value::parse(
        R"({"bank_account_id":"1100","bank_mollie_account_id":"1120","bank_stripe_account_id":"1130"})");
    return config;
}

class Payouts : public payments_test::BooksTest {
protected:
    // An empty result means no line qualifies. A lookup that fails returns empty as well, but has
    // then already failed the test through the expectation above the return. `amount` must be
    // readable as a decimal.
    std::optional<std::int64_t> line_for(std::string_view reference, std::string_view amount) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection.has_value());
        auto found = claimable_bank_line(**connection, "acme", reference, *core::Decimal::parse(amount));
        EXPECT_TRUE(found.has_value());
        return found ? *found : std::nullopt;
    }

    PayoutStored store(Service service, std::string id, std::string status, std::string object) {
        // The third member stays empty, yet the drafts below name the reference, so matching takes
        // it from the object's JSON.
        ListItem item{std::move(id), std::move(status), "", std::move(object)};
        // Each service has its own word for paid: "paidout" at Mollie, "paid" at Stripe. The text
        // is read from `item`, because `status` was moved into it just before.
        const bool paid = item.status == (service == Service::mollie ? "paidout" : "paid");
        auto stored = store_payout(*pool_, {service, "int_1", "acme", &item, paid, &payout_accounts()});
        EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().to_string());
        return stored.value_or(PayoutStored::skipped);
    }

    std::vector<std::string> events() {
        return rows(
            "SELECT external_id, event_type, match_status, match_confidence, match_reasons_json FROM "
            "integration_events ORDER BY external_id");
    }

    std::vector<std::string> claims() {
        return rows(
            "SELECT bank_line_id, e.external_id FROM payout_bank_lines k JOIN integration_events e ON e.id = "
            "k.event_id ORDER BY bank_line_id");
    }

    // Gives the number of waiting payouts that found their line in this pass.
    std::size_t rematch() {
        auto matched = match_waiting_payouts(*pool_, "int_1", "acme", payout_accounts());
        EXPECT_TRUE(matched.has_value());
        return matched.value_or(0);
    }
};

TEST_F(Payouts, OnlyAnUnbookedCreditHoldingTheReferenceWithinHalfACentQualifies) {
    // Each of these four lines breaks one rule: a debit, a booked line, another company's line,
    // and 97.72, which is 0.01 away. The credit of 97.714 is 0.004 away and qualifies, although
    // its "stl-42" is in lower case.
    bank_line("Uitbetaling STL-42 debit", "97.71", "Debit");
    bank_line("Uitbetaling stl-42 booked", "97.71", "Credit", "booked");
    bank_line("Uitbetaling STL-42 elsewhere", "97.71", "Credit", "unbooked", "other");
    bank_line("Uitbetaling stl-42 te veel", "97.72");
    const auto credit = bank_line("Uitbetaling stl-42", "97.714");
    EXPECT_EQ(line_for("STL-42", "97.71"), credit);
    EXPECT_EQ(line_for("STL-42", "97.7251"), std::nullopt);  // 0.0051 from the nearest credit
    // An empty reference is contained in any description, so it has to be refused by itself.
    EXPECT_EQ(line_for("", "97.71"), std::nullopt);

    // The reference is matched as written: "%" and "_" are no wildcards.
    const auto literal = bank_line("ref 10%_OFF", "5.00");
    // As a LIKE pattern, "10%_OFF" would fit this text too, with "x" for each wildcard.
    bank_line("ref 10xxOFF", "5.00");
    EXPECT_EQ(line_for("10%_OFF", "5"), literal);
    EXPECT_EQ(line_for("1%F", "5"), std::nullopt);
}

TEST_F(Payouts, APaidPayoutClaimsItsLineAndASecondPayoutCannotHaveIt) {
    const auto line = bank_line("Mollie uitbetaling STL-42", "97.71");
    const std::string settlement =
        R"({"id":"stl_1","status":"paidout","reference":"STL-42","amount":{"value":"97.71"},)"
        R"("settledAt":"2024-03-14T08:00:00+00:00"})";
    EXPECT_EQ(store(Service::mollie, "stl_1", "paidout", settlement), PayoutStored::inserted);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "stl_1|settlement.paid|pending_review|high|"
                            R"([{"i18n_key":"match.reason.settlement_bank_reference","detail":"STL-42"}])"}));
    EXPECT_EQ(claims(), (std::vector<std::string>{std::to_string(line) + "|stl_1"}));
    // The draft debits the bank account and credits the Mollie balance with the same 97.71, so it
    // balances without a fee line.
    EXPECT_EQ(rows("SELECT suggested_lines_json FROM integration_events").front(),
              "{\"date\":\"2024-03-14\",\"description\":\"Mollie payout stl_1 \u2014 ref STL-42\",\"lines\":["
              "{\"account_id\":\"1100\",\"debit\":\"97.71\",\"credit\":\"0\",\"description\":\"Mollie payout stl_1\"},"
              "{\"account_id\":\"1120\",\"debit\":\"0\",\"credit\":\"97.71\",\"description\":\"Saldo Mollie naar "
              "bank (stl_1)\"}],\"issues\":[]}");

    // Another settlement with the same reference and amount finds the line taken and waits.
    const std::string twin = R"({"id":"stl_2","reference":"STL-42","amount":{"value":"97.71"}})";
    EXPECT_EQ(store(Service::mollie, "stl_2", "paidout", twin), PayoutStored::inserted);
    EXPECT_EQ(events().back(), "stl_2|settlement.paid|settlement_pending_bank|-|-");
    EXPECT_EQ(rematch(), 0u);

    // Rejecting the first draft releases the line, and the waiting settlement takes it.
    exec("UPDATE integration_events SET match_status = 'rejected' WHERE external_id = 'stl_1'");
    // A plain SQL update did this, with no payout function called in between: the database itself
    // drops the claim when an event is rejected.
    EXPECT_TRUE(claims().empty());
    EXPECT_EQ(rematch(), 1u);
    EXPECT_EQ(claims(), (std::vector<std::string>{std::to_string(line) + "|stl_2"}));
    // Nothing waits any more: stl_2 holds the line, and the rejected stl_1 is not tried again.
    EXPECT_EQ(rematch(), 0u);

    // Deleting the event releases its line too.
    exec("DELETE FROM integration_events WHERE external_id = 'stl_2'");
    EXPECT_TRUE(claims().empty());
}

TEST_F(Payouts, AWaitingPayoutIsMatchedOnceItsLineIsImported) {
    const std::string payout =
        R"({"id":"po_1","status":"paid","amount":9771,"currency":"eur","arrival_date":1710460800,)"
        R"("statement_descriptor":"CORV PAYOUT 7"})";
    EXPECT_EQ(store(Service::stripe, "po_1", "paid", payout), PayoutStored::inserted);
    EXPECT_EQ(events(), (std::vector<std::string>{"po_1|payout.paid|settlement_pending_bank|-|-"}));
    EXPECT_EQ(rematch(), 0u);

    // Same text and amount, but money going out: the payout keeps waiting. The descriptor serves
    // as Stripe's reference, and 9771 minor units in eur are the 97.71 looked for.
    bank_line("STRIPE corv payout 7", "97.71", "Debit");
    EXPECT_EQ(rematch(), 0u);
    const auto line = bank_line("STRIPE corv payout 7", "97.71");
    EXPECT_EQ(rematch(), 1u);
    EXPECT_EQ(claims(), (std::vector<std::string>{std::to_string(line) + "|po_1"}));
    EXPECT_EQ(rows("SELECT match_status, suggested_lines_json FROM integration_events").front(),
              "pending_review|{\"date\":\"2024-03-15\",\"description\":\"Stripe payout po_1 \u2014 ref CORV PAYOUT "
              "7\",\"lines\":[{\"account_id\":\"1100\",\"debit\":\"97.71\",\"credit\":\"0\",\"description\":\"Stripe "
              "payout po_1\"},{\"account_id\":\"1130\",\"debit\":\"0\",\"credit\":\"97.71\",\"description\":\"Saldo "
              "Stripe naar bank (po_1)\"}],\"issues\":[]}");
    // A later listing of the same paid payout leaves the draft as it is.
    EXPECT_EQ(store(Service::stripe, "po_1", "paid", payout), PayoutStored::skipped);
}

TEST_F(Payouts, APayoutFirstSeenBeforeItWasPaidIsBroughtUpToDateOnce) {
    const auto line = bank_line("MOLLIE STL-77", "10.00");
    const std::string open = R"({"id":"stl_7","status":"open","reference":"STL-77","amount":{"value":"10.00"}})";
    EXPECT_EQ(store(Service::mollie, "stl_7", "open", open), PayoutStored::inserted);
    EXPECT_EQ(store(Service::mollie, "stl_7", "open", open), PayoutStored::skipped);
    // The event type already reads settlement.paid while the payout is open. What tells the two
    // apart is the match state, which stays unset, and the line is left unclaimed although it
    // would fit.
    EXPECT_EQ(events(), (std::vector<std::string>{"stl_7|settlement.paid|-|-|-"}));
    EXPECT_TRUE(claims().empty());

    const std::string paid = R"({"id":"stl_7","status":"paidout","reference":"STL-77","amount":{"value":"10.00"}})";
    // The paid listing replaces the stored payload and matches the line in the same call, so no
    // separate pass is needed.
    EXPECT_EQ(store(Service::mollie, "stl_7", "paidout", paid), PayoutStored::updated);
    EXPECT_EQ(rows("SELECT match_status, payload_json FROM integration_events"),
              (std::vector<std::string>{"pending_review|" + paid}));
    EXPECT_EQ(claims(), (std::vector<std::string>{std::to_string(line) + "|stl_7"}));
    EXPECT_EQ(store(Service::mollie, "stl_7", "paidout", paid), PayoutStored::skipped);
}

TEST_F(Payouts, ALookupThatFailsLeavesThePayoutWaitingInsteadOfFailingTheRun) {
    bank_line("MOLLIE STL-8", "8.00");
    // Without this table a claim can be neither looked up nor recorded, although the bank line
    // itself would qualify.
    exec("DROP TABLE payout_bank_lines");
    const std::string paid = R"({"id":"stl_8","reference":"STL-8","amount":{"value":"8.00"}})";
    EXPECT_EQ(store(Service::mollie, "stl_8", "paidout", paid), PayoutStored::inserted);
    EXPECT_EQ(events(), (std::vector<std::string>{"stl_8|settlement.paid|settlement_pending_bank|-|-"}));
    // The later pass also reports zero matches and not an error, as rematch() expects a value.
    EXPECT_EQ(rematch(), 0u);
}

}  // namespace
