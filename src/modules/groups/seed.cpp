/*
 * Holds the process-wide permission catalogue and writes it to the database together with the
 * system groups and their keys. use_catalogue fills the shared catalogue, from which
 * group_default_permissions derives the broad groups' keys, while the narrow groups take theirs
 * from fixed lists. seed_permissions writes the catalogue rows first, then asks the company hook
 * for the ids, then brings the groups of those companies in line. No lock guards the catalogue
 * here, so it has to be in place before other threads read it. Seeding again is harmless: groups
 * are found by name and their keys rewritten.
 */
#include "modules/groups/seed.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/crypto.hpp"
#include "core/hook.hpp"
#include "sql/repository_support.hpp"

namespace permissions::seed {

namespace {

// Handed over once at start, before any request; read-only after that.
std::vector<api::PermissionDeclaration>& catalogue_storage() {
    // A function-local static is built on first use, so the order in which globals are initialised
    // does not matter. It stays empty until use_catalogue succeeds.
    static std::vector<api::PermissionDeclaration> catalogue;
    return catalogue;
}

// The names double as lookup keys, both for the stored rows and in group_default_permissions.
// Changing one only here would make the next seeding insert a second group beside the old one,
// with no keys.
constexpr std::array<SystemGroup, 5> groups{{
    {"Admin", "Volledig systeembeheer en alle boekhoud-acties."},
    {"Boekhouder", "Boekingen, rapportages en stamdata — geen user-beheer."},
    {"Readonly", "Alleen lezen: rapportages bekijken en exporteren."},
    {"Api", "Machine-to-machine integraties (webshops, payment-providers)."},
    {"Klant", "End-klant van een accountantskantoor — read-only eigen administratie, documenten uploaden, privé-tag."},
}};

// An exclusion list: a key newly added to the catalogue reaches Boekhouder unless it is named here
// too. Of a catalogue of 27 distinct keys, 21 remain.
constexpr std::array<std::string_view, 6> not_for_boekhouder{"admin.users",    "admin.groups",   "admin.companies",
                                                             "admin.api_keys", "admin.settings", "booking.delete"};

// This list and the two below grant by name, so a new catalogue key does not reach these groups
// until it is added.
constexpr std::array<std::string_view, 2> readonly_group_keys{"report.view", "report.export"};

constexpr std::array<std::string_view, 6> api_group_keys{"booking.create", "booking.update",   "report.view",
                                                         "report.export",  "relations.manage", "integration.confirm"};

constexpr std::array<std::string_view, 5> klant_group_keys{"client.view", "client.upload", "client.tag_private",
                                                           "report.view", "report.export"};

// Returns the first key the system groups name that `catalogue` lacks; nullopt when none.
std::optional<std::string_view> undeclared_group_key(std::span<const api::PermissionDeclaration> catalogue) {
    const auto declared = [&](std::string_view key) {
        return std::any_of(catalogue.begin(), catalogue.end(), [&](const auto& entry) { return entry.key == key; });
    };
    // The exclusions are checked as well as the grants: a key renamed in its module but not here
    // would match nothing, and Boekhouder would silently receive it.
    for (const auto& keys :
         {std::span<const std::string_view>(not_for_boekhouder), std::span<const std::string_view>(readonly_group_keys),
          std::span<const std::string_view>(api_group_keys), std::span<const std::string_view>(klant_group_keys)}) {
        for (const auto key : keys) {
            if (!declared(key)) return key;
        }
    }
    return std::nullopt;
}

}  // namespace

core::DomainResult<void> use_catalogue(std::span<const api::PermissionDeclaration> catalogue) {
    // Checked before the assignment below, so a refused catalogue leaves the held one untouched.
    if (auto missing = undeclared_group_key(catalogue)) {
        return std::unexpected(core::DomainError::internal(
            "The permission catalogue does not add up",
            {"the system groups grant \"" + std::string(*missing) + "\", which no module declares"}));
    }
    catalogue_storage().assign(catalogue.begin(), catalogue.end());
    return {};
}

// A view into the shared storage, not a copy: empty before use_catalogue, and not to be kept
// across a later call of it.
std::span<const api::PermissionDeclaration> all_permissions() noexcept { return catalogue_storage(); }

std::span<const SystemGroup> system_groups() noexcept { return groups; }

// Names match exactly, letter case included, so "admin" yields no keys. Admin and Boekhouder
// follow catalogue order, the others the order of their lists.
std::vector<std::string_view> group_default_permissions(std::string_view group_name) {
    const auto catalogue = all_permissions();
    std::vector<std::string_view> keys;
    if (group_name == "Admin") {
        for (const auto& p : catalogue) keys.push_back(p.key);
    } else if (group_name == "Boekhouder") {
        for (const auto& p : catalogue) {
            if (std::find(not_for_boekhouder.begin(), not_for_boekhouder.end(), p.key) == not_for_boekhouder.end()) {
                keys.push_back(p.key);
            }
        }
    } else if (group_name == "Readonly") {
        keys.assign(readonly_group_keys.begin(), readonly_group_keys.end());
    } else if (group_name == "Api") {
        keys.assign(api_group_keys.begin(), api_group_keys.end());
    } else if (group_name == "Klant") {
        keys.assign(klant_group_keys.begin(), klant_group_keys.end());
    }
    return keys;
}

std::string new_group_id() {
    std::string id = "grp_";
    // A UUID's text has 36 characters, four of them hyphens; dropping those leaves 32 digits, and
    // the prefix brings the id back to 36.
    for (const char c : core::uuid_v4()) {
        if (c != '-') id += c;
    }
    return id;
}

namespace {

// Registered once at install, before any request; read-only after that.
core::Hook<CompanyList> company_list{[] { return core::DomainError::storage("no company list handed over"); }};

// The catalogue rows of seed_permissions in the SQL layer's terms.
sqlite::Result<void> write_catalogue(sqlite::Pool& pool) {
    // Seeded without it, the Admin group would lose every key.
    if (all_permissions().empty()) return std::unexpected(sqlite::Error::other("no permission catalogue handed over"));
    // Rows are written one statement at a time, so a failure keeps those already written. Rows
    // whose key is no longer declared are not removed.
    for (const auto& p : all_permissions()) {
        auto written =
            pool.execute("INSERT OR REPLACE INTO permissions (key, namespace, description) VALUES (?1, ?2, ?3)", p.key,
                         p.name_space, p.description);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return {};
}

// The system groups of seed_permissions in the SQL layer's terms.
sqlite::Result<void> write_groups(sqlite::Pool& pool, const std::vector<std::string>& companies) {
    for (const auto& company : companies) {
        for (const auto& group : groups) {
            // A group already there keeps its id and its stored description; only its keys are
            // rewritten below.
            auto found =
                pool.query_optional("SELECT id FROM groups WHERE company_id = ?1 AND name = ?2", company, group.name);
            if (!found) return std::unexpected(std::move(found.error()));
            std::string group_id;
            if (*found) {
                auto id = (*found)->get_at<std::string>(0);
                if (!id) return std::unexpected(std::move(id.error()));
                group_id = std::move(*id);
            } else {
                group_id = new_group_id();
                auto created = pool.execute(
                    "INSERT INTO groups (id, company_id, name, description, is_system) VALUES (?1, ?2, ?3, ?4, 1)",
                    group_id, company, group.name, group.description);
                if (!created) return std::unexpected(std::move(created.error()));
            }
            // The group's keys are replaced in one transaction, so a failure part-way leaves the
            // keys it had rather than a group stripped of some of them.
            auto connection = pool.acquire();
            // Declared before the transaction, so it is destroyed after it and the connection
            // outlives the transaction using it. Both end with each group: two companies make ten
            // transactions.
            if (!connection) return std::unexpected(std::move(connection.error()));
            // Takes SQLite's write lock at once, rather than at the first write, so a competing
            // writer shows up before any key is deleted.
            auto transaction = sqlite::Transaction::begin_immediate(**connection);
            if (!transaction) return std::unexpected(std::move(transaction.error()));
            auto cleared = (*connection)
                               ->execute("DELETE FROM group_permissions WHERE company_id = ?1 AND group_id = ?2",
                                         company, group_id);
            if (!cleared) return std::unexpected(std::move(cleared.error()));
            for (const auto key : group_default_permissions(group.name)) {
                auto granted =
                    (*connection)
                        ->execute(
                            "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES (?1, ?2, ?3)",
                            company, group_id, key);
                if (!granted) return std::unexpected(std::move(granted.error()));
            }
            // Groups committed earlier stay so if a later one fails; the next seeding goes through
            // all of them again.
            if (auto committed = transaction->commit(); !committed)
                return std::unexpected(std::move(committed.error()));
        }
    }
    return {};
}

}  // namespace

void use_company_list(CompanyList list) { company_list.install(std::move(list)); }

core::DomainResult<void> seed_permissions(sqlite::Pool& pool) {
    // Runs before the companies are read, so the catalogue is stored even when the list fails or
    // is empty. An empty list then writes no groups and succeeds.
    if (auto written = storage_sqlite::support::lift(write_catalogue(pool)); !written) return written;
    auto companies = company_list.call(pool);
    if (!companies) return std::unexpected(std::move(companies.error()));
    return storage_sqlite::support::lift(write_groups(pool, *companies));
}

}  // namespace permissions::seed
