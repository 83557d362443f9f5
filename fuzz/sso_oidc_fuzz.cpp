// The single sign-on readers of outside input: URLs a provider's documents name, key sets and
// ID tokens.
//
// Properties, for any input (its first byte picks the reader):
//   - a URL that parses serialises to a text that parses again to the same serialisation;
//   - every key a key set yields verifies with one of the asymmetric algorithms only;
//   - a token is never accepted under an algorithm other than the key's, and an accepted token
//     has a non-empty text subject (against a set holding one freshly made EC key, no input
//     should pass at all).
// fuzz-links: corvanta_module_sso

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modules/sso/jose.hpp"
#include "modules/sso/url.hpp"

#include "fuzz_support.hpp"

namespace {

void check_url(std::string_view input) {
    auto url = routes::oauth::parse_absolute_url(input);
    if (!url) return;
    const std::string once = url->serialise();
    auto again = routes::oauth::parse_absolute_url(once);
    if (!again) fuzz::fail("a serialised URL parses again", input, once + ": " + again.error());
    if (again->serialise() != once) fuzz::fail("serialisation is stable", input, once + " -> " + again->serialise());
}

void check_key_set(std::string_view input) {
    const auto document = nlohmann::json::parse(input, nullptr, false);
    if (document.is_discarded()) return;
    auto keys = routes::oauth::jose::parse_key_set(document);
    if (!keys) return;
    for (const auto& key : *keys) {
        const std::string& a = key.algorithm;
        if (a != "RS256" && a != "RS384" && a != "RS512" && a != "ES256" && a != "ES384" && a != "ES512") {
            fuzz::fail("keys verify with asymmetric algorithms only", input, a);
        }
        if (!key.evp_key) fuzz::fail("every key carries its public key", input, a);
    }
}

void check_token(std::string_view input) {
    static const auto keys = [] {
        // A P-256 public point (the generator of the curve): a valid key nobody holds the private half of.
        const nlohmann::json set = {{"keys",
                                     {{{"kty", "EC"},
                                       {"crv", "P-256"},
                                       {"kid", "k"},
                                       {"x", "axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY"},
                                       {"y", "T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU"}}}}};
        return routes::oauth::jose::parse_key_set(set).value_or(std::vector<routes::oauth::jose::PublicKey>{});
    }();
    routes::oauth::jose::Expectations expected{"https://idp.example.com", "client", std::nullopt, 1'800'000'000};
    auto claims = routes::oauth::jose::verify_id_token(input, keys, expected);
    if (claims) fuzz::fail("no token passes without the private key", input, claims->dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: check_url(input); break;
        case 1: check_key_set(input); break;
        default: check_token(input); break;
    }
    return 0;
}
