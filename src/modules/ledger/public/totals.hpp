#pragma once
// The totals the ledger keeps beside its lines: per company, fiscal year, period, account and
// side, the sums of the posted lines by their counted amounts (ledger_totals). The writer keeps
// them in the transaction of every booking it writes, moves, posts or removes; whatever else
// changes lines takes the company out of the kept ones, and its reports read the lines until
// the totals are built again (in steps by the ledger's background maintenance, build_missing_totals,
// or whole by rebuild_totals); a booking never builds them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Builds the company's totals again from its lines on the caller's write transaction and marks
// them kept. Storage on failure (the caller rolls back).
[[nodiscard]] core::DomainResult<void> rebuild_company_totals(sqlite::Connection& connection,
                                                              std::string_view company_id);

// Builds the totals of every company with bookings again from the lines, in one write
// transaction of its own: the maintenance step, and the step after a database came in whole.
// Bookings of a company without a row in `companies` stay read line by line. Storage on
// failure, with the totals as they were.
[[nodiscard]] core::DomainResult<void> rebuild_totals(sqlite::Pool& pool);

// The companies with bookings whose totals are not in use (never built, taken out of use, or
// half built), in id order; one index seek per company with bookings. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> companies_without_totals(sqlite::Pool& pool);

// One step of building the company's totals from its lines, in a write transaction of its own:
// the next whole periods in the order of year and period (from the first, when the totals are
// not in use at all) until at least `lines` lines are summed; the step that finds no period left
// puts the totals in use. Between steps the writer keeps the periods summed so far, and a change
// of lines that does not keep the totals makes the next step start again. Returns whether the
// totals are in use now (at once when they already were). Storage on failure, with the steps
// before it standing; a company without a row in `companies` fails with the totals' company
// trigger's error.
[[nodiscard]] core::DomainResult<bool> build_totals_step(sqlite::Pool& pool, std::string_view company_id,
                                                         std::int64_t lines);

// The background maintenance's pass: one step of build_totals_step for each company of
// companies_without_totals, passing over companies without a row in `companies` (their books are
// read line by line). Returns whether a company's totals are still half built. Storage on the
// first failure.
[[nodiscard]] core::DomainResult<bool> build_missing_totals(sqlite::Pool& pool, std::int64_t lines_per_step);

// One group whose kept totals are not those of its lines: both sides as text ("lines/sum/sum
// within bounds", "none" for a missing row).
struct TotalsDifference {
    std::int64_t fiscal_year = 0;
    std::int64_t period_number = 0;
    std::string account_id;
    std::string side;
    std::string kept;
    std::string counted;
    friend bool operator==(const TotalsDifference&, const TotalsDifference&) = default;
};

// What the check finds for a company: whether its totals are kept at all, and where they differ
// from its lines (in key order; empty when they agree or are not kept).
struct TotalsCheck {
    bool kept = false;
    std::vector<TotalsDifference> differences;
};

// Compares the company's kept totals with its lines, in one read snapshot. Storage on failure.
[[nodiscard]] core::DomainResult<TotalsCheck> check_totals(sqlite::Pool& pool, std::string_view company_id);

// Takes the company out of the kept ones, so that its reads go to the lines until the totals
// are built again (after the check found a difference). Storage on failure.
[[nodiscard]] core::DomainResult<void> forget_totals(sqlite::Pool& pool, std::string_view company_id);

// Returns whether the company's totals are kept now, so that its reads may come from them.
// Storage on failure.
[[nodiscard]] core::DomainResult<bool> totals_kept(sqlite::Pool& pool, std::string_view company_id);

}  // namespace ledger
