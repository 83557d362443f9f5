#pragma once
// SQLite's quick check of a pool's whole file beside the writes. A check reads in one snapshot
// for as long as it takes (seconds on a large cold file), and no checkpoint can empty the
// write-ahead log behind a snapshot: under steady writes the log reached its bound during the
// check and every write was refused until it ended. This check lets go of its snapshot first.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace sqlite {

// What a check of the file found.
struct FileCheckVerdict {
    std::vector<std::string> problems;  // empty: sound
    // False when the writes kept the check of the whole file from finishing and every table was
    // checked on its own instead (with its indexes): each b-tree is judged, but pages outside
    // every table (the free list, a page two tables share) are not.
    bool whole_file = true;
};

// Runs SQLite's quick check over the file of `pool` on one of its connections and returns the
// first `most` problems it names. While a try reads, the -wal file is watched: once it has grown
// a quarter of the way from its size at the start of the try to the pool's bound (Pool::log_limit_bytes; no
// watch without a bound, nor with the log at it, when the writes are stopped already), the try
// is interrupted, its snapshot released and the log emptied by a checkpoint through the pool
// before the next. After `whole_tries` tries of the whole file let go so, each table is checked
// in a snapshot of its own, each with `table_tries` tries. Returns nullopt when a table's tries
// were all let go: no verdict. A Database error when a check itself fails (a file damaged beyond
// reading), Other when no connection can be had. Blocking.
[[nodiscard]] Result<std::optional<FileCheckVerdict>> check_file_beside_writes(Pool& pool, std::size_t most = 10,
                                                                               int whole_tries = 3,
                                                                               int table_tries = 20);

}  // namespace sqlite
