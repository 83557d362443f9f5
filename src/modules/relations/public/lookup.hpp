#pragma once
// Finding a relation by what a received document says of its sender: the VAT identification
// number, else the name. Each call takes one pooled connection; safe from many threads at once.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace relations::lookup {

// A found relation: its id and name as stored.
struct RelationName {
    std::string id;
    std::string name;
};

// Returns whether the company has a relation whose id equals `id`. Storage on failure.
[[nodiscard]] core::DomainResult<bool> exists(sqlite::Pool& pool, std::string_view company_id, std::string_view id);

// Returns nothing when the company has a relation of that id, else the refusal of a write naming
// it at `member` (api::unknown_reference). Storage on failure.
[[nodiscard]] core::DomainResult<void> require(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                               std::string_view id);

// Returns a relation of the company whose tax_ident equals `tax_ident` exactly (no folding of
// case, blanks or country prefix), any one of several; nullopt when none. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<RelationName>> by_tax_ident(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::string_view tax_ident);

// Returns a relation of the company whose name equals `name` when ASCII letters are folded to
// lower case (other characters compared exactly), any one of several; nullopt when none.
// Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<RelationName>> by_name(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::string_view name);

// Returns the company's first `limit` relations in ascending id order; an unreadable id or name
// reads "". Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<RelationName>> first_by_id(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::int64_t limit);

// Returns the names of the company's relations by id. Storage on failure.
[[nodiscard]] core::DomainResult<std::unordered_map<std::string, std::string>> names(sqlite::Pool& pool,
                                                                                     std::string_view company_id);

// Returns the account numbers of the company's relations' bank accounts by relation id, each
// relation's in the order they were stored; a row that does not read is left out. Storage on failure.
[[nodiscard]] core::DomainResult<std::map<std::string, std::vector<std::string>, std::less<>>> account_numbers(
    sqlite::Pool& pool, std::string_view company_id);

// A relation's tax identity as stored (a NULL as nullopt), as the VAT listings show it.
struct TaxIdentity {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> tax_ident;
};

// Returns every relation of the company with its tax identity, in no particular order; Storage on
// failure and when a row does not read.
[[nodiscard]] core::DomainResult<std::vector<TaxIdentity>> tax_identities(sqlite::Pool& pool,
                                                                          std::string_view company_id);

}  // namespace relations::lookup
