/*
 * Writes one feed line to the staging table with a single insert and reports from the changed-row
 * count whether it was stored.
 */
#include "modules/bank/public/feed_lines.hpp"

#include "sql/repository_support.hpp"

namespace bank::feed_lines {

core::DomainResult<bool> stage(sqlite::Pool& pool, const FeedLine& line) {
    // An amount of -12.50 with Debit is stored as 12.50 and "Debit". FeedLine has no counterparty
    // IBAN, hence the literal NULL: from there each placeholder number is one behind its column's
    // position.
    auto changed = pool.execute(
        "INSERT OR IGNORE INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, "
        "counterparty_name, counterparty_iban, bank_account_iban, dedup_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, "
        "?7, ?8)",
        line.company_id, line.statement_date, line.amount.abs().to_string(),
        std::string_view(line.direction == Direction::Debit ? "Debit" : "Credit"), line.description,
        line.counterparty_name, line.bank_account, line.dedup_key);
    if (!changed) return std::unexpected(storage_sqlite::support::storage_error(changed.error()));
    // Zero rows means OR IGNORE skipped the insert, which is a plain false, not an error.
    return *changed > 0;
}

}  // namespace bank::feed_lines
