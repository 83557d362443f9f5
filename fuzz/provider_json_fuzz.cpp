// The integrations framework's provider-answer helpers and address checks on any bytes.
// fuzz-links: corvanta_module_integrations
//
// Input: the whole text is a provider's answer and an address (a configured mock or shop URL).
//
// Properties:
//   - the answer reader takes exactly the JSON texts a plain JSON reader takes that nest at most
//     max_provider_answer_depth deep and hold no NUL byte (the plain reader ends its input at one),
//     and gives the same tree, every number with a fraction or an exponent as a text naming the
//     same double;
//   - an object of many members generated from the input (up to about a thousand, keys repeated
//     in any order, values of every kind) reads as the plain reader reads it: each key at its
//     first place with its last value;
//   - the decimal of a member equals the value its written digits name (worked out on the digits,
//     never through a double) whenever it is not zero; an integer, and a plain number of at most
//     28 digits, is always read so;
//   - the list pages keep exactly the objects with a text "id", in order, with their status and
//     their JSON text that reads back as the object; Stripe's cursor is the last id when
//     "has_more" is true; Mollie's is the "from" parameter of the next link's query;
//   - an address taken as loopback, honoured as a mock, or let through by require_https for a
//     scheme other than https names, as libcurl reads it, a loopback host.

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "answer_support.hpp"
#include "core/log.hpp"
#include "fuzz_support.hpp"
#include "json_compare.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace {

std::string shown(const core::Decimal& d) { return d.normalize().to_string(); }

// A fractional number is kept as the text it was written in.
std::optional<bool> kept_as_text(const json::Value& kept, const json::Value& plain) {
    if (!plain.is_number_float()) return std::nullopt;
    if (!kept.is_string()) return false;
    return fuzz::floats_close(std::strtod(kept.get_ref<const std::string&>().c_str(), nullptr), plain.get<double>());
}

void check_decimals(const json::Value& kept, const json::Value& plain, std::string_view input) {
    if (!plain.is_object()) return;
    for (auto p = plain.begin(); p != plain.end(); ++p) {
        const json::Value& value = *p;
        std::optional<fuzz::WrittenNumber> written;
        if (value.is_number_integer()) {
            written = fuzz::json_number(value.dump());
        } else if (value.is_number_float()) {
            written = fuzz::json_number(kept.at(p.key()).get<std::string>());
        } else if (value.is_string()) {
            written = fuzz::json_number(value.get<std::string>());
        }
        const core::Decimal read = integrations::json_decimal(kept, p.key());
        if (!written) continue;
        const bool must_read = value.is_number_integer() ||
                               (!written->exponent && written->length <= 28 && written->fraction_digits <= 28);
        if ((must_read || !read.is_zero()) && shown(read) != written->value) {
            fuzz::fail("a member's decimal is the value of its digits", input,
                       p.key() + ": " + shown(read) + " != " + written->value);
        }
    }
}

// The objects with a text "id" of the list, in order.
std::vector<const json::Value*> listed(const json::Value* list) {
    std::vector<const json::Value*> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const json::Value& element : *list) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        if (id != element.end() && id->is_string()) out.push_back(&element);
    }
    return out;
}

std::string text_or(const json::Value& object, const char* key, std::string fallback) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

const json::Value* find(const json::Value& value, std::initializer_list<const char*> path) {
    const json::Value* here = &value;
    for (const char* step : path) {
        if (!here->is_object()) return nullptr;
        const auto found = here->find(step);
        if (found == here->end()) return nullptr;
        here = &*found;
    }
    return here;
}

template <class Item>
void check_items(const std::vector<Item>& items, const json::Value* list, std::string_view input, const char* what,
                 const char* extra) {
    const auto expected = listed(list);
    if (items.size() != expected.size()) fuzz::fail("every object with a text id is listed", input, what);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json::Value& element = *expected[i];
        if (items[i].id != element["id"].template get<std::string>() ||
            items[i].status != text_or(element, "status", "unknown")) {
            fuzz::fail("an item keeps its id and status", input, what);
        }
        if constexpr (requires { items[i].reference; }) {
            if (items[i].reference != text_or(element, extra, ""))
                fuzz::fail("a settlement keeps its reference", input, what);
        }
        if constexpr (requires { items[i].statement_descriptor; }) {
            if (items[i].statement_descriptor != text_or(element, extra, "")) {
                fuzz::fail("a payout keeps its descriptor", input, what);
            }
        }
        auto again = integrations::parse_provider_json(items[i].json);
        if (!again || *again != element) fuzz::fail("an item's text reads back as the object", input, items[i].json);
    }
}

std::optional<std::string> mollie_cursor(const json::Value& page) {
    const json::Value* href = find(page, {"_links", "next", "href"});
    if (href == nullptr || !href->is_string()) return std::nullopt;
    const std::string& link = href->get_ref<const std::string&>();
    const auto question = link.find('?');
    if (question == std::string::npos) return std::nullopt;
    std::size_t at = question + 1;
    for (;;) {
        const auto amp = link.find('&', at);
        const std::string part = link.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        if (part.rfind("from=", 0) == 0) return part.substr(5);
        if (amp == std::string::npos) return std::nullopt;
        at = amp + 1;
    }
}

void check_pages(const json::Value& kept, std::string_view input) {
    const auto payments = integrations::mollie::embedded_payments(kept);
    check_items(payments.items, find(kept, {"_embedded", "payments"}), input, "mollie payments", "");
    const auto settlements = integrations::mollie::embedded_settlements(kept);
    check_items(settlements.items, find(kept, {"_embedded", "settlements"}), input, "mollie settlements", "reference");
    if (payments.cursor != mollie_cursor(kept) || settlements.cursor != mollie_cursor(kept)) {
        fuzz::fail("mollie's cursor is the next link's from", input, payments.cursor.value_or("none"));
    }
    const auto charges = integrations::stripe::charges_page(kept);
    check_items(charges.items, find(kept, {"data"}), input, "stripe charges", "");
    const auto payouts = integrations::stripe::payouts_page(kept);
    check_items(payouts.items, find(kept, {"data"}), input, "stripe payouts", "statement_descriptor");
    const json::Value* more = find(kept, {"has_more"});
    const bool has_more = more != nullptr && more->is_boolean() && more->get<bool>();
    const std::optional<std::string> cursor =
        has_more && !charges.items.empty() ? std::optional<std::string>(charges.items.back().id) : std::nullopt;
    if (charges.cursor != cursor || payouts.cursor != cursor) {
        fuzz::fail("stripe's cursor is the last id when there is more", input, charges.cursor.value_or("none"));
    }
}

void check_answer(std::string_view input) {
    const auto kept = integrations::parse_provider_json(input);
    const json::Value plain = json::Value::parse(input, nullptr, false);
    const bool acceptable = !plain.is_discarded() && fuzz::read_whole(input) &&
                            fuzz::nesting(input) <= integrations::max_provider_answer_depth;
    if (kept.has_value() != acceptable) {
        fuzz::fail("the reader takes exactly the JSON within the depth", input,
                   kept ? "taken" : "refused: " + kept.error().text);
    }
    if (!kept) return;
    if (!fuzz::same_tree(*kept, plain, kept_as_text))
        fuzz::fail("the kept tree is the plain tree", input, plain.dump());
    check_decimals(*kept, plain, input);
    check_pages(*kept, input);
}

// Past a few members the reader finds keys through a hash set rather than by search: an object
// of many members, keys drawn from the input so that they repeat, reads as the plain reader
// reads it.
void check_many_keys(std::string_view input) {
    if (input.size() < 2) return;
    // Up to about a thousand members: the plain reader it is compared with takes quadratic time.
    const std::size_t members = 9 + static_cast<unsigned char>(input[0]) * 4;
    const std::size_t spread = 1 + static_cast<unsigned char>(input[1]);
    const std::string_view values = input.size() > 2 ? input.substr(2) : input.substr(1);
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        const auto byte = static_cast<unsigned char>(values[i % values.size()]);
        if (i > 0) text += ',';
        text += "\"k" + std::to_string((byte * 131 + i) % (spread * 4)) + "\":";
        switch (byte % 4) {
            case 0: text += std::to_string(i); break;
            case 1: text += std::to_string(i) + ".5"; break;
            case 2: text += "\"v" + std::to_string(byte) + "\""; break;
            default: text += "{\"n\":[" + std::to_string(byte) + "]}"; break;
        }
    }
    text += "}";
    const auto kept = integrations::parse_provider_json(text);
    const json::Value plain = json::Value::parse(text, nullptr, false);
    if (!kept || plain.is_discarded()) fuzz::fail("an object of many members reads", input, text);
    if (!fuzz::same_tree(*kept, plain, kept_as_text))
        fuzz::fail("an object of many members keeps its members", input, text);
}

// True when libcurl, reading the address as a transfer does, finds a loopback host; also true
// when it does not take the address at all (nothing is sent then).
bool curl_sees_loopback(const std::string& address, bool* https) {
    *https = false;
    CURLU* url = curl_url();
    if (url == nullptr) std::abort();
    bool loopback = true;
    if (curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        char* scheme = nullptr;
        if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
            std::string name(host);
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            *https = std::string_view(scheme) == "https";
            in_addr v4{};
            in6_addr v6{};
            if (name == "localhost") {
                loopback = true;
            } else if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
                loopback = (ntohl(v4.s_addr) >> 24) == 127;
            } else if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
                const std::string inner = name.substr(1, name.find_first_of("%]") - 1);
                loopback = inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
            } else {
                loopback = false;
            }
        }
        curl_free(host);
        curl_free(scheme);
    }
    curl_url_cleanup(url);
    return loopback;
}

void check_address(std::string_view input) {
    const std::string address(input);
    bool https = false;
    const bool loopback = curl_sees_loopback(address, &https);
    if (integrations::is_loopback_url(address) && !loopback)
        fuzz::fail("a loopback address is loopback to curl", input, "");
    const json::Value config = {{"mock_base_url", address}};
    const std::string base = integrations::base_url(config, "https://provider.example/v1");
    if (base != "https://provider.example/v1" && (base != address || !loopback)) {
        fuzz::fail("only a loopback mock is honoured", input, base);
    }
    integrations::allow_fake_services(false);
    const std::string refused = integrations::base_url(config, "https://provider.example/v1");
    integrations::allow_fake_services(true);
    if (refused != "https://provider.example/v1") {
        fuzz::fail("no mock is honoured while fake services are off", input, refused);
    }
    if (integrations::require_https(address, "url").has_value() && !https && !loopback) {
        fuzz::fail("an address let through is https or loopback to curl", input, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    core::log::set_sink({});                  // an ignored mock is logged: not on every run
    integrations::allow_fake_services(true);  // as a test server started with CORVANTA_ALLOW_FAKE_SERVICES=1
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_answer(input);
    check_many_keys(input);
    check_address(input);
    return 0;
}
