#include "sql/pragmas.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>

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

Result<void> restore_pragmas(Connection& connection, std::span<const Pragma> settings) {
    Result<void> result;
    for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
        if (auto done = set_pragma(connection, it->name, it->value); !done && result) result = std::move(done);
    }
    return result;
}

void release_memory(Connection& connection) { ::sqlite3_db_release_memory(connection.handle()); }

Result<std::vector<std::string>> damage_found(sqlite3* db, std::size_t most) {
    const std::string sql = fmt::format("PRAGMA quick_check({})", std::max<std::size_t>(most, 1));
    sqlite3_stmt* stmt = nullptr;
    int rc = ::sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::vector<std::string> problems;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = ::sqlite3_step(stmt);
        if (rc != SQLITE_ROW) break;
        const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 0));
        std::string line = text != nullptr ? text : "";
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
