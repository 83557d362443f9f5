/*
 * Keeps document files on disk, with path checks in front of each access. Writing tests both names
 * as single components, creates the company's folder, resolves it and only then opens the target
 * inside it. Reading and removing start from the stored path instead, resolve it and require its
 * parent to be that same resolved folder. No state is held between calls, so the path text that
 * writing returns is what a caller must keep to reach the file again.
 */
#include "modules/documents/folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace documents::folder {
namespace fs = std::filesystem;

namespace {

// The canonical company folder (which must exist), checked to lie directly inside the root.
std::expected<fs::path, std::string> company_folder(std::string_view root, std::string_view company_id) {
    if (!is_safe_component(company_id)) return std::unexpected("invalid company id");
    std::error_code error;
    const fs::path canonical_root = fs::canonical(fs::path(root), error);
    if (error) return std::unexpected(error.message());
    // `canonical` resolves symbolic links and fails on a missing path, so the folder must be
    // created before this is called.
    const fs::path folder = fs::canonical(fs::path(root) / fs::path(company_id), error);
    if (error) return std::unexpected(error.message());
    // The name is compared as well as the parent: if `root/a` is a link to `root/b`, the parent
    // still matches, but the resolved name `b` differs from `a` and the call fails.
    if (folder.parent_path() != canonical_root || folder.filename() != fs::path(company_id)) {
        return std::unexpected("the company folder lies outside the documents folder");
    }
    return folder;
}

// The canonical stored file, checked to be a regular file directly in the company's folder.
std::expected<fs::path, std::string> stored_file(std::string_view root, std::string_view company_id,
                                                 std::string_view stored_path) {
    if (stored_path.empty()) return std::unexpected("empty path");
    auto folder = company_folder(root, company_id);
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    const fs::path file = fs::canonical(fs::path(stored_path), error);
    if (error) return std::unexpected(error.message());
    // Comparing resolved paths defeats `..` and links: for company `a`, `root/a/../b/x.pdf`
    // resolves to `root/b/x.pdf`, whose parent is not `root/a`. Files in subfolders are refused
    // too.
    if (file.parent_path() != *folder) return std::unexpected("the file lies outside the company's documents folder");
    if (!fs::is_regular_file(file, error)) return std::unexpected("not a regular file");
    return file;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

bool is_safe_component(std::string_view company_id) noexcept {
    if (company_id.empty() || company_id == "." || company_id == "..") return false;
    for (char c : company_id) {
        // Where `char` is signed, UTF-8 bytes from 0x80 up would be negative and fail the `< 32`
        // test; the cast lets non-ASCII names through.
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || b < 32 || b == 127) return false;
    }
    return true;
}

core::DomainResult<std::string> write_file(std::string_view root, std::string_view company_id,
                                           std::string_view file_name, std::string_view content) {
    if (!is_safe_component(company_id))
        return std::unexpected(core::DomainError::validation("error.invalid_company_id"));
    if (!is_safe_component(file_name)) {
        return std::unexpected(core::DomainError::storage("Failed to write file: invalid file name"));
    }
    // Built from the root as configured, not the resolved one; this is the text returned, while
    // the file is opened through `target`.
    const fs::path stored = fs::path(root) / fs::path(company_id) / fs::path(file_name);
    std::error_code error;
    fs::create_directories(fs::path(root) / fs::path(company_id), error);
    // The error code decides, not the return value, which is also false when the folders already
    // exist.
    if (error) return std::unexpected(core::DomainError::storage("Cannot create storage dir: " + error.message()));
    auto folder = company_folder(root, company_id);
    if (!folder) return std::unexpected(core::DomainError::storage("Cannot create storage dir: " + folder.error()));
    const fs::path target = *folder / fs::path(file_name);

    // O_NOFOLLOW: a symbolic link planted under the document's name is never written through.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(core::DomainError::storage("Failed to write file: " + errno_text()));
    std::size_t written = 0;
    // `write` may take fewer bytes than offered: if 4096 of 10000 are taken, the next round offers
    // the remaining 5904 from offset 4096. Empty content skips the loop and leaves an empty file.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        // A signal that interrupts the call before any byte is written is no failure, so the same
        // range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Copied before the cleanup, since `close` and `unlink` may overwrite `errno`.
            const std::string reason = errno_text();
            ::close(fd);
            ::unlink(target.c_str());
            return std::unexpected(core::DomainError::storage("Failed to write file: " + reason));
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only on `close`, so success is not returned
    // before it has been checked.
    if (::close(fd) != 0) {
        const std::string reason = errno_text();
        ::unlink(target.c_str());
        return std::unexpected(core::DomainError::storage("Failed to write file: " + reason));
    }
    return stored.string();
}

std::expected<std::string, std::string> read_file(std::string_view root, std::string_view company_id,
                                                  std::string_view stored_path) {
    auto file = stored_file(root, company_id, stored_path);
    if (!file) return std::unexpected(file.error());
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::unexpected("cannot open the file");
    // An empty file yields an empty string as a success; failures travel only through the error
    // side.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read the file");
    return content;
}

std::expected<void, std::string> remove_file(std::string_view root, std::string_view company_id,
                                             std::string_view stored_path) {
    auto file = stored_file(root, company_id, stored_path);
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    // `remove` returns false without an error when the file vanished after the check, so a fixed
    // text keeps the failure from being empty.
    if (!fs::remove(*file, error)) return std::unexpected(error ? error.message() : "no such file");
    return {};
}

}  // namespace documents::folder
