#pragma once
// The accountant's workflow over a company's client year, as other modules name its states.

#include <array>
#include <string_view>

namespace companies {

// The accountant's workflow states in the order of the client year (display order only).
inline constexpr std::array<std::string_view, 8> workflow_statuses = {
    "active", "intake", "awaiting_data", "in_progress", "ready_for_review", "approved", "submitted", "closed"};

}  // namespace companies
