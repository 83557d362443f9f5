#include <utility>

#include "modules/ledger/public/reads.hpp"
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

// The sides of the items in the order of their key (Credit before Debit within an item), each
// summed exactly by ledger_counted_sum; a sum that fails fails the statement. The bookings lead,
// each one's lines found by its key: led by the lines' account index, every line looked its
// booking up anywhere in the file, and pages were read again once the books outgrew the cache.
constexpr std::string_view grouped_sides_sql =
    "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit, "
    "ledger_counted_sum(NULL, tl.amount, 0) AS foreign_total, "
    "ledger_counted_sum(tl.base_amount, tl.amount, 0) AS base_total "
    "FROM transactions t CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id AND "
    "tl.transaction_id = t.id "
    "WHERE t.company_id = ?1 AND (tl.account_id LIKE '13%' OR tl.account_id LIKE '16%') "
    "AND EXISTS (SELECT 1 FROM ledger_accounts la WHERE la.company_id = tl.company_id AND la.id = tl.account_id) "
    "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' "
    "AND t.currency IS NOT NULL AND t.currency <> '' AND t.currency <> ?2 AND t.is_posted = 1 "
    "AND (t.fiscal_year < ?3 OR (t.fiscal_year = ?3 AND t.period_number <= ?4)) "
    "GROUP BY tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit "
    "ORDER BY tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit";

}  // namespace

core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view base_currency, std::int32_t fiscal_year,
                                                           std::int32_t last_period) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    std::vector<ForeignItem> out;
    sql::RowDecoder<ForeignSide> decode;
    std::optional<sqlite::Error> unread;
    // The sides come one or two per item, already in order: each is added to the item before it
    // or starts the next, so nothing but the items is held.
    const auto each = [&](const sqlite::Row& row) {
        auto side = decode(row);
        if (!side) {
            // A side other than Debit or Credit (the writer stores none: a guess would move money
            // between sides) fails the read, but only when no sum fails: the statement's own
            // failure comes first, as when its rows were decoded after it ran.
            if (!unread) unread = std::move(side.error());
            return true;
        }
        if (out.empty() || !same_item(out.back(), *side)) {
            out.push_back(ForeignItem{.account_id = std::move(side->account_id),
                                      .relation_id = std::move(side->relation_id),
                                      .invoice_ref = std::move(side->invoice_ref),
                                      .currency = std::move(side->currency),
                                      .foreign_debit = {},
                                      .foreign_credit = {},
                                      .base_debit = {},
                                      .base_credit = {}});
        }
        ForeignItem& item = out.back();
        if (side->debit_credit == DebitCredit::Debit) {
            item.foreign_debit = side->foreign_total;
            item.base_debit = side->base_total;
        } else {
            item.foreign_credit = side->foreign_total;
            item.base_credit = side->base_total;
        }
        return true;
    };
    auto read = (*connection)
                    ->for_each_row(grouped_sides_sql, each, company_id, base_currency, std::int64_t{fiscal_year},
                                   std::int64_t{last_period});
    if (!read) return std::unexpected(storage_sqlite::support::storage_error(read.error()));
    if (unread) return std::unexpected(storage_sqlite::support::storage_error(*unread));
    return out;
}

}  // namespace ledger::reads
