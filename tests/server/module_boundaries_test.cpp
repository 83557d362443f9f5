// The arrows between the server and the modules, read from the source tree: modules never reach
// up into src/server/, the server knows no module's routes, a module that declares routes
// registers them from its own module.cpp, nothing reaches past another module's public face,
// only a table's owning module has SQL on it, and rate limits are declared on the routes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
    static const std::regex limiter_call(
        R"(\b(RateLimiter|rate_limit_identity|scoped_key|(action|test_mail|login)_limiter)\b|)"
        R"(\b(check_and_record|try_attempt|record_attempt|withdraw_attempt|first_refusal)(_at)?\s*\()");
    static const std::regex comment_line(R"(^\s*(//|\*|/\*))");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root / "modules")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), source_root).generic_string();
        if (std::ranges::find(hand_counted_limits, file) != std::end(hand_counted_limits)) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, comment_line) || !std::regex_search(line, limiter_call)) continue;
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
