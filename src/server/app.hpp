#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/api_router.hpp"
#include "http/graceful_stop.hpp"
#include "http/http.hpp"
#include "server/http_server.hpp"

// Assembly of the whole HTTP application (API, documentation files, static files, server-wide
// headers) and the listen-address rules of the process.
namespace server {

// The folders the two file services read, fixed for the life of the process.
struct ServeDirs {
    std::string static_dir;  // browser application
    std::string docs_dir;    // documentation, served under "/docs-raw"
};

// Returns the folder for a file service: the variable's value when set and valid UTF-8 (used
// unchanged), else the entry `name` beside the running executable when it exists (of any
// kind), else `fallback`. Reads the environment and the file system.
[[nodiscard]] std::string resolve_serve_dir(const char* variable, std::string_view name, std::string_view fallback);

// Returns the static folder (`STATIC_DIR`, "static", "crates/corvanta-web/static") and the
// documentation folder (`DOCS_DIR`, "docs", "docs").
[[nodiscard]] ServeDirs resolve_serve_dirs();

// Adds the six server-wide headers that the response lacks, never replacing a value.
void apply_server_headers(api::Response& response);

// Returns the application: paths "/api/v1" and below go to `api_handler`, "/docs-raw" and below
// to the documentation files, everything else to the static files; all wrapped in the
// server-wide headers. The result is thread-safe when `api_handler` is.
[[nodiscard]] api::Handler build_application(api::Handler api_handler, ServeDirs dirs);

// Returns the network-thread side of the same application: the file services' answers that
// need neither the disk nor a compression (remembered small files, HEAD, 304, 404, redirects),
// with the same headers as `build_application` gives them; nullopt for everything else,
// including every "/api/v1" path. Thread-safe; never throws.
[[nodiscard]] QuickHandler build_quick_application(ServeDirs dirs);

// Returns the head check of the whole application: "/api/v1" heads go to `api_check` (empty:
// the server-wide limit), every other path, whose services read no body, gets 64 KiB.
// Thread-safe when `api_check` is.
[[nodiscard]] AdmissionCheck build_admission(api::HeadCheck api_check);

// Returns the port a `PORT` value names: an optional "+" and decimal digits, 0..65535;
// 8080 for nullopt and for anything else.
[[nodiscard]] std::uint16_t parse_port(std::optional<std::string_view> value) noexcept;

// The raw listen settings as read from the environment.
struct ListenConfig {
    std::string bind = "127.0.0.1";  // `CORVANTA_BIND`, unchecked
    std::uint16_t port = 8080;       // from `PORT` by parse_port
};

// Returns the listen settings from `CORVANTA_BIND` and `PORT` (unset or not valid UTF-8: defaults).
[[nodiscard]] ListenConfig listen_config_from_env();

// A checked listen address.
struct ListenAddress {
    std::string ip;  // canonical text form of the address
    bool ipv6 = false;
    std::uint16_t port = 0;
    bool loopback = false;  // IPv4 127.x.y.z or exactly ::1

    // Returns "127.0.0.1:8080" or "[::1]:8080".
    [[nodiscard]] std::string to_string() const;
};

// A fatal start-up failure of the listener: the fixed `message` and the underlying `detail`.
struct FatalError {
    std::string message;
    std::string detail;

    // Returns "message: detail".
    [[nodiscard]] std::string to_string() const { return message + ": " + detail; }
};

// Returns the checked address; FatalError "CORVANTA_BIND must be a valid IP address (e.g.
// 127.0.0.1 or 0.0.0.0)" when `config.bind` is no IPv4 or IPv6 address.
[[nodiscard]] std::expected<ListenAddress, FatalError> resolve_listen_address(const ListenConfig& config);

// Logs the address lines under target "corvanta": two INFO lines for a loopback address, and a
// third with the first steps' hint when `first_steps` (a start without users); one WARN line
// otherwise.
void log_listen_address(const ListenAddress& address, bool first_steps = false);

// How serving ends besides a failure, and what it tells on its way.
struct ServeControl {
    // Runs once the listener is bound, before serving waits for its end (empty: nothing).
    std::function<void()> on_listening;
    // The installation has no users yet: the address lines end with the first steps' hint.
    bool first_steps = false;
    // The most a graceful stop waits for the requests under way; what follows the stop (the
    // queued writes) shares the same deadline.
    std::chrono::steady_clock::duration stop_grace = std::chrono::seconds(20);
};

// How serving ended: by a graceful stop (api::request_graceful_stop) or by stop of the server.
struct ServeEnd {
    api::AfterStop after;                            // what the stop asked to follow; empty: exit
    std::chrono::steady_clock::time_point deadline;  // the stop's bound, for the work after it
    bool drained = true;                             // every request under way was answered in time
};

// Resolves the address, binds, logs the address once bound (a bind that fails is logged at
// ERROR with its reason instead) and serves the application built from `api_handler`
// and the folders of `resolve_serve_dirs` until serving fails or a graceful stop ends it: while
// serving, api::request_graceful_stop stops taking connections, waits (at most
// `control.stop_grace`) for the requests under way and stops serving. Blocks until then. After a
// stop the server is left as it is (never torn down): the process is expected to end.
// Errors: the bind-address, "Failed to bind address" and "Server error" failures.
[[nodiscard]] std::expected<ServeEnd, FatalError> serve(const ListenConfig& config, api::Handler api_handler,
                                                        ServeOptions options = {}, ServeControl control = {});

}  // namespace server
