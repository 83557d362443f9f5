// The pure parts of the payment services' clients: key checks, reading their answers (amounts
// from the text the service wrote), finding an invoice number in a description, the account
// settings with their fallback, and the draft bookings worked out by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/payment_providers/answers.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "modules/payment_providers/invoice_number.hpp"
#include "modules/payment_providers/keys.hpp"
#include "modules/payment_providers/payouts.hpp"
#include "modules/payment_providers/settings.hpp"
#include "shared/outbound_http.hpp"
#include "support/values.hpp"

namespace {

using namespace integrations;
using namespace integrations::payments;
using Kind = IntegrationError::Kind;

using test_support::dec;

// Calls the clients' functions directly, with no server or database: text or plain values go in
// and a value comes out. The groups follow a payment on its way to the books: the key is checked,
// an answer is parsed and cut into items, amounts and dates are read from an item, settings are
// decoded and a draft is built. invoice_match(), accounts() and payment() give the draft tests a
// common start, 100.00 paid with accounts 1120, 4311 and 8000, from which a test departs where it
// needs to. Drafts are partly compared as whole texts, so the order of lines and members counts
// there.
json::Value parse(std::string_view text) { return json::Value::parse(text); }

// A key, the mode of its integration and the refusal expected. For an accepted key `text` stays
// empty and is not compared.
struct KeyCase {
    Service service;
    std::string key;
    bool sandbox;
    std::optional<Kind> kind;  // none: accepted
    std::string text;
};

TEST(KeyCheck, EachModeIsAcceptedOnlyWhereTheSandboxFlagSaysSo) {
    const std::string mollie_form = "Mollie API-key must start with 'test_' or 'live_'";
    const std::string stripe_form = "Stripe secret-key must start with 'sk_test_' or 'sk_live_'";
    // Two kinds of refusal: a known prefix in the wrong mode is a Config error, an unknown prefix
    // is InvalidCredentials. The prefix alone is enough ("test_" passes, "test" does not) and its
    // letter case counts. Stripe's rk_ keys are accepted like sk_ keys, and a refusal names the
    // sk_ form for both: rk_live_abc in a sandbox is reported as sk_live_.
    const std::vector<KeyCase> cases = {
        {Service::mollie, "test_abc", true, std::nullopt, ""},
        {Service::mollie, "test_", true, std::nullopt, ""},
        {Service::mollie, "live_abc", false, std::nullopt, ""},
        {Service::mollie, "test_abc", false, Kind::Config, "live-integratie verwacht live_-key, kreeg test_-key"},
        {Service::mollie, "live_abc", true, Kind::Config, "sandbox-integratie verwacht test_-key, kreeg live_-key"},
        {Service::mollie, "test", true, Kind::InvalidCredentials, mollie_form},
        {Service::mollie, "TEST_abc", true, Kind::InvalidCredentials, mollie_form},
        {Service::mollie, "sk_test_abc", true, Kind::InvalidCredentials, mollie_form},
        {Service::stripe, "sk_test_", true, std::nullopt, ""},
        {Service::stripe, "rk_test_abc", true, std::nullopt, ""},
        {Service::stripe, "sk_live_abc", false, std::nullopt, ""},
        {Service::stripe, "rk_live_abc", false, std::nullopt, ""},
        {Service::stripe, "rk_live_abc", true, Kind::Config,
         "sandbox-integratie verwacht sk_test_-key, kreeg sk_live_-key"},
        {Service::stripe, "sk_test_abc", false, Kind::Config,
         "live-integratie verwacht sk_live_-key, kreeg sk_test_-key"},
        {Service::stripe, "sk_test", true, Kind::InvalidCredentials, stripe_form},
        {Service::stripe, "pk_test_abc", true, Kind::InvalidCredentials, stripe_form},
        {Service::stripe, "test_abc", true, Kind::InvalidCredentials, stripe_form},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key + (c.sandbox ? " sandbox" : " live"));
        const auto checked =
            c.service == Service::mollie ? check_mollie_key(c.key, c.sandbox) : check_stripe_key(c.key, c.sandbox);
        if (!c.kind) {
            // The streamed error() is evaluated only when the expectation fails, so it is not
            // called on an accepted key.
            EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind, *c.kind);
        EXPECT_EQ(checked.error().text, c.text);
    }
}

TEST(KeyCheck, AKeyThatIsMissingEmptyOrNoTextIsRefusedByItsName) {
    // Absent, empty, a number, and a document that is no object at all: the four get the same
    // refusal, which names the member and does not quote its value.
    for (const char* credentials : {R"({})", R"({"api_key":""})", R"({"api_key":42})", R"(null)"}) {
        SCOPED_TRACE(credentials);
        const auto key = credential_text(parse(credentials), "api_key");
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind, Kind::InvalidCredentials);
        EXPECT_EQ(key.error().text, "api_key missing");
    }
    EXPECT_EQ(credential_text(parse(R"({"secret_key":"sk_test_1"})"), "secret_key").value_or(""), "sk_test_1");
}

TEST(InvoiceNumber, TheFirstTokenWithThreeDigitsIsTaken) {
    // The token is not always the whole word: ABCDE123 gives E123 and WxyzAbc123 gives Abc123,
    // without the first four letters of the run. An underscore ends a token, and the bytes of an
    // accented letter or a dash are passed over. 12.50 has no three digits together. A run of 31
    // digits gives nothing and is not cut to a shorter number. Of two numbers in one text the
    // first is taken.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Betaling factuur 2024-0042", "2024-0042"},
        {"Order INV-12345", "INV-12345"},
        {"ref AB/2024/7", "AB/2024/7"},
        {"12.50 euro", std::nullopt},
        {"ABCDE123", "E123"},
        {"tr_WxyzAbc123", "Abc123"},
        {"Factuur _12345", "12345"},
        {"Betaling caf\xC3\xA9, factuur 2024-0042", "2024-0042"},
        {"Factuur 2024-001 en 2024-002", "2024-001"},
        {std::string(31, '1'), std::nullopt},
        {"nr 1-2-3-4-5-6-7-8-9-0-1-2-3", std::nullopt},  // 25 bytes: too long, nothing shorter tried
        {"", std::nullopt},
        {"INV-", std::nullopt},
        {"\xE2\x80\x94 123", "123"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(extract_invoice_number(text), expected);
    }
}

TEST(Answers, MolliePagesGiveTheirItemsAndTheCursorOfTheNextLinkAsWritten) {
    // Four items, of which the one without an id and the one with a numeric id are left out. An
    // item without an id in text form could not be stored or recognized again.
    const auto page =
        mollie_page(parse(R"({"_embedded":{"payments":[{"id":"tr_1","status":"paid","amount":{"value":"10.00"}},)"
                          R"({"status":"paid"},{"id":7},{"id":"tr_2"}]},)"
                          R"("_links":{"next":{"href":"https://x/v2/payments?limit=250&from=tr_3%20a"}}})"),
                    "payments");
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].id, "tr_1");
    // The item's own JSON is kept with its members in order and "10.00" as text, so the amount can
    // be read later from what the service wrote.
    EXPECT_EQ(page.items[0].object_json, R"({"id":"tr_1","status":"paid","amount":{"value":"10.00"}})");
    // tr_2 has no status; it is kept and gets a placeholder.
    EXPECT_EQ(page.items[1].status, "unknown");
    // The escape %20 is not decoded: the cursor is the text after "from=" in the link.
    EXPECT_EQ(page.next_cursor, "tr_3%20a");

    EXPECT_EQ(mollie::next_cursor("https://x/v2/payments?limit=250"), std::nullopt);
    EXPECT_EQ(mollie::next_cursor("https://x/v2/payments"), std::nullopt);
    // A "from=" with nothing behind it is an empty cursor, which differs from a link without the
    // parameter.
    EXPECT_EQ(mollie::next_cursor("https://x?from="), "");

    const auto settlements = mollie_page(
        parse(R"({"_embedded":{"settlements":[{"id":"stl_1","status":"paidout","reference":"R-1"},{"id":"stl_2"}]}})"),
        "settlements");
    ASSERT_EQ(settlements.items.size(), 2u);
    EXPECT_EQ(settlements.items[0].reference, "R-1");
    // A missing reference becomes empty text, and the settlement is still listed.
    EXPECT_EQ(settlements.items[1].reference, "");
    EXPECT_EQ(settlements.next_cursor, std::nullopt);
}

TEST(Answers, StripePagesGiveTheLastIdAsCursorOnlyWhenMoreFollow) {
    const auto more =
        stripe_page(parse(R"({"data":[{"id":"ch_1"},{"id":"ch_2"},{"id":3}],"has_more":true})"), "charges");
    // The item with the numeric id 3 is left out first, so the last id is ch_2.
    EXPECT_EQ(more.next_cursor, "ch_2");
    // With no items there is no last id to go on from, so paging ends even though has_more is
    // true.
    EXPECT_EQ(stripe_page(parse(R"({"data":[],"has_more":true})"), "charges").next_cursor, std::nullopt);
    // has_more must be the boolean true; the text "true" does not count.
    EXPECT_EQ(stripe_page(parse(R"({"data":[{"id":"ch_1"}],"has_more":"true"})"), "charges").next_cursor, std::nullopt);
    EXPECT_TRUE(stripe_page(parse(R"({"object":"list"})"), "charges").items.empty());
    const auto payouts = stripe_page(
        parse(R"({"data":[{"id":"po_1","status":3,"statement_descriptor":"CORV 1"},{"id":"po_2"}]})"), "payouts");
    ASSERT_EQ(payouts.items.size(), 2u);
    // A status that is a number is treated like a missing one.
    EXPECT_EQ(payouts.items[0].status, "unknown");
    EXPECT_EQ(payouts.items[0].reference, "CORV 1");
    EXPECT_EQ(payouts.items[1].reference, "");
}

TEST(Answers, MinorUnitsBecomeDecimalsByTheCurrencysPlaces) {
    // 1050 with two places is 10.50 and -5 is -0.05. Yen and XOF have no minor unit, so 1000 stays
    // 1000. The currency is recognized in either letter case, and an empty one is given two
    // places.
    EXPECT_EQ(stripe::amount_from_minor(1050, "eur").to_string(), "10.50");
    EXPECT_EQ(stripe::amount_from_minor(-5, "EUR").to_string(), "-0.05");
    EXPECT_EQ(stripe::amount_from_minor(1000, "jpy").to_string(), "1000");
    EXPECT_EQ(stripe::amount_from_minor(1000, "").to_string(), "10.00");
    EXPECT_EQ(stripe::amount_from_minor(500, "XOF").to_string(), "500");
}

TEST(Answers, AmountsComeFromTheServicesTextNeverThroughAFloatingPointNumber) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: read through one,
    // the amount would end in 992.
    const auto payment = read_mollie_payment(
        parse(R"({"amount":{"value":"9007199254740993.01","currency":"USD"},"settlementAmount":{"value":"97.71"}})"));
    EXPECT_EQ(payment.amount.to_string(), "9007199254740993.01");
    EXPECT_EQ(payment.currency, "USD");
    EXPECT_EQ(payment.settlement_amount, dec("97.71"));

    // A Stripe amount is an integer count of cents; a fraction or a number beyond int64 is none.
    EXPECT_EQ(read_stripe_charge(parse(R"({"amount":900719925474099301})")).amount.to_string(), "9007199254740993.01");
    // The charge stays readable with an amount of zero; no rounding of 10.5 to 10 or 11 takes
    // place.
    EXPECT_EQ(read_stripe_charge(parse(R"({"amount":10.5})")).amount.to_string(), "0.00");
    // This is 2^63, one more than the largest int64.
    EXPECT_EQ(read_stripe_charge(parse(R"({"amount":9223372036854775808})")).amount.to_string(), "0.00");
    // An amount written as text is not an integer either. The payout's zero prints as "0", while a
    // charge's zero prints with two places.
    EXPECT_EQ(read_stripe_payout(parse(R"({"amount":"100"})")).amount.to_string(), "0");
}

TEST(Answers, AnAnswerNestedTooDeepOrNoJsonIsRefusedBeforeItIsRead) {
    // 65 levels is the first depth refused; 64 is accepted a few lines below.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const auto refused = parse_answer(deep);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, IntegrationError::Kind::Provider);
    EXPECT_EQ(refused.error().text, "parse JSON: nested deeper than 64 levels");
    EXPECT_TRUE(parse_answer(std::string(64, '[') + std::string(64, ']')).has_value());
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_TRUE(parse_answer(R"({"a":")" + std::string(100, '[') + R"(\"x"})").has_value());
    // One open brace is well within the depth limit, so this refusal comes from the parser and has
    // a text of its own.
    EXPECT_EQ(parse_answer("{").error().text, "parse JSON: the answer is no JSON");
}

TEST(Answers, PaymentDatesFollowTheirOrderOfPrecedence) {
    // authorizedAt goes before createdAt, even though both are present.
    EXPECT_EQ(read_mollie_payment(parse(R"({"authorizedAt":"2024-03-02T10:00:00+00:00","createdAt":"x"})")).date,
              "2024-03-02T10:00:00+00:00");
    // A present but null paidAt gives no date: the later members are not tried.
    EXPECT_EQ(read_mollie_payment(parse(R"({"paidAt":null,"createdAt":"2024-03-01"})")).date, std::nullopt);
    // An amount that is no number becomes zero and a missing currency becomes EUR, so an
    // incomplete payment can still be read.
    const auto nothing = read_mollie_payment(parse(R"({"amount":{"value":"abc"}})"));
    EXPECT_EQ(nothing.amount.to_string(), "0");
    EXPECT_EQ(nothing.currency, "EUR");

    // A charge is dated by its creation time on its day in Amsterdam: 23:59:59 UTC is the next day.
    const auto charge = read_stripe_charge(
        parse(R"({"amount":1050,"created":1710547199,"balance_transaction":{"net":1021},"metadata":{"a":1}})"));
    EXPECT_EQ(charge.date, "2024-03-16");
    EXPECT_EQ(read_stripe_charge(parse(R"({"created":1710543599})")).date, "2024-03-15");  // 22:59:59 UTC
    // The settled amount is the balance transaction's net, 1021 cents. The charge names no
    // currency and gets "eur", in Stripe's lower case.
    EXPECT_EQ(charge.settlement_amount, dec("10.21"));
    EXPECT_EQ(charge.currency, "eur");
    EXPECT_TRUE(charge.metadata.has_value());
    // When balance_transaction is just an id and not an object, there is no net to read, so the
    // settled amount is unknown and not zero.
    EXPECT_EQ(read_stripe_charge(parse(R"({"balance_transaction":"txn_1"})")).settlement_amount, std::nullopt);

    const auto payout = read_stripe_payout(
        parse(R"({"amount":9771,"currency":"eur","arrival_date":1710460800,"statement_descriptor":"CORV"})"));
    // The arrival time becomes a full timestamp in UTC; it is the draft that reduces it to a day.
    EXPECT_EQ(payout.date, "2024-03-15T00:00:00+00:00");
    EXPECT_EQ(payout.amount, dec("97.71"));
    const auto settlement = read_mollie_settlement(parse(R"({"createdAt":"2024-03-14T08:00:00+00:00"})"));
    EXPECT_EQ(settlement.date, "2024-03-14T08:00:00+00:00");
    // As with paidAt, a settledAt that is present but null blocks createdAt. Here the result is
    // empty text.
    EXPECT_EQ(read_mollie_settlement(parse(R"({"settledAt":null,"createdAt":"x"})")).date, "");
}

TEST(Answers, ErrorTextsQuoteAtMost200CharactersAndCursorsArePercentEncoded) {
    EXPECT_EQ(truncate_for_error(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(truncate_for_error(std::string(201, 'a')), std::string(200, 'a') + "\u2026");
    // 200 accented letters take 400 bytes and are still not cut: the limit counts characters, so a
    // letter is not split in the middle.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(truncate_for_error(accents), accents);
    // Space, plus and slash are encoded and "é" byte by byte, while "-._~" stay as they are. A
    // plus left alone could be read as a space in a query.
    EXPECT_EQ(url_encode("tr a+b/\xC3\xA9-._~"), "tr%20a%2Bb%2F%C3%A9-._~");
    EXPECT_EQ(outbound_http::status_line(500), "500 Internal Server Error");
    EXPECT_EQ(outbound_http::status_line(599), "599 <unknown status code>");
}

TEST(Settings, AConfigurationThatDoesNotDecodeGivesNoAccountsAtAll) {
    // The unknown member "other" is ignored and does not spoil the rest.
    const auto full = booking_config(
        Service::mollie, parse(R"({"bank_mollie_account_id":"1120","fee_account_id":"4311","fee_pattern":"separate",)"
                               R"("default_revenue_account_id":"8000","other":5})"));
    EXPECT_EQ(full.bank_mollie_account_id, "1120");
    EXPECT_EQ(full.fee_pattern, FeePattern::Separate);
    EXPECT_EQ(full.default_revenue_account_id, "8000");

    // A number for a text, an enumeration value in the wrong letter case, a null for an
    // enumeration, and a document that is no object. The second holds a valid 1120, which is
    // dropped all the same: the settings are taken whole or not at all, and the fee pattern falls
    // back to InBooking.
    for (const char* broken : {R"({"bank_mollie_account_id":7,"fee_pattern":"separate"})",
                               R"({"bank_mollie_account_id":"1120","fee_pattern":"Separate"})",
                               R"({"bank_mollie_account_id":"1120","auto_confirm_mode":null})", R"("text")"}) {
        SCOPED_TRACE(broken);
        const auto config = booking_config(Service::mollie, parse(broken));
        EXPECT_EQ(config.bank_mollie_account_id, std::nullopt);
        EXPECT_EQ(config.fee_pattern, FeePattern::InBooking);
    }
    // The second service names its balance account after itself; an object naming the variant works too.
    const auto stripe = booking_config(
        Service::stripe, parse(R"({"bank_stripe_account_id":"1130","fee_pattern":{"separate":null},"x":[]})"));
    // Stripe's balance account lands in the same field as Mollie's, so the drafts read one field
    // for both services.
    EXPECT_EQ(stripe.bank_mollie_account_id, "1130");
    EXPECT_EQ(stripe.fee_pattern, FeePattern::Separate);
    // By position: a missing enumeration takes its default, a missing text fails.
    EXPECT_EQ(booking_config(Service::mollie, parse(R"(["1120","4311"])")).bank_mollie_account_id, std::nullopt);
    EXPECT_EQ(booking_config(Service::mollie, parse(R"(["1120","4311","separate","8000"])")).fee_pattern,
              FeePattern::Separate);

    const auto payout = settlement_config(Service::stripe, parse(R"({"bank_account_id":"1100",)"
                                                                 R"("bank_stripe_account_id":"1130"})"));
    EXPECT_EQ(payout.bank_account_id, "1100");
    EXPECT_EQ(payout.bank_mollie_account_id, "1130");
    EXPECT_EQ(settlement_config(Service::mollie, parse(R"({"bank_account_id":1})")).bank_account_id, std::nullopt);
}

// A certain match: invoice 42 of relation rel_1. What the drafts below take from it is the invoice
// and the relation.
MatchOutcome invoice_match() {
    MatchOutcome outcome;
    outcome.confidence = "high";
    outcome.matched_invoice_id = "42";
    outcome.matched_relation_id = "rel_1";
    outcome.reasons.push_back({"match.reason.metadata_invoice_id", "42"});
    return outcome;
}

MollieBookingConfig accounts(FeePattern pattern) {
    MollieBookingConfig config;
    config.bank_mollie_account_id = "1120";
    config.fee_account_id = "4311";
    config.fee_pattern = pattern;
    config.default_revenue_account_id = "8000";
    return config;
}

// With no settled amount the field stays unset, which differs from a settlement equal to the
// amount. The date lies in the middle of the day, so it falls on the 15th in UTC and in Amsterdam
// alike.
PaymentDraftInput payment(std::optional<std::string> settled) {
    PaymentDraftInput input;
    input.id = "tr_1";
    input.description = "Factuur 2024-001";
    input.date = "2024-03-15T10:11:12+00:00";
    input.amount = dec("100.00");
    if (settled) input.settlement_amount = dec(*settled);
    return input;
}

TEST(PaymentDraft, TheFeeIsBookedInsideOrLeftOutAsTheSettingsSay) {
    // 100.00 paid, 97.71 reaches the balance: the 2.29 fee goes on its own line, and the
    // balance and the fee together credit the receivable of the matched invoice.
    const auto inside =
        payment_draft(Service::mollie, payment("97.71"), invoice_match(), accounts(FeePattern::InBooking));
    // The debits 97.71 and 2.29 add up to the credit of 100.00. The fee line has no relation, and
    // the counter line carries the invoice as matched_transaction_id.
    EXPECT_EQ(suggestion_text(inside),
              "{\"date\":\"2024-03-15\",\"description\":\"Mollie tr_1 \u2014 Factuur 2024-001\",\"lines\":["
              "{\"account_id\":\"1120\",\"debit\":\"97.71\",\"credit\":\"0\",\"description\":\"Mollie payment tr_1\","
              "\"relation_id\":\"rel_1\"},"
              "{\"account_id\":\"4311\",\"debit\":\"2.29\",\"credit\":\"0\",\"description\":\"Mollie-fee tr_1\"},"
              "{\"account_id\":\"13000\",\"debit\":\"0\",\"credit\":\"100.00\",\"description\":\"Incasso factuur via "
              "Mollie tr_1\",\"relation_id\":\"rel_1\",\"matched_transaction_id\":\"42\"}],\"issues\":[]}");

    // Where the invoice's receivable is known, the counter line lies on its open item: its account,
    // relation and number.
    const auto on_item = payment_draft(Service::mollie, payment("97.71"), invoice_match(),
                                       accounts(FeePattern::InBooking), PaidInvoice{"13010", "rel_9", "F-9"});
    ASSERT_EQ(on_item.lines.size(), 3u);
    EXPECT_EQ(on_item.lines[2].account_id, "13010");
    // The relation of the open item replaces the outcome's rel_1, so that the counter line settles
    // the item it lies on.
    EXPECT_EQ(on_item.lines[2].relation_id, "rel_9");
    EXPECT_EQ(on_item.lines[2].matched_transaction_id, "42");
    EXPECT_EQ(on_item.lines[2].matched_invoice_ref, "F-9");
    EXPECT_TRUE(suggestion_text(on_item).ends_with(
        R"("relation_id":"rel_9","matched_transaction_id":"42","matched_invoice_ref":"F-9"}],"issues":[]})"))
        << suggestion_text(on_item);
    const auto no_relation = payment_draft(Service::mollie, payment("97.71"), invoice_match(),
                                           accounts(FeePattern::InBooking), PaidInvoice{"13000", std::nullopt});
    // The open item names no relation, so the outcome's relation is used.
    EXPECT_EQ(no_relation.lines[2].relation_id, "rel_1");
    // A shop order's clearing line is its open item as well.
    const auto clearing = payment_draft(Service::mollie, payment("97.71"), invoice_match(),
                                        accounts(FeePattern::InBooking), PaidInvoice{"11500", std::nullopt});
    EXPECT_EQ(clearing.lines[2].account_id, "11500");
    // A match whose line is the provider balance itself (an earlier payment of the amount) would
    // cancel the payment on its own balance: it goes on the debtors with the outcome's relation.
    const auto own_balance = payment_draft(Service::mollie, payment("97.71"), invoice_match(),
                                           accounts(FeePattern::InBooking), PaidInvoice{"1120", "rel_9"});
    EXPECT_EQ(own_balance.lines[2].account_id, "13000");
    EXPECT_EQ(own_balance.lines[2].relation_id, "rel_1");

    // Booked separately: the balance takes the gross amount and no fee line appears.
    const auto apart =
        payment_draft(Service::mollie, payment("97.71"), invoice_match(), accounts(FeePattern::Separate));
    ASSERT_EQ(apart.lines.size(), 2u);
    // The fee is still inside the balance at this point: 100.00 is debited there although 97.71
    // was settled, leaving 2.29 to be booked apart.
    EXPECT_EQ(apart.lines[0].debit.to_string(), "100.00");
    EXPECT_EQ(apart.lines[1].credit.to_string(), "100.00");

    // No fee when nothing was settled apart or the settlement is not below the amount.
    for (const std::optional<std::string>& settled :
         {std::optional<std::string>(), std::optional<std::string>("100.00"), std::optional<std::string>("101.00")}) {
        const auto draft =
            payment_draft(Service::mollie, payment(settled), invoice_match(), accounts(FeePattern::InBooking));
        ASSERT_EQ(draft.lines.size(), 2u);
        EXPECT_EQ(draft.lines[0].debit.to_string(), "100.00");
    }

    // A fee that cannot be added back exactly at the decimal's limits is not split off.
    auto extreme = payment(std::nullopt);
    // The largest decimal less the smallest step needs more digits than a decimal holds. The fee
    // would be rounded and the debits would no longer equal the credit, so the whole amount goes
    // to the balance.
    extreme.amount = dec("79228162514264337593543950335");
    extreme.settlement_amount = dec("0.0000000000000000000000000001");
    const auto whole = payment_draft(Service::mollie, extreme, invoice_match(), accounts(FeePattern::InBooking));
    ASSERT_EQ(whole.lines.size(), 2u);
    EXPECT_EQ(whole.lines[0].debit, extreme.amount);

    // Without a fee account the fee goes to the bank charges every shipped chart holds.
    auto no_fee_account = accounts(FeePattern::InBooking);
    no_fee_account.fee_account_id.reset();
    EXPECT_EQ(payment_draft(Service::mollie, payment("97.71"), invoice_match(), no_fee_account).lines[1].account_id,
              "47000");
}

TEST(PaymentDraft, WithoutAnInvoiceTheRevenueAccountOrAnIssueTakesTheCounterLine) {
    // Without a match the credit goes to the default revenue account 8000 and says in its
    // description that no invoice was found. The wording follows the service, here Stripe, while
    // the accounts stay those of the settings.
    const auto revenue = payment_draft(Service::stripe, payment("97.71"), no_match(), accounts(FeePattern::InBooking));
    ASSERT_EQ(revenue.lines.size(), 3u);
    EXPECT_EQ(revenue.description, "Stripe tr_1 \u2014 Factuur 2024-001");
    EXPECT_EQ(revenue.lines[0].description, "Stripe payment tr_1");
    EXPECT_EQ(revenue.lines[1].description, "Stripe-fee tr_1");
    EXPECT_EQ(revenue.lines[2].account_id, "8000");
    EXPECT_EQ(revenue.lines[2].description, "Stripe payment tr_1 (geen factuur-match)");
    EXPECT_FALSE(revenue.lines[2].matched_transaction_id.has_value());
    EXPECT_TRUE(revenue.issues.empty());

    auto no_revenue = accounts(FeePattern::InBooking);
    no_revenue.default_revenue_account_id.reset();
    const auto missing = payment_draft(Service::mollie, payment("97.71"), no_match(), no_revenue);
    // The balance and fee lines remain without a credit against them, and the issue names the
    // setting that is missing.
    EXPECT_EQ(missing.lines.size(), 2u);
    EXPECT_EQ(missing.issues, std::vector<std::string>{"integrations.draft.issue.revenue_missing"});

    MollieBookingConfig nothing;
    const auto bare = payment_draft(Service::mollie, payment(std::nullopt), no_match(), nothing);
    // Without a balance account no line is made at all, and this is the one issue reported
    // although the revenue account is missing too.
    EXPECT_TRUE(bare.lines.empty());
    EXPECT_EQ(bare.issues, std::vector<std::string>{"integrations.draft.issue.bank_mollie_missing"});

    auto undescribed = payment(std::nullopt);
    undescribed.description.clear();
    undescribed.date.clear();
    const auto plain = payment_draft(Service::mollie, undescribed, no_match(), nothing);
    // The separator stays when there is no description, and an empty date stays empty and is not
    // replaced by today's.
    EXPECT_EQ(plain.description, "Mollie tr_1 \u2014 ");
    EXPECT_EQ(plain.date, "");
}

TEST(PayoutDraft, MovesTheBalanceToTheBankOrNamesTheFirstMissingAccount) {
    // The bank account comes first and the provider's balance second. The draft debits the one and
    // credits the other.
    MollieSettlementConfig config{"1100", "1120"};
    const auto draft =
        payout_draft(Service::mollie, "stl_1", "ref STL-42", dec("97.71"), "2024-03-14T08:00:00+00:00", config);
    EXPECT_EQ(suggestion_text(draft),
              "{\"date\":\"2024-03-14\",\"description\":\"Mollie payout stl_1 \u2014 ref STL-42\",\"lines\":["
              "{\"account_id\":\"1100\",\"debit\":\"97.71\",\"credit\":\"0\",\"description\":\"Mollie payout stl_1\"},"
              "{\"account_id\":\"1120\",\"debit\":\"0\",\"credit\":\"97.71\",\"description\":\"Saldo Mollie naar bank "
              "(stl_1)\"}],\"issues\":[]}");
    EXPECT_EQ(payout_draft(Service::stripe, "po_1", "ref X", dec("1"), "", config).lines[1].description,
              "Saldo Stripe naar bank (po_1)");
    // Both accounts are missing here, and the bank account is the one named.
    EXPECT_EQ(payout_draft(Service::mollie, "stl_1", "r", dec("1"), "", {}).issues,
              std::vector<std::string>{"integrations.draft.issue.bank_account_missing"});
    EXPECT_EQ(payout_draft(Service::mollie, "stl_1", "r", dec("1"), "", {"1100", std::nullopt}).issues,
              std::vector<std::string>{"integrations.draft.issue.bank_mollie_missing"});
    // A reason without a detail is written as null and not left out, and quotes inside a detail
    // are escaped.
    EXPECT_EQ(match_reasons_text({{"a", std::nullopt}, {"b", "x\"y"}}),
              R"([{"i18n_key":"a","detail":null},{"i18n_key":"b","detail":"x\"y"}])");
}

// A draft is dated on the day its payment fell in the books' time zone: a card payment at 00:30 in
// Amsterdam is booked on that day, not on the UTC day before it, also at a month's or year's end.
// A text that reads as no date is kept (cut to ten bytes), for the confirmation to refuse.
TEST(PaymentDraft, IsDatedOnTheBooksDayOfItsPayment) {
    // The time as the service writes it, and the day expected on the draft.
    struct Case {
        const char* written;
        const char* date;
    };
    // Amsterdam is one hour ahead of UTC in winter and two in summer: 23:30 on 30 November becomes
    // 00:30 on 1 December, and 22:30 on 31 July becomes 00:30 on 1 August. 22:59:59 in winter is
    // still the same day. A time with its own offset is converted from that offset, and one
    // without an offset is taken as local. The day in "2024-03-1" is padded to two digits.
    const Case cases[] = {
        {"2026-11-30T23:30:00+00:00", "2026-12-01"},
        {"2026-12-31T23:30:00Z", "2027-01-01"},
        {"2026-11-30T22:59:59Z", "2026-11-30"},
        {"2026-07-31T22:30:00Z", "2026-08-01"},
        {"2026-12-01T00:30:00+01:00", "2026-12-01"},
        {"2026-12-01T00:30:00", "2026-12-01"},
        {"2024-03-1", "2024-03-01"},
        {"2024-03-14", "2024-03-14"},
        {"gisteren om twaalf uur", "gisteren o"},
        {"", ""},
    };
    const MollieBookingConfig config = accounts(FeePattern::InBooking);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(draft_date(c.written), c.date);
        auto paid = payment(std::nullopt);
        paid.date = c.written;
        // Payment and payout drafts must give the same day as draft_date() itself, so both kinds
        // of booking follow one rule.
        EXPECT_EQ(payment_draft(Service::mollie, paid, no_match(), config).date, c.date);
        EXPECT_EQ(payout_draft(Service::mollie, "stl_1", "r", dec("1"), c.written, {"1100", "1120"}).date, c.date);
    }
}

}  // namespace
