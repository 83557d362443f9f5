// The arrows between the server and the modules, read from the source tree: modules never reach
// up into src/server/, the server knows no module's routes, a module that declares routes
// registers them from its own module.cpp, nothing reaches past another module's public face, a
// public face returns core::DomainResult, and only a table's owning module has SQL on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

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

TEST(ModuleBoundaries, PublicFacesSpeakOnlyDomainResults) {
    // A caller of another module gets core::DomainResult: database failures arrive as Storage,
    // never as the SQL layer's error, and no failure is a bare text whose kind the caller guesses.
    static const std::regex sql_result(R"(\bsqlite\s*::\s*Result\s*<)");
    static const std::regex expected_type(R"(\bstd\s*::\s*expected\s*<)");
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
        for (auto it = std::sregex_iterator(text.begin(), text.end(), sql_result); it != std::sregex_iterator(); ++it) {
            report(static_cast<std::size_t>(it->position()), "sqlite::Result");
        }
        for (auto it = std::sregex_iterator(text.begin(), text.end(), expected_type); it != std::sregex_iterator();
             ++it) {
            const auto at = static_cast<std::size_t>(it->position());
            const auto arguments = template_arguments(text, at + static_cast<std::size_t>(it->length()) - 1);
            if (arguments.size() == 2 && arguments[1] == "std::string") report(at, "std::expected<..., std::string>");
        }
    }
    EXPECT_GT(faces, 20u) << "the public headers were not found";
    EXPECT_TRUE(found.empty()) << "public faces with another result type than core::DomainResult:\n"
                               << testing::PrintToString(found);
}

// Tables whose every run-time statement lives in the one module that owns them; the migration
// scripts (the schema's history) create them and are left out.
struct TableOwner {
    std::string_view module;  // the folder under src/modules/
    std::string_view tables;  // alternatives of a regex
};

constexpr TableOwner table_owners[] = {
    {"ledger", "transaction_lines|transactions|booking_counts|ledger_accounts|journals|fiscal_periods"},
    {"chart", "account_suggestion_rules|account_exclusion_rules"},
};

// Lines of `.cpp`, `.hpp` and `.sql` files outside the owner's folder and the migrations with a
// statement naming one of its tables, as "file:line: text".
std::vector<std::string> sql_outside_owner(const TableOwner& owner) {
    const std::regex owned_sql(R"((from|join|into|update|table)\s+()" + std::string(owner.tables) + R"()\b)",
                               std::regex::icase);
    static const std::regex comment_line(R"(^\s*(//|\*|/\*))");
    const std::string home = "modules/" + std::string(owner.module) + "/";
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".sql")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        if (file.starts_with(home) || file.starts_with("sql/migrations/")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, comment_line) || !std::regex_search(line, owned_sql)) continue;
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

TEST(ModuleBoundaries, OnlyTheOwningModuleHasSqlOnItsTables) {
    // The ledger's are the books; the chart's are the account rules, which the annual report
    // reads and imports only through the chart's public face.
    for (const TableOwner& owner : table_owners) {
        ASSERT_TRUE(fs::is_directory(source_root / "modules" / owner.module)) << owner.module;
        const auto found = sql_outside_owner(owner);
        EXPECT_TRUE(found.empty()) << "SQL on the tables of " << owner.module << " outside it:\n"
                                   << testing::PrintToString(found);
    }
}

}  // namespace
