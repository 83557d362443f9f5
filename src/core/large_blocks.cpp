#include "core/large_blocks.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

namespace core {

namespace {

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) { return (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1); }

// Blocks given back, kept mapped for the next list of the same length. A report over a million
// lines builds the same lists on every request, and the kernel zeroed every fresh page of them
// again: about a tenth of the revaluation preview's time at a million lines. Each held block is
// marked free to the kernel, which takes its pages back whenever it needs the memory; until then
// they are reused as they are.
class HeldBlocks {
public:
    // Returns the held block of exactly `length` bytes given back last; null for none.
    void* take(std::size_t length) {
        const std::lock_guard lock(mutex_);
        for (auto at = blocks_.rbegin(); at != blocks_.rend(); ++at) {
            if (at->length != length) continue;
            void* start = at->start;
            held_ -= length;
            blocks_.erase(std::next(at).base());
            return start;
        }
        return nullptr;
    }

    // Holds `start` (`length` bytes), unmapping the oldest held blocks as far as the limit asks; a
    // block longer than the limit is unmapped at once.
    void hold(void* start, std::size_t length) {
        if (length > held_block_bytes) {
            ::munmap(start, length);
            return;
        }
        // Only advice too: where the kernel lacks it, the pages stay until the block is unmapped.
        (void)::madvise(start, length, MADV_FREE);
        const std::lock_guard lock(mutex_);
        while (held_ + length > held_block_bytes) {
            ::munmap(blocks_.front().start, blocks_.front().length);
            held_ -= blocks_.front().length;
            blocks_.erase(blocks_.begin());
        }
        try {
            blocks_.push_back(Held{.start = start, .length = length});
        } catch (const std::bad_alloc&) {
            ::munmap(start, length);  // no room to note it: given back instead
            return;
        }
        held_ += length;
    }

    // Unmaps every held block.
    void release() {
        const std::lock_guard lock(mutex_);
        for (const Held& block : blocks_) ::munmap(block.start, block.length);
        blocks_.clear();
        held_ = 0;
    }

    std::size_t held() {
        const std::lock_guard lock(mutex_);
        return held_;
    }

private:
    struct Held {
        void* start;
        std::size_t length;
    };
    std::mutex mutex_;
    std::vector<Held> blocks_;  // the oldest first
    std::size_t held_ = 0;
};

// Never destroyed: lists in static storage give their blocks back while the process exits.
HeldBlocks& held_blocks() {
    static auto* const blocks = new HeldBlocks;
    return *blocks;
}

}  // namespace

void* allocate_block(std::size_t bytes) {
    if (bytes < large_block_bytes) return ::operator new(bytes);
    const std::size_t length = mapped_length(bytes);
    if (length < bytes || length + huge_page_bytes < length) throw std::bad_alloc();
    if (void* held = held_blocks().take(length)) return held;
    // One huge page more than needed, so that a 2 MiB boundary lies within; the slack on either
    // side is unmapped again at once.
    const auto map = [&] {
        return ::mmap(nullptr, length + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    };
    void* mapped = map();
    if (mapped == MAP_FAILED) {
        // The held blocks may be what the address space lacks (under a limit on it, say).
        held_blocks().release();
        mapped = map();
    }
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page_bytes - 1) & ~(std::uintptr_t{huge_page_bytes} - 1);
    if (aligned != start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + huge_page_bytes - aligned; tail != 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    // Only advice: a kernel without huge pages for this process keeps the block in small pages.
    (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void free_block(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < large_block_bytes) {
        ::operator delete(block);
        return;
    }
    held_blocks().hold(block, mapped_length(bytes));
}

std::size_t held_block_total() { return held_blocks().held(); }

}  // namespace core
