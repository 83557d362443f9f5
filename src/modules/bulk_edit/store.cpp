/*
 * Turns the bulk edit's filter into the ledger's line selection and leaves the selecting and
 * moving to the ledger. Counting and moving build their selection in the same way, so inside one
 * transaction a check and the move after it cover the same lines. Nothing here begins or commits a
 * transaction; that is up to the caller. The results are copied into the bulk edit's own types, so
 * the routes do not depend on those of the ledger.
 */
#include "modules/bulk_edit/store.hpp"

#include <utility>

#include "modules/ledger/public/line_edits.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/repository_support.hpp"

namespace bulk_edit::store {
namespace {

using routes::bulk_edit::BulkFilter;

// The bulk edit's filter as the ledger's line selection.
ledger::LineSelection selection_of(const BulkFilter& filter) {
    // Filled by position, and the order differs from `BulkFilter`, where the account comes first.
    // Five of the six values are optional texts, so swapping two of them would still compile and
    // select the wrong lines.
    return ledger::LineSelection{filter.journal_id,  filter.date_from,   filter.date_to,
                                 filter.fiscal_year, filter.relation_id, filter.account_id};
}

}  // namespace

core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Pool& pool, std::string_view company_id,
                                                              const BulkFilter& filter, std::int64_t sample_limit) {
    // The connection is held until the selection has been built; the result owns its texts and
    // stays valid afterwards.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return select_lines(**connection, company_id, filter, sample_limit);
}

core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Connection& pool, std::string_view company_id,
                                                              const BulkFilter& filter, std::int64_t sample_limit) {
    // A null list means that the filter's own account, if present, decides.
    return select_lines(pool, company_id, filter, sample_limit, nullptr);
}

core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Connection& pool, std::string_view company_id,
                                                              const BulkFilter& filter, std::int64_t sample_limit,
                                                              const std::vector<std::string>* accounts) {
    auto selected = ledger::select_lines(pool, company_id, selection_of(filter), sample_limit, accounts);
    if (!selected) return std::unexpected(std::move(selected.error()));
    routes::bulk_edit::Selection selection;
    selection.transaction_count = selected->transaction_count;
    selection.line_count = selected->line_count;
    selection.closed_period_count = selected->closed_period_count;
    selection.sample.reserve(selected->sample.size());
    for (auto& line : selected->sample) {
        // Also filled by position, in the order of `BulkPreviewRow`. The texts can be moved out
        // because `selected` is local and not read again.
        selection.sample.push_back({line.transaction_id, std::move(line.date), std::move(line.journal_id),
                                    std::move(line.description), std::move(line.account_id), std::move(line.amount),
                                    std::move(line.debit_credit), line.fiscal_year, line.period_number,
                                    line.period_closed});
    }
    return selection;
}

core::DomainResult<std::vector<std::int64_t>> selected_transactions(sqlite::Connection& connection,
                                                                    std::string_view company_id,
                                                                    const BulkFilter& filter) {
    return ledger::selected_bookings(connection, company_id, selection_of(filter));
}

sqlite::Result<bool> account_exists(sqlite::Connection& connection, std::string_view company_id,
                                    std::string_view account_id) {
    auto exists = ledger::account_exists(connection, company_id, account_id);
    // The ledger's error survives only as text inside a `sqlite::Error`, so callers treat it as a
    // storage failure whatever its kind was.
    if (!exists) return std::unexpected(sqlite::Error::other(exists.error().text()));
    return *exists;
}

// Makes no closed-period check of its own; the caller does that first with `select_lines` on the
// same connection.
core::DomainResult<std::size_t> move_lines(sqlite::Connection& connection, std::string_view company_id,
                                           const BulkFilter& filter, std::string_view new_account_id) {
    return ledger::reassign_lines(connection, company_id, selection_of(filter), new_account_id);
}

core::DomainResult<std::size_t> move_account_lines(sqlite::Connection& connection, std::string_view company_id,
                                                   const BulkFilter& filter, std::string_view from_account,
                                                   std::string_view to_account) {
    ledger::LineSelection selection = selection_of(filter);
    // Replaces the filter's account, while its journal, dates, year and relation still apply. A
    // filter on account 4000 with source 1500 moves lines on 1500. The change is made to a local
    // selection, so the same filter serves the next pair unchanged.
    selection.account_id = std::string(from_account);
    return ledger::reassign_lines(connection, company_id, selection, to_account);
}

}  // namespace bulk_edit::store
