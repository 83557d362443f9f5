#pragma once
// Throw-away database files of the benches, in the system's temporary folder.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench_support {

// Returns a path no earlier call of this run returned: the tag, the process id and a counter.
inline std::filesystem::path fresh_path(const char* tag) {
    static int counter = 0;
    return std::filesystem::temp_directory_path() /
           ("corvanta_bench_" + std::string(tag) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
            ".db");
}

// Removes the database file with its write-ahead and shared-memory files.
inline void remove_database(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

}  // namespace bench_support
