#pragma once
// The documents folder: one folder per company directly inside the root that
// `document_storage_path` names, one file per document. Every path is canonicalised and checked
// against that root before anything is written, read or removed, so neither a company id nor a
// stored path can reach outside it. Blocking file I/O; thread-safe (no shared state).

#include <expected>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"

namespace documents::folder {

// The built-in root when no setting names one.
inline constexpr std::string_view default_root = "./data/documents/";

// Returns true when `company_id` can serve as exactly one path component: not empty, not "." or
// "..", and without "/", "\\", NUL or other control characters.
[[nodiscard]] bool is_safe_component(std::string_view company_id) noexcept;

// Writes `content` as the file `file_name` (one component, no separators) in the company's
// folder below `root`, creating the folders; returns the path text as stored in the row (the
// root as configured, the company id and the file name joined). Errors: Validation
// "error.invalid_company_id" for an unsafe company id; Storage "Cannot create storage dir: ..."
// and "Failed to write file: ..." (a target that is a symbolic link or lies outside the root
// included). A failed write removes what it partly wrote.
[[nodiscard]] core::DomainResult<std::string> write_file(std::string_view root, std::string_view company_id,
                                                         std::string_view file_name, std::string_view content);

// Returns the whole content of the stored file, after checking that it is a regular file
// directly in the company's folder below `root`; else the failure's text (never empty).
[[nodiscard]] std::expected<std::string, std::string> read_file(std::string_view root, std::string_view company_id,
                                                                std::string_view stored_path);

// Removes the stored file under the same check as read_file; the failure's text otherwise
// (nothing is removed then).
[[nodiscard]] std::expected<void, std::string> remove_file(std::string_view root, std::string_view company_id,
                                                           std::string_view stored_path);

}  // namespace documents::folder
