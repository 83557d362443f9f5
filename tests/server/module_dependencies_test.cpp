// The modules' dependencies as CMakeLists.txt declares them (the corvanta_module() lines): no
// chain of them is longer than seven modules, so the stack stays shallow (a helper in the wrong
// module shows as a long chain), and docs/architecture.md lists every module's dependencies as
// declared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;

// Each module's module dependencies (the DEPS named corvanta_module_<name>), sorted.
using Graph = std::map<std::string, std::vector<std::string>>;

// The longest chain of modules tolerated, counting the modules (a -> b -> c is 3).
constexpr std::size_t longest_allowed_chain = 7;

const fs::path source_dir{CORVANTA_SOURCE_DIR};

using test_support::read_file;

// Reads every corvanta_module(<name> DEPS ...) call of a CMakeLists.txt text, over as many lines
// as it takes; comments are left out, targets other than modules ignored.
Graph module_graph(const std::string& cmake) {
    static const std::regex comment("#[^\n]*");
    static const std::regex call(R"(\bcorvanta_module\(\s*(\w+)([^)]*)\))");
    static const std::regex dependency(R"(\bcorvanta_module_(\w+)\b)");
    const std::string text = std::regex_replace(cmake, comment, "");
    Graph graph;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
        const std::string arguments = (*it)[2].str();
        auto& dependencies = graph[(*it)[1].str()];
        for (auto d = std::sregex_iterator(arguments.begin(), arguments.end(), dependency); d != std::sregex_iterator();
             ++d) {
            dependencies.push_back((*d)[1].str());
        }
        std::sort(dependencies.begin(), dependencies.end());
        dependencies.erase(std::unique(dependencies.begin(), dependencies.end()), dependencies.end());
    }
    return graph;
}

// The longest chain of dependencies, first module first; or the modules of a cycle, the first
// one repeated at the end (`cycle` set). Among chains of one length the first in name order.
struct Chain {
    std::vector<std::string> modules;
    bool cycle = false;
};

class ChainSearch {
public:
    explicit ChainSearch(const Graph& graph) : graph_(graph) {}

    Chain longest() {
        Chain best;
        for (const auto& [name, dependencies] : graph_) {
            auto found = from(name);
            if (!found) return Chain{cycle_, true};
            if (found->size() > best.modules.size()) best.modules = *found;
        }
        return best;
    }

private:
    // The longest chain starting at `name`; nullopt when a cycle was met (then in cycle_).
    std::optional<std::vector<std::string>> from(const std::string& name) {
        if (auto known = done_.find(name); known != done_.end()) return known->second;
        if (auto open = std::find(path_.begin(), path_.end(), name); open != path_.end()) {
            cycle_.assign(open, path_.end());
            cycle_.push_back(name);
            return std::nullopt;
        }
        path_.push_back(name);
        std::vector<std::string> best;
        // A dependency without a corvanta_module() line of its own (not yet declared) ends a chain.
        if (auto node = graph_.find(name); node != graph_.end()) {
            for (const std::string& dependency : node->second) {
                auto below = from(dependency);
                if (!below) return std::nullopt;
                if (below->size() > best.size()) best = *below;
            }
        }
        path_.pop_back();
        best.insert(best.begin(), name);
        done_.emplace(name, best);
        return best;
    }

    const Graph& graph_;
    std::map<std::string, std::vector<std::string>> done_;
    std::vector<std::string> path_;
    std::vector<std::string> cycle_;
};

std::string joined(const std::vector<std::string>& names, const std::string& separator) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : separator) + name;
    return out;
}

// The section's list as the graph has it: "- <module>: <dependency>, <dependency>" per module
// in name order, "(none)" for a module that builds on no other.
std::string documented_form(const Graph& graph) {
    std::string out;
    for (const auto& [name, dependencies] : graph) {
        out += "- " + name + ": " + (dependencies.empty() ? "(none)" : joined(dependencies, ", ")) + "\n";
    }
    return out;
}

// The bullet lines of the section headed `heading` of a Markdown text, up to the next heading.
std::string section_bullets(const std::string& markdown, const std::string& heading) {
    std::istringstream in(markdown);
    std::string out;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("#")) inside = line == heading;
        if (inside && line.starts_with("- ")) out += line + "\n";
    }
    return out;
}

struct ChainCase {
    const char* name;
    const char* cmake;
    const char* expected;  // the chain's modules joined by " -> "
    bool cycle;
};

TEST(ModuleDependencies, TheChainSearchReadsTheDeclarationsAndFindsTheLongestChain) {
    const ChainCase cases[] = {
        {"one module alone counts one", "corvanta_module(a DEPS corvanta_http)", "a", false},
        {"modules are counted, not the links between them",
         "corvanta_module(c DEPS corvanta_http)\n"
         "corvanta_module(b DEPS corvanta_module_c)\n"
         "corvanta_module(a DEPS corvanta_module_b)",
         "a -> b -> c", false},
        {"the longer of two ways down is taken",
         "corvanta_module(d DEPS corvanta_http)\n"
         "corvanta_module(c DEPS corvanta_module_d)\n"
         "corvanta_module(b DEPS corvanta_module_c)\n"
         "corvanta_module(a DEPS corvanta_module_d corvanta_module_b)",
         "a -> b -> c -> d", false},
        {"a call over several lines and a dependency declared later are read",
         "corvanta_module(a DEPS corvanta_shared\n  corvanta_module_b\n  PkgConfig::RE2)\n"
         "corvanta_module(b DEPS corvanta_module_c)\ncorvanta_module(c DEPS corvanta_http)",
         "a -> b -> c", false},
        {"areas, imported targets and comments are no modules",
         "# corvanta_module(z DEPS corvanta_module_a)\n"
         "corvanta_area(http DEPS corvanta_shared)\n"
         "corvanta_module(a DEPS corvanta_module_b corvanta_http OpenSSL::SSL)\n"
         "corvanta_module(b DEPS corvanta_shared) # corvanta_module_a",
         "a -> b", false},
        {"a cycle is named instead of a length",
         "corvanta_module(a DEPS corvanta_module_b)\n"
         "corvanta_module(b DEPS corvanta_module_c)\n"
         "corvanta_module(c DEPS corvanta_module_a)",
         "a -> b -> c -> a", true},
    };
    for (const ChainCase& c : cases) {
        const Chain chain = ChainSearch(module_graph(c.cmake)).longest();
        EXPECT_EQ(joined(chain.modules, " -> "), c.expected) << c.name;
        EXPECT_EQ(chain.cycle, c.cycle) << c.name;
    }
}

TEST(ModuleDependencies, TheDocumentedFormListsEveryModuleInNameOrder) {
    const Graph graph = module_graph(
        "corvanta_module(bank DEPS corvanta_module_ledger corvanta_module_approvals corvanta_module_ledger)\n"
        "corvanta_module(approvals DEPS corvanta_module_ledger)\ncorvanta_module(ledger DEPS corvanta_http)");
    EXPECT_EQ(documented_form(graph), "- approvals: ledger\n- bank: approvals, ledger\n- ledger: (none)\n");
    const std::string markdown =
        "## Module dependencies\nText.\n\n- a: b\n- b: (none)\n\n## Next\n- c: d\n### Module dependencies\n- e: f\n";
    EXPECT_EQ(section_bullets(markdown, "## Module dependencies"), "- a: b\n- b: (none)\n");
}

TEST(ModuleDependencies, NoChainOfModulesIsLongerThanSeven) {
    const std::string cmake = read_file(source_dir / "CMakeLists.txt");
    const Graph graph = module_graph(cmake);
    ASSERT_GT(graph.size(), 10u) << "no corvanta_module() lines read from CMakeLists.txt";
    const Chain chain = ChainSearch(graph).longest();
    ASSERT_FALSE(chain.cycle) << "the module dependencies go round: " << joined(chain.modules, " -> ");
    EXPECT_LE(chain.modules.size(), longest_allowed_chain)
        << "a chain of " << chain.modules.size() << " modules: " << joined(chain.modules, " -> ")
        << "\nmove the helper that makes a link to the module that owns its data, or let the owner hand it over "
           "through a hook on the face of the module that needs it";
}

TEST(ModuleDependencies, TheArchitectureNotesListTheDeclaredDependencies) {
    const Graph graph = module_graph(read_file(source_dir / "CMakeLists.txt"));
    const std::string markdown = read_file(source_dir / "docs" / "architecture.md");
    ASSERT_FALSE(markdown.empty()) << "docs/architecture.md";
    EXPECT_EQ(section_bullets(markdown, "## Module dependencies"), documented_form(graph))
        << "the list under \"## Module dependencies\" in docs/architecture.md differs from the corvanta_module() "
           "lines of CMakeLists.txt; the list they declare is:\n"
        << documented_form(graph);
}

}  // namespace
