// The size of an uploaded image read from its header (PNG, JPEG, TIFF), which decides whether the
// local OCR program may see the picture at all.
//
// Properties, for any input:
//   - never crashes, and dimensions come with a width and height above zero and 1 to the page
//     limit of pages, of the format the first bytes name;
//   - dimensions are read only from a complete header: every shorter piece of the input from its
//     start reads the same dimensions or fails as incomplete, and never as anything else;
//   - bytes added after the input change nothing that was read;
//   - a PNG's dimensions are the IHDR fields as they stand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/image/dimensions.hpp"

#include "fuzz_support.hpp"

namespace {

using formats::image::Dimensions;
using formats::image::HeaderError;

bool same(const Dimensions& a, const Dimensions& b) {
    return a.kind == b.kind && a.width == b.width && a.height == b.height && a.pages == b.pages;
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

void check_prefix(std::string_view input, std::size_t length, const Dimensions& whole) {
    const auto piece = formats::image::read_dimensions(input.substr(0, length));
    if (piece ? !same(*piece, whole) : piece.error() != HeaderError::incomplete) {
        fuzz::fail("a shorter piece reads the same or is incomplete", input, "length " + std::to_string(length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto read = formats::image::read_dimensions(input);
    if (!read) {
        if (read.error() == HeaderError::incomplete && size > 0) {
            // An incomplete header stays incomplete when cut shorter.
            const auto shorter = formats::image::read_dimensions(input.substr(0, size - 1));
            if (shorter || shorter.error() != HeaderError::incomplete) {
                fuzz::fail("a piece of an incomplete header is incomplete", input, "");
            }
        }
        return 0;
    }
    if (read->width == 0 || read->height == 0 || read->pages == 0 || read->pages > formats::image::max_tiff_pages) {
        fuzz::fail("dimensions are above zero and pages within the limit", input, "");
    }
    const bool kind_named = (read->kind == formats::image::Kind::png && input.starts_with("\x89PNG")) ||
                            (read->kind == formats::image::Kind::jpeg && input.starts_with("\xFF\xD8")) ||
                            (read->kind == formats::image::Kind::tiff && (input[0] == 'I' || input[0] == 'M'));
    if (!kind_named) fuzz::fail("the first bytes name the format", input, "");
    if (read->kind == formats::image::Kind::png &&
        (size < 33 || read->width != big_endian_32(input, 16) || read->height != big_endian_32(input, 20))) {
        fuzz::fail("png dimensions are the IHDR fields", input, "");
    }
    // Every shorter piece for small inputs; a spread of lengths for large ones.
    if (size <= 512) {
        for (std::size_t length = 0; length < size; ++length) check_prefix(input, length, *read);
    } else {
        for (std::size_t step = 1; step <= 64; ++step) check_prefix(input, size * step / 65, *read);
        check_prefix(input, size - 1, *read);
    }
    std::string longer(input);
    longer += std::string("\xFF\x00MMII\x89", 7);
    const auto extended = formats::image::read_dimensions(longer);
    if (!extended || !same(*extended, *read)) fuzz::fail("bytes added after change nothing", input, "");
    return 0;
}
