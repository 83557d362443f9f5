#pragma once
// The books as a company's own client sees them: counts, a page of booking heads with their debit
// totals, and the private mark a client sets on a booking. Each read takes one pooled connection
// for its own duration; safe from many threads at once.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/reads.hpp"
#include "sql/pool.hpp"

namespace ledger::client_view {

// Which bookings a client list shows by their private mark.
enum class PrivacyFilter { All, PrivateOnly, BusinessOnly };

// Returns the number of the company's bookings (drafts too) the filter lets through.
[[nodiscard]] core::DomainResult<std::int64_t> booking_count(sqlite::Pool& pool, std::string_view company_id,
                                                             PrivacyFilter filter);

// Returns a page of booking heads the filter lets through, newest date first, then id descending.
[[nodiscard]] core::DomainResult<std::vector<reads::BookingHead>> booking_page(sqlite::Pool& pool,
                                                                               std::string_view company_id,
                                                                               PrivacyFilter filter, std::int64_t limit,
                                                                               std::int64_t offset);

// Returns the exact sum of the Debit lines' own amounts per booking among `ids` (at most a few
// hundred), or that booking's Storage error when one of its amounts does not read or its sum
// leaves the decimal range; a booking without Debit lines is absent. Storage on failure of the
// statement.
[[nodiscard]] core::DomainResult<std::map<std::int64_t, core::DomainResult<core::Decimal>>> debit_totals(
    sqlite::Pool& pool, std::string_view company_id, std::span<const std::int64_t> ids);

// Flips the private mark of a booking in one immediate transaction, so two flips at once flip it
// twice; returns the new mark, nullopt when the company has no such booking. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<bool>> toggle_private(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int64_t id);

}  // namespace ledger::client_view
