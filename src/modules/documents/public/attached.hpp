#pragma once
// Documents other modules attach to bookings with their bytes in the row, on the caller's
// connection so that the attachment joins the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace documents::store {

// A document attached to booking `transaction_id`; its bytes are held in the row. Views and the
// data pointer (never null) refer to the caller's values, which outlive the call.
struct AttachedDocument {
    std::string id;
    std::int64_t transaction_id = 0;
    std::string_view filename;
    std::string_view mime_type;
    const sqlite::Blob* data = nullptr;
    std::string_view uploaded_at;
    std::optional<std::string_view> uploaded_by;
};

// Inserts the company's document row on `connection`, its file name cut as an upload's is (to
// 255 bytes, the extension kept); Storage with SQLite's message on failure.
[[nodiscard]] core::DomainResult<void> insert_attached(sqlite::Connection& connection, std::string_view company_id,
                                                       const AttachedDocument& document);

}  // namespace documents::store
