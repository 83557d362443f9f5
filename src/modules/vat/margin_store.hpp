#pragma once
// Every statement of the margin scheme: the goods register, its month totals, and the writer
// that registers, sells or writes off a good together with its booking in one transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/vat/margin_records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace vat::margin_store {

// Returns the company's goods matching the given filters, newest purchase date first.
[[nodiscard]] sqlite::Result<std::vector<MarginGood>> list_goods(sqlite::Pool& pool, std::string_view company_id,
                                                                 const GoodsListQuery& filters);
// Returns the company's good with that id, or nullopt.
[[nodiscard]] sqlite::Result<std::optional<MarginGood>> get_good(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::string_view id);
// Returns the company's sold goods with a sale date in [from, to] (texts), by sale date.
[[nodiscard]] sqlite::Result<std::vector<MarginGood>> sold_between(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::string_view from, std::string_view to);
// Returns the number of the company's goods in stock now.
[[nodiscard]] sqlite::Result<std::int64_t> count_in_stock(sqlite::Pool& pool, std::string_view company_id);
// The month recompute's reads and write, on the caller's connection (inside its transaction).
// Returns the purchase prices of the goods bought in [from, to], whatever their status.
[[nodiscard]] sqlite::Result<std::vector<std::string>> purchase_prices(sqlite::Connection& connection,
                                                                       std::string_view company_id,
                                                                       std::string_view from, std::string_view to);
// Returns the sale prices of the goods sold in [from, to] (NULL prices as empty texts).
[[nodiscard]] sqlite::Result<std::vector<std::string>> sale_prices(sqlite::Connection& connection,
                                                                   std::string_view company_id, std::string_view from,
                                                                   std::string_view to);
// One sold good's prices as stored, for the caller to read with its own error (a NULL price as
// an empty text).
struct SoldPrices {
    std::string purchase_price_text;
    std::string sale_price_text;
};
// Returns the prices of the goods sold in [from, to].
[[nodiscard]] sqlite::Result<std::vector<SoldPrices>> sold_prices(sqlite::Connection& connection,
                                                                  std::string_view company_id, std::string_view from,
                                                                  std::string_view to);
// Inserts or replaces the totals of one month.
[[nodiscard]] sqlite::Result<void> upsert_period_total(sqlite::Connection& connection, std::string_view company_id,
                                                       const PeriodTotalRow& row);
// Returns the stored month totals of a year by month.
[[nodiscard]] sqlite::Result<std::vector<PeriodTotalRow>> period_totals(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::int32_t fiscal_year);

// What a sale or write-off reads of a good.
struct StockGood {
    std::string status;
    core::Decimal purchase_price;
    std::string description;
};

// One write transaction (BEGIN IMMEDIATE) on one pooled connection: every change made through it
// is kept only by commit(); destroying it uncommitted rolls everything back. Errors are Storage
// with the database's text. Owned by one request; not shared between threads.
class MarginWriter {
public:
    // Borrows a connection and starts the transaction.
    [[nodiscard]] static core::DomainResult<MarginWriter> begin(sqlite::Pool& pool);

    // Inserts a good "in_stock"; a category outside the table's list or an unknown company fails.
    [[nodiscard]] core::DomainResult<void> insert_good(std::string_view id, std::string_view company_id,
                                                       std::string_view description, std::string_view purchase_date,
                                                       const core::Decimal& purchase_price,
                                                       const std::optional<std::string>& relation_id,
                                                       std::string_view category);
    // Returns the company's good, or nullopt; Storage "Invalid amount in DB: '<text>'" when its
    // purchase price does not read.
    [[nodiscard]] core::DomainResult<std::optional<StockGood>> read_good(std::string_view company_id,
                                                                         std::string_view id);
    // Marks the good sold when it is still in stock; false when it was not.
    [[nodiscard]] core::DomainResult<bool> mark_sold(std::string_view id, std::string_view sale_date,
                                                     const core::Decimal& sale_price,
                                                     const std::optional<std::string>& relation_id);
    // Marks the good written off when it is still in stock; false when it was not.
    [[nodiscard]] core::DomainResult<bool> mark_written_off(std::string_view id);
    // Returns "name=account" for each named account the company's ledger lacks, in the given order.
    [[nodiscard]] core::DomainResult<std::vector<std::string>> missing_accounts(
        std::string_view company_id, const std::vector<std::pair<std::string, std::string>>& named_accounts);
    // Returns whether the company has the journal.
    [[nodiscard]] core::DomainResult<bool> journal_exists(std::string_view company_id, std::string_view journal_id);
    // Books through the ledger's writer inside this transaction (rules, closed period by number
    // and by date, the company's next number), which it returns; an unreadable date is Validation.
    [[nodiscard]] core::DomainResult<std::int64_t> book(std::string_view company_id, const Booking& booking);
    // Records the purchase or sale transaction of a good.
    [[nodiscard]] core::DomainResult<void> link_purchase(std::string_view id, std::int64_t transaction_id);
    [[nodiscard]] core::DomainResult<void> link_sale(std::string_view id, std::int64_t transaction_id);
    // Commits; the writer is finished afterwards.
    [[nodiscard]] core::DomainResult<void> commit();

private:
    MarginWriter(sqlite::PooledConnection connection, sqlite::Transaction transaction)
        : connection_(std::move(connection)), transaction_(std::move(transaction)) {}

    sqlite::PooledConnection connection_;
    sqlite::Transaction transaction_;
};

}  // namespace vat::margin_store
