/*
 * Creates and clears directories for the server; the two functions share no state, and each
 * reports failure as text that starts with the path concerned.
 */
#include "server/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace server {

std::expected<void, std::string> make_private_folder(const std::string& folder) {
    // A name already taken passes here, so the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
    }
    struct stat info {};
    // Unlike stat, lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("{}: not a folder of this user", folder));
    }
    // The umask can narrow mkdir's mode, so even a new folder may need this.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
    }
    return {};
}

std::expected<void, std::string> empty_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder, ec.message()));
    std::optional<std::string> problem;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code removed;
        std::filesystem::remove_all(it->path(), removed);
        // One stubborn entry does not stop the rest from being removed.
        if (removed && !problem) problem = fmt::format("{}: {}", it->path().string(), removed.message());
    }
    // A failed increment ends the loop, so its error is picked up here.
    if (ec && !problem) problem = fmt::format("{}: {}", folder, ec.message());
    if (problem) return std::unexpected(std::move(*problem));
    return {};
}

}  // namespace server
