#pragma once
// The approval outcome of a stored booking, which every route that books answers beside it.

#include <cstdint>

#include "json/record.hpp"
#include "modules/ledger/public/writer.hpp"

namespace journal {

// The outcome of the approval rules for a stored booking.
struct CreateResult {
    std::int64_t count = 0;
    bool hard_locked = false;
};

constexpr auto describe(json::Tag<CreateResult>) {
    using R = CreateResult;
    return json::record<R>("CreateResult", json::required("count", &R::count),
                           json::required("hard_locked", &R::hard_locked));
}

// The outcome of the approval rules as the writer's hold reported it for a stored booking: the
// requests it opened and whether it holds the booking unposted. Pure.
[[nodiscard]] inline CreateResult approval_of(const ledger::Booked& booked) noexcept {
    return CreateResult{.count = booked.requests, .hard_locked = booked.held};
}

}  // namespace journal
