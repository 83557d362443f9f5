// The arrows between the server and the modules, read from the source tree: modules never reach
// up into src/server/, the server knows no module's routes, a module that declares routes
// registers them from its own module.cpp, nothing reaches past another module's public face, and
// only the ledger has SQL on the books.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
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

TEST(ModuleBoundaries, OnlyTheLedgerHasSqlOnTheBooks) {
    // The schema's history (the migration scripts) creates these tables; every statement that
    // reads or writes them at run time lives in src/modules/ledger/.
    static const std::regex books_sql(
        R"((from|join|into|update|table)\s+(transaction_lines|transactions|booking_counts|ledger_accounts|journals|fiscal_periods)\b)",
        std::regex::icase);
    static const std::regex comment_line(R"(^\s*(//|\*|/\*))");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".sql")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        if (file.starts_with("modules/ledger/") || file.starts_with("sql/migrations/")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, comment_line) || !std::regex_search(line, books_sql)) continue;
            found.push_back(file + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_TRUE(found.empty()) << "SQL on the books outside the ledger:\n" << testing::PrintToString(found);
}

}  // namespace
