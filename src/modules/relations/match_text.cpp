/*
 * Normalises text for comparison and names months. The normaliser walks the UTF-8 text one code
 * point at a time and writes a lowered letter, the unchanged bytes or a blank for each. "Café-Bar
 * 2" becomes "café bar 2".
 */
#include "modules/relations/public/match_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace match_text {

namespace {

constexpr std::array<std::string_view, 12> month_names{"jan", "feb", "mrt", "apr", "mei", "jun",
                                                       "jul", "aug", "sep", "okt", "nov", "dec"};

// Numbers here include signs such as ² and ½. A combining accent is not alphabetic, so an e
// followed by a separate accent gives "e" and a blank, while the single character é is kept.
bool kept_beyond_ascii(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string normalize_match_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past the whole sequence and makes c negative when it is broken, hence the c >= 0
        // tests below.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && c < 0x80) {
            const auto ascii = static_cast<char>(c);
            if (ascii >= 'A' && ascii <= 'Z') {
                out.push_back(static_cast<char>(ascii - 'A' + 'a'));
            } else if ((ascii >= 'a' && ascii <= 'z') || (ascii >= '0' && ascii <= '9')) {
                out.push_back(ascii);
            } else {
                out.push_back(' ');
            }
        } else if (c >= 0 && kept_beyond_ascii(c)) {
            // Copies the original bytes without lowering: "É" stays "É" and differs from "é".
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

std::vector<std::string> month_abbreviations(std::uint32_t first, std::uint32_t last) {
    std::vector<std::string> names;
    if (first > last) return names;
    // Counted in 64 bits so that a last of 2^32 - 1 ends the walk.
    for (std::uint64_t month = first; month <= last; ++month) {
        names.emplace_back(month >= 1 && month <= 12 ? month_names[month - 1] : std::string_view("??"));
    }
    return names;
}

}  // namespace match_text
