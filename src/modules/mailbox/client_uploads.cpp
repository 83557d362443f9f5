/*
 * Stores files that clients upload as pending messages in the mailbox inbox, and totals what such
 * uploads already take of a day's budget. An upload is judged against the daily limits first, then
 * written as one message row with one attachment row, all in a single transaction. The totals come
 * from the same two tables, so a stored upload counts in later ones. module.cpp registers the
 * totals query with the upload budget.
 */
#include "modules/mailbox/public/client_uploads.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/clock.hpp"
#include "modules/documents/public/file_names.hpp"
#include "sql/repository_support.hpp"

namespace mailbox::client_uploads {

// Sums attachment bytes over the whole company, but counts only the attachments whose message was
// sent by `user_id`. Phone captures are found by their folder 'MOBILE', client uploads by their
// source. With no matching rows both SUMs are NULL, and COALESCE turns them into 0.
core::DomainResult<documents::upload_budget::DayUse> inbox_uploads_since(sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::string_view day_start,
                                                                         std::string_view user_id) {
    // Received times are stored as SQL text beginning with the date, so every one of the day
    // sorts at or after its date.
    auto row = connection.query_optional(
        "SELECT COALESCE(SUM(LENGTH(a.bytes)), 0), COALESCE(SUM(m.sender = ?3), 0) FROM mailbox_messages m JOIN "
        "mailbox_attachments a ON a.message_id = m.id WHERE m.company_id = ?1 AND (m.source = 'client_upload' OR "
        "m.folder = 'MOBILE') AND m.received_at >= ?2",
        company_id, day_start, user_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return documents::upload_budget::day_use_of(*row);
}

// A refusal by the budget is a successful result carrying the reason and id 0; the error side is
// kept for failures of storage or of the judging itself.
core::DomainResult<StoreOutcome> store(sqlite::Pool& pool, std::string_view company_id, const Upload& upload,
                                       const documents::upload_budget::DailyLimits& limits) {
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(core::clock::system_now().time_since_epoch()).count();
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    // The write lock is taken before the budget is read. Otherwise two simultaneous uploads could
    // both be judged on the same totals and together exceed the limit.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_sqlite::support::storage_error(transaction.error()));
    auto judged = documents::upload_budget::judge(**connection, company_id, upload.sender, upload.bytes.size(), limits);
    if (!judged) return std::unexpected(std::move(judged.error()));
    if (*judged != documents::upload_budget::Refusal::None) return StoreOutcome{*judged, 0};
    const std::string name = documents::fit_file_name(upload.name);
    // The uid is the clock in milliseconds, or one above the company's highest 'CLIENT' uid if
    // that is larger: with 5000 stored and a clock at 5000 or behind it, the new row gets 5001.
    // COALESCE is needed for the first upload, because SQLite's two-argument MAX yields NULL when
    // either argument is NULL.
    auto inserted =
        (*connection)
            ->execute(
                "INSERT INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, "
                "attachment_count, status, source) VALUES (?1, MAX(?2, COALESCE((SELECT MAX(imap_uid) + 1 "
                "FROM mailbox_messages WHERE company_id = ?1 AND folder = 'CLIENT'), 0)), 'CLIENT', ?3, ?4, "
                "?5, 1, 'pending', 'client_upload')",
                company_id, now_ms, upload.sender, "Klant-upload: " + name, core::clock::now_sql_text());
    if (!inserted) return std::unexpected(storage_sqlite::support::storage_error(inserted.error()));
    // Must be read before the attachment insert, which changes the connection's last rowid.
    const std::int64_t id = (*connection)->last_insert_rowid();
    auto attached = (*connection)
                        ->execute(
                            "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) VALUES (?1, "
                            "?2, ?3, ?4)",
                            id, name, upload.content_type, upload.bytes);
    if (!attached) return std::unexpected(storage_sqlite::support::storage_error(attached.error()));
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(storage_sqlite::support::storage_error(committed.error()));
    }
    return StoreOutcome{documents::upload_budget::Refusal::None, id};
}

}  // namespace mailbox::client_uploads
