#pragma once
// The SQL of a phone capture: its mailbox message, the one attachment and the typed hints,
// written in one immediate transaction. Safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>

#include "core/domain_error.hpp"
#include "modules/documents/public/upload_budget.hpp"
#include "modules/mobile_capture/capture.hpp"
#include "sql/pool.hpp"

namespace mobile_capture::store {

// Where and by whom a capture is stored.
struct CaptureTarget {
    std::string company_id;
    std::optional<std::string> captured_by;  // the session user, or nullopt
    std::int64_t now_millis = 0;             // capture time, milliseconds since the epoch
    std::string received_at;                 // the same time, UTC "%Y-%m-%d %H:%M:%S"
};

// A stored capture (its message id), or the day's upload limit it would pass.
struct StoredCapture {
    documents::upload_budget::Refusal refused = documents::upload_budget::Refusal::None;
    std::int64_t message_id = 0;
};

// Stores the capture as a pending mailbox message of folder "MOBILE" with the file as its one
// attachment and the hints in mobile_captures, all or nothing, unless the file would pass one of
// the day's upload `limits` for the company and its sender (judged in the same transaction; the
// refusal is returned and nothing stored); returns the message id. The message's imap_uid is the
// capture time in milliseconds, moved past the company's highest MOBILE uid when that time is
// taken, so two captures within one millisecond both succeed. Storage error with the database's
// text (the company trigger's included); nothing is kept then.
[[nodiscard]] core::DomainResult<StoredCapture> insert_capture(sqlite::Pool& pool, const CaptureTarget& target,
                                                               const CaptureForm& form,
                                                               const documents::upload_budget::DailyLimits& limits);

}  // namespace mobile_capture::store
