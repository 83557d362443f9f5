// What both shops share, without a shop: the paid test, the draft of one order with its missing
// accounts, the reading of each shop's order JSON, the next-page link and the checks of the shop
// addresses taken from the configuration.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/webshops/orders.hpp"
#include "shared/outbound_http.hpp"
#include "support/fake_services.hpp"
#include "support/values.hpp"

namespace {

using namespace integrations;
using namespace integrations::webshops;

using test_support::dec;

WebshopOrder order(std::string total, std::string tax) {
    WebshopOrder out;
    out.external_id = "7";
    out.number = "1001";
    out.created_at = "2024-07-01T10:00:00+02:00";
    out.status = "paid";
    out.customer_name = "Anna de Vries";
    out.total = dec(total);
    out.total_tax = dec(tax);
    return out;
}

// The configured accounts of a company without VAT codes.
ShopAccounts booking_accounts(std::optional<std::string> bank, std::optional<std::string> revenue,
                              std::optional<std::string> vat) {
    return ShopAccounts{
        WebshopBookingConfig{std::move(bank), std::move(revenue), std::move(vat), AutoConfirmMode::Never}, {}, {}};
}

// "account debit credit description" per line.
std::vector<std::string> lines_of(const SuggestedBooking& booking) {
    std::vector<std::string> out;
    for (const SuggestedLine& line : booking.lines) {
        out.push_back(line.account_id + " " + line.debit.to_string() + " " + line.credit.to_string() + " " +
                      line.description);
    }
    return out;
}

TEST(PaidTest, KnowsFiveWordsInAnyCase) {
    for (std::string_view paid : {"paid", "PAID", "Completed", "processing", "fulfilled", "Partially_Refunded"}) {
        EXPECT_TRUE(is_paid_status(paid)) << paid;
    }
    for (std::string_view unpaid :
         {"partially_paid", "authorized", "refunded", "pending", "", "paid ", "p\xC3\xA4id"}) {
        EXPECT_FALSE(is_paid_status(unpaid)) << unpaid;
    }
}

TEST(OrderDraft, BooksTotalRevenueAndVatOrNamesTheOneMissingAccount) {
    struct Case {
        const char* name;
        std::string total, tax;
        ShopAccounts config;
        std::vector<std::string> lines;
        std::vector<std::string> issues;
    };
    const std::vector<Case> cases = {
        {"all three accounts",
         "121.00",
         "21.00",
         booking_accounts("1110", "8000", "1671"),
         {"1110 121.00 0 Order 1001", "8000 0 100.00 Omzet order 1001", "1671 0 21.00 BTW order 1001"},
         {}},
        {"no tax and no VAT account",
         "121.00",
         "0.00",
         booking_accounts("1110", "8000", std::nullopt),
         {"1110 121.00 0 Order 1001", "8000 0 121.00 Omzet order 1001"},
         {}},
        {"negative tax is taken back on the VAT account, so the booking balances",
         "10.00",
         "-1.00",
         booking_accounts("1110", "8000", "1671"),
         {"1110 10.00 0 Order 1001", "8000 0 11.00 Omzet order 1001", "1671 1.00 0 BTW order 1001"},
         {}},
        {"tax without a VAT account",
         "121.00",
         "21.00",
         booking_accounts("1110", "8000", std::nullopt),
         {},
         {"integrations.draft.issue.vat_account_missing"}},
        {"neither bank nor revenue",
         "121.00",
         "21.00",
         booking_accounts(std::nullopt, std::nullopt, std::nullopt),
         {},
         {"integrations.draft.issue.bank_webshop_missing"}},
        {"no revenue",
         "121.00",
         "21.00",
         booking_accounts("1110", std::nullopt, "1671"),
         {},
         {"integrations.draft.issue.revenue_missing"}},
        {"an empty bank account counts as configured",
         "5.00",
         "0",
         booking_accounts("", "8000", std::nullopt),
         {" 5.00 0 Order 1001", "8000 0 5.00 Omzet order 1001"},
         {}},
    };
    for (const Case& c : cases) {
        const SuggestedBooking booking = order_draft(order(c.total, c.tax), c.config);
        EXPECT_EQ(lines_of(booking), c.lines) << c.name;
        EXPECT_EQ(booking.issues, c.issues) << c.name;
        EXPECT_EQ(booking.description, "Webshop order 1001 \xE2\x80\x94 Anna de Vries") << c.name;
    }
}

// An order counts on the day it was placed in Amsterdam: one paid at 00:30 on the first of a
// month belongs to that month, whether the shop writes the time with its offset, in UTC with a
// "Z", or bare in UTC (WooCommerce's "_gmt" members).
TEST(OrderDraft, TakesTheBooksDayOfTheOrderAndNamesAnUnknownCustomer) {
    using core::UnzonedTime;
    struct Case {
        std::string created_at;
        UnzonedTime unzoned;
        std::string date;
    };
    for (const Case& c : std::vector<Case>{{"2024-07-01T10:00:00+02:00", UnzonedTime::books_local, "2024-07-01"},
                                           {"2026-11-30T23:30:00Z", UnzonedTime::books_local, "2026-12-01"},
                                           {"2026-12-31T23:30:00", UnzonedTime::utc, "2027-01-01"},
                                           {"2026-06-30T22:30:00", UnzonedTime::utc, "2026-07-01"},
                                           {"2026-11-30T23:30:00", UnzonedTime::books_local, "2026-11-30"},
                                           {"2024-7-1", UnzonedTime::books_local, "2024-07-01"},
                                           {"", UnzonedTime::books_local, ""},
                                           {"2024-07-0\xC3\xA9xx", UnzonedTime::books_local, "2024-07-0\xC3\xA9xx"}}) {
        WebshopOrder shop_order = order("1", "0");
        shop_order.created_at = c.created_at;
        shop_order.unzoned = c.unzoned;
        shop_order.customer_name.reset();
        const SuggestedBooking booking = order_draft(shop_order, booking_accounts("1110", "8000", std::nullopt));
        EXPECT_EQ(booking.date, c.date) << c.created_at;
        EXPECT_EQ(booking.description, "Webshop order 1001 \xE2\x80\x94 Onbekende klant");
    }
}

TEST(ShopOrders, ShopifyOrdersAreReadFromTheirMembers) {
    struct Case {
        const char* json;
        std::optional<std::string> id, number, customer, total;
    };
    const std::vector<Case> cases = {
        {R"({"id":5,"name":"#1001","customer":{"first_name":"Anna","last_name":"de Vries"},"total_price":"12.10"})",
         "5", "#1001", "Anna de Vries", "12.10"},
        {R"({"id":5,"order_number":1001,"customer":{"first_name":"Anna"}})", "5", "#1001", "Anna", "0"},
        {R"({"id":5,"order_number":1001.5,"customer":{"first_name":" ","last_name":""},"total_price":10.5})", "5", "5",
         std::nullopt, "0"},
        {R"({"id":"123","name":"#1"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"id":9223372036854775808})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"id":1.5})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = shopify_order(json::Value::parse(c.json));
        ASSERT_EQ(read.has_value(), c.id.has_value()) << c.json;
        if (!read) continue;
        EXPECT_EQ(read->external_id, *c.id) << c.json;
        EXPECT_EQ(read->number, *c.number) << c.json;
        EXPECT_EQ(read->customer_name, c.customer) << c.json;
        EXPECT_EQ(read->total, dec(*c.total)) << c.json;
    }
}

TEST(ShopOrders, WooCommerceOrdersAreReadFromTheirMembers) {
    struct Case {
        const char* json;
        std::optional<std::string> id, number, created, customer;
    };
    const std::vector<Case> cases = {
        {R"({"id":17,"number":"1017","date_created_gmt":"2024-07-01T08:00:00","date_created":"x",)"
         R"("billing":{"first_name":"Jan","last_name":"Smit"}})",
         "17", "1017", "2024-07-01T08:00:00", "Jan Smit"},
        {R"({"id":"A-17","date_created":"2024-07-01T10:00:00","billing":{"first_name":"","last_name":""}})", "A-17",
         "A-17", "2024-07-01T10:00:00", std::nullopt},
        {R"({"id":18,"date_created_gmt":null,"date_created":"2024-07-01","billing":{"first_name":" ","last_name":" "}})",
         "18", "18", "", ""},
        {R"({"id":17.5})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"number":"1"})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = woocommerce_order(json::Value::parse(c.json));
        ASSERT_EQ(read.has_value(), c.id.has_value()) << c.json;
        if (!read) continue;
        EXPECT_EQ(read->external_id, *c.id) << c.json;
        EXPECT_EQ(read->number, *c.number) << c.json;
        EXPECT_EQ(read->created_at, *c.created) << c.json;
        EXPECT_EQ(read->customer_name, c.customer) << c.json;
    }
    // The "_gmt" members are read as UTC, the site's local members as the books' own clock.
    const auto gmt = woocommerce_order(json::Value::parse(
        R"({"id":19,"date_created_gmt":"2026-11-30T23:30:00","date_modified_gmt":"2026-12-31T23:10:00",)"
        R"("refunds":[{"id":7,"total":"-12.10"}]})"));
    ASSERT_TRUE(gmt.has_value());
    EXPECT_EQ(gmt->unzoned, core::UnzonedTime::utc);
    ASSERT_EQ(gmt->refunds.size(), 1u);
    EXPECT_EQ(gmt->refunds[0].unzoned, core::UnzonedTime::utc);
    const auto local = woocommerce_order(json::Value::parse(R"({"id":20,"date_created":"2026-11-30T23:30:00"})"));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->unzoned, core::UnzonedTime::books_local);
}

// "rate net tax" per part ("-" for no rate).
std::vector<std::string> parts_of(const std::vector<RateAmount>& parts) {
    std::vector<std::string> out;
    for (const RateAmount& part : parts) {
        out.push_back((part.rate ? part.rate->to_string() : "-") + " " + part.net.to_string() + " " +
                      part.tax.to_string());
    }
    return out;
}

TEST(ShopOrders, PartsByRateAreReadOnlyWhereTheyMakeTheOrdersTotalAndTax) {
    struct Case {
        const char* name;
        bool shopify;
        std::string json;
        std::vector<std::string> parts;
    };
    // Shopify: prices with VAT here, the first item less a discount; shipping at 21 %.
    const std::string shopify_items =
        R"("line_items":[{"price":"66.55","quantity":1,"discount_allocations":[{"amount":"6.05"}],)"
        R"("tax_lines":[{"price":"10.50","rate":0.21}]},{"price":"10.90","quantity":2,)"
        R"("tax_lines":[{"price":"1.80","rate":0.09},{"price":"0.00","rate":0.21}]}],)"
        R"("shipping_lines":[{"price":"5.99","tax_lines":[{"price":"1.04","rate":0.21}]}])";
    const std::string woo_rates = R"("tax_lines":[{"rate_id":1,"rate_percent":21},{"rate_id":2,"rate_percent":9}],)";
    const std::vector<Case> cases = {
        {"shopify with VAT in its prices",
         true,
         R"({"id":1,"taxes_included":true,"total_price":"88.29","total_tax":"13.34",)" + shopify_items + "}",
         {"21 50.00 10.50", "9 20.00 1.80", "21 4.95 1.04"}},
        {"shopify with VAT on top",
         true,
         R"({"id":1,"total_price":"60.50","total_tax":"10.50","line_items":[{"price":"50.00","quantity":1,)"
         R"("tax_lines":[{"price":"10.50","rate":0.21}]}]})",
         {"21 50.00 10.50"}},
        {"shopify parts short of the total",
         true,
         R"({"id":1,"taxes_included":true,"total_price":"90.00","total_tax":"13.34",)" + shopify_items + "}",
         {}},
        {"shopify item at two rates",
         true,
         R"({"id":1,"taxes_included":true,"total_price":"12.10","total_tax":"2.10","line_items":[{"price":"12.10",)"
         R"("quantity":1,"tax_lines":[{"price":"1.05","rate":0.21},{"price":"1.05","rate":0.09}]}]})",
         {}},
        {"woocommerce with a discount fee without VAT",
         false,
         R"({"id":1,"total":"83.29","total_tax":"13.34",)" + woo_rates +
             R"("line_items":[{"total":"50.00","total_tax":"10.50","taxes":[{"id":1,"total":"10.50"}]},)"
             R"({"total":"20.00","total_tax":"1.80","taxes":[{"id":2,"total":"1.80"},{"id":1,"total":"0.00"}]}],)"
             R"("shipping_lines":[{"total":"4.95","total_tax":"1.04","taxes":[{"id":1,"total":"1.04"}]}],)"
             R"("fee_lines":[{"total":"-5.00","total_tax":"0.00","taxes":[]}]})",
         {"21 50.00 10.50", "9 20.00 1.80", "21 4.95 1.04", "0 -5.00 0.00"}},
        {"woocommerce rate the order does not name",
         false,
         R"({"id":1,"total":"60.50","total_tax":"10.50","tax_lines":[{"rate_id":1}],)"
         R"("line_items":[{"total":"50.00","total_tax":"10.50","taxes":[{"id":1,"total":"10.50"}]}]})",
         {}},
        {"woocommerce without items", false, R"({"id":1,"total":"60.50","total_tax":"10.50"})", {}},
    };
    for (const Case& c : cases) {
        const auto read =
            c.shopify ? shopify_order(json::Value::parse(c.json)) : woocommerce_order(json::Value::parse(c.json));
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(parts_of(read->parts), c.parts) << c.name;
    }
}

TEST(ShopOrders, RefundsAreReadWithTheMoneyTheyPaidBack) {
    const auto shopify = shopify_order(json::Value::parse(
        R"({"id":1,"refunds":[{"id":9,"created_at":"2026-12-02T09:00:00+01:00","transactions":[)"
        R"({"kind":"refund","status":"success","amount":"24.20"},{"kind":"refund","status":"failure","amount":"24.20"},)"
        R"({"kind":"sale","status":"success","amount":"5.00"}]},{"id":10,"transactions":[]},{"note":"no id"}]})"));
    ASSERT_TRUE(shopify.has_value());
    ASSERT_EQ(shopify->refunds.size(), 2U);
    EXPECT_EQ(shopify->refunds[0].id, "9");
    EXPECT_EQ(shopify->refunds[0].created_at, "2026-12-02T09:00:00+01:00");
    EXPECT_EQ(shopify->refunds[0].amount, dec("24.20"));
    EXPECT_TRUE(shopify->refunds[1].amount.is_zero());

    const auto woo = woocommerce_order(json::Value::parse(
        R"({"id":1,"date_modified_gmt":"2026-12-02T08:00:00","refunds":[{"id":3,"reason":"","total":"-24.20"}]})"));
    ASSERT_TRUE(woo.has_value());
    ASSERT_EQ(woo->refunds.size(), 1U);
    EXPECT_EQ(woo->refunds[0].id, "3");
    EXPECT_EQ(woo->refunds[0].created_at, "2026-12-02T08:00:00");
    EXPECT_EQ(woo->refunds[0].amount, dec("24.20"));
}

// The issue's order: 50.00 at 21 %, 20.00 at 9 %, shipping 4.95 at 21 %: 88.29 with 13.34 VAT.
WebshopOrder mixed_order() {
    WebshopOrder out = order("88.29", "13.34");
    out.parts = {{dec("21"), dec("50.00"), dec("10.50")},
                 {dec("9"), dec("20.00"), dec("1.80")},
                 {dec("21"), dec("4.95"), dec("1.04")}};
    return out;
}

// The accounts of a company made from a shipped chart: its sales codes at 21 % and 9 %.
ShopAccounts chart_accounts(std::optional<std::string> low_revenue = "80001",
                            std::optional<std::string> zero_revenue = std::nullopt) {
    ShopAccounts accounts = booking_accounts("12000", "80000", "15690");
    accounts.revenue.low_rate_revenue_account_id = std::move(low_revenue);
    accounts.revenue.zero_rate_revenue_account_id = std::move(zero_revenue);
    accounts.sales_rates = {{dec("21"), "15010"}, {dec("9"), "15020"}, {dec("21"), "15620"}};
    return accounts;
}

TEST(OrderDraft, EachRateTakesTheAccountsOfItsVatCode) {
    struct Case {
        const char* name;
        WebshopOrder order;
        ShopAccounts accounts;
        std::vector<std::string> lines;
        std::vector<std::string> issues;
    };
    WebshopOrder with_zero_rate = order("70.50", "10.50");
    with_zero_rate.parts = {{dec("0"), dec("10.00"), dec("0")}, {dec("21"), dec("50.00"), dec("10.50")}};
    WebshopOrder export_only = order("64.90", "0");
    export_only.parts = {{dec("0"), dec("64.90"), dec("0")}};
    WebshopOrder unknown_rate = order("111.20", "11.20");
    unknown_rate.parts = {{dec("12"), dec("100.00"), dec("11.20")}};
    ShopAccounts without_codes = chart_accounts();
    without_codes.sales_rates.clear();
    const std::vector<Case> cases = {
        {"two rates on their own accounts, the first code of a rate taken",
         mixed_order(),
         chart_accounts(),
         {"12000 88.29 0 Order 1001", "80000 0 54.95 Omzet order 1001 21%", "15010 0 11.54 BTW order 1001 21%",
          "80001 0 20.00 Omzet order 1001 9%", "15020 0 1.80 BTW order 1001 9%"},
         {}},
        {"the low rate without its revenue account",
         mixed_order(),
         chart_accounts(std::nullopt),
         {},
         {"integrations.draft.issue.low_rate_revenue_missing"}},
        {"an untaxed part on the zero-rate revenue without VAT",
         with_zero_rate,
         chart_accounts("80001", "80400"),
         {"12000 70.50 0 Order 1001", "80000 0 50.00 Omzet order 1001 21%", "15010 0 10.50 BTW order 1001 21%",
          "80400 0 10.00 Omzet order 1001 0%"},
         {}},
        {"without the zero-rate account it stays on the default revenue, and the draft says so",
         with_zero_rate,
         chart_accounts(),
         {"12000 70.50 0 Order 1001", "80000 0 50.00 Omzet order 1001 21%", "15010 0 10.50 BTW order 1001 21%",
          "80000 0 10.00 Omzet order 1001 0%"},
         {}},
        {"an export order wholly at 0 %: the zero-rate revenue alone",
         export_only,
         chart_accounts(std::nullopt, "80400"),
         {"12000 64.90 0 Order 1001", "80400 0 64.90 Omzet order 1001"},
         {}},

        {"a rate no code has, below the highest: the low-rate revenue and the configured VAT account",
         unknown_rate,
         chart_accounts(),
         {"12000 111.20 0 Order 1001", "80001 0 100.00 Omzet order 1001", "15690 0 11.20 BTW order 1001"},
         {}},
        {"a company without sales codes books as configured",
         mixed_order(),
         without_codes,
         {"12000 88.29 0 Order 1001", "80000 0 54.95 Omzet order 1001 21%", "15690 0 11.54 BTW order 1001 21%",
          "80000 0 20.00 Omzet order 1001 9%", "15690 0 1.80 BTW order 1001 9%"},
         {}},
        {"an order without parts at no rate: the configured accounts",
         order("121.00", "21.00"),
         chart_accounts(),
         {"12000 121.00 0 Order 1001", "80000 0 100.00 Omzet order 1001", "15690 0 21.00 BTW order 1001"},
         {}},
    };
    for (const Case& c : cases) {
        const SuggestedBooking booking = order_draft(c.order, c.accounts);
        EXPECT_EQ(lines_of(booking), c.lines) << c.name;
        EXPECT_EQ(booking.issues, c.issues) << c.name;
    }
    // A zero rate without its own account holds nothing back: the draft only says where it went,
    // once however many parts are at 0 %.
    WebshopOrder two_zero_parts = order("80.50", "10.50");
    two_zero_parts.parts = {{dec("0"), dec("10.00"), dec("0")},
                            {dec("21"), dec("50.00"), dec("10.50")},
                            {dec("0"), dec("10.00"), dec("0")}};
    const std::vector<std::string> noted{"integrations.draft.note.zero_rate_on_high_rate_account"};
    EXPECT_EQ(order_draft(with_zero_rate, chart_accounts()).notes, noted);
    EXPECT_EQ(order_draft(two_zero_parts, chart_accounts()).notes, noted);
    EXPECT_EQ(order_draft(with_zero_rate, chart_accounts("80001", "80400")).notes, std::nullopt);
    EXPECT_EQ(order_draft(mixed_order(), chart_accounts()).notes, std::nullopt);
}

TEST(RefundDraft, TakesTheOrderBackByRate) {
    struct Case {
        const char* name;
        WebshopOrder order;
        std::string amount;
        std::vector<std::string> lines;
        std::vector<std::string> issues;
    };
    WebshopOrder single = order("242.00", "42.00");
    single.parts = {{dec("21"), dec("200.00"), dec("42.00")}};
    const std::vector<Case> cases = {
        {"a whole refund is the order turned round",
         mixed_order(),
         "88.29",
         {"12000 0 88.29 Terugbetaling order 1001", "80000 54.95 0 Omzet terugbetaling order 1001 21%",
          "15010 11.54 0 BTW terugbetaling order 1001 21%", "80001 20.00 0 Omzet terugbetaling order 1001 9%",
          "15020 1.80 0 BTW terugbetaling order 1001 9%"},
         {}},
        {"part of an order of one rate",
         single,
         "24.20",
         {"12000 0 24.20 Terugbetaling order 1001", "80000 20.00 0 Omzet terugbetaling order 1001",
          "15010 4.20 0 BTW terugbetaling order 1001"},
         {}},
        // 10.00 of 88.29: 21 % takes 10.00 * 66.49 / 88.29 = 7.53 (1.31 VAT), 9 % the 2.47 left (0.20 VAT).
        {"part of an order of two rates is split as its total and marked for checking",
         mixed_order(),
         "10.00",
         {"12000 0 10.00 Terugbetaling order 1001", "80000 6.22 0 Omzet terugbetaling order 1001 21%",
          "15010 1.31 0 BTW terugbetaling order 1001 21%", "80001 2.27 0 Omzet terugbetaling order 1001 9%",
          "15020 0.20 0 BTW terugbetaling order 1001 9%"},
         {"integrations.draft.issue.refund_split_estimated"}},
    };
    for (const Case& c : cases) {
        const SuggestedBooking booking = refund_draft(
            c.order, ShopRefund{"5", "2026-12-02T09:00:00+01:00", dec(c.amount), core::UnzonedTime::books_local},
            chart_accounts());
        EXPECT_EQ(lines_of(booking), c.lines) << c.name;
        EXPECT_EQ(booking.issues, c.issues) << c.name;
        EXPECT_EQ(booking.date, "2026-12-02") << c.name;
        EXPECT_EQ(booking.description, "Terugbetaling webshop order 1001 \xE2\x80\x94 Anna de Vries") << c.name;
    }
}

TEST(ShopifyPaging, TheNextLinkGivesThePageInfo) {
    struct Case {
        std::string link;
        std::optional<std::string> page_info;
    };
    const std::vector<Case> cases = {
        {R"(<https://s/admin/api/2024-07/orders.json?limit=100&page_info=abc>; rel="next")", "abc"},
        {R"(<https://s/o.json?page_info=prev1&limit=100>; rel="previous", <https://s/o.json?limit=100&page_info=nx%3D>; rel="next")",
         "nx%3D"},
        {R"(<https://s/o.json>; rel="next")", std::nullopt},
        {R"(<https://s/o.json?limit=100>; rel="next")", std::nullopt},
        {R"(<https://s/o.json?page_info=p>; rel="previous")", std::nullopt},
        {R"(<https://s/o.json?page_info=e<https://s/o.json?page_info=x>; rel="next")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(next_page_info(c.link), c.page_info) << c.link;
}

TEST(ShopAddresses, OnlyPlainShopHostsReceiveTheCredentials) {
    const test_support::FakeServices fake_services;
    struct Case {
        const char* config;
        std::optional<std::string> address;  // none: refused
        std::string error;
    };
    const std::vector<Case> shopify = {
        {R"({"shop_domain":"winkel.myshopify.com"})", "https://winkel.myshopify.com/admin/api/2024-07", ""},
        {R"({"shop_domain":"https://http://winkel.myshopify.com//"})", "https://winkel.myshopify.com/admin/api/2024-07",
         ""},
        {R"({"shop_domain":"x","mock_base_url":"http://127.0.0.1:9/m"})", "http://127.0.0.1:9/m", ""},
        {R"({"shop_domain":"","mock_base_url":""})", std::nullopt, "shop_domain missing"},
        {R"({"shop_domain":"evil.example@winkel.myshopify.com"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"evil.example/x?winkel.myshopify.com"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"winkel.myshopify.com:8443"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"evil.example#.myshopify.com"})", std::nullopt, "shop_domain is not a host name"},
        {R"({"shop_domain":"winkel.myshopify.com","mock_base_url":"https://evil.example"})",
         "https://winkel.myshopify.com/admin/api/2024-07", ""},
        // The access token goes only to a shop under the provider's own domain.
        {R"({"shop_domain":"Winkel.MyShopify.COM"})", "https://Winkel.MyShopify.COM/admin/api/2024-07", ""},
        {R"({"shop_domain":"evil.example"})", std::nullopt, "shop_domain is not a myshopify.com name"},
        {R"({"shop_domain":"myshopify.com"})", std::nullopt, "shop_domain is not a myshopify.com name"},
        {R"({"shop_domain":"winkel.myshopify.com.evil.example"})", std::nullopt,
         "shop_domain is not a myshopify.com name"},
        {R"({"shop_domain":"evilmyshopify.com"})", std::nullopt, "shop_domain is not a myshopify.com name"},
    };
    for (const Case& c : shopify) {
        const auto address = shopify_address(json::Value::parse(c.config));
        EXPECT_EQ(address.has_value(), c.address.has_value()) << c.config;
        if (address && c.address) {
            EXPECT_EQ(*address, *c.address) << c.config;
        }
        if (!address) {
            EXPECT_EQ(address.error().text, c.error) << c.config;
        }
        if (!address) {
            EXPECT_EQ(address.error().kind, IntegrationError::Kind::Config) << c.config;
        }
    }
    const std::vector<Case> woo = {
        {R"({"shop_url":"https://winkel.nl///"})", "https://winkel.nl/wp-json/wc/v3", ""},
        {R"({"shop_url":"HTTPS://winkel.nl/shop"})", "HTTPS://winkel.nl/shop/wp-json/wc/v3", ""},
        {R"({"shop_url":"http://localhost:8080"})", std::nullopt, "shop_url must be https"},
        {R"({"shop_url":"https://localhost:8080"})", std::nullopt, "shop_url is not a public host"},
        {R"({"shop_url":"https://192.168.1.10/shop"})", std::nullopt, "shop_url is not a public host"},
        {R"({"shop_url":"https://winkel.nl:8443/shop"})", "https://winkel.nl:8443/shop/wp-json/wc/v3", ""},
        {R"({"shop_url":"http://winkel.nl"})", std::nullopt, "shop_url must be https"},
        {R"({"shop_url":"https://user:secret@winkel.nl"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://evil.example@winkel.nl"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl/../admin"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl?x=1"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl#frag"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"https://winkel.nl\\@evil.example"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":"winkel.nl"})", std::nullopt, "shop_url is not a shop address"},
        {R"({"shop_url":7})", std::nullopt, "shop_url missing"},
    };
    for (const Case& c : woo) {
        const auto address = woocommerce_address(json::Value::parse(c.config));
        EXPECT_EQ(address.has_value(), c.address.has_value()) << c.config;
        if (address && c.address) {
            EXPECT_EQ(*address, *c.address) << c.config;
        }
        if (!address) {
            EXPECT_EQ(address.error().text, c.error) << c.config;
        }
    }
}

TEST(ShopAddresses, AStandInIsIgnoredUnlessTheOperatorAllowsFakeServices) {
    const test_support::FakeServices off(false);
    EXPECT_EQ(shopify_address(json::Value::parse(R"({"shop_domain":"x","mock_base_url":"http://127.0.0.1:9/m"})"))
                  .error()
                  .text,
              "shop_domain is not a myshopify.com name");
    EXPECT_EQ(shopify_address(
                  json::Value::parse(R"({"shop_domain":"w.myshopify.com","mock_base_url":"http://127.0.0.1:9/m"})"))
                  .value(),
              "https://w.myshopify.com/admin/api/2024-07");
    EXPECT_EQ(
        woocommerce_address(json::Value::parse(R"({"shop_url":"https://winkel.nl","mock_base_url":"http://[::1]:9"})"))
            .value(),
        "https://winkel.nl/wp-json/wc/v3");
}

TEST(ShopCursor, KeepsTheLatestInstantWhateverTheOffset) {
    struct Case {
        std::string current, candidate, later;
    };
    const std::vector<Case> cases = {
        {"", "2024-07-01T10:00:00+02:00", "2024-07-01T10:00:00+02:00"},
        {"2024-07-01T10:00:00+02:00", "", "2024-07-01T10:00:00+02:00"},
        {"2024-07-01T10:00:00+02:00", "2024-07-01T09:30:00+00:00", "2024-07-01T09:30:00+00:00"},
        {"2024-07-01T09:30:00Z", "2024-07-01T10:00:00+02:00", "2024-07-01T09:30:00Z"},
        {"2024-07-01T08:00:00", "2024-07-01T08:00:00.5", "2024-07-01T08:00:00.5"},
        {"2024-07-01T08:00:00-01:00", "2024-07-01T08:30:00", "2024-07-01T08:00:00-01:00"},
        {"not a time", "older text", "older text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(later_time(c.current, c.candidate), c.later) << c.current << " / " << c.candidate;
}

TEST(StatusLine, NamesTheStandardPhrase) {
    EXPECT_EQ(outbound_http::status_line(404), "404 Not Found");
    EXPECT_EQ(outbound_http::status_line(500), "500 Internal Server Error");
    EXPECT_EQ(outbound_http::status_line(599), "599 <unknown status code>");
}

}  // namespace
