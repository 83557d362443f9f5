#include "sql/commit_watch.hpp"

#include <atomic>

namespace sqlite {

namespace {

// The size SQLite maps the log index in; the header sits at the start of the first region.
constexpr int log_index_region_bytes = 32768;

}  // namespace

Result<CommitWatch> CommitWatch::open(const std::string& path) {
    auto opened = Connection::open(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // One read first, so that in log mode the connection has opened the log and its shared index
    // the way SQLite opens them, before the index is asked for.
    if (auto read = opened->query_optional("PRAGMA schema_version"); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return CommitWatch(std::move(*opened));
}

std::optional<CommitWatch::Header> CommitWatch::read_header() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap == nullptr) {
        return std::nullopt;
    }
    // The region this connection mapped already (never extended): asked again each time, since
    // only this connection's own statements could unmap it.
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, log_index_region_bytes, 0, &region) != SQLITE_OK || region == nullptr) {
        return std::nullopt;
    }
    // Read as SQLite's readers read it, racing a writer: a copy torn by a commit under way differs
    // from the one marked, and a commit counts once its header is written.
    const auto* words = static_cast<const volatile std::uint32_t*>(region);
    Header header{};
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = words[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    return header;
}

Result<std::int64_t> CommitWatch::data_version() {
    auto row = connection_.query_optional("PRAGMA data_version");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(Error::other("PRAGMA data_version answered no row"));
    return (*row)->get_at<std::int64_t>(0);
}

Result<bool> CommitWatch::in_log_mode() {
    if (!log_mode_) {
        // Read once: only a connection in log mode has the shared index mapped (asking for it
        // otherwise would make SQLite create one), and the mode stays while this connection is
        // open: leaving it takes an exclusive lock on the file, which every connection in log mode
        // keeps from anyone else. A connection that opened outside log mode watches through the
        // data version, which holds in every mode.
        auto mode = connection_.query_optional("PRAGMA main.journal_mode");
        if (!mode) return std::unexpected(std::move(mode.error()));
        std::optional<std::string> name;
        if (*mode) {
            if (auto text = (*mode)->get_at<std::string>(0)) name = std::move(*text);
        }
        log_mode_ = name == "wal";
    }
    return *log_mode_;
}

Result<void> CommitWatch::mark() {
    marked_header_.reset();
    marked_version_.reset();
    // The mode is read once, not at every mark: a mark follows every commit the watch sees, and a
    // statement at each one cost as much as the read that goes with the mark.
    auto log_mode = in_log_mode();
    if (!log_mode) return std::unexpected(std::move(log_mode.error()));
    if (*log_mode) {
        if (auto header = read_header()) {
            marked_header_ = *header;
            return {};
        }
    }
    auto version = data_version();
    if (!version) return std::unexpected(std::move(version.error()));
    marked_version_ = *version;
    return {};
}

Result<std::optional<CommitWatch::Header>> CommitWatch::stamp() {
    auto log_mode = in_log_mode();
    if (!log_mode) return std::unexpected(std::move(log_mode.error()));
    if (!*log_mode) return std::optional<Header>();
    return read_header();
}

Result<bool> CommitWatch::unchanged() {
    if (marked_header_) {
        const auto header = read_header();
        return header && *header == *marked_header_;
    }
    if (!marked_version_) return false;
    auto version = data_version();
    if (!version) return std::unexpected(std::move(version.error()));
    return *version == *marked_version_;
}

}  // namespace sqlite
