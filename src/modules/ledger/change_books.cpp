#include "modules/ledger/change_books.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "modules/ledger/totals.hpp"
#include "sql/repository_support.hpp"

namespace ledger {

namespace {

using core::DomainResult;
using storage_sqlite::support::lift;

constexpr std::string_view open_sql =
    "INSERT INTO ledger_books_open (company_id, first_id, last_id) VALUES (?1, ?2, ?3) RETURNING rowid";
constexpr std::string_view close_sql = "DELETE FROM ledger_books_open WHERE rowid = ?1";

// Takes the company out of the kept totals after `error` ended a change half way, the safe state
// for totals that no longer match; returns `error`, or when the company could not be taken out
// either, Storage naming both, so that the second failure is not lost behind the first.
core::DomainError leave_kept_totals(sqlite::Connection& connection, std::string_view company_id,
                                    core::DomainError error) {
    auto forgotten = totals::forget(connection, company_id);
    if (forgotten) return error;
    return core::DomainError::storage(
        error.to_string() + "; the company's kept totals could not be taken out of use: " + forgotten.error().text());
}

// The ranges a change has open, closed again however it ends; a range left open would let a
// later change of its bookings pass for this one's, should the caller commit all the same, so a
// close that fails takes the company out of the kept totals.
class OpenRanges {
public:
    OpenRanges(sqlite::Connection& connection, std::string_view company_id)
        : connection_(connection), company_id_(company_id) {}
    OpenRanges(const OpenRanges&) = delete;
    OpenRanges& operator=(const OpenRanges&) = delete;
    // Ranges still open here belong to a change that ended early; a close that fails has taken
    // the company out of the kept totals, and there is no one left to tell.
    ~OpenRanges() { (void)close(); }

    DomainResult<void> open(std::int64_t first, std::int64_t last) {
        auto row = lift(connection_.query_optional(open_sql, company_id_, first, last));
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return std::unexpected(core::DomainError::storage("the bookings taken out were not noted"));
        rows_.push_back((*row)->get_at<std::int64_t>(0).value_or(0));
        return {};
    }

    DomainResult<void> close() {
        while (!rows_.empty()) {
            auto closed = lift(connection_.execute(close_sql, rows_.back()));
            if (!closed) return std::unexpected(leave_kept_totals(connection_, company_id_, std::move(closed.error())));
            rows_.pop_back();
        }
        return {};
    }

private:
    sqlite::Connection& connection_;
    std::string_view company_id_;
    std::vector<std::int64_t> rows_;
};

}  // namespace

TakenBookings TakenBookings::range(std::int64_t first, std::int64_t last) {
    TakenBookings taken;
    if (first <= last) taken.ranges_.emplace_back(first, last);
    return taken;
}

TakenBookings TakenBookings::of(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    TakenBookings taken;
    for (const std::int64_t id : ids) {
        if (!taken.ranges_.empty() && id <= taken.ranges_.back().second + 1) {
            taken.ranges_.back().second = std::max(taken.ranges_.back().second, id);
        } else {
            taken.ranges_.emplace_back(id, id);
        }
    }
    return taken;
}

DomainResult<void> change_books(sqlite::Connection& connection, std::string_view company_id, const BooksChange& what) {
    // The totals are taken out, the change run and the totals put back as one: outside a
    // transaction each statement would stand on its own, and a failure half way would leave
    // totals that no longer match, or a note of bookings taken out, for everyone to see.
    if (!connection.in_transaction()) {
        return std::unexpected(core::DomainError::internal("a change of the books outside a transaction was refused"));
    }
    auto upkeep = totals::Upkeep::open(connection, company_id);
    if (!upkeep) return std::unexpected(std::move(upkeep.error()));
    // Totals not in use have nothing to keep: the change runs as it is.
    if (!upkeep->keeping()) return what.run(connection);
    OpenRanges open(connection, company_id);
    // Whatever fails after the first booking is taken out leaves totals that no longer match:
    // the company leaves the kept ones, should the caller commit all the same. A close that
    // fails here has done so already.
    const auto failed = [&](core::DomainError error) -> DomainResult<void> {
        (void)open.close();
        return std::unexpected(leave_kept_totals(connection, company_id, std::move(error)));
    };
    for (const auto& [first, last] : what.taken.ranges()) {
        if (auto opened = open.open(first, last); !opened) return failed(std::move(opened.error()));
        if (auto removed = upkeep->remove(first, last); !removed) return failed(std::move(removed.error()));
    }
    if (auto ran = what.run(connection); !ran) return failed(std::move(ran.error()));
    // A close that fails has taken the company out of the kept totals itself.
    if (auto closed = open.close(); !closed) return closed;
    if (!what.written.empty()) {
        if (auto added = upkeep->add_written(what.written, what.posted); !added) {
            return failed(std::move(added.error()));
        }
    } else {
        for (const auto& [first, last] : what.taken.ranges()) {
            if (auto added = upkeep->add(first, last); !added) return failed(std::move(added.error()));
        }
    }
    if (auto finished = upkeep->finish(); !finished) return failed(std::move(finished.error()));
    return {};
}

}  // namespace ledger
