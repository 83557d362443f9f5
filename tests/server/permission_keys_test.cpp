// The permission keys as the modules declare them: the catalogue start-up assembles from the
// installed modules, and, read from the source tree, that every key the code names is declared
// by a module and that keys are declared only from a module's own module.cpp.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/module_registry.hpp"
#include "modules/groups/public/seed.hpp"
#include "server/module_list.hpp"
#include "server/seed.hpp"
#include "support/api_fixture.hpp"
#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::source_root;

struct Entry {
    std::string_view key;
    std::string_view name_space;
    std::string_view description;
    std::string_view module;
};

// The catalogue GET /api/v1/groups/permissions answers, in its order, with the declaring module.
const std::vector<Entry> expected_catalogue = {
    {"booking.create", "booking", "Nieuwe boekingen maken", "journal"},
    {"booking.update", "booking", "Bestaande boekingen wijzigen", "journal"},
    {"booking.delete", "booking", "Boekingen verwijderen", "journal"},
    {"booking.reverse", "booking", "Storno-boekingen aanmaken", "journal"},
    {"booking.review", "booking", "Boekingen reviewen / afvinken", "journal"},
    {"booking.approve", "booking", "Approval-requests beslissen", "approvals"},
    {"report.view", "report", "Rapportages bekijken", "custom_reports"},
    {"report.export", "report", "Rapporten exporteren (CSV/HTML/PDF)", "exports"},
    {"report.custom", "report", "Eigen rapporten ontwerpen (rapport-bouwer)", "custom_reports"},
    {"ledger.manage", "data", "Grootboekrekeningen beheren", "chart"},
    {"journal.manage", "data", "Dagboeken beheren", "journal"},
    {"relations.manage", "data", "Relaties (debiteuren/crediteuren) beheren", "relations"},
    {"analysis.manage", "data", "Analyse-dimensies + waardes beheren", "analysis"},
    {"integration.manage", "integration", "Koppelingen (Mollie/Stripe/PSD2/...) instellen", "integrations"},
    {"integration.confirm", "integration", "Integratie-drafts bevestigen", "integrations"},
    {"bank.import", "integration", "Bankafschriften importeren", "bank"},
    {"mailbox.read", "integration", "Mailbox-inbox lezen", "mailbox"},
    {"approval.manage_rules", "workflow", "Approval-regels aanmaken/wijzigen", "approvals"},
    {"admin.users", "admin", "Gebruikers beheren", "auth"},
    {"admin.groups", "admin", "Groepen + permissions beheren", "groups"},
    {"admin.companies", "admin", "Companies beheren", "companies"},
    {"admin.api_keys", "admin", "API-keys beheren", "auth"},
    {"admin.settings", "admin", "Systeem-instellingen wijzigen", "settings"},
    {"admin.audit", "admin", "Audit-log inzien", "audit"},
    {"client.view", "client", "Eigen administratie bekijken (read-only)", "collaboration"},
    {"client.upload", "client", "Documenten uploaden naar de inbox", "collaboration"},
    {"client.tag_private", "client", "Boekingen als privé markeren", "collaboration"},
};

// Texts shaped like a key, with the first part of one, that name something else.
const std::set<std::string, std::less<>> not_keys = {
    "booking.com",       // a merchant the journal's private-spending check looks for
    "journal.checks",    // the name of the journal's hook on the ledger's writer
    "integration.sync",  // an audit action
};

std::vector<api::PermissionDeclaration> installed_catalogue() {
    auto catalogue = apitest::installed_modules().permission_catalogue();
    EXPECT_TRUE(catalogue.has_value()) << catalogue.error().to_string_alternate();
    return catalogue ? std::move(*catalogue) : std::vector<api::PermissionDeclaration>{};
}

// Every C++ source and header under src/, by path relative to it, with its text; read once per
// process, as the tree does not change while the tests run.
const std::map<std::string, std::string>& source_files() {
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> read;
        for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            read.emplace(fs::relative(entry.path(), source_root).generic_string(), text.str());
        }
        return read;
    }();
    return files;
}

// The patterns below read the sources byte by byte, as std::regex did: RE2 takes a whole file in
// linear time, where std::regex took most of a minute over the tree under the sanitizers.
const RE2::Options& key_patterns_bytewise() {
    static const RE2::Options options = [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        return o;
    }();
    return options;
}

TEST(PermissionKeys, TheInstalledModulesDeclareTheCatalogueInItsOrder) {
    const auto catalogue = installed_catalogue();
    ASSERT_EQ(catalogue.size(), expected_catalogue.size());
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        SCOPED_TRACE(expected_catalogue[i].key);
        EXPECT_EQ(catalogue[i].key, expected_catalogue[i].key);
        EXPECT_EQ(catalogue[i].name_space, expected_catalogue[i].name_space);
        EXPECT_EQ(catalogue[i].description, expected_catalogue[i].description);
        EXPECT_EQ(catalogue[i].module, expected_catalogue[i].module);
    }
}

TEST(PermissionKeys, AHandOverThatDoesNotAddUpFailsAndHandsNothing) {
    apitest::hand_permission_catalogue();
    const auto admin_keys = [] { return permissions::seed::group_default_permissions("Admin").size(); };
    ASSERT_EQ(admin_keys(), expected_catalogue.size());

    api::ModuleRegistry needs_undeclared;
    server::install_modules(needs_undeclared);
    api::Router extra;
    extra.post("/", [](api::Context&) -> api::HandlerResult { return api::Response::text(200, "ok"); })
        .needs("booking.approve_all");
    needs_undeclared.nest("/api/v1/extra", extra);
    auto handed = server::hand_permission_catalogue(needs_undeclared);
    ASSERT_FALSE(handed.has_value());
    EXPECT_EQ(handed.error().to_string_alternate(),
              "The permission catalogue does not add up: route POST /api/v1/extra needs permission key "
              "\"booking.approve_all\", which no module declares");

    api::ModuleRegistry declared_twice;
    server::install_modules(declared_twice);
    declared_twice.begin_module("vat");
    declared_twice.declare_permission("booking.create", "booking", 9, "Nieuwe boekingen maken");
    handed = server::hand_permission_catalogue(declared_twice);
    ASSERT_FALSE(handed.has_value());
    EXPECT_EQ(handed.error().to_string_alternate(),
              "The permission catalogue does not add up: permission key \"booking.create\" is declared by module "
              "\"journal\" and by module \"vat\"");
    EXPECT_EQ(admin_keys(), expected_catalogue.size());
}

TEST(PermissionKeys, EveryKeyTheSourcesNameIsDeclaredByAModule) {
    // Whatever the text is passed to (.needs, require_company_permission, a constant, a list of
    // keys), a key-shaped text is either a declared key or named above as something else.
    std::set<std::string, std::less<>> declared;
    std::set<std::string, std::less<>> prefixes;
    for (const auto& entry : installed_catalogue()) {
        declared.insert(entry.key);
        prefixes.insert(entry.key.substr(0, entry.key.find('.')));
    }
    ASSERT_FALSE(declared.empty());
    static const RE2 key_shaped(R"re("([a-z]+)\.([a-z_]+)")re", key_patterns_bytewise());
    std::vector<std::string> undeclared;
    for (const auto& [file, text] : source_files()) {
        re2::StringPiece rest(text);
        std::string prefix, name;
        while (RE2::FindAndConsume(&rest, key_shaped, &prefix, &name)) {
            const std::string key = prefix + "." + name;
            if (!prefixes.contains(prefix) || declared.contains(key) || not_keys.contains(key)) continue;
            undeclared.push_back(file + ": " + key);
        }
    }
    EXPECT_TRUE(undeclared.empty()) << "keys no module declares:\n" << testing::PrintToString(undeclared);
}

TEST(PermissionKeys, KeysAreDeclaredOnlyInTheModuleCppOfTheModuleTheyAreCreditedTo) {
    static const RE2 declaration(R"(\bdeclare_permission[[:space:]]*\()", key_patterns_bytewise());
    static const RE2 module_file(R"(modules/\w+/module\.cpp)", key_patterns_bytewise());
    std::vector<std::string> outside;
    const auto& files = source_files();
    for (const auto& [file, text] : files) {
        if (file == "http/module_registry.hpp" || file == "http/module_registry.cpp") continue;
        if (RE2::PartialMatch(text, declaration) && !RE2::FullMatch(file, module_file)) outside.push_back(file);
    }
    EXPECT_TRUE(outside.empty()) << "declarations outside a module's module.cpp:\n" << testing::PrintToString(outside);

    // A description is written once, in the declaring module's module.cpp: no second list of the
    // catalogue anywhere.
    for (const auto& entry : installed_catalogue()) {
        SCOPED_TRACE(entry.key);
        std::vector<std::string> holders;
        const std::string quoted = "\"" + entry.description + "\"";
        for (const auto& [file, text] : files) {
            if (text.find(quoted) != std::string::npos) holders.push_back(file);
        }
        EXPECT_EQ(holders, std::vector<std::string>{"modules/" + entry.module + "/module.cpp"});
    }
}

}  // namespace
