/*
 * Previews the lines a selection matches, lists the bookings behind them, and moves matching lines
 * to another account. The three build their SQL from the same booking conditions, so preview and
 * move narrow bookings alike. Placeholders are plain question marks filled by position, so values
 * must be pushed in the order their conditions stand in the text. The move first finds its
 * bookings, then hands them to change_books together with the update.
 */
#include "modules/ledger/public/line_edits.hpp"

#include <algorithm>
#include <utility>

#include "modules/ledger/change_books.hpp"
#include "sql/repository_support.hpp"

namespace ledger {

namespace {

// Appends the selection's booking conditions for the alias `t`; the values go to `values` in order.
void append_booking_conditions(std::string& sql, std::vector<std::string>& values, const LineSelection& selection) {
    // An unset criterion adds neither text nor value, which keeps the two in step. A journal M and
    // fiscal year 2024 add " AND t.journal_id = ? AND t.fiscal_year = ?" and push M, then 2024,
    // behind what the caller already pushed.
    const auto add = [&](const std::optional<std::string>& value, std::string_view condition) {
        if (!value) return;
        sql += condition;
        values.push_back(*value);
    };
    add(selection.journal_id, " AND t.journal_id = ?");
    add(selection.date_from, " AND t.date >= ?");
    add(selection.date_to, " AND t.date <= ?");
    if (selection.fiscal_year) {
        sql += " AND t.fiscal_year = ?";
        values.push_back(std::to_string(*selection.fiscal_year));
    }
    // The relation is tested on the booking, not on the line: one line with the relation brings in
    // the whole booking. Of a booking with two lines where only the first names the relation, both
    // lines are selected unless an account narrows them.
    add(selection.relation_id,
        " AND EXISTS (SELECT 1 FROM transaction_lines tl2 WHERE tl2.company_id = t.company_id AND "
        "tl2.transaction_id = t.id AND tl2.relation_id = ?)");
}

// Every value is bound as text, positionally.
sqlite::Result<std::vector<sqlite::Row>> query_texts(sqlite::Connection& connection, const std::string& sql,
                                                     const std::vector<std::string>& values) {
    const std::vector<sqlite::Value> bound(values.begin(), values.end());
    return connection.query_values(sql, bound);
}

// A value that does not read as text becomes an empty string instead of failing the preview.
std::string text(const sqlite::Row& row, std::string_view column) { return row.get<std::string>(column).value_or(""); }

// The left join keeps bookings whose period has no row; the statements below treat such a period
// as Open. The company placeholder comes last here, so the company id must be the first value and
// conditions can be appended directly.
constexpr std::string_view selected_from =
    " FROM transactions t JOIN transaction_lines tl ON tl.company_id = t.company_id AND tl.transaction_id = t.id "
    "LEFT JOIN fiscal_periods p ON p.company_id = t.company_id AND p.fiscal_year = t.fiscal_year AND "
    "p.period_number = t.period_number WHERE t.company_id = ?";

}  // namespace

core::DomainResult<SelectedLines> select_lines(sqlite::Connection& connection, std::string_view company_id,
                                               const LineSelection& selection, std::int64_t sample_limit,
                                               const std::vector<std::string>* accounts) {
    std::vector<std::string> values{std::string(company_id)};
    std::string condition;
    append_booking_conditions(condition, values, selection);
    // A given account list replaces the selection's own account; only a null pointer falls back to
    // it. An empty list means no account at all, so the condition becomes false rather than being
    // left out, which would select every account.
    if (accounts) {
        if (accounts->empty()) condition += " AND 0";
        for (std::size_t i = 0; i < accounts->size(); ++i) {
            condition += i == 0 ? " AND tl.account_id IN (?" : ", ?";
            values.push_back((*accounts)[i]);
        }
        if (!accounts->empty()) condition += ")";
    } else if (selection.account_id) {
        condition += " AND tl.account_id = ?";
        values.push_back(*selection.account_id);
    }
    // The limit is written into the text, not bound, so the same values serve the count below. It
    // is raised to at least 0 because SQLite reads a negative LIMIT as no limit: -1 gives an empty
    // sample, not all lines.
    const std::string sample_sql =
        "SELECT t.id AS tx_id, t.date, t.journal_id, t.description, tl.account_id, tl.amount, tl.debit_credit, "
        "t.fiscal_year, t.period_number, COALESCE(p.status, 'Open') AS period_status" +
        std::string(selected_from) + condition + " ORDER BY t.date DESC, t.id DESC, tl.line_nr LIMIT " +
        std::to_string(std::max<std::int64_t>(sample_limit, 0));
    auto rows = query_texts(connection, sample_sql, values);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    SelectedLines selected;
    for (const sqlite::Row& row : *rows) {
        SelectedLine line;
        line.transaction_id = row.get<std::int64_t>("tx_id").value_or(0);
        line.date = text(row, "date");
        line.journal_id = text(row, "journal_id");
        line.description = text(row, "description");
        line.account_id = text(row, "account_id");
        // A sample line is shown with its amount; one that does not read fails the preview.
        auto amount = row.get<core::Decimal>("amount");
        if (!amount) return std::unexpected(storage_sqlite::support::storage_error(amount.error()));
        line.amount = *amount;
        line.debit_credit = text(row, "debit_credit");
        line.fiscal_year = row.get<std::int32_t>("fiscal_year").value_or(0);
        line.period_number = row.get<std::int32_t>("period_number").value_or(0);
        line.period_closed = text(row, "period_status") == "Closed";
        selected.sample.push_back(std::move(line));
    }
    // Counts the whole selection, however short the sample. The join yields one row per line, so
    // bookings are counted distinct, while the closed figure counts lines: one booking with two
    // selected lines in a closed period gives 1, 2 and 2. With no rows the sum is NULL and reads
    // as 0.
    const std::string count_sql =
        "SELECT COUNT(DISTINCT t.id) AS tx_count, COUNT(*) AS line_count, SUM(CASE WHEN COALESCE(p.status, 'Open') "
        "= 'Closed' THEN 1 ELSE 0 END) AS closed_count" +
        std::string(selected_from) + condition;
    auto counts = query_texts(connection, count_sql, values);
    if (!counts) return std::unexpected(storage_sqlite::support::storage_error(counts.error()));
    if (!counts->empty()) {
        const sqlite::Row& row = counts->front();
        selected.transaction_count = row.get<std::int64_t>("tx_count").value_or(0);
        selected.line_count = row.get<std::int64_t>("line_count").value_or(0);
        selected.closed_period_count = row.get<std::int64_t>("closed_count").value_or(0);
    }
    return selected;
}

core::DomainResult<std::vector<std::int64_t>> selected_bookings(sqlite::Connection& connection,
                                                                std::string_view company_id,
                                                                const LineSelection& selection) {
    // DISTINCT is needed because the join repeats a booking for each of its lines. An id that does
    // not read fails the whole call, so the list is never silently short.
    std::string sql =
        "SELECT DISTINCT t.id FROM transactions t JOIN transaction_lines tl ON tl.company_id = t.company_id AND "
        "tl.transaction_id = t.id WHERE t.company_id = ?";
    std::vector<std::string> values{std::string(company_id)};
    append_booking_conditions(sql, values, selection);
    if (selection.account_id) {
        sql += " AND tl.account_id = ?";
        values.push_back(*selection.account_id);
    }
    auto rows = query_texts(connection, sql, values);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        auto id = row.get_at<std::int64_t>(0);
        if (!id) return std::unexpected(storage_sqlite::support::storage_error(id.error()));
        ids.push_back(*id);
    }
    return ids;
}

core::DomainResult<std::size_t> reassign_lines(sqlite::Connection& connection, std::string_view company_id,
                                               const LineSelection& selection, std::string_view to_account_id) {
    // The bookings whose lines move, found by the same conditions as the statement that moves them.
    auto moved = selected_bookings(connection, company_id, selection);
    if (!moved) return std::unexpected(std::move(moved.error()));
    // In text order: the new account for SET, the company for the update, the company again for
    // the subselect. The booking conditions then push theirs inside the subselect.
    std::vector<std::string> values{std::string(to_account_id), std::string(company_id), std::string(company_id)};
    std::string sql =
        "UPDATE transaction_lines SET account_id = ? WHERE company_id = ? AND transaction_id IN ( SELECT t.id FROM "
        "transactions t WHERE t.company_id = ?";
    append_booking_conditions(sql, values, selection);
    sql += ")";
    // Stands after the closing parenthesis, so it limits the lines and not the bookings. Without
    // an account, every line of the selected bookings moves.
    if (selection.account_id) {
        sql += " AND account_id = ?";
        values.push_back(*selection.account_id);
    }
    // Filled by the callback below and read only once change_books has succeeded; it counts lines,
    // not bookings.
    std::size_t changed = 0;
    auto done = change_books(connection, company_id,
                             {.taken = TakenBookings::of(std::move(*moved)), .run = [&](sqlite::Connection& db) {
                                  const std::vector<sqlite::Value> bound(values.begin(), values.end());
                                  auto lines = storage_sqlite::support::lift(db.execute_values(sql, bound));
                                  if (!lines) return core::DomainResult<void>(std::unexpected(lines.error()));
                                  changed = *lines;
                                  return core::DomainResult<void>();
                              }});
    if (!done) return std::unexpected(std::move(done.error()));
    return changed;
}

}  // namespace ledger
