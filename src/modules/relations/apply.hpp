#pragma once
// Carrying out an approved change of a relation: the relations module's applier, which the
// ledger's master-data changes call for entity type "relation".

#include "core/domain_error.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/sqlite.hpp"

namespace relations {

// Creates, updates (the row the change's entity id names) or deletes the relation with all fields
// and bank accounts of the payload's relation, under the service's rules, on the caller's
// connection inside its write transaction. Validation, AlreadyExists, NotFound or Storage.
[[nodiscard]] core::DomainResult<void> apply_relation_change(sqlite::Connection& connection,
                                                             const ::ledger::MasterDataChange& change);

}  // namespace relations
