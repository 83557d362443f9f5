// The pure parts of the integrations framework: the credential blob, the address rules that keep
// credentials off plain HTTP, the exact reading of provider amounts, the configuration records
// with their fallbacks and the suggested-booking texts, and the one reader of provider JSON.

#include <gtest/gtest.h>

#include "modules/integrations/public/integrations.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_services.hpp"
#include "support/free_port.hpp"

namespace {

using integrations::IntegrationError;

integrations::MasterKey key_of(std::uint8_t fill) {
    integrations::MasterKey key;
    key.fill(fill);
    return key;
}

TEST(CredentialBlob, SealsWithAFreshNonceAndRefusesEveryAlteration) {
    const auto key = key_of(7);
    auto first = integrations::encrypt_credentials(key, R"({"api_key":"s"})").value();
    auto second = integrations::encrypt_credentials(key, R"({"api_key":"s"})").value();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 15u + 28u);
    EXPECT_EQ(integrations::decrypt_credentials(key, second).value(), R"({"api_key":"s"})");

    const std::string refused = "decrypt failed (wrong master-key or corrupt blob)";
    for (const std::size_t at : {std::size_t{0}, std::size_t{12}, first.size() - 1}) {
        auto altered = first;
        altered[at] ^= 0x01;
        auto opened = integrations::decrypt_credentials(key, altered);
        ASSERT_FALSE(opened.has_value()) << at;
        EXPECT_EQ(opened.error().text, refused) << at;
    }
    EXPECT_EQ(integrations::decrypt_credentials(key_of(8), first).error().text, refused);

    auto empty = integrations::encrypt_credentials(key, "").value();
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_EQ(integrations::decrypt_credentials(key, empty).value(), "");
    empty.pop_back();
    auto short_blob = integrations::decrypt_credentials(key, empty);
    EXPECT_EQ(short_blob.error().kind, IntegrationError::Kind::Crypto);
    EXPECT_EQ(short_blob.error().text, "ciphertext too short");
}

TEST(ProviderAddresses, OnlyThisMachineMayStandInForAProvider) {
    const test_support::FakeServices fake_services;
    struct Case {
        const char* mock;
        bool honoured;
    };
    for (const Case c :
         {Case{"http://127.0.0.1:8080/v2", true}, Case{"http://localhost:1/x", true}, Case{"https://[::1]:9/", true},
          Case{"http://127.1.2.3", true}, Case{"http://10.0.0.1/v2", false}, Case{"https://evil.example/", false},
          Case{"http://127.0.0.1.evil.example/", false}, Case{"http://user@evil.example/", false},
          Case{"ftp://127.0.0.1/", false}, Case{"http://127.0.0.1./", false}, Case{"http://127.0.0.09/", false},
          Case{"http://127.0.0/", false}, Case{"http://127.0.0.1.2/", false}, Case{"", false}}) {
        const json::Value config = {{"mock_base_url", c.mock}};
        EXPECT_EQ(integrations::base_url(config, "https://api.provider.example/v2"),
                  c.honoured ? std::string(c.mock) : "https://api.provider.example/v2")
            << c.mock;
    }
    EXPECT_EQ(integrations::base_url(json::Value{{"mock_base_url", 5}}, "https://d"), "https://d");
    {
        // Unless the operator started the server allowing fake services, no address in the
        // settings stands in for the provider, not even this machine.
        const test_support::FakeServices off(false);
        EXPECT_EQ(integrations::base_url({{"mock_base_url", "http://127.0.0.1:8080/v2"}}, "https://d"), "https://d");
        EXPECT_FALSE(integrations::fake_service_address({{"mock_base_url", "http://localhost:1/x"}}));
    }

    // The client itself refuses plain HTTP to any other host, before anything is sent.
    auto client = integrations::http_client(std::chrono::seconds{1}).value();
    for (const char* url : {"http://example.com/", "ftp://127.0.0.1/", "no address"}) {
        auto answer = client.get(url, {"Authorization: Bearer secret-token"});
        ASSERT_FALSE(answer.has_value()) << url;
        EXPECT_EQ(answer.error().kind, IntegrationError::Kind::Config) << url;
        EXPECT_EQ(answer.error().text.find("secret-token"), std::string::npos);
    }
    // A URL holding a token is never quoted whole.
    integrations::HttpRequest request;
    request.url = "http://example.com/x?token=abc123";
    request.url_holds_secret = true;
    auto refused = client.send(request);
    EXPECT_EQ(refused.error().text.find("abc123"), std::string::npos) << refused.error().text;

    // An address a company stored reaches neither this machine nor the intranet: no plain HTTP
    // even to loopback, and no connection to an address that is not public.
    integrations::HttpRequest stored;
    stored.public_host_only = true;
    stored.secret_headers = {"Authorization: Basic c2VjcmV0"};
    stored.url = "http://127.0.0.1:9/shop";
    EXPECT_EQ(client.send(stored).error().kind, IntegrationError::Kind::Config);
    for (const char* url : {"https://127.0.0.1:9/shop", "https://[::1]:9/shop", "https://169.254.169.254/latest"}) {
        stored.url = url;
        auto answer = client.send(stored);
        ASSERT_FALSE(answer.has_value()) << url;
        EXPECT_EQ(answer.error().kind, IntegrationError::Kind::Network) << url;
        EXPECT_NE(answer.error().text.find("is not public"), std::string::npos) << answer.error().text;
    }

    // A shop address from the configuration must be https.
    EXPECT_EQ(integrations::webshops::woocommerce_base_url({{"shop_url", "https://shop.example//"}}).value(),
              "https://shop.example/wp-json/wc/v3");
    EXPECT_EQ(integrations::webshops::woocommerce_base_url({{"shop_url", "http://shop.example"}}).error().text,
              "shop_url must be https");
    // What comes before "://" must be a scheme, and the address may hold no control character:
    // the transfer would read each of these as naming the first host, not the loopback one.
    using namespace std::string_literals;
    for (const std::string& elsewhere :
         {"evil.example/?://127.0.0.1"s, "http://evil.example\0@127.0.0.1/"s, "http://evil.example\t@127.0.0.1/"s}) {
        EXPECT_FALSE(integrations::is_loopback_url(elsewhere)) << elsewhere;
        EXPECT_EQ(integrations::base_url({{"mock_base_url", elsewhere}}, "https://d"), "https://d") << elsewhere;
        EXPECT_FALSE(integrations::require_https(elsewhere, "shop_url").has_value()) << elsewhere;
    }
    EXPECT_EQ(integrations::webshops::shopify_base_url({{"shop_domain", "http://https://s.myshopify.com/"}}).value(),
              "https://https://s.myshopify.com/admin/api/2024-07");
}

TEST(ProviderAddresses, SettingsAreRefusedForAStandInTheServerDoesNotAllowAndAddressChangesAreSeen) {
    struct Case {
        json::Value config;
        bool allowed_off;  // stored while fake services are off
        bool allowed_on;   // stored while they are on
    };
    const Case cases[] = {
        {json::Value::object(), true, true},
        {{{"shop_url", "https://winkel.nl"}}, true, true},
        {{{"mock_base_url", "http://127.0.0.1:9/"}}, false, true},
        {{{"mock_base_url", ""}}, false, true},
        {{{"mock_base_url", 7}}, false, true},
        {{{"mock_base_url", "http://10.0.0.1/"}}, false, false},
        {{{"mock_base_url", "https://evil.example/"}}, false, false},
        {json::Value::array(), true, true},
    };
    for (const bool on : {false, true}) {
        const test_support::FakeServices switch_set(on);
        for (const Case& c : cases) {
            auto checked = integrations::check_fake_service_address(c.config);
            EXPECT_EQ(checked.has_value(), on ? c.allowed_on : c.allowed_off) << c.config.dump() << " on=" << on;
            if (!checked) {
                EXPECT_EQ(checked.error().kind, IntegrationError::Kind::Config);
            }
        }
    }

    struct Change {
        json::Value before;
        json::Value after;
        bool moved;
    };
    const Change changes[] = {
        {{{"shop_url", "https://a.nl"}, {"fee_account_id", "1"}},
         {{"shop_url", "https://a.nl"}, {"fee_account_id", "2"}},
         false},
        {{{"shop_url", "https://a.nl"}}, {{"shop_url", "https://b.nl"}}, true},
        {{{"shop_domain", "a.myshopify.com"}}, json::Value::object(), true},
        {json::Value::object(), {{"company_domain", "evil"}}, true},
        {{{"mock_base_url", "http://127.0.0.1:1/"}}, {{"mock_base_url", "http://127.0.0.1:2/"}}, true},
        {{{"mock_base_url", 5}}, {{"mock_base_url", "5"}}, true},
        {json::Value(nullptr), json::Value::object(), false},
    };
    for (const Change& c : changes) {
        EXPECT_EQ(integrations::addresses_differ(c.before, c.after), c.moved)
            << c.before.dump() << " -> " << c.after.dump();
    }
}

TEST(ProviderClient, AServiceNameThatLeadsToThisMachineIsRefusedUnlessTheOperatorAllowsStandIns) {
    // "localhost" is refused as 127.0.0.1 is, judged on the address the connection would go to.
    test_support::FakeHttpServer service({200, "OK", "stand-in"});
    std::string url = service.url("/v2/payments");
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    auto client = integrations::http_client(std::chrono::seconds{5}).value();
    {
        test_support::FakeServices off(false);
        auto refused = client.get(url, {"Authorization: Bearer tok-123"});
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().text.find("refused address: localhost is not public"), std::string::npos)
            << refused.error().text;
        EXPECT_TRUE(service.requests().empty());
    }
    test_support::FakeServices allowed;
    auto reached = client.get(url, {"Authorization: Bearer tok-123"});
    ASSERT_TRUE(reached.has_value()) << reached.error().to_string();
    EXPECT_EQ(reached->body, "stand-in");
}

TEST(ProviderClient, SendsItsMethodCapsTheAnswerAndKeepsSecretsOutOfItsErrors) {
    // The service on this machine is reached as a stand-in the operator allows.
    test_support::FakeServices fakes;
    test_support::FakeHttpServer service({200, "OK", std::string(64, 'x')});
    auto client = integrations::http_client(std::chrono::seconds{5}).value();
    integrations::HttpRequest put;
    put.method = "PUT";
    put.url = service.url("/items/1");
    put.headers = {"Content-Type: application/json"};
    put.secret_headers = {"Authorization: Bearer tok-123"};
    put.body = R"({"a":1})";
    auto answer = client.send(put);
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(answer->body, std::string(64, 'x'));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(service.requests()[0].starts_with("PUT /items/1 HTTP/1.1")) << service.requests()[0];

    put.method = "GET";
    put.body.reset();
    put.answer_limit = 16;
    auto capped = client.send(put);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().kind, IntegrationError::Kind::Network);

    put.method = "TRACE";
    EXPECT_EQ(client.send(put).error().kind, IntegrationError::Kind::Config);

    // Nobody listens here: the transport failure names the host, not the token in the URL.
    integrations::HttpRequest closed;
    closed.url = "http://127.0.0.1:" + std::to_string(test_support::free_port()) + "/x?token=tok-456";
    closed.url_holds_secret = true;
    closed.secret_headers = {"Authorization: Bearer tok-123"};
    auto failed = client.send(closed);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, IntegrationError::Kind::Network);
    EXPECT_EQ(failed.error().text.find("tok-"), std::string::npos) << failed.error().text;
}

TEST(CredentialMask, EachFormTheServerWroteACredentialInIsMaskedInAProvidersAnswer) {
    // A provider that echoed the URL put the token in the log percent-encoded, past a mask that
    // compared the raw value only.
    const json::Value credentials = json::Value::parse(
        R"({"api_token":"SeC15/x+y=z&w\"qpip","consumer":{"key":"ck","secret":"cs-secret"},"note":["pass word"]})");
    const struct {
        const char* form;
        std::string text;
        std::string masked;
    } table[] = {
        {"as is", "bad token SeC15/x+y=z&w\"qpip", "bad token [redacted]"},
        {"URL query", "GET /v1/users/me?api_token=SeC15%2Fx%2By%3Dz%26w%22qpip: 401",
         "GET /v1/users/me?api_token=[redacted]: 401"},
        {"JSON", R"(body {"api_token":"SeC15/x+y=z&w\"qpip"})", R"(body {"api_token":"[redacted]"})"},
        {"form", "note=pass+word&x=pass%20word", "note=[redacted]&x=[redacted]"},
        // base64("ck:cs-secret") and base64("cs-secret:ck"): the user "ck" is too short alone.
        {"basic auth", "Authorization: Basic Y2s6Y3Mtc2VjcmV0 / Y3Mtc2VjcmV0OmNr for ck",
         "Authorization: Basic [redacted] / [redacted] for ck"},
        {"nested secret as is", "secret cs-secret", "secret [redacted]"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(integrations::without_credentials(IntegrationError::provider(c.text), credentials).text, c.masked);
    }
}

TEST(ProviderAmounts, AreReadFromTheNumbersText) {
    auto page = integrations::parse_provider_json(
        R"({"a":1234.56,"b":"0.10","c":12,"d":0.1,"e":1e2,"f":"12,50","g":123456789012345678.91,)"
        R"("h":9223372036854775808,"i":18446744073709551615,"j":-9223372036854775808,"k":9999999999999967297})");
    ASSERT_TRUE(page.has_value());
    struct Case {
        const char* key;
        const char* decimal;
    };
    for (const Case c :
         {Case{"a", "1234.56"}, Case{"b", "0.10"}, Case{"c", "12"}, Case{"d", "0.1"}, Case{"e", "100"}, Case{"f", "0"},
          Case{"g", "123456789012345678.91"}, Case{"h", "9223372036854775808"}, Case{"i", "18446744073709551615"},
          Case{"j", "-9223372036854775808"}, Case{"k", "9999999999999967297"}, Case{"x", "0"}}) {
        EXPECT_EQ(integrations::json_decimal(*page, c.key).to_string(), c.decimal) << c.key;
    }
    // A tree built elsewhere holds fractions as doubles: read from their shortest text, plain or
    // with an exponent, never as zero.
    json::Value doubles = json::Value::object();
    doubles["rate"] = 0.21;
    doubles["tiny"] = 1e-7;
    doubles["whole"] = 2.5e3;
    EXPECT_EQ(integrations::json_decimal(doubles, "rate").to_string(), "0.21");
    EXPECT_EQ(integrations::json_decimal(doubles, "tiny").to_string(), "0.0000001");
    EXPECT_EQ(integrations::json_decimal(doubles, "whole").to_string(), "2500.0");
    EXPECT_FALSE(integrations::parse_provider_json("{\"a\":").has_value());
    // Nesting deeper than 64 is refused: the listed items are written out again, level by level.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(integrations::parse_provider_json(nested(64)).has_value());
    for (const std::size_t depth : {std::size_t{65}, std::size_t{1'000'000}}) {
        auto deep = integrations::parse_provider_json(R"({"data":[{"id":"ch_1","x":)" + nested(depth) + "}]}");
        ASSERT_FALSE(deep.has_value()) << depth;
        EXPECT_EQ(deep.error().kind, IntegrationError::Kind::Provider);
    }
    EXPECT_EQ(integrations::stripe::amount_from_minor(1999, "eur").to_string(), "19.99");
    EXPECT_EQ(integrations::stripe::amount_from_minor(500, "jpy").to_string(), "500");
    EXPECT_EQ(integrations::stripe::amount_from_minor(-250, "EUR").to_string(), "-2.50");
}

// An object of `members` members "k0".."k<n-1>" and then the keys of `repeats` again with new
// values: past the first few members a key is found through the builder's hash set, not by
// search.
std::string many_keys(std::size_t members, std::initializer_list<std::size_t> repeats) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + (i % 2 ? std::to_string(i) : "\"v\"");
    }
    for (const std::size_t i : repeats) text += ",\"k" + std::to_string(i) + "\":{\"again\":" + std::to_string(i) + "}";
    return text + "}";
}

TEST(ProviderJsonReader, GivesTheTreeAndTheRefusalsOfTheJsonLibrary) {
    using integrations::WrittenNumber;
    // The tree a plain reader of the library gives (a repeated key keeps its first place and takes
    // the later value), numbers with a fraction as doubles; every reader of provider answers and
    // stored configurations goes through this one.
    const std::vector<std::string> texts = {
        many_keys(3000, {0, 7, 8, 2999}),
        R"({"b":1,"a":[{"x":1,"x":{"y":2}},[],{}],"b":{"c":"d"},"e":-0.0,"f":1.5e3,"g":"\u00e9\n"})",
        "[1,2.5,\"x\",null,true,false,{\"k\":[]}]",
        " 12 ",
        "\"text\"",
        "{}",
        std::string(64, '[') + std::string(64, ']'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const json::Value plain = json::Value::parse(text);
        const auto read = integrations::parse_json_keeping_numbers(text, WrittenNumber::Double);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(*read, plain);
        EXPECT_EQ(read->dump(), plain.dump());  // the same members in the same order
        const auto stored = integrations::parse_stored_json(text);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->dump(), plain.dump());
        // The exact forms differ only in how a number with a fraction is held.
        const auto kept = integrations::parse_json_keeping_numbers(text, WrittenNumber::Text);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->size(), plain.size());
    }
    const auto repeated = integrations::parse_provider_json(many_keys(3000, {0, 2999}));
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->size(), 3000u);
    EXPECT_EQ(repeated->begin().key(), "k0");
    EXPECT_EQ(repeated->at("k0").dump(), R"({"again":0})");
    EXPECT_EQ(repeated->at("k2999").dump(), R"({"again":2999})");
    EXPECT_EQ(repeated->at("k1501").dump(), "1501");
    const auto exact = integrations::parse_json_keeping_numbers(R"({"a":1.50,"b":[2.0e1]})", WrittenNumber::Text);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->dump(), R"({"a":"1.50","b":["2.0e1"]})");

    // What the library refuses is refused, with the library's own message.
    for (const std::string text : {"", "  ", "{", "[1,]", "{\"a\" 1}", "1 2", "{\"a\":1}}", "\"\\x\""}) {
        std::string message;
        try {
            const json::Value ignored = json::Value::parse(text);
        } catch (const std::exception& error) {
            message = error.what();
        }
        ASSERT_FALSE(message.empty()) << text;
        const auto read = integrations::parse_json_keeping_numbers(text, WrittenNumber::Double);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().kind, integrations::JsonTextError::Kind::NotJson) << text;
        EXPECT_EQ(read.error().text, message) << text;
        EXPECT_EQ(integrations::parse_answer_json(text, WrittenNumber::Double).error().text, "parse JSON: " + message);
        EXPECT_FALSE(integrations::parse_stored_json(text).has_value()) << text;
    }
    // The library stops reading at a NUL byte and takes what stood before it; the text after the
    // value, up to the second total here, is refused instead. Inside a string the library itself
    // refuses a raw NUL.
    using namespace std::string_literals;
    for (const std::string& text :
         {R"({"amount":"10.00"})"s + '\0' + R"(,"amount":"99.00"})", "12\0"s + "3", "[]\0"s, "\"a\" \0 "s}) {
        SCOPED_TRACE(json::Value::parse(text, nullptr, false).dump());
        ASSERT_FALSE(json::Value::parse(text, nullptr, false).is_discarded());  // what the library takes
        const auto read = integrations::parse_json_keeping_numbers(text, WrittenNumber::Text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, integrations::JsonTextError::Kind::NotJson);
        const std::string at = std::to_string(text.find('\0') + 1);
        EXPECT_EQ(read.error().text,
                  "syntax error at byte " + at + ": a NUL byte after the value; expected end of input");
        EXPECT_FALSE(integrations::parse_provider_json(text).has_value());
        EXPECT_FALSE(integrations::parse_stored_json(text).has_value());
    }
    EXPECT_FALSE(integrations::parse_json_keeping_numbers("\"a\0b\""s, WrittenNumber::Text).has_value());
    // Answers nest at most 64 deep; stored texts, checked when they came in, at any depth.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const auto too_deep = integrations::parse_json_keeping_numbers(deep, WrittenNumber::Double);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().kind, integrations::JsonTextError::Kind::TooDeep);
    EXPECT_EQ(too_deep.error().text, "nested deeper than 64 levels");
    EXPECT_EQ(integrations::parse_answer_json(deep, WrittenNumber::Marked).error().text,
              "parse JSON: nested deeper than 64 levels");
    const std::string stored_deep = std::string(300, '[') + std::string(300, ']');
    ASSERT_TRUE(integrations::parse_stored_json(stored_deep).has_value());
    EXPECT_EQ(integrations::parse_stored_json(stored_deep)->dump(), stored_deep);
}

TEST(ConfigurationRecords, FallBackWhenTheyDoNotDecode) {
    using integrations::AutoConfirmMode;
    using integrations::FeePattern;
    const auto mollie = [](const char* text) {
        return integrations::config_or_fallback<integrations::MollieBookingConfig>(json::Value::parse(text));
    };
    EXPECT_EQ(mollie("{}").fee_pattern, FeePattern::InBooking);
    EXPECT_EQ(mollie(R"({"fee_pattern":"separate","bank_mollie_account_id":null})").fee_pattern, FeePattern::Separate);
    // One bad value loses the good ones beside it.
    EXPECT_EQ(mollie(R"({"fee_pattern":"separate","bank_mollie_account_id":5})").fee_pattern, FeePattern::InBooking);
    EXPECT_EQ(mollie(R"({"auto_confirm_mode":null})").auto_confirm_mode, AutoConfirmMode::Never);
    EXPECT_EQ(mollie(R"({"auto_confirm_mode":"green_only","Fee_Pattern":"separate","x":1})").auto_confirm_mode,
              AutoConfirmMode::GreenOnly);

    const auto payroll = [](const char* text) {
        return integrations::config_or_fallback<integrations::PayrollBookingConfig>(json::Value::parse(text));
    };
    EXPECT_EQ(payroll(R"({"bruto_loon_account_id":"4000"})").bruto_loon_account_id, "4000");
    EXPECT_EQ(payroll(R"({"bruto_loon_account_id":"4000"})").loonheffing_account_id, "17000");
    EXPECT_EQ(payroll(R"({"bruto_loon_account_id":null,"loonheffing_account_id":"1700"})").loonheffing_account_id,
              "17000");
    EXPECT_FALSE(integrations::decode_config<integrations::ShopifyConfig>(json::Value::parse("null")).has_value());
    EXPECT_EQ(integrations::payroll::employes_config(json::Value::parse(R"({"company_id":""})")).error().text,
              "company_id missing");
}

TEST(SuggestedBookings, RoundTripThroughTheirStoredText) {
    integrations::SuggestedBooking booking;
    booking.date = "2024-03-15";
    booking.description = "x";
    booking.lines.push_back(
        {"1100", core::Decimal::parse("12.50").value(), core::Decimal{}, "bank", std::nullopt, std::string("F1")});
    const std::string text = integrations::suggestion_text(booking);
    EXPECT_EQ(text,
              R"({"date":"2024-03-15","description":"x","lines":[{"account_id":"1100","debit":"12.50","credit":"0",)"
              R"("description":"bank","matched_transaction_id":"F1"}],"issues":[]})");
    auto back = integrations::parse_suggestion(text + "\n");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->lines[0].debit.to_string(), "12.50");
    EXPECT_FALSE(back->lines[0].relation_id.has_value());
    EXPECT_FALSE(integrations::parse_suggestion(text + "x").has_value());
    EXPECT_FALSE(integrations::parse_suggestion(std::string_view("{}")).has_value());
    EXPECT_TRUE(integrations::parse_suggestion(std::string_view(R"(["d","x",[],[]])")).has_value());
    // Notes are written only where there are some, and read back; a text stored before them reads
    // as none.
    EXPECT_FALSE(back->notes.has_value());
    booking.notes = std::vector<std::string>{"integrations.draft.note.zero_rate_on_high_rate_account"};
    const std::string noted = integrations::suggestion_text(booking);
    EXPECT_TRUE(noted.ends_with(R"("issues":[],"notes":["integrations.draft.note.zero_rate_on_high_rate_account"]})"))
        << noted;
    EXPECT_EQ(integrations::parse_suggestion(noted)->notes, booking.notes);
    EXPECT_EQ(integrations::match_reasons_text(integrations::no_match().reasons),
              R"([{"i18n_key":"match.reason.no_match","detail":null}])");
    EXPECT_EQ(integrations::auto_confirm_mode_of(R"({"auto_confirm_mode":"Always"})"),
              integrations::AutoConfirmMode::Never);
    EXPECT_EQ(integrations::auto_confirm_mode_of("not json"), integrations::AutoConfirmMode::Never);
}

TEST(TextHelpers, QuoteEncodeAndEscape) {
    EXPECT_EQ(integrations::truncate_for_error(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(integrations::truncate_for_error(std::string(201, 'a')), std::string(200, 'a') + "\xE2\x80\xA6");
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(integrations::truncate_for_error(wide), wide);
    EXPECT_EQ(integrations::url_encode("a b/\xC3\xA9-._~"), "a%20b%2F%C3%A9-._~");
    EXPECT_EQ(integrations::xml_escape("&amp;<'\">"), "&amp;amp;&lt;&apos;&quot;&gt;");
    EXPECT_EQ(integrations::mollie::next_cursor("https://x/v2/payments?limit=5&from=tr_1"), "tr_1");
    EXPECT_EQ(integrations::mollie::next_cursor("https://x/v2/payments?from="), "");
    EXPECT_FALSE(integrations::mollie::next_cursor("https://x/v2/payments").has_value());
    EXPECT_EQ(integrations::basic_auth("ck", "cs"), "Basic Y2s6Y3M=");
}

}  // namespace
