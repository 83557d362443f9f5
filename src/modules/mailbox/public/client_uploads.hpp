#pragma once
// Documents a company's client uploads, stored as pending messages of the receipt inbox so that
// they are processed like mailed receipts. Safe from many threads at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace mailbox::client_uploads {

// One uploaded file; `name` is already reduced to a safe base name by the caller.
struct Upload {
    std::string_view sender;
    std::string_view name;
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

// The daily limits of client uploads, counted over the uploads received on the current UTC day:
// the bytes a company takes in and the files one sender sends.
struct DailyLimits {
    std::uint64_t company_bytes = 0;
    std::uint64_t sender_files = 0;
};

// What became of an upload: stored (its message id), or refused by one of the limits.
struct StoreOutcome {
    enum class Refusal { None, CompanyBytes, SenderFiles };
    Refusal refused = Refusal::None;
    std::int64_t message_id = 0;
};

// The bytes of the company's client uploads received on the current UTC day. Storage on failure.
[[nodiscard]] core::DomainResult<std::uint64_t> bytes_today(sqlite::Pool& pool, std::string_view company_id);

// Stores the file as a pending message of folder "CLIENT" with its one attachment, both in one
// immediate transaction, so no message is left without its file, unless the day's uploads with
// this one would pass a limit: the count is taken under the same write lock, so uploads at once
// cannot pass it together. The message's inbox number is the upload time in milliseconds, moved
// past the company's highest one when that is taken, so two uploads in one millisecond never
// collide. Returns the outcome; Storage on a database failure (nothing stored then).
[[nodiscard]] core::DomainResult<StoreOutcome> store(sqlite::Pool& pool, std::string_view company_id,
                                                     const Upload& upload, const DailyLimits& limits);

}  // namespace mailbox::client_uploads
