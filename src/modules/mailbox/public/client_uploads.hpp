#pragma once
// Documents a company's client uploads, stored as pending messages of the receipt inbox so that
// they are processed like mailed receipts. Safe from many threads at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/documents/public/upload_budget.hpp"
#include "sql/pool.hpp"

namespace mailbox::client_uploads {

// One uploaded file; `name` is already reduced to a safe base name by the caller.
struct Upload {
    std::string_view sender;
    std::string_view name;
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

// What became of an upload: stored (its message id), or refused by one of the day's limits.
struct StoreOutcome {
    documents::upload_budget::Refusal refused = documents::upload_budget::Refusal::None;
    std::int64_t message_id = 0;
};

// Returns the use of the company's uploads into the inbox (client uploads and phone captures)
// received since `day_start`, the files counted for `user_id` by their sender: the reader the
// mailbox hands documents::upload_budget at start. Storage on failure.
[[nodiscard]] core::DomainResult<documents::upload_budget::DayUse> inbox_uploads_since(sqlite::Connection& connection,
                                                                                       std::string_view company_id,
                                                                                       std::string_view day_start,
                                                                                       std::string_view user_id);

// Stores the file as a pending message of folder "CLIENT" with its one attachment, both in one
// immediate transaction, so no message is left without its file, unless it would pass one of the
// day's upload limits for the company and the sender (documents::upload_budget, counted in the
// same transaction, so uploads at once cannot pass them together). The message's inbox number is the upload time in
// milliseconds, moved past the company's highest one when that is taken, so two uploads in one millisecond never
// collide. The file name is cut as every stored one is (documents::fit_file_name). Returns the outcome; Storage on a
// database failure (nothing stored then).
[[nodiscard]] core::DomainResult<StoreOutcome> store(sqlite::Pool& pool, std::string_view company_id,
                                                     const Upload& upload,
                                                     const documents::upload_budget::DailyLimits& limits);

}  // namespace mailbox::client_uploads
