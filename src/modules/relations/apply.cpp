/*
 * Carries out a held relation change on a connection the caller supplies, so its writes belong to
 * the caller's transaction. The operation and id are checked first, then a delete goes straight to
 * the store, while a create or update decodes the payload, validates it and tests whether the row
 * exists. Failures come back as domain errors and nothing is committed or rolled back here.
 */
#include "modules/relations/apply.hpp"

#include <string>

#include "json/decode.hpp"
#include "modules/relations/records_json.hpp"
#include "modules/relations/service.hpp"
#include "modules/relations/store.hpp"

namespace relations {

core::DomainResult<void> apply_relation_change(sqlite::Connection& connection,
                                               const ::ledger::MasterDataChange& change) {
    using core::DomainError;
    const std::string company(change.company_id);
    if (change.operation != "create" && change.operation != "update" && change.operation != "delete") {
        return std::unexpected(DomainError::validation("unknown entity/operation: " + std::string(change.entity_type) +
                                                       "/" + std::string(change.operation)));
    }
    // Guards the dereferences of entity_id below, in the delete and in the update.
    if (change.operation != "create" && !change.entity_id) {
        return std::unexpected(DomainError::validation("missing entity_id"));
    }
    // A delete needs only the id, so its payload is never decoded.
    if (change.operation == "delete")
        return storage_sqlite::relations::delete_on(connection, company, *change.entity_id);

    auto decoded = json::decode_text<storage_sqlite::Relation>(change.payload);
    if (!decoded) return std::unexpected(DomainError::validation("payload: " + decoded.error().to_string()));
    storage_sqlite::Relation relation = std::move(*decoded);
    // The company is the change's own and an update changes the row the change names, whatever
    // the payload says.
    relation.company_id = company;
    // A create keeps the id from its payload.
    if (change.operation == "update") relation.id = std::string(*change.entity_id);
    // The rules of a direct change, checked afresh: the books may have moved since it was held.
    if (auto valid = service::validate_relation(relation); !valid) return valid;
    // One lookup serves both operations: a create requires the row to be absent, an update
    // requires it to be present.
    auto exists = storage_sqlite::relations::exists_on(connection, company, relation.id);
    if (!exists) return std::unexpected(exists.error());
    if (change.operation == "create") {
        if (*exists) return std::unexpected(DomainError::already_exists("Relation", relation.id));
        return storage_sqlite::relations::insert_on(connection, relation);
    }
    if (!*exists) return std::unexpected(DomainError::not_found("Relation", relation.id));
    return storage_sqlite::relations::update_on(connection, relation);
}

}  // namespace relations
