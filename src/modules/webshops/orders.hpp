#pragma once
// What the two web shops share: the order record both reduce a shop order to, the paid test,
// the draft sales booking of a paid order, the storing of one order as an event row, the checks
// of the shop addresses taken from the configuration, and the reading of each shop's order JSON.
// Everything here but store_order_event is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations::webshops {

// One fetched order.
struct WebshopOrder {
    std::string external_id;  // the shop's order id as text
    std::string number;       // the order number people see
    std::string created_at;   // as the shop sends it; empty when absent
    std::string updated_at;   // the last change as the shop sends it; empty when absent
    std::string status;       // payment or order status; empty when absent
    std::optional<std::string> customer_name;
    core::Decimal total;      // including VAT; zero when absent or not decimal text
    core::Decimal total_tax;  // VAT within total; zero when absent or not decimal text
};

// True when the status is "paid", "processing", "completed" or "fulfilled", ASCII case ignored.
[[nodiscard]] bool is_paid_status(std::string_view status);

// Returns the draft sales booking of the order: bank debit total, revenue credit total minus
// tax, and a VAT credit when the tax is above zero; a missing account gives its issue key and no
// lines instead. Never fails.
[[nodiscard]] SuggestedBooking order_draft(const WebshopOrder& order, const WebshopBookingConfig& config);

// Stores the order as one event row of `provider_kind` ("order." + status; a draft awaiting
// review when the status is paid) unless the same order in the same status is stored already.
// Returns 1 for a new row, 0 for one stored before; Storage when the insert fails.
[[nodiscard]] Result<std::size_t> store_order_event(const SyncContext& context, std::string_view provider_kind,
                                                    const WebshopOrder& order, const json::Value& payload,
                                                    const WebshopBookingConfig& config);

// Returns the later of two shop time stamps: compared as instants when both are RFC 3339 times
// (no offset read as UTC), else as texts; an empty candidate never wins.
[[nodiscard]] std::string later_time(std::string current, std::string_view candidate);

// Passes a configuration whose shop_domain is absent or empty, or names a host under
// "*.myshopify.com" (scheme prefixes and trailing slashes aside), and any configuration with an
// allowed loopback stand-in; else the Config error shopify_address gives for it. Pure.
[[nodiscard]] Result<void> check_shop_domain(const json::Value& config);

// Returns the Shopify Admin API address: an allowed loopback stand-in, else https on the
// configured shop host. Config "shop_domain missing", "shop_domain is not a host name" when what
// remains after the scheme prefixes and trailing slashes holds anything but letters, digits, "-"
// and "." (user info, a port, a path, a query), or "shop_domain is not a myshopify.com name" for a
// host outside "*.myshopify.com".
[[nodiscard]] Result<std::string> shopify_address(const json::Value& config);

// Returns the WooCommerce REST address: an allowed loopback stand-in, else the shop URL +
// "/wp-json/wc/v3".
// Config "shop_url missing"; "shop_url is not a shop address" for a URL other than
// http(s)://host[:port][/path] with a host name, no user info and a path of plain characters
// without ".." segments, query or fragment; "shop_url must be https" for http; "shop_url is not
// a public host" for an IP literal in any form, a one-label name or localhost. The calls to the
// shop itself are sent with HttpRequest::public_host_only, which judges the resolved addresses.
[[nodiscard]] Result<std::string> woocommerce_address(const json::Value& config);

// Whether the configuration names a stand-in the server allows (fake_service_usable), which the
// calls go to instead of the shop.
[[nodiscard]] bool woocommerce_stand_in(const json::Value& config);

// Passes a configuration whose shop_url is absent or empty, or one woocommerce_address takes (an
// allowed loopback stand-in included); else the Config error woocommerce_address gives for it
// ("shop_url is not a shop address", "shop_url must be https", "shop_url is not a public host").
// Pure.
[[nodiscard]] Result<void> check_shop_url(const json::Value& config);

// Returns the page_info of the rel="next" piece of a Shopify link header; none without one.
[[nodiscard]] std::optional<std::string> next_page_info(std::string_view link);

// Reads a Shopify order; none when its "id" is not an integer within signed 64 bits.
[[nodiscard]] std::optional<WebshopOrder> shopify_order(const json::Value& order);
// Reads a WooCommerce order; none when its "id" is neither such an integer nor a text.
[[nodiscard]] std::optional<WebshopOrder> woocommerce_order(const json::Value& order);

}  // namespace integrations::webshops
