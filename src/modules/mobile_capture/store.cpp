/*
 * Writes one phone capture to the database as a mailbox message, its attachment and a row of typed
 * hints. A single immediate transaction spans the whole path: the day's limits are judged first,
 * then the message is stored, then the hints row takes that message's id, and the commit comes
 * last. Each step that fails returns before the commit, so the earlier writes are not kept.
 */
#include "modules/mobile_capture/store.hpp"

#include <algorithm>
#include <span>

#include "modules/mailbox/public/phone_captures.hpp"
#include "sql/repository_support.hpp"

namespace mobile_capture::store {

core::DomainResult<StoredCapture> insert_capture(sqlite::Pool& pool, const CaptureTarget& target,
                                                 const CaptureForm& form,
                                                 const documents::upload_budget::DailyLimits& limits) {
    using storage_sqlite::support::lift;
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    // Immediate: the uid chosen below stays free until the commit.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(transaction.error());
    sqlite::Connection& db = transaction->connection();

    // The capture counts for its sender, as the inbox's count of the day reads it.
    const std::string sender = target.captured_by.value_or("mobile");
    // Judged while the transaction holds the write lock, so two uploads arriving together cannot
    // both pass on the same count. It must precede the insert, or this file would already be among
    // those counted.
    auto judged = documents::upload_budget::judge(db, target.company_id, sender, form.bytes.size(), limits);
    if (!judged) return std::unexpected(std::move(judged.error()));
    // A refusal is a normal result, not an error: callers must look at the refusal before using
    // the message id, which is 0 here.
    if (*judged != documents::upload_budget::Refusal::None) return StoredCapture{*judged, 0};
    const std::string subject = capture_subject(form);
    // A view of the form's bytes, not a copy, so `form` must stay alive and unchanged until the
    // store call returns.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(form.bytes.data()),
                                              form.bytes.size());
    auto stored =
        mailbox::phone_captures::store(db, target.company_id, target.now_millis,
                                       {sender, subject, target.received_at, form.filename, form.content_type, bytes});
    if (!stored) return std::unexpected(stored.error());
    const std::int64_t message_id = *stored;

    // Without a user, captured_by stays NULL here, while the message above has the sender
    // "mobile".
    auto hints = lift(db.execute(
        "INSERT INTO mobile_captures (mailbox_message_id, company_id, amount, currency, category, receipt_date, notes, "
        "captured_by, captured_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        message_id, target.company_id, form.amount, form.currency, form.category, form.receipt_date, form.notes,
        target.captured_by, target.received_at));
    if (!hints) return std::unexpected(hints.error());

    if (auto committed = lift(transaction->commit()); !committed) return std::unexpected(committed.error());
    return StoredCapture{documents::upload_budget::Refusal::None, message_id};
}

}  // namespace mobile_capture::store
