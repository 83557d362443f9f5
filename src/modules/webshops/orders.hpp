#pragma once
// What the two web shops share: the order record both reduce a shop order to, the paid test,
// the draft sales booking of a paid order and the credit booking of its refunds, the storing of
// one order as event rows, the checks of the shop addresses taken from the configuration, and the
// reading of each shop's order JSON. Everything here but shop_accounts and store_order_event is
// pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/books_zone.hpp"
#include "core/decimal.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations::webshops {

// What part of an order is taxed at one VAT rate: its amount without VAT and its VAT.
struct RateAmount {
    std::optional<core::Decimal> rate;  // percent; none where the shop's figures name no rate
    core::Decimal net;
    core::Decimal tax;
};

// One refund the shop reports of an order.
struct ShopRefund {
    std::string id;          // the shop's refund id as text
    std::string created_at;  // as the shop sends it; the order's last change where it sends none
    core::Decimal amount;    // the money paid back, a positive amount; zero when none was
    // How `created_at` is read when it carries no offset (WooCommerce's "_gmt" members are UTC).
    core::UnzonedTime unzoned = core::UnzonedTime::books_local;
};

// One fetched order.
struct WebshopOrder {
    std::string external_id;  // the shop's order id as text
    std::string number;       // the order number people see
    std::string created_at;   // as the shop sends it; empty when absent
    std::string updated_at;   // the last change as the shop sends it; empty when absent
    // How `created_at` is read when it carries no offset (WooCommerce's "_gmt" members are UTC).
    core::UnzonedTime unzoned = core::UnzonedTime::books_local;
    std::string status;  // payment or order status; empty when absent
    std::optional<std::string> customer_name;
    core::Decimal total;      // including VAT; zero when absent or not decimal text
    core::Decimal total_tax;  // VAT within total; zero when absent or not decimal text
    // The items, shipping and fees (discounts taken off) by rate, as the shop lists them; empty
    // when the order lists none, a part names no single rate, or the parts do not add up to the
    // total and the tax.
    std::vector<RateAmount> parts;
    std::vector<ShopRefund> refunds;
};

// The order's amounts grouped by rate, highest rate first: its parts where it has them, else the
// whole order (total minus tax, and the tax) at no known rate. Pure.
[[nodiscard]] std::vector<RateAmount> rate_totals(const WebshopOrder& order);

// The shop's booking settings beside WebshopBookingConfig.
struct ShopRevenueConfig {
    std::optional<std::string> low_rate_revenue_account_id;   // turnover at a rate below the highest
    std::optional<std::string> zero_rate_revenue_account_id;  // turnover at 0 % (export, intra-EU sales)
};
constexpr auto describe(json::Tag<ShopRevenueConfig>) {
    using R = ShopRevenueConfig;
    return json::record<R>("ShopRevenueConfig",
                           json::optional("low_rate_revenue_account_id", &R::low_rate_revenue_account_id),
                           json::optional("zero_rate_revenue_account_id", &R::zero_rate_revenue_account_id));
}

// A VAT rate of the company's sales codes on a day and the account its VAT is owed on.
struct SalesRate {
    core::Decimal rate;  // percent
    std::string vat_account_id;
};

// Where a shop's sales are booked: the configured accounts and the company's sales rates on the
// day of the booking, in the VAT codes' order.
struct ShopAccounts {
    WebshopBookingConfig booking;
    ShopRevenueConfig revenue;
    std::vector<SalesRate> sales_rates;
};

// True when the status is "paid", "processing", "completed", "fulfilled" or "partially_refunded"
// (paid, and some of it paid back since), ASCII case ignored.
[[nodiscard]] bool is_paid_status(std::string_view status);

// Returns the draft sales booking of the order: bank debit total and, per rate (rate_totals),
// the amount without VAT credited to the revenue account of the rate and its VAT to the VAT
// account of the rate. The VAT account of a rate is that of the company's first sales rate equal
// to it, else the configured one; the revenue account is the low-rate one for a rate above zero
// and below the company's highest sales rate, the zero-rate one for a rate of zero, else the
// default one. A missing account gives its issue key and no lines instead; a zero rate without its
// account is booked on the default one, with the note
// "integrations.draft.note.zero_rate_on_high_rate_account", which holds nothing back.
// Never fails.
[[nodiscard]] SuggestedBooking order_draft(const WebshopOrder& order, const ShopAccounts& accounts);

// Returns the credit booking of one refund of the order: the order's draft turned round, bank
// credit the amount paid back, split over the order's rates as its total is (the whole order's
// figures for a full refund). A partial refund of an order of several rates carries the issue
// "integrations.draft.issue.refund_split_estimated" with its lines: the shop does not say which
// items it paid back, so the split is to be checked. Never fails.
[[nodiscard]] SuggestedBooking refund_draft(const WebshopOrder& order, const ShopRefund& refund,
                                            const ShopAccounts& accounts);

// The accounts the order's drafts use: the configuration's, and the company's sales rates on the
// order's day (none when the day does not read). Storage when the rates cannot be read.
[[nodiscard]] Result<ShopAccounts> shop_accounts(const SyncContext& context, const json::Value& config,
                                                 std::string_view day);

// What one run of a shop integration reads once, before the orders.
struct ShopRun {
    std::string shop;  // the provider kind and the shop's address in lower case: the shop's name
};

// Returns the run of the integration of `kind` at the shop address `base`.
[[nodiscard]] ShopRun shop_run(std::string_view kind, std::string_view base);

// Stores the order as event rows of `provider_kind`, each unless stored already: one for the
// order ("order." + status) and one per refund ("refund." + its id, under the order's id).
// A paid order becomes a draft awaiting review, unless its total is zero or a draft of the same
// order from the run's shop still stands in the company (booked, or awaiting review by one of
// the run's integrations: a deleted one's drafts are out of sight): such a row is stored as
// "skipped", its suggestion naming why. A refund becomes a credit draft while a draft of its
// order stands, once per refund in the company; else it is stored as "skipped". Returns the
// number of new rows; Storage when a write fails (nothing of the order written then).
[[nodiscard]] Result<std::size_t> store_order_event(const SyncContext& context, std::string_view provider_kind,
                                                    const ShopRun& run, const WebshopOrder& order,
                                                    const json::Value& payload);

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
