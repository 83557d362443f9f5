#include "modules/relations/kvk.hpp"

#include <curl/curl.h>

#include <memory>

#include "modules/relations/rules.hpp"
#include "shared/outbound_http.hpp"
#include "shared/settings.hpp"

namespace relations::kvk {

namespace {

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

core::DomainError storage(std::string text) { return core::DomainError::storage(std::move(text)); }

}  // namespace

std::expected<RegisterAnswer, std::string> ask_register(std::string_view url, std::string_view number,
                                                        std::string_view api_key, std::chrono::milliseconds timeout) {
    // A line break in the key would let a stored setting add headers of its own.
    if (api_key.find_first_of("\r\n") != std::string_view::npos) return std::unexpected("invalid header value");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("cannot create the HTTP client");

    std::string base(url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string target = base + "?kvkNummer=" + std::string(number);
    const std::string header = "apikey: " + std::string(api_key);
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, header.c_str()));
    if (!headers) return std::unexpected("cannot create the HTTP client");

    std::string body;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    outbound_http::prepare(handle, target, timeout, error_text);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode sent = curl_easy_perform(handle);
    if (sent != CURLE_OK)
        return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(sent));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return RegisterAnswer{status, std::move(body)};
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
    if (!answer) return std::unexpected(storage("kvk lookup failed: " + answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(core::DomainError::validation(rules::kvk_refusal_text(answer->status, answer->body)));
    }
    auto parsed = json::Value::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(storage("kvk parse: the answer is no valid JSON"));
    return rules::map_kvk_answer(parsed, *number);
}

}  // namespace relations::kvk
