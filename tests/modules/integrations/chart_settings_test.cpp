// Saving an integration judges the accounts its settings book on against the company's chart,
// through the whole API with every provider the modules offer: a payment service's or a shop's
// account member naming an account the chart lacks is refused with the member and the account,
// at creation and at a change, and nothing is stored; settings the chart holds are saved.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/integrations_api.hpp"

namespace {

// Runs the integrations API for one company with a known chart and compares each answer with what
// the database then holds. create posts a new integration, and stored_rows reads back the
// company's integration and audit counts, so a test can show that a refusal left both as they
// were. The first test runs a table of creations against the one company; the second creates an
// integration and then changes it twice.
class SettingsAgainstTheChart : public test_support::IntegrationsApiTest {
protected:
    SettingsAgainstTheChart() {
        company_from("t-zorg", "zorg");  // no VAT account, no 11200, no 4700
    }

    // The arguments are ordered_json so that members go out in the order a test writes them, which
    // lets a case send its accounts in another order than the refusal lists them.
    Call create(const std::string& provider, const nlohmann::ordered_json& credentials,
                const nlohmann::ordered_json& config) {
        // The provider's kind doubles as the integration's name, which is why the change test
        // still expects the name shopify after its refused rename.
        const nlohmann::ordered_json body = {
            {"provider", provider}, {"name", provider}, {"credentials", credentials}, {"config", config}};
        return send("POST", "/api/v1/integrations?company_id=t-zorg", body.dump());
    }

    // Gives both counts as one text, such as 1/2 for one integration with two audit rows, so a
    // single comparison covers both tables. Audit rows whose action does not start with
    // "integration." are left out.
    std::string stored_rows() {
        return text(
            "SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM audit_log WHERE company_id = ?1 AND action "
            "LIKE 'integration.%') FROM integrations WHERE company_id = ?1",
            "t-zorg");
    }
};

TEST_F(SettingsAgainstTheChart, AnAccountMemberTheChartDoesNotHoldIsRefusedWhenSaved) {
    const nlohmann::ordered_json shop_key = {{"access_token", "shpat_1"}};
    const nlohmann::ordered_json woo_keys = {{"consumer_key", "ck_1"}, {"consumer_secret", "cs_1"}};
    const nlohmann::ordered_json mollie_key = {{"api_key", "live_1"}};
    const nlohmann::ordered_json stripe_key = {{"secret_key", "sk_live_1"}};
    struct Case {
        const char* name;
        std::string provider;
        nlohmann::ordered_json credentials;
        nlohmann::ordered_json config;
        std::string params;  // the refusal's error_params; "" when saved
    };
    // In the second case the config names the VAT account before the turnover account, yet the
    // refusal has turnover first. Members and accounts are each joined with commas in the same
    // order, so 8000 belongs to default_revenue_account_id and 15010 to vat_account_id.
    const Case cases[] = {
        {"a shop's VAT on 15010",
         "shopify",
         shop_key,
         {{"shop_domain", "mijnwinkel.myshopify.com"},
          {"bank_webshop_account_id", "11000"},
          {"default_revenue_account_id", "80000"},
          {"vat_account_id", "15010"}},
         R"({"reason":"account_missing","member":"vat_account_id","account":"15010"})"},
        {"a shop's turnover mistyped and its VAT on 15010, both named in the form's order",
         "woocommerce",
         woo_keys,
         {{"shop_url", "https://www.mijnwinkel.nl"},
          {"vat_account_id", "15010"},
          {"bank_webshop_account_id", "11000"},
          {"default_revenue_account_id", "8000"}},
         R"({"reason":"account_missing","member":"default_revenue_account_id,vat_account_id",)"
         R"("account":"8000,15010"})"},
        {"a low-rate turnover account the chart lacks",
         "woocommerce",
         woo_keys,
         {{"shop_url", "https://www.mijnwinkel.nl"}, {"low_rate_revenue_account_id", "80010"}},
         R"({"reason":"account_missing","member":"low_rate_revenue_account_id","account":"80010"})"},
        {"a Mollie balance the chart lacks",
         "mollie",
         mollie_key,
         {{"bank_mollie_account_id", "11200"}, {"bank_account_id", "11000"}, {"fee_account_id", "47000"}},
         R"({"reason":"account_missing","member":"bank_mollie_account_id","account":"11200"})"},
        {"a Stripe fee account mistyped",
         "stripe",
         stripe_key,
         {{"bank_stripe_account_id", "12000"}, {"fee_account_id", "4700"}, {"default_revenue_account_id", "80000"}},
         R"({"reason":"account_missing","member":"fee_account_id","account":"4700"})"},
        {"an empty text names an account no chart holds",
         "stripe",
         stripe_key,
         {{"bank_stripe_account_id", "12000"}, {"bank_account_id", ""}},
         R"({"reason":"account_missing","member":"bank_account_id","account":""})"},
        // Saved: every account named is the chart's; one left out or null names none.
        {"a shop on the chart's own accounts, no VAT account named",
         "shopify",
         shop_key,
         {{"shop_domain", "mijnwinkel.myshopify.com"},
          {"bank_webshop_account_id", "11000"},
          {"default_revenue_account_id", "80000"},
          {"vat_account_id", nullptr}},
         ""},
        {"Mollie on the chart's own accounts",
         "mollie",
         mollie_key,
         {{"bank_mollie_account_id", "12000"},
          {"bank_account_id", "11000"},
          {"fee_account_id", "47000"},
          {"default_revenue_account_id", "80100"}},
         ""},
    };
    // The cases share one company and nothing is removed between them, so the expected counts
    // build up: 0/0 through the six refusals, then 1/1 and 2/2 after the two saves. Counting here
    // keeps the totals right when cases are added or moved.
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Call created = create(c.provider, c.credentials, c.config);
        if (c.params.empty()) {
            EXPECT_EQ(created.status, 200) << created.body;
            ++saved;
        } else {
            EXPECT_EQ(created.status, 400) << created.body;
            EXPECT_EQ(created.json["error_key"], "error.integrations.config");
            // Compared as text, so the order of the members in error_params counts as well as
            // their values.
            EXPECT_EQ(created.json["error_params"].dump(), c.params);
        }
        // Nothing stored of a refusal, and no audit row.
        EXPECT_EQ(stored_rows(), std::to_string(saved) + "/" + std::to_string(saved));
    }
}

TEST_F(SettingsAgainstTheChart, AChangeToAnAccountTheChartDoesNotHoldIsNotSaved) {
    const Call created = create("shopify", {{"access_token", "shpat_1"}},
                                {{"shop_domain", "mijnwinkel.myshopify.com"}, {"bank_webshop_account_id", "11000"}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json["id"];
    const std::string update = "/api/v1/integrations/update?company_id=t-zorg&id=" + id;
    // Joins the settings and the time of the last change, so one later comparison shows that
    // neither was touched.
    const std::string before = text("SELECT config_json || updated_at FROM integrations WHERE id = ?1", id);

    // The request carries a new name and the bank account already stored beside the one missing
    // account, so it shows that a single bad member holds back the whole change.
    const Call refused = send("POST", update,
                              R"({"name":"Webwinkel","config":{"shop_domain":"mijnwinkel.myshopify.com",)"
                              R"("bank_webshop_account_id":"11000","vat_account_id":"15010"}})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json["error_params"].dump(),
              R"({"reason":"account_missing","member":"vat_account_id","account":"15010"})");
    EXPECT_EQ(text("SELECT name FROM integrations WHERE id = ?1", id), "shopify");
    EXPECT_EQ(text("SELECT config_json || updated_at FROM integrations WHERE id = ?1", id), before);
    EXPECT_EQ(stored_rows(), "1/1");

    // Changed to an account the chart holds, the settings are saved.
    const Call changed = send("POST", update,
                              R"({"config":{"shop_domain":"mijnwinkel.myshopify.com",)"
                              R"("bank_webshop_account_id":"12000"}})");
    EXPECT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json["config"]["bank_webshop_account_id"], "12000");
    // The integration is changed in place, so its count stays 1, while the saved change adds a
    // second audit row to the creation's.
    EXPECT_EQ(stored_rows(), "1/2");
}

}  // namespace
