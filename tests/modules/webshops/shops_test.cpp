// Both shops against fake shops on loopback: the connection test with its credentials and error
// texts, runs that page through the orders, the rows and drafts they store (paid, unpaid, paid
// after the first run, no VAT account), and the cursor that follows the orders' changes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "modules/webshops/providers.hpp"
#include "support/bounded_sync.hpp"
#include "support/fake_services.hpp"
#include "support/migrated_database.hpp"
#include "support/routed_fake_service.hpp"

namespace {

using namespace integrations;
using namespace integrations::webshops;
using test_support::RoutedFakeService;
using Kind = IntegrationError::Kind;

// Fixture for both providers. A test scripts replies on shop_, builds a run with call() and hands
// it to a provider. It then checks the outcome, the requests the fake recorded and, where rows are
// stored, what events() reads back.
class Shops : public test_support::MigratedDatabaseTest {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    // The base set-up goes first because context_ takes over pool_ as it stands afterwards. The
    // providers then write to the same database that events() queries.
    void SetUp() override {
        MigratedDatabaseTest::SetUp();
        context_.pool = pool_;
    }

    // Builds the input of one run from JSON texts. Without a cursor argument the run has nullopt,
    // as on a first run; an empty string is a different input and is passed on as such.
    SyncContext call(std::string config_text, std::string credentials_text,
                     std::optional<std::string> cursor = std::nullopt) {
        json::Value config = json::Value::parse(config_text);
        // The test is on presence, not on value: a config with "mock_base_url":"" keeps its empty
        // value and is not pointed at the fake, which the address test below relies on.
        if (!config.contains("mock_base_url")) config["mock_base_url"] = shop_.root();
        return SyncContext{
            context_,          "int_shop", "acme", std::move(config), json::Value::parse(credentials_text),
            std::move(cursor), false};
    }

    // "external_id|event_type|match_status|suggestion" ordered by id and type; NULL as "-".
    std::vector<std::string> events() {
        return test_support::rows_as_text(
            *pool_,
            "SELECT provider, external_id, event_type, match_status, suggested_lines_json FROM integration_events "
            "ORDER BY external_id, event_type");
    }

    IntegrationsContext context_;
    // Replies are keyed by the full target, query string included, so a wrong parameter or a wrong
    // parameter order misses the scripted reply. Setting the same target again replaces its reply,
    // and reset() also clears the recorded requests.
    RoutedFakeService shop_;
};

// The total is debited to 1110, the total less tax credited to 8000 and the tax credited to 1671.
// A total of 121.00 with 21.00 tax gives 121.00 against 100.00 and 21.00.
constexpr const char* accounts =
    R"({"bank_webshop_account_id":"1110","default_revenue_account_id":"8000","vat_account_id":"1671"})";
constexpr const char* token = R"({"access_token":"shpat_secret"})";
constexpr const char* keys = R"({"consumer_key":"ck_1","consumer_secret":"cs_2"})";

TEST_F(Shops, ConnectionTestsSendTheCredentialsAndNameWhatWentWrong) {
    // An empty kind means the connection test must succeed, and text is then not looked at.
    // Otherwise both the kind and the exact text must match.
    struct Case {
        const char* name;
        bool shopify;
        RoutedFakeService::Reply reply;
        const char* credentials;
        std::optional<Kind> kind;
        std::string text;
    };
    // The error text takes its wording from the status code, not from the reason the server sent:
    // 404 "Nope" reads "404 Not Found". An empty token and a secret of the wrong type, the number
    // 7, both count as missing.
    const std::vector<Case> cases = {
        {"shopify accepts", true, {200, "OK", "{}"}, token, std::nullopt, ""},
        {"shopify refuses",
         true,
         {401, "Unauthorized"},
         token,
         Kind::InvalidCredentials,
         "Shopify wees het access-token af (401)"},
        {"shopify fails", true, {404, "Nope"}, token, Kind::Provider, "Shopify /shop.json returned 404 Not Found"},
        {"shopify without token",
         true,
         {200, "OK"},
         R"({"access_token":""})",
         Kind::InvalidCredentials,
         "access_token missing"},
        {"woo accepts", false, {204, "No Content"}, keys, std::nullopt, ""},
        {"woo refuses",
         false,
         {401, "Unauthorized"},
         keys,
         Kind::InvalidCredentials,
         "WooCommerce wees de consumer key/secret af (401)"},
        {"woo fails",
         false,
         {503, "Busy"},
         keys,
         Kind::Provider,
         "WooCommerce /system_status returned 503 Service Unavailable"},
        {"woo without key",
         false,
         {200, "OK"},
         R"({"consumer_secret":"cs_2"})",
         Kind::InvalidCredentials,
         "consumer_key missing"},
        {"woo without secret",
         false,
         {200, "OK"},
         R"({"consumer_key":"ck_1","consumer_secret":7})",
         Kind::InvalidCredentials,
         "consumer_secret missing"},
    };
    for (const Case& c : cases) {
        // Clears the previous case's requests; without it the count of one request, and the check
        // that none was sent, would include earlier cases.
        shop_.reset();
        shop_.on(c.shopify ? "/shop.json" : "/system_status", c.reply);
        const SyncContext context = call("{}", c.credentials);
        const auto tested =
            c.shopify ? ShopifyProvider().test_connection(context) : WooCommerceProvider().test_connection(context);
        // This must be an ASSERT: the lines below read the error whenever the case expects one,
        // and that would be invalid on a result that succeeded.
        ASSERT_EQ(tested.has_value(), !c.kind.has_value()) << c.name;
        if (c.kind) {
            EXPECT_EQ(tested.error().kind, *c.kind) << c.name;
            EXPECT_EQ(tested.error().text, c.text) << c.name;
            // Missing credentials have to be noticed before the network is used. The scripted 200
            // would otherwise let such a case pass as accepted.
            if (c.text.ends_with("missing")) {
                EXPECT_TRUE(shop_.requests().empty()) << c.name;
            }
            continue;
        }
        ASSERT_EQ(shop_.requests().size(), 1U) << c.name;
        const auto request = shop_.requests().front();
        if (c.shopify) {
            EXPECT_EQ(request.header("X-Shopify-Access-Token"), "shpat_secret");
        } else {
            EXPECT_EQ(request.header("Authorization"), "Basic Y2tfMTpjc18y");  // ck_1:cs_2
        }
        EXPECT_EQ(request.header("User-Agent"), "Corvanta/0.95.33");
    }
}

TEST_F(Shops, ShopAddressesOutsideThisMachineNeedTlsBeforeAnythingIsSent) {
    // The explicit empty mock_base_url makes the shop's own address count. Plain http to a host
    // that is not this machine is refused with an error, not upgraded to https.
    const auto woo =
        WooCommerceProvider().sync(call(R"({"shop_url":"http://winkel.example","mock_base_url":""})", keys));
    ASSERT_FALSE(woo.has_value());
    EXPECT_EQ(woo.error().text, "shop_url must be https");
    // The "@" would make the part before it user info in a URL, so a value like this is not a
    // plain host name. It must be refused as a configuration error.
    const auto shopify =
        ShopifyProvider().sync(call(R"({"shop_domain":"a@winkel.example","mock_base_url":""})", token));
    ASSERT_FALSE(shopify.has_value());
    EXPECT_EQ(shopify.error().kind, Kind::Config);
    EXPECT_TRUE(shop_.requests().empty());
}

TEST_F(Shops, ShopifyPagesThroughOrdersAndDraftsThemWhenTheyArePaid) {
    const std::string first = "/orders.json?limit=100&status=any";
    // The page token is percent-encoded again when it goes into the query, so "p=2" becomes
    // "p%3D2". The status filter is not repeated next to page_info.
    const std::string second = "/orders.json?limit=100&page_info=p%3D2";
    // The Link header names the previous page before the next one, so the provider has to choose
    // by rel and not take the first address. Order "3" has a text id and is left out entirely: it
    // is counted neither as processed nor as skipped.
    shop_.on(
        first,
        {200, "OK",
         R"({"orders":[)"
         R"({"id":1,"name":"#1001","created_at":"2024-07-01T10:00:00+02:00","updated_at":"2024-07-01T10:05:00+02:00",)"
         R"("financial_status":"paid","total_price":"121.00","total_tax":"21.00","customer":{"first_name":"Anna"}},)"
         R"({"id":2,"name":"#1002","created_at":"2024-07-02T09:00:00+02:00","updated_at":"2024-07-02T09:00:00+02:00",)"
         R"("financial_status":"pending","total_price":"50.00","total_tax":"0.00"},)"
         R"({"id":"3","name":"#skipped"}]})",
         "Link: <https://x/orders.json?limit=100&page_info=p0>; rel=\"previous\", "
         "<https://x/orders.json?limit=100&page_info=p=2>; rel=\"next\"\r\n"});
    // This order lacks a name and a customer. Its order_number 1004 gives "#1004", and the
    // description falls back to "Onbekende klant".
    shop_.on(second, {200, "OK",
                      R"({"orders":[{"id":4,"order_number":1004,"created_at":"2024-07-03T08:00:00+02:00",)"
                      R"("updated_at":"2024-07-03T08:00:00+02:00","financial_status":"PAID","total_price":"10.00",)"
                      R"("total_tax":"0"}]})"});
    auto outcome = ShopifyProvider().sync(call(accounts, token));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(shop_.targets(), (std::vector<std::string>{first, second}));
    // Orders 1, 2 and 4 count, the unpaid one too: processed means stored as an event, not
    // drafted.
    EXPECT_EQ(outcome->events_processed, 3U);
    EXPECT_EQ(outcome->events_skipped, 0U);
    // The cursor is the latest updated_at over both pages, in the shop's own notation with its
    // offset.
    EXPECT_EQ(outcome->new_cursor, "2024-07-03T08:00:00+02:00");
    // Whether an order is paid is decided without regard to case, while the event type keeps the
    // shop's spelling, hence "order.PAID". Order 4 has no tax and so gets two lines, without a
    // zero VAT line.
    const std::vector<std::string> expected = {
        "shopify|1|order.paid|pending_review|"
        R"({"date":"2024-07-01","description":"Webshop order #1001 — Anna","lines":[)"
        R"({"account_id":"1110","debit":"121.00","credit":"0","description":"Order #1001"},)"
        R"({"account_id":"8000","debit":"0","credit":"100.00","description":"Omzet order #1001"},)"
        R"({"account_id":"1671","debit":"0","credit":"21.00","description":"BTW order #1001"}],"issues":[]})",
        "shopify|2|order.pending|-|-",
        "shopify|4|order.PAID|pending_review|"
        R"({"date":"2024-07-03","description":"Webshop order #1004 — Onbekende klant","lines":[)"
        R"({"account_id":"1110","debit":"10.00","credit":"0","description":"Order #1004"},)"
        R"({"account_id":"8000","debit":"0","credit":"10.00","description":"Omzet order #1004"}],"issues":[]})",
    };
    EXPECT_EQ(events(), expected);

    // The next run asks for what changed since the latest change: order 2 has been paid since.
    shop_.reset();
    // The "+" of the offset must be sent as %2B, since a bare "+" in a query can be read as a
    // space and would spoil the timestamp.
    const std::string since = "/orders.json?limit=100&status=any&updated_at_min=2024-07-03T08%3A00%3A00%2B02%3A00";
    // Order 4 was changed exactly at the cursor and comes back unchanged. The run has to recognise
    // it as already stored, so it counts as skipped and not as a second event.
    shop_.on(since, {200, "OK",
                     R"({"orders":[{"id":2,"name":"#1002","created_at":"2024-07-02T09:00:00+02:00",)"
                     R"("updated_at":"2024-07-04T12:00:00+02:00","financial_status":"paid","total_price":"50.00",)"
                     R"("total_tax":"0.00"},)"
                     R"({"id":4,"order_number":1004,"created_at":"2024-07-03T08:00:00+02:00",)"
                     R"("updated_at":"2024-07-03T08:00:00+02:00","financial_status":"PAID","total_price":"10.00"}]})"});
    outcome = ShopifyProvider().sync(call(accounts, token, "2024-07-03T08:00:00+02:00"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(shop_.targets(), std::vector<std::string>{since});
    EXPECT_EQ(outcome->events_processed, 1U);
    EXPECT_EQ(outcome->events_skipped, 1U);
    EXPECT_EQ(outcome->new_cursor, "2024-07-04T12:00:00+02:00");
    // A new status makes a new row beside the old one, so three rows become four. Both rows of
    // order 2 share an id and sort by type: "order.paid" comes before "order.pending", which puts
    // the new row at 1 and the old one at 2.
    const auto rows = events();
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_TRUE(rows[1].starts_with("shopify|2|order.paid|pending_review|")) << rows[1];
    EXPECT_EQ(rows[2], expected[1]);  // the earlier status keeps its row, still without a draft
}

TEST_F(Shops, ShopifyRunsEndOnAnEmptyPageAndFailOnBadAnswers) {
    // The header still offers a next page, yet the run must stop: an empty page ends it whatever
    // the Link says. With no orders and no starting cursor there is nothing to resume from, so the
    // cursor stays nullopt.
    shop_.on("/orders.json?limit=100&status=any",
             {200, "OK", R"({"orders":[]})", "Link: <https://x/o?page_info=z>; rel=\"next\"\r\n"});
    auto outcome = ShopifyProvider().sync(call(accounts, token));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->events_processed, 0U);
    EXPECT_EQ(outcome->new_cursor, std::nullopt);
    EXPECT_EQ(shop_.targets().size(), 1U);

    shop_.reset();
    shop_.on("/orders.json?limit=100&status=any", {200, "OK", "{not json"});
    outcome = ShopifyProvider().sync(call(accounts, token));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, Kind::Provider);
    EXPECT_TRUE(outcome.error().text.starts_with("parse JSON: ")) << outcome.error().text;

    // During a run a 401 gives the general "returned" text with the path, unlike the connection
    // test, which has its own wording for refused credentials.
    shop_.reset();
    shop_.on("/orders.json?limit=100&status=any", {401, "Unauthorized"});
    outcome = ShopifyProvider().sync(call(accounts, token));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text, "Shopify /orders.json returned 401 Unauthorized");
}

// Builds one order as JSON, with a number of 1000 plus the id, so id 7 has number "1007". The
// total is fixed at 121.00 and the creation date at 1 July; the arguments are inserted without
// escaping and must hold no quotes.
std::string woo_order(int id, std::string_view status, std::string_view modified, std::string_view tax = "0.00") {
    return R"({"id":)" + std::to_string(id) + R"(,"number":")" + std::to_string(1000 + id) +
           R"(","date_created_gmt":"2024-07-01T08:00:00","date_modified_gmt":")" + std::string(modified) +
           R"(","status":")" + std::string(status) + R"(","total":"121.00","total_tax":")" + std::string(tax) +
           R"(","billing":{"first_name":"Jan","last_name":"Smit"}})";
}

TEST_F(Shops, WooCommercePagesByNumberAndDraftsPaidOrders) {
    // A full first page of 100 orders asks for a second page, which comes back short.
    std::string page_one = "[";
    // Even ids are paid and odd ids are not, so the page mixes 50 orders that need a draft with 50
    // that do not.
    for (int id = 1; id <= 100; ++id) {
        if (id > 1) page_one += ",";
        page_one += woo_order(id, id % 2 == 0 ? "completed" : "pending", "2024-07-01T08:00:00");
    }
    page_one += "]";
    shop_.on("/orders?per_page=100&page=1&orderby=date&order=asc", {200, "OK", page_one});
    // The second page holds two entries, fewer than the 100 asked for, and that ends the run
    // without a third request. The entry with id 17.5 has no whole number as its id and is
    // dropped, so 101 orders are counted and not 102.
    shop_.on("/orders?per_page=100&page=2&orderby=date&order=asc",
             {200, "OK", "[" + woo_order(101, "processing", "2024-07-02T08:00:00", "21.00") + R"(,{"id":17.5}])"});
    // Tax and no VAT account: the paid order is drafted with its issue and without lines.
    auto outcome = WooCommerceProvider().sync(
        call(R"({"bank_webshop_account_id":"1110","default_revenue_account_id":"8000"})", keys));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(shop_.targets().size(), 2U);
    EXPECT_EQ(outcome->events_processed, 101U);
    EXPECT_EQ(outcome->new_cursor, "2024-07-02T08:00:00");
    for (const auto& request : shop_.requests()) EXPECT_EQ(request.header("Authorization"), "Basic Y2tfMTpjc18y");
    // The ids are ordered as text, so the first rows are 1, 10, 100 and 101, not 1, 2, 3 and 4.
    const auto rows = events();
    ASSERT_EQ(rows.size(), 101U);
    EXPECT_EQ(rows[0], "woocommerce|1|order.pending|-|-");
    EXPECT_EQ(rows[1],
              "woocommerce|10|order.completed|pending_review|"
              R"({"date":"2024-07-01","description":"Webshop order 1010 — Jan Smit","lines":[)"
              R"({"account_id":"1110","debit":"121.00","credit":"0","description":"Order 1010"},)"
              R"({"account_id":"8000","debit":"0","credit":"121.00","description":"Omzet order 1010"}],"issues":[]})");
    EXPECT_EQ(rows[2],
              "woocommerce|100|order.completed|pending_review|"
              R"({"date":"2024-07-01","description":"Webshop order 1100 — Jan Smit","lines":[)"
              R"({"account_id":"1110","debit":"121.00","credit":"0","description":"Order 1100"},)"
              R"({"account_id":"8000","debit":"0","credit":"121.00","description":"Omzet order 1100"}],"issues":[]})");
    // The draft is dated by the order's creation, 1 July, although the order was modified on 2
    // July; the modification date feeds the cursor alone.
    EXPECT_EQ(rows[3],
              "woocommerce|101|order.processing|pending_review|"
              R"({"date":"2024-07-01","description":"Webshop order 1101 — Jan Smit","lines":[],)"
              R"("issues":["integrations.draft.issue.vat_account_missing"]})");

    // Order 1 is paid later; the next run asks for changes after the cursor on every page.
    shop_.reset();
    const std::string since = "&modified_after=2024-07-02T08%3A00%3A00&dates_are_gmt=true";
    shop_.on("/orders?per_page=100&page=1&orderby=date&order=asc" + since,
             {200, "OK",
              "[" + woo_order(1, "completed", "2024-07-05T10:00:00") + "," +
                  woo_order(101, "processing", "2024-07-02T08:00:00", "21.00") + "]"});
    // This run does have a VAT account, but order 101 comes back with the same status and is
    // skipped. Its stored draft is not made again with the new configuration.
    outcome = WooCommerceProvider().sync(call(accounts, keys, "2024-07-02T08:00:00"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(shop_.targets(), std::vector<std::string>{"/orders?per_page=100&page=1&orderby=date&order=asc" + since});
    EXPECT_EQ(outcome->events_processed, 1U);
    EXPECT_EQ(outcome->events_skipped, 1U);
    EXPECT_EQ(outcome->new_cursor, "2024-07-05T10:00:00");
    // Order 1 now has two rows, and "order.completed" sorts before "order.pending", so the new one
    // is first.
    EXPECT_TRUE(events()[0].starts_with("woocommerce|1|order.completed|pending_review|{")) << events()[0];
}

TEST_F(Shops, WooCommerceRunsFailOnBadAnswersAndEndOnOtherShapes) {
    const std::string first = "/orders?per_page=100&page=1&orderby=date&order=asc";
    shop_.on(first, {500, "Oops", "x"});
    auto outcome = WooCommerceProvider().sync(call(accounts, keys));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text, "WooCommerce /orders returned 500 Internal Server Error");
    // An object where WooCommerce should send an array counts as a page without orders, not as an
    // error. The run is given an empty cursor and the address has no modified_after; it must hand
    // back that same empty string and not nullopt.
    shop_.on(first, {200, "OK", R"({"orders":[]})"});
    outcome = WooCommerceProvider().sync(call(accounts, keys, ""));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->events_processed, 0U);
    EXPECT_EQ(outcome->new_cursor, std::optional<std::string>(""));
}

TEST_F(Shops, ADraftedOrderIsBookedWhenConfirmed) {
    // The draft names these three accounts and the confirmation names journal MEM, so they are put
    // in place before anything is booked.
    for (const char* sql :
         {"INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '1110', 'Shop', "
          "'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss'), ('acme', '1671', 'BTW', 'Balance')",
          "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', "
          "'Memorial')"}) {
        ASSERT_TRUE(pool_->execute(sql).has_value()) << sql;
    }
    shop_.on("/orders?per_page=100&page=1&orderby=date&order=asc",
             {200, "OK", "[" + woo_order(7, "completed", "2024-07-01T09:00:00", "21.00") + "]"});
    ASSERT_TRUE(WooCommerceProvider().sync(call(accounts, keys)).has_value());
    auto draft = pool_->query_optional("SELECT id FROM integration_events WHERE external_id = '7'");
    // Two separate checks: the outer one that the query ran, the inner one that it found a row.
    // Both must hold before the id is read.
    ASSERT_TRUE(draft.has_value() && draft->has_value());
    const std::string id = (*draft)->get_at<std::string>(0).value();
    auto booked = confirm_draft(*pool_, "acme", id, std::string("MEM"), false);
    ASSERT_TRUE(booked.has_value()) << booked.error().to_string();
    auto lines = pool_->query(
        "SELECT account_id, amount, debit_credit FROM transaction_lines WHERE company_id = 'acme' ORDER BY line_nr");
    ASSERT_TRUE(lines.has_value());
    std::vector<std::string> got;
    for (const auto& row : *lines) {
        got.push_back(row.get_at<std::string>(0).value() + " " + row.get_at<std::string>(1).value() + " " +
                      row.get_at<std::string>(2).value());
    }
    // Amounts are stored unsigned with the side in its own column. The booking balances: 121.00
    // debit against 100.00 plus 21.00 credit.
    EXPECT_EQ(got, (std::vector<std::string>{"1110 121.00 Debit", "8000 100.00 Credit", "1671 21.00 Credit"}));
}

TEST_F(Shops, EndlessPagesStopAtTheRunsBoundsAndKeepTheCursorTheyStartedFrom) {
    // Every page is full of new orders and names a further one, for as long as it is asked.
    std::atomic<int> served{0};
    // One handler answers both shops and tells them apart by the path. It counts each page in
    // served, which is also passed to the helper that checks the bounds.
    shop_.fallback([&](const RoutedFakeService::Request& request) {
        const int n = ++served;
        const bool shopify = request.target.starts_with("/orders.json");
        std::string orders;
        for (int i = 0; i < 100; ++i) {
            // Page n holds ids n*1000 to n*1000+99, so pages never share an id, and the offset of
            // 500000 keeps the two shops apart. The day, 1 + n % 9, stays one digit and wraps:
            // page 8 is dated the 9th and page 9 the 1st, so a later page can hold older changes.
            orders += (i ? "," : "") + std::string(R"({"id":)") +
                      std::to_string((shopify ? 0 : 500000) + n * 1000 + i) + R"(,"updated_at":"2024-07-0)" +
                      std::to_string(1 + n % 9) + R"(T10:00:00+00:00"})";
        }
        if (shopify) {
            return RoutedFakeService::Reply{
                200, "OK", R"({"orders":[)" + orders + "]}",
                "Link: <https://x/orders.json?page_info=p" + std::to_string(n) + ">; rel=\"next\"\r\n"};
        }
        // WooCommerce gets no Link header; the full page of 100 is what makes the provider ask for
        // the next number.
        return RoutedFakeService::Reply{200, "OK", "[" + orders + "]"};
    });
    struct Case {
        const char* name;
        const IntegrationProvider& provider;
        const char* credentials;
    };
    // These are named objects because Case holds a reference to its provider, which must outlive
    // the loop.
    const ShopifyProvider shopify;
    const WooCommerceProvider woocommerce;
    for (const Case& c : {Case{"shopify", shopify, token}, Case{"woocommerce", woocommerce, keys}}) {
        SCOPED_TRACE(c.name);
        const SyncContext context = call(accounts, c.credentials, "2024-06-30T00:00:00+00:00");
        auto capped = test_support::expect_bounded_runs(c.provider, context, 3, served);
        ASSERT_TRUE(capped.has_value());
        // Three pages of 100 orders. Reaching the bound is a success that keeps what was read, not
        // an error.
        EXPECT_EQ(capped->events_processed, 300U);
        // The pages are not in change order: the run resumes from where it began.
        EXPECT_EQ(capped->new_cursor, context.cursor);
    }
    // Each order must have left exactly one row, so the stored counts match the 300 processed for
    // each shop.
    EXPECT_EQ(test_support::rows_as_text(*pool_, "SELECT provider, COUNT(*) FROM integration_events GROUP BY provider"),
              (std::vector<std::string>{"shopify|300", "woocommerce|300"}));
}

}  // namespace
