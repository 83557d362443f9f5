#include "modules/webshops/orders.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "core/text.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::webshops {

namespace {

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A DNS name: labels of letters, digits and inner hyphens, joined by single dots.
bool host_name(std::string_view host) {
    if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), host_character)) return false;
    for (std::string_view rest = host;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (dot == std::string_view::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

// The host of an address plain_shop_url took: between the scheme and the port or path.
std::string_view shop_host(std::string_view url) {
    std::string_view rest = url.substr(url.find("://") + 3);
    rest = rest.substr(0, rest.find('/'));
    return rest.substr(0, rest.find(':'));
}

// Whether a host name (host_name took it) may name a public shop: a name of two labels at least
// whose last is no number (so no IPv4 literal in any form: "10.0.0.1", "2130706433", "0x7f.1"),
// and not "localhost" or a name under it. Where the name leads is judged again once it is
// resolved, before each call.
bool public_host_name(std::string_view host) {
    const std::string lower = core::to_lower(host);
    const std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view last = std::string_view(lower).substr(dot + 1);
    const bool numeric = std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool hex = last.starts_with("0x");
    if (numeric || hex) return false;
    return last != "localhost";
}

bool path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// http(s)://host[:port][/path] with nothing that could move the request elsewhere.
bool plain_shop_url(std::string_view url) {
    const std::string lower = core::to_lower(url);
    std::string_view rest = url;
    if (lower.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (lower.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return false;
    }
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        authority = authority.substr(0, colon);
    }
    if (!host_name(authority)) return false;
    if (!std::all_of(path.begin(), path.end(), path_character)) return false;
    for (std::string_view segments = path; !segments.empty();) {
        const std::size_t next = segments.find('/', 1);
        std::string_view segment = segments.substr(0, next);
        if (segment.starts_with('/')) segment.remove_prefix(1);
        if (segment == ".." || segment == ".") return false;
        if (next == std::string_view::npos) break;
        segments = segments.substr(next);
    }
    return true;
}

std::string text_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Amounts come only from their decimal text: a JSON number is not trusted to be exact.
core::Decimal text_amount(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    auto parsed = core::Decimal::parse(found->get_ref<const std::string&>());
    return parsed ? *parsed : core::Decimal{};
}

std::optional<std::int64_t> signed_integer(const json::Value& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> joined_name(std::string_view first, std::string_view last) {
    if (first.empty() && last.empty()) return std::nullopt;
    return std::string(core::trim(std::string(first) + " " + std::string(last)));
}

// The instant of "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]" (no offset: UTC) as
// (seconds since the epoch, nanoseconds); none for any other text.
std::optional<std::pair<std::int64_t, std::int64_t>> instant(std::string_view text) {
    const auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        if (at + width > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::int64_t scale = 100'000'000;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
            nanos += (text[at] - '0') * scale;
        }
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto hours = number(at + 1, 2), minutes = number(at + 4, 2);
        if (!hours || !minutes || text[at + 3] != ':') return std::nullopt;
        offset = (text[at] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
        at += 6;
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return std::pair{days * 86400 + *hour * 3600 + *minute * 60 + *second - offset, nanos};
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

bool is_paid_status(std::string_view status) {
    static constexpr std::array<std::string_view, 4> paid = {"paid", "processing", "completed", "fulfilled"};
    return std::any_of(paid.begin(), paid.end(),
                       [&](std::string_view word) { return ascii_equal_ignoring_case(status, word); });
}

SuggestedBooking order_draft(const WebshopOrder& order, const WebshopBookingConfig& config) {
    SuggestedBooking booking;
    const std::string_view created = order.created_at;
    const bool cut = created.size() > 10 && (static_cast<unsigned char>(created[10]) & 0xC0) != 0x80;
    booking.date = std::string(cut ? created.substr(0, 10) : created);
    booking.description =
        "Webshop order " + order.number + " \xE2\x80\x94 " + order.customer_name.value_or("Onbekende klant");
    if (!config.bank_webshop_account_id) {
        booking.issues.emplace_back("integrations.draft.issue.bank_webshop_missing");
        return booking;
    }
    if (!config.default_revenue_account_id) {
        booking.issues.emplace_back("integrations.draft.issue.revenue_missing");
        return booking;
    }
    const auto revenue = order.total.checked_sub(order.total_tax);
    if (!revenue) {
        // Amounts beyond the decimal range are not booked from a guess.
        booking.issues.emplace_back("integrations.draft.issue.amount_out_of_range");
        return booking;
    }
    booking.lines.push_back(SuggestedLine{*config.bank_webshop_account_id, order.total, core::Decimal{},
                                          "Order " + order.number, std::nullopt, std::nullopt});
    booking.lines.push_back(SuggestedLine{*config.default_revenue_account_id, core::Decimal{}, *revenue,
                                          "Omzet order " + order.number, std::nullopt, std::nullopt});
    if (order.total_tax > core::Decimal{}) {
        if (!config.vat_account_id) {
            booking.lines.clear();
            booking.issues.emplace_back("integrations.draft.issue.vat_account_missing");
            return booking;
        }
        booking.lines.push_back(SuggestedLine{*config.vat_account_id, core::Decimal{}, order.total_tax,
                                              "BTW order " + order.number, std::nullopt, std::nullopt});
    }
    return booking;
}

Result<std::size_t> store_order_event(const SyncContext& context, std::string_view provider_kind,
                                      const WebshopOrder& order, const json::Value& payload,
                                      const WebshopBookingConfig& config) {
    if (!context.integrations.pool) return std::unexpected(IntegrationError::storage("no database"));
    EventRow row;
    row.integration_id = context.integration_id;
    row.company_id = context.company_id;
    row.provider = std::string(provider_kind);
    row.external_id = order.external_id;
    row.event_type = "order." + order.status;
    try {
        row.payload_json = payload.dump();
    } catch (...) {
        row.payload_json = "{}";  // text that is not UTF-8 cannot be written back
    }
    if (is_paid_status(order.status)) {
        row.suggested_lines_json = suggestion_text(order_draft(order, config));
        row.match_status = "pending_review";
    }
    return insert_events(*context.integrations.pool, std::span<const EventRow>(&row, 1));
}

std::string later_time(std::string current, std::string_view candidate) {
    if (candidate.empty()) return current;
    const auto before = instant(current);
    const auto after = instant(candidate);
    // Shops write their local offset: compare instants where both read, else the texts.
    const bool later = before && after ? *after > *before : candidate > std::string_view(current);
    return later ? std::string(candidate) : current;
}

Result<void> check_shop_domain(const json::Value& config) {
    const ShopifyConfig decoded = config_or_fallback<ShopifyConfig>(config);
    const bool mocked =
        decoded.mock_base_url && !decoded.mock_base_url->empty() && fake_service_usable(*decoded.mock_base_url);
    if (!mocked && decoded.shop_domain && !decoded.shop_domain->empty()) {
        std::string_view domain = *decoded.shop_domain;
        while (domain.starts_with("https://")) domain.remove_prefix(8);
        while (domain.starts_with("http://")) domain.remove_prefix(7);
        while (domain.ends_with('/')) domain.remove_suffix(1);
        // The access token goes to this host: "evil.example@shop" or "shop/../x" must not pass.
        if (!host_name(domain)) {
            return std::unexpected(IntegrationError::config("shop_domain is not a host name")
                                       .with("reason", "not_a_host_name")
                                       .with("member", "shop_domain"));
        }
        // Every Shopify shop answers under the provider's own domain; any other host is someone
        // else's server.
        constexpr std::string_view shop_suffix = ".myshopify.com";
        if (domain.size() <= shop_suffix.size() || !core::to_lower(domain).ends_with(shop_suffix)) {
            return std::unexpected(IntegrationError::config("shop_domain is not a myshopify.com name")
                                       .with("reason", "not_a_shop_domain")
                                       .with("member", "shop_domain"));
        }
    }
    return {};
}

Result<std::string> shopify_address(const json::Value& config) {
    if (auto checked = check_shop_domain(config); !checked) return std::unexpected(checked.error());
    return shopify_base_url(config);
}

Result<std::string> woocommerce_address(const json::Value& config) {
    if (!woocommerce_stand_in(config)) {
        const WooConfig decoded = config_or_fallback<WooConfig>(config);
        if (decoded.shop_url && !decoded.shop_url->empty()) {
            std::string_view shop = *decoded.shop_url;
            while (shop.ends_with('/')) shop.remove_suffix(1);
            // The consumer key and secret go to this address in every request.
            if (!plain_shop_url(shop)) {
                return std::unexpected(IntegrationError::config("shop_url is not a shop address")
                                           .with("reason", "not_a_shop_address")
                                           .with("member", "shop_url"));
            }
            if (!core::to_lower(shop).starts_with("https://")) {
                return std::unexpected(IntegrationError::config("shop_url must be https")
                                           .with("reason", "not_https")
                                           .with("member", "shop_url"));
            }
            // Whoever may store a shop must not reach this machine or the intranet through it.
            if (!public_host_name(shop_host(shop))) {
                return std::unexpected(IntegrationError::config("shop_url is not a public host")
                                           .with("reason", "not_public_host")
                                           .with("member", "shop_url"));
            }
        }
    }
    return woocommerce_base_url(config);
}

bool woocommerce_stand_in(const json::Value& config) {
    const WooConfig decoded = config_or_fallback<WooConfig>(config);
    return decoded.mock_base_url && !decoded.mock_base_url->empty() && fake_service_usable(*decoded.mock_base_url);
}

Result<void> check_shop_url(const json::Value& config) {
    const WooConfig decoded = config_or_fallback<WooConfig>(config);
    // A missing address is left to the test and the sync, which name it.
    if (!decoded.shop_url || decoded.shop_url->empty()) return {};
    if (auto address = woocommerce_address(config); !address) return std::unexpected(address.error());
    return {};
}

std::optional<std::string> next_page_info(std::string_view link) {
    for (std::string_view rest = link;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = core::trim(rest.substr(0, comma));
        if (piece.find("rel=\"next\"") != std::string_view::npos) {
            const std::size_t open = piece.find('<');
            const std::size_t close = piece.find('>');
            if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
            const std::string_view url = piece.substr(open + 1, close - open - 1);
            // A second "<" inside the brackets is no address: its page would be the rest of the header.
            if (url.find('<') != std::string_view::npos) return std::nullopt;
            const std::size_t question = url.find('?');
            if (question == std::string_view::npos) return std::nullopt;
            for (std::string_view query = url.substr(question + 1);;) {
                const std::size_t amp = query.find('&');
                const std::string_view part = query.substr(0, amp);
                if (part.starts_with("page_info=")) return std::string(part.substr(10));
                if (amp == std::string_view::npos) break;
                query = query.substr(amp + 1);
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

std::optional<WebshopOrder> shopify_order(const json::Value& order) {
    if (!order.is_object() || !order.contains("id")) return std::nullopt;
    const auto id = signed_integer(order["id"]);
    if (!id) return std::nullopt;
    WebshopOrder out;
    out.external_id = std::to_string(*id);
    if (const auto name = order.find("name"); name != order.end() && name->is_string()) {
        out.number = name->get<std::string>();
    } else if (const auto number = order.find("order_number"); number != order.end() && signed_integer(*number)) {
        out.number = "#" + std::to_string(*signed_integer(*number));
    } else {
        out.number = out.external_id;
    }
    out.created_at = text_member(order, "created_at");
    out.updated_at = text_member(order, "updated_at");
    out.status = text_member(order, "financial_status");
    if (const auto customer = order.find("customer"); customer != order.end() && customer->is_object()) {
        auto name = joined_name(text_member(*customer, "first_name"), text_member(*customer, "last_name"));
        if (name && !name->empty()) out.customer_name = std::move(name);
    }
    out.total = text_amount(order, "total_price");
    out.total_tax = text_amount(order, "total_tax");
    return out;
}

std::optional<WebshopOrder> woocommerce_order(const json::Value& order) {
    if (!order.is_object() || !order.contains("id")) return std::nullopt;
    WebshopOrder out;
    const json::Value& id = order["id"];
    if (const auto number = signed_integer(id)) {
        out.external_id = std::to_string(*number);
    } else if (id.is_string()) {
        out.external_id = id.get<std::string>();
    } else {
        return std::nullopt;
    }
    const auto number = order.find("number");
    out.number = number != order.end() && number->is_string() ? number->get<std::string>() : out.external_id;
    out.created_at = text_member(order, order.contains("date_created_gmt") ? "date_created_gmt" : "date_created");
    out.updated_at = text_member(order, order.contains("date_modified_gmt") ? "date_modified_gmt" : "date_modified");
    out.status = text_member(order, "status");
    const json::Value billing = order.contains("billing") ? order["billing"] : json::Value();
    out.customer_name = joined_name(text_member(billing, "first_name"), text_member(billing, "last_name"));
    out.total = text_amount(order, "total");
    out.total_tax = text_amount(order, "total_tax");
    return out;
}

}  // namespace integrations::webshops
