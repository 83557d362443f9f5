#pragma once
// Connection settings changed for one piece of work and put back after it, and the memory a
// piece of work leaves in its connection given up after it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite.hpp"

namespace sqlite {

// Returns the setting's current value; Database error on failure, Other when it reads no row.
[[nodiscard]] Result<std::int64_t> read_pragma(Connection& connection, std::string_view name);

// Sets `name` to `value` (run once, not kept among the connection's cached statements).
[[nodiscard]] Result<void> set_pragma(Connection& connection, std::string_view name, std::int64_t value);

// Settings of one connection changed for one piece of work and put back after it: a pooled
// connection must not carry one job's settings into the next. The settings are read when the
// scope is made; those set through it are put back by restore(), or when the scope ends without
// it, where a failure can only be logged. Belongs to the thread that uses the connection, and
// must end before the connection is given back.
class PragmaScope {
public:
    // Reads the current value of each named setting; the first failure (Database error, Other for
    // a setting that reads no row) is returned, and nothing has changed.
    [[nodiscard]] static Result<PragmaScope> save(Connection& connection,
                                                  std::initializer_list<std::string_view> names);

    PragmaScope(PragmaScope&& other) noexcept;
    PragmaScope& operator=(PragmaScope&&) = delete;
    PragmaScope(const PragmaScope&) = delete;
    PragmaScope& operator=(const PragmaScope&) = delete;
    // Puts back what restore() has not (a failure logged as a warning).
    ~PragmaScope();

    // The value `name` had when the scope was made; nullopt for a setting not saved.
    [[nodiscard]] std::optional<std::int64_t> saved(std::string_view name) const noexcept;
    // Has restore() write `value` back for `name` instead of the value read, for a setting whose
    // reading is not what sets it again; nothing for a setting not saved.
    void put_back_as(std::string_view name, std::int64_t value) noexcept;
    // Sets a saved setting to `value`; once it is set, restore() puts it back. A failed set leaves
    // nothing new to put back. Other error for a setting not saved (nothing run).
    [[nodiscard]] Result<void> set(std::string_view name, std::int64_t value);
    // Puts back every setting set so far, the last set first; every one is tried and the first
    // failure returned. Afterwards the scope has nothing left to put back.
    [[nodiscard]] Result<void> restore();

private:
    struct Saved {
        std::string name;
        std::int64_t value = 0;
    };
    explicit PragmaScope(Connection& connection) noexcept : connection_(&connection) {}

    Connection* connection_;
    std::vector<Saved> saved_;
    std::vector<std::size_t> changed_;  // positions in saved_, in the order first set
};

// Frees the pages the connection's cache holds (read again from the file when next needed).
void release_memory(Connection& connection);

// Runs SQLite's quick check ("PRAGMA quick_check") over the "main" database of `db` and returns
// the first `most` problems it names, empty when the database is sound; Database error when the
// check itself fails (a database damaged beyond reading). Reads every page: blocking.
[[nodiscard]] Result<std::vector<std::string>> damage_found(sqlite3* db, std::size_t most = 10);
// As damage_found on the connection's handle.
[[nodiscard]] Result<std::vector<std::string>> damage_found(Connection& connection, std::size_t most = 10);
// The problems damage_found names, joined by "; ", or the text of the check's own failure;
// nullopt when the database is sound.
[[nodiscard]] std::optional<std::string> damage_summary(sqlite3* db, std::size_t most = 10);
[[nodiscard]] std::optional<std::string> damage_summary(Connection& connection, std::size_t most = 10);

}  // namespace sqlite
