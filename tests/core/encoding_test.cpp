/*
 * Checks the Base64, hex and percent codecs against exact expected text. The tables give inputs
 * with the output or error wanted, and Base64 and percent-encoded results are also fed back
 * through their decoders. A failed decode comes back as a value to test, not as an exception. The
 * tests share no state.
 */
#include "core/encoding.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The length comes from the vector, so a zero byte does not cut the text short.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, EncodesRfc4648Vectors) {
    // One byte left over after groups of three gives "==", two give "=". The last row splits into
    // the six-bit values 62, 63 and 60, which brings in "+" and "/".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(core::base64_encode(plain), encoded);
        const auto decoded = core::base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
        EXPECT_EQ(as_text(*decoded), plain);
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<std::uint8_t> bytes;
    // Encoding comes before the append, so lengths run from 0 to 299. As 7 and 256 share no
    // factor, the first 256 bytes appended take every value once.
    for (int i = 0; i < 300; ++i) {
        const std::string encoded = core::base64_encode(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        const auto decoded = core::base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        ASSERT_EQ(*decoded, bytes);
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
}

TEST(Base64, DecodingIsStrict) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Symbols are reported by decimal byte value and zero-based offset. In "Zh==" the "h" is 33,
    // binary 100001; one byte uses only its top two bits, so the low four must be zero, as in "g"
    // (32).
    const Case cases[] = {
        {"Zg", "Invalid input length: 2"},
        {"Zm9", "Invalid input length: 3"},
        {"Zm9vY", "Invalid input length: 5"},
        {std::string(43, 'A'), "Invalid input length: 43"},  // a 32-byte key without its "="
        {"Zm*v", "Invalid symbol 42, offset 2."},
        {"Zm9v Zg==", "Invalid symbol 32, offset 4."},
        {"Zm9v\nZg==", "Invalid symbol 10, offset 4."},
        {"Zm-_", "Invalid symbol 45, offset 2."},  // URL-safe alphabet
        {"Z=9v", "Invalid symbol 61, offset 1."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero trailing bits
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zg=", "Invalid symbol 61, offset 2."},
    };
    for (const auto& c : cases) {
        const auto decoded = core::base64_decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}

TEST(Base64, UrlSafeUnpadded) {
    const std::vector<std::uint8_t> bytes = {0xfb, 0xff, 0xfe};
    EXPECT_EQ(core::base64url_encode_unpadded(bytes), "-__-");
    EXPECT_EQ(core::base64url_encode_unpadded(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
}

TEST(Hex, EncodeAndDecode) {
    EXPECT_EQ(core::hex_encode(std::string_view("")), "");
    EXPECT_EQ(core::hex_encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(core::hex_encode(std::string_view("abc")), "616263");
    // Decoding takes digits of either case; below, an odd length or one bad digit fails the whole
    // text.
    EXPECT_EQ(core::hex_decode("000FA0ff"), (std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}));
    EXPECT_FALSE(core::hex_decode("abc").has_value());
    EXPECT_FALSE(core::hex_decode("zz").has_value());
    EXPECT_FALSE(core::hex_decode("0g").has_value());
}

TEST(Hex, DigitValueOfEveryByte) {
    // An int counter can reach 256, where a byte would wrap. Where char is signed, bytes from 128
    // up turn negative and keep the expected -1.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        int expected = -1;
        if (c >= '0' && c <= '9') expected = byte - '0';
        if (c >= 'a' && c <= 'f') expected = byte - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = byte - 'A' + 10;
        EXPECT_EQ(core::hex_digit_value(c), expected) << "byte " << byte;
    }
    static_assert(core::hex_digit_value('F') == 15 && core::hex_digit_value('g') == -1);
}

TEST(PercentDecoding, DecodesEscapesAndKeepsWhatIsNoEscape) {
    struct Case {
        std::string_view text;
        std::string path;   // a '+' stays
        std::string query;  // a '+' is a space
    };
    // A "%" without two hex digits stays, and scanning resumes right after it, so "%%41" gives
    // "%A". An escaped plus is not turned into a space: "%2B+" reads "+ " in a query.
    const Case cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"a%20b", "a b", "a b"},
        {"%2f%2F", "//", "//"},
        {"%41%6a%6A", "Ajj", "Ajj"},
        {"a+b", "a+b", "a b"},
        {"%2B+", "++", "+ "},
        {"%", "%", "%"},
        {"%4", "%4", "%4"},
        {"x%4", "x%4", "x%4"},
        {"%4g%g4", "%4g%g4", "%4g%g4"},
        {"%%41", "%A", "%A"},
        {"%+41", "%+41", "% 41"},
        {"%00", std::string(1, '\0'), std::string(1, '\0')},
        {"%ff%C3%A9", "\xff\xc3\xa9", "\xff\xc3\xa9"},
        {"%252F", "%2F", "%2F"},  // decoded once
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::percent_decode(c.text), c.path) << c.text;
        EXPECT_EQ(core::percent_decode(c.text, core::PlusSign::means_space), c.query) << c.text;
    }
}

TEST(PercentEncoding, WritesAllButTheUnreservedBytesAndReadsBack) {
    struct Case {
        std::string text;
        std::string_view value;  // a space as "%20"
        std::string_view form;   // a space as "+"
    };
    // A real "+" becomes "%2B" in both forms, so a bare "+" in the form text can only be a space.
    const Case cases[] = {
        {"", "", ""},
        {"Az09-._~", "Az09-._~", "Az09-._~"},
        {"a b+c", "a%20b%2Bc", "a+b%2Bc"},
        {"/?&=%\"", "%2F%3F%26%3D%25%22", "%2F%3F%26%3D%25%22"},
        {std::string("\0\xff\xc3\xa9", 4), "%00%FF%C3%A9", "%00%FF%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::percent_encode(c.text), c.value) << c.text;
        EXPECT_EQ(core::percent_encode(c.text, core::PlusSign::means_space), c.form) << c.text;
        EXPECT_EQ(core::percent_decode(core::percent_encode(c.text)), c.text);
        EXPECT_EQ(core::percent_decode(c.form, core::PlusSign::means_space), c.text);
    }
}

}  // namespace
