#include "http/api_router.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/gate.hpp"
#include "http/guards.hpp"
#include "json/query.hpp"
#include "sql/file_health.hpp"

namespace api {

// The gate's outcome for an admitted head, with what it was decided on.
struct HeadVerdict {
    std::string method;
    std::string path;
    std::string query;
    std::optional<std::string> authorization;
    std::optional<std::string> session;
    std::chrono::steady_clock::time_point decided_at;  // before the caller was looked up
    RequestScope scope;
};

namespace {

constexpr std::string_view log_target = "corvanta::api::request";

std::optional<std::string> header_copy(const Headers& headers, std::string_view name) {
    auto value = headers.get(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool same_header(const Headers& headers, std::string_view name, const std::optional<std::string>& seen) {
    auto value = headers.get(name);
    return value.has_value() == seen.has_value() && (!value || *value == *seen);
}

// The scope the head check resolved for this very request, while it still stands: the same
// method, target and credentials, and young enough. Taken once; nullopt sends the request
// through the gate as usual.
std::optional<RequestScope> head_scope(Request& request) {
    const std::shared_ptr<HeadVerdict> verdict = std::move(request.head_verdict);
    if (!verdict) return std::nullopt;
    if (std::chrono::steady_clock::now() - verdict->decided_at >= head_verdict_lifetime) return std::nullopt;
    if (verdict->method != request.method || verdict->path != request.path || verdict->query != request.query) {
        return std::nullopt;
    }
    if (!same_header(request.headers, "authorization", verdict->authorization) ||
        !same_header(request.headers, "x-session-id", verdict->session)) {
        return std::nullopt;
    }
    return std::move(verdict->scope);
}

std::string_view version_text(Version version) {
    switch (version) {
        case Version::Http10: return "HTTP/1.0";
        case Version::Http11: return "HTTP/1.1";
        case Version::Http2: return "HTTP/2.0";
    }
    return "HTTP/1.1";
}

Response restore_waiting_refusal() {
    ErrorAnswer answer{503, "A restore of a backup waits for the restart of the server: changes are refused until then",
                       std::string(restore_pending_key), json::Value::object()};
    return Response::json(answer.status, error_body(answer));
}

Response writes_stopped_refusal(const std::string& why) {
    ErrorAnswer answer{503, "Changes are refused: " + why, "error.writes_stopped", json::Value::object()};
    return Response::json(answer.status, error_body(answer));
}

// Assembled once; shared read-only by every call.
struct Api {
    std::shared_ptr<const AppState> state;
    Router table;
    CorsSettings cors;
    BackgroundRunner runner;

    Response dispatch(Request& request, RequestScope scope) const {
        const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
        auto match = table.match(method, request.path);
        if (match.route) {
            Context ctx(state, request, std::move(match.params), match.route->limit, std::move(scope));
            ctx.set_access(&match.route->access);
            if (auto allowed = check_route_access(ctx, match.route->access); !allowed) {
                return routes::into_error_response(std::move(allowed.error()));
            }
            if (method != "GET" && !match.route->restore_waiting_open && state->restore_waits()) {
                return restore_waiting_refusal();
            }
            // A damaged file, or a log no checkpoint empties: each refused write says why. The
            // routes that stay open while a restore waits stay open here too, so a good backup
            // can still be downloaded, restored and the server restarted.
            if (method != "GET" && !match.route->restore_waiting_open) {
                auto why = sqlite::writes_stopped(state->pool->path());
                // A log past its bound is emptied by a refused write too: no commit comes to do it.
                if (why && state->pool->empty_log_past_bound()) why = sqlite::writes_stopped(state->pool->path());
                if (why) return writes_stopped_refusal(*why);
            }
            if (match.route->rate_limit) ctx.set_rate_limit(&*match.route->rate_limit);
            Response response = match.route->function(ctx);
            // The row of a write is filed under the company the route changed (a body's or a
            // path's), which the request log cannot know before the handler ran; a handler that
            // made its company names it itself.
            if (request_log_qualifies(request.method, request.path, response.status) &&
                response.audit_company.empty()) {
                response.audit_company = ctx.company_id();
            }
            return response;
        }
        if (match.path_matched) return Response::empty(405);
        return Response::json(404, R"({"error":"Not found","error_key":"error.not_found","error_params":{}})");
    }

    // The gate, then the request log around the route; the scope the gate resolved (caller,
    // decoded query) goes on to both, and then into the handler's context.
    // A request whose head check resolved the caller (a request with a body) goes on with that
    // scope: the caller is looked up once per request.
    // The caller lookup and the handler's reads share one read transaction (sqlite::ReadScope)
    // until the handler first writes.
    Response guarded(Request& request) const {
        const sqlite::ReadScope reads(*state->pool);
        const AdmittedHandler behind_gate = [this](Request& admitted, RequestScope& scope) {
            const Handler route = [this, &scope](Request& r) { return dispatch(r, std::move(scope)); };
            return request_log_middleware(*state, admitted, scope, route, runner);
        };
        if (auto scope = head_scope(request)) {
            // The gate's own edit of the request, made here as it would have made it.
            request.headers.remove("x-corvanta-key-company");
            return behind_gate(request, *scope);
        }
        return auth_middleware(*state, request, behind_gate);
    }

    HeadAdmission admit(const Request& head) const {
        HeadAdmission admission;
        if (is_preflight(head)) return admission;
        const auto decided_at = std::chrono::steady_clock::now();
        const sqlite::ReadScope reads(*state->pool);
        const std::string_view method = head.method == "HEAD" ? std::string_view("GET") : head.method;
        auto match = table.match(method, head.path);
        if (match.route) admission.body_limit = match.route->limit;
        // The gate works on its own copy: it edits the headers it is given.
        Request copy = head;
        auto scope = auth_gate(*state, copy);
        if (!scope) {
            admission.refused = true;
            return admission;
        }
        // The route's key is judged here too, so a caller without it never gets a body read.
        if (match.route && (match.route->access.scope != Access::Scope::Unstated || match.route->access.sessions_only ||
                            !match.route->access.company.is_request_company() || match.route->access.second_company)) {
            Context ctx(state, copy, std::move(match.params), match.route->limit, std::move(*scope));
            admission.refused = !check_route_access(ctx, match.route->access).has_value();
            if (admission.refused) return admission;
            scope = std::move(ctx).take_scope();
        }
        admission.verdict = std::make_shared<HeadVerdict>(HeadVerdict{
            .method = head.method,
            .path = head.path,
            .query = head.query,
            .authorization = header_copy(head.headers, "authorization"),
            .session = header_copy(head.headers, "x-session-id"),
            .decided_at = decided_at,
            .scope = std::move(*scope),
        });
        return admission;
    }

    bool writes_on_lane(const Request& head) const {
        if (is_preflight(head)) return false;
        const auto match = table.match(head.method, head.path);
        return match.route != nullptr && match.route->lane_writes;
    }

    Response handle(Request& request) const {
        const auto started = std::chrono::steady_clock::now();
        const bool debug = core::log::enabled(core::log::Level::Debug, log_target);
        // Built only for a line that is written: most requests log nothing.
        std::string uri;
        auto logged_uri = [&]() -> const std::string& {
            if (uri.empty()) {
                uri = request.path;
                if (!request.query.empty()) uri += "?" + redact_query(request.query);
                uri = core::escape_control(uri);
            }
            return uri;
        };
        if (debug) {
            core::log::debug(log_target, "request{{method={} uri={} version={}}}: started processing request",
                             core::escape_control(request.method), logged_uri(), version_text(request.version));
        }
        Response response;
        const bool preflight = is_preflight(request);
        try {
            response = preflight ? preflight_response(cors, request) : guarded(request);
        } catch (const std::exception& e) {
            core::log::error(log_target, "request{{method={} uri={}}}: handler failed: {}",
                             core::escape_control(request.method), logged_uri(), core::escape_control(e.what()));
            response = routes::into_error_response(core::DomainError::internal(e.what()));
        } catch (...) {
            response = routes::into_error_response(core::DomainError::internal("unknown exception"));
        }
        // CORS lies outside the gate and the handlers: every answer but a preflight's own gets it,
        // a failure's included.
        if (!preflight) apply_cors(cors, request, response);
        const auto latency =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (debug) {
            core::log::debug(log_target,
                             "request{{method={} uri={}}}: finished processing request latency={} ms status={}",
                             core::escape_control(request.method), logged_uri(), latency, response.status);
        }
        if (response.status >= 500) {
            core::log::error(
                log_target, "request{{method={} uri={}}}: response failed classification=Status code: {} latency={} ms",
                core::escape_control(request.method), logged_uri(), response.status, latency);
        }
        add_security_headers(response);
        return response;
    }
};

bool secret_name(std::string_view decoded_name) {
    static constexpr std::array<std::string_view, 9> markers = {"token", "code",  "key",       "secret", "password",
                                                                "pass",  "state", "signature", "session"};
    const std::string lower = core::ascii_lower(decoded_name);
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

}  // namespace

// Looked at for every write rather than remembered: the file may have been staged by a route,
// laid there by hand or left by a start that could not activate it, and whatever a write changes
// now is set aside with the live database when it is activated.
bool AppState::restore_waits() const {
    if (pending_restore_file.empty()) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(pending_restore_file, ec).type() != std::filesystem::file_type::not_found;
}

std::string redact_query(std::string_view raw_query) {
    std::string out;
    out.reserve(raw_query.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = raw_query.find('&', start);
        const std::string_view piece =
            raw_query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && secret_name(json::decode_component(piece.substr(0, eq)))) {
            out.append(piece.substr(0, eq + 1));
            out.append("[redacted]");
        } else {
            out.append(piece);
        }
        if (end == std::string_view::npos) break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

void add_security_headers(Response& response) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> headers = {{
        {"x-content-type-options", "nosniff"},
        {"x-frame-options", "DENY"},
        {"x-xss-protection", "1; mode=block"},
        {"referrer-policy", "strict-origin-when-cross-origin"},
        {"permissions-policy", "camera=(), microphone=(), geolocation=()"},
    }};
    for (const auto& [name, value] : headers) {
        if (!response.headers.contains(name)) response.headers.add(std::string(name), std::string(value));
    }
}

ApiService build_api_service(std::shared_ptr<const AppState> state, Router table, ApiOptions options) {
    auto api = std::make_shared<Api>();
    api->state = std::move(state);
    api->table = std::move(table);
    for (const auto& [prefix, router] : options.extra_routers) api->table.nest(prefix, router);
    api->cors = options.cors ? std::move(*options.cors) : cors_settings_from_environment();
    api->runner = options.request_log_runner ? std::move(options.request_log_runner) : detached_thread_runner();
    return ApiService{[api](Request& request) -> Response { return api->handle(request); },
                      [api](const Request& head) -> HeadAdmission { return api->admit(head); },
                      [api](const Request& head) { return api->writes_on_lane(head); }};
}

Handler build_api_router(std::shared_ptr<const AppState> state, Router table, ApiOptions options) {
    return build_api_service(std::move(state), std::move(table), std::move(options)).handler;
}

Handler build_api_router(AppState state, Router table, ApiOptions options) {
    return build_api_router(std::make_shared<const AppState>(std::move(state)), std::move(table), std::move(options));
}

}  // namespace api
