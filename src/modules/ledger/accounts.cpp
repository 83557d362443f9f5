/*
 * Reads and writes the account rows of a company and works out figures from the transaction lines
 * booked on them. The repository methods go through pool_, leave the writing itself to master_rows
 * and turn SQLite errors into domain errors with lift or storage_error. The balance is added up
 * here in decimal arithmetic rather than by SQL, so an overflow or an unreadable amount becomes an
 * error. The two free functions at the end page through and count the posted lines of one account
 * in one fiscal year, and share one join text so that both see the same lines.
 */
#include "modules/ledger/public/accounts.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/clock.hpp"
#include "modules/ledger/master_rows.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/record_columns.hpp"
#include "sql/conditions.hpp"
#include "sql/page_query.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger {

namespace support = storage_sqlite::support;
using storage_sqlite::bind_statement;
using storage_sqlite::Conditions;
using storage_sqlite::PaginatedResult;
using storage_sqlite::PaginationParams;
using storage_sqlite::query_rows;
using storage_sqlite::SortColumn;

namespace {

using support::lift;
using support::storage_error;

constexpr std::string_view get_account_sql = "SELECT * FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view exists = "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
// Both amounts are read so that a base amount that does not parse falls back to the line's own
// amount (the tolerant rule of base_amount), while an unreadable amount fails the balance.
constexpr std::string_view balance_lines =
    "SELECT tl.amount AS amount, tl.base_amount AS base_amount, tl.debit_credit "
    "FROM transaction_lines tl JOIN transactions t "
    "ON tl.company_id = t.company_id AND tl.transaction_id = t.id";

// One line as the balance reads it. A line whose amount cannot be read would silently drop out
// of the balance; it fails the call instead, so a wrong balance is never returned.
struct BalanceLine {
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit debit_credit = DebitCredit::Debit;
};

// Found by argument-dependent lookup when read_rows asks for the columns of BalanceLine, so it has
// to stay in the namespace of that struct. The names must match the aliases that balance_lines
// selects.
constexpr auto describe_columns(sql::ColumnsTag<BalanceLine>) {
    using R = BalanceLine;
    return sql::columns<R>(sql::column("amount", &R::amount), sql::column("base_amount", &R::base_amount).tolerant(),
                           sql::column("debit_credit", &R::debit_credit).refused_as("Invalid debit_credit: "));
}

// SQL cannot bind a column name as a parameter, so the sort column enters the statement as text;
// the keys a caller may sort by are therefore mapped to fixed names here.
constexpr std::array<SortColumn, 2> sort_columns{{
    {"description", "description"},
    {"account_type", "account_type"},
}};

}  // namespace

core::DomainResult<LedgerAccount> row_to_account(const sqlite::Row& row) {
    return lift(sql::read_row<LedgerAccount>(row));
}

// A missing account is not an error: the result then holds an empty optional. The error side is
// kept for a query that fails or a row that cannot be read, so callers have to test both levels.
core::DomainResult<std::optional<LedgerAccount>> LedgerRepository::get_account(std::string_view company_id,
                                                                               std::string_view id) const {
    auto row = lift(pool_->query_optional(get_account_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    return lift(sql::read_optional_row<LedgerAccount>(*row));
}

core::DomainResult<PaginatedResult<LedgerAccount>> LedgerRepository::list_accounts(
    std::string_view company_id, const AccountFilter& filter, const PaginationParams& params) const {
    // Only the filters given enter the statement, so each shape is planned with its own index.
    Conditions conditions;
    // Added whatever the filter holds, so the filters below can only narrow the list within one
    // company.
    conditions.add("company_id = ?", company_id);
    if (filter.search) {
        // The search text "bank" becomes the pattern "%bank%". It is bound twice, once for each
        // placeholder, and the parentheses keep the OR together when it is joined to the company
        // condition.
        const std::string pattern = "%" + *filter.search + "%";
        conditions.add("(search_like(id, ?) OR search_like(description, ?))", pattern, pattern);
    }
    if (filter.account_type) conditions.add("account_type = ?", to_string(*filter.account_type));
    conditions.add_if(filter.category, "category = ?");

    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    // The count and the page share the same conditions, so total covers all matching accounts
    // while items holds just the requested page.
    auto page = query_page(**conn, "SELECT COUNT(*) FROM ledger_accounts", "SELECT * FROM ledger_accounts", conditions,
                           params, sort_columns, "id");
    if (!page) return std::unexpected(storage_error(page.error()));
    // One account that cannot be read fails the whole page instead of being left out, as the total
    // would otherwise not agree with the items.
    auto items = lift(sql::read_rows<LedgerAccount>(page->items));
    if (!items) return std::unexpected(items.error());
    return PaginatedResult<LedgerAccount>{std::move(*items), page->total, page->page, page->per_page};
}

core::DomainResult<void> LedgerRepository::create_account(const LedgerAccount& account) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    return ::ledger::master_rows::insert_account(**conn, account);
}

core::DomainResult<void> LedgerRepository::update_account(const LedgerAccount& account) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    return ::ledger::master_rows::update_account(**conn, account);
}

core::DomainResult<void> LedgerRepository::delete_account(std::string_view company_id, std::string_view id) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    // The write lock is taken before the questions: a reference written between them and the
    // delete would otherwise point at a row that no longer exists.
    auto transaction = sqlite::Transaction::begin_immediate(**conn);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // The delete runs on the transaction's own connection, so it falls under the lock taken above.
    // A refusal is passed on as it is and returns before the commit is reached.
    if (auto deleted = ::ledger::master_rows::delete_account(transaction->connection(), company_id, id); !deleted) {
        return deleted;
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

// Counts rows instead of loading the account, so the answer does not depend on whether the row's
// columns can be read.
core::DomainResult<bool> LedgerRepository::account_exists(std::string_view company_id, std::string_view id) const {
    return support::counts_any(*pool_, exists, company_id, id);
}

core::DomainResult<AccountBalance> LedgerRepository::account_balance(std::string_view company_id,
                                                                     std::string_view account_id,
                                                                     std::int32_t fiscal_year,
                                                                     std::optional<std::uint8_t> up_to_period) const {
    // Asked first so that an unknown account gives not_found; the sum over its lines would simply
    // be empty and look like an account without bookings.
    auto account = get_account(company_id, account_id);
    if (!account) return std::unexpected(account.error());
    if (!*account) return std::unexpected(core::DomainError::not_found("LedgerAccount", std::string(account_id)));

    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    Conditions conditions;
    conditions.add("tl.company_id = ? AND tl.account_id = ? AND t.fiscal_year = ? AND t.is_posted = 1", company_id,
                   account_id, fiscal_year);
    // The bound is inclusive and has no lower end: with 3, period 0 up to and including period 3
    // count. Without it the whole fiscal year does.
    conditions.add_if(up_to_period, "t.period_number <= ?");
    auto rows = query_rows(**conn, bind_statement(balance_lines, conditions));
    if (!rows) return std::unexpected(storage_error(rows.error()));

    auto lines = lift(sql::read_rows<BalanceLine>(*rows));
    if (!lines) return std::unexpected(lines.error());
    core::Decimal debit;
    core::Decimal credit;
    for (const auto& line : *lines) {
        // A base amount that does not parse falls back to the line's own amount.
        const core::Decimal& amount = ::ledger::reads::counted_amount(line.base_amount, line.amount);
        // A reference, so that the assignment after the check updates debit or credit itself.
        // Until then the total keeps its old value.
        core::Decimal& total = line.debit_credit == DebitCredit::Debit ? debit : credit;
        auto sum = total.checked_add(amount);
        if (!sum) {
            return std::unexpected(core::DomainError::storage("Balance of account '" + std::string(account_id) +
                                                              "' exceeds the decimal range"));
        }
        total = *sum;
    }
    // Lines may carry negative amounts, so two totals that each fit can still lie further apart
    // than the decimal range; the subtraction is checked for that reason.
    auto balance = debit.checked_sub(credit);
    if (!balance) {
        return std::unexpected(core::DomainError::storage("Balance of account '" + std::string(account_id) +
                                                          "' exceeds the decimal range"));
    }
    return AccountBalance{
        std::string(account_id), std::move((*account)->description), (*account)->account_type, debit, credit, *balance};
}

}  // namespace ledger

namespace ledger {

namespace {

// Both statements below bind ?1 to ?3 in this order, and the page adds ?4 and ?5 after them. A
// further parameter in this text would have to be bound by both and must not reuse those two
// numbers.
constexpr std::string_view entries_join =
    "FROM transaction_lines tl JOIN transactions t ON tl.company_id = t.company_id AND tl.transaction_id = t.id "
    "WHERE tl.company_id = ?1 AND tl.account_id = ?2 AND t.fiscal_year = ?3 AND t.is_posted = 1";

}  // namespace

// Found by argument-dependent lookup, so it lives beside the record rather than in the unnamed namespace.
constexpr auto describe_columns(sql::ColumnsTag<AccountEntry>) {
    using R = AccountEntry;
    // Line and booking both have a description: the plain name is the line's own, taken from tl.*,
    // while tx_desc and tx_date are the aliases the page query gives to the booking's columns.
    return sql::columns<R>(sql::column("transaction_id", &R::transaction_id), sql::column("line_nr", &R::line_nr),
                           sql::column("journal_id", &R::journal_id), sql::column("tx_date", &R::date),
                           sql::column("tx_desc", &R::tx_description), sql::column("description", &R::description),
                           sql::column("amount", &R::amount), sql::column("debit_credit", &R::debit_credit),
                           sql::column("relation_id", &R::relation_id), sql::column("doc_ref", &R::doc_ref));
}

// Lines of the same date are ordered by booking and then by line number, so they keep their order
// from page to page. A limit of 50 with an offset of 100 gives the 101st to the 150th line.
core::DomainResult<std::vector<AccountEntry>> account_entries_page(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::string_view account_id,
                                                                   std::int32_t fiscal_year, std::int64_t limit,
                                                                   std::int64_t offset) {
    auto rows = pool.query("SELECT tl.*, t.journal_id, t.date as tx_date, t.description as tx_desc " +
                               std::string(entries_join) + " ORDER BY t.date, t.id, tl.line_nr LIMIT ?4 OFFSET ?5",
                           company_id, account_id, fiscal_year, limit, offset);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    return storage_sqlite::support::lift(sql::read_rows<AccountEntry>(*rows));
}

core::DomainResult<std::int64_t> account_entries_count(sqlite::Pool& pool, std::string_view company_id,
                                                       std::string_view account_id, std::int32_t fiscal_year) {
    // COUNT(*) without grouping delivers a row even when nothing matches, so an account without
    // posted lines gives 0.
    auto row = pool.query_optional("SELECT COUNT(*) " + std::string(entries_join), company_id, account_id, fiscal_year);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return storage_sqlite::support::lift(sql::read_value<std::int64_t>(*row));
}

}  // namespace ledger
