// What both shops share, without a shop: the paid test, the draft of one order with its missing
// accounts, the reading of each shop's order JSON, the next-page link and the checks of the shop
// addresses taken from the configuration.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/webshops/orders.hpp"
#include "shared/outbound_http.hpp"
#include "support/fake_services.hpp"
#include "support/values.hpp"

namespace {

using namespace integrations;
using namespace integrations::webshops;

using test_support::dec;

WebshopOrder order(std::string total, std::string tax) {
    WebshopOrder out;
    out.external_id = "7";
    out.number = "1001";
    out.created_at = "2024-07-01T10:00:00+02:00";
    out.status = "paid";
    out.customer_name = "Anna de Vries";
    out.total = dec(total);
    out.total_tax = dec(tax);
    return out;
}

// The configured accounts of a company without VAT codes.
ShopAccounts booking_accounts(std::optional<std::string> bank, std::optional<std::string> revenue,
                              std::optional<std::string> vat) {
    return ShopAccounts{
        WebshopBookingConfig{std::move(bank), std::move(revenue), std::move(vat), AutoConfirmMode::Never}, {}, {}};
}

// "account debit credit description" per line.
std::vector<std::string> lines_of(const SuggestedBooking& booking) {
    std::vector<std::string> out;
    for (const SuggestedLine& line : booking.lines) {
        out.push_back(line.account_id + " " + line.debit.to_string() + " " + line.credit.to_string() + " " +
                      line.description);
    }
    return out;
}

TEST(PaidTest, KnowsFiveWordsInAnyCase) {
    for (std::string_view paid : {"paid", "PAID", "Completed", "processing", "fulfilled", "Partially_Refunded"}) {
        EXPECT_TRUE(is_paid_status(paid)) << paid;
    }
    for (std::string_view unpaid :
         {"partially_paid", "authorized", "refunded", "pending", "", "paid ", "p\xC3\xA4id"}) {
        EXPECT_FALSE(is_paid_status(unpaid)) << unpaid;
    }
}

TEST(OrderDraft, BooksTotalRevenueAndVatOrNamesTheOneMissingAccount) {
    struct Case {
        const char* name;
        std::string total, tax;
        ShopAccounts config;
        std::vector<std::string> lines;
        std::vector<std::string> issues;
    };
    const std::vector<Case> cases = {
        {"all three accounts",
         "121.00",
         "21.00",
         booking_accounts("1110", "8000", "1671"),
         {"1110 121.00 0 Order 1001", "8000 0 100.00 Omzet order 1001", "1671 0 21.00 BTW order 1001"},
         {}},
        {"no tax and no VAT account",
         "121.00",
         "0.00",
         booking_accounts("1110", "8000", std::nullopt),
         {"1110 121.00 0 Order 1001", "8000 0 121.00 Omzet order 1001"},
         {}},
        {"negative tax is taken back on the VAT account, so the booking balances",
         "10.00",
         "-1.00",
         booking_accounts("1110", "8000", "1671"),
         {"1110 10.00 0 Order 1001", "8000 0 11.00 Omzet order 1001", "1671 1.00 0 BTW order 1001"},
         {}},
        {"tax without a VAT account",
         "121.00",
         "21.00",
         booking_accounts("1110", "8000", std::nullopt),
         {},
         {"integrations.draft.issue.vat_account_missing"}},
        {"neither bank nor revenue",
         "121.00",
         "21.00",
         booking_accounts(std::nullopt, std::nullopt, std::nullopt),
         {},
         {"integrations.draft.issue.bank_webshop_missing"}},
        {"no revenue",
         "121.00",
         "21.00",
         booking_accounts("1110", std::nullopt, "1671"),
         {},
         {"integrations.draft.issue.revenue_missing"}},
        {"an empty bank account counts as configured",
         "5.00",
         "0",
         booking_accounts("", "8000", std::nullopt),
         {" 5.00 0 Order 1001", "8000 0 5.00 Omzet order 1001"},
         {}},
    };
    for (const Case& c : cases) {
        const SuggestedBooking booking = order_draft(order(c.total, c.tax), c.config);
        EXPECT_EQ(lines_of(booking), c.lines) << c.name;
        EXPECT_EQ(booking.issues, c.issues) << c.name;
        EXPECT_EQ(booking.description, "Webshop order 1001 \xE2\x80\x94 Anna de Vries") << c.name;
    }
}

TEST(OrderDraft, TakesTheShopsLocalDateAndNamesAnUnknownCustomer) {
    struct Case {
        std::string created_at;
        std::string date;
    };
    for (const Case& c : std::vector<Case>{{"2024-07-01T10:00:00+02:00", "2024-07-01"},
                                           {"2024-7-1", "2024-7-1"},
                                           {"", ""},
                                           {"2024-07-0\xC3\xA9xx", "2024-07-0\xC3\xA9xx"}}) {
        WebshopOrder shop_order = order("1", "0");
        shop_order.created_at = c.created_at;
        shop_order.customer_name.reset();
        const SuggestedBooking booking = order_draft(shop_order, booking_accounts("1110", "8000", std::nullopt));
        EXPECT_EQ(booking.date, c.date) << c.created_at;
        EXPECT_EQ(booking.description, "Webshop order 1001 \xE2\x80\x94 Onbekende klant");
    }
}

TEST(ShopOrders, ShopifyOrdersAreReadFromTheirMembers) {
    struct Case {
        const char* json;
        std::optional<std::string> id, number, customer, total;
    };
    const std::vector<Case> cases = {
        {R"({"id":5,"name":"#1001","customer":{"first_name":"Anna","last_name":"de Vries"},"total_price":"12.10"})",
         "5", "#1001", "Anna de Vries", "12.10"},
        {R"({"id":5,"order_number":1001,"customer":{"first_name":"Anna"}})", "5", "#1001", "Anna", "0"},
        {R"({"id":5,"order_number":1001.5,"customer":{"first_name":" ","last_name":""},"total_price":10.5})", "5", "5",
         std::nullopt, "0"},
        {R"({"id":"123","name":"#1"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"id":9223372036854775808})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"id":1.5})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = shopify_order(json::Value::parse(c.json));
        ASSERT_EQ(read.has_value(), c.id.has_value()) << c.json;
        if (!read) continue;
        EXPECT_EQ(read->external_id, *c.id) << c.json;
        EXPECT_EQ(read->number, *c.number) << c.json;
        EXPECT_EQ(read->customer_name, c.customer) << c.json;
        EXPECT_EQ(read->total, dec(*c.total)) << c.json;
    }
}

TEST(ShopOrders, WooCommerceOrdersAreReadFromTheirMembers) {
    struct Case {
        const char* json;
        std::optional<std::string> id, number, created, customer;
    };
    const std::vector<Case> cases = {
        {R"({"id":17,"number":"1017","date_created_gmt":"2024-07-01T08:00:00","date_created":"x",)"
         R"("billing":{"first_name":"Jan","last_name":"Smit"}})",
         "17", "1017", "2024-07-01T08:00:00", "Jan Smit"},
        {R"({"id":"A-17","date_created":"2024-07-01T10:00:00","billing":{"first_name":"","last_name":""}})", "A-17",
         "A-17", "2024-07-01T10:00:00", std::nullopt},
        {R"({"id":18,"date_created_gmt":null,"date_created":"2024-07-01","billing":{"first_name":" ","last_name":" "}})",
         "18", "18", "", ""},
        {R"({"id":17.5})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"number":"1"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = woocommerce_order(json::Value::parse(c.json));
        ASSERT_EQ(read.has_value(), c.id.has_value()) << c.json;
        if (!read) continue;
        EXPECT_EQ(read->external_id, *c.id) << c.json;
        EXPECT_EQ(read->number, *c.number) << c.json;
        EXPECT_EQ(read->created_at, *c.created) << c.json;
        EXPECT_EQ(read->customer_name, c.customer) << c.json;
    }
}

TEST(ShopifyPaging, TheNextLinkGivesThePageInfo) {
    struct Case {
        std::string link;
        std::optional<std::string> page_info;
    };
    const std::vector<Case> cases = {
        {R"(<https://s/admin/api/2024-07/orders.json?limit=100&page_info=abc>; rel="next")", "abc"},
        {R"(<https://s/o.json?page_info=prev1&limit=100>; rel="previous", <https://s/o.json?limit=100&page_info=nx%3D>; rel="next")",
         "nx%3D"},
        {R"(<https://s/o.json>; rel="next")", std::nullopt},
        {R"(<https://s/o.json?limit=100>; rel="next")", std::nullopt},
        {R"(<https://s/o.json?page_info=p>; rel="previous")", std::nullopt},
        {R"(<https://s/o.json?page_info=e<https://s/o.json?page_info=x>; rel="next")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(next_page_info(c.link), c.page_info) << c.link;
}

TEST(ShopAddresses, OnlyPlainShopHostsReceiveTheCredentials) {
    const test_support::FakeServices fake_services;
    struct Case {
        const char* config;
        std::optional<std::string> address;  // none: refused
        std::string error;
    };
    const std::vector<Case> shopify = {
        {R"({"shop_domain":"winkel.myshopify.com"})", "https://winkel.myshopify.com/admin/api/2024-07", ""},
        {R"({"shop_domain":"https://http://winkel.myshopify.com//"})", "https://winkel.myshopify.com/admin/api/2024-07",
         ""},
        {R"({"shop_domain":"x","mock_base_url":"http://127.0.0.1:9/m"})", "http://127.0.0.1:9/m", ""},
        {R"({"shop_domain":"","mock_base_url":""})", std::nullopt, "shop_domain missing"},
        {R"({"shop_domain":"evil.example@winkel.myshopify.com"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"evil.example/x?winkel.myshopify.com"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"winkel.myshopify.com:8443"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"evil.example#.myshopify.com"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"winkel.myshopify.com","mock_base_url":"https://evil.example"})",
         "https://winkel.myshopify.com/admin/api/2024-07", ""},
        // The access token goes only to a shop under the provider's own domain.
        {R"({"shop_domain":"Winkel.MyShopify.COM"})", "https://Winkel.MyShopify.COM/admin/api/2024-07", ""},
        {R"({"shop_domain":"evil.example"})", std::nullopt, "shop_domain is not a myshopify.com name"},
        {R"({"shop_domain":"myshopify.com"})", std::nullopt, "shop_domain is not a myshopify.com name"},
        {R"({"shop_domain":"winkel.myshopify.com.evil.example"})", std::nullopt,
         "shop_domain is not a myshopify.com name"},
        {R"({"shop_domain":"evilmyshopify.com"})", std::nullopt, "shop_domain is not a myshopify.com name"},
    };
    for (const Case& c : shopify) {
        const auto address = shopify_address(json::Value::parse(c.config));
        EXPECT_EQ(address.has_value(), c.address.has_value()) << c.config;
        if (address && c.address) {
            EXPECT_EQ(*address, *c.address) << c.config;
        }
        if (!address) {
            EXPECT_EQ(address.error().text, c.error) << c.config;
        }
        if (!address) {
            EXPECT_EQ(address.error().kind, IntegrationError::Kind::Config) << c.config;
        }
    }
    const std::vector<Case> woo = {
        {R"({"shop_url":"https://winkel.nl///"})", "https://winkel.nl/wp-json/wc/v3", ""},
        {R"({"shop_url":"HTTPS://winkel.nl/shop"})", "HTTPS://winkel.nl/shop/wp-json/wc/v3", ""},
        {R"({"shop_url":"http://localhost:8080"})", std::nullopt, "shop_url must be https"},
        {R"({"shop_url":"https://localhost:8080"})", std::nullopt, "shop_url is not a public host"},
        {R"({"shop_url":"https://192.168.1.10/shop"})", std::nullopt, "shop_url is not a public host"},
        {R"({"shop_url":"https://winkel.nl:8443/shop"})", "https://winkel.nl:8443/shop/wp-json/wc/v3", ""},
        {R"({"shop_url":"http://winkel.nl"})", std::nullopt, "shop_url must be https"},
        {R"({"shop_url":"https://user:secret@winkel.nl"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://evil.example@winkel.nl"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl/../admin"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl?x=1"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl#frag"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl\\@evil.example"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"winkel.nl"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":7})", std::nullopt, "shop_url missing"},
    };
    for (const Case& c : woo) {
        const auto address = woocommerce_address(json::Value::parse(c.config));
        EXPECT_EQ(address.has_value(), c.address.has_value()) << c.config;
        if (address && c.address) {
            EXPECT_EQ(*address, *c.address) << c.config;
        }
        if (!address) {
            EXPECT_EQ(address.error().text, c.error) << c.config;
        }
    }
}

TEST(ShopAddresses, AStandInIsIgnoredUnlessTheOperatorAllowsFakeServices) {
    const test_support::FakeServices off(false);
    EXPECT_EQ(shopify_address(json::Value::parse(R"({"shop_domain":"x","mock_base_url":"http://127.0.0.1:9/m"})"))
                  .error()
                  .text,
              "shop_domain is not a myshopify.com name");
    EXPECT_EQ(shopify_address(
                  json::Value::parse(R"({"shop_domain":"w.myshopify.com","mock_base_url":"http://127.0.0.1:9/m"})"))
                  .value(),
              "https://w.myshopify.com/admin/api/2024-07");
    EXPECT_EQ(
        woocommerce_address(json::Value::parse(R"({"shop_url":"https://winkel.nl","mock_base_url":"http://[::1]:9"})"))
            .value(),
        "https://winkel.nl/wp-json/wc/v3");
}

TEST(ShopCursor, KeepsTheLatestInstantWhateverTheOffset) {
    struct Case {
        std::string current, candidate, later;
    };
    const std::vector<Case> cases = {
        {"", "2024-07-01T10:00:00+02:00", "2024-07-01T10:00:00+02:00"},
        {"2024-07-01T10:00:00+02:00", "", "2024-07-01T10:00:00+02:00"},
        {"2024-07-01T10:00:00+02:00", "2024-07-01T09:30:00+00:00", "2024-07-01T09:30:00+00:00"},
        {"2024-07-01T09:30:00Z", "2024-07-01T10:00:00+02:00", "2024-07-01T09:30:00Z"},
        {"2024-07-01T08:00:00", "2024-07-01T08:00:00.5", "2024-07-01T08:00:00.5"},
        {"2024-07-01T08:00:00-01:00", "2024-07-01T08:30:00", "2024-07-01T08:00:00-01:00"},
        {"not a time", "older text", "older text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(later_time(c.current, c.candidate), c.later) << c.current << " / " << c.candidate;
}

TEST(StatusLine, NamesTheStandardPhrase) {
    EXPECT_EQ(outbound_http::status_line(404), "404 Not Found");
    EXPECT_EQ(outbound_http::status_line(500), "500 Internal Server Error");
    EXPECT_EQ(outbound_http::status_line(599), "599 <unknown status code>");
}

}  // namespace
