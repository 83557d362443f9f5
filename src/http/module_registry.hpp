#pragma once

#include <any>
#include <array>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "http/app_state.hpp"
#include "http/lib.hpp"
#include "http/row_holders.hpp"
#include "sql/owned_table.hpp"

// What the modules hand to the server, each from its own folder: routers nested at path
// prefixes, the paths that pass the gate without credentials, background loops, the
// providers of the integrations framework, the permission keys their routes check, the
// tables each module owns and entries of kinds the layers above define (the ledger's booking hooks). Every module
// defines `void modules::<name>::install(api::ModuleRegistry&)` in its module.cpp; the build generates the one list
// that calls them in the order of the corvanta_module() lines.
namespace api {

// One pass of a background loop over the application state; returns the wait before the next.
using LoopPass = std::function<std::chrono::seconds(const AppState& state)>;

// A loop the server keeps running under its supervisor for the life of the process: the first
// pass `first_wait` after every (re)start, then each pass `pass` returned after the one before.
struct BackgroundLoop {
    std::string name;  // the task name in the supervisor's log lines, e.g. "mailbox_loop"
    std::chrono::seconds first_wait{0};
    LoopPass pass;
};

// One permission key as the catalogue lists it, declared by the module it belongs to.
struct PermissionDeclaration {
    std::string key;          // e.g. "booking.create"
    std::string name_space;   // its group in the catalogue: one of permission_namespaces
    int rank = 0;             // its place within that group, lowest first
    std::string description;  // the text the catalogue shows, byte for byte as stored
    std::string module;       // the module whose install declared it; empty outside the module list
};

// The catalogue's groups in catalogue order.
inline constexpr std::array<std::string_view, 7> permission_namespaces{"booking",  "report", "data",  "integration",
                                                                       "workflow", "admin",  "client"};

// Whose rows a table holds (storage_sqlite::TableRows), one table as its owner declares it, and
// one declared table with its owner.
using TableRows = storage_sqlite::TableRows;
using OwnedTable = storage_sqlite::OwnedTable;
using TableOwnership = storage_sqlite::TableOwnership;

// One entry of a kind defined above the registry, with the module that declared it.
template <class Entry>
struct Declared {
    std::string module;  // the module whose install declared it; empty outside the module list
    Entry entry;
};

class ModuleRegistry {
public:
    // Credits what is declared from now on to the module `name`; the generated module list calls
    // it before each module's install.
    void begin_module(std::string name);

    // Declares the tables the current module owns: only it has SQL on them, and every list of
    // tables (a company's tables, the owners' table of docs/architecture.md) is built from these.
    void own_tables(std::initializer_list<OwnedTable> tables);

    // Declares the tables an area below the modules owns (`area`: its folder under src/, e.g.
    // "shared"), which no module can declare for it: the same rule and lists as own_tables.
    void own_area_tables(std::string_view area, std::span<const OwnedTable> tables);

    // Nests every route of `router` at `prefix` (api::Router::nest). Among two routes that fit
    // one request equally well the one nested first answers, so nesting order is routing order.
    void nest(std::string_view prefix, const Router& router);

    // Lets the whole path `path` (e.g. "/api/v1/auth/login") through the gate without credentials.
    void add_public_path(std::string path);

    // Lets every path that begins with `prefix` (e.g. "/api/v1/oauth/callback") through the gate
    // without credentials.
    void add_public_prefix(std::string prefix);

    // Adds a loop whose first pass runs `first_wait` after start and the next ones every `period`.
    void add_loop(std::string name, std::chrono::seconds first_wait, std::chrono::seconds period,
                  std::function<void(const AppState& state)> pass);

    // Adds a loop whose first pass runs `first_wait` after start; each pass returns the wait
    // before the next.
    void add_loop(std::string name, std::chrono::seconds first_wait, LoopPass pass);

    // Offers an integration provider; start-up registers every offered provider, in the order
    // offered, in the one provider registry (a kind offered twice: the later one wins, warned).
    // Null is ignored.
    void add_integration_provider(std::shared_ptr<const integrations::IntegrationProvider> provider);

    // Declares a permission key the module's routes check (a key several modules check is
    // declared once, by the module it belongs to), with its catalogue group, its rank within the
    // group and the catalogue's text. Judged by permission_catalogue.
    void declare_permission(std::string key, std::string name_space, int rank, std::string description);

    // Returns the declared keys in catalogue order: by group in permission_namespaces order, then
    // by rank. Internal, naming the fault, when two modules declare one key, a group is not one of
    // permission_namespaces, two keys of one group share a rank, or a route needs a key no module
    // declares.
    [[nodiscard]] core::DomainResult<std::vector<PermissionDeclaration>> permission_catalogue() const;

    // Declares that rows of the current module's tables (of the kind `entity`, e.g.
    // "BankMatchRule") name rows of the kind `named` (one of api::named_kind), and how to find the
    // first of them: every delete of a row of that kind asks it (api::first_row_holder) under its
    // write lock and is refused while one names the row.
    void declare_row_holder(std::string_view named, std::string entity, HolderReader reader);

    // Declares that rows of the current module's tables (of the kind `entity`) name rows of the
    // kind `named` only as a proposal, so a delete of such a row takes them along instead of being
    // refused: it runs `release` (api::release_named) in its write transaction; `reader` finds
    // one that still names the row.
    void declare_row_release(std::string_view named, std::string entity, HolderReader reader, HolderRelease release);

    // Declares an entry of a kind that a layer above the registry defines and reads back (e.g.
    // ledger::BookingHookDeclaration), credited to the current module. Declaring only records
    // it: whoever reads the kind gives the entries their effect, so installing into a registry
    // of one's own changes nothing else.
    template <class Entry>
    void declare(Entry entry) {
        std::any& slot = declared_[std::type_index(typeid(Entry))];
        if (!slot.has_value()) slot = std::vector<Declared<Entry>>{};
        // The slot of a type holds that type's list only.
        std::any_cast<std::vector<Declared<Entry>>>(&slot)->push_back(Declared<Entry>{installing_, std::move(entry)});
    }

    // Returns the declared entries of kind `Entry` in declaration order; none when no module
    // declared one.
    template <class Entry>
    [[nodiscard]] std::span<const Declared<Entry>> declared() const {
        const auto found = declared_.find(std::type_index(typeid(Entry)));
        if (found == declared_.end()) return {};
        return *std::any_cast<std::vector<Declared<Entry>>>(&found->second);
    }

    // Returns every nested route, in nesting order.
    [[nodiscard]] const Router& router() const noexcept { return router_; }

    // Returns the module whose install nested `route` (one of router().routes()); empty for a
    // route nested outside the module list or not of this registry.
    [[nodiscard]] std::string_view module_of(const Route& route) const noexcept;

    // Returns the public paths, for AppState::public_paths.
    [[nodiscard]] const PublicPaths& public_paths() const noexcept { return public_paths_; }

    // Returns the loops in the order they were added.
    [[nodiscard]] const std::vector<BackgroundLoop>& loops() const noexcept { return loops_; }

    // Returns the offered integration providers in the order they were offered.
    [[nodiscard]] const std::vector<std::shared_ptr<const integrations::IntegrationProvider>>& integration_providers()
        const noexcept {
        return integration_providers_;
    }

    // Returns the declared holders of named rows, in declaration order.
    [[nodiscard]] const std::vector<HolderDeclaration>& row_holders() const noexcept { return row_holders_; }

    // Returns every declared table with its owner, in declaration order.
    [[nodiscard]] const std::vector<TableOwnership>& tables() const noexcept { return tables_; }

    // Returns the tables declared TableRows::company, in declaration order: the one list of the
    // tables whose every row belongs to a live company.
    [[nodiscard]] std::vector<std::string> company_tables() const;

private:
    std::vector<TableOwnership> tables_;
    Router router_;
    // The module of each route of router_, by its position there.
    std::vector<std::string> route_modules_;
    PublicPaths public_paths_;
    std::vector<BackgroundLoop> loops_;
    std::vector<std::shared_ptr<const integrations::IntegrationProvider>> integration_providers_;
    std::vector<PermissionDeclaration> permissions_;
    std::vector<HolderDeclaration> row_holders_;
    std::map<std::type_index, std::any> declared_;
    std::string installing_;
};

}  // namespace api
