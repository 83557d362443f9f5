#include "http/module_registry.hpp"

#include <utility>

namespace api {

void ModuleRegistry::enter_module(std::string_view module) { module_ = std::string(module); }

void ModuleRegistry::own_tables(std::initializer_list<OwnedTable> tables) {
    for (const OwnedTable& table : tables)
        tables_.push_back(TableOwnership{module_, std::string(table.name), table.rows});
}

std::vector<std::string> ModuleRegistry::company_tables() const {
    std::vector<std::string> names;
    for (const TableOwnership& table : tables_) {
        if (table.rows == TableRows::company) names.push_back(table.table);
    }
    return names;
}

void ModuleRegistry::nest(std::string_view prefix, const Router& router) { router_.nest(prefix, router); }

void ModuleRegistry::add_public_path(std::string path) { public_paths_.exact.push_back(std::move(path)); }

void ModuleRegistry::add_public_prefix(std::string prefix) { public_paths_.prefixes.push_back(std::move(prefix)); }

void ModuleRegistry::add_loop(std::string name, std::chrono::seconds first_wait, std::chrono::seconds period,
                              std::function<void(const AppState& state)> pass) {
    add_loop(std::move(name), first_wait, [period, pass = std::move(pass)](const AppState& state) {
        pass(state);
        return period;
    });
}

void ModuleRegistry::add_loop(std::string name, std::chrono::seconds first_wait, LoopPass pass) {
    loops_.push_back(BackgroundLoop{std::move(name), first_wait, std::move(pass)});
}

void ModuleRegistry::add_integration_provider(std::shared_ptr<const integrations::IntegrationProvider> provider) {
    if (provider) integration_providers_.push_back(std::move(provider));
}

}  // namespace api
