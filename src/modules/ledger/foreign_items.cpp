#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "modules/ledger/walk_statements.hpp"
#include "shared/records_json.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger::reads {

namespace {

using storage_sqlite::support::lift;

// One side of one invoice in one currency as the statement sums it: a currency the books do not
// name (NULL or empty) or the base currency counts in the invoice's base sums alone.
struct InvoiceSide {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::optional<std::string> currency;
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal foreign_total;
    core::Decimal base_total;
};
constexpr auto describe_columns(sql::ColumnsTag<InvoiceSide>) {
    using R = InvoiceSide;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("currency", &R::currency),
                           sql::column("debit_credit", &R::debit_credit),
                           sql::column("foreign_total", &R::foreign_total), sql::column("base_total", &R::base_total));
}

bool same_invoice(const InvoiceSide& side, const std::string& account_id, const std::optional<std::string>& relation_id,
                  const std::optional<std::string>& invoice_ref) {
    return side.account_id == account_id && side.relation_id == relation_id && side.invoice_ref == invoice_ref;
}

bool same_item(const ForeignItem& item, const InvoiceSide& side) {
    return same_invoice(side, item.account_id, item.relation_id, item.invoice_ref) && item.currency == side.currency;
}

// The currency a line counts in: a line of a base-currency booking that carries a foreign amount
// (a payment in base currency of a foreign invoice) counts in that currency with that amount, its
// own amount as its base.
constexpr std::string_view line_currency = "COALESCE(tl.foreign_currency, t.currency)";

// One walk of the posted lines of the receivable and payable accounts' invoices gives both their
// foreign sides and the base sums of every currency: walked twice, once per figure, the
// revaluation read every page twice. The chart leads, its receivable and payable accounts in id
// order, each one's lines of an invoice read from idx_transaction_lines_invoices and each line's
// booking from idx_transactions_items (077), which hold every column the statement reads: an
// account is looked up once, not once per line, and the lines of no invoice are never read. Led
// by the bookings, each one's lines were read from the table and every line's account looked up
// in the chart. The sides' order, which no index gives whole (the currency is the booking's),
// costs one sort. The indexes are named so that the plan does not rest on statistics sampled from
// a thousand rows: rated by them, the lines' account index, which reads every line from the
// table, passed for the cheaper one. The foreign sum is taken of foreign sides only, so that an
// amount of a base-currency line that does not read fails no more than its base sum does.
const std::string invoice_sides =
    "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, " + std::string(line_currency) +
    " AS currency, tl.debit_credit, "
    "ledger_counted_sum(NULL, CASE WHEN " +
    std::string(line_currency) + " IS NULL OR " + std::string(line_currency) + " IN ('', ?2) THEN '0' " +
    "WHEN tl.foreign_currency IS NULL THEN tl.amount ELSE tl.foreign_amount END, 0) AS foreign_total, "
    "ledger_counted_sum(tl.base_amount, tl.amount, 0) AS base_total "
    "FROM ledger_accounts la "
    "CROSS JOIN transaction_lines tl INDEXED BY idx_transaction_lines_invoices "
    "ON tl.company_id = la.company_id AND tl.account_id = la.id "
    "CROSS JOIN transactions t INDEXED BY idx_transactions_items "
    "ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "WHERE la.company_id = ?1 AND (la.id LIKE '13%' OR la.id LIKE '16%') "
    "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.is_posted = 1 "
    "AND (t.fiscal_year < ?3 OR (t.fiscal_year = ?3 AND t.period_number <= ?4)) "
    "GROUP BY tl.account_id, tl.relation_id, tl.invoice_ref, 4, tl.debit_credit "
    "ORDER BY tl.account_id, tl.relation_id, tl.invoice_ref, 4, tl.debit_credit";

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

// Reads the sides `sql` sums, already in the order of the invoices and their currencies: each
// foreign side is added to the item before it or starts the next, and once an invoice's sides are
// read its base sums are given to each of its items, so nothing but the items is held. A side
// other than Debit or Credit (the writer stores none: a guess would move money between sides)
// fails the read, but only when no sum fails: the statement's own failure comes first, as when
// its rows were decoded after it ran.
template <class... Params>
core::DomainResult<std::vector<ForeignItem>> fold_invoice_sides(sqlite::Connection& connection, std::string_view sql,
                                                                std::string_view base_currency,
                                                                const Params&... params) {
    std::vector<ForeignItem> out;
    sql::RowDecoder<InvoiceSide> decode;
    std::optional<sqlite::Error> unread;
    bool out_of_range = false;
    // The invoice being read: its key, its base sums and where its items begin.
    bool reading = false;
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    core::Decimal base_debit;
    core::Decimal base_credit;
    std::size_t first_item = 0;
    const auto finish = [&] {
        for (std::size_t at = first_item; at < out.size(); ++at) {
            out[at].invoice_base_debit = base_debit;
            out[at].invoice_base_credit = base_credit;
        }
    };
    const auto each = [&](const sqlite::Row& row) {
        auto side = decode(row);
        if (!side) {
            if (!unread) unread = std::move(side.error());
            return true;
        }
        if (!reading || !same_invoice(*side, account_id, relation_id, invoice_ref)) {
            if (reading) finish();
            reading = true;
            account_id = side->account_id;
            relation_id = side->relation_id;
            invoice_ref = side->invoice_ref;
            base_debit = {};
            base_credit = {};
            first_item = out.size();
        }
        const bool debit = side->debit_credit == DebitCredit::Debit;
        core::Decimal& base = debit ? base_debit : base_credit;
        if (auto sum = base.checked_add(side->base_total)) {
            base = *sum;
        } else {
            out_of_range = true;
        }
        if (!side->currency || side->currency->empty() || *side->currency == base_currency) return true;
        if (out.size() == first_item || !same_item(out.back(), *side)) {
            out.push_back(ForeignItem{.account_id = std::move(side->account_id),
                                      .relation_id = std::move(side->relation_id),
                                      .invoice_ref = std::move(side->invoice_ref),
                                      .currency = std::move(*side->currency),
                                      .foreign_debit = {},
                                      .foreign_credit = {},
                                      .base_debit = {},
                                      .base_credit = {},
                                      .invoice_base_debit = {},
                                      .invoice_base_credit = {}});
        }
        (debit ? out.back().foreign_debit : out.back().foreign_credit) = side->foreign_total;
        (debit ? out.back().base_debit : out.back().base_credit) = side->base_total;
        return true;
    };
    auto read = connection.for_each_row(sql, each, params...);
    if (!read) return std::unexpected(storage_sqlite::support::storage_error(read.error()));
    if (unread) return std::unexpected(storage_sqlite::support::storage_error(*unread));
    if (out_of_range) return std::unexpected(core::DomainError::storage(std::string(total_out_of_range)));
    if (reading) finish();
    return out;
}

}  // namespace

extern const std::string_view invoice_sides_sql = invoice_sides;

const std::string& one_invoice_sides_sql() {
    static const std::string sql = one_invoice(invoice_sides_sql, 5);
    return sql;
}

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return foreign_items(**connection, company_id, base_currency, fiscal_year, last_period);
}

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period) {
    return fold_invoice_sides(connection, invoice_sides_sql, base_currency, company_id, base_currency,
                              std::int64_t{fiscal_year}, std::int64_t{last_period});
}

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period, const InvoiceKey& invoice) {
    return fold_invoice_sides(connection, one_invoice_sides_sql(), base_currency, company_id, base_currency,
                              std::int64_t{fiscal_year}, std::int64_t{last_period}, invoice.account_id,
                              invoice.relation_id, invoice.invoice_ref);
}

}  // namespace ledger::reads
