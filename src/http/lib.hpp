#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/app_state.hpp"
#include "http/caller.hpp"
#include "http/error.hpp"
#include "http/http.hpp"
#include "http/multipart.hpp"
#include "http/route_shape.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/query.hpp"

// Route declaration and dispatch. A module declares each route in ONE line:
//
//     api::Router router() {
//         api::Router r;
//         r.get("/", &list_audit_log);          // HandlerResult list_audit_log(Context&, Query<AuditListQuery>)
//         r.post("/:id/book", &book);           // HandlerResult book(Context&, PathId, Json<BookBody>)
//         r.post("/upload", &upload).body_limit(10 << 20);   // ... (Context&, Multipart)
//         return r;
//     }
//
// The handler's parameters after the Context name what it takes; before it runs, the framework
// decodes the query (Query<Q>) and the path's integers (PathId) in parameter order, then the body
// (Json<B>, Multipart, RawBody), and answers the first rejection itself. A handler returns
// std::expected<Response, ApiError>; the error becomes the JSON error body of
// routes::into_error_response.
namespace api {

using HandlerResult = std::expected<Response, ApiError>;

// Returns the first value of a header when it is readable (bytes 0x20..0x7E and tabs only);
// nullopt otherwise. Views into the headers.
[[nodiscard]] std::optional<std::string_view> readable_header(const Headers& headers, std::string_view name);

// The path parameters of a matched route (":name" segments), percent-decoded, in path order.
using PathParams = std::vector<std::pair<std::string, std::string>>;

// What the layers in front of a route learned about its request, handed on once: the caller the
// gate resolved, the query decoded once, the caller's company list when the gate loaded it, the
// request's company once the gate admitted it and the permission keys loaded per company.
struct RequestScope {
    Caller caller;
    json::DecodedQuery query;
    std::optional<std::vector<std::string>> listed_companies;
    std::optional<std::string> company_id;  // set only once the one company rule let it pass
    std::map<std::string, std::set<std::string>, std::less<>> permission_keys;  // by company
    std::map<std::string, bool, std::less<>> held_keys;  // by company, '\0' and key, when judged one by one
    // The access generation the gate read with the caller: key verdicts kept under it serve this
    // request (see http/caller_cache.hpp).
    std::optional<std::int64_t> access_generation;
};

// How often a caller may call a route: `budget` per caller (api::rate_limit_identity: its API
// key, user, session or "anon") and scope. Counted once the route's access passed and its query
// and body were read, just before the handler runs; a call beyond the budget is refused with
// RateLimited `refusal` (429) and is not counted, nor is one the handler refuses for its caller
// (401, 403).
struct RateLimit {
    std::string scope;    // names the count: routes naming one scope share it
    std::string refusal;  // the refusal's text, e.g. "error.export.rate_limited"
    Budget budget = Budget::Actions;
};

// Returns the scope of a request no gate has seen: an Anonymous caller and the decoded query.
[[nodiscard]] RequestScope anonymous_scope(const Request& request);

// Returns the company a request names: its first decoded `company_id` (the value the handlers'
// query records decode, blanks kept), "default" when it names none. The gate refuses differing
// repeats. Pure.
[[nodiscard]] std::string named_company(const json::DecodedQuery& query);

struct Access;

// Returns the company a value names, by the one rule for every place but the request's own
// `company_id` query value: trimmed of blanks; `fallback` when the place holds no value or only
// blanks (the request's company for a body member, "default" elsewhere). Pure.
[[nodiscard]] std::string company_named(std::optional<std::string_view> value, std::string_view fallback);

// What every handler receives: the shared state, the request (headers, raw query, body), the
// path parameters and the request's scope (caller, decoded query). Lives for one call; not
// shared between threads (its caches are filled on first use without locking).
class Context {
public:
    Context(std::shared_ptr<const AppState> state, Request& request, PathParams params, std::size_t body_limit,
            RequestScope scope)
        : state_(std::move(state)),
          request_(request),
          params_(std::move(params)),
          body_limit_(body_limit),
          scope_(std::move(scope)) {}
    // A context without a gate in front: the caller is `caller`, the query decoded here.
    Context(std::shared_ptr<const AppState> state, Request& request, PathParams params, std::size_t body_limit,
            Caller caller = {})
        : Context(std::move(state), request, std::move(params), body_limit, scope_of(request, std::move(caller))) {}

    // The application state (pool, limiters, flags).
    [[nodiscard]] const AppState& state() const noexcept { return *state_; }
    // The shared pointer, for work that outlives the request.
    [[nodiscard]] const std::shared_ptr<const AppState>& shared_state() const noexcept { return state_; }
    // The database pool.
    [[nodiscard]] sqlite::Pool& pool() const noexcept { return *state_->pool; }
    [[nodiscard]] Request& request() noexcept { return request_; }
    [[nodiscard]] const Request& request() const noexcept { return request_; }
    [[nodiscard]] const Headers& headers() const noexcept { return request_.headers; }
    // The decoded value of the path parameter `name` (without ':'); nullopt when the route has none.
    [[nodiscard]] std::optional<std::string_view> param(std::string_view name) const noexcept;
    // The body limit of the matched route, in bytes.
    [[nodiscard]] std::size_t body_limit() const noexcept { return body_limit_; }
    // The caller as the gate resolved it (Anonymous when no gate ran or no credential was valid).
    [[nodiscard]] const Caller& caller() const noexcept { return scope_.caller; }
    // The access generation the gate looked the caller up at; nullopt when it read none.
    [[nodiscard]] std::optional<std::int64_t> access_generation() const noexcept { return scope_.access_generation; }
    // The request's query, decoded once for the gate, the query records and the request log.
    [[nodiscard]] const json::DecodedQuery& query() const noexcept { return scope_.query; }
    // Returns the company the route works on, judged: where the route names it elsewhere
    // (Route::company_from), that company once the framework judged it; else request_company().
    [[nodiscard]] const std::string& company_id() const;
    // Returns the request's company: named_company(query()), judged once by the one company rule
    // (api::may_open_company), by the gate or else here on first use. The gate refuses a request
    // whose company the rule refuses, except on the paths it opens without judging one (the
    // company list, the dashboard, /auth/); there a refused company, or a failed lookup, reads as
    // "", which names no company.
    [[nodiscard]] const std::string& request_company() const;
    // Returns the second company of a route that touches two (Route::also_company_from), judged;
    // "" for any other route.
    [[nodiscard]] const std::string& second_company_id() const noexcept { return second_company_; }
    // Takes the company the framework judged at the route's declared place (api::judge_companies);
    // not for handlers.
    void admit_route_company(std::string company) { route_company_ = std::move(company); }
    void admit_second_company(std::string company) { second_company_ = std::move(company); }

    // Returns the permission keys the caller's user (an API key's owner) holds through its groups
    // in that company, the whole catalogue for an installation administrator's session, loaded on first use per company
    // and kept for the request; empty without a user. The pointer lives as long as the context; database error as is
    // (nothing cached then).
    [[nodiscard]] sqlite::Result<const std::set<std::string>*> permission_keys(std::string_view company_id) const;

    // Returns whether the keys permission_keys(company_id) names hold `key`, without loading them
    // all when they were not loaded yet: judged once per company and key, and kept for the request.
    // Database error as is (nothing kept then).
    [[nodiscard]] sqlite::Result<bool> holds_key(std::string_view company_id, std::string_view key) const;

    // Returns the companies listed for the caller's user (user_companies), loaded on first use
    // (or taken from the gate) and kept for the request; empty without a user. Database error as
    // is (nothing cached then).
    [[nodiscard]] sqlite::Result<const std::vector<std::string>*> listed_companies() const;

    // Gives up the request's scope (caller, query, what was loaded into it) for another context
    // of the same request; this context is not used afterwards.
    [[nodiscard]] RequestScope take_scope() && { return std::move(scope_); }

    // The access of the matched route (Route::access), whose body company is judged once the body
    // was decoded; null outside a dispatched route. Set by the dispatch; must outlive the context.
    [[nodiscard]] const Access* access() const noexcept { return access_; }
    void set_access(const Access* access) noexcept { access_ = access; }

    // The rate limit of the matched route (Route::rate_limit), counted before its handler runs;
    // null for a route without one. Set by the dispatch; must outlive the context.
    [[nodiscard]] const RateLimit* rate_limit() const noexcept { return rate_limit_; }
    void set_rate_limit(const RateLimit* limit) noexcept { rate_limit_ = limit; }

private:
    static RequestScope scope_of(const Request& request, Caller caller) {
        RequestScope scope = anonymous_scope(request);
        scope.caller = std::move(caller);
        return scope;
    }

    std::shared_ptr<const AppState> state_;
    Request& request_;
    PathParams params_;
    std::size_t body_limit_;
    mutable RequestScope scope_;  // listed_companies, company_id and permission_keys filled on first use
    const RateLimit* rate_limit_ = nullptr;
    const Access* access_ = nullptr;
    std::optional<std::string> route_company_;
    std::string second_company_;
};

// The decoded query record Q of the request (json/query.hpp rules; refusal 400 plain text).
template <json::RecordType Q>
struct Query {
    Q value;
    [[nodiscard]] const Q* operator->() const noexcept { return &value; }
    [[nodiscard]] const Q& operator*() const noexcept { return value; }
};

// The JSON body decoded into B (json/decode.hpp rules: content type, size, then the record).
template <class B>
struct Json {
    B value;
    [[nodiscard]] const B* operator->() const noexcept { return &value; }
    [[nodiscard]] const B& operator*() const noexcept { return value; }
};

// The body bytes as sent, refused with 413 beyond the route's body limit (a map of the spooled
// file when the route's limit is above the server's in-memory threshold).
struct RawBody {
    Body bytes;
};

// Returns the plain-text response of a rejection (its status and text), or the error answer of
// a field's own refusal that it carries.
[[nodiscard]] Response rejection_response(const json::Rejection& rejection);

// How an argument type is taken from the request; specialised per kind below. `phase` orders
// the work: 0 = query and path (first), 1 = body (after every phase-0 argument succeeded).
// `take` constructs the argument at `into` (storage of its size and alignment), or gives the
// answer to its refusal with nothing constructed. One per type, shared by every route taking it.
template <class T>
struct Extractor;

template <json::RecordType Q>
struct Extractor<Query<Q>> {
    static constexpr int phase = 0;
    static std::optional<Response> take(Context& ctx, void* into) {
        auto decoded = json::decode_query_pairs_into<Q>(ctx.query());
        if (!decoded) return rejection_response(decoded.error());
        ::new (into) Query<Q>{std::move(*decoded)};
        return std::nullopt;
    }
};

template <class B>
struct Extractor<Json<B>> {
    static constexpr int phase = 1;
    static std::optional<Response> take(Context& ctx, void* into) {
        if (ctx.request().body.size() > ctx.body_limit()) return rejection_response(json::reject_too_large());
        auto decoded = json::extract_json_body<B>(ctx.request().header("content-type"), ctx.request().body);
        if (!decoded) return rejection_response(decoded.error());
        ::new (into) Json<B>{std::move(*decoded)};
        return std::nullopt;
    }
};

template <>
struct Extractor<RawBody> {
    static constexpr int phase = 1;
    static std::optional<Response> take(Context& ctx, void* into);
};

template <>
struct Extractor<Multipart> {
    static constexpr int phase = 1;
    static std::optional<Response> take(Context& ctx, void* into);
};

// The name of a path parameter as a template argument: PathInteger<"year", std::int32_t>.
template <std::size_t N>
struct PathName {
    char text[N] = {};
    constexpr PathName(const char (&name)[N]) noexcept {  // NOLINT: implicit, from the literal
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    [[nodiscard]] constexpr std::string_view view() const noexcept { return {text, N - 1}; }
};

// The path parameter `Name` (":id") as a signed integer of type T (64 or 32 bits), read by the
// query's integer rule: an optional '+' or '-', then decimal digits, within T's range.
template <PathName Name, class T = std::int64_t>
struct PathInteger {
    static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t>);
    T value = 0;
    [[nodiscard]] T operator*() const noexcept { return value; }
};
// The row id of a "/:id" path.
using PathId = PathInteger<"id">;

namespace detail {
// The path parameter `name` of the matched route within [min, max], or the refusal 400 plain text
// "Invalid URL: Cannot parse `<segment>` to a `<type_name>`" (the segment percent-decoded).
[[nodiscard]] std::expected<std::int64_t, json::Rejection> path_integer(const Context& ctx, std::string_view name,
                                                                        std::int64_t min, std::int64_t max,
                                                                        std::string_view type_name);
}  // namespace detail

// Phase 0: a path that names no row is refused before the body is read; beside the query records
// in the order of the handler's parameters.
template <PathName Name, class T>
struct Extractor<PathInteger<Name, T>> {
    static constexpr int phase = 0;
    static std::optional<Response> take(Context& ctx, void* into) {
        auto value = detail::path_integer(ctx, Name.view(), std::numeric_limits<T>::min(),
                                          std::numeric_limits<T>::max(), sizeof(T) == 4 ? "i32" : "i64");
        if (!value) return rejection_response(value.error());
        ::new (into) PathInteger<Name, T>{static_cast<T>(*value)};
        return std::nullopt;
    }
};

namespace detail {
// Files what one handler argument takes into the route's shape.
template <class A>
struct taken {
    static void into(RouteShape&) {}
};
template <json::RecordType Q>
struct taken<Query<Q>> {
    static void into(RouteShape& shape) { shape.query = shape_detail::form_of<Q>(shape); }
};
template <class B>
struct taken<Json<B>> {
    static void into(RouteShape& shape) { shape.body = shape_detail::form_of<B>(shape); }
};
template <>
struct taken<Multipart> {
    static void into(RouteShape& shape) { shape.body = "multipart upload"; }
};
template <>
struct taken<RawBody> {
    static void into(RouteShape& shape) { shape.body = "raw bytes"; }
};
template <class... A>
RouteShape shape_of_arguments(std::tuple<A...>*) {
    RouteShape shape;
    (taken<std::decay_t<A>>::into(shape), ...);
    return shape;
}
template <class Args>
RouteShape shape_of() {
    return shape_of_arguments(static_cast<Args*>(nullptr));
}
// The shape of an answer record: its form in `body`, the records it names in `records`.
template <class T>
RouteShape answer_shape_of() {
    RouteShape shape;
    shape.body = shape_detail::form_of<T>(shape);
    return shape;
}
}  // namespace detail

namespace detail {

template <class F>
struct handler_traits : handler_traits<decltype(&F::operator())> {};
template <class... A>
struct handler_traits<HandlerResult (*)(Context&, A...)> {
    using args = std::tuple<A...>;
};
template <class C, class... A>
struct handler_traits<HandlerResult (C::*)(Context&, A...) const> {
    using args = std::tuple<A...>;
};
template <class C, class... A>
struct handler_traits<HandlerResult (C::*)(Context&, A...)> {
    using args = std::tuple<A...>;
};

// Refuses a repeated query value of a company the route reads from its query, as a query record
// refuses a repeated field (400 plain text); nullopt when the query names each at most once.
[[nodiscard]] std::optional<Response> refuse_repeated_company(const Context& ctx);
// Where a body record's member stands in its array form; nullopt when the record has no such member.
using MemberPosition = std::optional<std::size_t> (*)(std::string_view key);
template <class A>
struct body_member_position {
    static constexpr MemberPosition of = nullptr;
};
template <json::RecordType B>
struct body_member_position<Json<B>> {
    static std::optional<std::size_t> find(std::string_view key) {
        const auto& keys = json::detail::member_keys<B>;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return i;
        }
        return std::nullopt;
    }
    static constexpr MemberPosition of = &find;
};
// Judges the companies the route names in its JSON body (Route::company_from(in_body())), once
// the body was decoded: the member of an object, or in a record's array form the element where
// the body record keeps that member (`position`). The refusal's answer, or nullopt when they
// passed (or there are none).
[[nodiscard]] std::optional<Response> judge_body_companies(Context& ctx, MemberPosition position);

// Refuses a write the request log files an audit row for when the company the row is filed under
// (the route's judged company) does not exist: the row could not be written after the answer, so
// the change is not made either. Answered as the company trigger answers a row of a company that
// does not exist (400 error.invalid_company_id, api::invalid_company_answer), nothing run. nullopt
// when the company exists, when the request is not logged, outside a dispatched route, on a route
// open without credentials (which must not tell a stranger which companies exist) and on one
// that makes or removes its company (Route::makes_or_removes_its_company). One read.
[[nodiscard]] std::optional<Response> refuse_unfiled_write(const Context& ctx);

// Turns a handler outcome (or a thrown exception) into the response; never throws.
[[nodiscard]] Response finish(HandlerResult result);
[[nodiscard]] Response internal_failure(std::string_view what);

// A call counted against its route's rate limit, for settle_attempt.
struct CountedAttempt {
    RateLimiter* limiter = nullptr;  // null: nothing was counted
    std::string key;
};
// Counts the call against ctx.rate_limit() for the caller (api::rate_limit_identity) under its
// scope; nothing without a limit or without the budget's limiter in the state. The refusal
// (RateLimited with the limit's text, 429) once the caller has used up the budget.
[[nodiscard]] std::expected<CountedAttempt, Response> count_attempt(const Context& ctx);
// Gives the attempt back when the handler refused the caller (401, 403): a caller turned away
// for who it is uses up no attempt, wherever its handler judges that.
void settle_attempt(const CountedAttempt& attempt, const Response& answer);

// How one handler argument type is taken, erased (Extractor<A>): one constant per type, shared by
// every route taking it, so a route adds only its handler's call to what its arguments cost.
struct ArgumentKind {
    int phase = 0;
    std::size_t size = 0;
    std::size_t align = 1;
    std::optional<Response> (*take)(Context& ctx, void* into) = nullptr;
    void (*destroy)(void* at) noexcept = nullptr;
    MemberPosition body_position = nullptr;  // set for a JSON body record
    bool upload = false;                     // a multipart upload or the raw bytes
};

template <class A>
void destroy_argument(void* at) noexcept {
    static_cast<A*>(at)->~A();
}

template <class A>
inline constexpr ArgumentKind argument_kind{Extractor<A>::phase,
                                            sizeof(A),
                                            alignof(A),
                                            &Extractor<A>::take,
                                            &destroy_argument<A>,
                                            body_member_position<A>::of,
                                            std::is_same_v<A, Multipart> || std::is_same_v<A, RawBody>};

// The kinds of a handler's arguments in parameter order, ended by null.
template <class... A>
inline constexpr const ArgumentKind* argument_kinds[] = {&argument_kind<std::decay_t<A>>..., nullptr};

// The most arguments a handler takes after its Context.
inline constexpr std::size_t max_arguments = 8;

struct RouteTarget;
// Runs the handler of `target` on the arguments taken (`arguments[i]` holds the i-th, of its kind).
using Invoke = HandlerResult (*)(Context& ctx, const RouteTarget& target, void* const* arguments);

// A route's handler and what it takes, erased: its argument kinds, and the call of the handler,
// kept as a function pointer (a function, or a lambda without captures) or, for a lambda with
// captures, as the object itself.
struct RouteTarget {
    const ArgumentKind* const* kinds = nullptr;
    Invoke invoke = nullptr;
    void (*function)() = nullptr;        // cast back to the handler's own type by `invoke`
    std::shared_ptr<const void> object;  // the handler with state, when it has one
};

template <class Pointer, class Sequence, class... A>
struct invoke_function;
template <class Pointer, std::size_t... I, class... A>
struct invoke_function<Pointer, std::index_sequence<I...>, A...> {
    static HandlerResult call(Context& ctx, const RouteTarget& target, [[maybe_unused]] void* const* arguments) {
        const auto handler = reinterpret_cast<Pointer>(target.function);
        return handler(ctx, std::move(*static_cast<std::decay_t<A>*>(arguments[I]))...);
    }
};

template <class F, class Sequence, class... A>
struct invoke_object;
template <class F, std::size_t... I, class... A>
struct invoke_object<F, std::index_sequence<I...>, A...> {
    static HandlerResult call(Context& ctx, const RouteTarget& target, [[maybe_unused]] void* const* arguments) {
        const F& handler = *static_cast<const F*>(target.object.get());
        return handler(ctx, std::move(*static_cast<std::decay_t<A>*>(arguments[I]))...);
    }
};

template <class F, class... A>
RouteTarget target_of(F handler, std::tuple<A...>*) {
    static_assert(sizeof...(A) <= max_arguments);
    using Pointer = HandlerResult (*)(Context&, A...);
    RouteTarget target;
    target.kinds = argument_kinds<A...>;
    if constexpr (std::is_convertible_v<F, Pointer>) {
        target.invoke = &invoke_function<Pointer, std::index_sequence_for<A...>, A...>::call;
        target.function = reinterpret_cast<void (*)()>(static_cast<Pointer>(handler));
    } else {
        target.invoke = &invoke_object<F, std::index_sequence_for<A...>, A...>::call;
        target.object = std::make_shared<const F>(std::move(handler));
    }
    return target;
}

// Runs one route's call in order: the repeated company refusal, the arguments (those of phase 0,
// then those of phase 1, each phase in parameter order; the first refusal answers), the companies
// its body names, the rate limit, the unfiled write refusal, then the handler; its answer, or the
// internal failure of anything thrown.
[[nodiscard]] Response run_route(Context& ctx, const RouteTarget& target);

}  // namespace detail

// The erased form of a route's handler: extract, call, answer.
class RouteFunction {
public:
    RouteFunction() = default;
    explicit RouteFunction(detail::RouteTarget target) : target_(std::move(target)) {}
    // Answers the request: takes the handler's arguments, runs it (detail::run_route).
    Response operator()(Context& ctx) const { return detail::run_route(ctx, target_); }
    [[nodiscard]] explicit operator bool() const noexcept { return target_.invoke != nullptr; }
    // The argument kinds, in parameter order, ended by null; null for an empty function.
    [[nodiscard]] const detail::ArgumentKind* const* kinds() const noexcept { return target_.kinds; }

private:
    detail::RouteTarget target_;
};

enum class Method { Get, Post, Put, Delete, Patch };

// Returns "GET", "POST", ...; the method of a request matches when the texts are equal.
[[nodiscard]] std::string_view method_name(Method method) noexcept;

// The body limit of a route that takes an upload (Multipart or RawBody) unless it sets its own;
// the JSON routes keep json::body_limit.
inline constexpr std::size_t upload_body_limit = 64u * 1024 * 1024;

// The body limit of a route that takes a whole database or a year of books. Above the server's
// in-memory threshold, so the body is spooled to a private temporary file and mapped: set it as
// `r.post(...).body_limit(api::large_upload_body_limit)`.
inline constexpr std::size_t large_upload_body_limit = std::size_t{4} << 30;

// One declared route; `body_limit` may be changed right after the declaration. The server reads
// no more than this of a body: a larger declared length is refused before the body is read.
// Who may call a route beyond the gate. Judged from the request's head, before any body byte is
// read, and again before the handler runs (api::check_route_access), so the route table states
// the permission key of every write.
// Where a route finds the company it works on: a query value, a member of its JSON body or a
// part of its path, by name. The framework reads it once, by one rule (api::company_named), and
// judges it once, by the company rule and the route's key: in the head check for the query and the
// path, right after the body was decoded for the body. The request's own `company_id` query value
// is the default. A body that leaves its member out (or blank) names the request's company; a
// body `company_id` and a query `company_id` naming two companies are refused (400).
struct CompanyPlace {
    enum class Source : std::uint8_t { Query, Body, Path };
    Source source = Source::Query;
    std::string_view name = "company_id";

    // Whether this is the request's own `company_id` query value, which the gate judges.
    [[nodiscard]] constexpr bool is_request_company() const noexcept {
        return source == Source::Query && name == "company_id";
    }
};

// The company named by the query value `name`.
[[nodiscard]] constexpr CompanyPlace in_query(std::string_view name = "company_id") noexcept {
    return {CompanyPlace::Source::Query, name};
}
// The company named by the top-level member `name` of the JSON body.
[[nodiscard]] constexpr CompanyPlace in_body(std::string_view name = "company_id") noexcept {
    return {CompanyPlace::Source::Body, name};
}
// The company named by the path parameter `name` (without ':').
[[nodiscard]] constexpr CompanyPlace in_path(std::string_view name) noexcept {
    return {CompanyPlace::Source::Path, name};
}

// A second company a route touches (the parent of a scenario, the source of a copy), judged as
// the first is, with its own key (none: the company rule alone).
struct SecondCompany {
    CompanyPlace place;
    std::string key;
};

struct Access {
    enum class Scope {
        Unstated,                // the gate's checks alone (reads)
        Open,                    // no session or key needed: the path passes the gate unjudged (a
                                 // public path, ModuleRegistry::add_public_path)
        AnyCaller,               // every caller the gate admits: the caller's own account
        Company,                 // holds `key` in the route's company (Access::company: where it is named)
        HandlerCompanies,        // holds `key` in some company; the handler judges the companies the request
                                 // leads to but does not name (a stored parent, one per listed item), as
                                 // its stated rule (handler_guard) says
        Installation,            // a session holding `key` in "default", where only installation
                                 // administrators grant admin keys; never an API key
        CompanyAndInstallation,  // `key` in the request's company, and held in "default" by the
                                 // caller's session: a change no company may make for itself
    };
    Scope scope = Scope::Unstated;
    std::string key;
    // A person must stand behind the call: an API key is refused whatever it holds (AuthFailed
    // "error.auth.invalid_session", 401, as an API key alone is no session).
    bool sessions_only = false;
    // Where the company the route works on is named (the request's `company_id` query value unless
    // the route says otherwise), and the second company of a route that touches two.
    CompanyPlace company;
    std::optional<SecondCompany> second_company;
    // The route makes the company it works on, or removes it: a logged write into a company that
    // does not exist is refused before its handler runs (detail::refuse_unfiled_write), save on
    // such a route, whose handler sees to it that its audit row lands.
    bool company_made_or_removed = false;
    // What the handler judges beyond this, where the rule depends on what the request names (the
    // row it changes, the setting's key, one of several keys): said in the API reference's access
    // line. Empty when the handler judges no more.
    std::string_view handler_guard;
};

struct Route {
    Method method = Method::Get;
    std::string path;  // full pattern, e.g. "/api/v1/transactions/:id/questions"
    RouteFunction function;
    std::size_t limit = json::body_limit;
    Access access;
    std::optional<RateLimit> rate_limit;
    // Every write of the route goes through sqlite::run_write (see writes_on_lane).
    bool lane_writes = false;
    // Called while a restore waits for the restart (see open_while_restore_waits).
    bool restore_waiting_open = false;
    // Builds what the route takes (query record, body, their records), for the API reference.
    RouteShape (*shape)() = nullptr;
    // For the API reference: one line saying what the route does, and the record of its
    // successful answer when it is declared (`answers<T>()`).
    std::string_view summary;
    RouteShape (*answer_shape)() = nullptr;

    // Sets the largest body this route reads (bytes); returns the route for chaining.
    Route& body_limit(std::size_t bytes) {
        limit = bytes;
        return *this;
    }
    // The caller must hold `key` in the request's company.
    Route& needs(std::string_view key) { return with(Access::Scope::Company, key); }
    // The caller must hold `key` in the companies the handler judges by `rule`: those the request
    // leads to without naming them where a place could (a stored parent, one per item of a list).
    Route& needs_in_companies_judged_by_handler(std::string_view key, std::string_view rule) {
        access.handler_guard = rule;
        return with(Access::Scope::HandlerCompanies, key);
    }
    // The company the route works on is named at `place` rather than by the request's `company_id`
    // query value; the handler reads it, judged, as Context::company_id().
    Route& company_from(CompanyPlace place) {
        access.company = place;
        return *this;
    }
    // The route touches a second company, named at `place`; the caller must be allowed to open it
    // and, when `key` is given, hold `key` there. The handler reads it as Context::second_company_id().
    Route& also_company_from(CompanyPlace place, std::string_view key = {}) {
        access.second_company = SecondCompany{place, std::string(key)};
        return *this;
    }
    // The route makes the company it works on (a company that does not exist yet may be named) or
    // removes it (what is left of one that is gone may be named): the write is not refused for a
    // company missing before it runs (see Access::company_made_or_removed). Its handler files its
    // audit row where it can be written: under the company once it is made, or inside its own
    // change for a removal.
    Route& makes_or_removes_its_company() {
        access.company_made_or_removed = true;
        return *this;
    }
    // A session holding `key` in "default" (the installation's own routes); never an API key.
    Route& needs_administrator(std::string_view key) { return with(Access::Scope::Installation, key); }
    // The caller must hold `key` in the request's company and be a session holding it in "default".
    Route& needs_here_as_administrator(std::string_view key) {
        return with(Access::Scope::CompanyAndInstallation, key);
    }
    // Open to every caller the gate admits (the caller's own account).
    Route& open_to_any_caller() { return with(Access::Scope::AnyCaller, {}); }
    // Open without a session or key: the route's path is public (ModuleRegistry::add_public_path),
    // so the gate lets every request through and the handler judges what it is sent (logins,
    // the first-run setup, the version, a single sign-on's steps).
    Route& open_without_credentials() { return with(Access::Scope::Open, {}); }
    // Refuses every API key (see Access::sessions_only), on top of the route's other access: the
    // route acts for the person behind a session (their account, their own saved items, the
    // company's members and their rights).
    Route& refuses_api_keys() {
        access.sessions_only = true;
        return *this;
    }
    // States the rule the handler judges beyond the declared access (see Access::handler_guard),
    // in the words of the API reference; returns the route for chaining.
    Route& judged_by_handler(std::string_view rule) {
        access.handler_guard = rule;
        return *this;
    }
    // Each caller may call the route as often as `budget` allows under `scope`; beyond it the
    // call is refused with RateLimited `refusal` (see RateLimit).
    Route& rate_limited(std::string_view scope, std::string_view refusal, Budget budget = Budget::Actions) {
        rate_limit = RateLimit{std::string(scope), std::string(refusal), budget};
        return *this;
    }
    // Says in one line what the route does, for the API reference.
    Route& describe(std::string_view line) {
        summary = line;
        return *this;
    }
    // Names the record a successful answer holds, for the API reference (the handler's answer is
    // not checked against it; the route tests check the answers).
    template <class T>
    Route& answers() {
        answer_shape = &detail::answer_shape_of<T>;
        return *this;
    }
    // States that every write the route makes goes through sqlite::run_write: the server may then
    // run it on a network thread as it runs reads, handing only its writes to the thread that
    // takes the writes in turn.
    Route& writes_on_lane() {
        lane_writes = true;
        return *this;
    }
    // States that the route may be called while a restore waits for the restart: what it changes
    // is not lost when the restored database replaces the live one (a session, a staged restore or
    // a backup file, the restart itself). Every other route but reads is refused then.
    Route& open_while_restore_waits() {
        restore_waiting_open = true;
        return *this;
    }

private:
    Route& with(Access::Scope scope, std::string_view key) {
        access.scope = scope;
        access.key = std::string(key);
        return *this;
    }
};

// A set of routes. Nesting copies another router's routes under a prefix; requests are then
// matched by their whole path against all full paths, a literal segment winning over a
// parameter at the first place they differ. Built at start-up, then only read (thread-safe).
class Router {
public:
    // Declares a route; `handler` is a function pointer or lambda taking (Context&, extractors...).
    template <class F>
    Route& route(Method method, std::string_view path, F handler) {
        using Args = typename detail::handler_traits<std::decay_t<F>>::args;
        return add(method, path, RouteFunction(detail::target_of(std::move(handler), static_cast<Args*>(nullptr))),
                   &detail::shape_of<Args>);
    }
    template <class F>
    Route& get(std::string_view path, F handler) {
        return route(Method::Get, path, std::move(handler));
    }
    template <class F>
    Route& post(std::string_view path, F handler) {
        return route(Method::Post, path, std::move(handler));
    }
    template <class F>
    Route& put(std::string_view path, F handler) {
        return route(Method::Put, path, std::move(handler));
    }
    template <class F>
    Route& del(std::string_view path, F handler) {
        return route(Method::Delete, path, std::move(handler));
    }
    template <class F>
    Route& patch(std::string_view path, F handler) {
        return route(Method::Patch, path, std::move(handler));
    }

    // Adds every route of `other` under `prefix` ("/api/v1/audit" + "/" gives "/api/v1/audit").
    Router& nest(std::string_view prefix, const Router& other);

    // The outcome of matching one request.
    struct Match {
        const Route* route = nullptr;  // set when path and method matched
        PathParams params;
        bool path_matched = false;  // some route has this path (with another method)
    };
    // Matches a method and a raw (percent-encoded) path; never fails.
    [[nodiscard]] Match match(std::string_view method, std::string_view path) const;

    // Every declared route, in declaration order.
    [[nodiscard]] const std::vector<Route>& routes() const noexcept { return routes_; }

private:
    // A route's pattern split once, when the route is added: one entry per '/'-separated
    // segment, a ":name" segment a parameter named `text`.
    struct Segment {
        std::string text;
        bool parameter = false;
    };
    struct Pattern {
        std::vector<Segment> segments;
        std::string_view method;  // method_name of the route
    };

    // Adds a route; one that takes an upload reads up to upload_body_limit.
    Route& add(Method method, std::string_view path, RouteFunction function, RouteShape (*shape)());
    // Appends a route whose path is already joined, with its split pattern, and files it.
    Route& append(Route route);

    // The routes with one number of segments. Most differ in one place (the module's name), so
    // they are also filed by their literal at the segment `pivot` where their literals vary most;
    // those with a parameter there are in `open`. Index lists are in declaration order.
    struct Bucket {
        std::vector<std::size_t> all;
        std::size_t pivot = 0;
        std::map<std::string, std::vector<std::size_t>, std::less<>> literal;
        std::vector<std::size_t> open;
        // literals_at[i]: the distinct literals the bucket's routes have at segment i, kept as
        // routes come so the pivot is known without a walk over the bucket.
        std::vector<std::set<std::string, std::less<>>> literals_at;
    };
    // Files the bucket's newest route around the pivot that separates the bucket best; the whole
    // bucket anew only when that pivot moved. A walk over the whole bucket per added route made
    // installing every module's routes, at each start, quadratic in their number.
    void file(Bucket& bucket, std::size_t length);

    std::vector<Route> routes_;
    std::vector<Pattern> patterns_;  // patterns_[i] is routes_[i]'s
    std::vector<Bucket> by_length_;  // by_length_[n]: the routes with n segments
};

// Returns a 200 JSON response of a value tree (compact, "application/json").
[[nodiscard]] Response json_response(const json::Value& value, std::uint16_t status = 200);

// Returns a JSON response of a described record (or list of them), encoded through its member
// table straight into the body; never fails.
template <class T>
[[nodiscard]] Response record_response(const T& record, std::uint16_t status = 200) {
    return Response::json(status, json::to_json_string(record));
}

// Returns the 200 answer {"status": status} of a change that reports only what it did; never fails.
[[nodiscard]] Response status_response(std::string_view status);

// Returns the 200 answer {"status": "pending_approval", "pending_change_id"} of a change the
// approval rules hold back; never fails.
[[nodiscard]] Response pending_approval_response(std::string_view pending_change_id);

}  // namespace api

namespace lib {

// The raw values after "company_id=" of every '&'-piece (11 bytes or longer) that begins with
// exactly "company_id=", in order; not decoded. Views into `raw_query`. Never fails. The gate
// does NOT use this: it checks the decoded values the handlers' query records will see.
[[nodiscard]] std::vector<std::string_view> query_company_ids(std::string_view raw_query);

}  // namespace lib
