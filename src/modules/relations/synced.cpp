/*
 * Writes a relation received as a SyncedRelation into the relations table, either as a new row or
 * over an existing one. Both functions run a single statement on the connection the caller passes
 * and begin no transaction, so commit and rollback stay with the caller. They treat absent fields
 * differently: the insert fills in defaults for the address, the update keeps what is stored. A
 * failed statement comes back as a storage error made from SQLite's own.
 */
#include "modules/relations/public/synced.hpp"

#include "sql/repository_support.hpp"

namespace relations {

core::DomainResult<void> insert_synced_relation(sqlite::Connection& connection, std::string_view company_id,
                                                std::string_view id, const SyncedRelation& relation,
                                                std::string_view now) {
    // An absent street, city or postal code becomes an empty text and an absent country 'NL',
    // while an absent email, telephone, website or tax_ident is stored as NULL. ?12 is bound once
    // and used twice, so created_at and updated_at start out equal.
    auto done = connection.execute(
        "INSERT INTO relations (company_id, id, name, email, telephone, website, street_address_street, "
        "street_address_city, street_address_postal_code, street_address_country, tax_ident, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, COALESCE(?7, ''), COALESCE(?8, ''), COALESCE(?9, ''), "
        "COALESCE(?10, 'NL'), ?11, ?12, ?12)",
        company_id, id, relation.name, relation.email, relation.telephone, relation.website, relation.street,
        relation.city, relation.postal_code, relation.country, relation.tax_ident, now);
    if (!done) return std::unexpected(storage_sqlite::support::storage_error(done.error()));
    return {};
}

core::DomainResult<std::size_t> update_synced_relation(sqlite::Connection& connection, std::string_view company_id,
                                                       std::string_view id, const SyncedRelation& relation,
                                                       std::string_view now) {
    // COALESCE falls back to the stored column for NULL alone: an absent email keeps the old
    // address, but an empty text replaces it. Leaving a field out therefore cannot clear it. The
    // name has no fallback and is overwritten on every call.
    auto changed = connection.execute(
        "UPDATE relations SET name = ?1, email = COALESCE(?2, email), telephone = COALESCE(?3, telephone), "
        "website = COALESCE(?4, website), street_address_street = COALESCE(?5, street_address_street), "
        "street_address_city = COALESCE(?6, street_address_city), street_address_postal_code = COALESCE(?7, "
        "street_address_postal_code), street_address_country = COALESCE(?8, street_address_country), tax_ident = "
        "COALESCE(?9, tax_ident), updated_at = ?10 WHERE company_id = ?11 AND id = ?12",
        relation.name, relation.email, relation.telephone, relation.website, relation.street, relation.city,
        relation.postal_code, relation.country, relation.tax_ident, now, company_id, id);
    if (!changed) return std::unexpected(storage_sqlite::support::storage_error(changed.error()));
    // Zero means no row has this company and id; that is a success here, so the caller has to look
    // at the count to notice it.
    return *changed;
}

}  // namespace relations
