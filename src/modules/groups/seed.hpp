#pragma once

#include <span>
#include <string_view>

#include "modules/groups/public/seed.hpp"

// The permission catalogue. It is seeded at every start with the system groups (public/seed.hpp),
// its rows replaced.
namespace permissions::seed {

// One catalogue entry: key, namespace and Dutch description, exactly as stored.
struct Permission {
    std::string_view key;
    std::string_view name_space;
    std::string_view description;
};

// Returns the 27 catalogue entries in catalogue order; static storage.
[[nodiscard]] std::span<const Permission> all_permissions() noexcept;

}  // namespace permissions::seed
