#include "http/spooled_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "http/error.hpp"

namespace api {

namespace {

// The bytes every download's files hold together, and the most they may hold (0: no bound).
std::atomic<std::uint64_t> spilled_total{0};
std::atomic<std::uint64_t> spill_bound{default_spool_bound};

core::DomainError spool_error(int error) {
    return core::DomainError::storage(std::string("download spool: ") + std::strerror(error));
}

core::DomainError room_error() {
    return core::DomainError::storage("download spool: the downloads under way fill the room their files may take");
}

}  // namespace

// The temporary file: closed and removed with the last holder, which gives its room back.
struct SpooledDownload::File {
    std::string path;
    int fd = -1;
    std::uint64_t counted = 0;  // bytes of the bound it holds

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
        spilled_total.fetch_sub(counted, std::memory_order_relaxed);
    }

    // Takes `bytes` more of the bound; false (nothing taken) when they do not fit.
    bool take_room(std::uint64_t bytes) {
        const std::uint64_t bound = spill_bound.load(std::memory_order_relaxed);
        std::uint64_t held = spilled_total.load(std::memory_order_relaxed);
        do {
            if (bound != 0 && (held > bound || bytes > bound - held)) return false;
        } while (!spilled_total.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        counted += bytes;
        return true;
    }
};

void set_spool_bound(std::uint64_t bytes) noexcept { spill_bound.store(bytes, std::memory_order_relaxed); }

std::uint64_t spool_bound() noexcept { return spill_bound.load(std::memory_order_relaxed); }

std::uint64_t spooled_bytes() noexcept { return spilled_total.load(std::memory_order_relaxed); }

api::Response SpooledDownload::room_refusal() {
    api::Response response = api::Response::json(
        503, api::error_body({503,
                              "The server's room for downloads written to disk is taken by the downloads under way; "
                              "try again shortly",
                              "error.download_room_full", json::Value::object()}));
    response.headers.set("retry-after", "5");
    return response;
}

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
    if (refused_for_room_) return std::unexpected(room_error());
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
        // Before any byte reaches the disk: the folder shares the database's disk, and a full
        // disk stops every company's writes.
        if (!file->take_room(memory_.size() + bytes.size())) return refuse_for_room();
        std::string pattern = folder + "/corvanta-download-XXXXXX";
        // mkostemp makes the file with mode 0600: only this process's user can read the books in it.
        file->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (file->fd < 0) return std::unexpected(spool_error(errno));
        file->path = std::move(pattern);
        file_ = std::move(file);
        // What was held in memory goes first, room and all, so the file has the same layout.
        const std::string held = std::exchange(memory_, {});
        if (auto moved = write_to_file(held); !moved) return moved;
    } else if (!file_->take_room(bytes.size())) {
        return refuse_for_room();
    }
    if (auto written = write_to_file(bytes); !written) return written;
    size_ += bytes.size();
    return {};
}

core::DomainResult<void> SpooledDownload::write_to_file(std::string_view bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file_->fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(spool_error(n < 0 ? errno : ENOSPC));
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

core::DomainResult<void> SpooledDownload::refuse_for_room() {
    // Nothing of it stays on the disk: the file (when made) goes, and its room with it.
    refused_for_room_ = true;
    file_.reset();
    memory_.clear();
    size_ = 0;
    return std::unexpected(room_error());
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
