#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "http/module_registry.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The five system groups every company carries, with their default keys, and the seeding of
// the permission catalogue with them. The catalogue is assembled from the modules' declarations
// and handed over at start; seeded at every start: catalogue rows are replaced, and the system
// groups' keys are reset to their defaults.
namespace permissions::seed {

// Takes `catalogue` (in catalogue order, as api::ModuleRegistry::permission_catalogue returns it)
// as the one this process seeds and answers. Internal, keeping the one held, when a system group
// grants a key it lacks. Call at start before any other function here; not thread-safe, and a
// later call invalidates the views group_default_permissions handed out.
[[nodiscard]] core::DomainResult<void> use_catalogue(std::span<const api::PermissionDeclaration> catalogue);

// One system group: its name and the description a newly created group receives.
struct SystemGroup {
    std::string_view name;
    std::string_view description;
};

// Returns the five system groups in seeding order ("Admin", "Boekhouder", "Readonly", "Api",
// "Klant"); static storage.
[[nodiscard]] std::span<const SystemGroup> system_groups() noexcept;

// Returns the ordered default keys of the system group of that exact name (Admin: the whole
// catalogue, Boekhouder: all but the admin keys and booking.delete); empty for any other name.
// The views point into the handed-over catalogue or static storage.
[[nodiscard]] std::vector<std::string_view> group_default_permissions(std::string_view group_name);

// Returns a new group id: "grp_" and 32 lower-case hex digits of a random UUID (36 characters).
[[nodiscard]] std::string new_group_id();

// The ids of every company, as the companies module reads them.
using CompanyList = std::function<core::DomainResult<std::vector<std::string>>(sqlite::Pool& pool)>;

// Takes `list` as the one seed_permissions reads the companies with; the companies module hands
// it over when it is installed (it builds on this module, so this one cannot call it). Call at
// start before any seeding; not thread-safe.
void use_company_list(CompanyList list);

// Writes the catalogue, then for every company each system group (created when missing) with
// exactly its default keys; stops at the first failing statement (the list of companies
// included) and returns it as Storage, and writes nothing when no catalogue was handed over.
// Storage "no company list handed over" after the catalogue when use_company_list was not
// called. Thread-safe over the pool.
[[nodiscard]] core::DomainResult<void> seed_permissions(sqlite::Pool& pool);

}  // namespace permissions::seed
