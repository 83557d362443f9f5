#pragma once
// Posting a booking a hold kept back: the one way a held booking starts to count again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Marks the booking posted (is_posted = 1) on the caller's connection, inside its write
// transaction; an unknown booking changes nothing. Storage on failure.
[[nodiscard]] core::DomainResult<void> post_booking(sqlite::Connection& connection, std::string_view company_id,
                                                    std::int64_t id);

// What an approver is shown of a booking: its head and the total of its debit lines.
struct BookingSummary {
    std::optional<std::string> date;
    std::optional<std::string> description;
    std::optional<std::string> journal_id;
    std::optional<bool> posted;
    // The debit lines' own amounts summed exactly, or Storage when one does not read or their
    // sum leaves the decimal range.
    core::DomainResult<core::Decimal> debit_total = core::Decimal{};
};

// Returns the summary of the booking, nullopt when it does not exist. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<BookingSummary>> booking_summary(sqlite::Pool& pool,
                                                                                std::string_view company_id,
                                                                                std::int64_t id);

}  // namespace ledger
