#pragma once
// Carrying out an approved change of a company, and the reading of an update body that a direct
// change and an approved one share.

#include "core/domain_error.hpp"
#include "modules/companies/records.hpp"
#include "modules/companies/store.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/sqlite.hpp"

namespace companies {

// The change an update body asks for: a given text is stored trimmed; a blank one clears the
// clearable columns and keeps the others; the number is kept trimmed when given. Pure.
[[nodiscard]] store::CompanyChange change_of(const UpdateCompanyBody& body);

// Creates the company of a held create (with its system groups and the fiscal periods of the
// current year, as a direct create makes them) or applies every field of a held update to the
// company the change's entity id names, on the caller's connection inside its write transaction.
// Validation (the direct routes' keys), NotFound or Storage.
[[nodiscard]] core::DomainResult<void> apply_company_change(sqlite::Connection& connection,
                                                            const ::ledger::MasterDataChange& change);

}  // namespace companies
