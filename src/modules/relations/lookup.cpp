/*
 * Answers questions about a company's relations with one query per call: whether an id exists,
 * which relation fits a tax number or name, and lists or maps of all of them. SQLite errors become
 * storage errors throughout, and "not found" stays a successful, empty answer except in require().
 * The functions differ in how they treat a row that does not read: some fail, some put in an empty
 * text and some skip it.
 */
#include "modules/relations/public/lookup.hpp"

#include <utility>

#include "http/error.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace relations::lookup {

// Ties each selected column to its TaxIdentity member for sql::read_rows. The column names must
// match the SELECT in tax_identities().
constexpr auto describe_columns(sql::ColumnsTag<TaxIdentity>) {
    using R = TaxIdentity;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("tax_registration_country", &R::tax_registration_country),
                           sql::column("tax_ident", &R::tax_ident));
}

namespace {

// Shared end of by_tax_ident() and by_name(). It reads by position, so their SELECTs must give id
// first and name second.
core::DomainResult<std::optional<RelationName>> first(sqlite::Result<std::optional<sqlite::Row>> row) {
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    // The query worked but matched no row: success holding nullopt, which callers can tell from a
    // failure.
    if (!*row) return std::optional<RelationName>{};
    // A column that does not read fails the whole lookup, where first_by_id() would put in an
    // empty text.
    auto id = (*row)->get_at<std::string>(0);
    if (!id) return std::unexpected(storage_sqlite::support::storage_error(id.error()));
    auto name = (*row)->get_at<std::string>(1);
    if (!name) return std::unexpected(storage_sqlite::support::storage_error(name.error()));
    return std::optional<RelationName>{RelationName{std::move(*id), std::move(*name)}};
}

}  // namespace

core::DomainResult<bool> exists(sqlite::Pool& pool, std::string_view company_id, std::string_view id) {
    return storage_sqlite::support::counts_any(pool, "SELECT COUNT(*) FROM relations WHERE company_id = ?1 AND id = ?2",
                                               company_id, id);
}

core::DomainResult<void> require(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                 std::string_view id) {
    auto found = exists(pool, company_id, id);
    // A failed read is passed on before the answer is looked at, so a database error is not
    // reported as an unknown reference.
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, id));
    return {};
}

// In SQL, NULL equals nothing, so a relation without a tax_ident is not found, not even by an
// empty text. An empty text does match a relation whose tax_ident is stored as ''.
core::DomainResult<std::optional<RelationName>> by_tax_ident(sqlite::Pool& pool, std::string_view company_id,
                                                             std::string_view tax_ident) {
    return first(pool.query_optional("SELECT id, name FROM relations WHERE company_id = ?1 AND tax_ident = ?2 LIMIT 1",
                                     company_id, tax_ident));
}

// "ACME" finds "Acme", but "CAFÉ" does not find "café", because É and é stay different.
core::DomainResult<std::optional<RelationName>> by_name(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view name) {
    // SQLite's LOWER folds ASCII letters only, which is the comparison promised.
    return first(pool.query_optional(
        "SELECT id, name FROM relations WHERE company_id = ?1 AND LOWER(name) = LOWER(?2) LIMIT 1", company_id, name));
}

core::DomainResult<std::vector<RelationName>> first_by_id(sqlite::Pool& pool, std::string_view company_id,
                                                          std::int64_t limit) {
    // SQLite reads a negative LIMIT as no limit, so -1 returns all relations of the company; 0
    // returns none.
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
        // A row whose id or name does not read is left out, so an id missing from the map does not
        // prove that the relation is missing.
        if (id && name) found.emplace(std::move(*id), std::move(*name));
    }
    return found;
}

// The map's std::less<> lets callers search it with a string_view without building a string.
core::DomainResult<std::map<std::string, std::vector<std::string>, std::less<>>> account_numbers(
    sqlite::Pool& pool, std::string_view company_id) {
    // rowid is the order of storing, so a relation's accounts keep their order.
    auto rows = pool.query(
        "SELECT relation_id, account_nr FROM relation_bank_accounts WHERE company_id = ?1 ORDER BY relation_id, rowid",
        company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::map<std::string, std::vector<std::string>, std::less<>> numbers;
    for (const sqlite::Row& row : *rows) {
        auto relation = row.get_at<std::string>(0);
        auto account = row.get_at<std::string>(1);
        // The first account creates the relation's entry, so a relation without accounts has no
        // key, rather than an empty list. The key is copied because later rows may repeat it.
        if (relation && account) numbers[*relation].push_back(std::move(*account));
    }
    return numbers;
}

// All or nothing: one row that does not read makes the whole call fail, so a listing is not
// silently short.
core::DomainResult<std::vector<TaxIdentity>> tax_identities(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = storage_sqlite::support::lift(pool.query(
        "SELECT id, name, tax_registration_country, tax_ident FROM relations WHERE company_id = ?1", company_id));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return storage_sqlite::support::lift(sql::read_rows<TaxIdentity>(*rows));
}

}  // namespace relations::lookup
