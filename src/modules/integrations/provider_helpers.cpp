/*
 * Turns provider answers and stored settings into typed values. A text goes through
 * parse_json_keeping_numbers, which drives TreeBuilder; thin wrappers choose how fractions are
 * held and how a failure is reported. The page readers for Mollie and Stripe then pick the usable
 * items out of the tree and work out the cursor of the next page. The remaining functions build
 * base addresses, check that needed settings and credentials are present, and write the SOAP
 * envelope. Absent or mistyped list data gives empty results, while a missing required setting
 * gives an error.
 */
#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "json/object_builder.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations {

namespace {

// Builds the value tree of a text from the JSON library's events: each list and object is built
// on its own level and handed to its parent when it closes, objects through json::ObjectBuilder
// (a member's key is never searched among those before it, so a text of many members reads in
// linear time); a number with a fraction or exponent is held in the form asked for.
class TreeBuilder {
public:
    // One builder serves one parse: root, error_ and the open levels are not reset between texts.
    TreeBuilder(WrittenNumber form, std::size_t max_depth) : form_(form), max_depth_(max_depth) {}

    using number_integer_t = json::Value::number_integer_t;
    using number_unsigned_t = json::Value::number_unsigned_t;
    using number_float_t = json::Value::number_float_t;
    using string_t = json::Value::string_t;
    using binary_t = json::Value::binary_t;

    bool null() { return put(json::Value(nullptr)); }
    bool boolean(bool value) { return put(json::Value(value)); }
    bool number_integer(number_integer_t value) { return put(json::Value(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(json::Value(value)); }
    // Gets the number both as a double and as written. Text keeps the digits, so 0.10 stays
    // "0.10"; Marked keeps them as bytes under a subtype, which still tells a number from a
    // string. An integer too large for 64 bits also arrives here, so Text and Marked keep its
    // digits too.
    bool number_float(number_float_t value, const string_t& text) {
        switch (form_) {
            case WrittenNumber::Text: return put(json::Value(text));
            case WrittenNumber::Marked:
                return put(
                    json::Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), written_number_subtype));
            case WrittenNumber::Double: break;
        }
        return put(json::Value(value));
    }
    bool string(string_t& value) { return put(json::Value(std::move(value))); }
    // JSON text has no binary values, so the text parser does not send this event; false would
    // stop the parse.
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (!deeper()) return false;
        levels_.push_back(Level{json::ObjectBuilder(), json::Value(), {}});
        return true;
    }
    // The key waits in its own level until the member's value is complete. A nested list or object
    // opens a level above it, so the parent's key is not overwritten.
    bool key(string_t& key) {
        levels_.back().key = std::move(key);
        return true;
    }
    // The level is popped before put runs, so the finished object lands in its parent, or in root
    // when it was the outermost value.
    bool end_object() {
        json::Value object = std::move(*levels_.back().object).take();
        levels_.pop_back();
        return put(std::move(object));
    }
    bool start_array(std::size_t) {
        if (!deeper()) return false;
        levels_.push_back(Level{std::nullopt, json::Value::array(), {}});
        return true;
    }
    bool end_array() {
        json::Value list = std::move(levels_.back().list);
        levels_.pop_back();
        return put(std::move(list));
    }
    // Returning false ends the parse, and the library's message is kept for the caller.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = JsonTextError{JsonTextError::Kind::NotJson, error.what()};
        return false;
    }

    // Filled when the outermost value is complete; it stays null when the parse stops earlier.
    json::Value root;
    // Set by parse_error or deeper, the two places that stop a parse of text, and read only after
    // sax_parse has returned false.
    JsonTextError error_;

private:
    // One open list or object: the object's builder and the key of its member being read, or
    // the list.
    struct Level {
        // Holds a builder for an object and nothing for a list; put tells the two kinds apart by
        // this alone.
        std::optional<json::ObjectBuilder> object;
        json::Value list;
        std::string key;
    };

    // Copying or writing a value recurses once per level: deeper texts are refused here.
    bool deeper() {
        // Counts the levels already open: with max_depth 2, [[1]] passes and [[[1]]] is refused at
        // its third bracket. The parser stops on the false without calling parse_error, so the
        // TooDeep error is not overwritten.
        if (levels_.size() < max_depth_) return true;
        error_ =
            JsonTextError{JsonTextError::Kind::TooDeep, "nested deeper than " + std::to_string(max_depth_) + " levels"};
        return false;
    }
    // Each finished value passes through here, scalar or closed container. With no level open it
    // is the whole text's value; otherwise it joins the innermost open object, under the waiting
    // key, or list.
    bool put(json::Value value) {
        if (levels_.empty()) {
            root = std::move(value);
        } else if (Level& level = levels_.back(); level.object) {
            level.object->put(std::move(level.key), std::move(value));
        } else {
            level.list.push_back(std::move(value));
        }
        return true;
    }

    WrittenNumber form_;
    std::size_t max_depth_;
    std::vector<Level> levels_;
};

// A missing member, a null or a number all give the fallback. An empty string is a string and is
// returned as it is.
std::string text_at(const json::Value& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::string(fallback);
    return found->get<std::string>();
}

// Returns a pointer into the given tree, valid only while that tree lives unchanged. A path that
// is absent or cannot be followed gives null instead of an exception.
const json::Value* pointer_at(const json::Value& value, const char* pointer) {
    try {
        const json::Value::json_pointer at(pointer);
        if (!value.contains(at)) return nullptr;
        return &value.at(at);
    } catch (...) {
        return nullptr;
    }
}

// Keeps the list's order and drops elements that are not objects or have no text id, so the result
// can be shorter than the list. Duplicate ids are kept. A null pointer or a value that is not a
// list gives an empty result.
template <class Item, class Make>
std::vector<Item> collect(const json::Value* list, Make make) {
    std::vector<Item> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;
        out.push_back(make(element, id->get<std::string>()));
    }
    return out;
}

// A page without a next link, or with null in its place, gives no cursor, which marks the last
// page.
std::optional<std::string> mollie_cursor(const json::Value& page) {
    const json::Value* next = pointer_at(page, "/_links/next/href");
    if (next == nullptr || !next->is_string()) return std::nullopt;
    return mollie::next_cursor(next->get_ref<const std::string&>());
}

// Needs the page's items collected first, since the cursor is the id of the last item kept.
// Without has_more set to true there is no next page; with it but no usable item there is no id to
// go on from, so paging ends as well.
template <class Item>
std::optional<std::string> stripe_cursor(const json::Value& page, const std::vector<Item>& items) {
    if (!page.is_object()) return std::nullopt;
    const auto more = page.find("has_more");
    if (more == page.end() || !more->is_boolean() || !more->get<bool>() || items.empty()) return std::nullopt;
    return items.back().id;
}

}  // namespace

std::expected<json::Value, JsonTextError> parse_json_keeping_numbers(std::string_view text, WrittenNumber form,
                                                                     std::size_t max_depth) {
    TreeBuilder builder(form, max_depth);
    // The parse is strict: anything but white space after the value fails it. The builder's own
    // error then says whether the text was not JSON or nested too deep.
    if (!json::Value::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(std::move(builder.error_));
    // The library ends its input at a NUL byte, as if the text were a C string: whatever follows
    // the NUL would go unread. JSON text holds no raw NUL anywhere (in a string it must be
    // escaped), so a text the library took with one in it has text after its value.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        // The position is counted from 1: a NUL at offset 1, right after a one-digit value, is
        // reported as byte 2.
        return std::unexpected(JsonTextError{
            JsonTextError::Kind::NotJson,
            "syntax error at byte " + std::to_string(nul + 1) + ": a NUL byte after the value; expected end of input"});
    }
    return std::move(builder.root);
}

// Holds fractions as text, so an amount reaches json_decimal with the digits the provider wrote
// and not by way of a double. The parser's message can quote the answer, hence the shortening.
Result<json::Value> parse_provider_json(std::string_view text) {
    auto parsed = parse_json_keeping_numbers(text, WrittenNumber::Text);
    if (!parsed) {
        return std::unexpected(
            IntegrationError::provider("answer is not JSON: " + truncate_for_error(parsed.error().text)));
    }
    return std::move(*parsed);
}

// Leaves the number form to the caller and passes the parser's message on in full.
Result<json::Value> parse_answer_json(std::string_view text, WrittenNumber form) {
    auto parsed = parse_json_keeping_numbers(text, form);
    if (!parsed) return std::unexpected(IntegrationError::provider("parse JSON: " + parsed.error().text));
    return std::move(*parsed);
}

// Gives no value for any unreadable text, the empty one included, without saying why. Its own
// depth limit applies, and fractions become doubles, so exact amounts should not rest on it.
std::optional<json::Value> parse_stored_json(std::string_view text) {
    auto parsed = parse_json_keeping_numbers(text, WrittenNumber::Double, stored_json_depth);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Anything that cannot be read as a number gives zero, as does an absent member, so a caller
// cannot tell a missing amount from a real zero.
core::Decimal json_decimal(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return core::Decimal{};
    const auto found = object.find(key);
    if (found == object.end()) return core::Decimal{};
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        // A fraction read in Text form arrives here as a string, possibly with an exponent such as
        // 1e2, so that notation is tried when the plain one is refused.
        if (auto parsed = core::Decimal::parse(text)) return *parsed;
        if (auto parsed = core::Decimal::parse_exponent(text)) return *parsed;
        return core::Decimal{};
    }
    if (found->is_number_integer()) {
        // The library counts unsigned values as integers too, and parsed whole numbers without a
        // minus sign are unsigned, so this test has to come before the signed read.
        if (found->is_number_unsigned()) {
            // Up to 2^64 - 1: beyond int64, yet well within the decimal's 96 bits.
            return core::Decimal::from_parts(found->get<std::uint64_t>(), 0, 0, false).value_or(core::Decimal{});
        }
        return core::Decimal::from_integer(found->get<std::int64_t>());
    }
    if (found->is_number_float()) {
        // A tree not read by parse_provider_json: the shortest text that names the same double,
        // written plainly ("0.21") or with an exponent ("1e-07").
        const std::string text = found->dump();
        if (auto parsed = core::Decimal::parse(text)) return *parsed;
        if (auto parsed = core::Decimal::parse_exponent(text)) return *parsed;
    }
    return core::Decimal{};
}

// Each item carries its whole element as JSON text beside the id and status, so later steps can
// read members not picked out here. A missing status becomes "unknown".
std::vector<ItemTriple> collect_items(const json::Value& list) {
    return collect<ItemTriple>(&list, [](const json::Value& element, std::string id) {
        return ItemTriple{std::move(id), text_at(element, "status", "unknown"), json::dump(element)};
    });
}

namespace mollie {

// Walks the query part by part: for "?limit=50&from=tr_9" it passes over "limit=50" and returns
// "tr_9". The value is returned as written, without percent-decoding. A link without a query or
// without a from part gives no cursor.
std::optional<std::string> next_cursor(std::string_view link) {
    const std::size_t question = link.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view rest = link.substr(question + 1);
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        // Tested on the start of a whole part, so a parameter whose name merely ends in "from"
        // does not match.
        if (part.starts_with("from=")) return std::string(part.substr(5));
        if (amp == std::string_view::npos) return std::nullopt;
        rest = rest.substr(amp + 1);
    }
}

ListPage<ItemTriple> embedded_payments(const json::Value& page) {
    ListPage<ItemTriple> out;
    // collect_items takes a reference, so an absent list has to be caught here; the cursor is
    // still read from such a page.
    if (const json::Value* list = pointer_at(page, "/_embedded/payments")) out.items = collect_items(*list);
    out.cursor = mollie_cursor(page);
    return out;
}

ListPage<SettlementItem> embedded_settlements(const json::Value& page) {
    ListPage<SettlementItem> out;
    // The pointer may be null here: collect answers that with an empty list.
    out.items = collect<SettlementItem>(
        pointer_at(page, "/_embedded/settlements"), [](const json::Value& element, std::string id) {
            return SettlementItem{std::move(id), text_at(element, "status", "unknown"),
                                  text_at(element, "reference", ""), json::dump(element)};
        });
    out.cursor = mollie_cursor(page);
    return out;
}

}  // namespace mollie

namespace stripe {

ListPage<ItemTriple> charges_page(const json::Value& page) {
    ListPage<ItemTriple> out;
    // Indexing a constant object with an absent key is undefined in the JSON library, so contains
    // has to come first.
    if (page.is_object() && page.contains("data")) out.items = collect_items(page["data"]);
    out.cursor = stripe_cursor(page, out.items);
    return out;
}

ListPage<PayoutItem> payouts_page(const json::Value& page) {
    ListPage<PayoutItem> out;
    // Points into the page and does not copy the list; null stands for a page without one.
    const json::Value* data = page.is_object() && page.contains("data") ? &page["data"] : nullptr;
    out.items = collect<PayoutItem>(data, [](const json::Value& element, std::string id) {
        return PayoutItem{std::move(id), text_at(element, "status", "unknown"),
                          text_at(element, "statement_descriptor", ""), json::dump(element)};
    });
    out.cursor = stripe_cursor(page, out.items);
    return out;
}

// Converts an amount in the currency's smallest unit: 1250 gives 12.50 for EUR but 1250 for JPY.
// An amount the decimal type refuses becomes zero.
core::Decimal amount_from_minor(std::int64_t amount, std::string_view currency) {
    // Codes must be upper case, as the argument is folded to that before the search. The size must
    // match the number of codes: a larger one would leave empty entries, which an empty currency
    // would match.
    static constexpr std::array<std::string_view, 16> zero_decimal = {
        "BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA", "PYG", "RWF", "UGX", "VND", "VUV", "XAF", "XOF", "XPF"};
    std::string code(currency);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const bool whole = std::find(zero_decimal.begin(), zero_decimal.end(), code) != zero_decimal.end();
    return core::Decimal::from_scaled(amount, whole ? 0 : 2).value_or(core::Decimal{});
}

}  // namespace stripe

namespace hubspot {
std::string base_url(const json::Value& config) {
    return integrations::base_url(config, "https://api.hubapi.com", MockRule::AnyText);
}
}  // namespace hubspot

namespace payroll {

std::string loket_base_url(const json::Value& config) {
    return base_url(config, "https://api.loket.nl/v2", MockRule::NonEmptyText);
}
std::string nmbrs_base_url(const json::Value& config) {
    return base_url(config, "https://api.nmbrs.nl/soap/v3/EmployeeService.asmx", MockRule::NonEmptyText);
}
std::string employes_base_url(const json::Value& config) {
    return base_url(config, "https://api.employes.nl/v4", MockRule::NonEmptyText);
}

// A configuration that fails to decode is reported the same way as one without company_id. On
// success company_id is present and not empty, so callers may read it without another check.
Result<EmployesConfig> employes_config(const json::Value& config) {
    auto decoded = decode_config<EmployesConfig>(config);
    if (!decoded || !decoded->company_id || decoded->company_id->empty()) {
        return std::unexpected(
            IntegrationError::config("company_id missing").with("reason", "missing").with("member", "company_id"));
    }
    return std::move(*decoded);
}

// The first absent value is the one reported: with both gone the error names username. Empty text
// and values that are not text count as missing.
Result<NmbrsCredentials> nmbrs_credentials(const json::Value& credentials) {
    NmbrsCredentials out;
    out.username = text_at(credentials, "username", "");
    if (out.username.empty()) {
        return std::unexpected(IntegrationError::invalid_credentials("username missing")
                                   .with("reason", "missing")
                                   .with("member", "username"));
    }
    out.token = text_at(credentials, "token", "");
    if (out.token.empty()) {
        return std::unexpected(
            IntegrationError::invalid_credentials("token missing").with("reason", "missing").with("member", "token"));
    }
    return out;
}

// Only the username and token are escaped. The operation and body go in as they stand, so the
// operation must be a valid element name and the body well-formed XML with its values already
// escaped.
std::string nmbrs_soap_envelope(std::string_view username, std::string_view token, std::string_view operation,
                                std::string_view body) {
    // The header element and the operation element share this namespace, so both are written from
    // the one constant.
    constexpr std::string_view service = "https://api.nmbrs.nl/soap/v3/EmployeeService";
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out +=
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n";
    out += "  <soap:Header>\n";
    out += "    <AuthHeader xmlns=\"" + std::string(service) + "\">\n";
    out += "      <Username>" + xml_escape(username) + "</Username>\n";
    out += "      <Token>" + xml_escape(token) + "</Token>\n";
    out += "    </AuthHeader>\n";
    out += "  </soap:Header>\n";
    out += "  <soap:Body>\n";
    out += "    <" + std::string(operation) + " xmlns=\"" + std::string(service) + "\">" + std::string(body) + "</" +
           std::string(operation) + ">\n";
    out += "  </soap:Body>\n";
    out += "</soap:Envelope>";
    return out;
}

}  // namespace payroll

namespace webshops {

// A usable mock address wins and is returned unchanged, even when shop_domain is missing.
// Otherwise the domain is required.
Result<std::string> shopify_base_url(const json::Value& config) {
    const ShopifyConfig decoded = config_or_fallback<ShopifyConfig>(config);
    if (decoded.mock_base_url && !decoded.mock_base_url->empty() && fake_service_usable(*decoded.mock_base_url)) {
        return *decoded.mock_base_url;
    }
    if (!decoded.shop_domain || decoded.shop_domain->empty()) {
        return std::unexpected(
            IntegrationError::config("shop_domain missing").with("reason", "missing").with("member", "shop_domain"));
    }
    std::string_view domain = *decoded.shop_domain;
    while (domain.starts_with("https://")) domain.remove_prefix(8);
    while (domain.starts_with("http://")) domain.remove_prefix(7);
    while (domain.ends_with('/')) domain.remove_suffix(1);
    return "https://" + std::string(domain) + "/admin/api/2024-07";
}

// Unlike the Shopify address, the scheme is not stripped or added: shop_url has to carry its own,
// which require_https then judges. Trailing slashes are dropped so that the path joins with a
// single one.
Result<std::string> woocommerce_base_url(const json::Value& config) {
    const WooConfig decoded = config_or_fallback<WooConfig>(config);
    if (decoded.mock_base_url && !decoded.mock_base_url->empty() && fake_service_usable(*decoded.mock_base_url)) {
        return *decoded.mock_base_url;
    }
    if (!decoded.shop_url || decoded.shop_url->empty()) {
        return std::unexpected(
            IntegrationError::config("shop_url missing").with("reason", "missing").with("member", "shop_url"));
    }
    std::string_view shop = *decoded.shop_url;
    while (shop.ends_with('/')) shop.remove_suffix(1);
    // The shop's own address comes from the configuration: the keys go to it only over TLS.
    return require_https(std::string(shop) + "/wp-json/wc/v3", "shop_url");
}

// Both values must be non-empty text; the key is checked first, so it is the one reported when
// both are missing.
Result<WooCredentials> woocommerce_credentials(const json::Value& credentials) {
    WooCredentials out;
    out.consumer_key = text_at(credentials, "consumer_key", "");
    if (out.consumer_key.empty()) return std::unexpected(IntegrationError::invalid_credentials("consumer_key missing"));
    out.consumer_secret = text_at(credentials, "consumer_secret", "");
    if (out.consumer_secret.empty()) {
        return std::unexpected(IntegrationError::invalid_credentials("consumer_secret missing"));
    }
    return out;
}

}  // namespace webshops

}  // namespace integrations
