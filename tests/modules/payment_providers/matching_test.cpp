// Matching a received payment to what a customer owes the company: each rule, the order in which
// they are tried, a booking with two receivables, the relation the metadata names, a paid item,
// and the company boundary.

#include <gtest/gtest.h>

#include "books_fixture.hpp"
#include "modules/payment_providers/matching.hpp"

namespace {

using namespace integrations;
using namespace integrations::payments;

class Matching : public payments_test::BooksTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BooksTest::SetUp());
        relation("acme", "rel_1");
        relation("acme", "rel_2");
        // Sale 42 of acme holds two receivables: 2024-002 of rel_1 and 2024-003 of rel_2.
        book("acme", 42, "2024-03-01",
             {{"121.00", "Debit", "rel_1", "2024-002"}, {"60.50", "Debit", "rel_2", "2024-003"}});
        // Sale 43: a receivable without a number or relation.
        book("acme", 43, "2024-03-01", {{"100.004"}});
        // Invoice 999 exists only in the other company.
        book("other", 999, "2024-03-01", {{"55.00", "Debit", std::nullopt, "2024-777"}});
    }

    MatchOutcome match(std::optional<std::string> metadata, std::string description, std::string amount,
                       std::optional<std::string> date) {
        PaymentMatchInput input;
        input.external_id = "tr_1";
        input.currency = "EUR";
        input.description = std::move(description);
        input.amount = *core::Decimal::parse(amount);
        if (metadata) input.metadata = json::Value::parse(*metadata);
        input.date = std::move(date);
        return match_payment(*pool_, "acme", input).outcome;
    }

    static std::string summary(const MatchOutcome& outcome) {
        std::string text = outcome.confidence + "|" + outcome.matched_invoice_id.value_or("-") + "|" +
                           outcome.matched_relation_id.value_or("-");
        for (const auto& reason : outcome.reasons) text += "|" + reason.i18n_key + ":" + reason.detail.value_or("-");
        return text;
    }
};

TEST_F(Matching, EachRuleFiresInItsTurn) {
    struct Case {
        const char* name;
        std::optional<std::string> metadata;
        std::string description;
        std::string amount;
        std::optional<std::string> date;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"metadata booking with two receivables picks neither by itself", R"({"invoice_id":"0042"})", "", "1",
         std::nullopt, "none|-|-|match.reason.no_match:-"},
        {"metadata booking and relation, leading zeros kept in the detail",
         R"({"invoice_id":"0042","relation_id":"rel_2"})", "", "1", std::nullopt,
         "high|42|rel_2|match.reason.metadata_invoice_id:0042"},
        {"metadata booking and the description's number", R"({"invoice_id":"42"})", "Factuur 2024-003", "1",
         std::nullopt, "high|42|rel_2|match.reason.metadata_invoice_id:42"},
        {"metadata booking whose one receivable names no relation", R"({"invoice_id":"43"})", "", "1", std::nullopt,
         "medium|43|-|match.reason.metadata_invoice_id:43"},
        {"metadata invoice as a number is no invoice id", R"({"invoice_id":42})", "", "1", std::nullopt,
         "none|-|-|match.reason.no_match:-"},
        {"metadata invoice of another company falls through to the relation",
         R"({"invoice_id":"999",)"
         R"("relation_id":"rel_1"})",
         "", "1", std::nullopt, "medium|-|rel_1|match.reason.metadata_relation_id:rel_1"},
        {"metadata invoice that is no integer", R"({"invoice_id":"INV-42"})", "", "1", std::nullopt,
         "none|-|-|match.reason.no_match:-"},
        {"metadata relation unknown", R"({"relation_id":"rel_9"})", "", "1", std::nullopt,
         "none|-|-|match.reason.no_match:-"},
        {"invoice number in the description: that receivable of the two", R"(null)",
         "Betaling caf\xC3\xA9 factuur 2024-003", "1", std::nullopt,
         "high|42|rel_2|match.reason.invoice_number_in_description:2024-003"},
        {"a number of another relation than the metadata's is no match", R"({"relation_id":"rel_1"})",
         "Factuur 2024-003", "1", std::nullopt, "medium|-|rel_1|match.reason.metadata_relation_id:rel_1"},
        {"only the first number of the description is tried", std::nullopt, "Factuur 2024-001 en 2024-002", "1",
         std::nullopt, "none|-|-|match.reason.no_match:-"},
        {"the other company's invoice number is not seen", std::nullopt, "Factuur 2024-777", "55.00", std::nullopt,
         "none|-|-|match.reason.no_match:-"},
        {"one amount and date candidate within half a cent and 14 days", std::nullopt, "", "100.00",
         "2024-03-15T09:00:00+00:00", "medium|43|-|match.reason.amount_and_date:-"},
        {"of two receivables the one of the amount, with its relation", std::nullopt, "", "60.50", "2024-03-02",
         "medium|42|rel_2|match.reason.amount_and_date:-"},
        {"15 days away is no candidate", std::nullopt, "", "100.00", "2024-03-16", "none|-|-|match.reason.no_match:-"},
        {"without a date the amount alone matches nothing", std::nullopt, "", "100.00", std::nullopt,
         "none|-|-|match.reason.no_match:-"},
        {"the turnover's credit of the amount is no candidate", std::nullopt, "", "181.50", "2024-03-01",
         "none|-|-|match.reason.no_match:-"},
        {"half a cent away, exactly, is no candidate", std::nullopt, "", "100.009", "2024-03-01",
         "none|-|-|match.reason.no_match:-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(match(c.metadata, c.description, c.amount, c.date)), c.expected);
    }
}

TEST_F(Matching, SeveralCandidatesGiveLowConfidenceCountingAtMostTen) {
    for (std::int64_t id = 100; id < 112; ++id) book("acme", id, "2024-06-10", {{"25.00"}});
    EXPECT_EQ(summary(match(std::nullopt, "", "25", "2024-06-01")),
              "low|-|-|match.reason.multiple_amount_candidates:10");
    book("acme", 200, "2024-09-10", {{"30.00", "Debit", "rel_1"}, {"30.00", "Debit", "rel_2"}});
    // One transaction with two qualifying lines of different relations counts twice.
    EXPECT_EQ(summary(match(std::nullopt, "", "30.00", "2024-09-10")),
              "low|-|-|match.reason.multiple_amount_candidates:2");
}

TEST_F(Matching, AnItemPaidInFullIsMatchedNoMore) {
    // 2024-002 paid on the bank: its number and its amount find nothing; half of 2024-003 paid
    // leaves 30.25 open, which its number and that amount still find.
    exec("INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'BNK', 'Bank', 'Bank')");
    exec(
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) VALUES "
        "('acme', 50, 'BNK', 'Ontvangen', 1, 2024, '2024-03-05')");
    exec(
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, "
        "amount, debit_credit, relation_id, invoice_ref) VALUES ('acme', 50, 1, '1300', '2024-03-05', 'l', '121.00', "
        "'Credit', 'rel_1', '2024-002'), ('acme', 50, 2, '1300', '2024-03-05', 'l', '30.25', 'Credit', 'rel_2', "
        "'2024-003')");
    EXPECT_EQ(summary(match(std::nullopt, "Factuur 2024-002", "121.00", "2024-03-05")),
              "none|-|-|match.reason.no_match:-");
    EXPECT_EQ(summary(match(std::nullopt, "Factuur 2024-003", "30.25", "2024-03-05")),
              "high|42|rel_2|match.reason.invoice_number_in_description:2024-003");
}

TEST(IntegerText, OnlyASignAndDigitsWithoutOverflowAreAnInteger) {
    EXPECT_EQ(parse_integer_text("42"), 42);
    EXPECT_EQ(parse_integer_text("+7"), 7);
    EXPECT_EQ(parse_integer_text("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    for (const char* refused : {"", "+", " 1", "1 ", "9223372036854775808", "1e3", "0x10"}) {
        EXPECT_EQ(parse_integer_text(refused), std::nullopt) << refused;
    }
}

}  // namespace
