#pragma once
// The private folders of the server's own files (the listener's spooled request bodies, the
// temporary folder beside the database): one rule for making them and one for emptying them.

#include <expected>
#include <string>

namespace server {

// Makes `folder` owner-only (mode 0700), creating it when missing; a link or a folder of another
// user is refused, as they could read or swap what it holds. Errors: the system's text.
[[nodiscard]] std::expected<void, std::string> make_private_folder(const std::string& folder);

// Removes everything in `folder`, keeping the folder. Errors: the first failure's text.
[[nodiscard]] std::expected<void, std::string> empty_folder(const std::string& folder);

}  // namespace server
