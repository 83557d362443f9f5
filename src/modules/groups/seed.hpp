#pragma once

#include <span>

#include "http/module_registry.hpp"
#include "modules/groups/public/seed.hpp"

// The permission catalogue. It is seeded at every start with the system groups (public/seed.hpp),
// its rows replaced.
namespace permissions::seed {

// Returns the catalogue handed over by use_catalogue, in catalogue order (key, namespace and
// description exactly as stored); empty before that. Valid until the next use_catalogue.
[[nodiscard]] std::span<const api::PermissionDeclaration> all_permissions() noexcept;

}  // namespace permissions::seed
