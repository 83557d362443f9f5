#pragma once
// The ledger's own upkeep of ledger_totals inside the writer's transaction, and the reports'
// read of them (see public/totals.hpp).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/change_books.hpp"
#include "modules/ledger/public/line_filter.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/sqlite.hpp"

namespace ledger::totals {

// fiscal year, period number, account id, side.
using GroupKey = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;

// fiscal year, period number: the last period whose totals are summed while a company's totals
// are built in steps.
using PeriodKey = std::pair<std::int64_t, std::int64_t>;

// The totals kept through one change of a company's bookings on the caller's write transaction:
// open before the change, take out the bookings it changes, put in the bookings as they stand
// after it, then finish before the commit. A company whose totals are not in use is left to the
// maintenance that builds them; while it builds them, only the periods it has summed are kept.
// Only the door to the books (change_books.hpp) spells this, so no change can skip a step.
class Upkeep {
    friend core::DomainResult<void> ledger::change_books(sqlite::Connection& connection, std::string_view company_id,
                                                         const BooksChange& what);

    // Reads whether, and how far, the company's totals are kept. Storage on failure.
    [[nodiscard]] static core::DomainResult<Upkeep> open(sqlite::Connection& connection, std::string_view company_id);

    // Whether the company's totals are in use or being built, so that a change must keep them.
    [[nodiscard]] bool keeping() const { return state_ != State::unkept; }
    // Takes the posted lines of bookings first..last out of the totals (before they change).
    [[nodiscard]] core::DomainResult<void> remove(std::int64_t first, std::int64_t last);
    // Adds the posted lines of bookings first..last to the totals (after they changed), as read back.
    [[nodiscard]] core::DomainResult<void> add(std::int64_t first, std::int64_t last);
    // Adds the lines of `bookings`, just written as they are (posted[i] false: booking i is stored
    // unposted and counts nothing), without reading them back.
    [[nodiscard]] core::DomainResult<void> add_written(std::span<const ledger::Transaction> bookings,
                                                       std::span<const bool> posted);
    // Sums that could not be kept step by step are summed again from the lines, and the company
    // is marked kept (as far as it was) again; a company whose totals are not in use stays so, and
    // so does one that a change of lines outside the bookings taken out took out of use meanwhile.
    [[nodiscard]] core::DomainResult<void> finish();

private:
    enum class State { unkept, building, kept };
    using Changes = std::map<GroupKey, std::vector<std::optional<core::Decimal>>>;

    Upkeep(sqlite::Connection& connection, std::string company_id, State state, PeriodKey built)
        : connection_(&connection), company_id_(std::move(company_id)), state_(state), built_(built) {}
    core::DomainResult<void> apply(std::int64_t first, std::int64_t last, int sign);
    core::DomainResult<void> apply_changes(const Changes& changes, int sign);
    // Whether the group's period is one whose totals are kept now.
    bool keeps(const GroupKey& key) const;

    sqlite::Connection* connection_;
    std::string company_id_;
    State state_;
    PeriodKey built_;  // while building: the last period summed
    std::set<GroupKey> again_;
};

// Takes the company out of the kept totals on the caller's transaction, so that its reads go to
// the lines until the totals are built again. Storage on failure.
[[nodiscard]] core::DomainResult<void> forget(sqlite::Connection& connection, std::string_view company_id);

// Sums the lines of `filter` on the connection of the read that asks (the lines of one period).
using LineBalances = std::function<core::DomainResult<std::vector<reads::Balance>>(const reads::LineFilter&)>;

// The balances `filter` asks for, read from the kept totals; nullopt when they cannot answer it
// exactly as the lines would (the filter narrows by what the totals do not hold, the company's
// totals are not kept, a group holds a line that does not read, a sum leaves the decimal range).
// Under a date bound a period counts whole when every posted booking of it is dated inside the
// bound, not at all when every one is dated outside, and otherwise its lines are summed by
// `read_lines` in the same snapshot (nullopt when that fails, for the lines to answer it).
[[nodiscard]] core::DomainResult<std::optional<std::vector<reads::Balance>>> balances(sqlite::Connection& connection,
                                                                                      const reads::LineFilter& filter,
                                                                                      reads::Grouping grouping,
                                                                                      const LineBalances& read_lines);

}  // namespace ledger::totals
