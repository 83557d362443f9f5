/*
 * Checks a database file's length against the figures in its SQLite header. read_header validates
 * the magic and the page size and extracts the page count; check_size builds on it and compares
 * with the real file size, returning the first problem found, which describe puts into words.
 */
#include "formats/sqlite_header.hpp"

#include <algorithm>

namespace sqlite_header {

namespace {

// The caller must make sure the bytes exist and that `width` is at most 4, or the leading bytes
// are shifted out. Bytes 10 00 give 4096.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
    return value;
}

}  // namespace

std::expected<Header, SizeProblem> read_header(std::span<const std::uint8_t> first_bytes) noexcept {
    // The length is tested first, because the comparison and the reads below, up to byte 95, rely
    // on it.
    if (first_bytes.size() < header_size ||
        !std::equal(magic.begin(), magic.end(), first_bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
        return std::unexpected(SizeProblem::NotADatabase);
    }
    Header header;
    const std::uint32_t stored = big_endian(first_bytes, 16, 2);
    // 65536 does not fit the two-byte field, hence the stored 1.
    header.page_size = stored == 1 ? 65536u : stored;
    // 4096 & 4095 is 0, while 4608 & 4607 is not. Zero would pass the bit test, so it is excluded
    // separately.
    const bool power_of_two = header.page_size != 0 && (header.page_size & (header.page_size - 1)) == 0;
    if (!power_of_two || header.page_size < 512 || header.page_size > 65536) {
        return std::unexpected(SizeProblem::BadPageSize);
    }
    header.page_count = big_endian(first_bytes, 28, 4);
    header.page_count_valid = big_endian(first_bytes, 92, 4) == big_endian(first_bytes, 24, 4);
    return header;
}

std::expected<void, SizeProblem> check_size(std::span<const std::uint8_t> first_bytes,
                                            std::uint64_t file_size) noexcept {
    auto header = read_header(first_bytes);
    if (!header) return std::unexpected(header.error());
    // read_header has ruled out a page size of 0, so the division is defined.
    if (file_size % header->page_size != 0) return std::unexpected(SizeProblem::PartialPage);
    // A stale count is what very old writers leave; this system's backups always carry a valid
    // one, so a file without it cannot be shown to be whole and is not taken.
    if (!header->page_count_valid || header->page_count == 0) return std::unexpected(SizeProblem::PageCountUnknown);
    // The division is exact after the check above. 40960 bytes in pages of 4096 make 10, so a
    // header naming 12 is refused, as is one naming 8.
    if (file_size / header->page_size != header->page_count) return std::unexpected(SizeProblem::PageCountMismatch);
    return {};
}

std::string_view describe(SizeProblem problem) noexcept {
    switch (problem) {
        case SizeProblem::NotADatabase: return "no SQLite header";
        case SizeProblem::BadPageSize: return "page size in the header is invalid";
        case SizeProblem::PartialPage: return "file size is not a whole number of pages";
        case SizeProblem::PageCountUnknown: return "header holds no valid page count";
        case SizeProblem::PageCountMismatch: return "file size differs from the header's page count";
    }
    return "unknown";
}

}  // namespace sqlite_header
