// The two services' amounts in the company's own currency, and the refunds they report: what a
// payment in another currency counts for (the service's own conversion first, the company's rate
// of the day next, else nothing, so that a person converts it), how refunds and charges paid back
// are read, and the drafts of both.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "books_fixture.hpp"
#include "modules/payment_providers/answers.hpp"
#include "modules/payment_providers/base_amounts.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "support/values.hpp"

namespace currency_refunds {

using namespace integrations;
using namespace integrations::payments;
using test_support::dec;

class BaseAmountsTest : public payments_test::BooksTest {
protected:
    void SetUp() override {
        payments_test::BooksTest::SetUp();
        exec(
            "INSERT INTO exchange_rates (from_currency, to_currency, rate, date) VALUES ('USD', 'EUR', '0.9', "
            "'2026-12-01')");
        exec("INSERT INTO settings (company_id, key, value) VALUES ('other', 'base_currency', 'USD')");
    }

    // "gross/settled foreign", "-" for what is none.
    std::string shown(std::string_view company, const ServiceAmounts& amounts) {
        const BaseAmounts base = in_base_currency(*pool_, company, amounts);
        return (base.gross ? base.gross->to_string() : "-") + "/" + (base.settled ? base.settled->to_string() : "-") +
               " " + (base.foreign.empty() ? "-" : base.foreign);
    }
};

TEST_F(BaseAmountsTest, AForeignPaymentCountsAsTheServiceSettledItElseAtTheCompanysRateElseForNothing) {
    const auto given = [](std::string amount, std::string currency, std::optional<std::string> gross,
                          std::optional<std::string> net, std::string settled_in, std::string day) {
        ServiceAmounts amounts{dec(amount), currency, std::nullopt, std::nullopt, settled_in, day};
        if (gross) amounts.settlement_gross = dec(*gross);
        if (net) amounts.settlement_amount = dec(*net);
        return amounts;
    };
    struct Case {
        const char* name;
        const char* company;
        ServiceAmounts amounts;
        const char* expected;
    };
    const Case cases[] = {
        {"euros, the fee out of the settlement", "acme",
         given("100.00", "EUR", std::nullopt, "97.50", "EUR", "2026-12-03"), "100.00/97.50 -"},
        {"Stripe's lower-case code", "acme", given("10.50", "eur", "10.50", "10.21", "eur", ""), "10.50/10.21 -"},
        {"euros settled in pounds: no fee can be told", "acme",
         given("100.00", "EUR", std::nullopt, "85.00", "GBP", "2026-12-03"), "100.00/- -"},
        {"dollars Mollie settled as euros: that is the whole", "acme",
         given("110.00", "USD", std::nullopt, "100.00", "EUR", "2026-12-03"), "100.00/100.00 USD 110.00"},
        {"dollars Stripe's balance holds as euros, its fee inside", "acme",
         given("132.00", "usd", "121.00", "118.00", "eur", "2026-12-04"), "121.00/118.00 USD 132.00"},
        {"dollars without a euro figure: the rate of the day", "acme",
         given("110.00", "USD", std::nullopt, std::nullopt, "", "2026-12-03"), "99.00/- USD 110.00"},
        {"dollars settled in dollars: the rate of the day, no fee", "acme",
         given("110.00", "USD", std::nullopt, "107.00", "USD", "2026-12-03"), "99.00/- USD 110.00"},
        {"before the first rate", "acme", given("110.00", "USD", std::nullopt, std::nullopt, "", "2026-11-30"),
         "-/- USD 110.00"},
        {"a currency without a rate", "acme", given("50.00", "GBP", std::nullopt, std::nullopt, "", "2026-12-03"),
         "-/- GBP 50.00"},
        {"no day to take a rate of", "acme", given("110.00", "USD", std::nullopt, std::nullopt, "", ""),
         "-/- USD 110.00"},
        {"a company kept in dollars", "other", given("110.00", "usd", std::nullopt, "107.00", "", "2026-12-03"),
         "110.00/107.00 -"},
        {"euros to it: the inverse of the dollars' rate, to 8 places", "other",
         given("100.00", "EUR", std::nullopt, std::nullopt, "", "2026-12-03"), "111.11/- EUR 100.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.company, c.amounts), c.expected) << c.name;
}

json::Value parsed(std::string_view text) { return parse_answer(text).value(); }

TEST(RefundAnswers, RefundsAndChargesPaidBackAreReadInTheBalancesOwnCurrency) {
    const auto mollie = read_mollie_refund(parsed(
        R"({"id":"re_1","amount":{"currency":"USD","value":"11.00"},"status":"refunded","createdAt":"2026-06-05T10:00:00+00:00",)"
        R"("description":"Creditnota C1","paymentId":"tr_3","settlementAmount":{"currency":"EUR","value":"-10.00"}})"));
    EXPECT_EQ(mollie.amount, dec("11.00"));
    EXPECT_EQ(mollie.currency, "USD");
    EXPECT_EQ(mollie.settlement_amount, dec("10.00"));
    EXPECT_EQ(mollie.settlement_currency, "EUR");
    EXPECT_EQ(mollie.payment_id, "tr_3");
    EXPECT_EQ(mollie.date, "2026-06-05T10:00:00+00:00");
    EXPECT_EQ(mollie.description, "Creditnota C1");

    const auto stripe = read_stripe_refund(
        parsed(R"({"id":"re_7","amount":1000,"currency":"jpy","charge":{"id":"ch_7"},"created":1796119200,)"
               R"("balance_transaction":{"amount":-645,"currency":"eur"}})"));
    EXPECT_EQ(stripe.amount.to_string(), "1000");
    EXPECT_EQ(stripe.settlement_amount, dec("6.45"));
    EXPECT_EQ(stripe.payment_id, "ch_7");
    EXPECT_EQ(stripe.date, "2026-12-01");
    EXPECT_EQ(read_stripe_refund(parsed(R"({"charge":"ch_8"})")).payment_id, "ch_8");

    // A charge in yen that the balance holds in euro cents.
    const auto yen = read_stripe_charge(
        parsed(R"({"amount":1000,"currency":"jpy","balance_transaction":{"amount":645,"net":620,"currency":"eur"}})"));
    EXPECT_EQ(yen.settlement_gross, dec("6.45"));
    EXPECT_EQ(yen.settlement_amount, dec("6.20"));
    EXPECT_EQ(yen.settlement_currency, "eur");
    // Paid back in full: Stripe's flag, or what it paid back reaching the amount; part is not.
    EXPECT_TRUE(read_stripe_charge(parsed(R"({"amount":500,"refunded":true})")).refunded);
    EXPECT_TRUE(read_stripe_charge(parsed(R"({"amount":500,"amount_refunded":500})")).refunded);
    EXPECT_FALSE(read_stripe_charge(parsed(R"({"amount":500,"amount_refunded":200})")).refunded);
    EXPECT_FALSE(read_stripe_charge(parsed(R"({"amount":0,"amount_refunded":0})")).refunded);
    EXPECT_EQ(read_mollie_payment(parsed(R"({"amountRefunded":{"value":"20.00","currency":"EUR"}})")).refunded,
              dec("20.00"));
}

MollieBookingConfig refund_accounts() {
    MollieBookingConfig config;
    config.bank_mollie_account_id = "1120";
    config.default_revenue_account_id = "8000";
    return config;
}

PaymentDraftInput paid_back(std::string amount) {
    PaymentDraftInput input;
    input.id = "re_1";
    input.description = "Creditnota C1";
    input.date = "2026-06-05T10:00:00+00:00";
    input.amount = dec(amount);
    return input;
}

std::string lines_of(const SuggestedBooking& draft) {
    std::string out;
    for (const SuggestedLine& line : draft.lines) {
        out += line.account_id + " " + line.debit.to_string() + "/" + line.credit.to_string() + " " +
               line.relation_id.value_or("-") + " " + line.matched_transaction_id.value_or("-") + " " +
               line.matched_invoice_ref.value_or("-") + " " + line.description + "; ";
    }
    for (const std::string& issue : draft.issues) out += issue + "; ";
    return out;
}

TEST(RefundDraft, MoneyPaidBackLeavesTheBalanceAndLessensWhatTheCompanyOwed) {
    MatchOutcome matched;
    matched.confidence = "high";
    matched.matched_invoice_id = "6";
    matched.matched_relation_id = "R1";
    EXPECT_EQ(
        lines_of(refund_draft(Service::mollie, paid_back("60.50"), matched, refund_accounts(),
                              PaidInvoice{"13000", "R1", "C1"})),
        "1120 0/60.50 R1 - - Mollie refund re_1; 13000 60.50/0 R1 6 C1 Terugbetaling creditnota via Mollie re_1; ");
    // Nothing the company owes matched: the revenue account, to be looked at.
    EXPECT_EQ(lines_of(refund_draft(Service::stripe, paid_back("25.00"), no_match(), refund_accounts())),
              "1120 0/25.00 - - - Stripe refund re_1; 8000 25.00/0 - - - Stripe refund re_1 (geen creditnota-match); ");
    MollieBookingConfig no_revenue = refund_accounts();
    no_revenue.default_revenue_account_id.reset();
    EXPECT_EQ(lines_of(refund_draft(Service::mollie, paid_back("25.00"), no_match(), no_revenue)),
              "1120 0/25.00 - - - Mollie refund re_1; integrations.draft.issue.revenue_missing; ");
    // In another currency and not converted: no lines until a person converts it.
    PaymentDraftInput foreign = paid_back("0");
    foreign.foreign = "GBP 50.00";
    foreign.unconverted = true;
    EXPECT_EQ(lines_of(refund_draft(Service::mollie, foreign, no_match(), refund_accounts())),
              "integrations.draft.issue.currency_not_converted; ");
    EXPECT_EQ(lines_of(payment_draft(Service::mollie, foreign, no_match(), refund_accounts())),
              "integrations.draft.issue.currency_not_converted; ");
    // A converted one names what was paid on its balance line.
    PaymentDraftInput dollars = paid_back("100.00");
    dollars.foreign = "USD 110.00";
    EXPECT_EQ(lines_of(payment_draft(Service::mollie, dollars, no_match(), refund_accounts())),
              "1120 100.00/0 - - - Mollie payment re_1 (USD 110.00); 8000 0/100.00 - - - Mollie payment re_1 (geen "
              "factuur-match); ");
}

}  // namespace currency_refunds
