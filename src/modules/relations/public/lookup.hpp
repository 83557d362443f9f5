#pragma once
// Finding a relation by what a received document says of its sender: the VAT identification
// number, else the name. Each call takes one pooled connection; safe from many threads at once.

#include <cstdint>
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

}  // namespace relations::lookup
