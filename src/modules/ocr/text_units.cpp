/*
 * Splits and classifies UTF-8 text by Unicode code point, using ICU for decoding and character
 * properties. Both loops let U8_NEXT advance the byte offset, so a character of several bytes is
 * handled as one unit. Ill-formed input never stops them: decoding replaces it, and splitting
 * treats it as ordinary text.
 */
#include "modules/ocr/text_units.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"

namespace ocr::text_units {

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative value.
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

bool is_alphabetic(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_alphanumeric(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (is_alphabetic(c)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    // Numbers beyond decimal digits count too, such as '²' and '½'.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The pieces are views into `text`, which must outlive them. Runs of white space give no empty
// pieces: " ab  c" yields "ab" and "c".
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::int32_t start = -1;
    while (i < length) {
        // Kept before U8_NEXT moves `i` on, since a piece starts or ends at the character's first
        // byte.
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        const bool space = c >= 0 && core::is_unicode_white_space(static_cast<char32_t>(c));
        if (space) {
            if (start >= 0) pieces.push_back(text.substr(start, at - start));
            start = -1;
        } else if (start < 0) {
            start = at;
        }
    }
    // A piece that runs to the end of the text has no white space after it to close it.
    if (start >= 0) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace ocr::text_units
