#pragma once
// A company's own master data as other modules read it: its name, VAT registration and address
// (an audit file's company part).

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace companies {

// The stored master data; a column the company leaves empty is nullopt.
struct CompanyProfile {
    std::string name;
    std::optional<std::string> tax_ident;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
};

// Returns the company's master data, nullopt for an unknown id and for "system"; Storage with the
// database's text on a failing read. Thread-safe as the pool is.
[[nodiscard]] core::DomainResult<std::optional<CompanyProfile>> company_profile(sqlite::Pool& pool,
                                                                                std::string_view company_id);

// Returns the company's master data as stored (an empty text stays a value, "system" is found
// too); nullopt for an unknown id. Storage with the database's text on a failing read.
[[nodiscard]] core::DomainResult<std::optional<CompanyProfile>> stored_company_profile(sqlite::Pool& pool,
                                                                                       std::string_view company_id);

}  // namespace companies
