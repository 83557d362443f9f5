#include <algorithm>
#include <compare>
#include <optional>
#include <string>
#include <utility>
#include <variant>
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

// The key of one group of an invoice's lines: the invoice's key, the currency its lines count in
// (a currency the books do not name, NULL or empty, or the base currency counts in the invoice's
// base sums alone) and the side.
struct GroupKey {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::optional<std::string> currency;
    DebitCredit debit_credit = DebitCredit::Debit;
};
constexpr auto describe_columns(sql::ColumnsTag<GroupKey>) {
    using R = GroupKey;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("currency", &R::currency),
                           sql::column("debit_credit", &R::debit_credit));
}

// The columns of invoice_lines, by position.
enum Column : std::size_t {
    account_column,
    relation_column,
    invoice_column,
    currency_column,
    side_column,
    settles_column,
    amount_column,
    base_amount_column,
    foreign_amount_column,
};

// The currency a line counts in: a line of a base-currency booking that carries a foreign amount
// (a payment in base currency of a foreign invoice) counts in that currency with that amount, its
// own amount as its base.
constexpr std::string_view line_currency = "COALESCE(tl.foreign_currency, t.currency)";

// The posted lines of the receivable and payable accounts' invoices, in the order of the
// invoices' key, as the one walk that gives both their foreign sides and the base sums of every
// currency: walked twice, once per figure, the revaluation read every page twice. The chart
// leads, its receivable and payable accounts in id order, each one's lines of an invoice read from
// idx_transaction_lines_invoices and each line's booking from idx_transactions_items (077), which
// hold every column the statement reads: an account is looked up once, not once per line, and the
// lines of no invoice are never read. Led by the bookings, each one's lines were read from the
// table and every line's account looked up in the chart. The index gives the invoices' order, so
// nothing is sorted: grouped by currency (the booking's, which no index holds beside the line),
// SQLite sorted every line and summed each group in an aggregate, at twice the cost of the walk.
// The indexes are named so that the plan does not rest on statistics sampled from a thousand
// rows: rated by them, the lines' account index, which reads every line from the table, passed
// for the cheaper one.
const std::string invoice_lines =
    "SELECT la.id AS account_id, tl.relation_id, tl.invoice_ref, " + std::string(line_currency) +
    " AS currency, tl.debit_credit, tl.foreign_currency IS NOT NULL, tl.amount, tl.base_amount, tl.foreign_amount "
    "FROM ledger_accounts la "
    "CROSS JOIN transaction_lines tl INDEXED BY idx_transaction_lines_invoices "
    "ON tl.company_id = la.company_id AND tl.account_id = la.id "
    "CROSS JOIN transactions t INDEXED BY idx_transactions_items "
    "ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
    "WHERE la.company_id = ?1 AND (la.id LIKE '13%' OR la.id LIKE '16%') "
    "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.is_posted = 1 "
    "AND (t.fiscal_year < ?2 OR (t.fiscal_year = ?2 AND t.period_number <= ?3)) "
    "ORDER BY la.id, tl.relation_id, tl.invoice_ref";

// `sql` with one invoice's key fixed ahead of its order, in the parameters from `first` on
// (account, relation, NULL for none, invoice reference), so that the invoice's lines are one
// search of idx_transaction_lines_invoices rather than a walk of every invoice.
std::string one_invoice(std::string_view sql, int first) {
    const std::size_t order = sql.find("ORDER BY ");
    std::string out(sql.substr(0, order));
    out += "AND la.id = ?" + std::to_string(first) + " AND tl.relation_id IS ?" + std::to_string(first + 1) +
           " AND tl.invoice_ref = ?" + std::to_string(first + 2) + " ";
    out += sql.substr(order);
    return out;
}

// SQLite's order of two values of a text column (BINARY): NULL, then texts and then blobs, texts
// and blobs byte by byte. Such a column holds no number: its affinity stores one as text.
int stored_order(const sqlite::Value& a, const sqlite::Value& b) {
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    if (const auto* text = std::get_if<std::string>(&a)) return text->compare(std::get<std::string>(b));
    if (const auto* blob = std::get_if<sqlite::Blob>(&a)) {
        const sqlite::Blob& other = std::get<sqlite::Blob>(b);
        const auto order =
            std::lexicographical_compare_three_way(blob->begin(), blob->end(), other.begin(), other.end());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return 0;
}

// A counted sum as ledger_counted_sum keeps it: the total, or the reason of the first line that
// failed it, after which no line is added.
struct CountedTotal {
    core::Decimal total;
    std::optional<std::string> failure;

    void add(const std::expected<core::Decimal, std::string>& counted) {
        if (failure) return;
        if (auto added = add_counted(total, counted, false); !added) failure = std::move(added.error());
    }
};

// The lines of one invoice in one currency on one side, as a statement grouped by them sums them: its
// currency and side as stored, the key decoded from its first line (or why it does not decode),
// and its foreign sum (of foreign lines only, so that an amount of a base-currency line that does
// not read fails no more than its base sum does) and base sum.
struct Group {
    sqlite::Value currency;
    sqlite::Value side;
    sqlite::Result<GroupKey> key;
    bool foreign = false;
    CountedTotal foreign_total;
    CountedTotal base_total;
};

// Folds the lines `sql` reads, in the order of their invoices, into the items: an invoice's lines
// are summed per currency and side as they come, and once its last line is read its groups, in
// the order a grouped statement gives them, become its items with its base sums, so nothing but
// one invoice's groups and the items is held. A sum that fails fails the read with the text a
// grouped statement's aggregate gives: the first failed group in key order, its foreign sum before
// its base sum. A side other than Debit or Credit, or a key that is no text (the writer stores
// neither: a guess would move money between sides), fails the read only when no sum fails.
template <class... Params>
core::DomainResult<std::vector<ForeignItem>> fold_invoice_lines(sqlite::Connection& connection, std::string_view sql,
                                                                std::string_view base_currency,
                                                                const Params&... params) {
    std::vector<ForeignItem> out;
    sql::RowDecoder<GroupKey> decode;
    std::optional<std::string> failed;
    std::optional<sqlite::Error> unread;
    bool out_of_range = false;
    // The invoice being read: its key as stored and its groups.
    bool reading = false;
    sqlite::Value account_id;
    sqlite::Value relation_id;
    sqlite::Value invoice_ref;
    std::vector<Group> groups;
    const auto finish = [&] {
        std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
            const int by_currency = stored_order(a.currency, b.currency);
            return by_currency != 0 ? by_currency < 0 : stored_order(a.side, b.side) < 0;
        });
        for (const Group& group : groups) {
            if (group.foreign_total.failure || group.base_total.failure) {
                failed = group.foreign_total.failure ? *group.foreign_total.failure : *group.base_total.failure;
                return false;
            }
        }
        core::Decimal base_debit;
        core::Decimal base_credit;
        const std::size_t first_item = out.size();
        for (Group& group : groups) {
            if (!group.key) {
                if (!unread) unread = std::move(group.key.error());
                continue;
            }
            const bool debit = group.key->debit_credit == DebitCredit::Debit;
            core::Decimal& base = debit ? base_debit : base_credit;
            if (auto sum = base.checked_add(group.base_total.total)) {
                base = *sum;
            } else {
                out_of_range = true;
            }
            if (!group.foreign) continue;
            GroupKey& key = *group.key;
            if (out.size() == first_item || out.back().currency != *key.currency) {
                out.push_back(ForeignItem{.account_id = std::move(key.account_id),
                                          .relation_id = std::move(key.relation_id),
                                          .invoice_ref = std::move(key.invoice_ref),
                                          .currency = std::move(*key.currency),
                                          .foreign_debit = {},
                                          .foreign_credit = {},
                                          .base_debit = {},
                                          .base_credit = {},
                                          .invoice_base_debit = {},
                                          .invoice_base_credit = {}});
            }
            (debit ? out.back().foreign_debit : out.back().foreign_credit) = group.foreign_total.total;
            (debit ? out.back().base_debit : out.back().base_credit) = group.base_total.total;
        }
        for (std::size_t at = first_item; at < out.size(); ++at) {
            out[at].invoice_base_debit = base_debit;
            out[at].invoice_base_credit = base_credit;
        }
        return true;
    };
    const auto each = [&](const sqlite::Row& row) {
        if (!reading || row.at(account_column) != account_id || row.at(relation_column) != relation_id ||
            row.at(invoice_column) != invoice_ref) {
            if (reading && !finish()) return false;
            reading = true;
            account_id = row.at(account_column);
            relation_id = row.at(relation_column);
            invoice_ref = row.at(invoice_column);
            groups.clear();
        }
        const sqlite::Value& currency = row.at(currency_column);
        const sqlite::Value& side = row.at(side_column);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.currency == currency && g.side == side; });
        if (group == groups.end()) {
            const auto* text = std::get_if<std::string>(&currency);
            const bool foreign = !std::holds_alternative<std::nullptr_t>(currency) &&
                                 !(text && (text->empty() || *text == base_currency));
            groups.push_back(Group{.currency = currency,
                                   .side = side,
                                   .key = decode(row),
                                   .foreign = foreign,
                                   .foreign_total = {},
                                   .base_total = {}});
            group = std::prev(groups.end());
        }
        static const sqlite::Value none = nullptr;
        if (group->foreign) {
            const bool settles = std::get_if<std::int64_t>(&row.at(settles_column)) &&
                                 std::get<std::int64_t>(row.at(settles_column)) != 0;
            group->foreign_total.add(counted_line(none, row.at(settles ? foreign_amount_column : amount_column)));
        }
        group->base_total.add(counted_line(row.at(base_amount_column), row.at(amount_column)));
        return true;
    };
    auto read = connection.for_each_row(sql, each, params...);
    if (!read) return std::unexpected(storage_sqlite::support::storage_error(read.error()));
    if (!failed && reading) finish();
    // The grouped statement's aggregate failed it as SQLite fails a statement on a function's error.
    if (failed) return std::unexpected(storage_sqlite::support::storage_error(sqlite::Error::database(1, *failed)));
    if (unread) return std::unexpected(storage_sqlite::support::storage_error(*unread));
    if (out_of_range) return std::unexpected(core::DomainError::storage(std::string(total_out_of_range)));
    return out;
}

}  // namespace

extern const std::string_view invoice_lines_sql = invoice_lines;

const std::string& one_invoice_lines_sql() {
    static const std::string sql = one_invoice(invoice_lines_sql, 4);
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
    return fold_invoice_lines(connection, invoice_lines_sql, base_currency, company_id, std::int64_t{fiscal_year},
                              std::int64_t{last_period});
}

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period, const InvoiceKey& invoice) {
    return fold_invoice_lines(connection, one_invoice_lines_sql(), base_currency, company_id, std::int64_t{fiscal_year},
                              std::int64_t{last_period}, invoice.account_id, invoice.relation_id, invoice.invoice_ref);
}

}  // namespace ledger::reads
