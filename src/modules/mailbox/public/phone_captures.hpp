#pragma once
// Receipts photographed on a phone, stored as pending messages of the receipt inbox (folder
// "MOBILE") so that they are processed like mailed receipts.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace mailbox::phone_captures {

// One captured receipt and its one file.
struct Capture {
    std::string_view sender;
    std::string_view subject;
    std::string_view received_at;
    std::string_view file_name;
    std::string_view content_type;
    std::span<const std::uint8_t> bytes;
};

// Stores the capture as a pending message with its attachment on the caller's connection, inside
// the immediate transaction the caller holds, so that the inbox number chosen stays free until
// its commit: `number` (the capture time in milliseconds), moved past the company's highest one
// of the folder when that is taken; the file name is cut as every stored one is
// (documents::fit_file_name). Returns the message id; Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> store(sqlite::Connection& connection, std::string_view company_id,
                                                     std::int64_t number, const Capture& capture);

}  // namespace mailbox::phone_captures
