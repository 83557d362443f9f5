#pragma once
// The one cut of a stored file name, for every road that stores one: a document's upload, an
// attachment of a booking, an inbox attachment from mail, a phone or a client.

#include <cstddef>
#include <string>
#include <string_view>

namespace documents {

// The longest file name a stored file keeps, in bytes: what a file system holds in one name.
inline constexpr std::size_t longest_file_name = 255;

// Returns the name cut to at most `limit` bytes (unchanged when it fits): the part before its
// extension (the last ".", kept when it is at most 32 bytes and not the name's first byte) is cut
// before a UTF-8 lead byte, never inside a code point, and the extension follows whole. Pure.
[[nodiscard]] std::string fit_file_name(std::string_view name, std::size_t limit = longest_file_name);

}  // namespace documents
