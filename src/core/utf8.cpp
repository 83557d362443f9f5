/*
 * Reads and writes single UTF-8 sequences and keeps no state between calls. The reader takes from
 * the lead byte a length and a range for the second byte, then folds in the continuation bytes six
 * bits at a time; the writer splits a code point the opposite way.
 */
#include "core/utf8.hpp"

namespace core {

Utf8Sequence read_utf8(std::string_view text, std::size_t pos) noexcept {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1, true, false};
    // The second byte's range is narrowed where the lead alone would allow an overlong form
    // (E0, F0), a surrogate (ED) or a value above U+10FFFF (F4); C0, C1 and F5..FF lead nothing.
    std::size_t need = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, code_point = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, code_point = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, code_point = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {0, 1, false, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Testing the end before reading the byte keeps the access in bounds: E2 82 at the end of
        // the text gives length 2 and truncated.
        if (pos + k >= text.size()) return {0, k, false, true};
        const auto b = static_cast<unsigned char>(text[pos + k]);
        // The offending byte is not counted, so a caller can read it next as a lead: E2 82 41
        // gives length 2 and leaves the "A".
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {0, k, false, false};
        // For E2 82 AC the value grows from 0x02 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (b & 0x3F);
    }
    return {code_point, need + 1, true, false};
}

// The value is not checked: U+D800 would come out as ED A0 80, which read_utf8 rejects.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace core
