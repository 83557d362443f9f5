// The shop address of a webshop integration is judged where it is entered: a Shopify host outside
// "*.myshopify.com" and a WooCommerce shop_url that is no https address of a public host name (no
// IP literal, no loopback or one-label name), which every test and sync refuses, are refused at
// create and at update over the whole API, and nothing is stored.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "modules/webshops/orders.hpp"
#include "modules/webshops/providers.hpp"
#include "support/api_fixture.hpp"

namespace {

// What a test sees of one API response. A body that is not JSON leaves json as a discarded value:
// dump() still prints it, but value() throws on it, which fails the running test.
struct Reply {
    int status = 0;
    nlohmann::ordered_json json;
};

// GoogleTest builds a new fixture object for each test, so registry, context and handler are set
// up anew every time. The row counts in the tests start from zero and depend on no earlier test
// having left integrations behind.
class ShopSettings : public ::testing::Test {
protected:
    ShopSettings() {
        auto registry = std::make_shared<integrations::Registry>();
        registry->register_provider(std::make_shared<integrations::webshops::ShopifyProvider>());
        registry->register_provider(std::make_shared<integrations::webshops::WooCommerceProvider>());
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = api_.state().pool;
        // Any fixed key will do here, because no test reads the stored credentials back.
        context->master_key.fill(0x24);
        context->registry = registry;
        // The context goes into the API state before the handler is taken, so whatever the handler
        // picks up from that state already includes both providers.
        api_.state().integrations_context = context;
        handler_ = api_.handler();
    }

    Reply send(std::string target, const nlohmann::ordered_json& body) {
        api::Request request =
            apitest::make_request("POST", std::move(target),
                                  {{"x-session-id", "sess-clerk"}, {"content-type", "application/json"}}, body.dump());
        const api::Response response = handler_(request);
        // The last argument turns parse exceptions off, so a malformed body still yields a Reply
        // with its status instead of ending the test inside this helper.
        return Reply{response.status, nlohmann::ordered_json::parse(response.body, nullptr, false)};
    }

    // The domain is also part of the name, so integrations made from different inputs differ in
    // name too. The doubled braces matter: {{"shop_domain", domain}} becomes a JSON object with
    // one key, while a single pair of braces would give an array of two strings.
    Reply create(std::string_view domain) {
        return send("/api/v1/integrations?company_id=acme", {{"provider", "shopify"},
                                                             {"name", "Winkel " + std::string(domain)},
                                                             {"credentials", {{"access_token", "shpat_secret"}}},
                                                             {"config", {{"shop_domain", domain}}}});
    }

    Reply create_woocommerce(std::string_view shop_url) {
        return send("/api/v1/integrations?company_id=acme",
                    {{"provider", "woocommerce"},
                     {"name", "Winkel " + std::string(shop_url)},
                     {"credentials", {{"consumer_key", "ck_secret"}, {"consumer_secret", "cs_secret"}}},
                     {"config", {{"shop_url", shop_url}}}});
    }

    // COUNT(*) yields a row even for an empty table, so 0 is a real count. A failed query gives -1
    // instead, which no test expects, so a database error cannot pass for "nothing stored".
    std::int64_t stored_count(std::string_view provider = "shopify") {
        auto row =
            api_.pool().query_optional("SELECT COUNT(*) FROM integrations WHERE provider = ?1", std::string(provider));
        return row && *row ? (**row).get_at<std::int64_t>(0).value_or(-1) : -1;
    }
    std::string stored_config(std::string_view id) {
        auto row = api_.pool().query_optional("SELECT config_json FROM integrations WHERE id = ?1", std::string(id));
        return row && *row ? (**row).get_at<std::string>(0).value_or("") : "<none>";
    }

    // Declared before handler_, so it is destroyed after it: the handler never outlives the
    // fixture it came from.
    apitest::ApiFixture api_;
    api::Handler handler_;
};

// The domains a shop's access token must never go to, with the refusal each gets.
constexpr struct {
    const char* domain;
    // The text tells two stages apart. User info, a port or a path means the value is no host name
    // at all; a well-formed host then still needs a label before ".myshopify.com", so the bare
    // "myshopify.com" fails, as does a host that merely starts with it.
    const char* refusal;
} foreign_domains[] = {
    {"evil.example", "shop_domain is not a myshopify.com name"},
    {"https://myshopify.com.evil.example/", "shop_domain is not a myshopify.com name"},
    {"myshopify.com", "shop_domain is not a myshopify.com name"},
    {"evil.example@winkel.myshopify.com", "shop_domain is not a host name"},
    {"winkel.myshopify.com:8443", "shop_domain is not a host name"},
    {"winkel.myshopify.com/../x", "shop_domain is not a host name"},
};

TEST_F(ShopSettings, AForeignShopDomainIsRefusedAtCreateAndNothingIsStored) {
    for (const auto& foreign : foreign_domains) {
        SCOPED_TRACE(foreign.domain);
        const Reply refused = create(foreign.domain);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.json.value("error_key", ""), "error.integrations.config");
        // Counted inside the loop, so a stray row is reported under the domain that caused it.
        EXPECT_EQ(stored_count(), 0);
    }
    // A shop under the provider's domain, with or without its scheme, is stored.
    for (const char* domain : {"winkel.myshopify.com", "https://Winkel.MyShopify.com/"}) {
        const Reply created = create(domain);
        EXPECT_EQ(created.status, 200) << domain << ": " << created.json.dump();
    }
    // Both inputs name the same host apart from case, yet two rows are expected: create does not
    // merge integrations for one shop.
    EXPECT_EQ(stored_count(), 2);
}

TEST_F(ShopSettings, AForeignShopDomainIsRefusedAtUpdateAndTheStoredOneStays) {
    const Reply created = create("winkel.myshopify.com");
    // Stops the test here on failure, since everything below needs the id of a stored integration.
    ASSERT_EQ(created.status, 200) << created.json.dump();
    const std::string id = created.json.value("id", "");
    const std::string before = stored_config(id);
    const std::string target = "/api/v1/integrations/update?company_id=acme&id=" + id;
    for (const auto& foreign : foreign_domains) {
        SCOPED_TRACE(foreign.domain);
        const Reply refused = send(target, {{"config", {{"shop_domain", foreign.domain}}}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.json.value("error_key", ""), "error.integrations.config");
        EXPECT_EQ(stored_config(id), before);
    }
    // The refusal is the one the connection test gives for the same settings.
    for (const auto& foreign : foreign_domains) {
        // The API replies are only checked for their error_key, so the exact text is compared on
        // the provider's own function. The detour through dump() and parse() converts between two
        // JSON types.
        auto address = integrations::webshops::shopify_address(
            json::Value::parse(nlohmann::ordered_json{{"shop_domain", foreign.domain}}.dump()));
        ASSERT_FALSE(address.has_value()) << foreign.domain;
        EXPECT_EQ(address.error().text, foreign.refusal) << foreign.domain;
    }
    // An accepted update with the same target shows that the id and session were valid, so the
    // 400s above came from the domains.
    const Reply moved = send(target, {{"config", {{"shop_domain", "andere.myshopify.com"}}}});
    EXPECT_EQ(moved.status, 200) << moved.json.dump();
    EXPECT_NE(stored_config(id).find("andere.myshopify.com"), std::string::npos);
}

// The shop addresses a WooCommerce shop's consumer key must never go to, with the refusal each gets.
constexpr struct {
    const char* shop_url;
    const char* refusal;
} foreign_shop_urls[] = {
    {"file:///etc/passwd", "shop_url is not a shop address"},
    {"gopher://127.0.0.1:25/", "shop_url is not a shop address"},
    {"winkel.example", "shop_url is not a shop address"},
    {"https://evil.example@winkel.example", "shop_url is not a shop address"},
    {"https://winkel.example/../x", "shop_url is not a shop address"},
    {"https://winkel.example/?next=evil", "shop_url is not a shop address"},
    {"http://winkel.example", "shop_url must be https"},
    // This machine and the intranet, by any name a host may be written as.
    {"http://127.0.0.1:9/shop", "shop_url must be https"},
    {"http://localhost:8080", "shop_url must be https"},
    {"https://127.0.0.1:8443/shop", "shop_url is not a public host"},
    {"https://localhost:8443", "shop_url is not a public host"},
    {"https://winkel.localhost", "shop_url is not a public host"},
    {"https://169.254.169.254/latest", "shop_url is not a public host"},
    {"https://10.1.2.3", "shop_url is not a public host"},
    {"https://2130706433", "shop_url is not a public host"},
    {"https://0x7f000001", "shop_url is not a public host"},
    {"https://0177.0.0.1", "shop_url is not a public host"},
    {"https://intranet", "shop_url is not a public host"},
    {"https://[::1]:8443", "shop_url is not a shop address"},
};

TEST_F(ShopSettings, AForeignShopUrlIsRefusedAtCreateAndAtUpdateAndNothingIsStored) {
    for (const auto& foreign : foreign_shop_urls) {
        SCOPED_TRACE(foreign.shop_url);
        const Reply refused = create_woocommerce(foreign.shop_url);
        EXPECT_EQ(refused.status, 400) << refused.json.dump();
        EXPECT_EQ(refused.json.value("error_key", ""), "error.integrations.config");
        EXPECT_EQ(stored_count("woocommerce"), 0);
        // The refusal is the one the connection test gives for the same settings.
        auto address = integrations::webshops::woocommerce_address(
            json::Value::parse(nlohmann::ordered_json{{"shop_url", foreign.shop_url}}.dump()));
        // error() may only be read when there is no value, so an accepted address must end the
        // test here.
        ASSERT_FALSE(address.has_value());
        EXPECT_EQ(address.error().text, foreign.refusal);
    }
    // A path below the host is allowed, unlike the "/../" and query forms in the table.
    const Reply created = create_woocommerce("https://winkel.example/shop/");
    ASSERT_EQ(created.status, 200) << created.json.dump();
    const std::string id = created.json.value("id", "");
    const std::string before = stored_config(id);
    const std::string target = "/api/v1/integrations/update?company_id=acme&id=" + id;
    for (const auto& foreign : foreign_shop_urls) {
        SCOPED_TRACE(foreign.shop_url);
        const Reply refused = send(target, {{"config", {{"shop_url", foreign.shop_url}}}});
        EXPECT_EQ(refused.status, 400) << refused.json.dump();
        EXPECT_EQ(refused.json.value("error_key", ""), "error.integrations.config");
        EXPECT_EQ(stored_config(id), before);
    }
    const Reply moved = send(target, {{"config", {{"shop_url", "https://andere.example"}}}});
    EXPECT_EQ(moved.status, 200) << moved.json.dump();
    EXPECT_NE(stored_config(id).find("andere.example"), std::string::npos);
    // Still one row: the accepted update changed the integration in place, and no refused one
    // added another.
    EXPECT_EQ(stored_count("woocommerce"), 1);
}

}  // namespace
