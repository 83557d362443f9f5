#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

// The first 100 bytes of a SQLite database file as far as a restore needs them: is the file as
// long as the header says it is? A file cut short still opens, and SQLite reads the missing tail
// as zeros, so the length has to be checked against the header before anything else. Pure.
namespace sqlite_header {

inline constexpr std::string_view magic{"SQLite format 3\0", 16};
inline constexpr std::size_t header_size = 100;

// Why an image's length does not fit its header.
enum class SizeProblem {
    NotADatabase,       // shorter than the header or without the magic
    BadPageSize,        // the page size is no power of two from 512 to 65536
    PartialPage,        // the length is not a whole number of pages
    PageCountUnknown,   // the header's page count is stale (version-valid-for differs) or zero
    PageCountMismatch,  // whole pages, but not as many as the header names
};

// The figures read from the header.
struct Header {
    std::uint32_t page_size = 0;    // in bytes; the stored 1 means 65536
    std::uint32_t page_count = 0;   // the in-header database size in pages
    bool page_count_valid = false;  // version-valid-for (offset 92) equals the change counter (offset 24)
};

// Returns the header's figures, or NotADatabase / BadPageSize. Reads only the first 100 bytes.
[[nodiscard]] std::expected<Header, SizeProblem> read_header(std::span<const std::uint8_t> first_bytes) noexcept;

// Returns nothing when `file_size` is exactly page_count × page_size of the header in
// `first_bytes` (which may be the whole image or only its start), else the first problem.
[[nodiscard]] std::expected<void, SizeProblem> check_size(std::span<const std::uint8_t> first_bytes,
                                                          std::uint64_t file_size) noexcept;

// Returns a short English text of the problem for logs.
[[nodiscard]] std::string_view describe(SizeProblem problem) noexcept;

}  // namespace sqlite_header
