/*
 * Carries a held company change, whose payload is JSON text, into the database on the caller's
 * connection. The operation string selects creation or update; each decodes the payload, validates
 * it and only then calls the store. No transaction is opened here, so when a step fails after an
 * earlier write, the caller has to roll back on the returned error. The translation of an update
 * body into a store change uses no database.
 */
#include "modules/companies/apply.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "json/decode.hpp"
#include "modules/companies/rules.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/settings.hpp"

namespace companies {
namespace {

using core::DomainError;

// Absent and blank text both give nullopt: "  Delft " becomes "Delft", while "   " becomes
// nothing. A caller that must tell absent from blank has to look at the original optional.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view value = core::trim(*text);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// Only the message is carried over; the SQLite code does not survive this step.
DomainError storage(const sqlite::Error& error) { return DomainError::storage(error.message); }

// The members the update route always writes into a held update's payload: `id` and `name`
// (the empty name keeps the stored one). A payload without them was not written by that route,
// so it is refused rather than applied as a change of nothing.
struct HeldCompanyKeys {
    std::string id;
    std::string name;
};
constexpr auto describe(json::Tag<HeldCompanyKeys>) {
    using R = HeldCompanyKeys;
    return json::record<R>("HeldCompanyKeys", json::required("id", &R::id), json::required("name", &R::name));
}

// The Body type decides which members the payload must have, so the same payload can be decoded
// more than once under different demands. A decoding failure is a validation error, not a storage
// one.
template <class Body>
core::DomainResult<Body> payload_of(const ::ledger::MasterDataChange& change) {
    auto decoded = json::decode_text<Body>(change.payload);
    if (!decoded) return std::unexpected(DomainError::validation("payload: " + decoded.error().to_string()));
    return std::move(*decoded);
}

core::DomainResult<void> create(sqlite::Connection& connection, const ::ledger::MasterDataChange& change) {
    auto body = payload_of<CreateCompanyBody>(change);
    if (!body) return std::unexpected(body.error());
    if (core::trim(body->id).empty() || core::trim(body->name).empty())
        return std::unexpected(DomainError::validation("error.company.id_name_required"));
    if (is_system_company_id(core::trim(body->id)))
        return std::unexpected(DomainError::validation("error.company.reserved_system"));
    auto created = store::create_company_on(connection, body->id, body->name);
    if (!created) return std::unexpected(storage(created.error()));
    // A false value without an error means the company already exists. Returning here keeps the
    // period setup below from running for a company this change did not create.
    if (!*created) return std::unexpected(DomainError::validation("error.company.exists"));
    const unsigned start_month = ::ledger::periods::start_month_from_setting(
        storage_sqlite::get_setting(connection, body->id, "fiscal_year_start_month", "1"));
    // The periods of the fiscal year under way: a year from July holds the spring in the year before.
    auto place = ::ledger::periods::period_holding(connection, body->id, core::clock::today_local());
    if (!place) return std::unexpected(std::move(place.error()));
    // The fiscal year comes from the period holding today, not from the calendar year. With a
    // start in July, 10 March 2025 falls in fiscal year 2024, so the periods of 2024 are ensured.
    return ::ledger::periods::ensure_fiscal_periods(connection, body->id, place->fiscal_year, start_month);
}

// The company is chosen by the change's entity_id; the `id` inside the payload has to be present
// but is not used to find the row.
core::DomainResult<void> update(sqlite::Connection& connection, const ::ledger::MasterDataChange& change) {
    if (!change.entity_id) return std::unexpected(DomainError::validation("missing entity_id"));
    const std::string id(*change.entity_id);
    if (is_system_company_id(id)) return std::unexpected(DomainError::validation("error.company.reserved_system"));
    // The decoded keys are discarded, since only their presence matters.
    if (auto keys = payload_of<HeldCompanyKeys>(change); !keys) return std::unexpected(keys.error());
    auto body = payload_of<UpdateCompanyBody>(change);
    if (!body) return std::unexpected(body.error());
    // This gives a missing company its own NotFound answer, because the update result below is
    // examined only for database errors.
    auto exists = connection.query_optional("SELECT 1 FROM companies WHERE id = ?1", id);
    if (!exists) return std::unexpected(storage(exists.error()));
    if (!*exists) return std::unexpected(DomainError::not_found("Company", id));
    if (auto updated = store::update_company_on(connection, id, change_of(*body)); !updated) {
        return std::unexpected(storage(updated.error()));
    }
    return {};
}

}  // namespace

// Fields with a set_ flag have three states. For city, an absent value leaves the flag false, " "
// sets it with no value, which clears the column, and " Delft " sets it with "Delft". Name and the
// two country fields have no flag, so absent and blank look the same and keep the stored value.
store::CompanyChange change_of(const UpdateCompanyBody& body) {
    store::CompanyChange change;
    change.name = trimmed(body.name);
    change.set_tax_ident = body.tax_ident.has_value();
    change.tax_ident = trimmed(body.tax_ident);
    change.set_street = body.street.has_value();
    change.street = trimmed(body.street);
    change.set_city = body.city.has_value();
    change.city = trimmed(body.city);
    change.set_postal_code = body.postal_code.has_value();
    change.postal_code = trimmed(body.postal_code);
    change.tax_registration_country = trimmed(body.tax_registration_country);
    change.country = trimmed(body.country);
    // This skips trimmed(), so a blank number arrives as an empty string rather than as nullopt.
    if (body.kvk_number) change.kvk_number = std::string(core::trim(*body.kvk_number));
    return change;
}

// Only the operation is tested; entity_type merely appears in the error text, so the caller must
// pass company changes only.
core::DomainResult<void> apply_company_change(sqlite::Connection& connection,
                                              const ::ledger::MasterDataChange& change) {
    if (change.operation == "create") return create(connection, change);
    if (change.operation == "update") return update(connection, change);
    return std::unexpected(DomainError::validation("unknown entity/operation: " + std::string(change.entity_type) +
                                                   "/" + std::string(change.operation)));
}

}  // namespace companies
