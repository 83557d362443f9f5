// The body extractor: content type, size limit, and the status and text of each rejection.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decode_records.hpp"

namespace decode_test {
namespace {

// The header alone settles the refusal: the table fixes which types count as JSON, then a body
// that would decode is sent as text/plain and still comes back as 415.
TEST(DecodeBody, ContentTypeDecidesBeforeTheBodyIsRead) {
    struct Case {
        std::optional<std::string> header;
        bool json;
    };
    // Letter case is ignored, a subtype passes as json or with a +json ending, and the top type
    // must be application, so text/json fails. The charset value is not judged (latin1 passes),
    // but a parameter without a value, as in the last row, spoils the whole header.
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {"text/plain", false},
        {"application/json", true},
        {"APPLICATION/JSON; charset=latin1", true},
        {"application/merge-patch+json", true},
        {"application/vnd.api+JSON ; charset=\"utf-8\"", true},
        {"application/json\xC3\xA9", false},
        {"application/jsonx", false},
        {"application/", false},
        {"json", false},
        {"text/json", false},
        {"application/json; charset", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        EXPECT_EQ(json::is_json_content_type(c.header), c.json);
    }
    auto refused = json::extract_json_body<SetupBody>(std::optional<std::string_view>("text/plain"),
                                                      R"({"username":"u","password":"p"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 415);
    EXPECT_EQ(refused.error().kind, json::Rejection::Kind::ContentType);
    EXPECT_EQ(refused.error().text, "Expected request with `Content-Type: application/json`");
}

TEST(DecodeBody, SizeLimitIsTwoMebibytes) {
    // The frame takes 6 + 2 bytes, so limit - 8 letters bring the body to exactly body_limit, the
    // largest size that is accepted.
    const std::string prefix = R"({"v":")";
    const std::string suffix = R"("})";
    std::string body = prefix + std::string(json::body_limit - prefix.size() - suffix.size(), 'a') + suffix;
    ASSERT_EQ(body.size(), json::body_limit);
    const std::optional<std::string_view> type("application/json");
    auto accepted = json::extract_json_body<One<std::string>>(type, body);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->v.size(), body.size() - prefix.size() - suffix.size());
    // One more letter inside the string keeps the JSON valid, so its size is the only reason left
    // to refuse it.
    body.insert(prefix.size(), "a");
    auto refused = json::extract_json_body<One<std::string>>(type, body);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 413);
    EXPECT_EQ(refused.error().text, "Failed to buffer the request body: length limit exceeded");
}

TEST(DecodeBody, RejectionTextsAndStatuses) {
    struct Case {
        std::string body;
        int status;
        std::string text;
    };
    const std::string data = "Failed to deserialize the JSON body into the target type: ";
    const std::string syntax = "Failed to parse the request body as JSON: ";
    // Malformed JSON gives 400, and JSON of the wrong shape gives 422. Columns count the bytes
    // read so far: in {"username": 5} the 5 is byte 14, and a repeated username is refused at byte
    // 26, the end of the second key, before its value is read. Whitespace after the body is
    // allowed, as the last row shows.
    const std::vector<Case> cases = {
        {"", 400, syntax + "EOF while parsing a value at line 1 column 0"},
        {"null", 422, data + "invalid type: null, expected struct SetupBody at line 1 column 4"},
        {R"({"username": 5})", 422,
         data + "username: invalid type: integer `5`, expected a string at line 1 column 14"},
        {R"({"username":"a","username":"b"})", 422, data + "duplicate field `username` at line 1 column 26"},
        {"[]", 422, data + "invalid length 0, expected struct SetupBody with 3 elements at line 1 column 2"},
        {R"([null, "a"])", 422, data + "[0]: invalid type: null, expected a string at line 1 column 5"},
        {R"(["a" "b"])", 400, syntax + "expected `,` or `]` at line 1 column 6"},
        {R"({"username":"a",)", 400, syntax + "EOF while parsing a value at line 1 column 16"},
        {R"({"username":"a",})", 400, syntax + "trailing comma at line 1 column 17"},
        {R"({"username":"a\q"})", 400, syntax + "username: invalid escape at line 1 column 16"},
        {R"({"username":"u","password":"p"} trailing)", 400, syntax + "trailing characters at line 1 column 33"},
        {R"({"username":"u","password":"p"} {"username":"v","password":"q"})", 400,
         syntax + "trailing characters at line 1 column 33"},
        {"{\"username\":\"u\",\"password\":\"p\"}\r\n", 200, ""},
    };
    const std::optional<std::string_view> type("application/json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto result = json::extract_json_body<SetupBody>(type, c.body);
        // A status of 200 marks a body that decodes, which leaves no error to compare.
        if (c.status == 200) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status, c.status);
        EXPECT_EQ(result.error().text, c.text);
        EXPECT_EQ(result.error().kind, c.status == 422 ? json::Rejection::Kind::Data : json::Rejection::Kind::Syntax);
    }
    // The text stops after the value of id, so the next key is not known and prints as a question
    // mark behind items[0].
    auto nested = json::extract_json_body<Reorder>(type, R"({"items":[{"id":1)");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().text, syntax + "items[0].?: EOF while parsing an object at line 1 column 17");
    // The reason passed in follows the same prefix that the size limit uses.
    EXPECT_EQ(json::reject_unreadable("connection reset").text, "Failed to buffer the request body: connection reset");
}

TEST(DecodeBody, PathTextForms) {
    using S = json::Segment;
    EXPECT_EQ(json::path_text({}), ".");
    // A dot goes before a key or variant that follows another segment, while an index is attached
    // directly.
    EXPECT_EQ(json::path_text({{S::Kind::Key, "lines", 0}, {S::Kind::Index, {}, 2}, {S::Kind::Key, "amount", 0}}),
              "lines[2].amount");
    EXPECT_EQ(json::path_text({{S::Kind::Index, {}, 1}}), "[1]");
    EXPECT_EQ(json::path_text({{S::Kind::Key, "filter", 0}, {S::Kind::Unknown, {}, 0}}), "filter.?");
    // Key text is written as it stands, so a single key named a.b[0] reads like three segments.
    EXPECT_EQ(json::path_text({{S::Kind::Key, "a.b[0]", 0}, {S::Kind::Variant, "Debit", 0}}), "a.b[0].Debit");
    // Only unknown segments: no path prefix.
    const json::Failure failure{{{S::Kind::Unknown, {}, 0}},
                                json::Error{json::Error::Category::Syntax, "trailing comma", 1, 9}};
    EXPECT_EQ(failure.to_string(), "trailing comma at line 1 column 9");
}

}  // namespace
}  // namespace decode_test
