/*
 * Flushes descriptors and paths with fsync and hands failures back as errno values, 0 meaning
 * success. Paths go through the descriptor flush too, so an error held in the two process-wide
 * atomics reaches both.
 */
#include "sql/file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sqlite {

namespace {

// The errno each target's flushes fail with under a test's fault; 0 when none is set.
std::atomic<int> file_fault{0};
std::atomic<int> folder_fault{0};

std::atomic<int>& fault_of(SyncTarget target) { return target == SyncTarget::File ? file_fault : folder_fault; }

}  // namespace

int sync_descriptor(int fd, SyncTarget target) noexcept {
    if (const int fault = fault_of(target).load(std::memory_order_relaxed); fault != 0) return fault;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int sync_path(const std::filesystem::path& path, SyncTarget target) noexcept {
    // O_DIRECTORY makes the open itself fail when a folder is asked for and the path is something
    // else.
    const int flags = O_RDONLY | O_CLOEXEC | (target == SyncTarget::Folder ? O_DIRECTORY : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    // Taken before the close, which may overwrite errno.
    const int error = sync_descriptor(fd, target);
    ::close(fd);
    return error;
}

SyncFailureForTests::SyncFailureForTests(SyncTarget target, int error) noexcept : target_(target) {
    fault_of(target).store(error, std::memory_order_relaxed);
}

SyncFailureForTests::~SyncFailureForTests() { fault_of(target_).store(0, std::memory_order_relaxed); }

}  // namespace sqlite
