/*
 * Connects the Shopify and WooCommerce order APIs to the integrations framework: it names the form
 * fields a shop needs, checks the shop's address, tests the login and pulls orders. A sync first
 * reads the credentials and the address, then loops: take from the page budget, fetch a page,
 * parse it, hand its orders to store_orders, move the cursor. The shops differ in how a page is
 * fetched and how the next one is found, by link header or by page number; parsing, storing and
 * the stop at a bound are shared. An error returns no outcome, so the caller gets no new cursor
 * from a failed run.
 */
#include "modules/webshops/providers.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "modules/webshops/orders.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::webshops {

namespace {

using namespace std::chrono_literals;

// Bounds one request, not a whole run: a sync of many pages may take many times this long.
constexpr auto shop_timeout = 20s;
// Must equal the `per_page=100` written in the WooCommerce address. Were it larger than what is
// asked for, a full page would look like a short one and the run would end after the first page.
constexpr std::size_t page_size = 100;

// Takes the field by value and overwrites both texts, so a placeholder the factory had set is
// cleared when none is given here.
FieldSpec described(FieldSpec field, std::optional<std::string> help_key,
                    std::optional<std::string> placeholder = std::nullopt) {
    field.help_key = std::move(help_key);
    field.placeholder = std::move(placeholder);
    return field;
}

// Needed only by a shop that sells at a lower rate, or at 0 %, too: optional.
FieldSpec optional_revenue_field(std::string id, std::string label_key, std::string help_key) {
    FieldSpec field = described(
        FieldSpec::account(std::move(id), std::move(label_key), formats::AccountType::ProfitLoss), std::move(help_key));
    // Set after the factory call, so this overrides whatever the factory chose for an account
    // field.
    field.required = false;
    return field;
}

// Shared by both shops, so that their bookings are configured under the same ids. Bank and VAT are
// asked for as balance accounts, the revenue accounts as profit and loss accounts.
std::vector<FieldSpec> booking_fields() {
    using formats::AccountType;
    return {described(FieldSpec::account("bank_webshop_account_id", "integrations.field.bank_webshop_account",
                                         AccountType::Balance),
                      "integrations.help.bank_webshop_account"),
            described(FieldSpec::account("default_revenue_account_id", "integrations.field.default_revenue_account",
                                         AccountType::ProfitLoss),
                      "integrations.help.default_revenue_account"),
            described(FieldSpec::account("vat_account_id", "integrations.field.vat_account", AccountType::Balance),
                      "integrations.help.vat_account"),
            optional_revenue_field("low_rate_revenue_account_id", "integrations.field.low_rate_revenue_account",
                                   "integrations.help.low_rate_revenue_account"),
            optional_revenue_field("zero_rate_revenue_account_id", "integrations.field.zero_rate_revenue_account",
                                   "integrations.help.zero_rate_revenue_account")};
}

// One place for the number mode, so that amounts of both shops are read from JSON in the same way.
Result<json::Value> parse_answer(std::string_view body) { return parse_answer_json(body, WrittenNumber::Double); }

// A Shopify page with its link header. The framework's client hands back no answer headers, so
// this one request goes through the shared outbound client with the same rules: https, or plain
// http only to this machine, no redirect, the time-out, the answer cap and the user agent.
struct ShopPage {
    long status = 0;
    std::string body;
    // Empty when the answer held no usable link header; the sync then takes this page as the last
    // one.
    std::optional<std::string> link;
};

// An error here means a refused address or a failed transfer. An HTTP failure such as 404 or 500
// still comes back as a page, so the caller has to judge `status` before it reads the body.
Result<ShopPage> shopify_get(const std::string& url, const std::string& token) {
    if (!require_https(url, "shop address") || !(url.starts_with("https://") || url.starts_with("http://"))) {
        return std::unexpected(IntegrationError::config("refused address (https only)"));
    }
    outbound_http::Request request;
    request.url = url;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(shop_timeout);
    // Plain http is opened up for a loopback address alone; elsewhere the token would cross the
    // network unencrypted.
    request.protocols = is_loopback_url(url) ? "http,https" : "https";
    request.headers = {"X-Shopify-Access-Token: " + token};
    request.user_agent = std::string(user_agent);
    request.answer_limit = provider_answer_limit;
    request.kept_headers = {"link"};
    request.reach = outbound_http::Reach::stand_ins;  // the shop's host resolved to a public address
    auto answer = outbound_http::send(request);
    if (!answer) {
        std::string text = answer.error().text;
        // The error text may be shown or logged, so each occurrence of the token in it is
        // replaced. The test for an empty token keeps the loop finite: an empty string is found at
        // position 0 again and again.
        for (std::size_t at = text.find(token); !token.empty() && at != std::string::npos; at = text.find(token)) {
            text.replace(at, token.size(), "...");
        }
        return std::unexpected(IntegrationError::network(text));
    }
    // Moves the body out of the answer; the headers stay intact and are read below.
    ShopPage page{answer->status, std::move(answer->body), std::nullopt};
    for (const auto& [name, value] : answer->headers) {
        // Accepts tabs and printable ASCII, 0x20 up to 0x7E. The cast matters where char is
        // signed: a byte such as 0xC3 would be negative there and is compared as 195 instead.
        const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
            return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
        });
        // `link` is the one header asked for, so the name needs no test. When several values pass,
        // the last one stays.
        if (visible) page.link = value;
    }
    return page;
}

// Missing, not a string and empty all give the same error, so a caller that gets a value can rely
// on it being non-empty. The type is tested before get_ref, which needs a string.
Result<std::string> access_token(const SyncContext& context) {
    const json::Value& credentials = context.credentials;
    if (credentials.is_object()) {
        const auto found = credentials.find("access_token");
        if (found != credentials.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::unexpected(IntegrationError::invalid_credentials("access_token missing"));
}

// Stores every readable order of a page, counting the new ones and the ones seen before, and
// moves `latest` to the newest change among them.
std::expected<void, IntegrationError> store_orders(const SyncContext& context, std::string_view provider_kind,
                                                   const ShopRun& run, const json::Value& orders,
                                                   std::optional<WebshopOrder> (*read)(const json::Value&),
                                                   SyncOutcome& outcome, std::string& latest) {
    // An order that `read` cannot make sense of is passed over and counted neither as processed
    // nor as skipped. With 100 items of which 2 are unreadable and 30 were seen before, the counts
    // grow by 68 and 30.
    for (const json::Value& item : orders) {
        auto order = read(item);
        if (!order) continue;
        auto stored = store_order_event(context, provider_kind, run, *order, item);
        // Ends the page at the first storage error. Orders stored before it are not undone here,
        // while the counts and `latest` are dropped by the callers, which return the error.
        if (!stored) return std::unexpected(stored.error());
        // A positive result means the order was new; zero means its event was there already.
        if (*stored > 0) {
            ++outcome.events_processed;
        } else {
            ++outcome.events_skipped;
        }
        // An order without a change time counts with its creation time, so it can still move the
        // cursor. Orders seen before take part too, otherwise a run of known orders would leave
        // the cursor behind.
        latest = later_time(std::move(latest), order->updated_at.empty() ? order->created_at : order->updated_at);
    }
    return {};
}

// The outcome of a run that reached a bound of its limits. The orders of a shop's pages are not
// in the order of the cursor's change time, so the newest change seen may lie past orders not
// yet read: the run keeps the cursor it started from, and the next one reads them again (stored
// once only).
SyncOutcome stopped_at_bound(const SyncContext& context, const PageBudget& budget, SyncOutcome outcome) {
    outcome.cap = budget.reached();
    // Undoes the cursor set after the earlier pages. Say the run began at Monday, page 1 held a
    // change of Friday and the unread page 2 one of Wednesday: with Friday as cursor the Wednesday
    // order would be left out of the next run. The counts stay as they are.
    outcome.new_cursor = context.cursor;
    return outcome;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shopify

std::vector<FieldSpec> ShopifyProvider::credential_fields() const {
    return {
        described(FieldSpec::password("access_token", "integrations.field.access_token"), std::nullopt, "shpat_...")};
}

std::vector<FieldSpec> ShopifyProvider::config_fields() const {
    std::vector<FieldSpec> fields = {described(FieldSpec::text("shop_domain", "integrations.field.shop_domain"),
                                               "integrations.help.shopify_shop_domain", "mijnwinkel.myshopify.com")};
    // The shop's own address comes first, then the shared accounts, in the order the form gets
    // them.
    for (FieldSpec& field : booking_fields()) fields.push_back(std::move(field));
    return fields;
}

std::expected<void, IntegrationError> ShopifyProvider::check_config(const json::Value& config) const {
    return check_shop_domain(config);
}

// Token and address are checked before a client is made, so an incomplete setup is reported
// without any request to the shop.
std::expected<void, IntegrationError> ShopifyProvider::test_connection(const SyncContext& context) const {
    auto token = access_token(context);
    if (!token) return std::unexpected(token.error());
    auto base = shopify_address(context.config);
    if (!base) return std::unexpected(base.error());
    // The framework's client is enough here, since no answer header is needed.
    auto client = http_client(shop_timeout);
    if (!client) return std::unexpected(client.error());
    auto answer = client->get(*base + "/shop.json", {"X-Shopify-Access-Token: " + *token});
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    // A 401 alone is blamed on the token. A 403, for instance, becomes a provider error with its
    // status line.
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials("Shopify wees het access-token af (401)"));
    }
    return std::unexpected(
        IntegrationError::provider("Shopify /shop.json returned " + outbound_http::status_line(answer->status)));
}

std::expected<SyncOutcome, IntegrationError> ShopifyProvider::sync(const SyncContext& context) const {
    auto token = access_token(context);
    if (!token) return std::unexpected(token.error());
    auto base = shopify_address(context.config);
    if (!base) return std::unexpected(base.error());
    const ShopRun run = shop_run(kind(), *base);

    SyncOutcome outcome;
    // A run that finds nothing to read hands back the cursor it was given.
    outcome.new_cursor = context.cursor;
    std::string latest = context.cursor.value_or("");
    // The cursor is the latest change seen, so orders paid since the last run come back.
    std::string url = *base + "/orders.json?limit=100&status=any";
    // Without a cursor the filter is left out and the run covers all orders the shop returns. The
    // value is encoded because a plus sign in a time offset would be read as a space in a query.
    if (context.cursor && !context.cursor->empty()) url += "&updated_at_min=" + url_encode(*context.cursor);
    PageBudget budget(context.limits);
    for (;;) {
        // Asked before the request, so a spent budget costs no further call to the shop.
        if (!budget.take()) return stopped_at_bound(context, budget, std::move(outcome));
        auto page = shopify_get(url, *token);
        if (!page) return std::unexpected(page.error());
        if (page->status < 200 || page->status > 299) {
            return std::unexpected(IntegrationError::provider("Shopify /orders.json returned " +
                                                              outbound_http::status_line(page->status)));
        }
        auto body = parse_answer(page->body);
        if (!body) return std::unexpected(body.error());
        // `find` needs an object, so any other answer takes the end iterator; the next line tests
        // for that before it looks at the value. A missing, non-array or empty `orders` ends the
        // paging.
        const auto orders = body->is_object() ? body->find("orders") : body->end();
        if (!body->is_object() || orders == body->end() || !orders->is_array() || orders->empty()) break;
        auto stored = store_orders(context, "shopify", run, *orders, shopify_order, outcome, latest);
        if (!stored) return std::unexpected(stored.error());
        // While no time has been seen, the starting cursor stays as it is instead of becoming an
        // empty string.
        if (!latest.empty()) outcome.new_cursor = latest;
        const auto next = page->link ? next_page_info(*page->link) : std::nullopt;
        if (!next) break;
        // The time and status filters are left out on purpose: Shopify's page_info already carries
        // them and is refused together with other filters. The limit may be repeated.
        url = *base + "/orders.json?limit=100&page_info=" + url_encode(*next);
    }
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// WooCommerce

namespace {

// A GET of the shop with its credentials: to the shop itself (`to_shop`) only where its host
// resolves to public addresses, judged when the connection is opened; an allowed stand-in as it is.
Result<HttpAnswer> woocommerce_get(bool to_shop, std::string url, std::string authorization) {
    auto client = http_client(shop_timeout);
    if (!client) return std::unexpected(client.error());
    HttpRequest request;
    request.url = std::move(url);
    // Handed over apart from ordinary headers, because it holds the consumer key and secret in
    // merely encoded form.
    request.secret_headers = {std::move(authorization)};
    request.public_host_only = to_shop;
    return client->send(request);
}

}  // namespace

std::vector<FieldSpec> WooCommerceProvider::credential_fields() const {
    return {described(FieldSpec::password("consumer_key", "integrations.field.consumer_key"), std::nullopt, "ck_..."),
            described(FieldSpec::password("consumer_secret", "integrations.field.consumer_secret"), std::nullopt,
                      "cs_...")};
}

std::vector<FieldSpec> WooCommerceProvider::config_fields() const {
    std::vector<FieldSpec> fields = {
        described(FieldSpec::make("shop_url", "integrations.field.shop_url", FieldKind::Url), std::nullopt,
                  "https://mijnwinkel.nl")};
    for (FieldSpec& field : booking_fields()) fields.push_back(std::move(field));
    return fields;
}

std::expected<void, IntegrationError> WooCommerceProvider::check_config(const json::Value& config) const {
    return check_shop_url(config);
}

std::expected<void, IntegrationError> WooCommerceProvider::test_connection(const SyncContext& context) const {
    auto credentials = woocommerce_credentials(context.credentials);
    if (!credentials) return std::unexpected(credentials.error());
    auto base = woocommerce_address(context.config);
    if (!base) return std::unexpected(base.error());
    auto answer =
        woocommerce_get(!woocommerce_stand_in(context.config), *base + "/system_status",
                        "Authorization: " + basic_auth(credentials->consumer_key, credentials->consumer_secret));
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    if (answer->status == 401) {
        return std::unexpected(
            IntegrationError::invalid_credentials("WooCommerce wees de consumer key/secret af (401)"));
    }
    return std::unexpected(IntegrationError::provider("WooCommerce /system_status returned " +
                                                      outbound_http::status_line(answer->status)));
}

std::expected<SyncOutcome, IntegrationError> WooCommerceProvider::sync(const SyncContext& context) const {
    auto credentials = woocommerce_credentials(context.credentials);
    if (!credentials) return std::unexpected(credentials.error());
    auto base = woocommerce_address(context.config);
    if (!base) return std::unexpected(base.error());
    const ShopRun run = shop_run(kind(), *base);
    // Built once and copied into each page's request.
    const std::string authorization =
        "Authorization: " + basic_auth(credentials->consumer_key, credentials->consumer_secret);

    SyncOutcome outcome;
    outcome.new_cursor = context.cursor;
    std::string latest = context.cursor.value_or("");
    // The same change time bounds every page of the run; the cursor holds GMT times.
    std::string since;
    if (context.cursor && !context.cursor->empty()) {
        // WooCommerce compares with the site's local time unless it is told that the dates are
        // GMT; without the flag, a shop outside GMT would have its bound shifted by its offset.
        since = "&modified_after=" + url_encode(*context.cursor) + "&dates_are_gmt=true";
    }
    const bool to_shop = !woocommerce_stand_in(context.config);
    PageBudget budget(context.limits);
    // WooCommerce numbers pages from 1. Sorting by ascending date puts orders placed during the
    // run at the end, so they do not push others across the pages already read.
    for (std::uint64_t page = 1;; ++page) {
        if (!budget.take()) return stopped_at_bound(context, budget, std::move(outcome));
        auto answer = woocommerce_get(
            to_shop, *base + "/orders?per_page=100&page=" + std::to_string(page) + "&orderby=date&order=asc" + since,
            authorization);
        if (!answer) return std::unexpected(answer.error());
        if (!answer->ok()) {
            return std::unexpected(IntegrationError::provider("WooCommerce /orders returned " +
                                                              outbound_http::status_line(answer->status)));
        }
        auto body = parse_answer(answer->body);
        if (!body) return std::unexpected(body.error());
        if (!body->is_array() || body->empty()) break;
        auto stored = store_orders(context, "woocommerce", run, *body, woocommerce_order, outcome, latest);
        if (!stored) return std::unexpected(stored.error());
        if (!latest.empty()) outcome.new_cursor = latest;
        // A short page is the last one, which saves a request: 250 orders take pages of 100, 100
        // and 50. With exactly 200, a third request is made and its empty array ends the loop
        // above.
        if (body->size() < page_size) break;
    }
    return outcome;
}

}  // namespace integrations::webshops
