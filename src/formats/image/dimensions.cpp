#include "formats/image/dimensions.hpp"

#include <array>
#include <cstddef>

namespace formats::image {
namespace {

std::uint8_t byte_at(std::string_view bytes, std::size_t at) noexcept { return static_cast<std::uint8_t>(bytes[at]); }

std::uint32_t big_endian_16(std::string_view bytes, std::size_t at) noexcept {
    return (std::uint32_t{byte_at(bytes, at)} << 8) | byte_at(bytes, at + 1);
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) noexcept {
    return (big_endian_16(bytes, at) << 16) | big_endian_16(bytes, at + 2);
}

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
std::uint32_t png_crc(std::string_view bytes) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

constexpr std::string_view png_signature{"\x89PNG\r\n\x1A\n", 8};

std::expected<Dimensions, HeaderError> read_png(std::string_view bytes) noexcept {
    // Signature, then the IHDR chunk: length 13, type, 13 bytes of data, CRC.
    constexpr std::size_t header_end = 8 + 4 + 4 + 13 + 4;
    if (bytes.size() < header_end) return std::unexpected(HeaderError::incomplete);
    if (big_endian_32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::unexpected(HeaderError::malformed);
    if (png_crc(bytes.substr(12, 17)) != big_endian_32(bytes, 29)) return std::unexpected(HeaderError::malformed);
    const std::uint32_t width = big_endian_32(bytes, 16);
    const std::uint32_t height = big_endian_32(bytes, 20);
    // PNG sizes are 1 to 2^31 - 1.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return std::unexpected(HeaderError::malformed);
    }
    return Dimensions{Kind::png, width, height, 1};
}

// Start-of-frame markers: C0 to CF less DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(std::uint8_t marker) noexcept {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::expected<Dimensions, HeaderError> read_jpeg(std::string_view bytes) noexcept {
    std::size_t at = 2;  // past FF D8
    for (;;) {
        if (at >= bytes.size()) return std::unexpected(HeaderError::incomplete);
        if (byte_at(bytes, at) != 0xFF) return std::unexpected(HeaderError::malformed);
        // Any number of FF fill bytes may stand before a marker.
        while (at < bytes.size() && byte_at(bytes, at) == 0xFF) ++at;
        if (at >= bytes.size()) return std::unexpected(HeaderError::incomplete);
        const std::uint8_t marker = byte_at(bytes, at);
        ++at;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length follows
        // A second start of image, the end of image or the scan data before any frame header.
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            return std::unexpected(HeaderError::malformed);
        }
        if (bytes.size() - at < 2) return std::unexpected(HeaderError::incomplete);
        const std::size_t length = big_endian_16(bytes, at);
        if (length < 2) return std::unexpected(HeaderError::malformed);
        if (is_frame_marker(marker)) {
            // Precision, height, width, component count, then three bytes per component.
            if (length < 8) return std::unexpected(HeaderError::malformed);
            if (bytes.size() - at < length) return std::unexpected(HeaderError::incomplete);
            const std::uint32_t height = big_endian_16(bytes, at + 3);
            const std::uint32_t width = big_endian_16(bytes, at + 5);
            const std::size_t components = byte_at(bytes, at + 7);
            if (components == 0 || length != 8 + 3 * components) return std::unexpected(HeaderError::malformed);
            // A zero height is given later by a DNL marker: the size cannot be known up front.
            if (width == 0 || height == 0) return std::unexpected(HeaderError::malformed);
            return Dimensions{Kind::jpeg, width, height, 1};
        }
        if (bytes.size() - at < length) return std::unexpected(HeaderError::incomplete);
        at += length;
    }
}

struct TiffReader {
    std::string_view bytes;
    bool little_endian = true;

    std::uint32_t u16(std::size_t at) const noexcept {
        return little_endian ? (std::uint32_t{byte_at(bytes, at + 1)} << 8) | byte_at(bytes, at)
                             : big_endian_16(bytes, at);
    }
    std::uint32_t u32(std::size_t at) const noexcept {
        return little_endian ? (u16(at + 2) << 16) | u16(at) : big_endian_32(bytes, at);
    }
};

std::expected<Dimensions, HeaderError> read_tiff(std::string_view bytes) noexcept {
    if (bytes.size() < 8) return std::unexpected(HeaderError::incomplete);
    const TiffReader reader{bytes, bytes[0] == 'I'};
    std::size_t directory = reader.u32(4);
    // Pages seen so far, to tell a loop of directories from a long file.
    std::array<std::size_t, max_tiff_pages> seen{};
    Dimensions largest{Kind::tiff, 0, 0, 0};
    while (directory != 0) {
        if (largest.pages == max_tiff_pages) return std::unexpected(HeaderError::too_many_pages);
        if (directory < 8) return std::unexpected(HeaderError::malformed);
        for (std::uint32_t i = 0; i < largest.pages; ++i) {
            if (seen[i] == directory) return std::unexpected(HeaderError::malformed);
        }
        seen[largest.pages] = directory;
        if (directory > bytes.size() || bytes.size() - directory < 2) return std::unexpected(HeaderError::incomplete);
        const std::size_t entries = reader.u16(directory);
        const std::size_t end = directory + 2 + 12 * entries;
        if (bytes.size() < end + 4) return std::unexpected(HeaderError::incomplete);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        for (std::size_t entry = directory + 2; entry < end; entry += 12) {
            const std::uint32_t tag = reader.u16(entry);
            if (tag != 256 && tag != 257) continue;
            const std::uint32_t type = reader.u16(entry + 2);
            if (reader.u32(entry + 4) == 0) return std::unexpected(HeaderError::malformed);
            // SHORT or LONG; the first value stands at the start of the value field.
            std::uint32_t value = 0;
            if (type == 3) {
                value = reader.u16(entry + 8);
            } else if (type == 4) {
                value = reader.u32(entry + 8);
            } else {
                return std::unexpected(HeaderError::malformed);
            }
            // A repeated tag counts with its largest value, whichever of them a decoder keeps.
            std::uint32_t& field = tag == 256 ? width : height;
            if (value > field) field = value;
        }
        if (width == 0 || height == 0) return std::unexpected(HeaderError::malformed);
        if (std::uint64_t{width} * height > largest.pixels()) {
            largest.width = width;
            largest.height = height;
        }
        ++largest.pages;
        directory = reader.u32(end);
    }
    if (largest.pages == 0) return std::unexpected(HeaderError::malformed);
    return largest;
}

}  // namespace

std::string_view error_text(HeaderError error) noexcept {
    switch (error) {
        case HeaderError::unknown_format: return "not a PNG, JPEG or TIFF image";
        case HeaderError::incomplete: return "the image header is incomplete";
        case HeaderError::malformed: return "the image header is malformed";
        case HeaderError::too_many_pages: return "the image has too many pages";
    }
    return "the image header is malformed";
}

std::expected<Dimensions, HeaderError> read_dimensions(std::string_view bytes) noexcept {
    if (bytes.starts_with(png_signature)) return read_png(bytes);
    if (bytes.starts_with("\xFF\xD8")) return read_jpeg(bytes);
    if (bytes.starts_with(std::string_view("II\x2A\x00", 4)) || bytes.starts_with(std::string_view("MM\x00\x2A", 4))) {
        return read_tiff(bytes);
    }
    // A prefix of a signature (nothing at all included) may still become an image.
    const bool prefix = (bytes.size() < png_signature.size() && png_signature.starts_with(bytes)) || bytes == "\xFF" ||
                        bytes == "I" || bytes == "II" || bytes == std::string_view("II\x2A", 3) || bytes == "M" ||
                        bytes == "MM" || bytes == std::string_view("MM\x00", 3);
    if (prefix) return std::unexpected(HeaderError::incomplete);
    return std::unexpected(HeaderError::unknown_format);
}

}  // namespace formats::image
