#include "sql/pragmas.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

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

}  // namespace sqlite
