#pragma once
// All SQL of the mailbox routes: the company's filters and its own mailbox settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/mailbox/mail_reader.hpp"
#include "modules/mailbox/routes.hpp"
#include "sql/pool.hpp"

namespace mailbox_store {

// Returns the company's filters by sort order, then id; a column that does not read as its type
// takes its default. Database error as is.
[[nodiscard]] sqlite::Result<std::vector<routes::mailbox::Filter>> list_filters(sqlite::Pool& pool,
                                                                                std::string_view company_id);

// Inserts a filter of the company; returns its id. Database error as is (the company trigger's
// refusal included).
[[nodiscard]] sqlite::Result<std::int64_t> create_filter(sqlite::Pool& pool, std::string_view company_id,
                                                         const routes::mailbox::FilterBody& body);

// Replaces every column of filter `id` when it belongs to the company; false (and nothing
// changed) otherwise.
[[nodiscard]] sqlite::Result<bool> update_filter(sqlite::Pool& pool, std::string_view company_id, std::int64_t id,
                                                 const routes::mailbox::FilterBody& body);

// Deletes filter `id` when it belongs to the company; false (and nothing deleted) otherwise.
[[nodiscard]] sqlite::Result<bool> delete_filter(sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

// Returns the company's messages of `status` (every status for "all"), newest received first, at
// most 200; unreadable columns take their defaults. Database error as is.
[[nodiscard]] sqlite::Result<std::vector<routes::mailbox::MessageRow>> list_messages(sqlite::Pool& pool,
                                                                                     std::string_view company_id,
                                                                                     std::string_view status);

// Sets the company's message `id` to "dismissed"; returns whether a row was changed.
[[nodiscard]] sqlite::Result<bool> dismiss_message(sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

// Returns attachment `id` when its message belongs to the company; nullopt otherwise.
[[nodiscard]] sqlite::Result<std::optional<routes::mailbox::AttachmentFile>> find_attachment(
    sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

// Returns the company's own value of a setting (no fall-back to another company); nullopt when
// it has no row or the read fails.
[[nodiscard]] std::optional<std::string> own_setting(sqlite::Pool& pool, std::string_view company_id,
                                                     std::string_view key);

// Deletes the attachments of the company's messages on the caller's connection (and transaction),
// as a company's removal does before it deletes the messages; Storage on failure.
[[nodiscard]] core::DomainResult<void> delete_company_attachments(sqlite::Connection& connection,
                                                                  std::string_view company_id);

}  // namespace mailbox_store

namespace mailbox_store {

// Stores one fetched message and its attachments in one write transaction, each file name cut as
// every stored one is (documents::fit_file_name); returns false when the company already holds
// this folder and UID (nothing written). Database error: nothing kept.
[[nodiscard]] sqlite::Result<bool> store_fetched_message(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view folder,
                                                         const ::mailbox::FetchedMessage& message);

// Returns the enabled filter rows' (sender_pattern, subject_pattern, require_attachment) by sort
// order, then id; unreadable columns as null / "any".
struct FilterRow {
    std::optional<std::string> sender_pattern;
    std::optional<std::string> subject_pattern;
    std::string require_attachment = "any";
};
[[nodiscard]] sqlite::Result<std::vector<FilterRow>> enabled_filters(sqlite::Pool& pool, std::string_view company_id);

}  // namespace mailbox_store

namespace mailbox_store {

// Returns whether message `id` belongs to the company. Database error as is.
[[nodiscard]] sqlite::Result<bool> message_exists(sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

// Returns every attachment of message `id` as (file name, bytes), in database order.
[[nodiscard]] sqlite::Result<std::vector<std::pair<std::string, std::string>>> message_files(sqlite::Pool& pool,
                                                                                             std::int64_t id);

// Sets message `id` to "processed" (error_message kept).
[[nodiscard]] sqlite::Result<void> mark_processed(sqlite::Pool& pool, std::int64_t id);

// Sets message `id` to "error" with `text`.
[[nodiscard]] sqlite::Result<void> mark_failed(sqlite::Pool& pool, std::int64_t id, std::string_view text);

}  // namespace mailbox_store
