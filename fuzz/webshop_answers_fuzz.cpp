// The web shops' readers on any bytes: both shops' order JSON, the link header's next page and
// the checks of the configured shop addresses.
// fuzz-links: corvanta_module_webshops corvanta_module_integrations
//
// Input: the whole text is a link header, a shop domain, a shop URL and, when it parses as JSON,
// an order or a list of orders of either shop. Its bytes also write a page of known orders.
//
// Properties:
//   - the answer is read by the one provider-JSON reader, which takes exactly the JSON texts the
//     JSON library takes that nest at most max_provider_answer_depth deep and gives its tree;
//   - an amount read equals the Decimal parsed from the same text (zero for no text or no
//     decimal), an integer id reads as its decimal text, and an order the reader keeps has an id;
//   - the draft of an order with every account set, and the credit draft of each refund of it,
//     is balanced (debits equal credits) or names its issue and has no lines (a refund split by
//     estimate names it beside its balanced lines); the parts an order is read into make its
//     total and its tax;
//   - a generated page of known orders reads back exactly: ids, numbers, totals, tax, paid state;
//   - a next page read from a link header is the page_info of a piece naming rel="next", held
//     by the header as it stands; a generated header gives back exactly the next page;
//   - an accepted shop address carries no user info, query, fragment, backslash or dot segment,
//     and plain http only to this machine; an accepted shop domain is a host name only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "fuzz_support.hpp"
#include "modules/webshops/orders.hpp"
#include "provider_answer.hpp"

namespace {

using namespace integrations;
using namespace integrations::webshops;

std::string text_of(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

core::Decimal decimal_of(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return core::Decimal::parse(found->get_ref<const std::string&>()).value_or(core::Decimal{});
}

void check_balanced(const SuggestedBooking& draft, const char* what, std::string_view input) {
    const bool estimated = draft.issues == std::vector<std::string>{"integrations.draft.issue.refund_split_estimated"};
    if (!draft.issues.empty() && !estimated) {
        if (!draft.lines.empty()) fuzz::fail("a draft with an issue has no lines", input, suggestion_text(draft));
        return;
    }
    core::Decimal debit;
    core::Decimal credit;
    for (const SuggestedLine& line : draft.lines) {
        if (line.debit.is_negative() || line.credit.is_negative() || (line.debit.is_zero() == line.credit.is_zero())) {
            fuzz::fail("a line books one side above zero", input, suggestion_text(draft));
        }
        auto d = debit.checked_add(line.debit);
        auto c = credit.checked_add(line.credit);
        if (!d || !c) return;  // beyond the decimal's range: nothing to compare
        debit = *d;
        credit = *c;
    }
    if (debit != credit) fuzz::fail(what, input, suggestion_text(draft));
}

void check_draft(const WebshopOrder& order, std::string_view input) {
    ShopAccounts accounts;
    accounts.booking.bank_webshop_account_id = "1100";
    accounts.booking.default_revenue_account_id = "8000";
    accounts.booking.vat_account_id = "1500";
    accounts.revenue.low_rate_revenue_account_id = "8001";
    accounts.revenue.zero_rate_revenue_account_id = "8004";
    accounts.sales_rates = {{core::Decimal::from_integer(21), "1510"}, {core::Decimal::from_integer(9), "1520"}};
    if (!order.parts.empty()) {
        core::Decimal gross;
        core::Decimal tax;
        for (const RateAmount& part : order.parts) {
            gross = part.net.checked_add(part.tax)
                        .and_then([&](const core::Decimal& g) { return gross.checked_add(g); })
                        .value_or(gross);
            tax = tax.checked_add(part.tax).value_or(tax);
        }
        if (gross != order.total || tax != order.total_tax) {
            fuzz::fail("an order's parts make its total and tax", input, order.total.to_string());
        }
    }
    check_balanced(order_draft(order, accounts), "an order's draft is balanced", input);
    for (const ShopRefund& refund : order.refunds) {
        if (refund.amount <= core::Decimal{} || refund.amount > order.total) continue;
        check_balanced(refund_draft(order, refund, accounts), "a refund's draft is balanced", input);
    }
}

void check_read(const WebshopOrder& order, const json::Value& item, std::string_view total_key,
                std::string_view input) {
    if (order.external_id.empty() && !item["id"].is_string()) fuzz::fail("a kept order has an id", input, item.dump());
    if (item["id"].is_number_integer() && order.external_id != item["id"].dump()) {
        fuzz::fail("an integer id reads as its text", input, order.external_id);
    }
    if (order.total != decimal_of(item, total_key)) {
        fuzz::fail("the total is the decimal of its text", input, order.total.to_string());
    }
    if (order.total_tax != decimal_of(item, "total_tax")) {
        fuzz::fail("the tax is the decimal of its text", input, order.total_tax.to_string());
    }
    check_draft(order, input);
}

void check_orders(const json::Value& value, std::string_view input) {
    std::vector<const json::Value*> items;
    if (value.is_array()) {
        for (const json::Value& item : value) items.push_back(&item);
    } else {
        items.push_back(&value);
    }
    for (const json::Value* item : items) {
        if (const auto order = shopify_order(*item)) {
            check_read(*order, *item, "total_price", input);
            if (order->status != text_of(*item, "financial_status")) fuzz::fail("status read", input, order->status);
        }
        if (const auto order = woocommerce_order(*item)) {
            check_read(*order, *item, "total", input);
            if (order->status != text_of(*item, "status")) fuzz::fail("status read", input, order->status);
        }
    }
}

// A page of orders whose ids, numbers and amounts are cut from the input.
void check_known_page(std::string_view input) {
    static constexpr std::string_view statuses[] = {"paid", "PENDING", "Completed", "refunded", "processing"};
    json::Value shopify = json::Value::array();
    json::Value woo = json::Value::array();
    struct Known {
        std::int64_t id;
        std::string total;
        std::string tax;
        std::string_view status;
    };
    std::vector<Known> known;
    for (std::size_t at = 0; at + 4 <= input.size() && known.size() < 16; at += 4) {
        Known order;
        order.id = static_cast<std::int64_t>(static_cast<unsigned char>(input[at])) * 1000003 -
                   static_cast<unsigned char>(input[at + 1]);
        order.total = std::to_string(static_cast<unsigned char>(input[at + 1]) * 37) + "." +
                      std::to_string(static_cast<unsigned char>(input[at + 2]) % 100 + 100).substr(1);
        order.tax = "-" + std::to_string(static_cast<unsigned char>(input[at + 3]) % 7) + ".5";
        if (order.tax.starts_with("-0") || input[at + 3] % 2 == 0) order.tax = order.tax.substr(1);
        order.status = statuses[static_cast<unsigned char>(input[at + 2]) % 5];
        json::Value s = json::Value::object();
        s["id"] = order.id;
        s["name"] = "#" + std::to_string(known.size());
        s["total_price"] = order.total;
        s["total_tax"] = order.tax;
        s["financial_status"] = std::string(order.status);
        shopify.push_back(s);
        json::Value w = json::Value::object();
        w["id"] = order.id;
        w["number"] = std::to_string(known.size());
        w["total"] = order.total;
        w["total_tax"] = order.tax;
        w["status"] = std::string(order.status);
        woo.push_back(w);
        known.push_back(order);
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
        const auto s = shopify_order(shopify[i]);
        const auto w = woocommerce_order(woo[i]);
        const Known& k = known[i];
        const std::string id = std::to_string(k.id);
        const bool paid = k.status == "paid" || k.status == "Completed" || k.status == "processing";
        for (const auto& order : {s, w}) {
            if (!order || order->external_id != id || order->total != *core::Decimal::parse(k.total) ||
                order->total_tax != *core::Decimal::parse(k.tax) || is_paid_status(order->status) != paid) {
                fuzz::fail("a known order reads back", input, shopify[i].dump());
            }
            check_draft(*order, input);
        }
        if (s->number != "#" + std::to_string(i) || w->number != std::to_string(i)) {
            fuzz::fail("a known order's number reads back", input, shopify[i].dump());
        }
    }
}

void check_link(std::string_view input) {
    if (const auto next = next_page_info(input)) {
        const std::string held = "page_info=" + *next;
        if (input.find(held) == std::string_view::npos) fuzz::fail("next page is held by the header", input, *next);
        if (next->find_first_of("&,<>") != std::string::npos) fuzz::fail("next page is one query value", input, *next);
    }
    // A header of the shop's own shape with tokens cut from the input.
    std::string token;
    for (const char c : input.substr(0, 64)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            token += c;
        }
    }
    const std::string previous = "prev" + token;
    const std::string next = token + "nx";
    for (const bool previous_first : {true, false}) {
        const std::string previous_piece =
            "<https://shop.example/admin/api/2024-07/orders.json?limit=100&page_info=" + previous +
            ">; rel=\"previous\"";
        const std::string next_piece =
            "<https://shop.example/admin/api/2024-07/orders.json?page_info=" + next + "&limit=100>; rel=\"next\"";
        const std::string header =
            previous_first ? previous_piece + ", " + next_piece : next_piece + ", " + previous_piece;
        const auto read = next_page_info(header);
        if (!read || *read != next) fuzz::fail("a generated header gives its next page", input, header);
    }
    if (next_page_info("<https://shop.example/orders.json?page_info=" + previous + ">; rel=\"previous\"")) {
        fuzz::fail("a header without rel=next has no next page", input, previous);
    }
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

void check_addresses(std::string_view input) {
    const std::string text(input);
    json::Value woo = json::Value::object();
    woo["shop_url"] = text;
    if (const auto address = woocommerce_address(woo)) {
        const std::string url = lower(*address);
        const std::size_t scheme_end = url.find("://");
        if (scheme_end == std::string::npos) fuzz::fail("an accepted shop address has a scheme", input, *address);
        const std::string scheme = url.substr(0, scheme_end);
        const std::string rest = url.substr(scheme_end + 3);
        const std::string host = rest.substr(0, rest.find_first_of(":/"));
        if (rest.find_first_of("@?#\\%") != std::string::npos) {
            fuzz::fail("an accepted shop address has no user info, query or escape", input, *address);
        }
        if (("/" + rest + "/").find("/../") != std::string::npos ||
            ("/" + rest + "/").find("/./") != std::string::npos) {
            fuzz::fail("an accepted shop address has no dot segment", input, *address);
        }
        const bool loopback = host == "localhost" || host.starts_with("127.");
        if (scheme != "https" && !(scheme == "http" && loopback)) {
            fuzz::fail("plain http only to this machine", input, *address);
        }
        if (!address->ends_with("/wp-json/wc/v3")) fuzz::fail("the API path follows the shop", input, *address);
    }
    json::Value shopify = json::Value::object();
    shopify["shop_domain"] = text;
    if (const auto address = shopify_address(shopify)) {
        static constexpr std::string_view prefix = "https://";
        static constexpr std::string_view suffix = "/admin/api/2024-07";
        if (!address->starts_with(prefix) || !address->ends_with(suffix)) {
            fuzz::fail("an accepted shop domain gives the https API address", input, *address);
        }
        const std::string host = address->substr(prefix.size(), address->size() - prefix.size() - suffix.size());
        for (const char c : host) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
                fuzz::fail("an accepted shop domain is a host name", input, *address);
            }
        }
        if (host.empty() || host.find("..") != std::string::npos)
            fuzz::fail("an accepted host has labels", input, host);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_link(input);
    check_addresses(input);
    check_known_page(input);
    const std::optional<json::Value> value = fuzz::read_as_answer(input);
    if (!value) return 0;
    check_orders(*value, input);
    return 0;
}
