#include "modules/relations/public/lookup.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace relations::lookup {
namespace {

core::DomainResult<std::optional<RelationName>> first(sqlite::Result<std::optional<sqlite::Row>> row) {
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<RelationName>{};
    auto id = (*row)->get_at<std::string>(0);
    if (!id) return std::unexpected(storage_sqlite::support::storage_error(id.error()));
    auto name = (*row)->get_at<std::string>(1);
    if (!name) return std::unexpected(storage_sqlite::support::storage_error(name.error()));
    return std::optional<RelationName>{RelationName{std::move(*id), std::move(*name)}};
}

}  // namespace

core::DomainResult<std::optional<RelationName>> by_tax_ident(sqlite::Pool& pool, std::string_view company_id,
                                                             std::string_view tax_ident) {
    return first(pool.query_optional("SELECT id, name FROM relations WHERE company_id = ?1 AND tax_ident = ?2 LIMIT 1",
                                     company_id, tax_ident));
}

core::DomainResult<std::optional<RelationName>> by_name(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view name) {
    // SQLite's LOWER folds ASCII letters only, which is the comparison promised.
    return first(pool.query_optional(
        "SELECT id, name FROM relations WHERE company_id = ?1 AND LOWER(name) = LOWER(?2) LIMIT 1", company_id, name));
}

core::DomainResult<std::vector<RelationName>> first_by_id(sqlite::Pool& pool, std::string_view company_id,
                                                          std::int64_t limit) {
    auto rows = pool.query("SELECT id, name FROM relations WHERE company_id = ?1 ORDER BY id ASC LIMIT ?2",
                           std::string(company_id), limit);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<RelationName> relations;
    relations.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        relations.push_back(
            RelationName{row.get<std::string>("id").value_or(""), row.get<std::string>("name").value_or("")});
    }
    return relations;
}

core::DomainResult<std::unordered_map<std::string, std::string>> names(sqlite::Pool& pool,
                                                                       std::string_view company_id) {
    auto rows = pool.query("SELECT id, name FROM relations WHERE company_id = ?1", company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::unordered_map<std::string, std::string> found;
    found.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get_at<std::string>(0);
        auto name = row.get_at<std::string>(1);
        if (id && name) found.emplace(std::move(*id), std::move(*name));
    }
    return found;
}

}  // namespace relations::lookup
