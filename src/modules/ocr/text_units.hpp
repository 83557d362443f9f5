#pragma once
// Code-point helpers the receipt readers share: UTF-8 decoding and the Unicode letter and
// number classes. Pure; thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace ocr::text_units {

// Returns the code points of the text; each byte of a broken sequence becomes U+FFFD.
[[nodiscard]] std::u32string code_points(std::string_view text);

// Returns true for a character with the Unicode Alphabetic property.
[[nodiscard]] bool is_alphabetic(char32_t c) noexcept;

// Returns true for a letter (Alphabetic) or a number (Nd, Nl, No).
[[nodiscard]] bool is_alphanumeric(char32_t c) noexcept;

// Returns the pieces of the text between runs of Unicode white space, empty pieces skipped.
// Views into `text`.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace ocr::text_units
