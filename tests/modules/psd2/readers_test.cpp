// The two aggregators' answers as the feeds read them: which transactions are kept, their amounts
// kept to the digit (never through a double), descriptions, dates and names with their fallbacks,
// the next page; and the small texts around the consent flow (the Yapily callback address, the
// logged form of a stranger's text, the Tink consent link, the sealed token).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "modules/psd2/clients.hpp"
#include "modules/psd2/consents.hpp"
#include "modules/psd2/routes.hpp"
#include "modules/psd2/transactions.hpp"

namespace {

using integrations::psd2::Psd2Transaction;

// Reports a text that does not parse as a test failure and then hands back a default value, so one
// broken row in a table neither dereferences an empty result nor stops the rows after it. The
// report matters for rows that expect "none": without it, a typing error in their JSON could pass
// for a correct refusal.
json::Value answer(std::string_view text) {
    auto parsed = integrations::psd2::parse_answer(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : json::Value();
}

// "<id>|<amount>|<D or C>|<description>|<date>|<name or ->", or "none".
std::string shown(const std::optional<Psd2Transaction>& t) {
    // A refusal gets a text of its own, so kept and dropped transactions can share one table and
    // one string comparison.
    if (!t) return "none";
    // The amount is shown without its sign and without trailing zeros: -1250 at scale 2 reads
    // "12.5|D", not "-12.50". D or C comes from the separate negative flag, which is how a
    // negative zero can still show as "0|D".
    return t->id + "|" + t->amount.abs().normalize().to_string() + "|" + (t->negative ? "D" : "C") + "|" +
           t->description + "|" + t->date + "|" + t->counterparty_name.value_or("-");
}

// One row: the JSON of a single transaction as the aggregator would send it, and the line shown()
// must give for it.
struct ReadCase {
    const char* element;
    const char* expected;
};

// The amount is the unscaled integer divided by ten to the power of the scale, so "5" at scale "3"
// is 0.005. A scale that is missing, empty or negative counts as 2: "1234" with "-1" gives 12.34,
// not 12340. A scale of "29" drops the transaction instead. The unscaled value must be a text
// holding a whole signed 64-bit number; 9223372036854775807 is the largest that fits, and one more
// is refused.
TEST(TinkTransaction, KeepsOnlyATextIdAndAnUnscaledValueThatFitsAndAppliesTheScale) {
    // The last two rows pin the order of the fallbacks. The display text wins over the plain
    // description, but only if it is text: a display of 5 falls through to "Plain". The booked
    // date wins over the bare date, and a provider transaction id, when there is one, is taken
    // before the payer's name.
    const ReadCase cases[] = {
        {R"({"id":"t1","amount":{"value":{"unscaledValue":"-1250","scale":"2"}}})", "t1|12.5|D|||-"},
        {R"({"id":"t2","amount":{"value":{"unscaledValue":"-1250"}}})", "t2|12.5|D|||-"},
        {R"({"id":"t3","amount":{"value":{"unscaledValue":"-1250","scale":"0"}}})", "t3|1250|D|||-"},
        {R"({"id":"t4","amount":{"value":{"unscaledValue":"+1200","scale":"+2"}}})", "t4|12|C|||-"},
        {R"({"id":"t5","amount":{"value":{"unscaledValue":"1234","scale":"-1"}}})", "t5|12.34|C|||-"},
        {R"({"id":"t6","amount":{"value":{"unscaledValue":"1234","scale":""}}})", "t6|12.34|C|||-"},
        {R"({"id":"t7","amount":{"value":{"unscaledValue":"5","scale":"3"}}})", "t7|0.005|C|||-"},
        {R"({"id":"t8","amount":{"value":{"unscaledValue":"9223372036854775807","scale":"2"}}})",
         "t8|92233720368547758.07|C|||-"},
        // What cannot be read exactly is left out.
        {R"({"id":"x","amount":{"value":{"unscaledValue":"9223372036854775808"}}})", "none"},
        {R"({"id":"x","amount":{"value":{"unscaledValue":1250}}})", "none"},
        {R"({"id":"x","amount":{"value":{"unscaledValue":"12.50"}}})", "none"},
        {R"({"id":"x","amount":{"value":{"unscaledValue":"-"}}})", "none"},
        {R"({"id":"x","amount":{"value":{"unscaledValue":"+-5"}}})", "none"},
        {R"({"id":"x","amount":{"value":{"unscaledValue":"1","scale":"29"}}})", "none"},
        {R"({"id":7,"amount":{"value":{"unscaledValue":"1"}}})", "none"},
        {R"({"amount":{"value":{"unscaledValue":"1"}}})", "none"},
        // Description, date and name, each with its fallback.
        {R"({"id":"d","amount":{"value":{"unscaledValue":"1"}},"descriptions":{"display":"Shown"},)"
         R"("description":"Plain","dates":{"booked":"2024-03-01"},"date":"2024-03-02",)"
         R"("counterparties":{"payer":{"name":"Payer BV"}}})",
         "d|0.01|C|Shown|2024-03-01|Payer BV"},
        {R"({"id":"e","amount":{"value":{"unscaledValue":"1"}},"descriptions":{"display":5},)"
         R"("description":"Plain","date":"2024-03-02","identifiers":{"providerTransactionId":"p-1"},)"
         R"("counterparties":{"payer":{"name":"Payer BV"}}})",
         "e|0.01|C|Plain|2024-03-02|p-1"},
    };
    // The check does not stop the loop, and it prints the element, so one run names each row that
    // fails.
    for (const ReadCase& c : cases) {
        EXPECT_EQ(shown(integrations::psd2::tink::parse_transaction(answer(c.element))), c.expected) << c.element;
    }
}

// The amount comes from transactionAmount when that holds a number, otherwise from the top-level
// amount, which may be a number or a text. The sign is taken from what was written, so -0 is a
// debit of zero while 0.00 is a credit. A value with 29 decimals is dropped rather than shortened,
// and so are texts such as "inf" that a lenient number parser would accept.
TEST(YapilyTransaction, TakesTheAmountAsWrittenNumberOrTextAndNeverRoundsIt) {
    // A fallback here depends on the field being absent, not on its being unusable. In row d a
    // null description gives an empty text although a reference is there; in row e, with no
    // description at all, the reference is used. Likewise a date of 5 in row f leaves the date
    // empty and does not fall back to bookingDateTime. The payee's name goes before the payer's.
    const ReadCase cases[] = {
        {R"({"id":"y1","transactionAmount":{"amount":-12.5}})", "y1|12.5|D|||-"},
        {R"({"id":"y2","transactionAmount":{"amount":12.34}})", "y2|12.34|C|||-"},
        {R"({"id":"y3","amount":0.1})", "y3|0.1|C|||-"},
        {R"({"id":"y4","amount":"7"})", "y4|7|C|||-"},
        {R"({"id":"y5","amount":100})", "y5|100|C|||-"},
        {R"({"id":"y6","amount":1.5e2})", "y6|150|C|||-"},
        {R"({"id":"y7","amount":-0})", "y7|0|D|||-"},
        {R"({"id":"y8","amount":"-0.00"})", "y8|0|D|||-"},
        {R"({"id":"y9","amount":0.00})", "y9|0|C|||-"},
        // An exponent of minus zero is a number like any other, not a negative zero.
        {R"({"id":"yb","amount":1.5e-0})", "yb|1.5|C|||-"},
        {R"({"id":"yc","transactionAmount":{"amount":-2E-0}})", "yc|2|D|||-"},
        // A nested text is not read: the top-level text is.
        {R"({"id":"ya","transactionAmount":{"amount":"99"},"amount":"12.30"})", "ya|12.3|C|||-"},
        {R"({"id":"x","amount":"twelve"})", "none"},
        {R"({"id":"x","amount":"inf"})", "none"},
        {R"({"id":"x","amount":"NaN"})", "none"},
        {R"({"id":"x","amount":0.12345678901234567890123456789})", "none"},
        {R"({"id":"x"})", "none"},
        {R"({"amount":1})", "none"},
        {R"({"id":"d","amount":1,"description":null,"reference":"Ref"})", "d|1|C|||-"},
        {R"({"id":"e","amount":1,"reference":"Ref","bookingDateTime":"2024-03-01T10:00:00Z",)"
         R"("payeeDetails":{"name":"Payee"},"payerDetails":{"name":"Payer"}})",
         "e|1|C|Ref|2024-03-01T10:00:00Z|Payee"},
        {R"({"id":"f","amount":1,"description":"Desc","date":5,"bookingDateTime":"2024-03-01",)"
         R"("payerDetails":{"name":"Payer"}})",
         "f|1|C|Desc||Payer"},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(shown(integrations::psd2::yapily::parse_transaction(answer(c.element))), c.expected) << c.element;
    }
}

// The entry with id "bad" has no amount, so it is skipped without losing the page: "a" and "b"
// remain, in the order sent.
TEST(TransactionPages, KeepReadableTransactionsInOrderAndANonEmptyNext) {
    const auto tink = integrations::psd2::tink::parse_transactions_page(
        answer(R"({"transactions":[{"id":"a","amount":{"value":{"unscaledValue":"1"}}},{"id":"bad"},)"
               R"({"id":"b","amount":{"value":{"unscaledValue":"2"}}}],"nextPageToken":"p/2="})"));
    // Must stop the test on a mismatch, because the next check reads the second element.
    ASSERT_EQ(tink.transactions.size(), 2u);
    EXPECT_EQ(tink.transactions[1].id, "b");
    EXPECT_EQ(tink.next, "p/2=");
    // Three forms of a last page: an empty token, a null token, and no token at all beside a
    // transactions field that is an object instead of a list. The wrong type counts as an empty
    // list, not as an error.
    for (const char* last :
         {R"({"transactions":[],"nextPageToken":""})", R"({"nextPageToken":null})", R"({"transactions":{}})"}) {
        const auto page = integrations::psd2::tink::parse_transactions_page(answer(last));
        EXPECT_TRUE(page.transactions.empty()) << last;
        EXPECT_FALSE(page.next) << last;
    }
    const auto yapily = integrations::psd2::yapily::parse_transactions_page(
        answer(R"({"data":[{"id":"a","amount":1}],"meta":{"pagination":{"next":"c1"}}})"));
    ASSERT_EQ(yapily.transactions.size(), 1u);
    EXPECT_EQ(yapily.next, "c1");
    // The same for the other aggregator: an empty next, a next that is an object, and no meta at
    // all beside a data field that is text.
    for (const char* last : {R"({"data":[],"meta":{"pagination":{"next":""}}})",
                             R"({"data":[],"meta":{"pagination":{"next":{}}}})", R"({"data":"x"})"}) {
        EXPECT_FALSE(integrations::psd2::yapily::parse_transactions_page(answer(last)).next) << last;
    }
    // A list cut off in the middle. Only the prefix of the error is fixed; what follows it is left
    // open.
    auto broken = integrations::psd2::parse_answer("{\"data\":[");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().text.starts_with("parse JSON: ")) << broken.error().text;
    // A "-0" inside a text is text, not a number.
    EXPECT_EQ(answer(R"({"a":"-0","b":[-0,-1.5]})").dump().substr(0, 10), R"({"a":"-0",)");

    // Lists and objects nest at most 64 deep: any deeper answer is refused, never recursed into.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Exactly 64 levels is still accepted, which fixes the limit from below.
    EXPECT_TRUE(integrations::psd2::parse_answer(nested(64)).has_value());
    // 65 levels tests the limit closely; a million would exhaust the stack of a parser that
    // recursed before counting.
    for (const std::size_t depth : {std::size_t{65}, std::size_t{1'000'000}}) {
        // The nesting sits in an extra field of an otherwise readable transaction, and the object,
        // list and object around it add three levels, so the smaller case is 68 deep. The whole
        // answer is refused, not just that transaction.
        auto deep = integrations::psd2::parse_answer(R"({"data":[{"id":"a","amount":1,"x":)" + nested(depth) + "}]}");
        ASSERT_FALSE(deep.has_value()) << depth;
        EXPECT_EQ(deep.error().text, "parse JSON: nested deeper than 64 levels");
    }
}

TEST(ConsentTexts, TheYapilyCallbackCarriesTheStateAndTheTinkLinkEncodesEveryValue) {
    using integrations::psd2::with_state;
    EXPECT_EQ(with_state("https://books.example/api/v1/integrations/psd2/callback", "ab12"),
              "https://books.example/api/v1/integrations/psd2/callback?state=ab12");
    // The separator depends on the query already there: "?" when there is none, "&" when it has
    // content.
    EXPECT_EQ(with_state("https://b.example/cb?x=1", "ab12"), "https://b.example/cb?x=1&state=ab12");
    // A query that is present but empty needs no separator.
    EXPECT_EQ(with_state("https://b.example/cb?", "s"), "https://b.example/cb?state=s");
    // Here the final "?" belongs to the value "why?", so looking at the last character alone would
    // wrongly leave out the "&".
    EXPECT_EQ(with_state("https://b.example/cb?q=why?", "s"), "https://b.example/cb?q=why?&state=s");
    // The state goes before the fragment, since a browser does not send the fragment to the server
    // and the callback would never see it.
    EXPECT_EQ(with_state("https://b.example/cb#top", "s"), "https://b.example/cb?state=s#top");
    EXPECT_EQ(with_state("", "s"), "?state=s");
    using integrations::psd2::carries_state;
    EXPECT_FALSE(carries_state("https://b.example/cb"));
    // Only whole names in the query count. This address has "state" in its path, inside two longer
    // names and in its fragment, and none of them is a match.
    EXPECT_FALSE(carries_state("https://b.example/state=1?mystate=1&states=2#state=3"));
    EXPECT_TRUE(carries_state("https://b.example/cb?a=1&state=x"));
    EXPECT_TRUE(carries_state("https://b.example/cb?state"));
    // The callback decodes names before it looks for the state.
    EXPECT_TRUE(carries_state("https://b.example/cb?a=1&st%61te=x"));
    EXPECT_TRUE(carries_state("https://b.example/cb?%73tate"));
    // The name is split off at the literal "=" before it is decoded, so state%3D becomes a name
    // ending in "=", which is a different one.
    EXPECT_FALSE(carries_state("https://b.example/cb?state%3D=x&states=1"));

    const auto client = integrations::psd2::TinkClient::make("id 1", "secret");
    // The redirect address has a query of its own; encoding its "?" and "=" keeps it a single
    // value of the outer link. Spaces become %20, not "+".
    EXPECT_EQ(client.authorize_url("st", "https://b.example/cb?a=1", "N L"),
              "https://link.tink.com/1.0/authorize/?client_id=id%201&redirect_uri=https%3A%2F%2Fb.example%2Fcb%3Fa%3D1"
              "&market=N%20L&state=st&scope=accounts:read,transactions:read");

    using integrations::psd2::printable;
    EXPECT_EQ(printable("access_denied"), "access_denied");
    // A raw line break would let a stranger's text begin what looks like a new log line. Control
    // bytes, 0x7f included, become "\x" and two lowercase hex digits.
    EXPECT_EQ(printable("a\r\nFAKE LINE\x7f\t"), "a\\x0d\\x0aFAKE LINE\\x7f\\x09");
    // The default limit is 200 characters, after which the three UTF-8 bytes of an ellipsis mark
    // the cut. The limit counts escaped text: five line feeds make 20 characters, and a limit of
    // 12 keeps three of them.
    EXPECT_EQ(printable(std::string(300, 'x')), std::string(200, 'x') + "\xE2\x80\xA6");
    // Escaping happens before the cut, so the cut never splits an escape's meaning away.
    EXPECT_EQ(printable(std::string(5, '\n'), 12), "\\x0a\\x0a\\x0a\xE2\x80\xA6");

    EXPECT_EQ(integrations::psd2::status_text(400), "400 Bad Request");
    // A status without a known reason is given as its bare number, with no trailing space.
    EXPECT_EQ(integrations::psd2::status_text(599), "599");
}

TEST(ConsentToken, OpensOnlyWhatWasSealedUnderTheSameKey) {
    integrations::MasterKey key{};
    key.fill(7);
    integrations::MasterKey other{};
    other.fill(9);
    // The token mixes base64 signs with a non-ASCII letter, so the round trip shows that its bytes
    // come back unchanged.
    auto sealed = integrations::psd2::seal_consent_token(key, "tok+/=é");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_NE(*sealed, "tok+/=é");
    auto opened = integrations::psd2::open_consent_token(key, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, "tok+/=é");
    auto again = integrations::psd2::seal_consent_token(key, "tok+/=é");
    EXPECT_NE(*again, *sealed);  // a fresh nonce every time

    // A token stored without sealing, or sealed under another key, is refused, never used as is.
    for (const std::string& stored : {std::string("plain-token"), std::string("YWJj"), *sealed}) {
        // Only the last text is tried under the other key. The first two are tried under the right
        // one, so their refusal is due to the texts themselves.
        auto refused = integrations::psd2::open_consent_token(stored == *sealed ? other : key, stored);
        ASSERT_FALSE(refused.has_value()) << stored;
        EXPECT_EQ(refused.error().kind, integrations::IntegrationError::Kind::Crypto) << stored;
    }
    // The bytes 0xff and 0xfe never occur in UTF-8. Sealing accepts them; the check comes on
    // opening, which refuses the token even under the right key.
    auto not_utf8 = integrations::psd2::seal_consent_token(key, "\xff\xfe");
    ASSERT_TRUE(not_utf8.has_value());
    EXPECT_FALSE(integrations::psd2::open_consent_token(key, *not_utf8).has_value());
}

}  // namespace
