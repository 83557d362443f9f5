#pragma once
// Documents a company's client uploads, stored as pending messages of the receipt inbox so that
// they are processed like mailed receipts. Safe from many threads at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sql/pool.hpp"

namespace mailbox::client_uploads {

// One uploaded file; `name` is already reduced to a safe base name by the caller.
struct Upload {
    std::string_view sender;
    std::string_view name;
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

// Stores the file as a pending message of folder "CLIENT" with its one attachment, both in one
// immediate transaction, so no message is left without its file. The message's inbox number is
// the upload time in milliseconds, moved past the company's highest one when that is taken, so
// two uploads in one millisecond never collide. Returns the message id; database error as is
// (nothing stored then).
[[nodiscard]] sqlite::Result<std::int64_t> store(sqlite::Pool& pool, std::string_view company_id, const Upload& upload);

}  // namespace mailbox::client_uploads
