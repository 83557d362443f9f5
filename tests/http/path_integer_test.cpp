// Integers taken from the path before the handler runs (api::PathInteger): what reads, the
// refusal of what does not, and where that refusal stands among the query's and the body's.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace {

struct NoteBody {
    std::string note;
};
constexpr auto describe(json::Tag<NoteBody>) {
    return json::record<NoteBody>("NoteBody", json::required("note", &NoteBody::note));
}

using PathYear = api::PathInteger<"year", std::int32_t>;

api::Router path_integer_routes() {
    api::Router r;
    r.get("/rows/:id", [](api::Context&, api::PathId id) -> api::HandlerResult {
        return api::Response::text(200, std::to_string(*id));
    });
    r.get("/years/:year", [](api::Context&, PathYear year) -> api::HandlerResult {
        return api::Response::text(200, std::to_string(*year));
    });
    r.put("/rows/:id",
          [](api::Context&, api::Query<json::OptionalYearQuery>, api::PathId id, api::Json<NoteBody> body)
              -> api::HandlerResult { return api::Response::text(200, std::to_string(*id) + " " + body->note); });
    return r;
}

struct Answer {
    int status = 0;
    std::string body;
};

// The answer of the routes above to `target` (path and query) with `body` as JSON.
Answer call_path_route(std::string_view method, std::string_view target, std::string body = "") {
    static const api::Router routes = path_integer_routes();
    api::Request request;
    request.method = std::string(method);
    request.target = std::string(target);
    const std::size_t mark = target.find('?');
    request.path = std::string(target.substr(0, mark));
    if (mark != std::string_view::npos) request.query = std::string(target.substr(mark + 1));
    request.headers.add("content-type", "application/json");
    request.body = std::move(body);
    const auto match = routes.match(method, request.path);
    if (match.route == nullptr) return {404, "no route"};
    api::Context ctx(nullptr, request, match.params, match.route->limit);
    const api::Response response = match.route->function(ctx);
    return {response.status, response.body};
}

TEST(PathInteger, ReadsASignedIntegerOfItsWidthAndRefusesAnythingElseAsPlainText) {
    struct Case {
        std::string target;
        int status;
        std::string answer;  // the integer read, or the refusal's text
    };
    const std::vector<Case> cases = {
        {"/rows/1", 200, "1"},
        {"/rows/0042", 200, "42"},
        {"/rows/+7", 200, "7"},
        {"/rows/-3", 200, "-3"},
        {"/rows/9223372036854775807", 200, "9223372036854775807"},
        {"/rows/-9223372036854775808", 200, "-9223372036854775808"},
        {"/rows/%31%32", 200, "12"},
        {"/years/2024", 200, "2024"},
        {"/years/-2147483648", 200, "-2147483648"},
        {"/rows/abc", 400, "Invalid URL: Cannot parse `abc` to a `i64`"},
        {"/rows/12a", 400, "Invalid URL: Cannot parse `12a` to a `i64`"},
        {"/rows/+", 400, "Invalid URL: Cannot parse `+` to a `i64`"},
        {"/rows/+-1", 400, "Invalid URL: Cannot parse `+-1` to a `i64`"},
        {"/rows/1.0", 400, "Invalid URL: Cannot parse `1.0` to a `i64`"},
        {"/rows/%201", 400, "Invalid URL: Cannot parse ` 1` to a `i64`"},  // shown decoded
        {"/rows/9223372036854775808", 400, "Invalid URL: Cannot parse `9223372036854775808` to a `i64`"},
        {"/rows/-9223372036854775809", 400, "Invalid URL: Cannot parse `-9223372036854775809` to a `i64`"},
        {"/years/2147483648", 400, "Invalid URL: Cannot parse `2147483648` to a `i32`"},
        {"/years/2024x", 400, "Invalid URL: Cannot parse `2024x` to a `i32`"},
    };
    for (const auto& c : cases) {
        const Answer answer = call_path_route("GET", c.target);
        EXPECT_EQ(answer.status, c.status) << c.target << ": " << answer.body;
        EXPECT_EQ(answer.body, c.answer) << c.target;
    }
}

TEST(PathInteger, IsRefusedAfterTheQueryAndBeforeTheBody) {
    // Every part readable: the handler runs.
    EXPECT_EQ(call_path_route("PUT", "/rows/5?year=2024", R"({"note":"x"})").body, "5 x");
    // A query that does not decode is refused first, as the query comes before the id.
    const Answer bad_query = call_path_route("PUT", "/rows/x?year=soon", R"({"note":"x"})");
    EXPECT_EQ(bad_query.status, 400);
    EXPECT_TRUE(bad_query.body.starts_with(json::query_rejection_prefix)) << bad_query.body;
    // The id is refused before the body is decoded.
    const Answer bad_id = call_path_route("PUT", "/rows/x?year=2024", "not json");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(bad_id.body, "Invalid URL: Cannot parse `x` to a `i64`");
    EXPECT_EQ(call_path_route("PUT", "/rows/5?year=2024", R"({})").status, 422);
}

}  // namespace
