#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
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

// A mapped block given back serves the next block of its length, whole, and no other length.
TEST(LargeBlocks, AGivenBackBlockServesTheNextBlockOfItsLength) {
    const std::size_t bytes = 3 * core::large_block_bytes;
    auto* first = static_cast<unsigned char*>(core::allocate_block(bytes));
    std::memset(first, 0x11, bytes);
    core::free_block(first, bytes);
    auto* other = core::allocate_block(5 * core::large_block_bytes);
    EXPECT_NE(other, first);
    // A length that rounds up to the same whole huge pages is the same length.
    auto* again = static_cast<unsigned char*>(core::allocate_block(bytes - 100));
    EXPECT_EQ(again, first);
    for (std::size_t at = 0; at < bytes; at += 4096) again[at] = 0x22;
    again[bytes - 1] = 0x33;
    EXPECT_EQ(again[bytes - 1], 0x33);
    core::free_block(again, bytes - 100);
    core::free_block(other, 5 * core::large_block_bytes);
}

// However many blocks are given back, only held_block_bytes of them stay mapped, the ones given
// back last; a block beyond the limit on its own is not kept at all.
TEST(LargeBlocks, TheBlocksKeptForReuseStayWithinTheLimit) {
    const std::size_t limit = core::held_block_bytes;
    const std::size_t part = limit / 3 + core::large_block_bytes;
    std::vector<void*> blocks;
    for (std::size_t length : {part, part + core::large_block_bytes, part + 2 * core::large_block_bytes}) {
        blocks.push_back(core::allocate_block(length));
    }
    core::free_block(blocks[0], part);
    core::free_block(blocks[1], part + core::large_block_bytes);
    core::free_block(blocks[2], part + 2 * core::large_block_bytes);
    EXPECT_LE(core::held_block_total(), limit);
    EXPECT_GE(core::held_block_total(), part + 2 * core::large_block_bytes);
    // The last one given back is kept; the first, the oldest, made room.
    EXPECT_EQ(core::allocate_block(part + 2 * core::large_block_bytes), blocks[2]);
    core::free_block(blocks[2], part + 2 * core::large_block_bytes);

    const std::size_t held = core::held_block_total();
    void* beyond = core::allocate_block(limit + core::large_block_bytes);
    core::free_block(beyond, limit + core::large_block_bytes);
    EXPECT_EQ(core::held_block_total(), held);
}

// Threads taking and giving back blocks of one length at once each get a block of their own: a
// block handed to two of them shows the other's bytes.
TEST(LargeBlocks, ThreadsSharingTheKeptBlocksNeverShareABlock) {
    constexpr int threads = 6;
    constexpr int rounds = 40;
    const std::size_t bytes = core::large_block_bytes;
    std::vector<int> mixed(threads, 0);
    std::vector<std::thread> running;
    for (int thread = 0; thread < threads; ++thread) {
        running.emplace_back([&, thread] {
            const auto mark = static_cast<unsigned char>(thread + 1);
            for (int round = 0; round < rounds; ++round) {
                auto* block = static_cast<unsigned char*>(core::allocate_block(bytes));
                for (std::size_t at = 0; at < bytes; at += 512) block[at] = mark;
                std::this_thread::yield();
                for (std::size_t at = 0; at < bytes; at += 512) mixed[thread] += block[at] != mark ? 1 : 0;
                core::free_block(block, bytes);
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    for (int thread = 0; thread < threads; ++thread) EXPECT_EQ(mixed[thread], 0) << "thread " << thread;
}

TEST(LargeBlocks, ASizeBeyondMemoryFailsAsOperatorNewDoes) {
    core::LargeBlockAllocator<std::uint64_t> allocator;
    EXPECT_THROW((void)allocator.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_array_new_length);
    EXPECT_THROW((void)core::allocate_block(std::numeric_limits<std::size_t>::max() - 4096), std::bad_alloc);
    EXPECT_THROW((void)core::allocate_block(std::size_t{1} << 62), std::bad_alloc);
}

}  // namespace
