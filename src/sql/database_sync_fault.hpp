#pragma once
// A disk that stops taking the database file's flush, for tests and benches: SQLite's own
// checkpoints (its automatic ones included) then fail as they would on such a disk, the log
// keeps every commit, and nothing but the code's own rules keeps it from growing.

namespace sqlite {

// While an object lives, every flush SQLite asks for of a database's main file fails
// (SQLITE_IOERR_FSYNC); the logs and journals still flush. Works on the files opened after the
// first object (or install()) of the process: from then on SQLite reaches every file through a
// thin layer of its own over the default one, which forwards all else unchanged. Thread-safe.
class DatabaseSyncFailureForTests {
public:
    DatabaseSyncFailureForTests() noexcept;
    ~DatabaseSyncFailureForTests();
    DatabaseSyncFailureForTests(const DatabaseSyncFailureForTests&) = delete;
    DatabaseSyncFailureForTests& operator=(const DatabaseSyncFailureForTests&) = delete;

    // Puts the layer under the files opened from now on, failing nothing yet; once per process
    // is enough. False when SQLite would not take it.
    static bool install() noexcept;
};

}  // namespace sqlite
