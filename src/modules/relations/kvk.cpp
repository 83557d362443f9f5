#include "modules/relations/kvk.hpp"

#include <string>
#include <utility>
#include <vector>

#include "modules/relations/rules.hpp"
#include "shared/outbound_http.hpp"
#include "shared/secret_mask.hpp"
#include "shared/settings.hpp"

namespace relations::kvk {

namespace {

core::DomainError storage(std::string text) { return core::DomainError::storage(std::move(text)); }

}  // namespace

std::expected<RegisterAnswer, std::string> ask_register(std::string_view url, std::string_view number,
                                                        std::string_view api_key, std::chrono::milliseconds timeout) {
    std::string base(url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    outbound_http::Request request;
    request.url = base + "?kvkNummer=" + std::string(number);
    request.timeout = timeout;
    // A line break in the key would let a stored setting add headers of its own: send refuses it.
    request.headers.push_back("apikey: " + std::string(api_key));
    // The register is an outside service: a name that leads to this machine or a private network
    // is refused when the connection opens (loopback only while fakes may stand in, in tests).
    request.reach = outbound_http::Reach::stand_ins;
    auto answer = outbound_http::send(request);
    if (!answer) return std::unexpected(std::move(answer.error().text));
    return RegisterAnswer{answer->status, std::move(answer->body)};
}

core::DomainResult<KvkAnswer> lookup(sqlite::Pool& pool, const routes::auth::SealKey* seal_key, std::string_view nr,
                                     std::chrono::milliseconds timeout) {
    const auto number = rules::valid_kvk_number(nr);
    if (!number) return std::unexpected(core::DomainError::validation("error.kvk.invalid_number"));

    std::string api_key = storage_sqlite::get_setting(pool, "default", "kvk_api_key", "");
    if (api_key.empty()) return std::unexpected(core::DomainError::validation("error.kvk.api_key_missing"));
    if (routes::auth::is_sealed_text(api_key)) {
        if (seal_key == nullptr) return std::unexpected(storage("kvk api key cannot be opened: no master key"));
        auto opened = routes::auth::open_text(*seal_key, api_key, api_key_seal_context);
        if (!opened) return std::unexpected(storage("kvk api key cannot be opened: " + opened.error()));
        api_key = std::move(*opened);
    }
    const std::string url = storage_sqlite::get_setting(pool, "default", "kvk_api_url", default_api_url);

    auto answer = ask_register(url, *number, api_key, timeout);
    // What the register says is quoted to any caller of any company: a register that echoes the
    // request would hand the key it was sent back to a Readonly user. Masked whole, before the
    // quote is cut, so no start of a secret is left at the cut either. The key is one of the
    // installation's secrets, sealed and open.
    const auto masked = [&](std::string text) {
        return secret_mask::without_installation_secrets(pool, seal_key, std::move(text));
    };
    if (!answer) return std::unexpected(storage("kvk lookup failed: " + masked(std::move(answer.error()))));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(
            core::DomainError::validation(rules::kvk_refusal_text(answer->status, masked(std::move(answer->body)))));
    }
    auto parsed = json::Value::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(storage("kvk parse: the answer is no valid JSON"));
    return rules::map_kvk_answer(parsed, *number);
}

}  // namespace relations::kvk
