// The arrows between the server and the modules, read from the source tree: modules never reach
// up into src/server/, the server knows no module's routes, a module that declares routes
// registers them from its own module.cpp, nothing reaches past another module's public face,
// every table has one declared owner and only that module has SQL on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/module_registry.hpp"
#include "server/module_list.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path source_root = fs::path(CORVANTA_SOURCE_DIR) / "src";

// The `#include "..."` / `#include <...>` lines of every C++ file under `dir` whose target
// matches `target`, as "file:line: text".
std::vector<std::string> includes_matching(const fs::path& dir, const std::regex& target) {
    static const std::regex include_line(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (std::regex_search(line, match, include_line) && std::regex_search(match[1].str(), target)) {
                found.push_back(fs::relative(entry.path(), source_root).string() + ":" + std::to_string(number) + ": " +
                                line);
            }
        }
    }
    return found;
}

TEST(ModuleBoundaries, NoModuleFileIncludesAServerHeader) {
    ASSERT_TRUE(fs::is_directory(source_root / "modules"));
    const auto found = includes_matching(source_root / "modules", std::regex("^server/"));
    EXPECT_TRUE(found.empty()) << "modules reach up into src/server/:\n" << testing::PrintToString(found);
}

TEST(ModuleBoundaries, TheServerIncludesNoModuleRoutesOrRegistration) {
    // The server installs the modules through the generated list; it never mounts a router itself.
    const auto found = includes_matching(source_root / "server", std::regex(R"(^modules/.*(routes|module)\.hpp$)"));
    EXPECT_TRUE(found.empty()) << "src/server/ names module routers:\n" << testing::PrintToString(found);
}

TEST(ModuleBoundaries, EveryModuleThatBuildsARouterRegistersIt) {
    // A router function without a module.cpp in its folder would be built and never mounted.
    static const std::regex router_definition(R"(^api::Router (routes::\w+::)?\w*router\(\) \{)");
    std::vector<std::string> unregistered;
    for (const auto& folder : fs::directory_iterator(source_root / "modules")) {
        if (!folder.is_directory() || fs::exists(folder.path() / "module.cpp")) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (std::regex_search(line, router_definition)) {
                    unregistered.push_back(fs::relative(entry.path(), source_root).string() + ": " + line);
                }
            }
        }
    }
    EXPECT_TRUE(unregistered.empty()) << "routers in folders without module.cpp:\n"
                                      << testing::PrintToString(unregistered);
}

TEST(ModuleBoundaries, NoFileIncludesAnotherModulesPrivateHeader) {
    // A module's public face is its public/ folder; everything else in it is its own business.
    static const std::regex include_line(R"re(^\s*#\s*include\s*"modules/(\w+)/([^"]+)")re");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include_line)) continue;
            const std::string owner = "modules/" + match[1].str() + "/";
            if (file.starts_with(owner) || match[2].str().starts_with("public/")) continue;
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_TRUE(found.empty()) << "includes of another module's private headers:\n" << testing::PrintToString(found);
}

// The tables as their owners declare them (registry.own_tables in each module.cpp), read from
// the one list of modules the server installs.
const std::vector<api::TableOwnership>& declared_tables() {
    static const std::vector<api::TableOwnership> tables = [] {
        api::ModuleRegistry registry;
        server::install_modules(registry);
        return registry.tables();
    }();
    return tables;
}

// The migration scripts: the shared history in src/sql/migrations/ and each module's own.
struct MigrationFile {
    std::string path;    // relative to src/, e.g. "modules/ledger/migrations/069_booking_counts.sql"
    std::string module;  // the owning module's folder; "" for the shared history
    std::string text;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<MigrationFile> migration_files() {
    std::vector<MigrationFile> files;
    const auto add_folder = [&files](const fs::path& folder, const std::string& module) {
        if (!fs::is_directory(folder)) return;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".sql") continue;
            files.push_back(
                {fs::relative(entry.path(), source_root).generic_string(), module, read_file(entry.path())});
        }
    };
    add_folder(source_root / "sql" / "migrations", "");
    for (const auto& folder : fs::directory_iterator(source_root / "modules")) {
        if (folder.is_directory()) add_folder(folder.path() / "migrations", folder.path().filename().string());
    }
    return files;
}

// The tables a script creates.
std::vector<std::string> created_tables(const std::string& script) {
    static const std::regex create_table(R"(create\s+table\s+(if\s+not\s+exists\s+)?["`]?(\w+))", std::regex::icase);
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(script.begin(), script.end(), create_table); it != std::sregex_iterator();
         ++it) {
        names.push_back((*it)[2].str());
    }
    return names;
}

TEST(ModuleBoundaries, EveryTableInTheSchemaHasExactlyOneDeclaredOwner) {
    std::map<std::string, std::vector<std::string>> owners;  // table -> declaring modules
    for (const api::TableOwnership& table : declared_tables()) {
        EXPECT_TRUE(fs::is_directory(source_root / "modules" / table.module))
            << table.module << " owns " << table.table;
        owners[table.table].push_back(table.module);
    }
    std::set<std::string> schema;
    for (const MigrationFile& file : migration_files()) {
        for (std::string& table : created_tables(file.text)) schema.insert(std::move(table));
    }
    ASSERT_FALSE(schema.empty());
    std::vector<std::string> unowned, twice, unknown;
    for (const std::string& table : schema) {
        if (!owners.contains(table)) unowned.push_back(table);
    }
    for (const auto& [table, modules] : owners) {
        if (modules.size() > 1) twice.push_back(table + ": " + testing::PrintToString(modules));
        if (!schema.contains(table)) unknown.push_back(table);
    }
    EXPECT_TRUE(unowned.empty()) << "tables of the schema no module declares (registry.own_tables in its module.cpp):\n"
                                 << testing::PrintToString(unowned);
    EXPECT_TRUE(twice.empty()) << "tables declared by more than one module:\n" << testing::PrintToString(twice);
    EXPECT_TRUE(unknown.empty()) << "declared tables no migration creates:\n" << testing::PrintToString(unknown);
}

TEST(ModuleBoundaries, NewTablesAreCreatedBesideTheirOwner) {
    // The shared history ends with its script 071; a table added since lives in its owner's
    // migrations/ folder, and a module's scripts create only the tables it declares.
    constexpr int last_shared_script = 71;
    std::map<std::string, std::string> owner_of;
    for (const api::TableOwnership& table : declared_tables()) owner_of[table.table] = table.module;
    std::vector<std::string> misplaced;
    for (const MigrationFile& file : migration_files()) {
        const std::string name = fs::path(file.path).filename().string();
        const bool later_shared = file.module.empty() && std::atoi(name.c_str()) > last_shared_script;
        for (const std::string& table : created_tables(file.text)) {
            if (later_shared || (!file.module.empty() && owner_of[table] != file.module)) {
                misplaced.push_back(file.path + ": " + table + " (owner: " + owner_of[table] + ")");
            }
        }
    }
    EXPECT_TRUE(misplaced.empty()) << "tables created outside their owner's migrations/ folder:\n"
                                   << testing::PrintToString(misplaced);
}

// The C++ and SQL files under src/ but the migrations, with their comment lines blanked (so a
// match still tells its line), as (path relative to src/, text).
std::vector<std::pair<std::string, std::string>> run_time_sources() {
    static const std::regex comment_line(R"(^\s*(//|\*|/\*))");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".sql")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        if (file.starts_with("sql/migrations/") || file.find("/migrations/") != std::string::npos) continue;
        std::ifstream in(entry.path());
        std::string text;
        std::string line;
        while (std::getline(in, line)) {
            text += std::regex_search(line, comment_line) ? std::string() : line;
            text += '\n';
        }
        files.emplace_back(file, std::move(text));
    }
    return files;
}

std::string module_of(const std::string& file) {
    if (!file.starts_with("modules/")) return {};
    return file.substr(8, file.find('/', 8) - 8);
}

// Fails on each entry of `found` that `listed` lacks (`what`), and on each entry of `listed`
// that is no longer found, so the list beside the test (`list_file`) only shrinks.
void expect_only_listed(const std::set<std::string>& found, const std::set<std::string>& listed, std::string_view what,
                        std::string_view list_file) {
    std::vector<std::string> unlisted, gone;
    std::ranges::set_difference(found, listed, std::back_inserter(unlisted));
    std::ranges::set_difference(listed, found, std::back_inserter(gone));
    EXPECT_TRUE(unlisted.empty()) << what << ":\n" << testing::PrintToString(unlisted);
    EXPECT_TRUE(gone.empty()) << "moved already: strike from " << list_file << ":\n" << testing::PrintToString(gone);
}

// SQL on another module's tables not yet moved behind the owner's public face, as
// "file: table"; the list only shrinks (an entry that no longer occurs fails too).
const std::set<std::string> sql_not_yet_moved = {
#include "module_boundaries_allowed.inc"
};

TEST(ModuleBoundaries, OnlyTheOwningModuleHasSqlOnItsTables) {
    std::map<std::string, std::string> owner_of;
    std::string names;
    for (const api::TableOwnership& table : declared_tables()) {
        owner_of[table.table] = table.module;
        names += (names.empty() ? "" : "|") + table.table;
    }
    ASSERT_FALSE(names.empty());
    // A statement's keyword and its table may stand on two lines or in two string pieces.
    const std::regex on_table(R"(\b(from|join|into|update|table)(\s|")+()" + names + R"()\b)", std::regex::icase);
    std::set<std::string> found;
    for (const auto& [file, text] : run_time_sources()) {
        const std::string home = module_of(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), on_table); it != std::sregex_iterator(); ++it) {
            const std::string table = (*it)[3].str();
            if (owner_of.at(table) != home) found.insert(file + ": " + table);
        }
    }
    expect_only_listed(found, sql_not_yet_moved, "SQL on another module's tables (go through the owner's public/ face)",
                       "module_boundaries_allowed.inc");
}

// Files that build statements from a table name held in a variable, not yet reduced to the one
// place (server/database.cpp: the start's checks over the declared company tables).
const std::set<std::string> statements_from_names_not_yet_moved = {
#include "module_boundaries_built.inc"
};

TEST(ModuleBoundaries, StatementsBuiltFromTableNamesStayInTheOnePlace) {
    // `"... FROM " + table`, `"INSERT INTO " + std::string(name)`, `"FROM {}"`: the statement's
    // table cannot be read off the text, so no owner check can see it.
    static const std::regex joined(R"re(\b(from|join|into|update|(create|alter|drop)\s+table)\s*"\s*\+)re",
                                   std::regex::icase);
    static const std::regex formatted(R"(\b(FROM|JOIN|INTO|UPDATE|TABLE)\s+\{\})");
    std::set<std::string> found;
    for (const auto& [file, text] : run_time_sources()) {
        if (file == "server/database.cpp") continue;
        if (std::regex_search(text, joined) || std::regex_search(text, formatted)) found.insert(file);
    }
    expect_only_listed(found, statements_from_names_not_yet_moved,
                       "statements built from table names outside server/database.cpp", "module_boundaries_built.inc");
}

TEST(ModuleBoundaries, TheOwnersTableOfTheArchitectureNotesMatchesTheDeclarations) {
    // docs/architecture.md, "Who owns which tables": one row per module, its tables in
    // declaration order.
    std::map<std::string, std::vector<std::string>> declared;
    for (const api::TableOwnership& table : declared_tables()) declared[table.module].push_back(table.table);
    std::ifstream in(fs::path(CORVANTA_SOURCE_DIR) / "docs" / "architecture.md");
    ASSERT_TRUE(in) << "docs/architecture.md";
    static const std::regex row(R"(^\| `(\w+)` \| ([^|]*) \|)");
    static const std::regex name(R"(`(\w+)`)");
    std::map<std::string, std::vector<std::string>> documented;
    bool in_section = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) in_section = line == "### Who owns which tables";
        std::smatch match;
        if (!in_section || !std::regex_search(line, match, row)) continue;
        const std::string tables = match[2].str();
        auto& listed = documented[match[1].str()];
        for (auto it = std::sregex_iterator(tables.begin(), tables.end(), name); it != std::sregex_iterator(); ++it) {
            listed.push_back((*it)[1].str());
        }
    }
    EXPECT_EQ(documented, declared);
}

}  // namespace
