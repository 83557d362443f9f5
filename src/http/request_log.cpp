#include "http/request_log.hpp"

#include <thread>

#include "core/text.hpp"
#include "http/api_router.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "shared/audit_chain.hpp"

namespace api {

bool request_log_qualifies(std::string_view method, std::string_view path, std::uint16_t status) noexcept {
    if (method != "POST" && method != "PUT" && method != "DELETE") return false;
    if (status < 200 || status > 299) return false;
    if (!path.starts_with("/api/v1/")) return false;
    return !path.starts_with("/api/v1/audit") && !path.starts_with("/api/v1/auth");
}

RequestLogEntry capture_request_log(const Request& request, const RequestScope& scope) {
    RequestLogEntry entry;
    entry.method = request.method;
    entry.path = request.path.empty() ? std::string("/") : request.path;
    entry.raw_query = request.query;
    const Caller& caller = scope.caller;
    if (caller.has_session() && caller.user_id) {
        entry.user = *caller.user_id;
    } else if (caller.kind == Caller::Kind::Anonymous && readable_header(request.headers, "x-session-id")) {
        entry.user = "unknown";
    } else {
        entry.user = "api-or-anon";
    }
    // The same decoded company the gate checked and the handler worked on.
    const auto companies = json::query_company_ids(scope.query);
    entry.company = companies.empty() ? std::string("default") : companies.front();
    std::string_view rest = entry.path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = rest.find('/', start);
        segments.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    entry.entity_type = segments.size() > 2 ? std::string(segments[2]) : std::string();
    entry.entity_id = segments.size() > 3 ? std::string(segments[3]) : std::string("-");
    return entry;
}

RequestLogEntry capture_request_log(const Request& request) {
    return capture_request_log(request, anonymous_scope(request));
}

std::string request_log_details(const RequestLogEntry& entry) {
    return entry.method + " " + entry.path + "?" + core::first_chars(redact_query(entry.raw_query), 120);
}

void write_request_log(sqlite::Pool& pool, const RequestLogEntry& entry) {
    const std::string details = request_log_details(entry);
    routes::audit::append_entry_with_user(pool, entry.company, std::string_view(entry.user), entry.method,
                                          entry.entity_type, entry.entity_id, std::string_view(details));
}

BackgroundRunner detached_thread_runner() {
    return [](std::function<void()> job) {
        try {
            std::thread(std::move(job)).detach();
        } catch (...) {
            // No thread to spare: the row is lost, the answer already stands.
        }
    };
}

Response request_log_middleware(const AppState& state, Request& request, const RequestScope& scope, const Handler& next,
                                const BackgroundRunner& runner) {
    RequestLogEntry entry = capture_request_log(request, scope);
    Response response = next(request);
    if (request_log_qualifies(entry.method, entry.path, response.status)) {
        runner([pool = state.pool, entry = std::move(entry)] { write_request_log(*pool, entry); });
    }
    return response;
}

}  // namespace api
