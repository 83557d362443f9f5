#pragma once
// Readers of the values tests write as text, and of the files they check, shared so that every
// test reads them the same way.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace test_support {

// The amount the text spells; a mistyped amount throws instead of reading as another one.
[[nodiscard]] inline core::Decimal dec(std::string_view text) { return core::Decimal::parse(text).value(); }

// The date of the year, month and day; an impossible date throws.
[[nodiscard]] inline core::Date ymd(int year, unsigned month, unsigned day) {
    return core::Date::from_ymd(year, month, day).value();
}

// The file's bytes as they are stored; empty when it cannot be opened.
[[nodiscard]] inline std::string read_file(const std::filesystem::path& path) {
    // In blocks: a character at a time through the stream's iterator is most of a sanitized test's
    // time when the file is a year's audit file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    return std::move(whole).str();
}

// The tree of sources the checks of the code read.
inline const std::filesystem::path source_root = std::filesystem::path(CORVANTA_SOURCE_DIR) / "src";

}  // namespace test_support
