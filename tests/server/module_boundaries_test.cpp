// The arrows between the server and the modules, read from the source tree: modules never reach
// up into src/server/, the server knows no module's routes, a module that declares routes
// registers them from its own module.cpp, nothing reaches past another module's public face,
// every table has one declared owner and only that module has SQL on it, the current time comes
// from core::clock alone, records hold money as core::Decimal, rate limits are declared on the
// routes, and a public face returns core::DomainResult.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/module_registry.hpp"
#include "server/module_list.hpp"
#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::source_root;

// The patterns of these checks read the sources byte by byte, as std::regex did, and `\s` is
// written [[:space:]] so that it still takes a vertical tab; RE2 reads a line or a file in linear
// time, where std::regex was most of these checks' time under the sanitizers.
const RE2::Options& bytewise() {
    static const RE2::Options options = [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        return o;
    }();
    return options;
}

// The same, ignoring case.
const RE2::Options& bytewise_any_case() {
    static const RE2::Options options = [] {
        RE2::Options o = bytewise();
        o.set_case_sensitive(false);
        return o;
    }();
    return options;
}

// An `#include "..."` / `#include <...>` line; its target is the first group.
const RE2 any_include(R"(^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">])", bytewise());

// The include lines of every C++ file under `dir` whose target matches `target`, as
// "file:line: text".
std::vector<std::string> includes_matching(const fs::path& dir, const RE2& target) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string include;
            if (RE2::PartialMatch(line, any_include, &include) && RE2::PartialMatch(include, target)) {
                found.push_back(fs::relative(entry.path(), source_root).string() + ":" + std::to_string(number) + ": " +
                                line);
            }
        }
    }
    return found;
}

TEST(ModuleBoundaries, NoModuleFileIncludesAServerHeader) {
    ASSERT_TRUE(fs::is_directory(source_root / "modules"));
    const auto found = includes_matching(source_root / "modules", RE2("^server/", bytewise()));
    EXPECT_TRUE(found.empty()) << "modules reach up into src/server/:\n" << testing::PrintToString(found);
}

TEST(ModuleBoundaries, TheServerIncludesNoModuleRoutesOrRegistration) {
    // The server installs the modules through the generated list; it never mounts a router itself.
    const auto found =
        includes_matching(source_root / "server", RE2(R"(^modules/.*(routes|module)\.hpp$)", bytewise()));
    EXPECT_TRUE(found.empty()) << "src/server/ names module routers:\n" << testing::PrintToString(found);
}

TEST(ModuleBoundaries, EveryModuleThatBuildsARouterRegistersIt) {
    // A router function without a module.cpp in its folder would be built and never mounted.
    static const RE2 router_definition(R"(^api::Router (routes::\w+::)?\w*router\(\) \{)", bytewise());
    std::vector<std::string> unregistered;
    for (const auto& folder : fs::directory_iterator(source_root / "modules")) {
        if (!folder.is_directory() || fs::exists(folder.path() / "module.cpp")) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (RE2::PartialMatch(line, router_definition)) {
                    unregistered.push_back(fs::relative(entry.path(), source_root).string() + ": " + line);
                }
            }
        }
    }
    EXPECT_TRUE(unregistered.empty()) << "routers in folders without module.cpp:\n"
                                      << testing::PrintToString(unregistered);
}

TEST(ModuleBoundaries, NoFileIncludesAnotherModulesPrivateHeader) {
    // A module's faces are its public/ folder and, for the JSON form of its public records, its
    // wire/ folder; everything else in it is its own business.
    static const RE2 include_line(R"re(^[[:space:]]*#[[:space:]]*include[[:space:]]*"modules/(\w+)/([^"]+)")re",
                                  bytewise());
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string module, header;
            if (!RE2::PartialMatch(line, include_line, &module, &header)) continue;
            const std::string owner = "modules/" + module + "/";
            if (file.starts_with(owner) || header.starts_with("public/") || header.starts_with("wire/")) {
                continue;
            }
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_TRUE(found.empty()) << "includes of another module's private headers:\n" << testing::PrintToString(found);
}

// The text of a C++ file with its comments blanked out, line breaks kept so that offsets still
// give line numbers.
std::string without_comments(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            const std::size_t end = std::min(out.find("*/", i + 2), out.size() - 2) + 2;
            for (; i < end; ++i) {
                if (out[i] != '\n') out[i] = ' ';
            }
            --i;
        }
    }
    return out;
}

// The template arguments of the `<` at `open`, split at top-level commas and trimmed.
std::vector<std::string> template_arguments(const std::string& text, std::size_t open) {
    std::vector<std::string> arguments(1);
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' || c == '(') {
            if (depth++ > 0) arguments.back() += c;
        } else if (c == '>' || c == ')') {
            if (--depth == 0) break;
            arguments.back() += c;
        } else if (c == ',' && depth == 1) {
            arguments.emplace_back();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            arguments.back() += c;
        }
    }
    return arguments;
}

// The includes matching `target` that `file` (under src/) reaches directly or through the
// headers of src/ it includes, each as "include <- header <- ... <- file".
std::vector<std::string> includes_reached(const std::string& file, const RE2& target) {
    std::map<std::string, std::string> included_by{{file, ""}};
    std::vector<std::string> pending{file};
    std::vector<std::string> found;
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        std::ifstream in(source_root / current);
        std::string line;
        while (std::getline(in, line)) {
            std::string include;
            if (!RE2::PartialMatch(line, any_include, &include)) continue;
            if (RE2::PartialMatch(include, target)) {
                std::string chain = include;
                for (std::string at = current; !at.empty(); at = included_by[at]) chain += " <- " + at;
                found.push_back(chain);
            } else if (fs::is_regular_file(source_root / include) && !included_by.contains(include)) {
                included_by[include] = current;
                pending.push_back(include);
            }
        }
    }
    return found;
}

TEST(ModuleBoundaries, TheLedgersPublicHeadersIncludeNoJsonLibrary) {
    // A caller of the books does not compile the JSON engine with them, not even through another
    // header: the wire form of their records is modules/ledger/wire/, for the routes that send
    // and take them.
    static const RE2 json_library("^(nlohmann/|json/)", bytewise());
    std::vector<std::string> found;
    std::size_t headers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source_root / "modules" / "ledger" / "public")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".hpp") continue;
        ++headers;
        for (auto& chain : includes_reached(fs::relative(entry.path(), source_root).generic_string(), json_library)) {
            found.push_back(std::move(chain));
        }
    }
    EXPECT_GT(headers, 20u) << "the ledger's public headers were not found";
    EXPECT_TRUE(found.empty()) << "ledger public headers that reach a JSON library:\n" << testing::PrintToString(found);
}

TEST(ModuleBoundaries, PublicFacesSpeakOnlyDomainResults) {
    // A caller of another module gets core::DomainResult: database failures arrive as Storage,
    // never as the SQL layer's error, and no failure is a bare text whose kind the caller guesses.
    static const RE2 sql_result(R"(\bsqlite[[:space:]]*::[[:space:]]*Result[[:space:]]*<)", bytewise());
    static const RE2 expected_type(R"(\bstd[[:space:]]*::[[:space:]]*expected[[:space:]]*<)", bytewise());
    // Each match of `pattern` in `text` as its offset and length, in order, as std::sregex_iterator
    // gave them.
    const auto matches = [](const std::string& text, const RE2& pattern) {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        re2::StringPiece match;
        // The whole text stays the context, so that \b still sees the character before `from`.
        for (std::size_t from = 0; pattern.Match(text, from, text.size(), RE2::UNANCHORED, &match, 1);) {
            const auto at = static_cast<std::size_t>(match.data() - text.data());
            found.emplace_back(at, match.size());
            from = at + match.size();
        }
        return found;
    };
    std::vector<std::string> found;
    std::size_t faces = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source_root / "modules")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".hpp" ||
            entry.path().parent_path().filename() != "public") {
            continue;
        }
        ++faces;
        std::ifstream in(entry.path());
        const std::string text = without_comments(std::string(std::istreambuf_iterator<char>(in), {}));
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        const auto report = [&](std::size_t at, std::string_view what) {
            const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
            found.push_back(file + ":" + std::to_string(line) + ": " + std::string(what));
        };
        for (const auto& [at, length] : matches(text, sql_result)) report(at, "sqlite::Result");
        for (const auto& [at, length] : matches(text, expected_type)) {
            const auto arguments = template_arguments(text, at + length - 1);
            if (arguments.size() == 2 && arguments[1] == "std::string") report(at, "std::expected<..., std::string>");
        }
    }
    EXPECT_GT(faces, 20u) << "the public headers were not found";
    EXPECT_TRUE(found.empty()) << "public faces with another result type than core::DomainResult:\n"
                               << testing::PrintToString(found);
}

// The tables as their owners declare them (registry.own_tables in each module.cpp, and the
// shared area's in shared/owned_tables.hpp), read from the one list of modules the server installs.
const std::vector<api::TableOwnership>& declared_tables() { return server::installed_modules().tables(); }

// The migration scripts: the shared history in src/sql/migrations/ and each module's own.
struct MigrationFile {
    std::string path;    // relative to src/, e.g. "modules/ledger/migrations/069_booking_counts.sql"
    std::string module;  // the owning module's folder; "" for the shared history
    std::string text;
};

using test_support::read_file;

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
    static const RE2 create_table(
        R"(create[[:space:]]+table[[:space:]]+(?:if[[:space:]]+not[[:space:]]+exists[[:space:]]+)?["`]?(\w+))",
        bytewise_any_case());
    std::vector<std::string> names;
    re2::StringPiece rest(script);
    for (std::string name; RE2::FindAndConsume(&rest, create_table, &name);) names.push_back(name);
    return names;
}

TEST(ModuleBoundaries, EveryTableInTheSchemaHasExactlyOneDeclaredOwner) {
    std::map<std::string, std::vector<std::string>> owners;  // table -> declaring modules or areas
    for (const api::TableOwnership& table : declared_tables()) {
        // An owner is a module's folder or an area's below the modules (shared), never both.
        const bool module = fs::is_directory(source_root / "modules" / table.module);
        const bool area = table.module != "modules" && fs::is_directory(source_root / table.module);
        EXPECT_NE(module, area) << table.module << " owns " << table.table;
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
    EXPECT_TRUE(unowned.empty()) << "tables of the schema no owner declares (registry.own_tables in its module.cpp):\n"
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

// Whether the line starts, after white space, as a comment of its file's language. A plain test:
// the checks below read every line of the sources, where a pattern per line was most of their time.
bool starts_as_comment(std::string_view line, bool sql) {
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) return false;
    line.remove_prefix(first);
    return sql ? line.starts_with("--") : line.starts_with("//") || line.starts_with("/*") || line.starts_with("*");
}

// The C++ and SQL files under src/ but the migrations, with their comment lines blanked (so a
// match still tells its line), as (path relative to src/, text).
std::vector<std::pair<std::string, std::string>> run_time_sources() {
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
            text += starts_as_comment(line, false) ? std::string() : line;
            text += '\n';
        }
        files.emplace_back(file, std::move(text));
    }
    return files;
}

// The owner whose tables a file under src/ may name: its module's folder for a file of a module,
// else the area's folder it lies in ("shared/settings.cpp": "shared").
std::string owner_of_file(const std::string& file) {
    if (!file.starts_with("modules/")) return file.substr(0, file.find('/'));
    return file.substr(8, file.find('/', 8) - 8);
}

// The statements of `files` (path under src/, text) on a table of `owner_of` (table -> owner)
// whose owner is not the file's, as "file: table".
std::set<std::string> sql_on_others_tables(const std::vector<std::pair<std::string, std::string>>& files,
                                           const std::map<std::string, std::string>& owner_of) {
    std::string names;
    for (const auto& [table, owner] : owner_of) names += (names.empty() ? "" : "|") + table;
    // A statement's keyword and its table may stand on two lines or in two string pieces.
    // RE2: std::regex took seconds a file over the sources.
    const re2::RE2 on_table(R"((?i)\b(?:from|join|into|update|table)(?:\s|")+()" + names + R"()\b)");
    std::set<std::string> found;
    for (const auto& [file, text] : files) {
        const std::string home = owner_of_file(file);
        re2::StringPiece rest(text);
        std::string table;
        while (re2::RE2::FindAndConsume(&rest, on_table, &table)) {
            if (owner_of.at(table) != home) found.insert(file + ": " + table);
        }
    }
    return found;
}

TEST(ModuleBoundaries, TheOwnerCheckTellsAnOwnersSqlFromAnothers) {
    const std::map<std::string, std::string> owner_of = {
        {"settings", "shared"}, {"audit_log", "shared"}, {"relations", "relations"}};
    struct Case {
        std::string file;
        std::string text;
        bool flagged;
    };
    const Case cases[] = {
        {"shared/settings.cpp", R"sql("INSERT INTO settings (company_id, key) VALUES (?1, ?2)")sql", false},
        {"shared/audit_log.cpp", R"sql("SELECT COUNT(*) FROM audit_log a")sql", false},
        {"modules/relations/store.cpp", R"sql("UPDATE relations SET name = ?1")sql", false},
        // Not even the module whose routes serve an area's table may run SQL on it.
        {"modules/settings/store.cpp", R"sql("SELECT key, value FROM settings WHERE company_id = ?1")sql", true},
        {"modules/audit/routes.cpp", "\"SELECT a.id FROM \"\n    \"audit_log a\"", true},
        // An area is no wildcard: only the area that owns the table passes.
        {"server/database.cpp", R"sql("DELETE FROM settings WHERE company_id = ?1")sql", true},
        {"http/request_log.cpp", R"sql("INSERT INTO audit_log (action) VALUES (?1)")sql", true},
        {"shared/mail.cpp", R"sql("SELECT id FROM relations")sql", true},
        // A table name that only begins like a declared one is another table.
        {"modules/relations/store.cpp", R"sql("SELECT * FROM settings_history")sql", false},
    };
    for (const Case& c : cases) {
        const auto found = sql_on_others_tables({{c.file, c.text}}, owner_of);
        EXPECT_EQ(!found.empty(), c.flagged) << c.file << ": " << c.text;
    }
}

TEST(ModuleBoundaries, OnlyTheOwningModuleHasSqlOnItsTables) {
    std::map<std::string, std::string> owner_of;
    for (const api::TableOwnership& table : declared_tables()) owner_of[table.table] = table.module;
    ASSERT_FALSE(owner_of.empty());
    const auto found = sql_on_others_tables(run_time_sources(), owner_of);
    EXPECT_TRUE(found.empty()) << "SQL on another module's tables (go through the owner's public/ face):\n"
                               << testing::PrintToString(found);
}

// The one file whose statements take their table from a name held in a variable: it takes the
// names from the owners' declarations (or, scanning the whole database, from its schema).
constexpr std::string_view statements_from_names = "sql/table_rows.cpp";

// Whether `text` builds a statement from a table name held in a variable: `"... FROM " + table`,
// `"INSERT INTO " + std::string(name)`, `"FROM {}"`, `"PRAGMA table_info(" + name`. The
// statement's table cannot be read off the text, so no owner check can see it.
bool builds_statements_from_names(const std::string& text) {
    // RE2, which reads a whole file in linear time: std::regex took most of a minute over the sources.
    static const re2::RE2 joined(
        R"re((?i)\b(from|join|into|update|(create|alter|drop)\s+table|table_info\()\s*"\s*\+)re");
    static const re2::RE2 formatted(R"(\b(FROM|JOIN|INTO|UPDATE|TABLE)\s+\{\})");
    return re2::RE2::PartialMatch(text, joined) || re2::RE2::PartialMatch(text, formatted);
}

TEST(ModuleBoundaries, TheChecksOfBuiltStatementsKnowTheFormsTheyLookFor) {
    struct Case {
        std::string_view text;
        bool built;
    };
    const Case cases[] = {
        {R"c(pool.query("SELECT COUNT(*) FROM " + table);)c", true},
        {R"c(pool.execute("DELETE FROM " + std::string(table) + " WHERE company_id = ?1", id);)c", true},
        {R"c(db.execute("INSERT INTO " + name + " (a) VALUES (?1)", a);)c", true},
        {R"c(db.execute("update " + name + " SET a = 1");)c", true},
        {R"c(db.execute("SELECT 1 FROM t JOIN " + other);)c", true},
        {R"c(db.execute("DROP TABLE " + name);)c", true},
        {R"c(db.query("PRAGMA table_info(" + quoted(name) + ")");)c", true},
        {R"c(db.query("PRAGMA " + schema + ".table_info(" + name + ")");)c", true},
        {R"c(fmt::format("SELECT * FROM {} WHERE id = ?1", table);)c", true},
        {R"c(pool.query("SELECT a FROM t WHERE id IN (" + placeholders(3) + ")");)c", false},
        {R"c(pool.query(std::string(columns) + "WHERE scope='global'");)c", false},
        {R"c(connection.query_optional("PRAGMA " + std::string(name));)c", false},
        {R"c(core::log::warn(target, "Login attempt for {} from {}", name, address);)c", false},
        {R"c(pool.query("SELECT name FROM pragma_table_info(?1)", table);)c", false},
        {R"c(db.execute("DROP INDEX " + quoted(index.name));)c", false},
    };
    for (const Case& c : cases) EXPECT_EQ(builds_statements_from_names(std::string(c.text)), c.built) << c.text;
}

TEST(ModuleBoundaries, StatementsBuiltFromTableNamesStayInTheOnePlace) {
    std::vector<std::string> found;
    bool one_place_seen = false;
    for (const auto& [file, text] : run_time_sources()) {
        if (file == statements_from_names) {
            one_place_seen = builds_statements_from_names(text);
            continue;
        }
        if (builds_statements_from_names(text)) found.push_back(file);
    }
    EXPECT_TRUE(found.empty()) << "statements built from table names outside " << statements_from_names
                               << " (use storage_sqlite::table_rows, or name the table in the statement):\n"
                               << testing::PrintToString(found);
    EXPECT_TRUE(one_place_seen) << statements_from_names << " was not found, or builds no statement any more";
}

TEST(ModuleBoundaries, TheOwnersTableOfTheArchitectureNotesMatchesTheDeclarations) {
    // docs/architecture.md, "Who owns which tables": one row per module, its tables in
    // declaration order.
    std::map<std::string, std::vector<std::string>> declared;
    for (const api::TableOwnership& table : declared_tables()) declared[table.module].push_back(table.table);
    std::ifstream in(fs::path(CORVANTA_SOURCE_DIR) / "docs" / "architecture.md");
    ASSERT_TRUE(in) << "docs/architecture.md";
    static const RE2 row(R"(^\| `(\w+)` \| ([^|]*) \|)", bytewise());
    static const RE2 name(R"(`(\w+)`)", bytewise());
    std::map<std::string, std::vector<std::string>> documented;
    bool in_section = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) in_section = line == "### Who owns which tables";
        std::string module, tables;
        if (!in_section || !RE2::PartialMatch(line, row, &module, &tables)) continue;
        auto& listed = documented[module];
        re2::StringPiece rest(tables);
        for (std::string table; RE2::FindAndConsume(&rest, name, &table);) listed.push_back(table);
    }
    EXPECT_EQ(documented, declared);
}

// Every reader of the current time goes through core::clock so that a test can fix it: SQL gets
// the moment bound (core::clock::now_sql_text() keeps datetime('now')'s stored form) and never asks
// SQLite for it. The migration scripts (column DEFAULTs in the schema's history) are left out.
// RE2, as the other checks that read every line of the sources: std::regex was most of their time.
bool sql_reads_the_clock(std::string_view line) {
    static const re2::RE2 now_in_sql(R"((?i)'now'|\bcurrent_(timestamp|date|time)\b)");
    return re2::RE2::PartialMatch(line, now_in_sql);
}

// Direct reads of a wall clock; steady_clock (durations, time-outs) is not one.
bool reads_a_wall_clock(std::string_view line) {
    static const re2::RE2 wall_clock(
        R"(\b(system|high_resolution|utc|tai|gps|file)_clock::now\b|\bstd::time\s*\(|)"
        R"((^|[^\w.>])(::)?time\s*\(\s*(nullptr|NULL|0)?\s*\)|\bgettimeofday\s*\(|\bclock_gettime\s*\(\s*CLOCK_)");
    return re2::RE2::PartialMatch(line, wall_clock);
}

TEST(ModuleBoundaries, TheClockChecksKnowTheFormsTheyLookFor) {
    struct Case {
        std::string_view line;
        bool sql;
        bool wall;
    };
    const Case cases[] = {
        {R"sql(    "UPDATE t SET at = datetime('now') WHERE id = ?1",)sql", true, false},
        {R"sql(    "AND end_date < date('now', 'start of month', '-1 month')",)sql", true, false},
        {R"sql(    "processed_at >= DATETIME('NOW','-7 days')",)sql", true, false},
        {R"sql(    "INSERT INTO t (at) VALUES (CURRENT_TIMESTAMP)",)sql", true, false},
        {R"sql(    "SELECT strftime('%s', 'now')",)sql", true, false},
        {R"sql(    "UPDATE t SET at = ?2, since = datetime(?3, '-7 days')",)sql", false, false},
        {"    const auto at = std::chrono::system_clock::now();", false, true},
        {"    auto t = system_clock::now().time_since_epoch();", false, true},
        {"    const std::time_t now = std::time(nullptr);", false, true},
        {"    const std::time_t now = time(nullptr);", false, true},
        {"    const std::time_t now = ::time(NULL);", false, true},
        {"    gettimeofday(&tv, nullptr);", false, true},
        {"    clock_gettime(CLOCK_REALTIME, &ts);", false, true},
        {"    const auto started = std::chrono::steady_clock::now();", false, false},
        {"    const auto at = core::clock::now();", false, false},
        {"    const auto mtime = entry.last_write_time();", false, false},
        {"    return now_time(tm);", false, false},
        {"    std::chrono::system_clock::time_point expires;", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sql_reads_the_clock(c.line), c.sql) << c.line;
        EXPECT_EQ(reads_a_wall_clock(c.line), c.wall) << c.line;
    }
}

// Lines of the C++ and SQL files under src/ that `matches` flags, outside comments and the files
// `skipped` names, as "file:line: text".
template <class Skip, class Match>
std::vector<std::string> lines_flagged(Skip skipped, Match matches) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".sql")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        if (skipped(file)) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (starts_as_comment(line, extension == ".sql") || !matches(line)) continue;
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

// Record members named as money that still hold text, as "file: Struct.member". Each has its
// reason: a request text that is judged where the whole request cannot be refused for it (a
// member whose handler only words a refusal of its own is a decimal `.refused_as` that refusal),
// outside text (file rows and forms), a text kept and answered as the client wrote it, or stored
// texts a reader judges by its own rule. Nothing new joins this list: a new money member is a
// core::Decimal.
constexpr std::string_view money_kept_as_text[] = {
    // Request texts judged where the whole request cannot be refused for them.
    // A bank line's amount and its splits are read as the line books: the lines before it stay
    // booked and the refusal names them, and a split's by its place in the list.
    "modules/bank/records.hpp: BookEntrySplit.amount",
    "modules/bank/records.hpp: BookEntry.amount",
    // A batch row whose amount does not read fails alone in the answer; the other rows book.
    "modules/journal/rules.hpp: BatchRow.amount",
    // The month is judged first: a month out of range is refused with the month even when the
    // amount does not read; in a bulk save a blank amount removes the month's budget, and a cell
    // of a month out of range is passed over unread.
    "modules/budgets/records.hpp: UpsertBody.amount",
    "modules/budgets/records.hpp: BulkItem.amount",
    // Read only when no mutation amount is given: a body with one books it whatever this says.
    "modules/annual_report/figures_records.hpp: BookInventoryMutationBody.target_closing_balance",
    // An amount filter that does not read filters nothing, as it always has.
    "modules/bank/records.hpp: OpenItemsQuery.amount",
    // Worksheet figures that only decorate a PDF, as the client worked them out.
    "modules/vat/records.hpp: SuppletiePdfBody.total_aangegeven",
    "modules/vat/records.hpp: SuppletiePdfBody.total_correct",
    "modules/vat/records.hpp: SuppletiePdfBody.total_verschil",
    // Outside text: imported rows, a captured form, a template's stored lines.
    "modules/journal/rules.hpp: ImportLine.debit",
    "modules/journal/rules.hpp: ImportLine.credit",
    "modules/mobile_capture/capture.hpp: CaptureForm.amount",
    // The capture's answer gives the form's amount back as the client wrote it.
    "modules/mobile_capture/routes.cpp: CaptureAnswer.amount",
    "modules/templates/records.hpp: TemplateLine.amount",
    // Stored and answered as the client wrote it: the matcher reads the bounds leniently, the
    // Stripe settings keep the text, and a profit share is saved and listed in one record whose
    // list answers the stored text (a configuration import stores it unchecked).
    "modules/bank_rules/records.hpp: RulePayload.amount_min",
    "modules/bank_rules/records.hpp: RulePayload.amount_max",
    "modules/bank_rules/records.hpp: RuleRow.amount_min",
    "modules/bank_rules/records.hpp: RuleRow.amount_max",
    "modules/integrations/public/integrations.hpp: StripeBookingConfig.default_revenue",
    "modules/annual_report/figures_records.hpp: ProfitShareRow.fixed_interest_amount",
    // The integrity check reads every line's stored text by its own rule and reports what the
    // texts add up to; it runs over every company in the background, where a line that stopped
    // the read would leave the company without a figure.
    "modules/ledger/public/reads.hpp: StoredSide.amount",
    // The integrity status shows the recorded imbalance as stored: a stored text that is no
    // number is shown as it is and counts as balanced.
    "modules/integrity/routes.cpp: IntegrityStatus.off_amount",
};

// Record members named as money held in a binary floating type, whose sums and roundings are
// not the books'. Nothing new joins this list either.
constexpr std::string_view money_kept_as_floating[] = {
    // A threshold of the report's stored configuration, a JSON number the client wrote and gets
    // back as it wrote it; the engine makes a decimal of it before it compares an amount.
    "modules/custom_reports/public/config.hpp: InsightConfig.amount_threshold",
};

// Whether `name` says its member holds money.
bool named_as_money(const std::string& name) {
    static const RE2 money_name(
        R"((^|_)(amount|amounts|total|totals|balance|price|margin|net|gross|debit|credit|cost|costs|fee|fees|revenue|)"
        R"(turnover|vat|tax|saldo|budget|residual_value)(_|$))",
        bytewise());
    // Names that say what the money is about, not an amount: accounts, codes, sides, modes.
    static const RE2 not_money(
        R"(account|debit_credit|credit_debit|_code$|code_|_id$|_ident|_mode$|_date$|country|description|_name$|)"
        R"(_type$|_status|_module|_key|_count|_number|_pct$|_text$|_label|_kind|_rule|_method|_format)",
        bytewise());
    return RE2::PartialMatch(name, money_name) && !RE2::PartialMatch(name, not_money);
}

// Members of the structs declared in `text` (headers and sources alike: a record a .cpp keeps
// for its own answer or rows is a record too) whose declaration matches `member` (its first group
// the names) and whose names say they hold money, as "<file>: Struct.member". Only the struct's
// own members count, not the locals of a function defined in it nor anything outside a struct.
std::set<std::string> money_members_in(const std::string& file, std::istream& text, const RE2& member) {
    static const RE2 struct_head(R"(^[[:space:]]*struct[[:space:]]+(\w+)[^;]*$)", bytewise());
    struct Open {
        std::string name;
        int depth;  // the brace depth outside the struct's body
    };
    std::vector<Open> open;
    std::set<std::string> found;
    int depth = 0;
    std::string line;
    while (std::getline(text, line)) {
        std::string head, declared;
        // A struct's head, its body opening on this line or the next.
        if (RE2::PartialMatch(line, struct_head, &head)) open.push_back({head, depth});
        if (!open.empty() && depth == open.back().depth + 1 && RE2::PartialMatch(line, member, &declared)) {
            std::stringstream names(declared);
            for (std::string name; std::getline(names, name, ',');) {
                name.erase(0, name.find_first_not_of(' '));
                name.erase(name.find_last_not_of(' ') + 1);
                if (named_as_money(name)) found.insert(file + ": " + open.back().name + "." + name);
            }
        }
        depth += static_cast<int>(std::ranges::count(line, '{')) - static_cast<int>(std::ranges::count(line, '}'));
        // A closed body ends its struct; a head whose body has not opened yet stays.
        while (!open.empty() && depth <= open.back().depth && line.find('}') != std::string::npos) open.pop_back();
    }
    return found;
}

// The money members of every record in src/modules/ and src/shared/ whose declaration matches
// `member`, as "file: Struct.member".
std::set<std::string> money_members(const RE2& member) {
    std::set<std::string> found;
    for (const std::string_view area : {"modules", "shared"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source_root / area)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".hpp" && extension != ".cpp")) continue;
            std::ifstream in(entry.path());
            found.merge(money_members_in(fs::relative(entry.path(), source_root).generic_string(), in, member));
        }
    }
    return found;
}

// Text members of the records whose names say they hold money.
const RE2& text_member() {
    static const RE2 member(
        R"(^[[:space:]]*(?:std::string|std::optional<std::string>|json::Tristate<std::string>)[[:space:]]+)"
        R"((\w+(?:[[:space:]]*,[[:space:]]*\w+)*)[[:space:]]*(?:=[^;]*)?;)",
        bytewise());
    return member;
}

// Binary floating members of the records whose names say they hold money.
const RE2& floating_member() {
    static const RE2 member(R"(^[[:space:]]*(?:double|float|std::optional<(?:double|float)>)[[:space:]]+)"
                            R"((\w+(?:[[:space:]]*,[[:space:]]*\w+)*)[[:space:]]*(?:=[^;]*)?;)",
                            bytewise());
    return member;
}

TEST(ModuleBoundaries, TheMoneyCheckReadsRecordsWhereverTheyAreDeclared) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"a member of a struct in a source",
         "namespace {\nstruct Answer {\n    std::string amount;\n};\n}\n",
         {"x.cpp: Answer.amount"}},
        {"a body opening on the next line",
         "struct Answer\n{\n    std::optional<std::string> total_net;\n};\n",
         {"x.cpp: Answer.total_net"}},
        {"a nested struct and the one around it",
         "struct Outer {\n    struct Inner {\n        std::string price;\n    };\n    std::string fee;\n};\n",
         {"x.cpp: Inner.price", "x.cpp: Outer.fee"}},
        {"a local of a function and one of a method",
         "std::string amount = \"1\";\nvoid f() {\n    std::string total;\n}\nstruct Row {\n"
         "    int count = 0;\n    void g() {\n        std::string amount;\n    }\n};\n",
         {}},
        {"names that are about money, not money",
         "struct Line {\n    std::string account_id, amount_text;\n    std::string vat_code;\n};\n",
         {}},
        {"a member after a struct that closed", "struct A {\n    int x;\n};\nstd::string debit;\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream text(c.text);
        const auto found = money_members_in("x.cpp", text, text_member());
        EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), c.found);
    }
    std::istringstream floating("struct Config {\n    double amount_threshold = 100.0;\n    float ratio;\n};\n");
    EXPECT_EQ(money_members_in("x.hpp", floating, floating_member()),
              std::set<std::string>{"x.hpp: Config.amount_threshold"});
}

TEST(ModuleBoundaries, NoStatementAsksSqliteForTheCurrentTime) {
    const auto found =
        lines_flagged([](const std::string& file) { return file.find("migrations/") != std::string::npos; },
                      [](const std::string& line) { return sql_reads_the_clock(line); });
    EXPECT_TRUE(found.empty()) << "SQL reading the clock instead of a bound core::clock moment:\n"
                               << testing::PrintToString(found);
}

TEST(ModuleBoundaries, OnlyTheClockReadsTheWallClock) {
    const auto found = lines_flagged([](const std::string& file) { return file.starts_with("core/clock."); },
                                     [](const std::string& line) { return reads_a_wall_clock(line); });
    EXPECT_TRUE(found.empty()) << "wall-clock reads outside core::clock:\n" << testing::PrintToString(found);
}

TEST(ModuleBoundaries, RecordsHoldMoneyAsDecimals) {
    struct Kind {
        const char* held_as;
        const RE2& member;
        std::span<const std::string_view> kept;
    };
    const Kind kinds[] = {{"text", text_member(), money_kept_as_text},
                          {"a binary floating number", floating_member(), money_kept_as_floating}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.held_as);
        const std::set<std::string> found = money_members(kind.member);
        const std::set<std::string> allowed(kind.kept.begin(), kind.kept.end());
        std::vector<std::string> unexpected;
        std::vector<std::string> stale;
        for (const auto& member : found) {
            if (!allowed.contains(member)) unexpected.push_back(member);
        }
        for (const auto& member : allowed) {
            if (!found.contains(member)) stale.push_back(member);
        }
        EXPECT_TRUE(unexpected.empty()) << "money held as " << kind.held_as << " (make it a core::Decimal):\n"
                                        << testing::PrintToString(unexpected);
        // An entry whose member became a decimal, or went, leaves the list with it.
        EXPECT_TRUE(stale.empty()) << "listed but no longer found:\n" << testing::PrintToString(stale);
    }
}

// The limiters a module may still call by hand, each for a count a route's declared limit
// (api::Route::rate_limited: per caller and scope, before the handler) cannot express.
constexpr std::string_view hand_counted_limits[] = {
    // Logins and password resets count per client address and per user name, and a successful
    // login resets both counts.
    "modules/auth/routes.cpp",
    "modules/auth/password_reset_routes.cpp",
    // Starts of a single sign-on count per client address, before any caller is known, and the
    // first refusal of a window is logged.
    "modules/sso/pending_logins.hpp",
    "modules/sso/pending_logins.cpp",
    "modules/sso/routes.cpp",
    // Budget alerts count the mails sent per company: previews, and alerts refused for their
    // recipient, use up none.
    "modules/budgets/routes.cpp",
};

TEST(ModuleBoundaries, RateLimitsAreDeclaredOnTheRoutes) {
    // A limiter called by hand is one a new route forgets, or calls without the null check.
    static const re2::RE2 limiter_call(
        R"(\b(RateLimiter|rate_limit_identity|scoped_key|(action|test_mail|login)_limiter)\b|)"
        R"(\b(check_and_record|try_attempt|record_attempt|withdraw_attempt|first_refusal)(_at)?\s*\()");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root / "modules")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        if (std::ranges::find(hand_counted_limits, file) != std::end(hand_counted_limits)) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (starts_as_comment(line, false) || !re2::RE2::PartialMatch(line, limiter_call)) continue;
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_TRUE(found.empty()) << "limiters called by hand; declare the limit on the route instead:\n"
                               << testing::PrintToString(found);
    for (const std::string_view file : hand_counted_limits) {
        EXPECT_TRUE(fs::exists(source_root / file)) << file << " is gone: take it off the list";
    }
}

}  // namespace
