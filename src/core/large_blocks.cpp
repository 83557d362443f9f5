#include "core/large_blocks.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace core {

namespace {

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) { return (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1); }

}  // namespace

void* allocate_block(std::size_t bytes) {
    if (bytes < large_block_bytes) return ::operator new(bytes);
    const std::size_t length = mapped_length(bytes);
    if (length < bytes || length + huge_page_bytes < length) throw std::bad_alloc();
    // One huge page more than needed, so that a 2 MiB boundary lies within; the slack on either
    // side is unmapped again at once.
    void* mapped =
        ::mmap(nullptr, length + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
    ::munmap(block, mapped_length(bytes));
}

}  // namespace core
