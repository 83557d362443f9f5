#pragma once
// A download built a piece at a time: held in memory while it is small, moved to a private
// temporary file once it outgrows a limit, so that a large file is never held whole. The file
// is removed when the last holder of the answer it went into lets go of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/http.hpp"

namespace api {

// The most bytes the files of every download together hold at once, unless set otherwise.
inline constexpr std::uint64_t default_spool_bound = 512ULL * 1024 * 1024;

// Sets the most bytes the files of every download of this process may hold together (0: no
// bound); thread-safe. A download whose file would pass it is refused, nothing of it written.
void set_spool_bound(std::uint64_t bytes) noexcept;
// Returns that bound.
[[nodiscard]] std::uint64_t spool_bound() noexcept;
// Returns the bytes the files of the downloads held now take; thread-safe.
[[nodiscard]] std::uint64_t spooled_bytes() noexcept;

class SpooledDownload {
public:
    // `memory_limit`: the most bytes held in memory; the file is made in `folder`, the system's
    // temporary folder when empty, with a random name and mode 0600.
    explicit SpooledDownload(std::size_t memory_limit, std::string folder = {});

    // Before the first append (later it changes nothing): this many bytes are left free in front
    // of what is appended, in memory and in a file made later, so that prepend writes there
    // instead of moving what follows.
    void keep_room_in_front(std::size_t bytes);

    // Appends bytes; Storage "download spool: <system text>" when the file cannot be made or
    // written (what was appended before stays). Bytes the file would take past the bound of
    // every download's files (set_spool_bound) are refused, Storage "download spool: ...": the
    // download is then emptied, its file removed, refused_for_room() true and every later append
    // refused.
    [[nodiscard]] core::DomainResult<void> append(std::string_view bytes);

    // Returns whether the bound of the downloads' files refused this one.
    [[nodiscard]] bool refused_for_room() const noexcept { return refused_for_room_; }

    // The answer to a download refused for the bound: 503 error.download_room_full, retry-after.
    [[nodiscard]] static api::Response room_refusal();

    // Puts bytes before everything appended, into the room kept in front (in memory, past the
    // room, they are inserted). Storage "download spool: ..." when a file's room is too small or
    // the write fails.
    [[nodiscard]] core::DomainResult<void> prepend(std::string_view bytes);

    // Returns whether the bytes went to a file.
    [[nodiscard]] bool spilled() const noexcept { return file_ != nullptr; }

    // Returns the number of bytes appended.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

    // Moves the bytes into `response`: its body while they stayed in memory, else a file body
    // whose owner removes the file when the response goes. Leaves this download empty.
    void answer(api::Response& response);

private:
    struct File;

    // Writes bytes at the file's end (the size unchanged).
    [[nodiscard]] core::DomainResult<void> write_to_file(std::string_view bytes);
    // Drops what was appended for the bound's sake; the refusal.
    [[nodiscard]] core::DomainResult<void> refuse_for_room();

    std::size_t memory_limit_;
    std::string folder_;
    std::string memory_;
    std::shared_ptr<File> file_;
    std::uint64_t size_ = 0;
    std::size_t room_ = 0;   // bytes left free at the file's start
    std::size_t front_ = 0;  // of those, taken by prepend
    bool refused_for_room_ = false;
};

}  // namespace api
