/*
 * Stores one CRM record as a relation and remembers, in relation_external_mappings, which external
 * entry it came from. The key of company, source and external id decides between updating the
 * mapped relation and inserting a new one with its mapping. Each call is its own transaction, and
 * `count` turns its result into the run's totals.
 */
#include "modules/crm/relation_sync.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "modules/relations/public/synced.hpp"

namespace integrations::crm {

namespace {

// The values are passed by position, so their order must match the fields of SyncedRelation; two
// swapped texts would still compile. external_id is left out, as it belongs in the mapping row.
relations::SyncedRelation synced(const CrmRelationRecord& record) {
    return relations::SyncedRelation{record.name, record.email,       record.phone,   record.website,  record.street,
                                     record.city, record.postal_code, record.country, record.tax_ident};
}

IntegrationError storage(const core::DomainError& error) { return IntegrationError::storage(error.text()); }

}  // namespace

Result<UpsertOutcome> upsert_relation(const SyncContext& context, std::string_view source,
                                      const CrmRelationRecord& record) {
    if (!context.integrations.pool) return std::unexpected(IntegrationError::storage("no database"));
    // One time text serves all writes of the call, so the relation and its mapping carry the same
    // moment.
    const std::string now = now_text();
    auto connection = context.integrations.pool->acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    // The lookup and the writes share one write transaction: a second run waits here and then
    // finds the mapping this one made.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(IntegrationError::from_database(transaction.error()));
    sqlite::Connection& db = transaction->connection();
    auto mapped = db.query_optional(
        "SELECT relation_id FROM relation_external_mappings WHERE company_id = ?1 AND source = ?2 AND external_id = ?3",
        context.company_id, source, record.external_id);
    if (!mapped) return std::unexpected(IntegrationError::from_database(mapped.error()));

    UpsertOutcome outcome = UpsertOutcome::Created;
    if (*mapped) {
        auto relation_id = (*mapped)->get_at<std::string>(0);
        if (!relation_id) return std::unexpected(IntegrationError::from_database(relation_id.error()));
        auto changed = relations::update_synced_relation(db, context.company_id, *relation_id, synced(record), now);
        if (!changed) return std::unexpected(storage(changed.error()));
        auto touched = db.execute(
            "UPDATE relation_external_mappings SET last_synced_at = ?1 WHERE company_id = ?2 AND source = ?3 AND "
            "external_id = ?4",
            now, context.company_id, source, record.external_id);
        if (!touched) return std::unexpected(IntegrationError::from_database(touched.error()));
        // Zero changed rows means the mapping points to a relation the update did not find. It is
        // not created again; the mapping is still stamped and the record counts as skipped.
        outcome = *changed == 0 ? UpsertOutcome::RelationMissing : UpsertOutcome::Updated;
    } else {
        // Without its hyphens a UUID has 32 characters, so the id is "rel_" followed by 32 hex
        // digits.
        std::string relation_id = core::uuid_v4();
        relation_id.erase(std::remove(relation_id.begin(), relation_id.end(), '-'), relation_id.end());
        relation_id = "rel_" + relation_id;
        // The relation goes in before the mapping, whose foreign key refers to it.
        auto inserted = relations::insert_synced_relation(db, context.company_id, relation_id, synced(record), now);
        if (!inserted) return std::unexpected(storage(inserted.error()));
        // ?7 is used twice: a new mapping starts with last_synced_at equal to created_at.
        auto mapping = db.execute(
            "INSERT INTO relation_external_mappings (id, company_id, relation_id, source, external_id, "
            "integration_id, last_synced_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
            core::uuid_v4(), context.company_id, relation_id, source, record.external_id, context.integration_id, now);
        if (!mapping) return std::unexpected(IntegrationError::from_database(mapping.error()));
    }
    // The outcome is returned only after the commit succeeds, so a record is never counted as
    // stored when its writes were not kept.
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(IntegrationError::from_database(committed.error()));
    }
    return outcome;
}

// Created and Updated are counted alike as processed.
void count(SyncOutcome& outcome, UpsertOutcome upsert) {
    if (upsert == UpsertOutcome::RelationMissing) {
        ++outcome.events_skipped;
    } else {
        ++outcome.events_processed;
    }
}

}  // namespace integrations::crm
