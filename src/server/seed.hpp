#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/module_registry.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The rows every installation needs: the companies "default" and "system" and the built-in
// CSV bank statement profiles (the settings and permissions have seeders of their own).
namespace server {

// One built-in bank profile; column numbers count from 0.
struct BankProfile {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view delimiter;
    bool has_header;
    int date_column;
    std::string_view date_format;
    int amount_column;
    int description_column;
    std::optional<int> counterparty_name_column;
    std::optional<int> counterparty_iban_column;
    std::optional<int> reference_column;
    bool amount_is_signed;
    std::optional<int> credit_debit_column;
};

// Returns the ten built-in profiles in seeding order; static storage.
[[nodiscard]] std::span<const BankProfile> builtin_bank_profiles() noexcept;

// Inserts the company unless its id exists (an existing row, name included, stays).
[[nodiscard]] sqlite::Result<void> ensure_default_company(sqlite::Pool& pool, std::string_view id,
                                                          std::string_view name);

// Inserts each built-in profile unless its id exists; stops at and returns the first error.
[[nodiscard]] sqlite::Result<void> seed_bank_profiles(sqlite::Pool& pool);

// Assembles the permission catalogue from the keys the modules installed in `registry` declare
// and hands it to the groups module, which seeds and answers it. Internal naming the fault, and
// nothing handed over, when the declarations do not add up (api::ModuleRegistry::
// permission_catalogue) or a system group grants a key no module declares.
[[nodiscard]] core::DomainResult<void> hand_permission_catalogue(const api::ModuleRegistry& registry);

}  // namespace server
