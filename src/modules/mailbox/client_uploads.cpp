#include "modules/mailbox/public/client_uploads.hpp"

#include <chrono>
#include <utility>

#include "core/clock.hpp"

namespace mailbox::client_uploads {

sqlite::Result<std::int64_t> store(sqlite::Pool& pool, std::string_view company_id, const Upload& upload) {
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto inserted =
        (*connection)
            ->execute(
                "INSERT INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, "
                "attachment_count, status, source) VALUES (?1, MAX(?2, COALESCE((SELECT MAX(imap_uid) + 1 "
                "FROM mailbox_messages WHERE company_id = ?1 AND folder = 'CLIENT'), 0)), 'CLIENT', ?3, ?4, "
                "?5, 1, 'pending', 'client_upload')",
                company_id, now_ms, upload.sender, "Klant-upload: " + std::string(upload.name),
                core::clock::now_sql_text());
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    const std::int64_t id = (*connection)->last_insert_rowid();
    auto attached = (*connection)
                        ->execute(
                            "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) VALUES (?1, "
                            "?2, ?3, ?4)",
                            id, upload.name, upload.content_type, upload.bytes);
    if (!attached) return std::unexpected(std::move(attached.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return id;
}

}  // namespace mailbox::client_uploads
