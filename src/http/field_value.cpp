/*
 * Checks text byte by byte for header values; empty text passes both tests.
 */
#include "http/field_value.hpp"

#include <algorithm>

namespace api {

bool is_field_value(std::string_view text) noexcept {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where plain char is signed, bytes from 0x80 would compare as negative, below 0x20.
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != 0x09) || b == 0x7F;
    });
}

bool is_ascii_field_value(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0x09 || (b >= 0x20 && b <= 0x7E);
    });
}

}  // namespace api
