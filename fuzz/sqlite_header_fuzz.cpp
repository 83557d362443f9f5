// The length check a restore runs on a database file before SQLite opens it.
//
// Input: the first bytes of a file; the file's size is taken once as the input's own length and
// once as a size the input's last eight bytes name (big-endian).
//
// Properties:
//   - never crashes, whatever the bytes and the size;
//   - accepts only when the header carries the SQLite magic, a power-of-two page size from 512
//     to 65536 (a stored 1 meaning 65536), a valid non-zero page count, and the size is exactly
//     that count times that page size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/sqlite_header.hpp"

#include "fuzz_support.hpp"

namespace {

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
    return value;
}

void check(std::span<const std::uint8_t> bytes, std::uint64_t size) {
    if (!sqlite_header::check_size(bytes, size)) return;
    const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (bytes.size() < sqlite_header::header_size || !input.starts_with(sqlite_header::magic)) {
        fuzz::fail("accepted without a header", input, "");
    }
    const std::uint32_t stored = big_endian(bytes, 16, 2);
    const std::uint64_t page_size = stored == 1 ? 65536u : stored;
    const std::uint64_t pages = big_endian(bytes, 28, 4);
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
        fuzz::fail("accepted with a bad page size", input, std::to_string(page_size));
    }
    if (big_endian(bytes, 92, 4) != big_endian(bytes, 24, 4) || pages == 0) {
        fuzz::fail("accepted with a stale page count", input, "");
    }
    if (size != pages * page_size)
        fuzz::fail("accepted a size other than pages x page size", input, std::to_string(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check(bytes, size);
    if (size >= 8) {
        std::uint64_t named = 0;
        for (std::size_t i = size - 8; i < size; ++i) named = (named << 8) | data[i];
        check(bytes, named);
    }
    return 0;
}
