/*
 * Turns stored bank profiles into CSV layouts for reading statements and fills the profile table
 * with the built-in ones. Both lookups go through the same store function but treat failure
 * differently: one hands the database error to its caller, the other falls back to the default
 * layout.
 */
#include "modules/bank_rules/profiles.hpp"

#include "modules/bank_rules/public/profiles.hpp"
#include "modules/bank_rules/store.hpp"
#include "sql/repository_support.hpp"

namespace bank_rules::profiles {

using import_export::bank::csv_bank::BankProfile;
using import_export::bank::csv_bank::CsvLayout;

sqlite::Result<std::optional<BankProfile>> find_profile(sqlite::Pool& pool, std::string_view id) {
    return store::find_profile(pool, id);
}

CsvLayout layout_for(sqlite::Pool& pool, std::string_view id) {
    auto profile = store::find_profile(pool, id);
    // Covers two cases: the read failed, or it succeeded and found no row.
    if (!profile || !*profile) return CsvLayout::default_layout();
    return import_export::bank::csv_bank::layout_from_profile(**profile);
}

core::DomainResult<void> seed_builtin_profiles(sqlite::Pool& pool, std::span<const BuiltinProfile> profiles) {
    for (const auto& p : profiles) {
        // An existing id is ignored and counts as success, so seeding can be repeated. Each
        // profile is its own statement, with no transaction opened here around the loop.
        auto inserted = pool.execute(
            "INSERT OR IGNORE INTO bank_profiles (id, name, description, delimiter, has_header, date_column, "
            "date_format, amount_column, description_column, counterparty_name_column, counterparty_iban_column, "
            "reference_column, amount_is_signed, credit_debit_column, is_builtin) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,1)",
            p.id, p.name, p.description, p.delimiter, p.has_header, p.date_column, p.date_format, p.amount_column,
            p.description_column, p.counterparty_name_column, p.counterparty_iban_column, p.reference_column,
            p.amount_is_signed, p.credit_debit_column);
        if (!inserted) return std::unexpected(storage_sqlite::support::storage_error(inserted.error()));
    }
    return {};
}

}  // namespace bank_rules::profiles
