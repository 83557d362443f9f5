#include "sql/pragmas.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/log.hpp"

namespace sqlite {

Result<std::int64_t> read_pragma(Connection& connection, std::string_view name) {
    auto row = connection.query_optional("PRAGMA " + std::string(name));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(Error::other(fmt::format("PRAGMA {} returned no row", name)));
    auto value = (*row)->get_at<std::int64_t>(0);
    if (!value) return std::unexpected(std::move(value.error()));
    return *value;
}

Result<void> set_pragma(Connection& connection, std::string_view name, std::int64_t value) {
    return connection.execute_script(fmt::format("PRAGMA {} = {}", name, value));
}

Result<PragmaScope> PragmaScope::save(Connection& connection, std::initializer_list<std::string_view> names) {
    PragmaScope scope(connection);
    scope.saved_.reserve(names.size());
    for (const std::string_view name : names) {
        auto value = read_pragma(connection, name);
        if (!value) return std::unexpected(std::move(value.error()));
        scope.saved_.push_back({std::string(name), *value});
    }
    return scope;
}

// Emptying the source's changed_ leaves its destructor nothing to put back; otherwise the settings
// would be reset while the new scope still relies on them.
PragmaScope::PragmaScope(PragmaScope&& other) noexcept
    : connection_(other.connection_),
      saved_(std::exchange(other.saved_, {})),
      changed_(std::exchange(other.changed_, {})) {}

PragmaScope::~PragmaScope() {
    if (changed_.empty()) return;
    if (auto restored = restore(); !restored) {
        core::log::warn("corvanta_storage_sqlite", "connection settings not put back: {}",
                        restored.error().to_string());
    }
}

std::optional<std::int64_t> PragmaScope::saved(std::string_view name) const noexcept {
    for (const Saved& setting : saved_) {
        if (setting.name == name) return setting.value;
    }
    return std::nullopt;
}

// Overwrites the recorded value, so saved() returns the replacement too. It does not mark the
// setting as changed: restore() writes it only if set() has succeeded for it.
void PragmaScope::put_back_as(std::string_view name, std::int64_t value) noexcept {
    for (Saved& setting : saved_) {
        if (setting.name == name) setting.value = value;
    }
}

Result<void> PragmaScope::set(std::string_view name, std::int64_t value) {
    const auto found = std::find_if(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.name == name; });
    if (found == saved_.end()) return std::unexpected(Error::other(fmt::format("PRAGMA {} was not saved", name)));
    if (auto done = set_pragma(*connection_, name, value); !done) return done;
    const auto at = static_cast<std::size_t>(found - saved_.begin());
    // Noted once, at its first change: setting A, B and then A again leaves {A, B}, so restore()
    // writes B, then A, once each.
    if (std::find(changed_.begin(), changed_.end(), at) == changed_.end()) changed_.push_back(at);
    return {};
}

Result<void> PragmaScope::restore() {
    Result<void> result;
    for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
        const Saved& setting = saved_[*it];
        if (auto done = set_pragma(*connection_, setting.name, setting.value); !done && result) {
            result = std::move(done);
        }
    }
    // Cleared even after a failure, so the destructor does not try the same settings again.
    changed_.clear();
    return result;
}

void release_memory(Connection& connection) { ::sqlite3_db_release_memory(connection.handle()); }

Result<std::vector<std::string>> damage_found(sqlite3* db, std::size_t most) {
    // SQLite takes a limit of 0 as its own default limit, hence the minimum of 1.
    const std::string sql = fmt::format("PRAGMA quick_check({})", std::max<std::size_t>(most, 1));
    sqlite3_stmt* stmt = nullptr;
    int rc = ::sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::vector<std::string> problems;
    // A failed prepare skips the loop, and finalizing the null statement does nothing.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = ::sqlite3_step(stmt);
        if (rc != SQLITE_ROW) break;
        const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 0));
        std::string line = text != nullptr ? text : "";
        // A sound database answers with the single row "ok", which is dropped so that an empty
        // list means no damage.
        if (line != "ok") problems.push_back(std::move(line));
    }
    ::sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::unexpected(Error::database(rc, ::sqlite3_errmsg(db)));
    return problems;
}

Result<std::vector<std::string>> damage_found(Connection& connection, std::size_t most) {
    return damage_found(connection.handle(), most);
}

std::optional<std::string> damage_summary(sqlite3* db, std::size_t most) {
    auto problems = damage_found(db, most);
    if (!problems) return problems.error().to_string();
    if (problems->empty()) return std::nullopt;
    std::string found;
    for (const std::string& problem : *problems) found += (found.empty() ? "" : "; ") + problem;
    return found;
}

std::optional<std::string> damage_summary(Connection& connection, std::size_t most) {
    return damage_summary(connection.handle(), most);
}

}  // namespace sqlite
