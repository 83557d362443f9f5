// Decimal members with their field's own refusal: read from a text as a text member is, a text
// that does not read answers with the field's refusal, in bodies (object and array forms, inside
// lists and tagged variants) and in queries.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/decode.hpp"
#include "json/query.hpp"

namespace refusal_test {
namespace {

using core::Decimal;

core::DomainError refuse_price(std::string_view written) {
    return core::DomainError::validation("price '" + std::string(written) + "' is no amount");
}

struct Priced {
    Decimal price;
    std::optional<Decimal> discount;
    json::Tristate<Decimal> deposit;
    std::optional<Decimal> plain;  // no refusal of its own: the decoder's message
};
constexpr auto describe(json::Tag<Priced>) {
    using R = Priced;
    return json::record<R>("Priced", json::required("price", &R::price).refused_as(&refuse_price),
                           json::optional("discount", &R::discount).refused_as(&refuse_price).omissible(),
                           json::tristate("deposit", &R::deposit).refused_as(&refuse_price).omissible(),
                           json::optional("plain", &R::plain).omissible());
}

struct Order {
    std::vector<Priced> lines;
};
constexpr auto describe(json::Tag<Order>) {
    return json::record<Order>("Order", json::required("lines", &Order::lines));
}

struct Kind {
    struct Sale {
        Decimal price;
    };
    struct Gift {};
    std::variant<Sale, Gift> value;
};
constexpr auto describe(json::Tag<Kind::Sale>) {
    return json::record<Kind::Sale>("Sale", json::required("price", &Kind::Sale::price).refused_as(&refuse_price));
}
constexpr auto describe(json::Tag<Kind::Gift>) { return json::record<Kind::Gift>("Gift"); }
constexpr auto describe(json::Tag<Kind>) {
    return json::tagged<Kind>("Kind", "type", &Kind::value, json::alternative<Kind::Sale>("sale"),
                              json::alternative<Kind::Gift>("gift"));
}

struct PriceQuery {
    Decimal amount;
    std::optional<Decimal> limit;
};
constexpr auto describe(json::Tag<PriceQuery>) {
    using R = PriceQuery;
    return json::record<R>("PriceQuery", json::required("amount", &R::amount).refused_as(&refuse_price),
                           json::optional("limit", &R::limit).refused_as(&refuse_price));
}

// The answer to a body: "" when it decodes, the field's refusal text when it carries one, else
// the decoder's placed message prefixed with "decoder: ".
template <class T>
std::string answer_to(std::string_view body) {
    auto decoded = json::decode_body<T>(body);
    if (decoded) return "";
    if (decoded.error().error.refusal) return decoded.error().error.refusal->text();
    return "decoder: " + decoded.error().to_string();
}

TEST(DecimalRefusal, BodiesAnswerWithTheFieldsOwnRefusal) {
    struct Case {
        std::string body;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {R"({"price":"12.50"})", ""},
        {R"({"price":"-0.5","discount":null,"deposit":null})", ""},
        // Every way a text fails the plain decimal form gives the one refusal with the text.
        {R"({"price":"12,50"})", "price '12,50' is no amount"},
        {R"({"price":"1e3"})", "price '1e3' is no amount"},
        {R"({"price":" 1"})", "price ' 1' is no amount"},
        {R"({"price":""})", "price '' is no amount"},
        {R"({"price":"1.2.3"})", "price '1.2.3' is no amount"},
        {R"({"price":"\u0031x"})", "price '1x' is no amount"},
        {R"({"price":"1","discount":"abc"})", "price 'abc' is no amount"},
        {R"({"price":"1","deposit":"--1"})", "price '--1' is no amount"},
        // A value that is no text is refused as a text member's is.
        {R"({"price":12})", "decoder: price: invalid type: integer `12`, expected a string at line 1 column 11"},
        {R"({"price":null})", "decoder: price: invalid type: null, expected a string at line 1 column 13"},
        {R"({"price":"1","discount":true})",
         "decoder: discount: invalid type: boolean `true`, expected a string at line 1 column 28"},
        {R"({})", "decoder: missing field `price` at line 1 column 2"},
        // Without a refusal of its own a member keeps the decoder's decimal reading and message.
        {R"({"price":"1","plain":"1e3"})", ""},
        {R"({"price":"1","plain":"x"})",
         "decoder: plain: invalid value: string \"x\", expected a Decimal type representing a fixed-point number at "
         "line 1 column 24"},
        // The array form, inside a list, and inside a tagged variant read from buffered content.
        {R"(["1,5"])", "price '1,5' is no amount"},
        {R"(["1",null,"x"])", "price 'x' is no amount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(answer_to<Priced>(c.body), c.answer);
    }
    EXPECT_EQ(answer_to<Order>(R"({"lines":[{"price":"1"},{"price":"2,5"}]})"), "price '2,5' is no amount");
    EXPECT_EQ(answer_to<Kind>(R"({"price":"3 ","type":"sale"})"), "price '3 ' is no amount");
    EXPECT_EQ(answer_to<Kind>(R"({"type":"sale","price":"3.10"})"), "");
    EXPECT_EQ(answer_to<Kind>(R"({"price":3,"type":"sale"})"),
              "decoder: invalid type: integer `3`, expected a string at line 1 column 25");

    auto read = json::decode_body<Priced>(R"({"price":"12.50","discount":"0.0","deposit":null})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->price.to_string(), "12.50");
    EXPECT_EQ(read->discount->to_string(), "0.0");
    EXPECT_TRUE(read->deposit.is_null());
    // In the array form a null three-state element means "not given".
    auto positional = json::decode_body<Priced>(R"(["1",null,null])");
    ASSERT_TRUE(positional);
    EXPECT_TRUE(positional->deposit.is_absent());
}

TEST(DecimalRefusal, TheRejectionCarriesTheRefusalAndTheTextStaysForOtherUses) {
    auto refused =
        json::extract_json_body<Priced>(std::optional<std::string_view>("application/json"), R"({"price":"12,50"})");
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().refusal);
    EXPECT_EQ(refused.error().refusal->kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(refused.error().refusal->text(), "price '12,50' is no amount");
    auto other =
        json::extract_json_body<Priced>(std::optional<std::string_view>("application/json"), R"({"price":12})");
    ASSERT_FALSE(other);
    EXPECT_FALSE(other.error().refusal);
    EXPECT_EQ(other.error().status, 422);
    // A stored text decoded by the system itself reports the refusal's text as its message.
    auto stored = json::decode_text<Priced>(R"({"price":"x"})");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "Validation error: price 'x' is no amount");
}

TEST(DecimalRefusal, QueriesAnswerWithTheFieldsOwnRefusal) {
    struct Case {
        std::string query;
        std::string answer;  // "" when it decodes; "plain: " + the plain-text refusal otherwise
    };
    const std::vector<Case> cases = {
        {"amount=12.50", ""},
        {"amount=12,50", "price '12,50' is no amount"},
        {"amount=1e2", "price '1e2' is no amount"},
        {"amount=", "price '' is no amount"},
        {"amount=+1", "price ' 1' is no amount"},
        {"amount=%31x", "price '1x' is no amount"},
        {"amount=1&limit=x", "price 'x' is no amount"},
        {"limit=1", "plain: Failed to deserialize query string: missing field `amount`"},
        {"amount=1&amount=2", "plain: Failed to deserialize query string: duplicate field `amount`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto decoded = json::decode_query_string<PriceQuery>(c.query);
        std::string answer;
        if (!decoded) {
            EXPECT_EQ(decoded.error().status, 400);
            answer = decoded.error().refusal ? decoded.error().refusal->text() : "plain: " + decoded.error().text;
        }
        EXPECT_EQ(answer, c.answer);
    }
    auto read = json::decode_query_string<PriceQuery>("amount=-0.10&limit=5");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->amount.to_string(), "-0.10");
    EXPECT_EQ(read->limit->to_string(), "5");
    // The message form (without a handler to answer) keeps the refusal's text.
    EXPECT_EQ(json::decode_query_message<PriceQuery>("amount=x").error(), "Validation error: price 'x' is no amount");
}

}  // namespace
}  // namespace refusal_test
