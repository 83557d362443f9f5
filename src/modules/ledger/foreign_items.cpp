#include <string>
#include <utility>

#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/walk_statements.hpp"
#include "shared/records_json.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger::reads {

namespace {

using storage_sqlite::support::lift;

// One side of one foreign item as the statement sums it.
struct ForeignSide {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::string currency;
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal foreign_total;
    core::Decimal base_total;
};
constexpr auto describe_columns(sql::ColumnsTag<ForeignSide>) {
    using R = ForeignSide;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("currency", &R::currency),
                           sql::column("debit_credit", &R::debit_credit),
                           sql::column("foreign_total", &R::foreign_total), sql::column("base_total", &R::base_total));
}

bool same_item(const ForeignItem& item, const ForeignSide& side) {
    return item.account_id == side.account_id && item.relation_id == side.relation_id &&
           item.invoice_ref == side.invoice_ref && item.currency == side.currency;
}

// Reads the sides `sql` sums, one or two per item and already in the items' order: each is added
// to the item before it or starts the next (`belongs`, `start`, `add`), so nothing but the items
// is held. A side other than Debit or Credit (the writer stores none: a guess would move money
// between sides) fails the read, but only when no sum fails: the statement's own failure comes
// first, as when its rows were decoded after it ran.
template <class Side, class Item, class Belongs, class Start, class Add, class... Params>
core::DomainResult<std::vector<Item>> fold_sides(sqlite::Connection& connection, std::string_view sql, Belongs belongs,
                                                 Start start, Add add, const Params&... params) {
    std::vector<Item> out;
    sql::RowDecoder<Side> decode;
    std::optional<sqlite::Error> unread;
    const auto each = [&](const sqlite::Row& row) {
        auto side = decode(row);
        if (!side) {
            if (!unread) unread = std::move(side.error());
            return true;
        }
        if (out.empty() || !belongs(out.back(), *side)) out.push_back(start(*side));
        add(out.back(), *side);
        return true;
    };
    auto read = connection.for_each_row(sql, each, params...);
    if (!read) return std::unexpected(storage_sqlite::support::storage_error(read.error()));
    if (unread) return std::unexpected(storage_sqlite::support::storage_error(*unread));
    return out;
}

// `sql` with one invoice's key fixed ahead of its grouping, in the parameters from `first` on
// (account, relation, NULL for none, invoice reference), so that the invoice's lines are one
// search of idx_transaction_lines_invoices rather than a walk of every invoice.
std::string one_invoice(std::string_view sql, int first) {
    const std::size_t grouping = sql.find("GROUP BY ");
    std::string out(sql.substr(0, grouping));
    out += "AND la.id = ?" + std::to_string(first) + " AND tl.relation_id IS ?" + std::to_string(first + 1) +
           " AND tl.invoice_ref = ?" + std::to_string(first + 2) + " ";
    out += sql.substr(grouping);
    return out;
}

// The posted lines of the receivable and payable accounts' invoices, which the foreign sides and
// the invoices' bases both sum. The chart leads, its receivable and payable accounts in id order,
// each one's lines of an invoice read from idx_transaction_lines_invoices and each line's booking
// from idx_transactions_items (077), which hold every column the statement reads: an account is
// looked up once, not once per line, and the lines of no invoice are never read. Led by the
// bookings, each one's lines were read from the table and every line's account looked up in the
// chart. The items' order, which no index gives whole (the currency is the booking's), costs
// one sort of the sides. The indexes are named so that the plan does not rest on statistics
// sampled from a thousand rows: rated by them, the lines' account index, which reads every line
// from the table, passed for the cheaper one.
constexpr std::string_view invoice_lines =
    "FROM ledger_accounts la "
    "CROSS JOIN transaction_lines tl INDEXED BY idx_transaction_lines_invoices "
    "ON tl.company_id = la.company_id AND tl.account_id = la.id "
    "CROSS JOIN transactions t INDEXED BY idx_transactions_items "
    "ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "WHERE la.company_id = ?1 AND (la.id LIKE '13%' OR la.id LIKE '16%') "
    "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.is_posted = 1 ";

// A line of a base-currency booking that carries a foreign amount (a payment in base currency of
// a foreign invoice) counts in that currency with that amount, its own amount as its base.
const std::string foreign_sides =
    "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, COALESCE(tl.foreign_currency, t.currency) AS currency, "
    "tl.debit_credit, "
    "ledger_counted_sum(NULL, CASE WHEN tl.foreign_currency IS NULL THEN tl.amount ELSE tl.foreign_amount END, 0) "
    "AS foreign_total, "
    "ledger_counted_sum(tl.base_amount, tl.amount, 0) AS base_total " +
    std::string(invoice_lines) +
    "AND COALESCE(tl.foreign_currency, t.currency) IS NOT NULL AND COALESCE(tl.foreign_currency, t.currency) <> '' "
    "AND COALESCE(tl.foreign_currency, t.currency) <> ?2 "
    "AND (t.fiscal_year < ?3 OR (t.fiscal_year = ?3 AND t.period_number <= ?4)) "
    "GROUP BY tl.account_id, tl.relation_id, tl.invoice_ref, 4, tl.debit_credit "
    "ORDER BY tl.account_id, tl.relation_id, tl.invoice_ref, 4, tl.debit_credit";

}  // namespace

extern const std::string_view foreign_sides_sql = foreign_sides;

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return foreign_items(**connection, company_id, base_currency, fiscal_year, last_period);
}

const std::string& invoice_foreign_sides_sql() {
    static const std::string sql = one_invoice(foreign_sides_sql, 5);
    return sql;
}

namespace {

template <class... Key>
core::DomainResult<std::vector<ForeignItem>> fold_foreign_sides(sqlite::Connection& connection, std::string_view sql,
                                                                std::string_view company_id,
                                                                std::string_view base_currency,
                                                                std::int32_t fiscal_year, std::int32_t last_period,
                                                                const Key&... key) {
    return fold_sides<ForeignSide, ForeignItem>(
        connection, sql, same_item,
        [](ForeignSide& side) {
            return ForeignItem{.account_id = std::move(side.account_id),
                               .relation_id = std::move(side.relation_id),
                               .invoice_ref = std::move(side.invoice_ref),
                               .currency = std::move(side.currency),
                               .foreign_debit = {},
                               .foreign_credit = {},
                               .base_debit = {},
                               .base_credit = {}};
        },
        [](ForeignItem& item, const ForeignSide& side) {
            if (side.debit_credit == DebitCredit::Debit) {
                item.foreign_debit = side.foreign_total;
                item.base_debit = side.base_total;
            } else {
                item.foreign_credit = side.foreign_total;
                item.base_credit = side.base_total;
            }
        },
        company_id, base_currency, std::int64_t{fiscal_year}, std::int64_t{last_period}, key...);
}

}  // namespace

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period) {
    return fold_foreign_sides(connection, foreign_sides_sql, company_id, base_currency, fiscal_year, last_period);
}

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period, const InvoiceKey& invoice) {
    return fold_foreign_sides(connection, invoice_foreign_sides_sql(), company_id, base_currency, fiscal_year,
                              last_period, invoice.account_id, invoice.relation_id, invoice.invoice_ref);
}

namespace {

struct InvoiceSide {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal base_total;
};
constexpr auto describe_columns(sql::ColumnsTag<InvoiceSide>) {
    using R = InvoiceSide;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("debit_credit", &R::debit_credit),
                           sql::column("base_total", &R::base_total));
}

// The walk of foreign_sides_sql without its currency: every booking of an invoice counts
// whatever its currency.
const std::string invoice_sides_sql =
    "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, tl.debit_credit, "
    "ledger_counted_sum(tl.base_amount, tl.amount, 0) AS base_total " +
    std::string(invoice_lines) +
    "AND (t.fiscal_year < ?2 OR (t.fiscal_year = ?2 AND t.period_number <= ?3)) "
    "GROUP BY tl.account_id, tl.relation_id, tl.invoice_ref, tl.debit_credit "
    "ORDER BY tl.account_id, tl.relation_id, tl.invoice_ref, tl.debit_credit";

}  // namespace

namespace {

template <class... Key>
core::DomainResult<std::vector<InvoiceBase>> fold_invoice_sides(sqlite::Connection& connection, std::string_view sql,
                                                                std::string_view company_id, std::int32_t fiscal_year,
                                                                std::int32_t last_period, const Key&... key) {
    return fold_sides<InvoiceSide, InvoiceBase>(
        connection, sql,
        [](const InvoiceBase& item, const InvoiceSide& side) {
            return item.account_id == side.account_id && item.relation_id == side.relation_id &&
                   item.invoice_ref == side.invoice_ref;
        },
        [](InvoiceSide& side) {
            return InvoiceBase{.account_id = std::move(side.account_id),
                               .relation_id = std::move(side.relation_id),
                               .invoice_ref = std::move(side.invoice_ref),
                               .base_debit = {},
                               .base_credit = {}};
        },
        [](InvoiceBase& item, const InvoiceSide& side) {
            (side.debit_credit == DebitCredit::Debit ? item.base_debit : item.base_credit) = side.base_total;
        },
        company_id, std::int64_t{fiscal_year}, std::int64_t{last_period}, key...);
}

}  // namespace

core::DomainResult<std::vector<InvoiceBase>> invoice_bases(sqlite::Connection& connection, std::string_view company_id,
                                                           std::int32_t fiscal_year, std::int32_t last_period) {
    return fold_invoice_sides(connection, invoice_sides_sql, company_id, fiscal_year, last_period);
}

core::DomainResult<std::vector<InvoiceBase>> invoice_bases(sqlite::Connection& connection, std::string_view company_id,
                                                           std::int32_t fiscal_year, std::int32_t last_period,
                                                           const InvoiceKey& invoice) {
    static const std::string sql = one_invoice(invoice_sides_sql, 4);
    return fold_invoice_sides(connection, sql, company_id, fiscal_year, last_period, invoice.account_id,
                              invoice.relation_id, invoice.invoice_ref);
}

}  // namespace ledger::reads
