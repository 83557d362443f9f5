// The two payment services' clients against fake services on loopback: the connection test with
// its key check, runs that page back from the newest page to the last run's newest item (a
// second run fetches only what is new, a run after a failed one fills the gap), the rows and
// drafts they store, payouts matched to staged bank lines, and failing or slow services.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "books_fixture.hpp"
#include "fake_service.hpp"
#include "modules/payment_providers/clients.hpp"
#include "modules/payment_providers/sync.hpp"
#include "support/fake_services.hpp"

namespace {

using namespace std::chrono_literals;
using namespace integrations;
using namespace integrations::payments;
using payments_test::FakeService;
using Kind = IntegrationError::Kind;

// Tests here set the replies of the fake service, start a run or a connection test against it, and
// then compare the outcome, the requests the service recorded and the rows left in the database.
// Pool and service live as long as one test, so a second run in the same test meets the rows and
// replies of the first. The cursor is not kept here: a test hands new_cursor of one run to the
// next, or leaves it out to make the run page back until the lists end.
class PaymentServices : public payments_test::BooksTest {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    // The ids are fixed per service, so runs repeated within a test belong to the same integration
    // and company and recognise the items stored before. Without a cursor the input describes a
    // first run, or one after a failure.
    RunInput input(Service service, std::optional<std::string> cursor = std::nullopt) {
        RunInput in;
        in.integration_id = service == Service::mollie ? "int_mollie" : "int_stripe";
        in.company_id = "acme";
        in.config = json::Value::parse(
            R"({"bank_mollie_account_id":"1120","bank_stripe_account_id":"1130","bank_account_id":"1100",)"
            R"("fee_account_id":"4311","default_revenue_account_id":"8000"})");
        // Sends the client to the loopback service instead of the provider's own address; it has
        // to be set before the input reaches a run or a connection test.
        in.config["mock_base_url"] = service_.root();
        // The member holding the key differs per service: api_key for Mollie, secret_key for
        // Stripe. Both values are test-mode keys and go with sandbox = true below; a Stripe test
        // key with sandbox = false is refused before a request is sent.
        in.credentials = json::Value::parse(service == Service::mollie ? R"({"api_key":"test_abcdef"})"
                                                                       : R"({"secret_key":"sk_test_abcdef"})");
        in.cursor = std::move(cursor);
        in.sandbox = true;
        return in;
    }

    // For runs that must succeed. A failure is recorded with its error text and the test goes on
    // with an empty outcome, so tests that expect a failure call synchronise themselves.
    RunOutcome run(Service service, std::optional<std::string> cursor = std::nullopt) {
        auto outcome = synchronise(service, *pool_, input(service, std::move(cursor)));
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().to_string());
        return outcome.value_or(RunOutcome{});
    }

    // Gives one string per stored row, its columns joined by "|" and a column without a value
    // shown as "-". The order is by item and then event type, not by time of storing, so an item
    // stored under two statuses gives two neighbouring rows.
    std::vector<std::string> events() {
        return rows(
            "SELECT provider, external_id, event_type, match_status, match_confidence, matched_invoice_id FROM "
            "integration_events ORDER BY external_id, event_type");
    }

    // Replies are told apart by the query as well: "/payments?limit=250" and the same with
    // "&from=tr_2" are two pages. Setting a target again replaces its reply, while clear() forgets
    // the recorded requests and keeps the replies.
    FakeService service_;
};

struct TestCase {
    const char* name;
    Service service;
    FakeService::Reply reply;
    // Empty when the connection test must succeed; text is then not looked at.
    std::optional<Kind> kind;
    std::string text;
};

// A 401 becomes InvalidCredentials with a fixed sentence per service, whatever the body holds. The
// other failing statuses become Provider, with path, status and body in the text.
TEST_F(PaymentServices, TheConnectionTestAsksOnceWithTheKeyAndNamesWhatWentWrong) {
    // Longer than an error text may quote: of these 300 characters the expected text keeps 200 and
    // ends in an ellipsis.
    const std::string long_body(300, 'x');
    // The words after the status code come from the code itself, not from the reply: 500 sent as
    // "Oops" is reported as "Internal Server Error", and 418 sent as "Teapot" as an unknown status
    // code.
    const std::vector<TestCase> cases = {
        {"mollie accepts", Service::mollie, {204, "No Content"}, std::nullopt, ""},
        {"mollie refuses the key",
         Service::mollie,
         {401, "Unauthorized", "{}"},
         Kind::InvalidCredentials,
         "Mollie wees de API-key af (401)"},
        {"mollie fails",
         Service::mollie,
         {500, "Oops", long_body},
         Kind::Provider,
         "Mollie /methods returned 500 Internal Server Error: " + std::string(200, 'x') + "\u2026"},
        {"stripe accepts", Service::stripe, {200, "OK", "{}"}, std::nullopt, ""},
        {"stripe refuses the key",
         Service::stripe,
         {401, "Unauthorized"},
         Kind::InvalidCredentials,
         "Stripe wees de secret-key af (401)"},
        {"stripe fails",
         Service::stripe,
         {418, "Teapot", "no"},
         Kind::Provider,
         "Stripe /balance returned 418 <unknown status code>: no"},
    };
    for (const TestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mollie = c.service == Service::mollie;
        service_.on(mollie ? "/methods" : "/balance", c.reply);
        // Drops the requests of the case before, so that the count below stands for this case
        // alone.
        service_.clear();
        const auto tested = test_connection(c.service, input(c.service));
        ASSERT_EQ(service_.heads().size(), 1u);
        // The line end belongs to the searched text, so a key with anything behind it would not
        // pass.
        EXPECT_NE(service_.heads()[0].find(mollie ? "Authorization: Bearer test_abcdef\r\n"
                                                  : "Authorization: Bearer sk_test_abcdef\r\n"),
                  std::string::npos);
        // The version is spelled out, so this test fails as soon as the client sends another one.
        EXPECT_NE(service_.heads()[0].find("User-Agent: Corvanta/0.95.33\r\n"), std::string::npos);
        // A success has no error to read, so the case ends here.
        if (!c.kind) {
            EXPECT_TRUE(tested.has_value()) << tested.error().to_string();
            continue;
        }
        ASSERT_FALSE(tested.has_value());
        EXPECT_EQ(tested.error().kind, *c.kind);
        EXPECT_EQ(tested.error().text, c.text);
    }
}

// Both inputs are refused before a request goes out, one through test_connection and one through
// synchronise. The checks at the end cover the two calls together: no request recorded, no row
// stored.
TEST_F(PaymentServices, AKeyThatIsMissingOrOfTheWrongModeSendsNothing) {
    auto missing = input(Service::mollie);
    // The member is present but holds a number; a key that is not a string counts as missing.
    missing.credentials = json::Value::parse(R"({"api_key":7})");
    auto wrong_mode = input(Service::stripe);
    // The key is still a test key, so it contradicts a live integration and gives a Config error.
    wrong_mode.sandbox = false;
    const auto no_key = test_connection(Service::mollie, missing);
    ASSERT_FALSE(no_key.has_value());
    EXPECT_EQ(no_key.error().text, "api_key missing");
    const auto live = synchronise(Service::stripe, *pool_, wrong_mode);
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error().kind, Kind::Config);
    EXPECT_TRUE(service_.heads().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(PaymentServices, ASlowOrAbsentServiceIsANetworkFailure) {
    // The reply is a valid empty page, but it comes after 2 s while the client below waits 300 ms,
    // so the failure can only come from the time limit.
    service_.on("/payments?limit=250", {200, "OK", R"({"_embedded":{"payments":[]}})", 2s});
    // Built directly rather than through input(), which offers no way to shorten the time limit.
    const ServiceClient slow{Service::mollie, service_.root(), "test_x", 300ms};
    const auto page = slow.list("payments", std::nullopt);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().kind, Kind::Network);

    // Port 1 on loopback stands for an address where nothing listens. The failed connection has
    // the same kind as the timeout above.
    const ServiceClient nowhere{Service::stripe, "http://127.0.0.1:1", "sk_test_x", 300ms};
    const auto tested = nowhere.test();
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error().kind, Kind::Network);
}

// Builds one page with the payments in the order given, which has to be newest first as the runs
// expect. The next link names a host other than the fake service, yet the tests see the following
// page asked of the fake service: with next "tr_2" the request is "/payments?limit=250&from=tr_2",
// so the link supplies the position and not the address.
std::string mollie_payments(const std::vector<std::string>& payments, std::optional<std::string> next) {
    std::string body = R"({"_embedded":{"payments":[)";
    for (std::size_t i = 0; i < payments.size(); ++i) body += (i ? "," : "") + payments[i];
    body += "]}";
    // Without a next id the page has no _links member at all, which ends the paging.
    if (next) body += R"(,"_links":{"next":{"href":"https://api.example/v2/payments?limit=250&from=)" + *next + "\"}}";
    return body + "}";
}

// The default amount of 100.00 equals the booking that one test makes, so a paid item left at the
// default can match it and one of 12.00 cannot. Arguments go into the JSON unescaped and must not
// hold quotes or backslashes.
std::string payment_json(std::string id, std::string status, std::string amount = "100.00") {
    return R"({"id":")" + id + R"(","status":")" + status + R"(","amount":{"value":")" + amount +
           R"(","currency":"EUR"},"description":"Order )" + id + R"(","paidAt":"2024-03-15T10:00:00+00:00"})";
}

// Three runs in a row, each of the later two starting from the cursor of the one before.
TEST_F(PaymentServices, MollieRunsPageBackOnlyToWhatTheLastRunSaw) {
    // The open booking that tr_4 will match on its amount; its description, "Order tr_4", does not
    // name the booking, and the match is stored as medium.
    book("acme", 42, "2024-03-10", {{"100.00"}});
    // Already paid out, but no bank line is staged yet, so the first run leaves the settlement
    // waiting.
    const std::string settlements =
        R"({"_embedded":{"settlements":[{"id":"stl_1","status":"paidout","reference":"STL-1",)"
        R"("amount":{"value":"97.71"},"settledAt":"2024-03-16T06:00:00+00:00"}]}})";
    service_.on("/settlements?limit=250", {200, "OK", settlements});
    service_.on("/payments?limit=250",
                {200, "OK", mollie_payments({payment_json("tr_4", "paid"), payment_json("tr_3", "open")}, "tr_2")});
    service_.on(
        "/payments?limit=250&from=tr_2",
        {200, "OK", mollie_payments({payment_json("tr_2", "paid", "12.00"), payment_json("tr_1", "failed")}, {})});

    const RunOutcome first = run(Service::mollie);
    // The cursor is the newest payment, met first on the first page, not the last one the run
    // read.
    EXPECT_EQ(first.new_cursor, "tr_4");
    // Four payments and one settlement.
    EXPECT_EQ(first.events_processed, 5u);
    EXPECT_EQ(first.events_skipped, 0u);
    // Payments are paged to their end before refunds and settlements are asked for.
    EXPECT_EQ(service_.targets(), (std::vector<std::string>{"/payments?limit=250", "/payments?limit=250&from=tr_2",
                                                            "/refunds?limit=250", "/settlements?limit=250"}));
    // Of the payments just the two paid ones go to review; the open and the failed one are stored
    // without a match status.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "mollie|stl_1|settlement.paid|settlement_pending_bank|-|-",
                            "mollie|tr_1|payment.failed|-|-|-", "mollie|tr_2|payment.paid|pending_review|none|-",
                            "mollie|tr_3|payment.open|-|-|-", "mollie|tr_4|payment.paid|pending_review|medium|42"}));

    // Two new payments arrive and tr_3 is paid now; the page still links further back, but the
    // run stops at the page holding tr_4, the newest item of the run before.
    service_.on("/payments?limit=250",
                {200, "OK",
                 mollie_payments({payment_json("tr_6", "paid", "5.00"), payment_json("tr_5", "open"),
                                  payment_json("tr_4", "paid"), payment_json("tr_3", "paid", "7.00")},
                                 "tr_2")});
    // Carries the reference and the amount of stl_1, which the next run needs to pair them.
    bank_line("MOLLIE SETTLEMENT STL-1", "97.71");
    service_.clear();
    // Reaching tr_4 stops the paging but not the reading of that page: tr_3 stands below it and is
    // still picked up with its new status.
    const RunOutcome second = run(Service::mollie, first.new_cursor);
    EXPECT_EQ(second.new_cursor, "tr_6");
    EXPECT_EQ(second.events_processed, 3u);  // tr_6, tr_5 and tr_3 as paid
    EXPECT_EQ(second.events_skipped, 2u);    // tr_4 and the settlement
    EXPECT_EQ(service_.targets(),
              (std::vector<std::string>{"/payments?limit=250", "/refunds?limit=250", "/settlements?limit=250"}));
    // The waiting settlement met its bank line in the same run.
    EXPECT_EQ(rows("SELECT match_status FROM integration_events WHERE external_id = 'stl_1'"),
              (std::vector<std::string>{"pending_review"}));
    // A payment is recognised by its id together with its event type, so a new status adds a row
    // and leaves the old one in place.
    EXPECT_EQ(rows("SELECT event_type FROM integration_events WHERE external_id = 'tr_3' ORDER BY event_type"),
              (std::vector<std::string>{"payment.open", "payment.paid"}));

    // Nothing new: the first page only, and every item counts as stored.
    service_.clear();
    const RunOutcome third = run(Service::mollie, second.new_cursor);
    EXPECT_EQ(third.events_processed, 0u);
    // The four payments on the first page and the settlement.
    EXPECT_EQ(third.events_skipped, 5u);
    EXPECT_EQ(service_.targets().size(), 3u);
}

TEST_F(PaymentServices, APaymentIsDraftedOnceAndWhatWasPaidBackOfItLeavesTheBalance) {
    // tr_1 authorized, tr_2 paid and paid back in full before any run saw it; 40.00 of tr_1 paid
    // back, all of tr_2, and a refund still pending.
    const std::string refunded_whole =
        R"({"id":"tr_2","status":"paid","amount":{"value":"100.00","currency":"EUR"},"description":"Order tr_2",)"
        R"("paidAt":"2024-03-15T10:00:00+00:00","amountRefunded":{"value":"100.00","currency":"EUR"}})";
    // The paymentId ties a refund to its payment, which decides whether there is anything to take
    // out of the balance again.
    const auto refund = [](std::string id, std::string status, std::string payment, std::string amount) {
        return R"({"id":")" + id + R"(","status":")" + status + R"(","paymentId":")" + payment +
               R"(","amount":{"value":")" + amount +
               R"(","currency":"EUR"},"description":"Terugbetaling","createdAt":"2024-03-16T10:00:00+00:00"})";
    };
    service_.on("/payments?limit=250",
                {200, "OK", mollie_payments({payment_json("tr_1", "authorized"), refunded_whole}, {})});
    service_.on("/settlements?limit=250", {200, "OK", R"({"_embedded":{"settlements":[]}})"});
    service_.on("/refunds?limit=250", {200, "OK",
                                       R"({"_embedded":{"refunds":[)" + refund("re_1", "refunded", "tr_1", "40.00") +
                                           "," + refund("re_2", "refunded", "tr_2", "100.00") + "," +
                                           refund("re_3", "pending", "tr_1", "10.00") + "]}}"});
    run(Service::mollie);
    // Paid now: stored again, but not drafted a second time.
    service_.on("/payments?limit=250",
                {200, "OK", mollie_payments({payment_json("tr_1", "paid"), refunded_whole}, {})});
    // No cursor is given here either, so what prevents a second draft is the stored rows and not
    // the paging.
    run(Service::mollie);
    // The payment tr_2 is stored as payment.refunded although its status says "paid", because
    // amountRefunded equals its amount. It never got a draft, so re_2 gets none; re_1 does, since
    // tr_1 was drafted when authorized. The pending re_3 is stored without a draft.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "mollie|re_1|refund.refunded|pending_review|none|-", "mollie|re_2|refund.refunded|-|-|-",
                            "mollie|re_3|refund.pending|-|-|-", "mollie|tr_1|payment.authorized|pending_review|none|-",
                            "mollie|tr_1|payment.paid|-|-|-", "mollie|tr_2|payment.refunded|-|-|-"}));
    // Nothing the company owes matches the 40.00: it leaves the balance against turnover, for review.
    EXPECT_EQ(rows("SELECT suggested_lines_json FROM integration_events WHERE external_id = 're_1'"),
              (std::vector<std::string>{
                  "{\"date\":\"2024-03-16\",\"description\":\"Mollie refund re_1 \u2014 Terugbetaling\",\"lines\":["
                  "{\"account_id\":\"1120\",\"debit\":\"0\",\"credit\":\"40.00\",\"description\":\"Mollie refund "
                  "re_1\"},{\"account_id\":\"8000\",\"debit\":\"40.00\",\"credit\":\"0\",\"description\":\"Mollie "
                  "refund re_1 (geen creditnota-match)\"}],\"issues\":[]}"}));
}

TEST_F(PaymentServices, ARunAfterAFailedOneFillsTheGapTheFailureLeft) {
    // The first page is sound and links to a second one that fails, so the run breaks off between
    // tr_4 and tr_3.
    service_.on("/payments?limit=250", {200, "OK", mollie_payments({payment_json("tr_4", "open")}, "tr_3")});
    service_.on("/payments?limit=250&from=tr_3", {502, "Bad Gateway", "upstream down"});
    const auto failed = synchronise(Service::mollie, *pool_, input(Service::mollie));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Kind::Provider);
    EXPECT_EQ(failed.error().text, "Mollie /payments returned 502 Bad Gateway: upstream down");
    // A page is stored before the next one is asked for, so tr_4 survives the failure.
    EXPECT_EQ(events(), (std::vector<std::string>{"mollie|tr_4|payment.open|-|-|-"}));

    // The failed run left no cursor, so the next one walks past what it stored.
    service_.on("/payments?limit=250&from=tr_3", {200, "OK", mollie_payments({payment_json("tr_3", "open")}, {})});
    // An object without _embedded reads as an empty list, not as an error.
    service_.on("/settlements?limit=250", {200, "OK", "{}"});
    // Had the failed run handed on tr_4 as its cursor, this run would stop at the first page and
    // tr_3 would never be fetched.
    const RunOutcome next = run(Service::mollie);
    EXPECT_EQ(next.events_processed, 1u);
    EXPECT_EQ(next.events_skipped, 1u);

    // A 200 with an unreadable body fails the run just as an error status does. The rest of the
    // message is the parser's own, so only its beginning is compared.
    service_.on("/settlements?limit=250", {200, "OK", "not json"});
    const auto broken = synchronise(Service::mollie, *pool_, input(Service::mollie, "tr_4"));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, Kind::Provider);
    EXPECT_TRUE(broken.error().text.starts_with("parse JSON: ")) << broken.error().text;
}

// Stripe pages carry no link, just a flag that more follows; the position of the next page is the
// id of the last item. A page ending in ch_1b is followed by "starting_after=ch_1b".
std::string stripe_list(const std::vector<std::string>& data, bool more) {
    std::string body = R"({"object":"list","data":[)";
    for (std::size_t i = 0; i < data.size(); ++i) body += (i ? "," : "") + data[i];
    return body + "],\"has_more\":" + (more ? "true" : "false") + "}";
}

TEST_F(PaymentServices, StripeRunsDraftChargesOnTheirCreationDayAndMatchPaidPayouts) {
    // The charge's metadata names the booking; its receivable names the customer.
    relation("acme", "rel_1");
    book("acme", 42, "2024-03-01", {{"10.50", "Debit", "rel_1"}});
    // Amounts are in cents: 1050 is the 10.50 of the booking and the net of 1021 is 10.21. The
    // currency comes in lower case.
    const std::string charge =
        R"({"id":"ch_2","status":"succeeded","amount":1050,"currency":"eur","created":1710547199,)"
        R"("description":"Webshop","metadata":{"invoice_id":"42"},"balance_transaction":{"net":1021}})";
    service_.on("/charges?limit=100",
                {200, "OK", stripe_list({charge, R"({"id":"ch_1b","status":"pending","amount":99})"}, true)});
    service_.on("/charges?limit=100&starting_after=ch_1b",
                {200, "OK", stripe_list({R"({"id":"ch_1","status":"failed"})"}, false)});
    // The paid payout equals the net of the charge, 10.21, and its descriptor returns in the bank
    // line below. The one in transit may not be matched yet.
    service_.on("/payouts?limit=100", {200, "OK",
                                       stripe_list({R"({"id":"po_2","status":"in_transit","amount":500})",
                                                    R"({"id":"po_1","status":"paid","amount":1021,"currency":"eur",)"
                                                    R"("arrival_date":1710460800,"statement_descriptor":"CORV 1"})"},
                                                   false)});
    const auto line = bank_line("STRIPE CORV 1", "10.21");

    const RunOutcome first = run(Service::stripe);
    // The cursor follows the charges; payouts have no part in it.
    EXPECT_EQ(first.new_cursor, "ch_2");
    EXPECT_EQ(first.events_processed, 5u);
    EXPECT_EQ(service_.targets(),
              (std::vector<std::string>{"/charges?limit=100", "/charges?limit=100&starting_after=ch_1b",
                                        "/refunds?limit=100", "/payouts?limit=100"}));
    // Payouts are stored as payout.paid whatever their status; po_2, still in transit, differs by
    // its empty match status. The charge matches with high confidence because its metadata names
    // booking 42.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "stripe|ch_1|charge.failed|-|-|-", "stripe|ch_1b|charge.pending|-|-|-",
                            "stripe|ch_2|charge.succeeded|pending_review|high|42",
                            "stripe|po_1|payout.paid|pending_review|high|-", "stripe|po_2|payout.paid|-|-|-"}));
    // 10.50 paid, 10.21 reaches the balance: 0.29 is the fee; the draft names its provider and
    // is dated by the charge's creation day in Amsterdam (23:59:59 UTC is 00:59:59 the next
    // morning), so it can be confirmed; its counter line is the booking's receivable, 1300, with
    // its customer.
    EXPECT_EQ(rows("SELECT suggested_lines_json FROM integration_events WHERE external_id = 'ch_2'"),
              (std::vector<std::string>{
                  "{\"date\":\"2024-03-16\",\"description\":\"Stripe ch_2 \u2014 Webshop\",\"lines\":["
                  "{\"account_id\":\"1130\",\"debit\":\"10.21\",\"credit\":\"0\",\"description\":\"Stripe payment "
                  "ch_2\",\"relation_id\":\"rel_1\"},{\"account_id\":\"4311\",\"debit\":\"0.29\",\"credit\":\"0\","
                  "\"description\":\"Stripe-fee ch_2\"},{\"account_id\":\"1300\",\"debit\":\"0\",\"credit\":\"10.50\","
                  "\"description\":\"Incasso factuur via Stripe ch_2\",\"relation_id\":\"rel_1\","
                  "\"matched_transaction_id\":\"42\"}],\"issues\":[]}"}));
    // One link, for po_1; the payout in transit has none.
    EXPECT_EQ(rows("SELECT bank_line_id FROM payout_bank_lines"), (std::vector<std::string>{std::to_string(line)}));

    // The second run asks only for the newest page; po_2 is paid now and waits for its line.
    service_.on("/charges?limit=100", {200, "OK", stripe_list({R"({"id":"ch_3","status":"pending"})", charge}, true)});
    service_.on(
        "/payouts?limit=100",
        {200, "OK",
         stripe_list({R"({"id":"po_2","status":"paid","amount":500,"statement_descriptor":"CORV 2"})"}, false)});
    service_.clear();
    const RunOutcome second = run(Service::stripe, first.new_cursor);
    EXPECT_EQ(second.new_cursor, "ch_3");
    // The new ch_3 and po_2, whose status changed; ch_2 is the one skipped.
    EXPECT_EQ(second.events_processed, 2u);
    EXPECT_EQ(second.events_skipped, 1u);
    EXPECT_EQ(service_.targets(),
              (std::vector<std::string>{"/charges?limit=100", "/refunds?limit=100", "/payouts?limit=100"}));
    // One row comes back: a payout that becomes paid has its row updated, where a Mollie payment
    // with a new status gets a second row.
    EXPECT_EQ(rows("SELECT match_status FROM integration_events WHERE external_id = 'po_2'"),
              (std::vector<std::string>{"settlement_pending_bank"}));
}

// Charges are handled before payouts, so the charge is in the database by the time the payouts
// list fails.
TEST_F(PaymentServices, AFailingStripeListEndsTheRunAndKeepsWhatWasStored) {
    service_.on("/charges?limit=100", {200, "OK", stripe_list({R"({"id":"ch_1","status":"pending"})"}, false)});
    service_.on("/payouts?limit=100", {404, "Not Found", R"({"error":{"message":"No such resource"}})"});
    const auto failed = synchronise(Service::stripe, *pool_, input(Service::stripe));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Kind::Provider);
    // The body is quoted as it came, without reading the message inside it, and is short enough to
    // stay uncut.
    EXPECT_EQ(failed.error().text,
              R"(Stripe /payouts returned 404 Not Found: {"error":{"message":"No such resource"}})");
    EXPECT_EQ(events(), (std::vector<std::string>{"stripe|ch_1|charge.pending|-|-|-"}));
}

}  // namespace
