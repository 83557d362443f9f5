#pragma once
// The relation service: the field rules of a relation and the refusal of a duplicate id.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/relations/store.hpp"

namespace relations::service {

// Validation "Relation name cannot be empty", then "Relation ID cannot be empty" (blank after
// Unicode trimming); touches no database.
[[nodiscard]] core::DomainResult<void> validate_relation(const storage_sqlite::Relation& relation);

// Returns the relation with its bank accounts or nullopt; repository errors unchanged.
[[nodiscard]] core::DomainResult<std::optional<storage_sqlite::Relation>> get_relation(
    const storage_sqlite::RelationRepository& storage, std::string_view company_id, std::string_view id);

// Returns the repository's page unchanged.
[[nodiscard]] core::DomainResult<storage_sqlite::PaginatedResult<storage_sqlite::Relation>> list_relations(
    const storage_sqlite::RelationRepository& storage, std::string_view company_id,
    const std::optional<std::string>& search, const storage_sqlite::PaginationParams& params);

// Rules, then AlreadyExists("Relation", id) when the company has that id, then the
// repository's create (relation and bank accounts in one transaction).
[[nodiscard]] core::DomainResult<void> create_relation(const storage_sqlite::RelationRepository& storage,
                                                       const storage_sqlite::Relation& relation);

// Rules (nothing written on refusal), then the repository's update.
[[nodiscard]] core::DomainResult<void> update_relation(const storage_sqlite::RelationRepository& storage,
                                                       const storage_sqlite::Relation& relation);

// The repository's existence test, unchanged.
[[nodiscard]] core::DomainResult<bool> relation_exists(const storage_sqlite::RelationRepository& storage,
                                                       std::string_view company_id, std::string_view id);

// The repository's guarded delete (Validation while transaction lines name the relation).
[[nodiscard]] core::DomainResult<void> delete_relation(const storage_sqlite::RelationRepository& storage,
                                                       std::string_view company_id, std::string_view id);

}  // namespace relations::service
