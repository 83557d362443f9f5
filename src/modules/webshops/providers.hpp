#pragma once
// The two web shops behind the integrations framework's provider interface. Both read the
// shop's orders oldest first and store each as an event row; paid ones become draft sales
// bookings. The stored cursor is the latest order change seen, so an order paid after it was
// first fetched comes back in a later run and is drafted then.

#include <string_view>
#include <vector>

#include "modules/integrations/public/integrations.hpp"

namespace integrations::webshops {

// Shopify Admin REST API 2024-07 with an Admin API access token.
class ShopifyProvider final : public IntegrationProvider {
public:
    // Returns "shopify".
    [[nodiscard]] std::string_view kind() const noexcept override { return "shopify"; }
    // Returns "2024-07".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "2024-07"; }
    // Returns the order resource's documentation.
    [[nodiscard]] std::string_view docs_url() const noexcept override {
        return "https://shopify.dev/docs/api/admin-rest/2024-07/resources/order";
    }
    // Returns access_token.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns shop_domain and the three booking accounts.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // Refuses a shop_domain shopify_address refuses ("shop_domain is not a host name", "shop_domain
    // is not a myshopify.com name"); a missing one is left to the test and the sync.
    [[nodiscard]] std::expected<void, IntegrationError> check_config(const json::Value& config) const override;
    // GETs /shop.json; InvalidCredentials on 401, Provider on another failed status, Network.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Pages through /orders.json changed since the cursor and stores every order.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

// WooCommerce REST API v3 with a consumer key and secret as Basic authentication.
class WooCommerceProvider final : public IntegrationProvider {
public:
    // Returns "woocommerce".
    [[nodiscard]] std::string_view kind() const noexcept override { return "woocommerce"; }
    // Returns "v3".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v3"; }
    // Returns the REST API's documentation.
    [[nodiscard]] std::string_view docs_url() const noexcept override {
        return "https://woocommerce.github.io/woocommerce-rest-api-docs/";
    }
    // Returns consumer_key and consumer_secret.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns shop_url and the three booking accounts.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // Refuses a shop_url woocommerce_address refuses ("shop_url is not a shop address", "shop_url
    // must be https"); a missing one is left to the test and the sync.
    [[nodiscard]] std::expected<void, IntegrationError> check_config(const json::Value& config) const override;
    // GETs /system_status; InvalidCredentials on 401, Provider on another failed status, Network.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Pages through /orders changed since the cursor and stores every order.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

}  // namespace integrations::webshops
