#pragma once
// Relations (customers and suppliers) with their bank accounts, as other modules read and
// create them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/relations/public/records.hpp"
#include "sql/paging.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

// Repository of relations; a relation always travels with its bank accounts.
// Every operation takes its own pooled connection; safe to call from many threads at once.
class RelationRepository {
public:
    explicit RelationRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the relation with its bank accounts, or nullopt when absent; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<Relation>> get_relation(std::string_view company_id,
                                                                           std::string_view id) const;
    // Returns one page of relations (name or id LIKE %search% when search is given), each with
    // its bank accounts, and the count of all matches; Storage on failure.
    [[nodiscard]] core::DomainResult<PaginatedResult<Relation>> list_relations(std::string_view company_id,
                                                                               const std::optional<std::string>& search,
                                                                               const PaginationParams& params) const;
    // Inserts the relation and its bank accounts in one transaction; Storage (nothing written)
    // on an existing id, a repeated account number or an unknown company.
    [[nodiscard]] core::DomainResult<void> create_relation(const Relation& relation) const;
    // Rewrites the relation row and replaces its bank accounts in one transaction; Storage (and
    // nothing changed) on failure.
    [[nodiscard]] core::DomainResult<void> update_relation(const Relation& relation) const;
    // Deletes the relation (bank accounts cascade) unless transaction lines name it (Validation
    // "Cannot delete relation ..."); count and delete share one immediate transaction.
    [[nodiscard]] core::DomainResult<void> delete_relation(std::string_view company_id, std::string_view id) const;
    // Returns whether a relation with exactly this id exists; Storage on failure.
    [[nodiscard]] core::DomainResult<bool> relation_exists(std::string_view company_id, std::string_view id) const;
    // Returns the relation's bank accounts in the order SQLite yields them; Storage on failure.
    [[nodiscard]] core::DomainResult<std::vector<BankAccount>> load_bank_accounts(std::string_view company_id,
                                                                                  std::string_view relation_id) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

namespace relations {

// Inserts the relation and its bank accounts on the caller's connection (within its transaction,
// if any); Storage with SQLite's message on failure (an existing id, a repeated account number).
[[nodiscard]] core::DomainResult<void> insert_on(sqlite::Connection& connection, const Relation& relation);

// Returns whether the company has relation `id`, read on the caller's connection; Storage on failure.
[[nodiscard]] core::DomainResult<bool> exists_on(sqlite::Connection& connection, std::string_view company_id,
                                                 std::string_view id);

}  // namespace relations

}  // namespace storage_sqlite
