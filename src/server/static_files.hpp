#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"

// The file services: answer GET and HEAD requests with files below one root folder, with
// content types, directory index files, conditional requests and single byte ranges. Files are
// looked up afresh on every request, but for a request path that named a remembered small file:
// that one is looked up again at most once a second, so a change on disk shows within a second.
// The contents of small files are remembered process-wide and used for as long as the file's
// identity, size and times are unchanged.
namespace server::static_files {

// Returns the content type for a file name by its extension (ASCII case-insensitive);
// "application/octet-stream" when the extension is missing or unknown.
[[nodiscard]] std::string_view content_type_for(std::string_view file_name) noexcept;

// Returns the relative file-system path that a URL path names below a root: the path is
// percent-decoded and split at "/"; nullopt when it does not decode to valid UTF-8 or holds a
// "..", a NUL, a backslash, a drive prefix or any other component that could leave the root.
// Empty and "." components are skipped.
[[nodiscard]] std::optional<std::filesystem::path> safe_relative_path(std::string_view url_path);

// Answers a request from the files below `root`; `url_path` is the request path relative to
// the service's mount point (percent-encoded, starting with "/"). Reads the file system;
// thread-safe. Small files come back in `body`, large ones as a `file` region.
[[nodiscard]] api::Response serve(const std::string& root, const api::Request& request, std::string_view url_path);

// The same answer as `serve` when it can be given without reading file contents (remembered
// small files, HEAD, 304, 404 and the other refusals); nullopt when it needs the disk. Reads only
// file metadata, so a network thread may call it; thread-safe.
[[nodiscard]] std::optional<api::Response> serve_from_memory(const std::string& root, const api::Request& request,
                                                             std::string_view url_path);

}  // namespace server::static_files
