#pragma once
// Memory for lists that grow to megabytes, such as a report's items over a million lines. The C
// library maps such blocks fresh from the kernel (always from 32 MiB on, below that whenever its
// heap was handed back) and each one was faulted in 4 KiB at a time: on a virtual machine that
// took longer than filling the list. A block of 2 MiB or more is mapped here on a 2 MiB boundary
// and asked to be backed by huge pages, 512 times fewer faults; smaller ones come from operator new.
// A mapped block given back is kept for the next block of its length, up to a limit.

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace core {

// Blocks of at least this many bytes are mapped apart.
inline constexpr std::size_t large_block_bytes = std::size_t{2} << 20;
// At most this many bytes of mapped blocks given back are kept for reuse; the kernel may take
// their pages back meanwhile.
inline constexpr std::size_t held_block_bytes = std::size_t{256} << 20;

// Returns `bytes` of memory aligned for any standard type (a mapped block on a 2 MiB boundary);
// throws std::bad_alloc as operator new does when there is no memory.
[[nodiscard]] void* allocate_block(std::size_t bytes);
// Gives back `block` from allocate_block(bytes), with the same `bytes`; a mapped one is kept for
// the next block of its length, the oldest kept ones unmapped beyond held_block_bytes.
void free_block(void* block, std::size_t bytes) noexcept;
// Returns how many bytes of given-back mapped blocks are kept for reuse now.
[[nodiscard]] std::size_t held_block_total();

// A standard allocator over allocate_block, for std::vector and the like; all are equal.
template <class T>
class LargeBlockAllocator {
public:
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types need operator new's own form");
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly

    // Returns room for `count` objects of T, not constructed.
    [[nodiscard]] T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_block(count * sizeof(T)));
    }
    // Gives back room from allocate(count).
    void deallocate(T* objects, std::size_t count) noexcept { free_block(objects, count * sizeof(T)); }

    template <class U>
    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
        return true;
    }
};

// A list whose blocks come from allocate_block.
template <class T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;
// A text whose blocks come from allocate_block.
using LargeString = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

}  // namespace core
