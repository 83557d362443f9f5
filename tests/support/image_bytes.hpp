#pragma once
// Image headers built in a test: a PNG of any declared size (its IHDR checksum right), and the
// pieces of JPEG and TIFF headers, so that size checks are tested without real pictures.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace test_support {

inline void put_big_endian(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void put_little_endian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The CRC-32 of PNG chunks, computed bit by bit.
inline std::uint32_t png_crc(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// One PNG chunk: length, type, data, CRC.
inline std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    put_big_endian(out, static_cast<std::uint32_t>(data.size()), 4);
    const std::string typed = std::string(type) + std::string(data);
    out += typed;
    put_big_endian(out, png_crc(typed), 4);
    return out;
}

// The signature and an IHDR chunk declaring the size (8-bit grey), then IEND: a file of 45 bytes
// whose header is complete and whose picture is missing.
inline std::string png_of_size(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    put_big_endian(ihdr, width, 4);
    put_big_endian(ihdr, height, 4);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IEND", "");
}

// SOI, an APP0 segment, then a baseline frame header (SOF0) of the size with three components.
inline std::string jpeg_of_size(std::uint32_t width, std::uint32_t height) {
    std::string out("\xFF\xD8\xFF\xE0\x00\x06JFIF", 10);
    out += std::string("\xFF\xC0\x00\x11\x08", 5);
    put_big_endian(out, height, 2);
    put_big_endian(out, width, 2);
    out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return out + "\xFF\xDA";
}

// A little-endian TIFF whose pages are the given sizes (width as LONG, height as SHORT), each page
// directory following the one before it.
inline std::string tiff_of_pages(std::initializer_list<std::pair<std::uint32_t, std::uint16_t>> pages) {
    std::string out("II\x2A\x00", 4);
    put_little_endian(out, 8, 4);
    std::uint32_t directory = 8;
    std::size_t left = pages.size();
    for (const auto& [width, height] : pages) {
        put_little_endian(out, 2, 2);
        put_little_endian(out, 256, 2);
        put_little_endian(out, 4, 2);
        put_little_endian(out, 1, 4);
        put_little_endian(out, width, 4);
        put_little_endian(out, 257, 2);
        put_little_endian(out, 3, 2);
        put_little_endian(out, 1, 4);
        put_little_endian(out, height, 2);
        put_little_endian(out, 0, 2);
        directory += 2 + 2 * 12 + 4;
        put_little_endian(out, --left == 0 ? 0 : directory, 4);
    }
    return out;
}

}  // namespace test_support
