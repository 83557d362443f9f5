#include "modules/mailbox/public/client_uploads.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/clock.hpp"
#include "sql/repository_support.hpp"

namespace mailbox::client_uploads {

namespace {

// The day's uploads of a company: bytes in all, and files of one sender. Received times are
// stored as SQL text beginning with the date, so every one of the day sorts at or after its date.
constexpr std::string_view day_totals_sql =
    "SELECT COALESCE(SUM(LENGTH(a.bytes)), 0), COALESCE(SUM(m.sender = ?3), 0) FROM mailbox_messages m JOIN "
    "mailbox_attachments a ON a.message_id = m.id WHERE m.company_id = ?1 AND m.source = 'client_upload' AND "
    "m.received_at >= ?2";

struct DayTotals {
    std::uint64_t bytes = 0;
    std::uint64_t sender_files = 0;
};

template <class Source>
sqlite::Result<DayTotals> day_totals(Source& source, std::string_view company_id, std::string_view sender) {
    auto row = source.query_optional(day_totals_sql, company_id, core::clock::today_utc().to_string(), sender);
    if (!row) return std::unexpected(std::move(row.error()));
    DayTotals totals;
    if (!*row) return totals;
    auto bytes = (*row)->template get_at<std::int64_t>(0);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto files = (*row)->template get_at<std::int64_t>(1);
    if (!files) return std::unexpected(std::move(files.error()));
    totals.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(*bytes, 0));
    totals.sender_files = static_cast<std::uint64_t>(std::max<std::int64_t>(*files, 0));
    return totals;
}

}  // namespace

core::DomainResult<std::uint64_t> bytes_today(sqlite::Pool& pool, std::string_view company_id) {
    auto totals = day_totals(pool, company_id, "");
    if (!totals) return std::unexpected(storage_sqlite::support::storage_error(totals.error()));
    return totals->bytes;
}

core::DomainResult<StoreOutcome> store(sqlite::Pool& pool, std::string_view company_id, const Upload& upload,
                                       const DailyLimits& limits) {
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(core::clock::system_now().time_since_epoch()).count();
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_sqlite::support::storage_error(transaction.error()));
    auto totals = day_totals(**connection, company_id, upload.sender);
    if (!totals) return std::unexpected(storage_sqlite::support::storage_error(totals.error()));
    if (totals->sender_files >= limits.sender_files) return StoreOutcome{StoreOutcome::Refusal::SenderFiles, 0};
    if (upload.bytes.size() > limits.company_bytes || totals->bytes > limits.company_bytes - upload.bytes.size()) {
        return StoreOutcome{StoreOutcome::Refusal::CompanyBytes, 0};
    }
    auto inserted =
        (*connection)
            ->execute(
                "INSERT INTO mailbox_messages (company_id, imap_uid, folder, sender, subject, received_at, "
                "attachment_count, status, source) VALUES (?1, MAX(?2, COALESCE((SELECT MAX(imap_uid) + 1 "
                "FROM mailbox_messages WHERE company_id = ?1 AND folder = 'CLIENT'), 0)), 'CLIENT', ?3, ?4, "
                "?5, 1, 'pending', 'client_upload')",
                company_id, now_ms, upload.sender, "Klant-upload: " + std::string(upload.name),
                core::clock::now_sql_text());
    if (!inserted) return std::unexpected(storage_sqlite::support::storage_error(inserted.error()));
    const std::int64_t id = (*connection)->last_insert_rowid();
    auto attached = (*connection)
                        ->execute(
                            "INSERT INTO mailbox_attachments (message_id, filename, content_type, bytes) VALUES (?1, "
                            "?2, ?3, ?4)",
                            id, upload.name, upload.content_type, upload.bytes);
    if (!attached) return std::unexpected(storage_sqlite::support::storage_error(attached.error()));
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(storage_sqlite::support::storage_error(committed.error()));
    }
    return StoreOutcome{StoreOutcome::Refusal::None, id};
}

}  // namespace mailbox::client_uploads
