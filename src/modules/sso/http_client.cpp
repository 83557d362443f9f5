#include "modules/sso/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace routes::oauth {

namespace {

std::mutex options_mutex;
ClientOptions& options_in_force() {
    static ClientOptions options;
    return options;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit) {
        sink->overflow = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::expected<HttpAnswer, std::string> perform(const std::string& url, const std::string* form_body,
                                               const std::vector<std::pair<std::string, std::string>>& headers) {
    global_init();
    const ClientOptions options = client_options();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected("cannot create an HTTP handle");
    CURL* curl = handle.get();
    Sink sink{{}, options.max_response_bytes, false};
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    auto append_header = [&](const std::string& line) {
        header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    };
    append_header("Accept: application/json");
    for (const auto& [name, value] : headers) append_header(name + ": " + value);
    std::unique_ptr<curl_slist, ListDeleter> resolve_list;
    for (const auto& entry : options.resolve) {
        resolve_list.reset(curl_slist_append(resolve_list.release(), entry.c_str()));
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only HTTPS, also for URLs a provider's documents name; a redirect is not followed.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_bundle) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_bundle->c_str());
    if (resolve_list) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list.get());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    if (form_body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form_body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form_body->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    if (sink.overflow) return std::unexpected("answer larger than " + std::to_string(sink.limit) + " bytes");
    if (code != CURLE_OK) {
        return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(sink.body);
    return answer;
}

}  // namespace

ClientOptions client_options() {
    std::lock_guard lock(options_mutex);
    return options_in_force();
}

void set_client_options(ClientOptions options) {
    std::lock_guard lock(options_mutex);
    options_in_force() = std::move(options);
}

std::expected<HttpAnswer, std::string> http_get(const std::string& url) { return perform(url, nullptr, {}); }

std::expected<HttpAnswer, std::string> http_post_form(const std::string& url, const std::string& body,
                                                      const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> all = headers;
    all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return perform(url, &body, all);
}

}  // namespace routes::oauth
