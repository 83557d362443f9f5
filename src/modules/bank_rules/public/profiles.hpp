#pragma once
// The CSV layouts of the installation-wide bank profiles, as the statement upload reads them,
// and the seeding of the built-in ones.

#include <optional>
#include <span>
#include <string_view>

#include "core/domain_error.hpp"
#include "formats/bank/csv_statement.hpp"
#include "sql/pool.hpp"

namespace bank_rules::profiles {

// One built-in profile; column numbers count from 0.
struct BuiltinProfile {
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

// Inserts each of `profiles`, marked built-in, unless its id exists (a stored profile stays);
// stops at the first failing insert and returns it as Storage.
[[nodiscard]] core::DomainResult<void> seed_builtin_profiles(sqlite::Pool& pool,
                                                             std::span<const BuiltinProfile> profiles);

// Returns the CSV layout of profile `id`: the stored row converted, or the built-in default
// layout when no row has that id or it cannot be read. Never fails.
[[nodiscard]] import_export::bank::csv_bank::CsvLayout layout_for(sqlite::Pool& pool, std::string_view id);

}  // namespace bank_rules::profiles
