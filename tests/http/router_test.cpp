// Which route a request reaches: whole-path matching, a literal segment winning over a parameter
// at the first place two patterns differ, the first declared route among equal shapes, 405
// versus 404, and the path parameters as decoded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/lib.hpp"

namespace {

api::Router table() {
    api::Router inner;
    inner.get("/", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "list"); });
    inner.get("/:id", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "one"); });
    inner.get("/export", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "export"); });
    inner.post("/:id/book", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "book"); });
    inner.get("/:id/lines/:line", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "line"); });
    inner.get("/:id/lines/first",
              [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "first"); });
    inner.get("/all/lines/:line", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "all"); });
    // Same shape as "/:id/lines/:line" declared later: never reached.
    inner.get("/:other/lines/:x",
              [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "later"); });
    inner.get("/trail/", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "trail"); });
    api::Router r;
    r.nest("/api/v1/items", inner);
    r.get("/", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "root"); });
    r.get("/deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/:leaf", [](api::Context& ctx) -> api::HandlerResult {
        return api::Response::text(200, std::string(*ctx.param("leaf")));
    });
    return r;
}

// The tag the matched route answers with (each handler answers its own), or "405"/"404".
std::string tag_of(const api::Router::Match& m) {
    if (m.route == nullptr) return m.path_matched ? "405" : "404";
    api::Request request;
    api::Context ctx(nullptr, request, m.params, m.route->limit);
    return m.route->function(ctx).body;
}

TEST(RouterMatch, PicksTheRouteByWholePathMethodAndLiteralFirst) {
    const api::Router r = table();
    struct Case {
        const char* method;
        const char* path;
        const char* tag;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/v1/items", "list"},
        {"GET", "/api/v1/items/", "404"},  // a trailing slash is an empty segment
        {"GET", "/api/v1/items/42", "one"},
        {"GET", "/api/v1/items/export", "export"},  // literal over ":id", though declared after
        {"POST", "/api/v1/items/42/book", "book"},
        {"GET", "/api/v1/items/42/book", "405"},  // the path exists for another method
        {"PUT", "/api/v1/items/export", "405"},   // matched through ":id" only, still a path
        {"GET", "/api/v1/items/42/lines/7", "line"},
        {"GET", "/api/v1/items/42/lines/first", "first"},
        // Literal "all" at the first difference wins over "/:id/lines/first"'s parameter.
        {"GET", "/api/v1/items/all/lines/first", "all"},
        {"GET", "/api/v1/items//lines/7", "404"},  // an empty segment fills no parameter
        {"GET", "/api/v1/items/trail/", "trail"},
        {"GET", "/api/v1/items/trail", "one"},
        {"GET", "/api/v1/items/42/lines/7/more", "404"},
        {"GET", "/api/v1/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t", "404"},
        {"GET", "/deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/leaf%21", "leaf!"},
        {"GET", "/deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/x/leaf", "404"},
        {"GET", "/", "root"},
        {"GET", "", "root"},
        {"DELETE", "/", "405"},
        {"GET", "/api/v1/other", "404"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tag_of(r.match(c.method, c.path)), c.tag) << c.method << " " << c.path;
    }
}

// Routes whose parameters sit where the others' literals differ: a match must weigh routes filed
// under the literal and those with a parameter there together, in declaration order.
TEST(RouterMatch, ParametersWhereTheLiteralsDifferAreWeighedTogether) {
    api::Router r;
    auto answer = [](const char* tag) {
        return [tag](api::Context&) -> api::HandlerResult { return api::Response::text(200, tag); };
    };
    r.get("/:p/x", answer("p-x"));
    r.get("/a/x", answer("a-x"));
    r.post("/a/y", answer("a-y"));
    r.get("/b/:q", answer("b-q"));
    r.get("/:r/x", answer("r-x"));  // the same shape as "/:p/x", declared later
    r.get("/c/z", answer("c-z"));
    struct Case {
        const char* method;
        const char* path;
        const char* tag;
    };
    const std::vector<Case> cases = {
        {"GET", "/a/x", "a-x"},  {"GET", "/b/x", "b-q"}, {"GET", "/q/x", "p-x"},
        {"GET", "/c/x", "p-x"},  {"GET", "/c/z", "c-z"}, {"GET", "/a/y", "405"},
        {"POST", "/q/x", "405"}, {"GET", "/q/y", "404"}, {"GET", "/b/y", "b-q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tag_of(r.match(c.method, c.path)), c.tag) << c.method << " " << c.path;
    }
}

TEST(RouterMatch, ParametersArePercentDecodedInPathOrder) {
    const api::Router r = table();
    const auto m = r.match("GET", "/api/v1/items/a%2Fb+c/lines/%E2%82%AC%zz");
    ASSERT_NE(m.route, nullptr);
    const api::PathParams expected = {{"id", "a/b+c"}, {"line", "\xE2\x82\xAC%zz"}};
    EXPECT_EQ(m.params, expected);
    EXPECT_TRUE(r.match("GET", "/api/v1/items/x").params.size() == 1);
    EXPECT_TRUE(r.match("GET", "/api/v1/items/export").params.empty());
}

TEST(RouterMatch, NestingACopyKeepsTheCopiedRoutesReachable) {
    api::Router inner;
    inner.get("/:id", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "inner"); });
    api::Router outer;
    outer.nest("/a", inner).nest("/b/c", inner);
    const api::Router moved = std::move(outer);
    EXPECT_EQ(tag_of(moved.match("GET", "/a/1")), "inner");
    EXPECT_EQ(tag_of(moved.match("GET", "/b/c/1")), "inner");
    EXPECT_EQ(tag_of(moved.match("GET", "/b/1")), "404");
}

}  // namespace
