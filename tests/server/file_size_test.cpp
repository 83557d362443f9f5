// The length of the source files, read from the tree: no file of code under src/, tests/, bench/
// or fuzz/ grows past a thousand lines; one that would is split by concern first. Generated
// sources are the exception, named one by one below. Data (route case files, fixtures, corpora)
// is not code and is not counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path project_root = fs::path(CORVANTA_SOURCE_DIR);

constexpr std::size_t max_lines = 1000;
constexpr std::array<std::string_view, 4> scanned_trees{"src", "tests", "bench", "fuzz"};
constexpr std::array<std::string_view, 7> code_extensions{".cpp", ".hpp", ".h", ".cc", ".c", ".py", ".sql"};

// Generated sources kept in the tree, as paths from the project root: a tool writes them, and they
// are as long as it makes them. None at present: the build writes what it generates (the module
// list, the embedded migration scripts and chart templates) into the build folder.
constexpr std::array<std::string_view, 0> generated_sources{};

// Returns the number of lines of the file at `path` (a last line without a line break counts).
std::size_t line_count(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

bool is_code(const fs::path& path) {
    const std::string extension = path.extension().string();
    return std::ranges::find(code_extensions, extension) != code_extensions.end();
}

bool is_generated(const std::string& relative) {
    return std::ranges::find(generated_sources, relative) != generated_sources.end();
}

TEST(FileSize, NoSourceFileIsLongerThanAThousandLines) {
    std::vector<std::string> scanned;
    std::vector<std::string> too_long;
    for (const std::string_view tree : scanned_trees) {
        const fs::path root = project_root / tree;
        ASSERT_TRUE(fs::is_directory(root)) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || !is_code(entry.path())) continue;
            const std::string relative = fs::relative(entry.path(), project_root).generic_string();
            scanned.push_back(relative);
            if (is_generated(relative)) continue;
            if (const std::size_t lines = line_count(entry.path()); lines > max_lines) {
                too_long.push_back(relative + ": " + std::to_string(lines) + " lines");
            }
        }
    }
    // A scan that missed the tree (a wrong root, an extension not matched) would pass on nothing.
    EXPECT_NE(std::ranges::find(scanned, "tests/server/file_size_test.cpp"), scanned.end())
        << "the scan did not see this test's own file";
    EXPECT_TRUE(too_long.empty()) << "source files over " << max_lines << " lines; split them by concern:\n"
                                  << testing::PrintToString(too_long);
    // An exception for a file that is gone, or was never scanned, would hide the next one of that name.
    for (const std::string_view listed : generated_sources) {
        EXPECT_NE(std::ranges::find(scanned, listed), scanned.end())
            << "listed as generated, not in the tree: " << listed;
    }
}

}  // namespace
