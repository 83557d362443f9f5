#pragma once
// The one door to the books: every change of a company's bookings and their lines passes
// change_books, which keeps the totals beside the lines (see public/totals.hpp) through it.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// The bookings of one company a change touches, as inclusive ranges of booking ids: a booking
// whose head or lines the change inserts, rewrites, moves, posts or deletes must lie in one.
class TakenBookings {
public:
    // The bookings first..last (none when last < first).
    [[nodiscard]] static TakenBookings range(std::int64_t first, std::int64_t last);
    // The bookings of `ids`, in any order, repeats allowed; runs of consecutive ids make one range.
    [[nodiscard]] static TakenBookings of(std::vector<std::int64_t> ids);
    // The one booking `id`.
    [[nodiscard]] static TakenBookings one(std::int64_t id) { return range(id, id); }

    // The ranges, in id order, none empty or touching another.
    [[nodiscard]] const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges() const { return ranges_; }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
};

// A change of the books: the bookings it touches, named before it runs, and the change itself.
struct BooksChange {
    TakenBookings taken;
    // Changes the books on the connection, inside the caller's write transaction.
    std::function<core::DomainResult<void>(sqlite::Connection&)> run;
    // When not empty: the bookings the change writes whole (all of `taken`, posted[i] false for
    // booking i stored unposted), counted as given instead of read back from their rows.
    std::span<const Transaction> written{};
    std::span<const bool> posted{};
};

// Runs `what` on the caller's write transaction with the company's kept totals kept through it:
// takes the posted lines of the taken bookings out of the totals, runs the change, puts the
// taken bookings back as they stand after it and marks the totals kept again. A line or booking
// the change touches outside the taken ones takes the company out of the kept totals instead, so
// its reports read the lines until the maintenance builds the totals again. A company whose
// totals are not in use stays so. The change's failure is returned as it is, with the company
// taken out of the kept totals (the caller rolls back); Storage when the totals fail, or when the
// company cannot be taken out of them after a failure (naming both). Internal, running nothing,
// when the connection is not inside a transaction.
[[nodiscard]] core::DomainResult<void> change_books(sqlite::Connection& connection, std::string_view company_id,
                                                    const BooksChange& what);

}  // namespace ledger
