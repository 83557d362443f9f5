#include "modules/groups/seed.hpp"

#include <algorithm>
#include <array>

#include "core/crypto.hpp"
#include "sql/repository_support.hpp"

namespace permissions::seed {

namespace {

constexpr std::array<Permission, 27> catalogue{{
    {"booking.create", "booking", "Nieuwe boekingen maken"},
    {"booking.update", "booking", "Bestaande boekingen wijzigen"},
    {"booking.delete", "booking", "Boekingen verwijderen"},
    {"booking.reverse", "booking", "Storno-boekingen aanmaken"},
    {"booking.review", "booking", "Boekingen reviewen / afvinken"},
    {"booking.approve", "booking", "Approval-requests beslissen"},
    {"report.view", "report", "Rapportages bekijken"},
    {"report.export", "report", "Rapporten exporteren (CSV/HTML/PDF)"},
    {"report.custom", "report", "Eigen rapporten ontwerpen (rapport-bouwer)"},
    {"ledger.manage", "data", "Grootboekrekeningen beheren"},
    {"journal.manage", "data", "Dagboeken beheren"},
    {"relations.manage", "data", "Relaties (debiteuren/crediteuren) beheren"},
    {"analysis.manage", "data", "Analyse-dimensies + waardes beheren"},
    {"integration.manage", "integration", "Koppelingen (Mollie/Stripe/PSD2/...) instellen"},
    {"integration.confirm", "integration", "Integratie-drafts bevestigen"},
    {"bank.import", "integration", "Bankafschriften importeren"},
    {"mailbox.read", "integration", "Mailbox-inbox lezen"},
    {"approval.manage_rules", "workflow", "Approval-regels aanmaken/wijzigen"},
    {"admin.users", "admin", "Gebruikers beheren"},
    {"admin.groups", "admin", "Groepen + permissions beheren"},
    {"admin.companies", "admin", "Companies beheren"},
    {"admin.api_keys", "admin", "API-keys beheren"},
    {"admin.settings", "admin", "Systeem-instellingen wijzigen"},
    {"admin.audit", "admin", "Audit-log inzien"},
    {"client.view", "client", "Eigen administratie bekijken (read-only)"},
    {"client.upload", "client", "Documenten uploaden naar de inbox"},
    {"client.tag_private", "client", "Boekingen als privé markeren"},
}};

constexpr std::array<SystemGroup, 5> groups{{
    {"Admin", "Volledig systeembeheer en alle boekhoud-acties."},
    {"Boekhouder", "Boekingen, rapportages en stamdata — geen user-beheer."},
    {"Readonly", "Alleen lezen: rapportages bekijken en exporteren."},
    {"Api", "Machine-to-machine integraties (webshops, payment-providers)."},
    {"Klant", "End-klant van een accountantskantoor — read-only eigen administratie, documenten uploaden, privé-tag."},
}};

constexpr std::array<std::string_view, 6> not_for_boekhouder{"admin.users",    "admin.groups",   "admin.companies",
                                                             "admin.api_keys", "admin.settings", "booking.delete"};

}  // namespace

std::span<const Permission> all_permissions() noexcept { return catalogue; }

std::span<const SystemGroup> system_groups() noexcept { return groups; }

std::vector<std::string_view> group_default_permissions(std::string_view group_name) {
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
        keys = {"report.view", "report.export"};
    } else if (group_name == "Api") {
        keys = {"booking.create", "booking.update",   "report.view",
                "report.export",  "relations.manage", "integration.confirm"};
    } else if (group_name == "Klant") {
        keys = {"client.view", "client.upload", "client.tag_private", "report.view", "report.export"};
    }
    return keys;
}

std::string new_group_id() {
    std::string id = "grp_";
    for (const char c : core::uuid_v4()) {
        if (c != '-') id += c;
    }
    return id;
}

namespace {

// seed_permissions in the SQL layer's terms.
sqlite::Result<void> write_seed(sqlite::Pool& pool) {
    for (const auto& p : catalogue) {
        auto written =
            pool.execute("INSERT OR REPLACE INTO permissions (key, namespace, description) VALUES (?1, ?2, ?3)", p.key,
                         p.name_space, p.description);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    std::vector<std::string> companies;
    if (auto rows = pool.query("SELECT id FROM companies")) {
        for (const auto& row : *rows) {
            auto id = row.get_at<std::string>(0);
            if (id) companies.push_back(std::move(*id));
        }
    }
    for (const auto& company : companies) {
        for (const auto& group : groups) {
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
            if (!connection) return std::unexpected(std::move(connection.error()));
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
            if (auto committed = transaction->commit(); !committed)
                return std::unexpected(std::move(committed.error()));
        }
    }
    return {};
}

}  // namespace

core::DomainResult<void> seed_permissions(sqlite::Pool& pool) {
    return storage_sqlite::support::lift(write_seed(pool));
}

}  // namespace permissions::seed
