#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/module_registry.hpp"
#include "modules/bank_rules/public/profiles.hpp"
#include "sql/pool.hpp"

// The rows every installation needs: the companies "default" and "system" and the built-in
// CSV bank statement profiles (the settings and permissions have seeders of their own).
namespace server {

// One built-in bank profile; column numbers count from 0.
using BankProfile = bank_rules::profiles::BuiltinProfile;

// Returns the ten built-in profiles in seeding order; static storage.
[[nodiscard]] std::span<const BankProfile> builtin_bank_profiles() noexcept;

// Inserts the company unless its id exists (an existing row, name included, stays); Storage on
// failure.
[[nodiscard]] core::DomainResult<void> ensure_default_company(sqlite::Pool& pool, std::string_view id,
                                                              std::string_view name);

// Inserts each built-in profile unless its id exists; stops at and returns the first failure as
// Storage.
[[nodiscard]] core::DomainResult<void> seed_bank_profiles(sqlite::Pool& pool);

// Assembles the permission catalogue from the keys the modules installed in `registry` declare
// and hands it to the groups module, which seeds and answers it. Internal naming the fault, and
// nothing handed over, when the declarations do not add up (api::ModuleRegistry::
// permission_catalogue) or a system group grants a key no module declares.
[[nodiscard]] core::DomainResult<void> hand_permission_catalogue(const api::ModuleRegistry& registry);

}  // namespace server
