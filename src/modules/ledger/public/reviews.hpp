#pragma once
// The review marks of a booking (status, note, when and by whom): set by the bookkeeper's review,
// never part of what was booked, so writing them leaves the lines, the number and the audit
// chain alone and is allowed in closed periods.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace ledger {

// One review action on one booking; views stay valid for the call only.
struct ReviewChange {
    std::string_view company_id;
    std::int64_t transaction_id = 0;
    std::string_view status;                 // "open", "question" or "approved" (the caller checks)
    std::optional<std::string> note;         // nullopt clears the note
    std::optional<std::string> reviewed_at;  // nullopt clears it (an "open" review)
    std::optional<std::string> reviewed_by;  // user id; nullopt clears it
};

// Writes the review marks and returns the number of bookings changed (0: no such booking);
// Storage carrying the store's own message on failure.
[[nodiscard]] core::DomainResult<std::size_t> set_review(sqlite::Pool& pool, const ReviewChange& change);

// A booking's review marks as stored, with the reviewer's display and user name when the
// reviewer is a known user; a field that does not read is nullopt.
struct StoredReview {
    std::optional<std::string> status;
    std::optional<std::string> note;
    std::optional<std::string> reviewed_at;
    std::optional<std::string> reviewed_by;
    std::optional<std::string> reviewer_display_name;
    std::optional<std::string> reviewer_username;
};

// Returns the booking's review marks, nullopt when there is no such booking; Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<StoredReview>> review_of(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::int64_t transaction_id);

}  // namespace ledger
