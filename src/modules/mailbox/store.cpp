#include "modules/mailbox/store.hpp"

#include "modules/documents/public/file_names.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace mailbox_store {
namespace {

std::optional<std::string> pattern_or_null(const std::optional<std::string>& pattern) { return pattern; }

}  // namespace

sqlite::Result<std::vector<routes::mailbox::Filter>> list_filters(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT id, name, enabled, sender_pattern, subject_pattern, require_attachment, sort_order FROM "
        "mailbox_filters WHERE company_id = ?1 ORDER BY sort_order, id",
        std::string(company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<routes::mailbox::Filter> filters;
    filters.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        routes::mailbox::Filter filter;
        filter.id = row.get<std::int64_t>("id").value_or(0);
        filter.name = row.get<std::string>("name").value_or("");
        filter.enabled = row.get<std::int64_t>("enabled").value_or(0) != 0;
        filter.sender_pattern = row.get<std::optional<std::string>>("sender_pattern").value_or(std::nullopt);
        filter.subject_pattern = row.get<std::optional<std::string>>("subject_pattern").value_or(std::nullopt);
        filter.require_attachment = row.get<std::string>("require_attachment").value_or("any");
        filter.sort_order = row.get<std::int64_t>("sort_order").value_or(0);
        filters.push_back(std::move(filter));
    }
    return filters;
}

sqlite::Result<std::int64_t> create_filter(sqlite::Pool& pool, std::string_view company_id,
                                           const routes::mailbox::FilterBody& body) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto inserted = (*connection)
                        ->execute(
                            "INSERT INTO mailbox_filters (company_id, name, enabled, sender_pattern, "
                            "subject_pattern, require_attachment, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            std::string(company_id), body.name, static_cast<std::int64_t>(body.enabled ? 1 : 0),
                            pattern_or_null(body.sender_pattern), pattern_or_null(body.subject_pattern),
                            body.require_attachment, body.sort_order);
    if (!inserted) return std::unexpected(inserted.error());
    return (*connection)->last_insert_rowid();
}

sqlite::Result<bool> update_filter(sqlite::Pool& pool, std::string_view company_id, std::int64_t id,
                                   const routes::mailbox::FilterBody& body) {
    auto updated = pool.execute(
        "UPDATE mailbox_filters SET name=?1, enabled=?2, sender_pattern=?3, subject_pattern=?4, "
        "require_attachment=?5, sort_order=?6 WHERE id=?7 AND company_id=?8",
        body.name, static_cast<std::int64_t>(body.enabled ? 1 : 0), pattern_or_null(body.sender_pattern),
        pattern_or_null(body.subject_pattern), body.require_attachment, body.sort_order, id, std::string(company_id));
    if (!updated) return std::unexpected(updated.error());
    return *updated > 0;
}

sqlite::Result<bool> delete_filter(sqlite::Pool& pool, std::string_view company_id, std::int64_t id) {
    auto deleted =
        pool.execute("DELETE FROM mailbox_filters WHERE id=?1 AND company_id=?2", id, std::string(company_id));
    if (!deleted) return std::unexpected(deleted.error());
    return *deleted > 0;
}

sqlite::Result<std::vector<routes::mailbox::MessageRow>> list_messages(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::string_view status) {
    constexpr std::string_view columns =
        "SELECT id, imap_uid, folder, sender, subject, received_at, attachment_count, status, error_message, "
        "created_at FROM mailbox_messages WHERE company_id = ?1 ";
    auto rows = status == "all"
                    ? pool.query(std::string(columns) + "ORDER BY received_at DESC LIMIT 200", std::string(company_id))
                    : pool.query(std::string(columns) + "AND status = ?2 ORDER BY received_at DESC LIMIT 200",
                                 std::string(company_id), std::string(status));
    if (!rows) return std::unexpected(rows.error());
    std::vector<routes::mailbox::MessageRow> messages;
    messages.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        routes::mailbox::MessageRow message;
        message.id = row.get<std::int64_t>("id").value_or(0);
        message.imap_uid = row.get<std::int64_t>("imap_uid").value_or(0);
        message.folder = row.get<std::string>("folder").value_or("");
        message.sender = row.get<std::string>("sender").value_or("");
        message.subject = row.get<std::string>("subject").value_or("");
        message.received_at = row.get<std::string>("received_at").value_or("");
        message.attachment_count = row.get<std::int64_t>("attachment_count").value_or(0);
        message.status = row.get<std::string>("status").value_or("");
        message.error_message = row.get<std::optional<std::string>>("error_message").value_or(std::nullopt);
        message.created_at = row.get<std::string>("created_at").value_or("");
        messages.push_back(std::move(message));
    }
    return messages;
}

sqlite::Result<bool> dismiss_message(sqlite::Pool& pool, std::string_view company_id, std::int64_t id) {
    auto changed = pool.execute("UPDATE mailbox_messages SET status = 'dismissed' WHERE id = ?1 AND company_id = ?2",
                                id, std::string(company_id));
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

sqlite::Result<std::optional<routes::mailbox::AttachmentFile>> find_attachment(sqlite::Pool& pool,
                                                                               std::string_view company_id,
                                                                               std::int64_t id) {
    auto row = pool.query_optional(
        "SELECT a.filename, a.content_type, a.bytes FROM mailbox_attachments a JOIN mailbox_messages m ON m.id = "
        "a.message_id WHERE a.id = ?1 AND m.company_id = ?2",
        id, std::string(company_id));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<routes::mailbox::AttachmentFile>{};
    routes::mailbox::AttachmentFile file;
    file.filename = (**row).get_at<std::string>(0).value_or("");
    file.content_type = (**row).get_at<std::string>(1).value_or("application/octet-stream");
    const sqlite::Value& bytes = (**row).at(2);
    if (const auto* blob = std::get_if<sqlite::Blob>(&bytes)) {
        file.bytes.assign(blob->begin(), blob->end());
    } else if (const auto* text = std::get_if<std::string>(&bytes)) {
        file.bytes = *text;
    }
    return std::optional<routes::mailbox::AttachmentFile>{std::move(file)};
}

std::optional<std::string> own_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key) {
    auto value = storage_sqlite::own_setting(pool, company_id, key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

core::DomainResult<void> delete_company_attachments(sqlite::Connection& connection, std::string_view company_id) {
    auto deleted = connection.execute(
        "DELETE FROM mailbox_attachments WHERE message_id IN (SELECT id FROM mailbox_messages WHERE company_id = ?1)",
        company_id);
    if (!deleted) return std::unexpected(storage_sqlite::support::storage_error(deleted.error()));
    return {};
}

}  // namespace mailbox_store

namespace mailbox_store {

sqlite::Result<bool> store_fetched_message(sqlite::Pool& pool, std::string_view company_id, std::string_view folder,
                                           const ::mailbox::FetchedMessage& message) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(transaction.error());
    auto inserted =
        (*connection)
            ->execute(
                "INSERT OR IGNORE INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, "
                "attachment_count, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
                std::string(company_id), static_cast<std::int64_t>(message.uid), std::string(folder), message.sender,
                message.subject, message.received_at, static_cast<std::int64_t>(message.attachments.size()));
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 0) return false;
    const std::int64_t id = (*connection)->last_insert_rowid();
    for (const auto& attachment : message.attachments) {
        const sqlite::Blob bytes(attachment.bytes.begin(), attachment.bytes.end());
        auto stored = (*connection)
                          ->execute(
                              "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) VALUES (?1, "
                              "?2, ?3, ?4)",
                              id, documents::fit_file_name(attachment.filename), attachment.content_type, bytes);
        if (!stored) return std::unexpected(stored.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return true;
}

sqlite::Result<std::vector<FilterRow>> enabled_filters(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT sender_pattern, subject_pattern, require_attachment FROM mailbox_filters WHERE company_id = ?1 AND "
        "enabled = 1 ORDER BY sort_order, id",
        std::string(company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<FilterRow> filters;
    for (const sqlite::Row& row : *rows) {
        FilterRow filter;
        filter.sender_pattern = row.get<std::optional<std::string>>("sender_pattern").value_or(std::nullopt);
        filter.subject_pattern = row.get<std::optional<std::string>>("subject_pattern").value_or(std::nullopt);
        filter.require_attachment = row.get<std::string>("require_attachment").value_or("any");
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace mailbox_store

namespace mailbox_store {

sqlite::Result<bool> message_exists(sqlite::Pool& pool, std::string_view company_id, std::int64_t id) {
    auto row = pool.query_optional("SELECT company_id FROM mailbox_messages WHERE id = ?1 AND company_id = ?2", id,
                                   std::string(company_id));
    if (!row) return std::unexpected(row.error());
    return row->has_value();
}

sqlite::Result<std::vector<std::pair<std::string, std::string>>> message_files(sqlite::Pool& pool, std::int64_t id) {
    auto rows = pool.query("SELECT filename, bytes FROM mailbox_attachments WHERE message_id = ?1", id);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::pair<std::string, std::string>> files;
    for (const sqlite::Row& row : *rows) {
        std::string bytes;
        const sqlite::Value& value = row.at(1);
        if (const auto* blob = std::get_if<sqlite::Blob>(&value)) {
            bytes.assign(blob->begin(), blob->end());
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            bytes = *text;
        }
        files.emplace_back(row.get_at<std::string>(0).value_or(""), std::move(bytes));
    }
    return files;
}

sqlite::Result<void> mark_processed(sqlite::Pool& pool, std::int64_t id) {
    auto done = pool.execute("UPDATE mailbox_messages SET status = 'processed' WHERE id = ?1", id);
    if (!done) return std::unexpected(done.error());
    return {};
}

sqlite::Result<void> mark_failed(sqlite::Pool& pool, std::int64_t id, std::string_view text) {
    auto done = pool.execute("UPDATE mailbox_messages SET status = 'error', error_message = ?1 WHERE id = ?2",
                             std::string(text), id);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace mailbox_store
