/*
 * Supplies the fixed rows a start puts into the database and passes the modules' permission
 * catalogue on. Each function hands its work to the module that owns the data and returns that
 * module's error to the caller. The catalogue must be handed over before the permissions are
 * seeded from it; the company and profile steps need an open pool.
 */
#include "server/seed.hpp"

#include <array>

#include "modules/companies/public/directory.hpp"
#include "modules/groups/public/seed.hpp"

namespace server {

namespace {

// The values are positional, so their order must follow BuiltinProfile's fields. "sns", "asn" and
// "regiobank" share one layout: a change to it belongs in all three. The size must match the
// entries, as a larger one would silently add blank profiles.
constexpr std::array<BankProfile, 10> profiles{{
    {"camt053", "CAMT.053 (XML)", "Standard XML format, all Dutch banks", ",", true, 0, "%Y-%m-%d", 1, 2, std::nullopt,
     std::nullopt, std::nullopt, true, std::nullopt},
    {"ing", "ING Bank", "Semicolon-separated, date YYYYMMDD, Af/Bij column", ";", true, 0, "%Y%m%d", 6, 8, 1, 3,
     std::nullopt, false, 5},
    {"rabo", "Rabobank", "Comma-separated, signed amounts, no header", ",", false, 4, "%Y-%m-%d", 6, 18, 9, 8,
     std::nullopt, true, std::nullopt},
    {"abn", "ABN AMRO", "Tab-separated, signed amounts", "\t", true, 0, "%Y%m%d", 6, 7, std::nullopt, 1, std::nullopt,
     true, std::nullopt},
    {"knab", "KNAB", "Semicolon-separated, date DD-MM-YYYY, CreditDebit column", ";", true, 1, "%d-%m-%Y", 4, 9, 6, 5,
     14, false, 3},
    {"sns", "SNS Bank", "Comma-separated, no header, signed amounts", ",", false, 0, "%d-%m-%Y", 6, 15, 3, 2,
     std::nullopt, true, std::nullopt},
    {"asn", "ASN Bank", "Same format as SNS Bank (de Volksbank)", ",", false, 0, "%d-%m-%Y", 6, 15, 3, 2, std::nullopt,
     true, std::nullopt},
    {"triodos", "Triodos Bank", "Comma-separated, Debit/Credit column, date DD-MM-YYYY", ",", true, 0, "%d-%m-%Y", 2, 7,
     4, 5, std::nullopt, false, 3},
    {"bunq", "bunq", "Comma-separated, signed amounts", ",", true, 0, "%Y-%m-%d", 5, 1, 3, std::nullopt, std::nullopt,
     true, std::nullopt},
    {"regiobank", "RegioBank", "Same format as SNS Bank (de Volksbank)", ",", false, 0, "%d-%m-%Y", 6, 15, 3, 2,
     std::nullopt, true, std::nullopt},
}};

}  // namespace

std::span<const BankProfile> builtin_bank_profiles() noexcept { return profiles; }

core::DomainResult<void> ensure_default_company(sqlite::Pool& pool, std::string_view id, std::string_view name) {
    auto inserted = companies::add_company_if_missing(pool, id, name);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

// Safe to repeat at every start, since ids already present are skipped; after a failure the next
// run adds what is still missing.
core::DomainResult<void> seed_bank_profiles(sqlite::Pool& pool) {
    return bank_rules::profiles::seed_builtin_profiles(pool, profiles);
}

core::DomainResult<void> hand_permission_catalogue(const api::ModuleRegistry& registry) {
    auto catalogue = registry.permission_catalogue();
    // Returning here keeps a faulty catalogue from reaching the groups module.
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    return permissions::seed::use_catalogue(*catalogue);
}

}  // namespace server
