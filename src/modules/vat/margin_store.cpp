/*
 * Reads and writes the margin_goods and margin_period_totals tables through fixed SQL texts with
 * bound parameters. The free functions that take a pool are single reads on their own connection,
 * while those that take a connection run inside whatever transaction the caller has open.
 * MarginWriter keeps one connection and one transaction, so a good, its ledger booking and the
 * link between them become visible together at commit. A purchase runs from insert_good through
 * book to link_purchase; a sale reads the good first, marks it sold, books and then uses
 * link_sale. Database errors are passed up unchanged by the free functions and through lift by the
 * writer.
 */
#include "modules/vat/margin_store.hpp"

#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/vat/rules.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace vat::margin_store {

namespace {

using core::DomainResult;
using storage_sqlite::support::lift;

// Ends inside the WHERE clause, so whoever uses it binds the company as ?1 and may append only
// further AND conditions or an ORDER BY.
constexpr std::string_view good_columns =
    "SELECT id, company_id, description, purchase_date, purchase_price, purchase_relation_id, "
    "purchase_transaction_id, sale_date, sale_price, sale_relation_id, sale_transaction_id, status, category, "
    "created_at FROM margin_goods WHERE company_id = ?1";
// Continues good_columns, which is why its numbering starts at ?2. Both bounds are inclusive and
// are compared with the column as it is stored, so they must have the same text form as sale_date.
constexpr std::string_view sold_between_filter =
    " AND status = 'sold' AND sale_date >= ?2 AND sale_date <= ?3 ORDER BY sale_date";
constexpr std::string_view stock_count_sql =
    "SELECT COUNT(*) FROM margin_goods WHERE company_id = ?1 AND status = 'in_stock'";
// Has no status condition, unlike the sales queries: a good bought in the range counts here even
// when it has since been sold or written off.
constexpr std::string_view purchases_sql =
    "SELECT purchase_price FROM margin_goods WHERE company_id = ?1 AND purchase_date >= ?2 AND purchase_date <= ?3";
constexpr std::string_view sales_sql =
    "SELECT sale_price FROM margin_goods WHERE company_id = ?1 AND status = 'sold' AND sale_date >= ?2 AND "
    "sale_date <= ?3";
constexpr std::string_view sold_prices_sql =
    "SELECT purchase_price, sale_price FROM margin_goods WHERE company_id = ?1 AND status = 'sold' AND sale_date >= "
    "?2 AND sale_date <= ?3";
// The conflict clause needs a unique key on company, year and period. A second write for the same
// month replaces the four figures and does not add to them: total sales of 500 followed by 800
// leave 800.
constexpr std::string_view upsert_total_sql =
    "INSERT INTO margin_period_totals (company_id, fiscal_year, period_number, total_purchases, total_sales, margin, "
    "vat_on_margin) VALUES (?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(company_id, fiscal_year, period_number) DO UPDATE SET "
    "total_purchases = excluded.total_purchases, total_sales = excluded.total_sales, margin = excluded.margin, "
    "vat_on_margin = excluded.vat_on_margin";
constexpr std::string_view totals_sql =
    "SELECT fiscal_year, period_number, total_purchases, total_sales, margin, vat_on_margin FROM margin_period_totals "
    "WHERE company_id = ?1 AND fiscal_year = ?2 ORDER BY period_number";
// The status is fixed in the text, so a good can enter the register only as in_stock. The sale
// columns and purchase_transaction_id are not set here; mark_sold and the link statements fill
// them later.
constexpr std::string_view insert_good_sql =
    "INSERT INTO margin_goods (id, company_id, description, purchase_date, purchase_price, purchase_relation_id, "
    "status, category) VALUES (?1,?2,?3,?4,?5,?6,'in_stock',?7)";
// The column order is part of the contract with read_good, which fetches the values by position 0,
// 1 and 2.
constexpr std::string_view read_good_sql =
    "SELECT status, purchase_price, description FROM margin_goods WHERE company_id = ?1 AND id = ?2";
// The status condition makes a second sale or write-off of the same good change nothing.
constexpr std::string_view mark_sold_sql =
    "UPDATE margin_goods SET status = 'sold', sale_date = ?1, sale_price = ?2, sale_relation_id = ?3 "
    "WHERE id = ?4 AND status = 'in_stock'";
// Matches on the id alone, as mark_sold_sql does, so the caller establishes beforehand that the
// good belongs to the company; read_good looks it up with both keys.
constexpr std::string_view mark_written_off_sql =
    "UPDATE margin_goods SET status = 'written_off' WHERE id = ?1 AND status = 'in_stock'";
constexpr std::string_view link_purchase_sql = "UPDATE margin_goods SET purchase_transaction_id = ?1 WHERE id = ?2";
constexpr std::string_view link_sale_sql = "UPDATE margin_goods SET sale_transaction_id = ?1 WHERE id = ?2";

// Shared by purchase_prices and sale_prices, which differ only in their statement. The statement
// must select the text as its first column and take company, from and to as ?1 to ?3.
sqlite::Result<std::vector<std::string>> texts(sqlite::Connection& connection, std::string_view sql,
                                               std::string_view company_id, std::string_view from,
                                               std::string_view to) {
    auto rows = connection.query(sql, company_id, from, to);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> values;
    values.reserve(rows->size());
    for (const auto& row : *rows) {
        // Read as optional because a NULL would otherwise have no value to give. It becomes an
        // empty text and is not skipped, so the result has one entry for each row.
        auto value = sql::read_value<std::optional<std::string>>(row, 0);
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(value->value_or(""));
    }
    return values;
}

}  // namespace

// Builds the statement from the filters that are set; a filter left unset adds no condition. A
// filter holding an empty text does count as set and is compared like any other value.
sqlite::Result<std::vector<MarginGood>> list_goods(sqlite::Pool& pool, std::string_view company_id,
                                                   const GoodsListQuery& filters) {
    std::string sql(good_columns);
    std::vector<sqlite::Value> params{std::string(company_id)};
    const auto day = [](const std::optional<core::Date>& date) {
        return date ? std::optional<std::string>(date->to_string()) : std::nullopt;
    };
    // These two are named locals because the clause table below stores pointers to them, and they
    // must live until the loop has run.
    const std::optional<std::string> date_from = day(filters.date_from);
    const std::optional<std::string> date_to = day(filters.date_to);
    const std::pair<const std::optional<std::string>*, std::string_view> clauses[] = {
        {&filters.status, " AND status = ?"},
        {&filters.category, " AND category = ?"},
        {&date_from, " AND purchase_date >= ?"},
        {&date_to, " AND purchase_date <= ?"}};
    for (const auto& [value, clause] : clauses) {
        if (!*value) continue;
        // The value is added before its placeholder is numbered, so the new size is exactly its
        // position. With only category and date_from set, category becomes ?2 and date_from ?3,
        // since the company already holds ?1. Swapping the two steps would shift every number by
        // one. Only the number enters the SQL text; the value itself is bound.
        params.emplace_back(**value);
        sql += std::string(clause) + std::to_string(params.size());
    }
    sql += " ORDER BY purchase_date DESC";
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = (*connection)->query_values(sql, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<MarginGood>(*rows);
}

// A good of another company gives nullopt, just like an unknown id, because both keys are in the
// condition.
sqlite::Result<std::optional<MarginGood>> get_good(sqlite::Pool& pool, std::string_view company_id,
                                                   std::string_view id) {
    auto row = pool.query_optional(std::string(good_columns) + " AND id = ?2", company_id, id);
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_optional_row<MarginGood>(*row);
}

sqlite::Result<std::vector<MarginGood>> sold_between(sqlite::Pool& pool, std::string_view company_id,
                                                     std::string_view from, std::string_view to) {
    auto rows = pool.query(std::string(good_columns) + std::string(sold_between_filter), company_id, from, to);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<MarginGood>(*rows);
}

sqlite::Result<std::int64_t> count_in_stock(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(stock_count_sql, company_id);
    if (!row) return std::unexpected(std::move(row.error()));
    // COUNT(*) yields a row even when nothing matches, so this branch only satisfies the optional
    // that the query returns.
    if (!*row) return 0;
    return sql::read_value<std::int64_t>(**row);
}

sqlite::Result<std::vector<std::string>> purchase_prices(sqlite::Connection& connection, std::string_view company_id,
                                                         std::string_view from, std::string_view to) {
    return texts(connection, purchases_sql, company_id, from, to);
}

sqlite::Result<std::vector<std::string>> sale_prices(sqlite::Connection& connection, std::string_view company_id,
                                                     std::string_view from, std::string_view to) {
    return texts(connection, sales_sql, company_id, from, to);
}

// Takes both prices from the same row, so each margin can be worked out per good. Separate calls
// to purchase_prices and sale_prices could not be paired, as the first selects by purchase date
// and the second by sale date.
sqlite::Result<std::vector<SoldPrices>> sold_prices(sqlite::Connection& connection, std::string_view company_id,
                                                    std::string_view from, std::string_view to) {
    auto rows = connection.query(sold_prices_sql, company_id, from, to);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<SoldPrices> values;
    values.reserve(rows->size());
    for (const auto& row : *rows) {
        auto purchase = sql::read_value<std::optional<std::string>>(row, 0);
        if (!purchase) return std::unexpected(std::move(purchase.error()));
        auto sale = sql::read_value<std::optional<std::string>>(row, 1);
        if (!sale) return std::unexpected(std::move(sale.error()));
        values.push_back(SoldPrices{purchase->value_or(""), sale->value_or("")});
    }
    return values;
}

sqlite::Result<void> upsert_period_total(sqlite::Connection& connection, std::string_view company_id,
                                         const PeriodTotalRow& row) {
    // The arguments follow ?1 to ?7 of the statement in order. The number of changed rows is not
    // passed on, since insert and replace are equally a success.
    auto changed = connection.execute(upsert_total_sql, company_id, row.fiscal_year, row.period_number,
                                      row.total_purchases, row.total_sales, row.margin, row.vat_on_margin);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

// A month without a stored row is absent from the result, not returned as zeros, so a position in
// the vector does not tell the month; use period_number.
sqlite::Result<std::vector<PeriodTotalRow>> period_totals(sqlite::Pool& pool, std::string_view company_id,
                                                          std::int32_t fiscal_year) {
    auto rows = pool.query(totals_sql, company_id, fiscal_year);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<PeriodTotalRow>(*rows);
}

DomainResult<MarginWriter> MarginWriter::begin(sqlite::Pool& pool) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    // An immediate transaction takes SQLite's write lock at the start. What read_good then reports
    // cannot be changed by another writer before mark_sold or mark_written_off acts on it.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(transaction.error());
    // The transaction is declared after the connection in the class and is therefore destroyed
    // first, so an uncommitted one ends before its connection is released. Keep that member order.
    return MarginWriter(std::move(*connection), std::move(*transaction));
}

DomainResult<void> MarginWriter::insert_good(std::string_view id, std::string_view company_id,
                                             std::string_view description, std::string_view purchase_date,
                                             const core::Decimal& purchase_price,
                                             const std::optional<std::string>& relation_id, std::string_view category) {
    auto inserted = lift(transaction_.connection().execute(insert_good_sql, id, company_id, description, purchase_date,
                                                           purchase_price, relation_id, category));
    if (!inserted) return std::unexpected(inserted.error());
    return {};
}

DomainResult<std::optional<StockGood>> MarginWriter::read_good(std::string_view company_id, std::string_view id) {
    auto row = lift(transaction_.connection().query_optional(read_good_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    // No such good is a normal answer and not an error, so callers must test both the result and
    // the optional inside it.
    if (!*row) return std::optional<StockGood>{};
    StockGood good;
    std::string price;
    // Pairs each column position with its target. The price goes to a local text first, because it
    // still has to be parsed into a decimal, while the other two land directly in the good.
    for (auto [index, target] :
         {std::pair<std::size_t, std::string*>{0, &good.status}, {1, &price}, {2, &good.description}}) {
        auto value = lift(sql::read_value<std::optional<std::string>>(**row, index));
        if (!value) return std::unexpected(value.error());
        *target = value->value_or("");
    }
    // A NULL price arrives here as an empty text, and whatever stored_amount rejects ends the read
    // with its error.
    auto purchase_price = rules::stored_amount(price);
    if (!purchase_price) return std::unexpected(std::move(purchase_price.error()));
    good.purchase_price = *purchase_price;
    return std::optional<StockGood>(std::move(good));
}

DomainResult<bool> MarginWriter::mark_sold(std::string_view id, std::string_view sale_date,
                                           const core::Decimal& sale_price,
                                           const std::optional<std::string>& relation_id) {
    // The id is ?4 in the statement and so comes last here, although it is the method's first
    // parameter.
    auto changed = lift(transaction_.connection().execute(mark_sold_sql, sale_date, sale_price, relation_id, id));
    if (!changed) return std::unexpected(changed.error());
    // A good that is already sold or written off, or an unknown id, changes 0 rows and gives false
    // without an error. The caller must check this before booking, or it would book a sale that
    // never happened.
    return *changed == 1;
}

DomainResult<bool> MarginWriter::mark_written_off(std::string_view id) {
    auto changed = lift(transaction_.connection().execute(mark_written_off_sql, id));
    if (!changed) return std::unexpected(changed.error());
    return *changed == 1;
}

// Goes on after a missing account so that the caller can report them all at once; a failed lookup
// ends the search with its error. A pair of margin_vat_account and 15030 without such an account
// adds "margin_vat_account=15030".
DomainResult<std::vector<std::string>> MarginWriter::missing_accounts(
    std::string_view company_id, const std::vector<std::pair<std::string, std::string>>& named_accounts) {
    std::vector<std::string> missing;
    for (const auto& [name, account] : named_accounts) {
        auto found = ::ledger::account_exists(transaction_.connection(), company_id, account);
        if (!found) return std::unexpected(found.error());
        if (!*found) missing.push_back(name + "=" + account);
    }
    return missing;
}

// Asks on the transaction's own connection, so the answer holds for a book call that follows in
// the same transaction.
DomainResult<bool> MarginWriter::journal_exists(std::string_view company_id, std::string_view journal_id) {
    return ::ledger::journal_exists(transaction_.connection(), company_id, journal_id);
}

// Translates a Booking into a ledger transaction and hands it to the ledger's writer. The caller
// gives only a date; fiscal year and period are looked up from it, so they cannot disagree with
// it.
DomainResult<std::int64_t> MarginWriter::book(std::string_view company_id, const Booking& booking) {
    auto date = core::Date::parse(booking.date);
    if (!date) return std::unexpected(core::DomainError::validation("Invalid booking date: " + booking.date));
    ledger::Transaction transaction;
    transaction.company_id = std::string(company_id);
    transaction.journal_id = booking.journal_id;
    transaction.description = booking.description;
    auto place = ledger::periods::period_holding(transaction_.connection(), company_id, *date);
    if (!place) return std::unexpected(std::move(place.error()));
    transaction.fiscal_year = place->fiscal_year;
    transaction.period_number = place->period_number;
    transaction.date = *date;
    // Raised before each use, so lines are numbered from 1 in the order given: three lines get 1,
    // 2 and 3.
    std::int64_t line_nr = 0;
    for (const auto& line : booking.lines) {
        ledger::TransactionLine stored;
        stored.line_nr = ++line_nr;
        stored.account_id = line.account_id;
        stored.effective_date = *date;
        stored.description = line.description;
        stored.amount = line.amount;
        stored.debit_credit = line.debit ? formats::DebitCredit::Debit : formats::DebitCredit::Credit;
        stored.relation_id = line.relation_id;
        transaction.lines.push_back(std::move(stored));
    }
    // The writer checks the rules and the closed periods on this connection, inside this
    // transaction, and draws the number there: the good and its booking stand or fall together.
    auto booked = ledger::book_in(transaction_.connection(), transaction);
    if (!booked) return std::unexpected(std::move(booked.error()));
    // The id of the booked transaction, which link_purchase and link_sale take as transaction_id.
    return booked->id;
}

// Comes after book, which supplies the transaction id. The update has no status condition and
// reports no row count, so the id must be that of a good known to exist.
DomainResult<void> MarginWriter::link_purchase(std::string_view id, std::int64_t transaction_id) {
    auto changed = lift(transaction_.connection().execute(link_purchase_sql, transaction_id, id));
    if (!changed) return std::unexpected(changed.error());
    return {};
}

// Separate from mark_sold because the transaction id exists only once the booking is made. It does
// not look at the status, so it still matches a good that has just been marked sold.
DomainResult<void> MarginWriter::link_sale(std::string_view id, std::int64_t transaction_id) {
    auto changed = lift(transaction_.connection().execute(link_sale_sql, transaction_id, id));
    if (!changed) return std::unexpected(changed.error());
    return {};
}

// Must be the last call, after the link: a good, booking or link made through this writer is lost
// if the writer is destroyed before this succeeds.
DomainResult<void> MarginWriter::commit() { return lift(transaction_.commit()); }

}  // namespace vat::margin_store
