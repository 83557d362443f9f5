#pragma once
// What a stored file is, judged only by its first bytes: the formats a document may have, the
// content type each is served as, and the name a file gets on disk. The client's declared type
// and the file name's extension play no part, so a file can never be served as a web page
// (SVG and HTML have no signature here). Pure functions; thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "modules/documents/public/file_names.hpp"

namespace documents {

// The accepted formats.
enum class DocumentFormat { Pdf, Jpeg, Png, Gif, Webp, Tiff };

// Returns the format whose signature starts `content`, or nullopt. Content shorter than 4 bytes
// is never accepted; reads at most the first 12 bytes.
[[nodiscard]] std::optional<DocumentFormat> sniff_format(std::string_view content) noexcept;

// Returns true when sniff_format finds a format.
[[nodiscard]] bool is_supported_format(std::string_view content) noexcept;

// Returns the content type a document of that format is served with ("application/pdf", ...).
[[nodiscard]] std::string_view format_content_type(DocumentFormat format) noexcept;

// Returns the content type to serve `content` with: its sniffed format's, else
// "application/octet-stream" (rows written by other writers may hold anything).
[[nodiscard]] std::string_view served_content_type(std::string_view content) noexcept;

// Returns the on-disk form of a declared name: every Unicode letter or digit, "-", "." and "_"
// stays, every other code point (separators, blanks, controls, punctuation) becomes "_"; an
// invalid UTF-8 byte becomes "_" too. Never holds a path separator; same number of code points.
[[nodiscard]] std::string clean_disk_name(std::string_view name);

// Returns true when `content_type` reads as "type/subtype" with token characters, optionally
// followed by parameters after ";".
[[nodiscard]] bool is_content_type(std::string_view content_type) noexcept;

}  // namespace documents
