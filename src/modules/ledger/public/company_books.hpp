#pragma once
// Figures over the whole books of one company, for the company pages (dashboard, scenario
// comparison) and the backup preview: review counts, every line on one kind of account, the
// number of bookings and the debit amounts per year.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace ledger {

// The company's bookings by review status; a count that does not read as an integer is 0.
struct ReviewCounts {
    std::int64_t open = 0;
    std::int64_t question = 0;
    std::int64_t approved = 0;
    std::int64_t total = 0;
};

// Returns the review counts (all 0 without bookings). Storage on failure.
[[nodiscard]] core::DomainResult<ReviewCounts> review_counts(sqlite::Pool& pool, std::string_view company_id);

// One line of the company on an account of a given type: account and side texts as stored ("" for
// none) and the amount the line counts with (counted_amount of reads.hpp).
struct CompanyLine {
    std::string account_id;
    std::string side;
    core::Decimal amount;
};

// Returns every line of the company, posted or not, on accounts of `type`, of the bookings of
// `fiscal_year` when one is given; Storage on failure, an amount that does not read included
// ("Invalid amount in DB: ...", never a zero).
[[nodiscard]] core::DomainResult<std::vector<CompanyLine>> lines_on_accounts_of_type(
    sqlite::Pool& pool, std::string_view company_id, formats::AccountType type,
    std::optional<std::int32_t> fiscal_year = std::nullopt);

// Returns how many bookings the company has, in `fiscal_year` when one is given. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> booking_count(sqlite::Pool& pool, std::string_view company_id,
                                                             std::optional<std::int32_t> fiscal_year = std::nullopt);

// Returns the latest fiscal year a booking of the company names; nullopt without bookings.
// Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<std::int32_t>> latest_booked_year(sqlite::Pool& pool,
                                                                                 std::string_view company_id);

// The query whose rows are (fiscal_year, amount) of every debit line of every company: read on the
// live books by debit_amounts_by_year, and by a backup preview on a database file of its own.
[[nodiscard]] std::string_view debit_amounts_by_year_sql() noexcept;

// Returns the (fiscal_year, amount text) of every debit line; a row whose year is no integer is
// left out, an amount that is no text reads as "". Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::pair<std::int32_t, std::string>>> debit_amounts_by_year(
    sqlite::Pool& pool);

}  // namespace ledger
