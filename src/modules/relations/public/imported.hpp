#pragma once
// Writes of relations that an import of a file of relations makes, on the caller's connection so
// that they join the import's one transaction.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace relations {

// A relation as a file of relations gives it. An optional value is stored as NULL when absent;
// on an existing relation a column is overwritten only when the file has it (`has_*`).
struct ImportedRelation {
    std::string id;
    std::string name;
    std::optional<std::string> contact;
    std::optional<std::string> telephone;
    std::optional<std::string> email;
    std::optional<std::string> website;
    std::optional<std::string> commerce_nr;
    std::string tax_registration_country;
    std::optional<std::string> tax_ident;
    std::string street;
    std::string postal_code;
    std::string city;
    std::string country;
    bool has_contact = false;
    bool has_telephone = false;
    bool has_email = false;
    bool has_website = false;
    bool has_commerce_nr = false;
    bool has_tax_registration_country = false;
    bool has_tax_ident = false;
    bool has_street = false;
    bool has_postal_code = false;
    bool has_city = false;
    bool has_country = false;
};

// Inserts the company's relation on `connection`, or overwrites an existing relation's name and
// each column the file has, and sets its updated_at to `now`. Storage with SQLite's message on
// failure.
[[nodiscard]] core::DomainResult<void> upsert_imported_relation(sqlite::Connection& connection,
                                                                std::string_view company_id,
                                                                const ImportedRelation& relation, std::string_view now);

}  // namespace relations
