// Both shops through the whole API on a company made from the shipped chart "algemeen", against
// stand-ins on loopback answering as the shops do: the drafts they make, confirmed as proposed,
// and what the books then hold, worked out by hand. An order of two rates books each on the
// accounts of its rate, a refund is taken back by rate once, a free order makes no draft, and an
// order already drafted or booked from the same shop is not drafted again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/webshops/providers.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_services.hpp"
#include "support/routed_fake_service.hpp"
#include "support/stand_in_shop.hpp"
#include "support/values.hpp"

// A namespace of its own: the file is compiled in one batch with the others of its executable.
namespace shop_bookings {

using Json = nlohmann::ordered_json;

using test_support::StandInShop;

struct Reply {
    int status = 0;
    Json json;
};

class ShopBookings : public ::testing::Test {
protected:
    // The stand-ins answer for the shops, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    ShopBookings() {
        auto registry = std::make_shared<integrations::Registry>();
        registry->register_provider(std::make_shared<integrations::webshops::ShopifyProvider>());
        registry->register_provider(std::make_shared<integrations::webshops::WooCommerceProvider>());
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = api_.state().pool;
        context->master_key.fill(0x31);
        context->registry = registry;
        api_.state().integrations_context = context;
        handler_ = api_.handler();
        const Reply applied = send("POST", "/api/v1/coa-templates/apply?company_id=acme",
                                   {{"company_id", "acme"}, {"template_id", "algemeen"}});
        EXPECT_EQ(applied.status, 200) << applied.json.dump();
    }

    Reply send(std::string method, std::string target, const Json& body = Json::object()) {
        api::Request request =
            apitest::make_request(std::move(method), std::move(target),
                                  {{"x-session-id", "sess-admin"}, {"content-type", "application/json"}}, body.dump());
        const api::Response response = handler_(request);
        return Reply{response.status, Json::parse(response.body, nullptr, false)};
    }

    // A shop integration booking on the chart's clearing account (12000), the high-rate turnover
    // and VAT (80000, 15010), and the low-rate turnover (80001) unless `low_rate` is false.
    // The zero-rate turnover on `zero_rate` where one is given.
    std::string connect(bool shopify, const StandInShop& shop, std::string name, bool low_rate = true,
                        std::optional<std::string> zero_rate = std::nullopt) {
        Json config = {{"mock_base_url", shop.root()},
                       {"bank_webshop_account_id", "12000"},
                       {"default_revenue_account_id", "80000"},
                       {"vat_account_id", "15010"}};
        if (low_rate) config["low_rate_revenue_account_id"] = "80001";
        if (zero_rate) config["zero_rate_revenue_account_id"] = *zero_rate;
        const Json credentials = shopify ? Json{{"access_token", "shpat_secret"}}
                                         : Json{{"consumer_key", "ck_1"}, {"consumer_secret", "cs_2"}};
        const Reply created = send("POST", "/api/v1/integrations?company_id=acme",
                                   {{"provider", shopify ? "shopify" : "woocommerce"},
                                    {"name", std::move(name)},
                                    {"credentials", credentials},
                                    {"config", config},
                                    {"sync_journal_id", "VERKOOP"}});
        EXPECT_EQ(created.status, 200) << created.json.dump();
        return created.json.value("id", "");
    }

    void sync(const std::string& integration) {
        const Reply run = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + integration);
        ASSERT_EQ(run.status, 200) << run.json.dump();
    }

    Json drafts(std::string_view status = "pending_review") {
        return send("GET", "/api/v1/integrations/drafts?company_id=acme&status=" + std::string(status)).json["items"];
    }

    // Confirms every pending draft as proposed; returns how many were booked.
    int confirm_all() {
        int booked = 0;
        for (const Json& draft : drafts()) {
            const Reply confirmed = send(
                "POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + draft["id"].get<std::string>());
            EXPECT_EQ(confirmed.status, 200) << confirmed.json.dump() << " for " << draft.dump();
            if (confirmed.status == 200) ++booked;
        }
        return booked;
    }

    // Each account's balance in the books, debit above zero.
    std::map<std::string, core::Decimal> balances() {
        auto rows = api_.pool().query(
            "SELECT account_id, amount, debit_credit FROM transaction_lines WHERE company_id = 'acme'");
        EXPECT_TRUE(rows.has_value());
        std::map<std::string, core::Decimal> sums;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            const core::Decimal amount = test_support::dec(row.get_at<std::string>(1).value());
            const bool debit = row.get_at<std::string>(2).value() == "Debit";
            core::Decimal& sum = sums[row.get_at<std::string>(0).value()];
            sum = *sum.checked_add(debit ? amount : amount.negated());
        }
        return sums;
    }

    // What the bookings since `before` moved on each account they touched, debit above zero.
    std::map<std::string, std::string> booked_since(const std::map<std::string, core::Decimal>& before) {
        std::map<std::string, std::string> out;
        for (const auto& [account, sum] : balances()) {
            const auto was = before.find(account);
            const core::Decimal moved = was == before.end() ? sum : *sum.checked_sub(was->second);
            if (!moved.is_zero()) out[account] = moved.to_string();
        }
        return out;
    }

    // "status issue" of the stored rows of one order's event type.
    std::vector<std::string> recorded(std::string_view external_id, std::string_view event_type) {
        auto rows = api_.pool().query(
            "SELECT match_status, suggested_lines_json FROM integration_events WHERE external_id = ?1 AND "
            "event_type = ?2 ORDER BY processed_at",
            std::string(external_id), std::string(event_type));
        EXPECT_TRUE(rows.has_value());
        std::vector<std::string> out;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            const auto status = row.get_at<std::optional<std::string>>(0).value_or(std::nullopt);
            const auto suggestion = row.get_at<std::optional<std::string>>(1).value_or(std::nullopt);
            const Json issues = suggestion ? Json::parse(*suggestion)["issues"] : Json::array();
            out.push_back(status.value_or("-") + " " + (issues.empty() ? "-" : issues[0].get<std::string>()));
        }
        return out;
    }

    apitest::ApiFixture api_;
    api::Handler handler_;
};

// The issue's order: 50.00 at 21 % and 20.00 at 9 %, shipping 4.95 at 21 %; 88.29 in all with
// 13.34 VAT. Shopify writes prices with VAT (here the first item less a discount of 6.05), the
// rate as a fraction; WooCommerce writes totals without VAT after discounts and names each rate
// by its id.
Json mixed_order(bool shopify, int id) {
    if (shopify) {
        return {{"id", id},
                {"name", "#" + std::to_string(id)},
                {"created_at", "2026-11-20T14:00:00+01:00"},
                {"updated_at", "2026-11-20T14:00:00+01:00"},
                {"financial_status", "paid"},
                {"taxes_included", true},
                {"total_price", "88.29"},
                {"total_tax", "13.34"},
                {"line_items",
                 {{{"price", "66.55"},
                   {"quantity", 1},
                   {"discount_allocations", {{{"amount", "6.05"}}}},
                   {"tax_lines", {{{"price", "10.50"}, {"rate", 0.21}}}}},
                  {{"price", "10.90"}, {"quantity", 2}, {"tax_lines", {{{"price", "1.80"}, {"rate", 0.09}}}}}}},
                {"shipping_lines", {{{"price", "5.99"}, {"tax_lines", {{{"price", "1.04"}, {"rate", 0.21}}}}}}}};
    }
    return {
        {"id", id},
        {"number", std::to_string(id)},
        {"status", "processing"},
        {"date_created_gmt", "2026-11-20T13:00:00"},
        {"date_modified_gmt", "2026-11-20T13:00:00"},
        {"total", "88.29"},
        {"total_tax", "13.34"},
        {"tax_lines", {{{"rate_id", 1}, {"rate_percent", 21}}, {{"rate_id", 2}, {"rate_percent", 9}}}},
        {"line_items",
         {{{"total", "50.00"}, {"total_tax", "10.50"}, {"taxes", {{{"id", 1}, {"total", "10.50"}}}}},
          {{"total", "20.00"}, {"total_tax", "1.80"}, {"taxes", {{{"id", 2}, {"total", "1.80"}}}}}}},
        {"shipping_lines", {{{"total", "4.95"}, {"total_tax", "1.04"}, {"taxes", {{{"id", 1}, {"total", "1.04"}}}}}}}};
}

// An order of 200.00 at 21 %: 242.00 with 42.00 VAT, in the status given.
Json single_rate_order(bool shopify, int id, std::string status) {
    Json order = mixed_order(shopify, id);
    if (shopify) {
        order["financial_status"] = std::move(status);
        order["total_price"] = "242.00";
        order["total_tax"] = "42.00";
        order["line_items"] = {
            {{"price", "242.00"}, {"quantity", 1}, {"tax_lines", {{{"price", "42.00"}, {"rate", 0.21}}}}}};
        order["shipping_lines"] = Json::array();
    } else {
        order["status"] = std::move(status);
        order["total"] = "242.00";
        order["total_tax"] = "42.00";
        order["line_items"] = {
            {{"total", "200.00"}, {"total_tax", "42.00"}, {"taxes", {{{"id", 1}, {"total", "42.00"}}}}}};
        order["shipping_lines"] = Json::array();
    }
    return order;
}

// Adds a refund of `amount` as each shop reports it: Shopify with its refund transaction (and the
// order then partly or wholly refunded), WooCommerce as a total below zero on an order whose
// status need not change.
void add_refund(Json& order, bool shopify, int refund_id, std::string amount, std::string shopify_status) {
    if (shopify) {
        order["financial_status"] = std::move(shopify_status);
        order["updated_at"] = "2026-12-02T09:00:00+01:00";
        order["refunds"].push_back({{"id", refund_id},
                                    {"created_at", "2026-12-02T09:00:00+01:00"},
                                    {"transactions",
                                     {{{"kind", "refund"}, {"status", "success"}, {"amount", amount}},
                                      {{"kind", "refund"}, {"status", "failure"}, {"amount", amount}}}}});
        return;
    }
    order["date_modified_gmt"] = "2026-12-02T08:00:00";
    order["refunds"].push_back({{"id", refund_id}, {"reason", ""}, {"total", "-" + amount}});
}

constexpr bool shop_kinds[] = {true, false};

TEST_F(ShopBookings, EachRateOfAnOrderIsBookedOnTheAccountsOfItsVatCode) {
    for (const bool shopify : shop_kinds) {
        SCOPED_TRACE(shopify ? "shopify" : "woocommerce");
        apitest::exec(api_.pool(), "DELETE FROM integration_events");
        apitest::exec(api_.pool(), "DELETE FROM integrations");
        StandInShop shop(shopify);
        shop.hold(Json::array({mixed_order(shopify, 1001)}));
        const std::string integration = connect(shopify, shop, "Winkel");
        sync(integration);
        const Json pending = drafts();
        ASSERT_EQ(pending.size(), 1U) << pending.dump();
        EXPECT_EQ(pending[0]["suggestion"]["issues"], Json::array());
        const auto before = balances();
        ASSERT_EQ(confirm_all(), 1);
        // 12000 takes the money; 80000 the 50.00 and the shipping 4.95 at 21 %, 15010 their
        // 10.50 + 1.04 VAT; 80001 the 20.00 at 9 % and 15020 its 1.80.
        EXPECT_EQ(booked_since(before), (std::map<std::string, std::string>{{"12000", "88.29"},
                                                                            {"80000", "-54.95"},
                                                                            {"15010", "-11.54"},
                                                                            {"80001", "-20.00"},
                                                                            {"15020", "-1.80"}}));
    }
}

TEST_F(ShopBookings, ALowRateWithoutItsRevenueAccountIsNamedAndNotBookedAsHighRate) {
    for (const bool shopify : shop_kinds) {
        SCOPED_TRACE(shopify ? "shopify" : "woocommerce");
        StandInShop shop(shopify);
        shop.hold(Json::array({mixed_order(shopify, shopify ? 2001 : 2002)}));
        sync(connect(shopify, shop, shopify ? "Zonder laag S" : "Zonder laag W", false));
    }
    const Json pending = drafts();
    ASSERT_EQ(pending.size(), 2U);
    for (const Json& draft : pending) {
        EXPECT_EQ(draft["suggestion"]["lines"], Json::array());
        EXPECT_EQ(draft["suggestion"]["issues"], Json::array({"integrations.draft.issue.low_rate_revenue_missing"}));
    }
}

// An order of 100.00 at 21 % (121.00) and an item of 60.00 sent outside the EU at 0 %: 181.00
// with 21.00 VAT.
Json export_order(bool shopify, int id) {
    Json order = single_rate_order(shopify, id, shopify ? "paid" : "processing");
    order[shopify ? "total_price" : "total"] = "181.00";
    order["total_tax"] = "21.00";
    if (shopify) {
        order["line_items"] = {
            {{"price", "121.00"}, {"quantity", 1}, {"tax_lines", {{{"price", "21.00"}, {"rate", 0.21}}}}},
            {{"price", "60.00"}, {"quantity", 1}, {"tax_lines", {{{"price", "0.00"}, {"rate", 0}}}}}};
        return order;
    }
    order["tax_lines"] = {{{"rate_id", 1}, {"rate_percent", 21}}, {{"rate_id", 3}, {"rate_percent", 0}}};
    order["line_items"] = {{{"total", "100.00"}, {"total_tax", "21.00"}, {"taxes", {{{"id", 1}, {"total", "21.00"}}}}},
                           {{"total", "60.00"}, {"total_tax", "0.00"}, {"taxes", {{{"id", 3}, {"total", "0.00"}}}}}};
    return order;
}

TEST_F(ShopBookings, ZeroRateTurnoverIsBookedOnItsOwnAccountOrNamedOnTheHighRateOne) {
    for (const bool shopify : shop_kinds) {
        SCOPED_TRACE(shopify ? "shopify" : "woocommerce");
        const auto before = balances();
        StandInShop named(shopify);
        named.hold(Json::array({export_order(shopify, 4001)}));
        StandInShop unnamed(shopify);
        unnamed.hold(Json::array({export_order(shopify, 4002)}));
        // The chart's "Omzet EU (ICP)" named for the zero rate in one shop, in the other not.
        sync(connect(shopify, named, shopify ? "Export S" : "Export W", true, "80400"));
        sync(connect(shopify, unnamed, shopify ? "Export zonder S" : "Export zonder W"));

        const Json pending = drafts();
        ASSERT_EQ(pending.size(), 2U) << pending.dump();
        std::map<std::string, Json> by_order;
        for (const Json& draft : pending) by_order[draft["external_id"].get<std::string>()] = draft;
        EXPECT_EQ(by_order["4001"]["suggestion"]["issues"], Json::array());
        EXPECT_FALSE(by_order["4001"]["suggestion"].contains("notes"));
        // Proposed as before, on 80000 beside the 21 % turnover, and confirmed as before: the
        // draft only names where the zero-rate turnover went.
        const Json& noted = by_order["4002"];
        EXPECT_EQ(noted["suggestion"]["issues"], Json::array());
        EXPECT_EQ(noted["suggestion"]["notes"],
                  Json::array({"integrations.draft.note.zero_rate_on_high_rate_account"}));
        Json accounts = Json::array();
        for (const Json& line : noted["suggestion"]["lines"]) accounts.push_back(line["account_id"]);
        EXPECT_EQ(accounts, Json::array({"12000", "80000", "15010", "80000"}));
        ASSERT_EQ(
            send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + noted["id"].get<std::string>())
                .status,
            200);

        ASSERT_EQ(send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" +
                                   by_order["4001"]["id"].get<std::string>())
                      .status,
                  200);
        // 181.00 received twice: 100.00 turnover at 21 % and its 21.00 VAT each, the 60.00 at 0 %
        // on 80400 for the shop that names it and beside the 21 % turnover on 80000 for the other.
        EXPECT_EQ(booked_since(before),
                  (std::map<std::string, std::string>{
                      {"12000", "362.00"}, {"80000", "-260.00"}, {"15010", "-42.00"}, {"80400", "-60.00"}}));
        apitest::exec(api_.pool(), "DELETE FROM integration_events");
        apitest::exec(api_.pool(), "DELETE FROM webshop_drafts");
    }
}

TEST_F(ShopBookings, ARefundOfABookedOrderIsTakenBackByRateOnce) {
    for (const bool shopify : shop_kinds) {
        SCOPED_TRACE(shopify ? "shopify" : "woocommerce");
        const auto before = balances();
        StandInShop shop(shopify);
        Json partly = single_rate_order(shopify, 1001, shopify ? "paid" : "completed");
        Json wholly = single_rate_order(shopify, 1002, shopify ? "paid" : "completed");
        // Refunded before the first run: the order was never drafted, so there is nothing to take back.
        Json never = single_rate_order(shopify, 1003, "refunded");
        add_refund(never, shopify, 73, "242.00", "refunded");
        shop.hold(Json::array({partly, wholly, never}));
        const std::string integration = connect(shopify, shop, shopify ? "Retour S" : "Retour W");
        sync(integration);
        ASSERT_EQ(confirm_all(), 2);
        EXPECT_EQ(booked_since(before),
                  (std::map<std::string, std::string>{{"12000", "484.00"}, {"80000", "-400.00"}, {"15010", "-84.00"}}));

        // 24.20 of the first order is paid back, the whole of the second.
        add_refund(partly, shopify, 71, "24.20", "partially_refunded");
        add_refund(wholly, shopify, 72, "242.00", "refunded");
        shop.hold(Json::array({partly, wholly, never}));
        sync(integration);
        const Json credits = drafts();
        ASSERT_EQ(credits.size(), 2U) << credits.dump();
        for (const Json& credit : credits) {
            EXPECT_EQ(credit["suggestion"]["date"], "2026-12-02");
            EXPECT_EQ(credit["suggestion"]["issues"], Json::array());
        }
        ASSERT_EQ(confirm_all(), 2);
        // 266.20 back: 220.00 turnover and 46.20 VAT.
        EXPECT_EQ(booked_since(before),
                  (std::map<std::string, std::string>{{"12000", "217.80"}, {"80000", "-180.00"}, {"15010", "-37.80"}}));
        EXPECT_EQ(recorded("1003", "refund.73"),
                  std::vector<std::string>{"skipped integrations.draft.issue.order_not_drafted"});

        // The shop reports the same refunds again: nothing new.
        sync(integration);
        EXPECT_EQ(drafts().size(), 0U);
        apitest::exec(api_.pool(), "DELETE FROM integration_events");
        apitest::exec(api_.pool(), "DELETE FROM webshop_drafts");
    }
}

TEST_F(ShopBookings, AFreeOrderMakesNoDraftAndIsRecordedAsSkipped) {
    for (const bool shopify : shop_kinds) {
        SCOPED_TRACE(shopify ? "shopify" : "woocommerce");
        StandInShop shop(shopify);
        // A coupon of 100 %: every amount is zero.
        Json free = single_rate_order(shopify, shopify ? 3001 : 3002, shopify ? "paid" : "completed");
        free[shopify ? "total_price" : "total"] = "0.00";
        free["total_tax"] = "0.00";
        free["line_items"] = shopify ? Json{{{"price", "20.00"},
                                             {"quantity", 1},
                                             {"discount_allocations", {{{"amount", "20.00"}}}},
                                             {"tax_lines", Json::array()}}}
                                     : Json{{{"total", "0.00"}, {"total_tax", "0.00"}, {"taxes", Json::array()}}};
        shop.hold(Json::array({free}));
        sync(connect(shopify, shop, shopify ? "Gratis S" : "Gratis W"));
        EXPECT_EQ(recorded(shopify ? "3001" : "3002", shopify ? "order.paid" : "order.completed"),
                  std::vector<std::string>{"skipped integrations.draft.issue.zero_total"});
    }
    EXPECT_EQ(drafts().size(), 0U);
    EXPECT_EQ(drafts("skipped").size(), 2U);
    EXPECT_EQ(send("GET", "/api/v1/integrations/drafts/count?company_id=acme").json["pending_total"], 0);
}

TEST_F(ShopBookings, AnOrderDraftedOrBookedFromTheSameShopIsNotDraftedAgain) {
    for (const bool shopify : shop_kinds) {
        SCOPED_TRACE(shopify ? "shopify" : "woocommerce");
        const auto before = balances();
        StandInShop shop(shopify);
        Json order = single_rate_order(shopify, 1001, shopify ? "paid" : "processing");
        shop.hold(Json::array({order}));
        const std::string first = connect(shopify, shop, shopify ? "Eerst S" : "Eerst W");
        sync(first);
        // A later paid status of the order (WooCommerce: completed after processing; Shopify: partly
        // refunded) is a row of its own without a second draft while the first waits.
        order[shopify ? "financial_status" : "status"] = shopify ? "partially_refunded" : "completed";
        shop.hold(Json::array({order}));
        sync(first);
        ASSERT_EQ(drafts().size(), 1U);
        EXPECT_EQ(recorded("1001", shopify ? "order.partially_refunded" : "order.completed"),
                  std::vector<std::string>{"skipped integrations.draft.issue.already_drafted"});
        ASSERT_EQ(confirm_all(), 1);

        // The integration deleted and made again for the same shop: the booked order stays booked once.
        ASSERT_EQ(send("POST", "/api/v1/integrations/delete?company_id=acme&id=" + first).status, 200);
        const std::string again = connect(shopify, shop, shopify ? "Opnieuw S" : "Opnieuw W");
        sync(again);
        EXPECT_EQ(drafts().size(), 0U);
        EXPECT_EQ(recorded("1001", shopify ? "order.partially_refunded" : "order.completed"),
                  (std::vector<std::string>{"skipped integrations.draft.issue.already_drafted",
                                            "skipped integrations.draft.issue.already_booked"}));
        EXPECT_EQ(booked_since(before),
                  (std::map<std::string, std::string>{{"12000", "242.00"}, {"80000", "-200.00"}, {"15010", "-42.00"}}));

        // A draft left waiting by a deleted integration can still be listed and confirmed, so the
        // shop's next integration drafts the order no second time: confirming both would book it
        // twice.
        shop.hold(Json::array({single_rate_order(shopify, 1005, shopify ? "paid" : "processing")}));
        sync(again);
        ASSERT_EQ(drafts().size(), 1U);
        ASSERT_EQ(send("POST", "/api/v1/integrations/delete?company_id=acme&id=" + again).status, 200);
        const std::string third = connect(shopify, shop, shopify ? "Derde S" : "Derde W");
        sync(third);
        const Json waiting = drafts();
        ASSERT_EQ(waiting.size(), 1U);
        EXPECT_EQ(waiting[0]["integration_id"], again);
        ASSERT_EQ(
            send("POST", "/api/v1/integrations/drafts/reject?company_id=acme&id=" + waiting[0]["id"].get<std::string>())
                .status,
            200);
        ASSERT_EQ(send("POST", "/api/v1/integrations/delete?company_id=acme&id=" + third).status, 200);

        // Another shop's order 1001 is another order.
        StandInShop other(shopify);
        other.hold(Json::array({single_rate_order(shopify, 1001, shopify ? "paid" : "processing")}));
        sync(connect(shopify, other, shopify ? "Ander S" : "Ander W"));
        EXPECT_EQ(drafts().size(), 1U);
        apitest::exec(api_.pool(), "DELETE FROM integration_events");
    }
}

}  // namespace shop_bookings
