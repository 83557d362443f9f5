/*
 * Supplies a year close with its reads and with the removal of a generated booking, all on the
 * connection passed in, so they see what the caller's open transaction has already written. Lines
 * come filtered by year and account type, and accounts are found by pattern or looked up for their
 * type. Removal goes through change_books and so needs an open transaction, which the reads do not
 * ask for. A failed statement comes back as an error, and the rollback is left to the caller.
 */
#include "modules/ledger/public/closes.hpp"

#include <utility>

#include "modules/ledger/change_books.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "sql/repository_support.hpp"

namespace ledger::closes {

namespace {

using core::DomainResult;
using storage_sqlite::support::lift;

// posted_year_lines reads these columns by position, so their order must stay. The amount is
// base_amount where there is one: amount 100 with base_amount 92 counts as 92, with a NULL
// base_amount as 100. The year is the one the booking names, not one worked out from its date, and
// the rows come in no promised order.
constexpr std::string_view year_lines_sql =
    "SELECT tl.account_id, tl.debit_credit, COALESCE(tl.base_amount, tl.amount), tl.transaction_id, tl.line_nr, "
    "tl.relation_id FROM "
    "transaction_lines tl JOIN "
    "transactions t ON tl.company_id = t.company_id AND tl.transaction_id = t.id JOIN ledger_accounts la ON "
    "tl.company_id = la.company_id AND tl.account_id = la.id WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND "
    "t.is_posted = 1 AND la.account_type = ?3";
// The wildcards come from the caller's pattern: 40% finds 4000 and 4010, and an underscore matches
// any one character.
constexpr std::string_view accounts_like_sql =
    "SELECT id FROM ledger_accounts WHERE company_id = ?1 AND id LIKE ?2 ORDER BY id";
constexpr std::string_view account_type_sql =
    "SELECT account_type FROM ledger_accounts WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view booking_exists_sql = "SELECT 1 FROM transactions WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view delete_lines_sql =
    "DELETE FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2";
constexpr std::string_view delete_booking_sql = "DELETE FROM transactions WHERE company_id = ?1 AND id = ?2";

}  // namespace

DomainResult<std::vector<YearLine>> posted_year_lines(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int32_t fiscal_year, formats::AccountType type) {
    auto rows = lift(connection.query(year_lines_sql, company_id, fiscal_year, formats::to_string(type)));
    if (!rows) return std::unexpected(rows.error());
    std::vector<YearLine> lines;
    lines.reserve(rows->size());
    for (const auto& row : *rows) {
        // Odd sides are kept as read (a missing one as absent): the close's rules decide what they
        // count for, as they always have. An amount that does not read stops the close, which
        // would otherwise carry a wrong balance into the next year.
        YearLine line;
        if (auto account = row.get_at<std::optional<std::string>>(0); account && *account) line.account_id = **account;
        if (auto side = row.get_at<std::optional<std::string>>(1)) line.debit_credit = std::move(*side);
        auto amount = reads::read_amount(row.at(2), "amount");
        if (!amount) {
            // Names the line, booking and account so that the row can be found; columns 3 and 4
            // are selected for this message alone, and 0 stands in for one that does not read.
            return std::unexpected(core::DomainError::validation(
                "Line " + std::to_string(row.get_at<std::int64_t>(4).value_or(0)) + " of booking " +
                std::to_string(row.get_at<std::int64_t>(3).value_or(0)) + " on account " + line.account_id +
                " holds an amount that is not a decimal (" + amount.error().message + ")"));
        }
        line.amount = *amount;
        if (auto relation = row.get_at<std::optional<std::string>>(5)) line.relation_id = std::move(*relation);
        lines.push_back(std::move(line));
    }
    return lines;
}

DomainResult<std::vector<std::string>> accounts_like(sqlite::Connection& connection, std::string_view company_id,
                                                     std::string_view pattern) {
    auto rows = lift(connection.query(accounts_like_sql, company_id, pattern));
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = lift(row.get_at<std::string>(0));
        // One unreadable id fails the call, since a shortened list would pass for the full set of
        // accounts.
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
    return ids;
}

DomainResult<std::optional<formats::AccountType>> account_type(sqlite::Connection& connection,
                                                               std::string_view company_id,
                                                               std::string_view account_id) {
    auto row = lift(connection.query_optional(account_type_sql, company_id, account_id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<formats::AccountType>();
    auto text = (*row)->get_at<std::optional<std::string>>(0);
    // An account without a readable type gives the same nullopt as a missing account, so the
    // caller cannot tell the two apart.
    if (!text || !*text) return std::optional<formats::AccountType>();
    return formats::parse_account_type(**text);
}

DomainResult<bool> booking_exists(sqlite::Connection& connection, std::string_view company_id,
                                  std::int64_t transaction_id) {
    auto row = lift(connection.query_optional(booking_exists_sql, company_id, transaction_id));
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

DomainResult<void> remove_generated_booking(sqlite::Connection& connection, std::string_view company_id,
                                            std::int64_t transaction_id) {
    // The booking is named before it is deleted, so that its posted lines can leave the kept
    // totals first; afterwards there is nothing to put back. Capturing by reference works because
    // change_books runs the lambda before it returns.
    return change_books(connection, company_id,
                        {.taken = TakenBookings::one(transaction_id), .run = [&](sqlite::Connection& db) {
                             // The lines go before the head they refer to, so the order holds with
                             // or without a cascade on the foreign key. A booking that is not
                             // there matches no rows, which is no error here.
                             if (auto lines = lift(db.execute(delete_lines_sql, company_id, transaction_id)); !lines) {
                                 return DomainResult<void>(std::unexpected(lines.error()));
                             }
                             if (auto head = lift(db.execute(delete_booking_sql, company_id, transaction_id)); !head) {
                                 return DomainResult<void>(std::unexpected(head.error()));
                             }
                             return DomainResult<void>();
                         }});
}

}  // namespace ledger::closes
