/*
 * Matches requests to declared routes and carries a matched route's call from argument decoding to
 * its answer. Router::add and Router::nest both end in append, which stores a route, its split
 * pattern and its index entry under one shared position that match later reads back. run_route
 * then takes the arguments in two phases, judges companies, counts the rate limit and calls the
 * handler, stopping at the first refusal. During the call, Context answers company and permission
 * questions from its mutable RequestScope, which it fills on first use. Permission answers also go
 * through a cache shared between requests, keyed by the access generation, before the database is
 * asked.
 */
#include "http/lib.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <set>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/caller_cache.hpp"
#include "http/caller_directory.hpp"
#include "http/field_value.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "shared/records.hpp"

namespace api {
namespace {

// Calls `each(segment)` for every '/'-separated segment of a path in order, after one leading
// '/': "" and "/" have none, "/a//b/" has "a", "", "b", "". Returns the number of segments.
template <class Each>
std::size_t for_each_segment(std::string_view path, Each&& each) {
    if (path.empty() || path == "/") return 0;
    // One leading '/' is dropped and no more, so "//a" has the segments "" and "a".
    std::size_t start = path.front() == '/' ? 1 : 0;
    std::size_t count = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        each(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        ++count;
        if (end == std::string_view::npos) return count;
        // After a trailing '/' this equals path.size(), which find and substr both accept; the
        // last segment then comes out as "" instead of being lost.
        start = end + 1;
    }
}

// Joins a prefix and a nested path: "/p" + "/" is "/p", "/p" + "/x" is "/p/x".
std::string join_path(std::string_view prefix, std::string_view path) {
    // Trailing slashes go first, so "/p/" and "/p" nest alike. With an empty prefix, as
    // Router::add passes, "x" becomes "/x" and "" becomes "/", which gives stored paths their
    // leading '/'.
    std::string p(prefix);
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (path.empty() || path == "/") return p.empty() ? std::string("/") : p;
    if (path.front() != '/') p.push_back('/');
    p.append(path);
    return p;
}

}  // namespace

// A missing header and an unreadable one give the same nullopt, so a caller cannot tell them
// apart.
std::optional<std::string_view> readable_header(const Headers& headers, std::string_view name) {
    auto value = headers.get(name);
    if (!value || !is_ascii_field_value(*value)) return std::nullopt;
    return value;
}

// The view points into this context's own parameters and must not outlive it. Should a pattern
// repeat a name, the leftmost segment answers.
std::optional<std::string_view> Context::param(std::string_view name) const noexcept {
    for (const auto& [key, value] : params_) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

namespace {
// The user whose keys the caller holds: the session's, else the API key's owner.
const std::optional<std::string>& key_holder(const Caller& caller) {
    // When neither is set the result is empty, and permission_keys and holds_key then answer "no
    // keys" without reading the database.
    return caller.user_id ? caller.user_id : caller.key_owner;
}

// An installation administrator holds the whole catalogue in every company (an audit-file import
// makes the company it names); anyone else the keys of its groups there.
bool holds_catalogue(const Caller& caller) {
    // An API key is shut out even when the administrator flag is set on its caller; it falls back
    // to the keys its owner's groups give.
    return caller.installation_administrator && caller.kind != Caller::Kind::ApiKey;
}

// Whose keys in which company a question asks after, as the groups answer it: the catalogue's
// keys are the same for everyone. Lengths lead the parts, so no two questions read alike
// whatever bytes they hold.
std::string asked_of(const std::string& user, std::string_view company_id, bool catalogue) {
    if (catalogue) return "catalogue:";
    // User "u1" in company "acme" reads "2:u14:acme". A question of this form starts with a digit,
    // so it cannot equal the fixed "catalogue:", and holds_key can append a key without blurring
    // where the company ends.
    std::string asked = std::to_string(user.size()) + ':' + user + std::to_string(company_id.size()) + ':';
    asked.append(company_id);
    return asked;
}
}  // namespace

// Looks in three places, nearest first: this request's map, the set shared between requests, then
// the database. The address returned stays good while later companies are added, because a
// std::map does not move its elements.
sqlite::Result<const std::set<std::string>*> Context::permission_keys(std::string_view company_id) const {
    if (auto found = scope_.permission_keys.find(company_id); found != scope_.permission_keys.end())
        return &found->second;
    std::set<std::string> keys;
    if (const auto& user = key_holder(scope_.caller)) {
        // Static, so one store serves the calls of all requests; what it returns is shared and
        // const, and is copied before it enters a request's scope.
        static caller_cache::Kept<std::shared_ptr<const std::set<std::string>>> key_sets(4096);
        const bool catalogue = holds_catalogue(scope_.caller);
        const std::string asked = asked_of(*user, company_id, catalogue);
        const auto generation = scope_.access_generation;
        std::optional<std::shared_ptr<const std::set<std::string>>> kept;
        // Without an access generation there is nothing to tell whether a kept set is current, so
        // the shared store is neither read here nor filled below.
        if (generation) kept = key_sets.find(pool(), *generation, asked);
        if (kept) {
            // Copied into the request's own set, so the pointer handed out does not depend on how
            // long the shared store keeps its entry.
            keys = **kept;
        } else {
            // Read before the keys are loaded. If rights change during the load, the set is filed
            // under the earlier reading; reading the generation afterwards could file old keys
            // under the new one.
            const auto read_at = generation ? caller_cache::read_generation(pool()) : std::nullopt;
            auto loaded =
                catalogue ? group_readers().catalogue(pool()) : group_readers().keys_in(pool(), *user, company_id);
            // Leaves before anything is stored, so a later call in the same request tries the
            // database again.
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            keys.insert(std::make_move_iterator(loaded->begin()), std::make_move_iterator(loaded->end()));
            if (read_at) key_sets.keep(pool(), *read_at, asked, std::make_shared<const std::set<std::string>>(keys));
        }
    }
    // Reached without a user too: the empty set is kept, and the next question for this company
    // ends at the first lookup.
    return &scope_.permission_keys.emplace(std::string(company_id), std::move(keys)).first->second;
}

sqlite::Result<bool> Context::holds_key(std::string_view company_id, std::string_view key) const {
    // A set already loaded by permission_keys settles the question, whether the key is in it or
    // not, without a second read.
    if (auto loaded = scope_.permission_keys.find(company_id); loaded != scope_.permission_keys.end())
        return loaded->second.contains(std::string(key));
    std::string judged(company_id);
    // The separator keeps company "a" with key "bc" apart from company "ab" with key "c", which
    // would both read "abc" when simply joined.
    judged.push_back('\0');
    judged.append(key);
    if (auto found = scope_.held_keys.find(judged); found != scope_.held_keys.end()) return found->second;
    bool held = false;
    if (const auto& user = key_holder(scope_.caller)) {
        const bool catalogue = holds_catalogue(scope_.caller);
        // For the catalogue the company drops out of the shared question, so one verdict per key
        // serves all companies; the request's own map still keeps it per company.
        std::string question = asked_of(*user, company_id, catalogue);
        question.append(key);
        // The question must name everything the read below depends on (user, company and key, or
        // the catalogue and key), since a kept verdict is found by that text and the generation.
        auto asked = caller_cache::verdict_or_read(pool(), scope_.access_generation, question, [&] {
            return catalogue ? group_readers().in_catalogue(pool(), key)
                             : group_readers().holds_in(pool(), *user, company_id, key);
        });
        if (!asked) return std::unexpected(std::move(asked.error()));
        held = *asked;
    }
    scope_.held_keys.emplace(std::move(judged), held);
    return held;
}

// The access generation stays unset, so permission_keys on such a scope goes to the database
// instead of the shared sets.
RequestScope anonymous_scope(const Request& request) {
    RequestScope scope;
    scope.query = json::decode_query_pairs(request.query);
    return scope;
}

std::string named_company(const json::DecodedQuery& query) {
    for (const auto pair : query) {
        // The first pair wins, and an empty value counts as named: it returns "", not "default".
        // company_named differs here, as it replaces a blank value by its fallback.
        if (pair.name == "company_id") return std::string(pair.value);
    }
    return "default";
}

std::string company_named(std::optional<std::string_view> value, std::string_view fallback) {
    // An absent value becomes an empty view, so absent and blank share one path to the fallback; "
    // acme " gives "acme".
    const std::string_view trimmed = value ? core::trim(*value) : std::string_view();
    return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

const std::string& Context::company_id() const { return route_company_ ? *route_company_ : request_company(); }

const std::string& Context::request_company() const {
    // Unset means not judged yet, while "" means judged and refused. The two must stay distinct,
    // or a refused company would be judged again on each call.
    if (!scope_.company_id) {
        std::string company = named_company(scope_.query);
        // The company list is passed as a call rather than a value, so nothing is loaded before
        // the rule asks for it.
        auto open = may_open_company(scope_.caller, company, [this] { return listed_companies(); });
        scope_.company_id = open && *open ? std::move(company) : std::string();
    }
    return *scope_.company_id;
}

sqlite::Result<const std::vector<std::string>*> Context::listed_companies() const {
    // Hands over the scope's own slot to be filled, so a list the gate loaded earlier is reused.
    return cached_company_list(pool(), scope_.caller, scope_.listed_companies);
}

std::optional<Response> Extractor<RawBody>::take(Context& ctx, void* into) {
    // A body of exactly the limit passes. The check comes before construction, because a refusal
    // must leave the storage at `into` without an object.
    if (ctx.request().body.size() > ctx.body_limit()) return rejection_response(json::reject_too_large());
    ::new (into) RawBody{ctx.request().body};
    return std::nullopt;
}

std::optional<Response> Extractor<Multipart>::take(Context& ctx, void* into) {
    // The limit goes into open, which makes the refusal itself; the upload is moved into place
    // once open has succeeded.
    auto opened = Multipart::open(ctx.request().header("content-type"), ctx.request().body, ctx.body_limit());
    if (!opened) return rejection_response(opened.error());
    ::new (into) Multipart(std::move(*opened));
    return std::nullopt;
}

namespace detail {

std::expected<std::int64_t, json::Rejection> path_integer(const Context& ctx, std::string_view name, std::int64_t min,
                                                          std::int64_t max, std::string_view type_name) {
    // A name the route does not have is read as an empty segment, so it goes through the same
    // parse as a present one.
    const std::string_view segment = ctx.param(name).value_or("");
    // The extractor passes the limits of its own integer type, which is what makes its later cast
    // from 64 to 32 bits lossless.
    auto value = json::parse_query_signed(segment, min, max);
    if (value) return *value;
    // Segment "abc" for a 64-bit parameter gives "Invalid URL: Cannot parse `abc` to a `i64`".
    std::string text = "Invalid URL: Cannot parse `";
    text.append(segment).append("` to a `").append(type_name).append("`");
    return std::unexpected(json::Rejection{json::Rejection::Kind::Path, 400, std::move(text)});
}

}  // namespace detail

Response rejection_response(const json::Rejection& rejection) {
    // A field's own refusal takes precedence; the rejection's status and text are then not used.
    if (rejection.refusal) return routes::into_error_response(*rejection.refusal);
    return Response::text(static_cast<std::uint16_t>(rejection.status), rejection.text);
}

namespace detail {

Response finish(HandlerResult result) {
    if (!result) return routes::into_error_response(std::move(result.error()));
    return std::move(*result);
}

Response internal_failure(std::string_view what) {
    return routes::into_error_response(core::DomainError::internal("handler failed: " + std::string(what)));
}

std::expected<CountedAttempt, Response> count_attempt(const Context& ctx) {
    const RateLimit* limit = ctx.rate_limit();
    // A default CountedAttempt has a null limiter, which settle_attempt takes as nothing to give
    // back; a route without a limit and a state without the limiter both end this way.
    if (!limit) return CountedAttempt{};
    RateLimiter* limiter = ctx.state().limiter(limit->budget);
    if (!limiter) return CountedAttempt{};
    // Joins who calls with the limit's scope, so one caller's counts under different scopes stay
    // apart.
    std::string key = RateLimiter::scoped_key(rate_limit_identity(ctx.caller(), ctx.headers()), limit->scope);
    // One test-and-record, so parallel calls cannot all pass before any of them is counted.
    if (limiter->try_attempt(key)) {
        // A true result from try_attempt is the refusal: the caller is over budget, and the same
        // key tells how long to wait.
        return std::unexpected(routes::into_error_response(
            core::DomainError::rate_limited(limit->refusal, limiter->retry_after_seconds(key))));
    }
    // The key travels with the attempt so that a withdrawal hits exactly the count that was
    // raised.
    return CountedAttempt{limiter, std::move(key)};
}

namespace {

// The arguments of one route's call: laid out in one block (on the stack when they fit), each
// destroyed, once taken, when the call is over.
class RouteArguments {
public:
    // Computes the layout and reserves storage but constructs no argument. The list must end in
    // null and hold at most max_arguments kinds, which target_of asserts at compile time; the
    // arrays here are not checked again.
    explicit RouteArguments(const ArgumentKind* const* kinds) : kinds_(kinds) {
        std::size_t end = 0;
        std::size_t align = alignof(std::max_align_t);
        for (std::size_t i = 0; kinds_[i] != nullptr; ++i) {
            const ArgumentKind& kind = *kinds_[i];
            // Rounds up to the next multiple of the alignment: with end 5 and alignment 8, (5 + 7)
            // / 8 * 8 is 8.
            end = (end + kind.align - 1) / kind.align * kind.align;
            offsets_[i] = end;
            end += kind.size;
            align = std::max(align, kind.align);
            count_ = i + 1;
        }
        // With 8-byte alignment, arguments of 24 and 1000 bytes end at 1024 and stay local, while
        // 24 and 1008 end at 1032 and go to the heap. A type aligned more strictly than
        // max_align_t goes there whatever its size.
        if (end > sizeof(local_) || align > alignof(std::max_align_t)) {
            heap_align_ = align;
            heap_ = static_cast<std::byte*>(::operator new (end, std::align_val_t{align}));
        }
        std::byte* base = heap_ != nullptr ? heap_ : local_;
        for (std::size_t i = 0; i < count_; ++i) at_[i] = base + offsets_[i];
    }
    // Not copyable: the pointers in at_ may lead into this object's own local_, and a copy would
    // destroy the same arguments twice.
    RouteArguments(const RouteArguments&) = delete;
    RouteArguments& operator=(const RouteArguments&) = delete;
    ~RouteArguments() {
        // Runs backwards, so a later argument goes before an earlier one. Slots whose take was
        // refused, threw or was never reached hold no object and are skipped.
        for (std::size_t i = count_; i-- > 0;) {
            if (taken_[i]) kinds_[i]->destroy(at_[i]);
        }
        // Memory from the aligned operator new must be released with the same alignment, hence the
        // stored value.
        if (heap_ != nullptr) ::operator delete (heap_, std::align_val_t{heap_align_});
    }

    // Takes the arguments of one phase, in parameter order; the first refusal's answer.
    std::optional<Response> take(Context& ctx, int phase) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (kinds_[i]->phase != phase) continue;
            if (auto refused = kinds_[i]->take(ctx, at_[i])) return refused;
            // Set after the take succeeded; setting it earlier would make the destructor destroy
            // an object that was never constructed.
            taken_[i] = true;
        }
        return std::nullopt;
    }
    // The position lookup of the first JSON body record among the arguments; null without one.
    [[nodiscard]] MemberPosition body_position() const noexcept {
        for (std::size_t i = 0; i < count_; ++i) {
            if (kinds_[i]->body_position != nullptr) return kinds_[i]->body_position;
        }
        return nullptr;
    }
    [[nodiscard]] void* const* arguments() const noexcept { return at_.data(); }

private:
    const ArgumentKind* const* kinds_;
    std::size_t count_ = 0;
    std::array<std::size_t, max_arguments> offsets_{};
    std::array<void*, max_arguments> at_{};
    std::array<bool, max_arguments> taken_{};
    // Left uninitialised on purpose of use: bytes gain meaning when an argument is constructed in
    // them.
    alignas(std::max_align_t) std::byte local_[1024];
    std::byte* heap_ = nullptr;
    std::size_t heap_align_ = 0;
};

}  // namespace

Response run_route(Context& ctx, const RouteTarget& target) {
    // An empty function (default-made, never declared through a router) has nothing to run; it is
    // answered as a failure rather than read through.
    if (target.invoke == nullptr || target.kinds == nullptr) return internal_failure("route without a handler");
    try {
        // Inside the try: a block too large for the stack is allocated, and its failure is answered.
        RouteArguments arguments(target.kinds);
        // Comes before any argument is taken, so a query that repeats the company is refused
        // before the body is decoded.
        if (auto repeated = refuse_repeated_company(ctx)) return std::move(*repeated);
        if (auto rejected = arguments.take(ctx, 0)) return std::move(*rejected);
        if (auto rejected = arguments.take(ctx, 1)) return std::move(*rejected);
        // Has to follow phase 1, which decodes the body, and precede the count, so a call refused
        // for its company uses up no attempt.
        if (auto refused = judge_body_companies(ctx, arguments.body_position())) return std::move(*refused);
        auto attempt = count_attempt(ctx);
        if (!attempt) return std::move(attempt.error());
        // Counted as the handler's refusal of the same write was before it ran first.
        if (auto refused = refuse_unfiled_write(ctx)) return std::move(*refused);
        // The handler receives its arguments moved out of their slots; the emptied objects are
        // still destroyed when `arguments` leaves scope, after the answer has been built.
        Response answer = finish(target.invoke(ctx, target, arguments.arguments()));
        // Not reached when the handler throws, so such a call stays counted.
        settle_attempt(*attempt, answer);
        return answer;
    } catch (const std::exception& e) {
        return internal_failure(e.what());
    } catch (...) {
        return internal_failure("unknown exception");
    }
}

void settle_attempt(const CountedAttempt& attempt, const Response& answer) {
    // Other answers, a 404 or a 500 among them, leave the attempt counted.
    if (attempt.limiter && (answer.status == 401 || answer.status == 403))
        attempt.limiter->withdraw_attempt(attempt.key);
}

}  // namespace detail

namespace shape_detail {

void add_member(RouteShape& shape, std::vector<MemberShape>& members, const MemberFacts& facts) {
    MemberShape member;
    member.key = std::string(facts.key);
    member.form = facts.form(shape);
    member.presence = "optional";  // a value outside the enumeration, as before
    switch (facts.presence) {
        case json::Presence::Required: member.presence = "required"; break;
        case json::Presence::Optional: member.presence = "optional"; break;
        case json::Presence::ThreeState: member.presence = "optional, null clears"; break;
        case json::Presence::Defaulted: member.presence = "defaulted"; break;
    }
    member.note = std::string(facts.doc);
    const std::string fixed = facts.default_text != nullptr ? facts.default_text(facts.default_source) : std::string();
    // A note "Page size" with default "50" becomes "Page size; default 50"; without a note it is
    // "default 50". An empty default text adds nothing.
    if (!fixed.empty()) member.note += std::string(member.note.empty() ? "" : "; ") + "default " + fixed;
    members.push_back(std::move(member));
}

}  // namespace shape_detail

// The views refer to string literals, so a Pattern can keep one for as long as the router lives.
std::string_view method_name(Method method) noexcept {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
    }
    return "GET";
}

Route& Router::add(Method method, std::string_view path, RouteFunction function, RouteShape (*shape)()) {
    Route route;
    route.method = method;
    route.path = join_path("", path);
    // An empty function has a null list, which the first test catches before it is read.
    for (const detail::ArgumentKind* const* kind = function.kinds(); kind != nullptr && *kind != nullptr; ++kind) {
        // Set before the route is returned, so a body_limit() chained onto the declaration
        // replaces it.
        if ((*kind)->upload) route.limit = upload_body_limit;
    }
    route.function = std::move(function);
    route.shape = shape;
    return append(std::move(route));
}

// The routes are copied with their limits and access as they stand now; later changes to `other`
// do not reach the copies. `other` must be a different router, because append grows the vector
// walked here.
Router& Router::nest(std::string_view prefix, const Router& other) {
    for (const Route& route : other.routes_) {
        Route copy = route;
        copy.path = join_path(prefix, route.path);
        append(std::move(copy));
    }
    return *this;
}

Route& Router::append(Route route) {
    Pattern pattern;
    pattern.method = method_name(route.method);
    for_each_segment(route.path, [&](std::string_view segment) {
        // ":id" is stored as parameter "id", without the colon; an empty segment is a literal.
        const bool parameter = !segment.empty() && segment.front() == ':';
        pattern.segments.push_back(Segment{std::string(parameter ? segment.substr(1) : segment), parameter});
    });
    const std::size_t length = pattern.segments.size();
    if (by_length_.size() <= length) by_length_.resize(length + 1);
    // The size before the push is the position the new route is about to get, in routes_ and
    // patterns_ alike.
    by_length_[length].all.push_back(routes_.size());
    patterns_.push_back(std::move(pattern));
    routes_.push_back(std::move(route));
    // Must follow the push into patterns_, since file reads the new route's segments from there.
    file(by_length_[length], length);
    // The reference is good until the next route is added, which may move the vector; options are
    // to be chained at once.
    return routes_.back();
}

void Router::file(Bucket& bucket, std::size_t length) {
    // A path without segments has no place to pivot on; match walks the whole bucket for it.
    if (length == 0) return;
    // Relies on append having just pushed the new route's position last.
    const std::size_t added = bucket.all.back();
    const std::vector<Segment>& segments = patterns_[added].segments;
    if (bucket.literals_at.size() < length) bucket.literals_at.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        if (!segments[i].parameter) bucket.literals_at[i].insert(segments[i].text);
    }
    // The pivot: the segment with the most distinct literals (the first of equals).
    std::size_t best_count = 0;
    std::size_t pivot = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Take "/api/users/:id", then "/api/books/:id". After the first the counts are 1, 1, 0 and
        // the pivot is 0; after the second they are 1, 2, 0, so the pivot moves to 1 and both
        // routes are filed again, under "users" and "books". If all segments are parameters, the
        // pivot stays 0 and the routes land in `open`.
        if (bucket.literals_at[i].size() > best_count) {
            best_count = bucket.literals_at[i].size();
            pivot = i;
        }
    }
    const auto file_one = [&](std::size_t index) {
        const Segment& s = patterns_[index].segments[pivot];
        if (s.parameter) {
            bucket.open.push_back(index);
        } else {
            bucket.literal[s.text].push_back(index);
        }
    };
    if (pivot == bucket.pivot) {
        // The others stay where they are filed; the new route comes last, as it was declared.
        file_one(added);
        return;
    }
    bucket.pivot = pivot;
    bucket.literal.clear();
    bucket.open.clear();
    // Walking `all` in order keeps both kinds of index list ascending, which the merge in match
    // depends on.
    for (const std::size_t index : bucket.all) file_one(index);
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
    Match best;
    // Only routes with as many segments can match; a longer path than any route's matches none.
    const std::size_t length = for_each_segment(path, [](std::string_view) {});
    if (length >= by_length_.size() || by_length_[length].all.empty()) return best;
    const Bucket& bucket = by_length_[length];

    // The request's segments, split once; views into `path`. Paths longer than the inline room
    // are rare enough to pay for a vector.
    constexpr std::size_t inline_room = 16;
    std::array<std::string_view, inline_room> inline_segments;
    std::vector<std::string_view> long_segments;
    std::string_view* segments = inline_segments.data();
    if (length > inline_room) {
        long_segments.reserve(length);
        // Taken while the vector is still empty; the reserve above guarantees that the pushes
        // below do not move its storage.
        segments = long_segments.data();
    }
    std::size_t filled = 0;
    for_each_segment(path, [&](std::string_view segment) {
        if (length > inline_room) {
            long_segments.push_back(segment);
        } else {
            segments[filled++] = segment;
        }
    });

    auto fits = [&](const Pattern& pattern) {
        for (std::size_t i = 0; i < length; ++i) {
            const Segment& s = pattern.segments[i];
            // A parameter needs at least one character, so "/a//b" does not fit "/a/:id/b".
            // Literals are compared with the raw text, so a percent-encoded spelling of a literal
            // does not match it.
            if (s.parameter ? segments[i].empty() : s.text != segments[i]) return false;
        }
        return true;
    };
    // Literal segments before parameters at the first place two patterns differ; equal shapes
    // keep the route declared first.
    auto more_literal = [&](const Pattern& a, const Pattern& b) {
        for (std::size_t i = 0; i < length; ++i) {
            if (a.segments[i].parameter != b.segments[i].parameter) return !a.segments[i].parameter;
        }
        return false;
    };

    const Pattern* chosen = nullptr;
    auto consider = [&](std::size_t index) {
        const Pattern& pattern = patterns_[index];
        if (!fits(pattern)) return;
        // Noted before the method is compared, so the caller can tell an unknown path from a known
        // one under another method.
        best.path_matched = true;
        if (pattern.method != method) return;
        // For "/users/me" the pattern "/users/me" beats "/users/:id". Patterns of other methods
        // have already dropped out, so if the literal route exists for DELETE alone, a GET still
        // reaches the parameter route.
        if (chosen == nullptr || more_literal(pattern, *chosen)) {
            chosen = &pattern;
            best.route = &routes_[index];
        }
    };
    if (length == 0) {
        for (const std::size_t index : bucket.all) consider(index);
    } else {
        // Only the routes with this literal at the pivot, or a parameter there, can fit; they
        // are taken in declaration order so that the first of equal shapes still wins.
        static const std::vector<std::size_t> none;
        const auto filed = bucket.literal.find(segments[bucket.pivot]);
        const std::vector<std::size_t>& literal = filed == bucket.literal.end() ? none : filed->second;
        auto l = literal.begin();
        auto o = bucket.open.begin();
        while (l != literal.end() || o != bucket.open.end()) {
            // Merges two ascending lists: literal 1, 4 and open 2 are considered as 1, 2, 4. No
            // index is in both, as file puts a route into one of them.
            if (o == bucket.open.end() || (l != literal.end() && *l < *o)) {
                consider(*l++);
            } else {
                consider(*o++);
            }
        }
    }
    if (chosen != nullptr) {
        for (std::size_t i = 0; i < length; ++i) {
            if (chosen->segments[i].parameter) {
                // Decoded after the split and the choice, so "/files/a%2Fb" fills one parameter
                // with "a/b" instead of becoming two segments.
                best.params.emplace_back(chosen->segments[i].text, core::percent_decode(segments[i]));
            }
        }
    }
    return best;
}

Response json_response(const json::Value& value, std::uint16_t status) {
    return Response::json(status, json::dump(value));
}

Response status_response(std::string_view status) {
    return record_response(storage_sqlite::StatusAnswer{std::string(status)});
}

Response pending_approval_response(std::string_view pending_change_id) {
    return record_response(storage_sqlite::PendingApprovalAnswer{.pending_change_id = std::string(pending_change_id)});
}

}  // namespace api

namespace lib {

std::vector<std::string_view> query_company_ids(std::string_view raw_query) {
    constexpr std::string_view name = "company_id=";
    std::vector<std::string_view> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = raw_query.find('&', start);
        const std::string_view piece =
            raw_query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The '=' is part of the compared name, so "company_ids=x" and a bare "company_id" are
        // passed over. "company_id=a&x=1&company_id=" gives "a" and "", and an empty query gives
        // an empty list.
        if (piece.size() >= name.size() && piece.substr(0, name.size()) == name) {
            values.push_back(piece.substr(name.size()));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return values;
}

}  // namespace lib
