/*
 * Marks one stored booking as posted through change_books, and reads a booking's head fields
 * together with its debit total. The update runs on the connection change_books hands to its
 * callback, while the summary only reads, through the pool.
 */
#include "modules/ledger/public/posting.hpp"

#include "modules/ledger/change_books.hpp"
#include "modules/ledger/public/client_view.hpp"

namespace ledger {

core::DomainResult<void> post_booking(sqlite::Connection& connection, std::string_view company_id, std::int64_t id) {
    return change_books(
        connection, company_id,
        {.taken = TakenBookings::one(id), .run = [&](sqlite::Connection& db) {
             auto posted =
                 db.execute("UPDATE transactions SET is_posted = 1 WHERE company_id = ?1 AND id = ?2", company_id, id);
             if (!posted) {
                 // The SQLite failure goes back as the callback's own result, so change_books
                 // learns that the update did not happen.
                 return core::DomainResult<void>(std::unexpected(core::DomainError::storage(posted.error().message)));
             }
             return core::DomainResult<void>();
         }});
}

core::DomainResult<std::optional<BookingSummary>> booking_summary(sqlite::Pool& pool, std::string_view company_id,
                                                                  std::int64_t id) {
    auto head = pool.query_optional(
        "SELECT date, description, journal_id, is_posted FROM transactions WHERE company_id = ?1 AND id = ?2",
        company_id, id);
    if (!head) return std::unexpected(core::DomainError::storage(head.error().message));
    // The outer layer tells whether the statement ran, the inner one whether a row matched; an
    // unknown id is therefore an empty success, not an error.
    if (!*head) return std::optional<BookingSummary>();
    const auto& row = **head;
    // NULL and a column that does not read as text both become nullopt, so neither fails the
    // summary.
    auto text = [&](int column) -> std::optional<std::string> {
        auto value = row.get_at<std::optional<std::string>>(column);
        return value && *value ? **value : std::optional<std::string>();
    };
    BookingSummary summary;
    summary.date = text(0);
    summary.description = text(1);
    summary.journal_id = text(2);
    if (auto posted = row.get_at<std::optional<std::int64_t>>(3); posted && *posted) summary.posted = **posted != 0;
    const std::int64_t ids[] = {id};
    auto totals = client_view::debit_totals(pool, company_id, ids);
    if (!totals) return std::unexpected(std::move(totals.error()));
    // The map entry is itself a result: an unreadable amount travels inside debit_total while the
    // summary still succeeds. Without Debit lines there is no entry and debit_total keeps its
    // initial value.
    if (auto found = totals->find(id); found != totals->end()) summary.debit_total = std::move(found->second);
    return std::optional<BookingSummary>(std::move(summary));
}

}  // namespace ledger
