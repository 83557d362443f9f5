#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/large_blocks.hpp"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Every byte of a block is the caller's, at either side of the size where blocks are mapped
// apart and at sizes that are no multiple of a huge page: a mapping cut one page short, or its
// slack unmapped on the wrong side, faults at the last bytes.
TEST(LargeBlocks, EveryByteOfABlockCanBeWrittenAndReadBack) {
    const std::size_t threshold = core::large_block_bytes;
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, threshold - 1, threshold, threshold + 1,
                                    2 * threshold + 12'345, 37 * mib}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(core::allocate_block(bytes));
        ASSERT_NE(block, nullptr);
        const std::size_t alignment = bytes >= threshold ? 2 * mib : __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
        for (std::size_t at = 0; at < bytes; at += 4096) block[at] = static_cast<unsigned char>(at / 4096);
        for (std::size_t at = 0; at < bytes; at += 4096) {
            ASSERT_EQ(block[at], static_cast<unsigned char>(at / 4096)) << "at " << at;
        }
        block[bytes - 1] = 0xA5;
        EXPECT_EQ(block[bytes - 1], 0xA5);
        core::free_block(block, bytes);
    }
}

// A list that grows from operator new's blocks into mapped ones, and shrinks back, keeps its
// items: each old block is given back the way it was taken.
TEST(LargeBlocks, AListKeepsItsItemsAsItGrowsPastTheMappedSizeAndShrinks) {
    core::LargeVector<std::uint64_t> list;
    const std::size_t count = 3 * core::large_block_bytes / sizeof(std::uint64_t);
    for (std::size_t at = 0; at < count; ++at) list.push_back(at * 2'654'435'761u);
    for (std::size_t at = 0; at < count; ++at) ASSERT_EQ(list[at], at * 2'654'435'761u) << "at " << at;
    list.resize(1000);
    list.shrink_to_fit();
    for (std::size_t at = 0; at < list.size(); ++at) ASSERT_EQ(list[at], at * 2'654'435'761u);
    auto copy = list;
    EXPECT_EQ(copy, list);
}

TEST(LargeBlocks, ASizeBeyondMemoryFailsAsOperatorNewDoes) {
    core::LargeBlockAllocator<std::uint64_t> allocator;
    EXPECT_THROW((void)allocator.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_array_new_length);
    EXPECT_THROW((void)core::allocate_block(std::numeric_limits<std::size_t>::max() - 4096), std::bad_alloc);
    EXPECT_THROW((void)core::allocate_block(std::size_t{1} << 62), std::bad_alloc);
}

}  // namespace
