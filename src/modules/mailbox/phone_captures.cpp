/*
 * Stores a phone capture as a pending message in the 'MOBILE' folder with one attachment, and
 * returns the message id. It works on the caller's connection and opens no transaction, so the
 * caller must hold one for the uid lookup and both inserts to stand or fall together.
 */
#include "modules/mailbox/public/phone_captures.hpp"

#include "modules/documents/public/file_names.hpp"
#include "sql/repository_support.hpp"

namespace mailbox::phone_captures {

core::DomainResult<std::int64_t> store(sqlite::Connection& connection, std::string_view company_id, std::int64_t number,
                                       const Capture& capture) {
    using storage_sqlite::support::lift;
    auto highest = lift(connection.query_optional(
        "SELECT MAX(imap_uid) AS highest FROM mailbox_messages WHERE company_id = ?1 AND folder = 'MOBILE'",
        company_id));
    if (!highest) return std::unexpected(highest.error());
    std::int64_t uid = number;
    // `number` is used as uid unless the folder has already reached it: 5 stays 5 when the highest
    // is 4, but becomes 8 when the highest is 7. MAX is NULL for an empty folder, hence the
    // optional inside the row.
    if (*highest) {
        if (auto taken = (*highest)->get<std::optional<std::int64_t>>("highest"); taken && *taken && **taken >= uid) {
            uid = **taken + 1;
        }
    }
    auto message = lift(connection.execute(
        "INSERT INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, attachment_count, "
        "status) VALUES (?1, ?2, 'MOBILE', ?3, ?4, ?5, 1, 'pending')",
        company_id, uid, capture.sender, capture.subject, capture.received_at));
    if (!message) return std::unexpected(message.error());
    // Taken before the attachment insert replaces the last rowid.
    const std::int64_t message_id = connection.last_insert_rowid();
    auto attachment = lift(connection.execute(
        "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) VALUES (?1, ?2, ?3, ?4)",
        message_id, documents::fit_file_name(capture.file_name), capture.content_type, capture.bytes));
    if (!attachment) return std::unexpected(attachment.error());
    return message_id;
}

}  // namespace mailbox::phone_captures
