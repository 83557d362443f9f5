#include "server/app.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/port.hpp"
#include "core/text.hpp"
#include "http/spooled_download.hpp"
#include "server/compression.hpp"
#include "server/static_files.hpp"

namespace server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "corvanta";
constexpr std::string_view api_prefix = "/api/v1";
constexpr std::string_view docs_prefix = "/docs-raw";
constexpr std::string_view static_cache_control = "public, max-age=300, must-revalidate";

struct HeaderDefault {
    std::string_view name;
    std::string_view value;
};

// Innermost layer first: with "add only when missing" the order decides nothing about values,
// but it is the order the fields appear in on the wire.
constexpr std::array<HeaderDefault, 6> server_headers{{
    {"cache-control", "no-cache, no-store, must-revalidate"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' "
     "data: blob:; font-src 'self'; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; "
     "base-uri 'self'; form-action 'self'"},
    {"x-frame-options", "DENY"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "strict-origin-when-cross-origin"},
    {"permissions-policy", "camera=(self), microphone=(), geolocation=(), payment=()"},
}};

std::optional<std::string_view> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// Serves one file-service request with compression; `mount_path` is the path below the mount.
api::Response serve_files(const std::string& root, const api::Request& request, std::string_view mount_path) {
    api::Response response = static_files::serve(root, request, mount_path);
    compression::compress_response(request, response);
    return response;
}

// As serve_files for a network thread: nullopt when the answer needs the disk or a compression.
std::optional<api::Response> serve_files_from_memory(const std::string& root, const api::Request& request,
                                                     std::string_view mount_path) {
    auto response = static_files::serve_from_memory(root, request, mount_path);
    if (!response || !compression::compress_response_from_memory(request, *response)) return std::nullopt;
    return response;
}

bool under(std::string_view path, std::string_view prefix) noexcept {
    return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// A handler's exception becomes a 500 answer here, inside the header layers, so it still gets
// the server-wide headers.
api::Response call_api(const api::Handler& handler, api::Request& request) {
    if (!handler) return api::Response::empty(404);
    try {
        return handler(request);
    } catch (const std::exception& e) {
        core::log::error("corvanta::server", "request handler failed: {}", e.what());
    } catch (...) {
        core::log::error("corvanta::server", "request handler failed");
    }
    return api::Response::text(500, "Internal Server Error");
}

}  // namespace

std::string resolve_serve_dir(const char* variable, std::string_view name, std::string_view fallback) {
    if (auto value = env_text(variable)) return std::string(*value);
    if (auto dir = executable_dir()) {
        fs::path candidate = *dir / name;
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) return candidate.string();
    }
    return std::string(fallback);
}

ServeDirs resolve_serve_dirs() {
    ServeDirs dirs;
    dirs.static_dir = resolve_serve_dir("STATIC_DIR", "static", "crates/corvanta-web/static");
    dirs.docs_dir = resolve_serve_dir("DOCS_DIR", "docs", "docs");
    return dirs;
}

void apply_server_headers(api::Response& response) {
    for (const auto& header : server_headers) {
        if (!response.headers.contains(header.name))
            response.headers.add(std::string(header.name), std::string(header.value));
    }
}

api::Handler build_application(api::Handler api_handler, ServeDirs dirs) {
    return [api_handler = std::move(api_handler), dirs = std::move(dirs)](api::Request& request) -> api::Response {
        std::string_view path = request.path;
        api::Response response;
        if (under(path, api_prefix)) {
            response = call_api(api_handler, request);
        } else if (under(path, docs_prefix)) {
            std::string_view rest = path.substr(docs_prefix.size());
            response = serve_files(dirs.docs_dir, request, rest.empty() ? std::string_view("/") : rest);
        } else {
            response = serve_files(dirs.static_dir, request, path);
            // Every answer of the static service, errors included, carries its own value.
            response.headers.set("cache-control", std::string(static_cache_control));
        }
        apply_server_headers(response);
        return response;
    };
}

QuickHandler build_quick_application(ServeDirs dirs) {
    return [dirs = std::move(dirs)](api::Request& request) noexcept -> std::optional<api::Response> {
        try {
            std::string_view path = request.path;
            std::optional<api::Response> response;
            if (under(path, api_prefix)) return std::nullopt;
            if (under(path, docs_prefix)) {
                std::string_view rest = path.substr(docs_prefix.size());
                response = serve_files_from_memory(dirs.docs_dir, request, rest.empty() ? std::string_view("/") : rest);
                if (!response) return std::nullopt;
            } else {
                response = serve_files_from_memory(dirs.static_dir, request, path);
                if (!response) return std::nullopt;
                response->headers.set("cache-control", std::string(static_cache_control));
            }
            apply_server_headers(*response);
            return response;
        } catch (...) {
            // The worker's way answers the same request and reports what went wrong.
            return std::nullopt;
        }
    };
}

AdmissionCheck build_admission(api::HeadCheck api_check) {
    return [api_check = std::move(api_check)](const api::Request& head) -> BodyAdmission {
        if (!under(head.path, api_prefix)) return BodyAdmission{64 * 1024, false};
        if (!api_check) return BodyAdmission{};
        api::HeadAdmission judged = api_check(head);
        return BodyAdmission{judged.body_limit, judged.refused, std::move(judged.verdict)};
    };
}

std::uint16_t parse_port(std::optional<std::string_view> value) noexcept {
    constexpr std::uint16_t fallback = 8080;
    if (!value) return fallback;
    return core::parse_port(*value).value_or(fallback);
}

ListenConfig listen_config_from_env() {
    ListenConfig config;
    config.port = parse_port(env_text("PORT"));
    if (auto bind = env_text("CORVANTA_BIND")) config.bind = std::string(*bind);
    return config;
}

std::string ListenAddress::to_string() const {
    return ipv6 ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port);
}

std::expected<ListenAddress, FatalError> resolve_listen_address(const ListenConfig& config) {
    ListenAddress address;
    address.port = config.port;
    std::array<char, INET6_ADDRSTRLEN> text{};
    in_addr v4{};
    in6_addr v6{};
    if (config.bind.find('\0') == std::string::npos && inet_pton(AF_INET, config.bind.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, text.data(), text.size());
        address.ip = text.data();
        address.loopback = (ntohl(v4.s_addr) >> 24) == 127;
        return address;
    }
    if (config.bind.find('\0') == std::string::npos && inet_pton(AF_INET6, config.bind.c_str(), &v6) == 1) {
        inet_ntop(AF_INET6, &v6, text.data(), text.size());
        address.ip = text.data();
        address.ipv6 = true;
        address.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
        return address;
    }
    return std::unexpected(FatalError{"CORVANTA_BIND must be a valid IP address (e.g. 127.0.0.1 or 0.0.0.0)",
                                      "invalid IP address syntax"});
}

void log_listen_address(const ListenAddress& address, bool first_steps) {
    const std::string text = address.to_string();
    if (address.loopback) {
        core::log::info(log_target, "Server listening on http://{}", text);
        core::log::info(log_target, "Open http://{} in your browser", text);
        // Only an installation without users has first steps to take in the browser.
        if (first_steps)
            core::log::info(log_target, "No users yet: open http://{} in your browser for the first steps", text);
    } else {
        core::log::warn(log_target,
                        "Server bound on {} (not loopback) — exposed to network. Use a reverse proxy with TLS for "
                        "remote access. Set CORVANTA_BIND=127.0.0.1 to restrict to localhost-only.",
                        text);
    }
}

std::expected<ServeEnd, FatalError> serve(const ListenConfig& config, api::Handler api_handler, ServeOptions options,
                                          ServeControl control) {
    auto address = resolve_listen_address(config);
    if (!address) return std::unexpected(address.error());
    ServeDirs dirs = resolve_serve_dirs();
    // A count that does not parse keeps the default cap; 0 lifts it.
    auto override_count = [](const char* name, std::size_t& setting) {
        auto cap = env_text(name);
        if (!cap) return;
        std::size_t value = 0;
        const char* end = cap->data() + cap->size();
        if (auto [ptr, ec] = std::from_chars(cap->data(), end, value); ec == std::errc{} && ptr == end) {
            setting = value;
        }
    };
    override_count("CORVANTA_MAX_CONNECTIONS_PER_CLIENT", options.max_connections_per_address);
    override_count("CORVANTA_MAX_BODY_BYTES_PER_CLIENT", options.max_body_bytes_per_caller);
    override_count("CORVANTA_MAX_BODY_BYTES_IN_FLIGHT", options.max_body_bytes_in_flight);
    // A request body's least rate: all of it that came by the grace after its head plus a second
    // per so many bytes.
    override_count("CORVANTA_BODY_MIN_BYTES_PER_SECOND", options.body_min_rate);
    std::size_t grace_seconds =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(options.body_grace).count());
    override_count("CORVANTA_BODY_GRACE_SECONDS", grace_seconds);
    // The downloads written to disk (large exports) share the database's disk: their files
    // together hold at most this much, a download past it is refused.
    std::size_t spool_bytes = api::spool_bound();
    override_count("CORVANTA_SPOOL_MAX_BYTES", spool_bytes);
    api::set_spool_bound(spool_bytes);
    options.body_grace = std::chrono::seconds(std::min<std::size_t>(grace_seconds, 24 * 3600));
    // Every connection holds a descriptor: the server takes all the system grants it, and holds
    // connections to a cap below that, so idle clients cannot take the descriptors the database,
    // the backups and the log need.
    std::optional<std::uint64_t> descriptors;
    if (!options.max_connections) {
        descriptors = raise_descriptor_limit();
        options.max_connections = connection_cap_for(*descriptors);
    }
    const std::size_t connection_cap = *options.max_connections;
    options.quick_handler = build_quick_application(dirs);
    api::Handler app = build_application(std::move(api_handler), std::move(dirs));
    auto server = HttpServer::start(address->ip, address->port, std::move(app), options);
    if (!server) {
        // The log is where people look: it must not claim the server listens, and it says why not.
        core::log::error(log_target, "{}: {}", server.error().message, server.error().detail);
        return std::unexpected(FatalError{server.error().message, server.error().detail});
    }
    if (descriptors) {
        core::log::info(log_target, "Open connections held at most: {} (descriptor limit {})", connection_cap,
                        *descriptors);
    }
    log_listen_address(*address, control.first_steps);
    // Shared with the stop handler: a stop that took the handler just before serving ended may
    // still be using the server when this function returns.
    const std::shared_ptr<HttpServer> running(std::move(*server));

    // The stop runs on the thread that asked for it (a signal or restart thread), never on a
    // server thread; `ended` is read only after wait() returned, which the stop's stop() causes.
    auto ended = std::make_shared<ServeEnd>();
    api::install_stop_handler([running, ended, grace = control.stop_grace](api::AfterStop after) {
        ended->deadline = std::chrono::steady_clock::now() + grace;
        ended->after = std::move(after);
        core::log::info(log_target, "Stopping: no new connections, finishing the requests under way");
        ended->drained = running->drain(ended->deadline);
        if (!ended->drained) {
            core::log::warn(log_target, "Stopping: {} requests still under way at the time limit",
                            running->requests_under_way());
        }
        running->stop();
    });
    if (control.on_listening) control.on_listening();
    auto result = running->wait();
    // A stop asked for from now on finds no server to stop.
    api::install_stop_handler({});
    if (!result) return std::unexpected(FatalError{result.error().message, result.error().detail});
    // The process ends after a stop, and tearing the server down would join its handler threads:
    // a handler still at work past the stop's bound would hold the exit up for as long as it runs.
    (void)new std::shared_ptr<HttpServer>(running);
    return std::move(*ended);
}

}  // namespace server
