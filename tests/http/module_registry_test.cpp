// The permission catalogue the registry assembles from the modules' declarations: its order, and
// the faults that stop the start; and the entries of kinds the registry does not know.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/module_registry.hpp"

namespace {

// Builds small registries by hand and checks what they report back. begin_module sets the module
// that the following declare, declare_permission and nest calls are credited to, so the order of
// calls in a test decides the owners it expects; what comes before the first begin_module is
// credited to the empty name. permission_catalogue is asked last, because it judges the
// declarations and the nested routes together and gives either the ordered entries or an error. No
// request is sent, so this handler only gives the routes something to point at.
api::HandlerResult answer_text(api::Context&) { return api::Response::text(200, "ok"); }

// Two kinds a layer above the registry might define.
struct Hook {
    std::string name;
};
// A second type, so that declaring one between two Hooks shows that entries are kept apart by
// their C++ type.
struct Gate {
    int rank = 0;
};

TEST(DeclaredEntries, EachKindKeepsItsOwnInDeclarationOrderCreditedToItsModule) {
    api::ModuleRegistry registry;
    // A kind nobody has declared yet reads as an empty list, not as a failure.
    EXPECT_TRUE(registry.declared<Hook>().empty());
    registry.declare(Hook{"outside"});
    registry.begin_module("journal");
    registry.declare(Hook{"checks"});
    registry.declare(Gate{2});
    registry.begin_module("approvals");
    registry.declare(Hook{"hold"});

    const auto hooks = registry.declared<Hook>();
    // Must stop the test here: the loop below indexes hooks by the length of expected and would
    // read past the end of a shorter list.
    ASSERT_EQ(hooks.size(), 3U);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "outside"}, {"journal", "checks"}, {"approvals", "hold"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hooks[i].module, expected[i].first);
        EXPECT_EQ(hooks[i].entry.name, expected[i].second);
    }
    const auto gates = registry.declared<Gate>();
    ASSERT_EQ(gates.size(), 1U);
    EXPECT_EQ(gates[0].module, "journal");
    EXPECT_EQ(gates[0].entry.rank, 2);
    // A fresh registry would still show Gate{2} here if entries were held per type in static
    // storage.
    EXPECT_TRUE(api::ModuleRegistry().declared<Gate>().empty()) << "registries share no entries";
}

TEST(PermissionCatalogue, OrderedByTheFixedNamespacesThenRankWhateverTheInstallOrder) {
    api::ModuleRegistry registry;
    registry.begin_module("later");
    // Declared first yet expected last, because the place of "client" among the namespaces
    // outweighs the order of declaration.
    registry.declare_permission("client.view", "client", 1, "Kijken");
    registry.declare_permission("booking.delete", "booking", 3, "Weg");
    registry.begin_module("earlier");
    registry.declare_permission("booking.create", "booking", 1, "Maken");
    registry.declare_permission("admin.users", "admin", 1, "Gebruikers");
    registry.declare_permission("booking.update", "booking", 2, "Wijzigen");
    // The second argument sets the group, not the key's prefix: "ledger.manage" sorts under
    // "data", after the booking keys and before "admin.users".
    registry.declare_permission("ledger.manage", "data", 1, "Rekeningen");

    auto catalogue = registry.permission_catalogue();
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // catalogue that holds a value.
    ASSERT_TRUE(catalogue.has_value()) << catalogue.error().to_string_alternate();
    std::vector<std::string> keys;
    for (const auto& entry : *catalogue) keys.push_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"booking.create", "booking.update", "booking.delete", "ledger.manage",
                                              "admin.users", "client.view"}));
    // Sorting must carry the module along: "booking.create" at rank 1 comes to the front although
    // its module was begun second.
    EXPECT_EQ(catalogue->front().module, "earlier");
    EXPECT_EQ(catalogue->front().description, "Maken");
    EXPECT_EQ(catalogue->back().module, "later");
}

TEST(PermissionCatalogue, RoutesNeedingDeclaredKeysAndRoutesWithoutKeysPass) {
    api::ModuleRegistry registry;
    registry.begin_module("bank");
    registry.declare_permission("bank.import", "integration", 1, "Importeren");
    api::Router router;
    router.post("/parse", &answer_text).needs("bank.import");
    router.post("/rules", &answer_text).needs("bank.import").company_from(api::in_body());
    // A route that names no key is no fault, even without open_to_any_caller.
    router.get("/list", &answer_text);
    router.post("/me", &answer_text).open_to_any_caller();
    registry.nest("/api/v1/bank", router);
    EXPECT_TRUE(registry.permission_catalogue().has_value());
}

TEST(PermissionCatalogue, DeclarationsThatDoNotAddUpAreRefusedNamingTheFault) {
    struct Case {
        const char* name;
        std::function<void(api::ModuleRegistry&)> install;
        // What follows the common prefix of the error text; the whole text is compared, so a
        // change of wording fails the case.
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"one key declared by two modules",
         [](api::ModuleRegistry& registry) {
             registry.begin_module("journal");
             registry.declare_permission("booking.create", "booking", 1, "Maken");
             registry.begin_module("vat");
             // Rank 2 instead of 1 keeps the repeated key the only fault, as an equal rank would
             // clash as well.
             registry.declare_permission("booking.create", "booking", 2, "Maken");
         },
         R"(permission key "booking.create" is declared by module "journal" and by module "vat")"},
        {"one key declared twice by one module",
         [](api::ModuleRegistry& registry) {
             registry.begin_module("journal");
             registry.declare_permission("booking.create", "booking", 1, "Maken");
             // Key and rank both clash here, and the repeated key is the fault reported.
             registry.declare_permission("booking.create", "booking", 1, "Maken");
         },
         R"(permission key "booking.create" is declared by module "journal" and by module "journal")"},
        {"a namespace outside the catalogue",
         [](api::ModuleRegistry& registry) {
             registry.begin_module("ocr");
             registry.declare_permission("ocr.read", "ocr", 1, "Lezen");
         },
         R"(permission key "ocr.read" of module "ocr" names the unknown group "ocr")"},
        {"two keys of one namespace at one rank",
         [](api::ModuleRegistry& registry) {
             registry.begin_module("journal");
             registry.declare_permission("booking.create", "booking", 1, "Maken");
             registry.begin_module("approvals");
             // Ranks are unique within a group across modules. The message names the key declared
             // first, "booking.create", before the later one.
             registry.declare_permission("booking.approve", "booking", 1, "Beslissen");
         },
         R"(permission keys "booking.create" and "booking.approve" share rank 1 in group "booking")"},
        {"a route needing a key nobody declares",
         [](api::ModuleRegistry& registry) {
             registry.begin_module("bank");
             registry.declare_permission("bank.import", "integration", 1, "Importeren");
             api::Router router;
             router.post("/parse", &answer_text).needs("bank.import");
             // The key of needs_administrator is checked like that of needs. The route above is
             // satisfied, so the error names this one, with its method and its full pattern
             // including the nest prefix.
             router.del("/profiles/:id", &answer_text).needs_administrator("admin.settings");
             registry.nest("/api/v1/bank", router);
         },
         R"(route DELETE /api/v1/bank/profiles/:id needs permission key "admin.settings", which no module declares)"},
        {"a declaration from outside the module list",
         [](api::ModuleRegistry& registry) {
             // No module has begun yet, so the message describes the declarer in words where it
             // would otherwise quote a name.
             registry.declare_permission("admin.users", "admin", 1, "Gebruikers");
             registry.begin_module("auth");
             registry.declare_permission("admin.users", "admin", 1, "Gebruikers");
         },
         R"(permission key "admin.users" is declared by a module outside the module list and by module "auth")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry for each case, so that declarations of one case cannot clash with those
        // of the next.
        api::ModuleRegistry registry;
        c.install(registry);
        auto catalogue = registry.permission_catalogue();
        ASSERT_FALSE(catalogue.has_value());
        EXPECT_EQ(catalogue.error().kind(), core::DomainError::Kind::Internal);
        EXPECT_EQ(catalogue.error().to_string_alternate(), "The permission catalogue does not add up: " + c.detail);
    }
}

}  // namespace

// The API reference names each route's module; two modules sharing a prefix keep their own.
TEST(RouteModules, EachNestedRouteIsCreditedToTheModuleThatNestedIt) {
    api::ModuleRegistry registry;
    api::Router outside;
    outside.get("/version", &answer_text);
    registry.nest("/api/v1", outside);
    registry.begin_module("bank");
    api::Router bank;
    bank.get("/lines", &answer_text);
    bank.post("/book", &answer_text);
    registry.nest("/api/v1/bank", bank);
    registry.begin_module("bank_rules");
    api::Router rules;
    rules.get("/rules", &answer_text);
    // Shares its prefix with the router nested above, so the module cannot be worked out from the
    // path; it has to be remembered per route.
    registry.nest("/api/v1/bank", rules);

    std::vector<std::pair<std::string, std::string>> credited;
    for (const auto& route : registry.router().routes()) {
        credited.emplace_back(route.path, std::string(registry.module_of(route)));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"/api/v1/version", ""},
                                                                       {"/api/v1/bank/lines", "bank"},
                                                                       {"/api/v1/bank/book", "bank"},
                                                                       {"/api/v1/bank/rules", "bank_rules"}};
    // Order counts as well: routes are listed in the order of the nest calls, and within one
    // router as declared.
    EXPECT_EQ(credited, expected);

    api::ModuleRegistry other;
    // Asked about a route of another registry, one that nested nothing answers with the empty
    // name.
    EXPECT_EQ(other.module_of(registry.router().routes().front()), "");
}
