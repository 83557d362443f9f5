#pragma once
// A download built a piece at a time: held in memory while it is small, moved to a private
// temporary file once it outgrows a limit, so that a large file is never held whole. The file
// is removed when the last holder of the answer it went into lets go of it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/http.hpp"

namespace api {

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
    // written (what was appended before stays).
    [[nodiscard]] core::DomainResult<void> append(std::string_view bytes);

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

    std::size_t memory_limit_;
    std::string folder_;
    std::string memory_;
    std::shared_ptr<File> file_;
    std::uint64_t size_ = 0;
    std::size_t room_ = 0;   // bytes left free at the file's start
    std::size_t front_ = 0;  // of those, taken by prepend
};

}  // namespace api
