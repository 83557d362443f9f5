#pragma once
// Flushing files and folder entries to disk, the one place the storage code asks the system for
// it, with a fault seam for tests: a disk that stops taking a flush is rare and cannot be had on
// demand, yet what the code does then decides whether a backup is trusted.

#include <filesystem>

namespace sqlite {

// What is flushed: a file's bytes, or a folder's entries (a name made, renamed or removed).
enum class SyncTarget { File, Folder };

// Flushes the open descriptor `fd` (of a `target`); returns 0 or the errno of the failure.
[[nodiscard]] int sync_descriptor(int fd, SyncTarget target = SyncTarget::File) noexcept;

// Opens `path` read-only and flushes it (a folder as a folder); returns 0 or the errno of the
// open or the flush.
[[nodiscard]] int sync_path(const std::filesystem::path& path, SyncTarget target) noexcept;

// For tests: while an object lives, every flush of `target` fails with `error` (EIO: a disk that
// lost a write; ENOSPC: one that is full), as the system would report it. One at a time per
// target; thread-safe.
class SyncFailureForTests {
public:
    SyncFailureForTests(SyncTarget target, int error) noexcept;
    ~SyncFailureForTests();
    SyncFailureForTests(const SyncFailureForTests&) = delete;
    SyncFailureForTests& operator=(const SyncFailureForTests&) = delete;

private:
    SyncTarget target_;
};

}  // namespace sqlite
