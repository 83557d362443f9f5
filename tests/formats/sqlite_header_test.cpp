// The length check of a database file against its header: only a file exactly as many whole
// pages long as the header names passes; a stale or missing count cannot vouch for a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/sqlite_header.hpp"

namespace {

using sqlite_header::SizeProblem;

// The defaults describe a header that passes for a file of 3 * 4096 = 12288 bytes, so a case names
// only the fields it changes.
struct Fields {
    std::uint16_t stored_page_size = 4096;
    std::uint32_t change_counter = 7;
    std::uint32_t page_count = 3;
    // Equal to change_counter, which is what lets page_count be believed; the stale case sets 6
    // against 7.
    std::uint32_t valid_for = 7;
};

// Writes the value big-endian, highest byte first: 4096 in two bytes becomes 0x10 0x00. The caller
// must leave room for offset + width bytes, as nothing here grows the vector.
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

std::vector<std::uint8_t> header(const Fields& fields) {
    // 100 bytes is the whole header; the fields not written below stay zero.
    std::vector<std::uint8_t> bytes(100, 0);
    std::copy(sqlite_header::magic.begin(), sqlite_header::magic.end(), bytes.begin());
    put(bytes, 16, fields.stored_page_size, 2);
    put(bytes, 24, fields.change_counter, 4);
    put(bytes, 28, fields.page_count, 4);
    put(bytes, 92, fields.valid_for, 4);
    return bytes;
}

TEST(SqliteHeaderSize, OnlyTheExactNumberOfWholePagesPasses) {
    struct Case {
        const char* what;
        Fields fields;
        std::uint64_t size;
        std::optional<SizeProblem> problem;
    };
    // The bad page sizes come with file sizes that fit them (3000 = 3 * 1000, 768 = 3 * 256), so
    // only the page size itself can be the reason for refusal. Likewise the zero count meets an
    // empty file, which a plain comparison of 0 with 0 would pass.
    const Case cases[] = {
        {"exact", {}, 3 * 4096, std::nullopt},
        {"one byte short", {}, 3 * 4096 - 1, SizeProblem::PartialPage},
        {"sixty-four bytes short", {}, 3 * 4096 - 64, SizeProblem::PartialPage},
        {"one page short", {}, 2 * 4096, SizeProblem::PageCountMismatch},
        {"one page more", {}, 4 * 4096, SizeProblem::PageCountMismatch},
        {"stored 1 is 65536", {.stored_page_size = 1, .page_count = 2}, 2 * 65536, std::nullopt},
        {"smallest page", {.stored_page_size = 512, .page_count = 1}, 512, std::nullopt},
        {"page size not a power of two", {.stored_page_size = 1000}, 3000, SizeProblem::BadPageSize},
        {"page size below 512", {.stored_page_size = 256}, 768, SizeProblem::BadPageSize},
        {"page size zero", {.stored_page_size = 0}, 0, SizeProblem::BadPageSize},
        {"stale count", {.valid_for = 6}, 3 * 4096, SizeProblem::PageCountUnknown},
        {"zero count", {.page_count = 0}, 0, SizeProblem::PageCountUnknown},
    };
    for (const auto& c : cases) {
        auto checked = sqlite_header::check_size(header(c.fields), c.size);
        if (c.problem) {
            // Must stop the test here, since error() may be read only when there is no value.
            ASSERT_FALSE(checked.has_value()) << c.what;
            EXPECT_EQ(checked.error(), *c.problem) << c.what;
        } else {
            EXPECT_TRUE(checked.has_value()) << c.what;
        }
    }
}

TEST(SqliteHeaderSize, NoHeaderIsNoDatabase) {
    auto bytes = header({});
    // Runs while the magic is still intact, so the missing hundredth byte alone causes the
    // refusal.
    EXPECT_EQ(sqlite_header::check_size(std::span(bytes).first(99), 3 * 4096).error(), SizeProblem::NotADatabase);
    bytes[0] = 'X';
    EXPECT_EQ(sqlite_header::check_size(bytes, 3 * 4096).error(), SizeProblem::NotADatabase);
    EXPECT_EQ(sqlite_header::check_size({}, 0).error(), SizeProblem::NotADatabase);
}

}  // namespace
