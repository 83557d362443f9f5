/*
 * Works on one company's staged bank lines: one query finds unbooked credit lines by a piece of
 * their description, one update flips a line to booked and ties it to its transaction. Both keep
 * to the given company, so an id from another company changes nothing.
 */
#include "modules/bank/public/unbooked_lines.hpp"

#include <string>

#include "core/clock.hpp"
#include "modules/bank/rules.hpp"
#include "sql/repository_support.hpp"

namespace bank::unbooked_lines {

core::DomainResult<std::vector<UnbookedLine>> credits_mentioning(sqlite::Connection& connection,
                                                                 std::string_view company_id, std::string_view text) {
    auto rows = connection.query(
        "SELECT id, amount FROM bank_staging_lines WHERE company_id = ?1 AND status = 'unbooked' AND debit_credit = "
        "'Credit' AND description LIKE ?2 ESCAPE '\\' ORDER BY id",
        company_id, ::routes::bank::contains_pattern(text));
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<UnbookedLine> lines;
    for (const sqlite::Row& row : *rows) {
        auto id = row.get_at<std::int64_t>(0);
        auto amount_text = row.get_at<std::string>(1);
        // A row with an unreadable id or amount is left out; the other rows are still returned.
        if (!id || !amount_text) continue;
        auto amount = core::Decimal::parse(*amount_text);
        if (!amount) continue;
        lines.push_back({*id, std::move(*amount)});
    }
    return lines;
}

core::DomainResult<bool> mark_booked(sqlite::Connection& connection, std::string_view company_id, std::int64_t id,
                                     std::int64_t transaction_id) {
    // The status test makes booking happen once: a second call for the same id changes no row,
    // returns false and leaves the first transaction id in place.
    auto changed = connection.execute(
        "UPDATE bank_staging_lines SET status = 'booked', booked_transaction_id = ?1, booked_at = ?2 WHERE company_id "
        "= ?3 AND id = ?4 AND status IN ('unbooked', 'dismissed')",
        transaction_id, core::clock::now_sql_text(), company_id, id);
    if (!changed) return std::unexpected(storage_sqlite::support::storage_error(changed.error()));
    return *changed > 0;
}

}  // namespace bank::unbooked_lines
