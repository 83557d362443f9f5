/*
 * Writes one imported relation with a single INSERT that turns into an UPDATE when the company
 * already has that id. The update part is put together per call from the has_* flags, while the
 * parameter list stays the same. It runs on the caller's connection and neither begins nor commits
 * a transaction.
 */
#include "modules/relations/public/imported.hpp"

#include <array>
#include <utility>

#include "sql/repository_support.hpp"

namespace relations {

core::DomainResult<void> upsert_imported_relation(sqlite::Connection& connection, std::string_view company_id,
                                                  const ImportedRelation& r, std::string_view now) {
    // Pairs each column with its flag. The flags steer only the update: a new row takes all
    // values, and a flagged but absent optional overwrites the stored value with NULL.
    const std::array<std::pair<std::string_view, bool>, 11> optional_updates{{
        {"contact", r.has_contact},
        {"telephone", r.has_telephone},
        {"email", r.has_email},
        {"website", r.has_website},
        {"commerce_nr", r.has_commerce_nr},
        {"tax_registration_country", r.has_tax_registration_country},
        {"tax_ident", r.has_tax_ident},
        {"street_address_street", r.has_street},
        {"street_address_postal_code", r.has_postal_code},
        {"street_address_city", r.has_city},
        {"street_address_country", r.has_country},
    }};
    // The columns the file leaves out keep their stored values.
    std::string sql =
        "INSERT INTO relations (company_id, id, name, contact, telephone, email, website, commerce_nr, "
        "tax_registration_country, tax_ident, street_address_street, street_address_postal_code, "
        "street_address_city, street_address_country) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
        "?13, ?14) ON CONFLICT(company_id, id) DO UPDATE SET name = excluded.name";
    // Column names cannot be bound as parameters, so they are joined into the text, from the fixed
    // array only; the file's values are always bound. With only has_email set this adds ", email =
    // excluded.email".
    for (const auto& [column, named] : optional_updates) {
        if (!named) continue;
        sql += ", ";
        sql += column;
        sql += " = excluded.";
        sql += column;
    }
    sql += ", updated_at = ?15";
    // The argument order must follow ?1 to ?15, with `now` last.
    auto written =
        connection.execute(sql, company_id, r.id, r.name, r.contact, r.telephone, r.email, r.website, r.commerce_nr,
                           r.tax_registration_country, r.tax_ident, r.street, r.postal_code, r.city, r.country, now);
    if (!written) return std::unexpected(storage_sqlite::support::storage_error(written.error()));
    return {};
}

}  // namespace relations
