#pragma once
// Writes of relations fed from an outside register (a CRM), made on the caller's connection so
// that the caller can join them with its own rows in one transaction.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace relations {

// The columns an outside register supplies; absent values are left as they are on an update.
struct SyncedRelation {
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> telephone;
    std::optional<std::string> website;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    std::optional<std::string> tax_ident;
};

// Inserts relation `id` on `connection` (within the caller's transaction, if any), created and
// updated at `now`: absent street, city and postal code as "", an absent country as "NL", other
// absent values as NULL. Storage on a failing statement (an existing id, an unknown company).
[[nodiscard]] core::DomainResult<void> insert_synced_relation(sqlite::Connection& connection,
                                                              std::string_view company_id, std::string_view id,
                                                              const SyncedRelation& relation, std::string_view now);

// Overwrites the name and every present value of relation `id` and sets updated_at to `now`, on
// `connection`. Returns the rows changed (0 when there is no such relation); Storage on failure.
[[nodiscard]] core::DomainResult<std::size_t> update_synced_relation(sqlite::Connection& connection,
                                                                     std::string_view company_id, std::string_view id,
                                                                     const SyncedRelation& relation,
                                                                     std::string_view now);

}  // namespace relations
