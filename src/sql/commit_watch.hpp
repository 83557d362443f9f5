#pragma once
// Telling cheaply whether anything was committed to a database since a moment marked.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sql/sqlite.hpp"

namespace sqlite {

// A connection of its own that watches one database file for commits by any other connection,
// of this process or another. In write-ahead-log mode it compares the log's shared index header
// (which every commit rewrites, and which all connections to the file share in memory) without
// a transaction or a system call; otherwise, or when that memory cannot be reached, it asks
// SQLite's data_version, which takes a read transaction. It never writes, so every commit it
// sees is another connection's. Move-only; use from one thread at a time.
class CommitWatch {
public:
    // Opens the watching connection on `path`; Database error when it cannot be opened.
    [[nodiscard]] static Result<CommitWatch> open(const std::string& path);

    // Marks the database as it stands now, for unchanged() to compare with. Mark before reading
    // what the mark stands for, so a commit in between counts as a change. Database error as is
    // (nothing is marked then).
    [[nodiscard]] Result<void> mark();

    // Returns whether nothing was committed since the last mark(); false without a mark, and
    // whenever a commit may have happened (a checkpoint may count as one). Database error as is.
    [[nodiscard]] Result<bool> unchanged();

    // Returns the watching connection, for reads that go with a mark (never for writes).
    [[nodiscard]] Connection& connection() noexcept { return connection_; }

    // The log index header's first copy: the bytes every commit rewrites.
    using Header = std::array<std::uint32_t, 12>;

    // Returns the database's state as a value that every commit changes and that never comes back
    // (the log index header, in log mode only): two equal stamps, read one after the other, mean
    // nothing was committed in between. Nullopt outside log mode or when the header cannot be
    // reached. Database error as is.
    [[nodiscard]] Result<std::optional<Header>> stamp();

private:
    explicit CommitWatch(Connection connection) : connection_(std::move(connection)) {}
    // The header as it reads now (in log mode only); nullopt when the log's shared memory cannot
    // be reached.
    [[nodiscard]] std::optional<Header> read_header();
    // Whether the connection is in log mode, read once (the mode stays while it is open).
    [[nodiscard]] Result<bool> in_log_mode();
    // SQLite's data version of the connection (a read transaction of its own).
    [[nodiscard]] Result<std::int64_t> data_version();

    Connection connection_;
    std::optional<Header> marked_header_;
    std::optional<std::int64_t> marked_version_;
    std::optional<bool> log_mode_;  // the journal mode as first read
};

}  // namespace sqlite
