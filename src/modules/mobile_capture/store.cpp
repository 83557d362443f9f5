#include "modules/mobile_capture/store.hpp"

#include <algorithm>
#include <span>

#include "sql/repository_support.hpp"

namespace mobile_capture::store {

core::DomainResult<std::int64_t> insert_capture(sqlite::Pool& pool, const CaptureTarget& target,
                                                const CaptureForm& form) {
    using storage_sqlite::support::lift;
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    // Immediate: the uid chosen below stays free until the commit.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(transaction.error());
    sqlite::Connection& db = transaction->connection();

    auto highest = lift(db.query_optional(
        "SELECT MAX(imap_uid) AS highest FROM mailbox_messages WHERE company_id = ?1 AND folder = 'MOBILE'",
        target.company_id));
    if (!highest) return std::unexpected(highest.error());
    std::int64_t uid = target.now_millis;
    if (*highest) {
        if (auto taken = (*highest)->get<std::optional<std::int64_t>>("highest"); taken && *taken && **taken >= uid) {
            uid = **taken + 1;
        }
    }

    const std::string sender = target.captured_by.value_or("mobile");
    auto message = lift(db.execute(
        "INSERT INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, attachment_count, "
        "status) VALUES (?1, ?2, 'MOBILE', ?3, ?4, ?5, 1, 'pending')",
        target.company_id, uid, sender, capture_subject(form), target.received_at));
    if (!message) return std::unexpected(message.error());
    const std::int64_t message_id = db.last_insert_rowid();

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(form.bytes.data()),
                                              form.bytes.size());
    auto attachment = lift(db.execute(
        "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) VALUES (?1, ?2, ?3, ?4)",
        message_id, form.filename, form.content_type, bytes));
    if (!attachment) return std::unexpected(attachment.error());

    auto hints = lift(db.execute(
        "INSERT INTO mobile_captures (mailbox_message_id, company_id, amount, currency, category, receipt_date, notes, "
        "captured_by, captured_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        message_id, target.company_id, form.amount, form.currency, form.category, form.receipt_date, form.notes,
        target.captured_by, target.received_at));
    if (!hints) return std::unexpected(hints.error());

    if (auto committed = lift(transaction->commit()); !committed) return std::unexpected(committed.error());
    return message_id;
}

}  // namespace mobile_capture::store
