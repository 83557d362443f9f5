#include "modules/settings/update_check.hpp"

#include "core/version.hpp"
#include "json/output.hpp"
#include "modules/settings/rules.hpp"
#include "shared/outbound_http.hpp"
#include "shared/settings.hpp"

namespace routes::settings {
namespace {

// A manifest is a few hundred bytes; anything this large is no manifest.
constexpr std::size_t manifest_limit = 1u << 20;

std::optional<std::string> text_member(const json::Value& manifest, std::string_view name) {
    if (!manifest.is_object()) return std::nullopt;
    const auto found = manifest.find(std::string(name));
    if (found == manifest.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::string update_check_user_agent() { return "Corvanta/" + std::string(core::release_version); }

UpdateCheckFailed version_check_failed_answer(std::string_view source, std::string reason) {
    UpdateCheckFailed failed;
    failed.current = std::string(core::release_version);
    failed.reason = std::move(reason);
    failed.source = std::string(source);
    return failed;
}

UpdateCheckAnswer manifest_answer(std::string_view body, std::string_view source) {
    json::Value manifest;
    try {
        manifest = json::Value::parse(body);
    } catch (const std::exception& e) {
        return version_check_failed_answer(source, "parse: " + std::string(e.what()));
    }
    UpdateCheckRead read;
    read.current = std::string(core::release_version);
    read.latest = text_member(manifest, "latest").value_or("");
    read.released_at = text_member(manifest, "released_at");
    read.download_url = text_member(manifest, "download_url");
    read.notes = text_member(manifest, "notes");
    read.update_available = is_newer_version(read.latest, core::release_version);
    read.source = std::string(source);
    return read;
}

UpdateCheckAnswer check_manifest(const std::string& url, std::chrono::milliseconds timeout) {
    outbound_http::Request request;
    request.url = url;
    request.timeout = timeout;
    request.user_agent = update_check_user_agent();
    request.answer_limit = manifest_limit;
    // The publisher's manifest is outside: a name that leads to this machine or a private network
    // is refused when the connection opens (loopback only while fakes may stand in, in tests).
    request.reach = outbound_http::Reach::stand_ins;
    auto answer = outbound_http::send(request);
    const long status = answer ? answer->status : answer.error().status;
    // A head that arrived decides first: an answer outside 2xx is reported by its status even
    // when its body could not be read.
    if (status != 0 && (status < 200 || status > 299)) {
        return version_check_failed_answer(url, "HTTP " + outbound_http::status_line(status));
    }
    if (!answer) {
        // A head was read but the body could not be: that is the reading step failing.
        if (status != 0) return version_check_failed_answer(url, "parse: " + answer.error().text);
        return version_check_failed_answer(url, "fetch: " + answer.error().text);
    }
    return manifest_answer(answer->body, url);
}

UpdateCheckAnswer version_check(sqlite::Pool& pool) {
    const std::string enabled = storage_sqlite::get_setting(pool, "default", "update_check_enabled", "true");
    const std::string url = storage_sqlite::get_setting(pool, "default", "update_check_url",
                                                        "https://corvanta.nl/downloads/corvanta/release.json");
    if (enabled == "false") return UpdateCheckOff{std::string(core::release_version), false, false};
    return check_manifest(url, std::chrono::seconds(5));
}

}  // namespace routes::settings
