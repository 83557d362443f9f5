/*
 * Collects what modules declare while they install and answers questions about it afterwards.
 * Declarations are appended to plain lists, and permission keys, row holders, routes and tables
 * given to own_tables are stamped with the name last passed to begin_module, so that call has to
 * come before a module's own declarations. Nothing is checked while declaring:
 * permission_catalogue compares permission keys with each other and with the nested routes, which
 * makes it meaningful only once installing is done.
 */
#include "http/module_registry.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace api {

namespace {

// The module named in a fault: the generated list names every one.
std::string module_label(const std::string& module) {
    // An empty name stems from a declaration made while begin_module had set no name; it gets
    // words of its own because empty quotes would tell the reader of a fault nothing.
    return module.empty() ? std::string("a module outside the module list") : "module \"" + module + "\"";
}

// The place of `name_space` in permission_namespaces; its size when it is none of them.
std::size_t namespace_place(std::string_view name_space) {
    // For example "report" gives 1, and an unknown group gives 7, the size of the array.
    return static_cast<std::size_t>(std::find(permission_namespaces.begin(), permission_namespaces.end(), name_space) -
                                    permission_namespaces.begin());
}

core::DomainError catalogue_fault(std::string text) {
    return core::DomainError::internal("The permission catalogue does not add up", {std::move(text)});
}

}  // namespace

// The name stays in force until the next call, so anything declared after the last install is
// still credited to the last module.
void ModuleRegistry::begin_module(std::string name) { installing_ = std::move(name); }

void ModuleRegistry::own_tables(std::initializer_list<OwnedTable> tables) {
    for (const OwnedTable& table : tables)
        tables_.push_back(TableOwnership{installing_, std::string(table.name), table.rows});
}

// Takes the owner from `area` and leaves installing_ alone, so a call between two declarations of
// a module does not change who gets the credit.
void ModuleRegistry::own_area_tables(std::string_view area, std::span<const OwnedTable> tables) {
    for (const OwnedTable& table : tables)
        tables_.push_back(TableOwnership{std::string(area), std::string(table.name), table.rows});
}

std::vector<std::string> ModuleRegistry::company_tables() const {
    std::vector<std::string> names;
    for (const TableOwnership& table : tables_) {
        if (table.rows == TableRows::company) names.push_back(table.table);
    }
    return names;
}

void ModuleRegistry::nest(std::string_view prefix, const Router& router) {
    router_.nest(prefix, router);
    // Growing the list fills only the new places, so earlier routes keep their module. With 3
    // routes before and 5 after, places 3 and 4 get the current name. This relies on router_
    // adding nested routes at its end.
    route_modules_.resize(router_.routes().size(), installing_);
}

std::string_view ModuleRegistry::module_of(const Route& route) const noexcept {
    const auto& routes = router_.routes();
    // std::less orders any two pointers, also those into another registry's routes.
    const std::less<const Route*> before;
    // The route is recognised by its address, not its content, so a copy of a registered route
    // yields an empty name. The range test has to come first, because subtracting pointers is
    // defined only within one array.
    if (routes.empty() || before(&route, routes.data()) || !before(&route, routes.data() + routes.size())) return {};
    const auto index = static_cast<std::size_t>(&route - routes.data());
    // The view points into route_modules_, so it must not be kept across a later nest, which may
    // move the strings.
    return index < route_modules_.size() ? std::string_view(route_modules_[index]) : std::string_view{};
}

void ModuleRegistry::add_public_path(std::string path) { public_paths_.exact.push_back(std::move(path)); }

void ModuleRegistry::add_public_prefix(std::string prefix) { public_paths_.prefixes.push_back(std::move(prefix)); }

void ModuleRegistry::add_loop(std::string name, std::chrono::seconds first_wait, std::chrono::seconds period,
                              std::function<void(const AppState& state)> pass) {
    // Wraps the fixed period as a LoopPass that returns the same wait after each pass: a period of
    // 60 seconds returns 60 every time. The three arguments select the other overload, so this
    // does not call itself.
    add_loop(std::move(name), first_wait, [period, pass = std::move(pass)](const AppState& state) {
        pass(state);
        return period;
    });
}

void ModuleRegistry::add_loop(std::string name, std::chrono::seconds first_wait, LoopPass pass) {
    loops_.push_back(BackgroundLoop{std::move(name), first_wait, std::move(pass)});
}

void ModuleRegistry::declare_permission(std::string key, std::string name_space, int rank, std::string description) {
    permissions_.push_back(
        PermissionDeclaration{std::move(key), std::move(name_space), rank, std::move(description), installing_});
}

core::DomainResult<std::vector<PermissionDeclaration>> ModuleRegistry::permission_catalogue() const {
    // Keys and pointers refer to permissions_, which this const method leaves unchanged. They must
    // not refer to the sorted copy below, whose elements move.
    std::map<std::string_view, const PermissionDeclaration*> by_key;
    for (const auto& declared : permissions_) {
        // On a duplicate, emplace keeps the earlier entry and returns it, which lets the fault
        // name both declaring modules. One module declaring a key twice fails as well.
        const auto [first, inserted] = by_key.emplace(declared.key, &declared);
        if (!inserted) {
            return std::unexpected(catalogue_fault("permission key \"" + declared.key + "\" is declared by " +
                                                   module_label(first->second->module) + " and by " +
                                                   module_label(declared.module)));
        }
        // Checked before sorting, since every unknown group would share the place past the last
        // one.
        if (namespace_place(declared.name_space) == permission_namespaces.size()) {
            return std::unexpected(catalogue_fault("permission key \"" + declared.key + "\" of " +
                                                   module_label(declared.module) + " names the unknown group \"" +
                                                   declared.name_space + "\""));
        }
    }
    std::vector<PermissionDeclaration> catalogue = permissions_;
    // The group decides before the rank: "report" with rank 9 comes before "data" with rank 0.
    std::stable_sort(catalogue.begin(), catalogue.end(), [](const auto& left, const auto& right) {
        const std::size_t left_place = namespace_place(left.name_space);
        const std::size_t right_place = namespace_place(right.name_space);
        return left_place != right_place ? left_place < right_place : left.rank < right.rank;
    });
    // Two keys of one rank would take their order from the install order, which nobody reads.
    for (std::size_t i = 1; i < catalogue.size(); ++i) {
        // Comparing neighbours is enough, as sorting has put equal pairs of group and rank side by
        // side.
        const auto& before = catalogue[i - 1];
        const auto& after = catalogue[i];
        if (before.name_space == after.name_space && before.rank == after.rank) {
            return std::unexpected(catalogue_fault("permission keys \"" + before.key + "\" and \"" + after.key +
                                                   "\" share rank " + std::to_string(after.rank) + " in group \"" +
                                                   after.name_space + "\""));
        }
    }
    for (const auto& route : router_.routes()) {
        const auto scope = route.access.scope;
        // Routes of these three scopes are skipped without a look at their key; a route of any
        // other scope must name a declared one. The reverse is not demanded: a declared key that
        // no route uses passes.
        if (scope == Access::Scope::Unstated || scope == Access::Scope::Open || scope == Access::Scope::AnyCaller) {
            continue;
        }
        if (!by_key.contains(route.access.key)) {
            return std::unexpected(catalogue_fault("route " + std::string(method_name(route.method)) + " " +
                                                   route.path + " needs permission key \"" + route.access.key +
                                                   "\", which no module declares"));
        }
    }
    return catalogue;
}

void ModuleRegistry::declare_row_holder(std::string_view named, std::string entity, HolderReader reader) {
    row_holders_.push_back(HolderDeclaration{std::string(named), std::move(entity), std::move(reader), installing_});
}

void ModuleRegistry::declare_row_release(std::string_view named, std::string entity, HolderReader reader,
                                         HolderRelease release) {
    // Goes into the same list as declare_row_holder, so both sorts share one declaration order;
    // only entries made here are given a release.
    row_holders_.push_back(
        HolderDeclaration{std::string(named), std::move(entity), std::move(reader), installing_, std::move(release)});
}

void ModuleRegistry::add_integration_provider(std::shared_ptr<const integrations::IntegrationProvider> provider) {
    // Dropping null here means readers of the list find a provider behind every entry.
    if (provider) integration_providers_.push_back(std::move(provider));
}

}  // namespace api
