#pragma once
// The records of the bank routes with their member tables: the statement file as the upload
// answers it (its lines with the matcher's proposals), staging lines, the bodies of dismiss
// and booking, and the route queries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "formats/bank/statement.hpp"
#include "json/record.hpp"
#include "sql/row_reader.hpp"

namespace import_export::bank {

// "Camt053", "Mt940", "Csv".
constexpr auto describe(json::Tag<SourceFormat>) {
    return json::enumeration<SourceFormat>(
        "SourceFormat",
        {{"Camt053", SourceFormat::Camt053}, {"Mt940", SourceFormat::Mt940}, {"Csv", SourceFormat::Csv}});
}

// "Credit", "Debit".
constexpr auto describe(json::Tag<CreditDebit>) {
    return json::enumeration<CreditDebit>("CreditDebit",
                                          {{"Credit", CreditDebit::Credit}, {"Debit", CreditDebit::Debit}});
}

}  // namespace import_export::bank

namespace routes::bank {

// One line as the upload answers it: seventeen keys in this order, the line's own fields, then
// the matcher's proposal (`booked` is always false: a line is booked later); the two open-item
// proposals are left out while empty. Views into the line and its proposal, which outlive it.
struct EntryAnswer {
    std::optional<std::string_view> entry_id;
    core::Date date;
    std::optional<core::Date> value_date;
    core::Decimal amount;
    import_export::bank::CreditDebit credit_debit = import_export::bank::CreditDebit::Credit;
    std::optional<std::string_view> counterparty_name;
    std::optional<std::string_view> counterparty_iban;
    std::optional<std::string_view> counterparty_bic;
    std::string_view description;
    std::optional<std::string_view> reference;
    std::optional<std::string_view> transaction_type;
    std::optional<std::string_view> matched_relation_id;
    std::optional<std::string_view> matched_account_id;
    float match_confidence = 0.0F;
    bool booked = false;
    std::optional<std::string_view> matched_invoice_ref;
    std::optional<std::string_view> match_open_item_reason;
};
constexpr auto describe(json::Tag<EntryAnswer>) {
    using R = EntryAnswer;
    return json::record<R>(
        "BankEntry", json::optional("entry_id", &R::entry_id), json::required("date", &R::date),
        json::optional("value_date", &R::value_date), json::required("amount", &R::amount),
        json::required("credit_debit", &R::credit_debit), json::optional("counterparty_name", &R::counterparty_name),
        json::optional("counterparty_iban", &R::counterparty_iban),
        json::optional("counterparty_bic", &R::counterparty_bic), json::required("description", &R::description),
        json::optional("reference", &R::reference), json::optional("transaction_type", &R::transaction_type),
        json::optional("matched_relation_id", &R::matched_relation_id),
        json::optional("matched_account_id", &R::matched_account_id),
        json::required("match_confidence", &R::match_confidence), json::required("booked", &R::booked),
        json::optional("matched_invoice_ref", &R::matched_invoice_ref).left_out_of_results_when_absent(),
        json::optional("match_open_item_reason", &R::match_open_item_reason).left_out_of_results_when_absent());
}

// A statement's own keys as the upload answers them, in this order; its "entries" follow them.
// Views into the statement, which outlives it.
struct StatementAnswerHead {
    std::string_view account_iban;
    std::optional<std::string_view> account_name;
    std::string_view currency;
    core::Decimal opening_balance;
    core::Decimal closing_balance;
    std::optional<core::Date> from_date;
    std::optional<core::Date> to_date;
};
constexpr auto describe(json::Tag<StatementAnswerHead>) {
    using R = StatementAnswerHead;
    return json::record<R>("BankStatement", json::required("account_iban", &R::account_iban),
                           json::optional("account_name", &R::account_name), json::required("currency", &R::currency),
                           json::required("opening_balance", &R::opening_balance),
                           json::required("closing_balance", &R::closing_balance),
                           json::optional("from_date", &R::from_date), json::optional("to_date", &R::to_date));
}

// Query of the upload: format (chosen from the file when absent) and the account a CSV statement
// is for.
struct BankParseQuery {
    std::optional<std::string> format;
    std::optional<std::string> account_iban;
};
constexpr auto describe(json::Tag<BankParseQuery>) {
    using R = BankParseQuery;
    return json::record<R>("BankParseQuery", json::optional("format", &R::format),
                           json::optional("account_iban", &R::account_iban));
}

// One waiting staging line as the list answers it: twelve keys, always all present.
struct StagingLine {
    std::int64_t id = 0;
    std::string date;
    core::Decimal amount;
    std::string credit_debit;
    std::string description;
    std::optional<std::string> counterparty_name;
    std::optional<std::string> counterparty_iban;
    std::optional<std::string> bank_account_iban;
    std::optional<std::string> suggested_account_id;
    std::optional<std::string> suggested_relation_id;
    std::optional<std::string> suggested_invoice_ref;
    std::string imported_at;
};
constexpr auto describe(json::Tag<StagingLine>) {
    using R = StagingLine;
    return json::record<R>("StagingLine", json::required("id", &R::id), json::required("date", &R::date),
                           json::required("amount", &R::amount), json::required("credit_debit", &R::credit_debit),
                           json::required("description", &R::description),
                           json::optional("counterparty_name", &R::counterparty_name),
                           json::optional("counterparty_iban", &R::counterparty_iban),
                           json::optional("bank_account_iban", &R::bank_account_iban),
                           json::optional("suggested_account_id", &R::suggested_account_id),
                           json::optional("suggested_relation_id", &R::suggested_relation_id),
                           json::optional("suggested_invoice_ref", &R::suggested_invoice_ref),
                           json::required("imported_at", &R::imported_at));
}
constexpr auto describe_columns(sql::ColumnsTag<StagingLine>) {
    using R = StagingLine;
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("statement_date", &R::date), sql::column("amount", &R::amount),
        sql::column("debit_credit", &R::credit_debit), sql::column("description", &R::description),
        sql::column("counterparty_name", &R::counterparty_name),
        sql::column("counterparty_iban", &R::counterparty_iban),
        sql::column("bank_account_iban", &R::bank_account_iban),
        sql::column("suggested_account_id", &R::suggested_account_id),
        sql::column("suggested_relation_id", &R::suggested_relation_id),
        sql::column("suggested_invoice_ref", &R::suggested_invoice_ref), sql::column("imported_at", &R::imported_at));
}

// Body of the dismiss route: the company (guarded) and the staging ids to set aside.
struct DismissBody {
    std::optional<std::string> company_id;
    std::vector<std::int64_t> ids;
};
constexpr auto describe(json::Tag<DismissBody>) {
    using R = DismissBody;
    return json::record<R>("DismissBody", json::optional("company_id", &R::company_id).omissible(),
                           json::required("ids", &R::ids));
}

// One part of a booked amount that settles one invoice.
struct BookEntrySplit {
    std::string invoice_ref;
    std::string amount;
};
constexpr auto describe(json::Tag<BookEntrySplit>) {
    using R = BookEntrySplit;
    return json::record<R>("BookEntrySplit", json::required("invoice_ref", &R::invoice_ref),
                           json::required("amount", &R::amount));
}

// One bank line to book, with the texts as the staging list gave them.
struct BookEntry {
    std::string date;
    std::string amount;
    std::string credit_debit;
    std::string description;
    std::string counter_account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::optional<std::vector<BookEntrySplit>> splits;
    // What the line paid in the currency of the foreign invoice it names; without it, the line's
    // amount at the day's rate.
    std::optional<core::Decimal> foreign_amount;
};
constexpr auto describe(json::Tag<BookEntry>) {
    using R = BookEntry;
    return json::record<R>(
        "BookEntry", json::required("date", &R::date), json::required("amount", &R::amount),
        json::required("credit_debit", &R::credit_debit), json::required("description", &R::description),
        json::required("counter_account_id", &R::counter_account_id),
        json::optional("relation_id", &R::relation_id).omissible(),
        json::optional("invoice_ref", &R::invoice_ref).omissible(), json::optional("splits", &R::splits).omissible(),
        json::optional("foreign_amount", &R::foreign_amount)
            .omissible()
            .noted("a decimal: what the line paid in the currency of the foreign invoice `invoice_ref` names; the "
                   "invoice's whole open foreign amount closes it, its exchange difference booked with the line. "
                   "Without it a line naming an open foreign invoice pays its amount at the rate of its date, when "
                   "the currency has one"));
}

// Body of the booking route. Every line books into `fiscal_year`, in the period that holds its
// date; a line dated outside that year is refused.
struct BookRequest {
    std::optional<std::string> company_id;
    std::string journal_id;
    std::string bank_account_id;
    std::int32_t fiscal_year = 0;
    std::vector<BookEntry> entries;
};
constexpr auto describe(json::Tag<BookRequest>) {
    using R = BookRequest;
    return json::record<R>("BookRequest", json::optional("company_id", &R::company_id).omissible(),
                           json::required("journal_id", &R::journal_id),
                           json::required("bank_account_id", &R::bank_account_id),
                           json::required("fiscal_year", &R::fiscal_year), json::required("entries", &R::entries));
}

// Query of both open-item routes; every field optional text.
struct OpenItemsQuery {
    std::optional<std::string> relation_id;
    std::optional<std::string> kind;
    std::optional<std::string> amount;
    std::optional<std::string> min_open;
};
constexpr auto describe(json::Tag<OpenItemsQuery>) {
    using R = OpenItemsQuery;
    return json::record<R>(
        "OpenItemsQuery", json::optional("relation_id", &R::relation_id),
        json::optional("kind", &R::kind)
            .noted("\"debtor\" (left out) or \"creditor\"; another: 400 "
                   "`error.validation.invalid_value`"),
        json::optional("amount", &R::amount).noted("a decimal: only items whose open amount equals it, sign ignored"),
        json::optional("min_open", &R::min_open)
            .noted("a decimal: only items open at least this much; left out: 0.01"));
}

// One open item as the list answers it; dates and relation are null when unknown.
struct OpenItem {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> relation_name;
    std::string invoice_ref;
    std::optional<std::string> first_date;
    std::optional<std::string> last_date;
    core::Decimal total_debit;
    core::Decimal total_credit;
    core::Decimal open_amount;
};
constexpr auto describe(json::Tag<OpenItem>) {
    using R = OpenItem;
    return json::record<R>(
        "OpenItem", json::required("account_id", &R::account_id), json::optional("relation_id", &R::relation_id),
        json::optional("relation_name", &R::relation_name), json::required("invoice_ref", &R::invoice_ref),
        json::optional("first_date", &R::first_date), json::optional("last_date", &R::last_date),
        json::required("total_debit", &R::total_debit), json::required("total_credit", &R::total_credit),
        json::required("open_amount", &R::open_amount));
}

// The open items of one kind ("debtor" or "creditor") and how many there are.
struct OpenItemList {
    std::string kind;
    std::uint64_t count = 0;
    std::vector<OpenItem> items;
};
constexpr auto describe(json::Tag<OpenItemList>) {
    using R = OpenItemList;
    return json::record<R>("OpenItemList", json::required("kind", &R::kind), json::required("count", &R::count),
                           json::required("items", &R::items));
}

// One relation's total of open items.
struct OpenItemSummaryRow {
    std::string relation_id;
    std::optional<std::string> relation_name;
    std::int64_t count = 0;
    core::Decimal total_open;
};
constexpr auto describe(json::Tag<OpenItemSummaryRow>) {
    using R = OpenItemSummaryRow;
    return json::record<R>("OpenItemSummaryRow", json::required("relation_id", &R::relation_id),
                           json::optional("relation_name", &R::relation_name), json::required("count", &R::count),
                           json::required("total_open", &R::total_open));
}

// {"items": [relation total, ...]}.
struct OpenItemSummary {
    std::vector<OpenItemSummaryRow> items;
};
constexpr auto describe(json::Tag<OpenItemSummary>) {
    return json::record<OpenItemSummary>("OpenItemSummary", json::required("items", &OpenItemSummary::items));
}

}  // namespace routes::bank
