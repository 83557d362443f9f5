#pragma once
// All SQL of the mailbox routes: the company's filters and its own mailbox settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Replaces every column of filter `id` when it belongs to the company; nothing otherwise.
[[nodiscard]] sqlite::Result<void> update_filter(sqlite::Pool& pool, std::string_view company_id, std::int64_t id,
                                                 const routes::mailbox::FilterBody& body);

// Deletes filter `id` when it belongs to the company; nothing otherwise.
[[nodiscard]] sqlite::Result<void> delete_filter(sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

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

}  // namespace mailbox_store
