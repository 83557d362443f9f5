#pragma once
// What other modules look up among a company's staged bank lines still waiting to be booked, and
// the mark of a line their own booking books.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace bank::unbooked_lines {

// One unbooked line: its id and its stored amount.
struct UnbookedLine {
    std::int64_t id = 0;
    core::Decimal amount;
};

// Returns the company's unbooked credit lines whose description contains `text` (taken as it is,
// no wildcards), in id order, on the caller's connection (inside its transaction, if it has one
// open); a line whose id or amount does not read is left out. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<UnbookedLine>> credits_mentioning(sqlite::Connection& connection,
                                                                               std::string_view company_id,
                                                                               std::string_view text);

// Marks the company's staged line `id` booked by the company's booking `transaction_id`, on the
// caller's connection inside its write transaction, when the line is unbooked or dismissed: it
// leaves the staging list, and a booking of it through the bank routes is refused as booked.
// Returns false, changing nothing, when the line is booked already or the company has none of
// that id. Storage on failure.
[[nodiscard]] core::DomainResult<bool> mark_booked(sqlite::Connection& connection, std::string_view company_id,
                                                   std::int64_t id, std::int64_t transaction_id);

}  // namespace bank::unbooked_lines
