#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one reader and writer of UTF-8 sequences: validators, lossy decoders and encoders build on
// these two. Pure and thread-safe.
namespace core {

// One UTF-8 sequence as read at a position of a text.
struct Utf8Sequence {
    char32_t code_point = 0;  // the scalar value; meaningful only when valid
    // Bytes of the sequence; for an ill-formed one, of the longest start of a well-formed
    // sequence it holds (at least 1): the bytes one U+FFFD stands for in lossy decoding.
    std::size_t length = 1;
    bool valid = false;
    bool truncated = false;  // ill-formed only because the text ends inside the sequence
};

// Returns the sequence at `pos` (pos < text.size()); overlong forms, surrogates, values above
// U+10FFFF, stray continuation bytes and sequences cut short are ill-formed.
[[nodiscard]] Utf8Sequence read_utf8(std::string_view text, std::size_t pos) noexcept;

// Appends the one to four bytes of UTF-8 that encode `code_point`, a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace core
