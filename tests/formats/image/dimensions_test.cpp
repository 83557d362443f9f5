// Image sizes read from headers alone: what each format declares, where the bytes end too early,
// and headers that lie (bad checksums, loops of TIFF pages, a height left to a later marker).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formats/image/dimensions.hpp"
#include "support/image_bytes.hpp"

namespace {

using formats::image::HeaderError;
using ImageKind = formats::image::Kind;
using test_support::jpeg_of_size;
using test_support::png_of_size;
using test_support::tiff_of_pages;

// One row of the format table. The field pages is also the switch: 0 means that reading must fail
// with the value in error, and 1 or more means that reading must succeed with the given width,
// height and pages. A row for a readable image therefore needs at least one page, or its size is
// never compared.
struct Case {
    std::string name;
    std::string bytes;
    // Expected width x height and pages, or the error.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pages = 0;
    HeaderError error = HeaderError::malformed;
};

// Leaves error at its default, which the loop does not look at when pages is above 0.
Case sized(std::string name, std::string bytes, std::uint32_t width, std::uint32_t height, std::uint32_t pages = 1) {
    return {std::move(name), std::move(bytes), width, height, pages};
}
// Puts 0 in pages, which sends the row down the failure branch of the loop.
Case failing(std::string name, std::string bytes, HeaderError error) {
    return {std::move(name), std::move(bytes), 0, 0, 0, error};
}

// Through replace, not operator[]: g++ 12 at -O3 takes the write into a string moved in here
// for a write past its small-string buffer (-Wstringop-overflow) where there is none.
std::string with_byte(std::string bytes, std::size_t at, char value) {
    // Swaps one byte for another, so the length and all other offsets stay as they were. The
    // parameter is a copy, so the caller's image is unchanged and can serve further cases.
    bytes.replace(at, 1, 1, value);
    return bytes;
}

TEST(ImageDimensions, TheCrcOfTheTestsIsTheRightOne) {
    // An IEND chunk carries no data, so its checksum covers the four type letters alone and is a
    // constant. That checks the helper against a number from outside this code.
    EXPECT_EQ(test_support::png_crc("IEND"), 0xAE426082u);  // as in every PNG file
}

TEST(ImageDimensions, HeadersOfEveryFormat) {
    // The signature (8 bytes), the chunk length (4), type (4), data (13) and checksum (4) make 33
    // bytes. So substr(0, 33) below is the shortest readable header, and 32 loses one checksum
    // byte. Offset 12 starts the chunk type and offset 17 lies in the width.
    const std::string png = png_of_size(20'000, 20'000);
    const std::string jpeg = jpeg_of_size(640, 480);
    // The first and third sizes differ in width, but 3000 x 4000 and 5000 x 2400 are both
    // 12,000,000 pixels. The expected answer is 3000 x 4000, so size is judged by area and the
    // earlier page wins a tie, not the widest or the last one.
    const std::string tiff = tiff_of_pages({{100, 200}, {3000, 4000}, {5000, 2400}});
    // The lengths are passed explicitly because these bytes contain zeros, at which a plain C
    // string would end.
    std::string big_endian_tiff("MM\x00\x2A\x00\x00\x00\x08\x00\x02", 10);
    // A SHORT sits in the first two bytes of the four-byte value field. Reading the field as a
    // LONG would give 0x012C0000 instead of 0x012C, which is 300.
    big_endian_tiff += std::string("\x01\x00\x00\x03\x00\x00\x00\x01\x01\x2C\x00\x00", 12);  // width 300
    big_endian_tiff += std::string("\x01\x01\x00\x04\x00\x00\x00\x01\x00\x01\x00\x00", 12);  // height 65536
    // A next-directory offset of 0 ends the chain of pages.
    big_endian_tiff += std::string(4, '\0');
    std::string looping = tiff_of_pages({{10, 10}, {20, 20}});
    looping.replace(looping.size() - 4, 4, std::string("\x08\x00\x00\x00", 4));  // the second page points back
    std::string many_pages("II\x2A\x00\x08\x00\x00\x00", 8);
    // The <= makes one page more than the limit.
    for (std::uint32_t page = 0; page <= formats::image::max_tiff_pages; ++page) {
        // Takes a directory without its next pointer: a 2-byte count and two 12-byte entries, 26
        // bytes after the 8-byte header.
        many_pages += tiff_of_pages({{1, 1}}).substr(8, 26);
        // The pointer itself takes 4 bytes, so the next directory starts 4 past the present end:
        // after the first page the size is 34 and the pointer says 38. Dropping the + 4 would make
        // each page point at its own pointer.
        test_support::put_little_endian(many_pages, static_cast<std::uint32_t>(many_pages.size() + 4), 4);
    }
    // A JPEG whose height waits for a DNL marker, and one whose frame header is too short for
    // its components.
    const std::string dnl_jpeg = with_byte(with_byte(jpeg, 15, '\0'), 16, '\0');
    // A frame header's length is 8 plus 3 for each component, so 16 matches no number of
    // components.
    const std::string short_frame = with_byte(jpeg, 13, '\x10');

    const Case cases[] = {
        sized("png that claims 20000 x 20000 in 45 bytes", png, 20'000, 20'000),
        sized("png header with nothing after it", png.substr(0, 33), 20'000, 20'000),
        failing("png cut inside the IHDR checksum", png.substr(0, 32), HeaderError::incomplete),
        failing("png signature alone", png.substr(0, 8), HeaderError::incomplete),
        failing("png size altered after its checksum", with_byte(png, 17, '\x7F'), HeaderError::malformed),
        failing("png of width 0", png_of_size(0, 10), HeaderError::malformed),
        failing("png beyond 2^31 - 1", png_of_size(0x80000000u, 1), HeaderError::malformed),
        failing("png whose first chunk is not IHDR", with_byte(png, 12, 'i'), HeaderError::malformed),
        sized("jpeg frame header after an APP0", jpeg, 640, 480),
        sized("jpeg with fill bytes and a restart marker", "\xFF\xD8\xFF\xFF\xD0" + jpeg.substr(2), 640, 480),
        sized("progressive jpeg", with_byte(jpeg, 11, '\xC2'), 640, 480),
        failing("jpeg cut inside its frame header", jpeg.substr(0, 20), HeaderError::incomplete),
        failing("jpeg cut inside a segment before the frame", jpeg.substr(0, 7), HeaderError::incomplete),
        failing("jpeg whose height comes from a DNL marker", dnl_jpeg, HeaderError::malformed),
        failing("jpeg frame header of the wrong length", short_frame, HeaderError::malformed),
        failing("jpeg scan before any frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), HeaderError::malformed),
        failing("jpeg huffman table is no frame", with_byte(jpeg, 11, '\xC4'), HeaderError::malformed),
        failing("jpeg segment without its marker byte", std::string("\xFF\xD8\x00", 3), HeaderError::malformed),
        sized("tiff reports its largest page", tiff, 3000, 4000, 3),
        sized("big-endian tiff with a SHORT width and LONG height", big_endian_tiff, 300, 65'536),
        failing("tiff cut in its last page directory", tiff.substr(0, tiff.size() - 1), HeaderError::incomplete),
        failing("tiff whose pages loop", looping, HeaderError::malformed),
        failing("tiff of more pages than walked", many_pages, HeaderError::too_many_pages),
        failing("tiff page without a height", with_byte(tiff_of_pages({{5, 5}}), 22, '\x02'), HeaderError::malformed),
        failing("tiff height of type ASCII", with_byte(tiff_of_pages({{5, 5}}), 24, '\x02'), HeaderError::malformed),
        failing("tiff without any page", std::string("II\x2A\x00\x00\x00\x00\x00", 8), HeaderError::malformed),
        failing("bigtiff", std::string("II\x2B\x00\x08\x00\x00\x00", 8), HeaderError::unknown_format),
        failing("gif", "GIF89a", HeaderError::unknown_format),
        failing("pdf", "%PDF-1.4\n", HeaderError::unknown_format),
        failing("a list of file names", "/etc/passwd\n", HeaderError::unknown_format),
        failing("nothing", "", HeaderError::incomplete),
        failing("first bytes of a tiff", "MM", HeaderError::incomplete),
    };
    for (const Case& c : cases) {
        const auto read = formats::image::read_dimensions(c.bytes);
        // A failed ASSERT leaves the whole test, so later rows do not run, while a failed EXPECT
        // lets the loop go on.
        if (c.pages == 0) {
            ASSERT_FALSE(read.has_value()) << c.name << ": " << read->width << " x " << read->height;
            EXPECT_EQ(read.error(), c.error) << c.name << ": " << formats::image::error_text(read.error());
            continue;
        }
        ASSERT_TRUE(read.has_value()) << c.name << ": " << formats::image::error_text(read.error());
        EXPECT_EQ(read->width, c.width) << c.name;
        EXPECT_EQ(read->height, c.height) << c.name;
        EXPECT_EQ(read->pages, c.pages) << c.name;
        EXPECT_EQ(read->kind, c.bytes[0] == 'I' || c.bytes[0] == 'M' ? ImageKind::tiff
                              : c.bytes[0] == '\xFF'                 ? ImageKind::jpeg
                                                                     : ImageKind::png)
            << c.name;
    }
}

TEST(ImageDimensions, PixelsDoNotOverflow) {
    // Each side is 2^31 - 1, the largest a PNG may declare. The product is 2^62 - 2^32 + 1, which
    // needs 64 bits; multiplied in 32 bits it would wrap to 1.
    const formats::image::Dimensions largest{ImageKind::png, 0x7FFFFFFFu, 0x7FFFFFFFu, 1};
    EXPECT_EQ(largest.pixels(), 0x3FFFFFFF00000001ull);
}

}  // namespace
