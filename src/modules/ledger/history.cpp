/*
 * Reads a company's past bookings: those of an invoice or relation, the amounts once booked on an
 * account, and the account names and ids that go with them. Each read binds its values to a
 * statement, runs it on the caller's connection or one from the pool, and maps the rows to plain
 * results. An SQLite failure comes back as a storage error with SQLite's message. Amounts are
 * decoded strictly, so one that does not read fails the whole call, while a missing description
 * becomes empty text. The reads are independent of each other and write nothing.
 */
#include "modules/ledger/public/history.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "modules/ledger/stored_amounts.hpp"
#include "sql/row_reader.hpp"

namespace ledger::reads {

namespace {

using core::DomainError;
using core::DomainResult;

// The lines naming the relation and the reference, a booking's lines together; reversals and
// the bookings they reverse left out.
constexpr std::string_view invoice_bookings_sql =
    "SELECT t.id, t.date, l.debit_credit, l.amount, l.base_amount, a.account_type FROM transactions t JOIN "
    "transaction_lines l ON l.company_id = t.company_id AND l.transaction_id = t.id LEFT JOIN ledger_accounts a ON "
    "a.company_id = l.company_id AND a.id = l.account_id WHERE t.company_id = ?1 AND t.date BETWEEN ?2 AND ?3 AND "
    "l.relation_id = ?4 AND l.invoice_ref = ?5 AND t.reverses_id IS NULL AND t.id NOT IN (SELECT reverses_id FROM "
    "transactions WHERE company_id = ?1 AND reverses_id IS NOT NULL) ORDER BY t.id, l.line_nr";
constexpr std::string_view profit_loss_sql =
    "SELECT id FROM ledger_accounts WHERE company_id = ?1 AND account_type = 'ProfitLoss'";
// DISTINCT because the join gives a row per line: a booking with three lines of the relation
// counts once.
constexpr std::string_view relation_count_sql =
    "SELECT COUNT(DISTINCT t.id) FROM transactions t JOIN transaction_lines l ON l.company_id = t.company_id AND "
    "l.transaction_id = t.id WHERE t.company_id = ?1 AND t.date BETWEEN ?2 AND ?3 AND l.relation_id = ?4";
// Each sum adds the own amounts of the lines it takes exactly; the other lines add '0' unread.
// `accounts` is the bound list of VAT accounts (?5, ?6, ...; SQLite takes an empty list).
std::string vat_revenue_sql(std::string_view accounts) {
    // The list stands in the text twice, but its parameters are numbered, so each account is bound
    // once. A line on a VAT account counts as VAT even if that account is of type ProfitLoss,
    // never in both sums. With an empty list nothing is VAT and every ProfitLoss credit line is
    // revenue. The NULL first argument makes the sum take the line's own amount, not a base
    // amount.
    return "SELECT ledger_counted_sum(NULL, CASE WHEN l.account_id IN (" + std::string(accounts) +
           ") THEN l.amount ELSE '0' END, 0), ledger_counted_sum(NULL, CASE WHEN l.account_id NOT IN (" +
           std::string(accounts) +
           ") AND a.account_type = 'ProfitLoss' THEN l.amount ELSE '0' END, 0) FROM transaction_lines l JOIN "
           "transactions t ON t.company_id = l.company_id AND t.id = l.transaction_id JOIN ledger_accounts a ON "
           "a.company_id = ?1 AND a.id = l.account_id WHERE l.company_id = ?1 AND t.date BETWEEN ?2 AND ?3 AND "
           "l.relation_id = ?4 AND l.debit_credit = 'Credit'";
}
// Oldest first by date; lines of the same date have no fixed order among themselves.
constexpr std::string_view amount_history_sql =
    "SELECT l.amount FROM transaction_lines l JOIN transactions t ON t.company_id = l.company_id AND t.id = "
    "l.transaction_id WHERE l.company_id = ?1 AND t.date BETWEEN ?2 AND ?3 AND l.account_id = ?4 AND "
    "l.relation_id = ?5 AND l.debit_credit = ?6 ORDER BY t.date ASC";
// DISTINCT because two lines of one booking can both match. The newest come first, so the limit
// drops the oldest, and the id settles the order within a date.
constexpr std::string_view debit_matches_sql =
    "SELECT DISTINCT t.id, t.date, t.description, t.journal_id FROM transactions t INNER JOIN transaction_lines l "
    "ON t.company_id = l.company_id AND t.id = l.transaction_id WHERE t.company_id = ?1 AND t.date BETWEEN ?2 AND "
    "?3 AND l.account_id = ?4 AND l.amount = ?5 AND l.debit_credit = 'Debit' ORDER BY t.date DESC, t.id DESC "
    "LIMIT ?6";
constexpr std::string_view debit_amounts_sql =
    "SELECT amount FROM transaction_lines WHERE company_id = ?1 AND transaction_id = ?2 AND debit_credit = 'Debit'";

// The bound-parameter limit of SQLite leaves room for this many ids per statement.
constexpr std::size_t ids_per_statement = 500;

// Keeps only the message of the SQLite error.
DomainError failed(const sqlite::Error& error) { return DomainError::storage(error.message); }

// NULL and a value that does not read as text both come back empty, so this suits only columns
// where the two need no telling apart.
std::optional<std::string> text_at(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::optional<std::string>>(index);
    return value ? *value : std::nullopt;
}

// The first column of each row as a line's own amount by the ledger's rule; the first that does
// not read is the error, so no amount is left out or taken as zero.
DomainResult<std::vector<core::Decimal>> own_amounts(const std::vector<sqlite::Row>& rows) {
    std::vector<core::Decimal> amounts;
    amounts.reserve(rows.size());
    for (const auto& row : rows) {
        // Takes column 0, so a statement read through here must select the amount first.
        auto amount = read_amount(row.at(0), "amount");
        if (!amount) return std::unexpected(failed(amount.error()));
        amounts.push_back(*amount);
    }
    return amounts;
}

}  // namespace

// Gives one entry per booking, in id order and not by date, with the side its lines net to. Lines
// on balance accounts decide when there are any: a debit of 121 on a balance account and a credit
// of 100 on a ProfitLoss account give 121 on balance, so Debit. Without balance lines the net of
// all lines decides. The side stays empty when the deciding net is zero or a sum overflowed.
DomainResult<std::vector<DatedBooking>> invoice_bookings(sqlite::Connection& connection, std::string_view company_id,
                                                         std::string_view from, std::string_view to,
                                                         std::string_view relation_id, std::string_view invoice_ref,
                                                         std::int64_t limit) {
    auto rows = connection.query(invoice_bookings_sql, company_id, from, to, relation_id, invoice_ref);
    if (!rows) return std::unexpected(failed(rows.error()));
    // Per booking: debit minus credit of its lines on balance accounts, and of all of them.
    struct Net {
        DatedBooking booking;
        core::Decimal on_balance;
        core::Decimal all;
        // Needed beside the sum, because balance lines that cancel out also leave it at zero, and
        // such a booking must not fall back to the net of all lines.
        bool balance_lines = false;
        // Set when either sum overflows, after which neither is used for the side.
        bool overflowed = false;
    };
    std::vector<Net> nets;
    for (const auto& row : *rows) {
        auto id = row.get_at<std::int64_t>(0);
        auto date = row.get_at<std::string>(1);
        if (!id || !date) continue;
        // Comparing with the last entry is enough because the statement orders by booking id,
        // which keeps a booking's lines together. Another order would split a booking into several
        // entries.
        if (nets.empty() || nets.back().booking.id != *id) {
            // Tested only when a new booking starts, so the last one kept still gets all its
            // lines: with a limit of 2, reading stops at the first line of the third booking. A
            // LIMIT in the statement would count lines and could cut a booking short.
            if (std::ssize(nets) == limit) break;
            nets.push_back(Net{DatedBooking{*id, std::move(*date), std::nullopt}, {}, {}, false, false});
        }
        Net& net = nets.back();
        // The base amount (column 4) goes first, then the line's own amount (column 3).
        auto amount = counted_line(row.at(4), row.at(3));
        if (!amount) return std::unexpected(DomainError::storage(amount.error()));
        auto side = row.get_at<std::string>(2);
        const bool credit = side && formats::parse_debit_credit(*side) == DebitCredit::Credit;
        const core::Decimal signed_amount = credit ? amount->negated() : *amount;
        auto type = row.get_at<std::optional<std::string>>(5);
        // The chart is joined with LEFT JOIN, so a line whose account is not in it has a NULL type
        // and counts only in the net of all lines.
        const bool balance = type && *type && **type == "Balance";
        const auto add = [&](core::Decimal& total) {
            // The sum is stored only if it fits; otherwise the total keeps its last value and the
            // flag marks it as unusable.
            auto sum = total.checked_add(signed_amount);
            if (!sum) {
                net.overflowed = true;
                return;
            }
            total = *sum;
        };
        add(net.all);
        if (balance) {
            net.balance_lines = true;
            add(net.on_balance);
        }
    }
    std::vector<DatedBooking> bookings;
    bookings.reserve(nets.size());
    for (Net& net : nets) {
        const core::Decimal& total = net.balance_lines ? net.on_balance : net.all;
        if (!net.overflowed && !total.is_zero()) {
            // The nets are debit minus credit, so a negative one means the credit side weighs
            // more.
            net.booking.side = total.is_negative() ? DebitCredit::Credit : DebitCredit::Debit;
        }
        bookings.push_back(std::move(net.booking));
    }
    return bookings;
}

// An id that is not in the company's chart gives no entry, so the result can be shorter than the
// request and must be matched by id, not by position. An empty request runs no statement.
DomainResult<std::vector<AccountName>> account_names(sqlite::Connection& connection, std::string_view company_id,
                                                     std::span<const std::string> account_ids) {
    std::vector<std::string> ids(account_ids.begin(), account_ids.end());
    // unique drops only equal neighbours, so the ids are sorted first. Without this, an id
    // repeated across two statements would bring its account back twice.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<AccountName> names;
    // 1200 distinct ids go out as statements of 500, 500 and 200.
    for (std::size_t first = 0; first < ids.size(); first += ids_per_statement) {
        const std::size_t last = std::min(ids.size(), first + ids_per_statement);
        std::string sql = "SELECT id, description FROM ledger_accounts WHERE company_id = ?1 AND id IN (";
        std::vector<sqlite::Value> params{sqlite::Value(std::string(company_id))};
        for (std::size_t i = first; i < last; ++i) {
            if (i > first) sql += ",";
            // Numbering starts again at ?2 in each statement, ?1 being the company: with first at
            // 500, id 500 is ?2 and id 501 is ?3. The order of params must follow these numbers.
            sql += "?" + std::to_string(i - first + 2);
            params.emplace_back(ids[i]);
        }
        sql += ")";
        auto rows = connection.query_values(sql, params);
        if (!rows) return std::unexpected(failed(rows.error()));
        for (const auto& row : *rows) {
            auto id = row.get_at<std::string>(0);
            // An id that does not read fails the call, since a name without its id could not be
            // matched; a missing description only becomes empty.
            if (!id) return std::unexpected(failed(id.error()));
            names.push_back({std::move(*id), text_at(row, 1).value_or("")});
        }
    }
    return names;
}

// The connection is held until the call returns, so all statements of a long list run on the same
// one.
DomainResult<std::vector<AccountName>> account_names(sqlite::Pool& pool, std::string_view company_id,
                                                     std::span<const std::string> account_ids) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(failed(connection.error()));
    return account_names(**connection, company_id, account_ids);
}

DomainResult<std::vector<std::string>> profit_loss_account_ids(sqlite::Connection& connection,
                                                               std::string_view company_id) {
    auto rows = connection.query(profit_loss_sql, company_id);
    if (!rows) return std::unexpected(failed(rows.error()));
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(text_at(row, 0).value_or(""));
    return ids;
}

DomainResult<std::int64_t> relation_booking_count(sqlite::Connection& connection, std::string_view company_id,
                                                  std::string_view from, std::string_view to,
                                                  std::string_view relation_id) {
    auto row = connection.query_optional(relation_count_sql, company_id, from, to, relation_id);
    if (!row) return std::unexpected(failed(row.error()));
    // COUNT gives a row even when nothing matches, so this only guards the access below.
    if (!*row) return 0;
    return (*row)->get_at<std::int64_t>(0).value_or(0);
}

DomainResult<VatRevenueTotals> relation_vat_revenue_totals(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view from, std::string_view to,
                                                           std::string_view relation_id,
                                                           std::span<const std::string> vat_accounts) {
    // These four fill ?1 to ?4, in the order vat_revenue_sql expects; the VAT accounts follow from
    // ?5.
    std::vector<sqlite::Value> values{std::string(company_id), std::string(from), std::string(to),
                                      std::string(relation_id)};
    std::string accounts;
    for (const std::string& account : vat_accounts) {
        values.emplace_back(account);
        // The size is taken after the account is added, so it is that account's own parameter
        // number: two accounts give "?5, ?6".
        accounts += (accounts.empty() ? "?" : ", ?") + std::to_string(values.size());
    }
    auto rows = connection.query_values(vat_revenue_sql(accounts), values);
    if (!rows) return std::unexpected(failed(rows.error()));
    if (rows->empty()) return VatRevenueTotals{};
    const sqlite::Row& row = rows->front();
    VatRevenueTotals totals;
    // Pairs each column with its total, so the indexes must follow the order of the two sums in
    // the statement. If either does not read, the call fails and no half-filled totals are
    // returned.
    for (auto [index, total] : {std::pair<std::size_t, core::Decimal*>{0, &totals.vat}, {1, &totals.revenue}}) {
        auto read = sql::read_value<core::Decimal>(row, index);
        if (!read) return std::unexpected(failed(read.error()));
        *total = *read;
    }
    return totals;
}

// Gives one amount per matching line, unsigned by side, since the caller already fixes the side. A
// booking with two such lines adds two amounts.
DomainResult<std::vector<core::Decimal>> line_amount_history(sqlite::Connection& connection,
                                                             std::string_view company_id, std::string_view from,
                                                             std::string_view to, std::string_view account_id,
                                                             std::string_view relation_id, DebitCredit side) {
    auto rows =
        connection.query(amount_history_sql, company_id, from, to, account_id, relation_id, formats::to_string(side));
    if (!rows) return std::unexpected(failed(rows.error()));
    return own_amounts(*rows);
}

// SQLite compares the stored amount with amount_text as given; nothing is parsed here, so the
// caller's way of writing the amount matters.
DomainResult<std::vector<BookingHit>> debit_line_matches(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view from, std::string_view to,
                                                         std::string_view account_id, std::string_view amount_text,
                                                         std::int64_t limit) {
    auto rows = pool.query(debit_matches_sql, company_id, from, to, account_id, amount_text, limit);
    if (!rows) return std::unexpected(failed(rows.error()));
    std::vector<BookingHit> hits;
    hits.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get_at<std::int64_t>(0);
        // The id is what identifies a hit, so one that does not read fails the call, while the
        // other columns fall back to empty text.
        if (!id) return std::unexpected(failed(id.error()));
        BookingHit hit;
        hit.id = *id;
        hit.date = row.get_at<std::string>(1).value_or("");
        hit.description = row.get_at<std::string>(2).value_or("");
        hit.journal_id = row.get_at<std::string>(3).value_or("");
        hits.push_back(std::move(hit));
    }
    return hits;
}

// A booking that does not exist and one without debit lines both give an empty list. The statement
// sets no order, so the amounts should not be matched to lines by position.
DomainResult<std::vector<core::Decimal>> debit_amounts(sqlite::Pool& pool, std::string_view company_id,
                                                       std::int64_t transaction_id) {
    auto rows = pool.query(debit_amounts_sql, company_id, transaction_id);
    if (!rows) return std::unexpected(failed(rows.error()));
    return own_amounts(*rows);
}

}  // namespace ledger::reads
