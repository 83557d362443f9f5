/*
 * Puts the field rules in front of the repository's create and update, and hands reads, deletes
 * and existence tests straight through. Create and update run validate_relation first, so a
 * refused relation reaches no database call; create then also asks whether the id is taken. The
 * functions keep no state, and errors travel back as values.
 */
#include "modules/relations/service.hpp"

#include "core/text.hpp"

namespace relations::service {

core::DomainResult<void> validate_relation(const storage_sqlite::Relation& relation) {
    // The name is checked first, so a relation with both fields blank is refused for its name.
    if (core::trim(relation.name).empty())
        return std::unexpected(core::DomainError::validation("Relation name cannot be empty"));
    // Only the test is trimmed: an id of " R1 " passes and goes on with its blanks.
    if (core::trim(relation.id).empty())
        return std::unexpected(core::DomainError::validation("Relation ID cannot be empty"));
    return {};
}

core::DomainResult<std::optional<storage_sqlite::Relation>> get_relation(
    const storage_sqlite::RelationRepository& storage, std::string_view company_id, std::string_view id) {
    return storage.get_relation(company_id, id);
}

core::DomainResult<storage_sqlite::PaginatedResult<storage_sqlite::Relation>> list_relations(
    const storage_sqlite::RelationRepository& storage, std::string_view company_id,
    const std::optional<std::string>& search, const storage_sqlite::PaginationParams& params) {
    return storage.list_relations(company_id, search, params);
}

core::DomainResult<void> create_relation(const storage_sqlite::RelationRepository& storage,
                                         const storage_sqlite::Relation& relation) {
    if (auto valid = validate_relation(relation); !valid) return valid;
    // The answer has two layers. A failed lookup must be returned before *exists is read, since
    // reading the value of a result that holds an error is undefined behaviour.
    auto exists = storage.relation_exists(relation.company_id, relation.id);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return std::unexpected(core::DomainError::already_exists("Relation", relation.id));
    return storage.create_relation(relation);
}

core::DomainResult<void> update_relation(const storage_sqlite::RelationRepository& storage,
                                         const storage_sqlite::Relation& relation) {
    if (auto valid = validate_relation(relation); !valid) return valid;
    return storage.update_relation(relation);
}

core::DomainResult<bool> relation_exists(const storage_sqlite::RelationRepository& storage, std::string_view company_id,
                                         std::string_view id) {
    return storage.relation_exists(company_id, id);
}

core::DomainResult<void> delete_relation(const storage_sqlite::RelationRepository& storage, std::string_view company_id,
                                         std::string_view id) {
    return storage.delete_relation(company_id, id);
}

}  // namespace relations::service
