#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/http.hpp"

// On-the-fly response compression for the file services (gzip, deflate, br, zstd).
namespace server::compression {

// A content coding; Identity means "send as is".
enum class Coding { Identity, Gzip, Deflate, Brotli, Zstd };

// Returns the token of the coding as used in `content-encoding`: "gzip", "deflate", "br", "zstd", "identity".
[[nodiscard]] std::string_view coding_name(Coding coding) noexcept;

// Returns the coding to use for an `accept-encoding` value (several header values joined by ","):
// the highest q-value wins, ties go to br, then zstd, then gzip, then deflate; "*" stands for
// any coding not named; q=0 refuses. Identity when nothing acceptable is offered.
[[nodiscard]] Coding negotiate(std::string_view accept_encoding) noexcept;

// Returns true when a body of this content type and size may be compressed: not smaller than
// 32 bytes, and the type does not begin with "application/grpc", "text/event-stream" or
// "image/" (but "image/svg+xml" is compressed).
[[nodiscard]] bool is_compressible(std::string_view content_type, std::uint64_t body_size) noexcept;

// Returns the data compressed with the coding at the coding's default level; an error text
// when the library fails. Identity returns the data unchanged.
[[nodiscard]] std::expected<std::string, std::string> compress(Coding coding, std::string_view data);

// Compresses a file-service response in place as the request allows: sets `content-encoding`,
// adds `vary: accept-encoding` to every response whose type is compressible, and leaves
// partial (206), 304 and already-encoded responses alone. A file body larger than
// `max_in_memory` bytes is sent uncompressed. Never fails: on a library error the response
// stays uncompressed.
// Compressed forms of small bodies are remembered process-wide, so a file is compressed once.
void compress_response(const api::Request& request, api::Response& response,
                       std::uint64_t max_in_memory = 8u * 1024 * 1024);

// As compress_response when the answer needs no compression and no file read beyond what is
// remembered; returns false and leaves the response unchanged otherwise. For network threads.
[[nodiscard]] bool compress_response_from_memory(const api::Request& request, api::Response& response,
                                                 std::uint64_t max_in_memory = 8u * 1024 * 1024);

}  // namespace server::compression
