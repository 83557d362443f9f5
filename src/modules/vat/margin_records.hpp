#pragma once
// The records of the margin scheme: a registered good with its derived margin, the bodies of
// purchase, sale and write-off, the month totals and the report. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/record.hpp"
#include "sql/row_reader.hpp"

namespace vat {

// One good as answered: the 14 stored columns, then margin and VAT on margin (null while unsold).
struct MarginGood {
    std::string id;
    std::string company_id;
    std::string description;
    std::string purchase_date;
    core::Decimal purchase_price;
    std::optional<std::string> purchase_relation_id;
    std::optional<std::int64_t> purchase_transaction_id;
    std::optional<std::string> sale_date;
    std::optional<core::Decimal> sale_price;
    std::optional<std::string> sale_relation_id;
    std::optional<std::int64_t> sale_transaction_id;
    std::string status;
    std::string category;
    std::string created_at;
    std::optional<core::Decimal> margin;
    std::optional<core::Decimal> vat_on_margin;
};
constexpr auto describe_columns(sql::ColumnsTag<MarginGood>) {
    using R = MarginGood;
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("company_id", &R::company_id),
        sql::column("description", &R::description), sql::column("purchase_date", &R::purchase_date),
        sql::column("purchase_price", &R::purchase_price),
        sql::column("purchase_relation_id", &R::purchase_relation_id),
        sql::column("purchase_transaction_id", &R::purchase_transaction_id), sql::column("sale_date", &R::sale_date),
        sql::column("sale_price", &R::sale_price), sql::column("sale_relation_id", &R::sale_relation_id),
        sql::column("sale_transaction_id", &R::sale_transaction_id), sql::column("status", &R::status),
        sql::column("category", &R::category), sql::column("created_at", &R::created_at));
}
constexpr auto describe(json::Tag<MarginGood>) {
    using R = MarginGood;
    return json::record<R>(
        "MarginGood", json::required("id", &R::id), json::required("company_id", &R::company_id),
        json::required("description", &R::description), json::required("purchase_date", &R::purchase_date),
        json::required("purchase_price", &R::purchase_price),
        json::optional("purchase_relation_id", &R::purchase_relation_id),
        json::optional("purchase_transaction_id", &R::purchase_transaction_id),
        json::optional("sale_date", &R::sale_date), json::optional("sale_price", &R::sale_price),
        json::optional("sale_relation_id", &R::sale_relation_id),
        json::optional("sale_transaction_id", &R::sale_transaction_id), json::required("status", &R::status),
        json::required("category", &R::category), json::required("created_at", &R::created_at),
        json::optional("margin", &R::margin), json::optional("vat_on_margin", &R::vat_on_margin));
}

// Filters of the goods list; each applies only when given.
struct GoodsListQuery {
    std::optional<std::string> status;
    std::optional<std::string> category;
    std::optional<core::Date> date_from;
    std::optional<core::Date> date_to;
};
constexpr auto describe(json::Tag<GoodsListQuery>) {
    using R = GoodsListQuery;
    return json::record<R>("GoodsListQuery", json::optional("status", &R::status),
                           json::optional("category", &R::category), json::optional("date_from", &R::date_from),
                           json::optional("date_to", &R::date_to));
}

// The refusal of a price text that is no decimal: the field by name, whatever was written.
inline core::DomainError refuse_purchase_price(std::string_view) {
    return core::DomainError::validation("Invalid purchase_price");
}
inline core::DomainError refuse_sale_price(std::string_view) {
    return core::DomainError::validation("Invalid sale_price");
}

// Body of a purchase; the price travels as a decimal text, refused by name ("Invalid
// purchase_price") when it does not read.
struct CreateGoodBody {
    std::string description;
    std::string purchase_date;
    core::Decimal purchase_price;
    std::optional<std::string> purchase_relation_id;
    std::optional<std::string> category;
    std::optional<bool> auto_book;
    std::optional<std::string> payment_account;
    std::optional<std::string> journal_id;
};
constexpr auto describe(json::Tag<CreateGoodBody>) {
    using R = CreateGoodBody;
    return json::record<R>(
        "CreateGoodBody", json::required("description", &R::description),
        json::required("purchase_date", &R::purchase_date),
        json::required("purchase_price", &R::purchase_price).refused_as(&refuse_purchase_price),
        json::optional("purchase_relation_id", &R::purchase_relation_id), json::optional("category", &R::category),
        json::optional("auto_book", &R::auto_book).noted("true: books the purchase (stock against payment)"),
        json::optional("payment_account", &R::payment_account).noted("with `auto_book`; left out: \"11000\""),
        json::optional("journal_id", &R::journal_id)
            .noted("with `auto_book`; left out: \"INKOOP\", which the company must have (else 404)"));
}

// Body of a sale; the price is read and refused by name as the purchase's is.
struct SellGoodBody {
    std::string good_id;
    std::string sale_date;
    core::Decimal sale_price;
    std::optional<std::string> sale_relation_id;
    std::optional<std::string> payment_account;
    std::optional<std::string> journal_id;
};
constexpr auto describe(json::Tag<SellGoodBody>) {
    using R = SellGoodBody;
    return json::record<R>("SellGoodBody", json::required("good_id", &R::good_id),
                           json::required("sale_date", &R::sale_date),
                           json::required("sale_price", &R::sale_price).refused_as(&refuse_sale_price),
                           json::optional("sale_relation_id", &R::sale_relation_id),
                           json::optional("payment_account", &R::payment_account).noted("left out: \"13000\""),
                           json::optional("journal_id", &R::journal_id)
                               .noted("the journal the sale is booked in; left out: \"VERKOOP\", which the company "
                                      "must have (else 404 `error.not_found`, entity `Journal`)"));
}

// Body of a write-off; the reason is accepted and not kept. The booking that takes the good's
// cost out of stock is dated `write_off_date` (today when absent) in `journal_id` (the memorial
// journal when absent).
struct WriteOffBody {
    std::string good_id;
    std::optional<std::string> reason;
    std::optional<std::string> write_off_date;
    std::optional<std::string> journal_id;
};
constexpr auto describe(json::Tag<WriteOffBody>) {
    using R = WriteOffBody;
    return json::record<R>("WriteOffBody", json::required("good_id", &R::good_id), json::optional("reason", &R::reason),
                           json::optional("write_off_date", &R::write_off_date),
                           json::optional("journal_id", &R::journal_id));
}

// One month's stored totals.
struct PeriodTotalRow {
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    core::Decimal total_purchases;
    core::Decimal total_sales;
    core::Decimal margin;
    core::Decimal vat_on_margin;
};
constexpr auto describe_columns(sql::ColumnsTag<PeriodTotalRow>) {
    using R = PeriodTotalRow;
    return sql::columns<R>(sql::column("fiscal_year", &R::fiscal_year), sql::column("period_number", &R::period_number),
                           sql::column("total_purchases", &R::total_purchases),
                           sql::column("total_sales", &R::total_sales), sql::column("margin", &R::margin),
                           sql::column("vat_on_margin", &R::vat_on_margin));
}
constexpr auto describe(json::Tag<PeriodTotalRow>) {
    using R = PeriodTotalRow;
    return json::record<R>("PeriodTotalRow", json::required("fiscal_year", &R::fiscal_year),
                           json::required("period_number", &R::period_number),
                           json::required("total_purchases", &R::total_purchases),
                           json::required("total_sales", &R::total_sales), json::required("margin", &R::margin),
                           json::required("vat_on_margin", &R::vat_on_margin));
}

// Query of the margin report: a year, or one quarter of it.
struct MarginReportQuery {
    std::int32_t fiscal_year = 0;
    std::optional<std::uint8_t> quarter;
};
constexpr auto describe(json::Tag<MarginReportQuery>) {
    using R = MarginReportQuery;
    return json::record<R>("MarginReportQuery", json::required("fiscal_year", &R::fiscal_year),
                           json::optional("quarter", &R::quarter));
}

// The margin report of a period.
struct MarginReportResponse {
    std::string period;
    std::string method;
    core::Decimal total_purchases;
    core::Decimal total_sales;
    core::Decimal total_margin;
    core::Decimal total_vat;
    std::int64_t goods_in_stock = 0;
    std::int64_t goods_sold = 0;
    std::vector<MarginGood> items;
};
constexpr auto describe(json::Tag<MarginReportResponse>) {
    using R = MarginReportResponse;
    return json::record<R>("MarginReportResponse", json::required("period", &R::period),
                           json::required("method", &R::method), json::required("total_purchases", &R::total_purchases),
                           json::required("total_sales", &R::total_sales),
                           json::required("total_margin", &R::total_margin), json::required("total_vat", &R::total_vat),
                           json::required("goods_in_stock", &R::goods_in_stock),
                           json::required("goods_sold", &R::goods_sold), json::required("items", &R::items));
}

// {"status": "created", "id": ..., "transaction_id": n or null}.
struct GoodCreated {
    std::string status = "created";
    std::string id;
    std::optional<std::int64_t> transaction_id;
};
constexpr auto describe(json::Tag<GoodCreated>) {
    using R = GoodCreated;
    return json::record<R>("GoodCreated", json::required("status", &R::status), json::required("id", &R::id),
                           json::optional("transaction_id", &R::transaction_id));
}

// {"status": "sold", "id", "transaction_id", "margin", "vat_on_margin"}.
struct GoodSold {
    std::string status = "sold";
    std::string id;
    std::int64_t transaction_id = 0;
    core::Decimal margin;
    core::Decimal vat_on_margin;
};
constexpr auto describe(json::Tag<GoodSold>) {
    using R = GoodSold;
    return json::record<R>("GoodSold", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("transaction_id", &R::transaction_id), json::required("margin", &R::margin),
                           json::required("vat_on_margin", &R::vat_on_margin));
}

// One line of a booking made by the margin scheme.
struct BookingLine {
    std::string account_id;
    bool debit = true;
    core::Decimal amount;
    std::string description;
    std::optional<std::string> relation_id;
};

// A booking made by the margin scheme, with the names its accounts are known by for refusals;
// it books into the fiscal year and period that hold its date.
struct Booking {
    std::string journal_id;
    std::string description;
    std::string date;
    std::vector<BookingLine> lines;
};

}  // namespace vat
