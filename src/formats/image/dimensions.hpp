#pragma once
// The size of an uploaded image read from its header alone (PNG IHDR, the first JPEG frame
// header, the page directories of a TIFF), so that a caller can refuse a picture whose decoding
// would need more memory than it allows before any decoder sees the bytes. Pure reading of
// outside bytes: no allocation beyond a few words, never throws, thread-safe.

#include <cstdint>
#include <expected>
#include <string_view>

namespace formats::image {

// The image formats whose headers are read.
enum class Kind { png, jpeg, tiff };

// What a header tells. For a TIFF, width and height are those of the page with the most pixels
// (the first of equals) and `pages` counts the pages; other formats hold one page.
struct Dimensions {
    Kind kind = Kind::png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pages = 1;

    // Returns width times height, without overflow.
    [[nodiscard]] std::uint64_t pixels() const noexcept { return std::uint64_t{width} * height; }
};

// Why no dimensions were read: bytes of no format read here (BigTIFF included), bytes that end
// before the header does, a header that breaks its format's rules (a zero or undeclared size, a
// bad checksum, a loop of TIFF pages), or a TIFF of more than `max_tiff_pages` pages.
enum class HeaderError { unknown_format, incomplete, malformed, too_many_pages };

// TIFF pages walked at most.
inline constexpr std::uint32_t max_tiff_pages = 64;

// Returns a short English text for the error ("not a PNG, JPEG or TIFF image", ...). Pure.
[[nodiscard]] std::string_view error_text(HeaderError error) noexcept;

// Returns the dimensions that the header at the start of `bytes` declares, the format told by
// its first bytes. Dimensions come only from a complete header: the PNG signature and IHDR chunk
// with a matching checksum, a JPEG's markers up to its first frame header (whose height is not
// left to a later DNL marker), a TIFF's every page directory. Nothing else of the image is
// checked: a header may be followed by a broken picture. Pure.
[[nodiscard]] std::expected<Dimensions, HeaderError> read_dimensions(std::string_view bytes) noexcept;

}  // namespace formats::image
