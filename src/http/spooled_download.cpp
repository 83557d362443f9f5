#include "http/spooled_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace api {

// The temporary file: closed and removed with the last holder.
struct SpooledDownload::File {
    std::string path;
    int fd = -1;

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

namespace {

core::DomainError spool_error(int error) {
    return core::DomainError::storage(std::string("download spool: ") + std::strerror(error));
}

}  // namespace

SpooledDownload::SpooledDownload(std::size_t memory_limit, std::string folder)
    : memory_limit_(memory_limit), folder_(std::move(folder)) {}

void SpooledDownload::keep_room_in_front(std::size_t bytes) {
    if (size_ != 0 || file_) return;
    room_ = bytes;
    // In memory the room stands at the front of the text as well: putting bytes there and
    // cutting what is left over moves the text once, in place.
    memory_.assign(bytes, ' ');
}

core::DomainResult<void> SpooledDownload::append(std::string_view bytes) {
    if (!file_ && memory_.size() - room_ + bytes.size() <= memory_limit_) {
        memory_.append(bytes);
        size_ += bytes.size();
        return {};
    }
    if (!file_) {
        std::string folder = folder_;
        if (folder.empty()) {
            std::error_code ec;
            folder = std::filesystem::temp_directory_path(ec).string();
            if (ec) return std::unexpected(core::DomainError::storage("download spool: " + ec.message()));
        }
        auto file = std::make_shared<File>();
        std::string pattern = folder + "/corvanta-download-XXXXXX";
        // mkostemp makes the file with mode 0600: only this process's user can read the books in it.
        file->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (file->fd < 0) return std::unexpected(spool_error(errno));
        file->path = std::move(pattern);
        file_ = std::move(file);
        // What was held in memory goes first, room and all, so the file has the same layout.
        std::string held = std::exchange(memory_, {});
        const std::uint64_t size = size_;
        size_ = 0;
        if (auto moved = append(held); !moved) return moved;
        size_ = size;
    }
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file_->fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(spool_error(n < 0 ? errno : ENOSPC));
        at += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

core::DomainResult<void> SpooledDownload::prepend(std::string_view bytes) {
    if (bytes.size() > room_ - front_) {
        if (file_) return std::unexpected(spool_error(ENOSPC));
        memory_.insert(room_ - front_, bytes);
        size_ += bytes.size();
        return {};
    }
    if (!file_) {
        memory_.replace(room_ - front_ - bytes.size(), bytes.size(), bytes);
        front_ += bytes.size();
        size_ += bytes.size();
        return {};
    }
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto at = static_cast<off_t>(room_ - front_ - left);
        const ssize_t n = ::pwrite(file_->fd, bytes.data() + bytes.size() - left, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(spool_error(n < 0 ? errno : ENOSPC));
        left -= static_cast<std::size_t>(n);
    }
    front_ += bytes.size();
    size_ += bytes.size();
    return {};
}

void SpooledDownload::answer(api::Response& response) {
    if (!file_) {
        memory_.erase(0, room_ - front_);
        response.body = std::exchange(memory_, {});
    } else {
        // The network layer opens the file by its path when it sends the answer.
        ::close(std::exchange(file_->fd, -1));
        response.body.clear();
        response.file = api::FileBody{file_->path, room_ - front_, size_, std::move(file_)};
    }
    size_ = 0;
    room_ = 0;
    front_ = 0;
}

}  // namespace api
