/*
 * Forwards setting writes and row counts to the shared SQLite layer, with no SQL or state of its
 * own. Both save overloads meet in one template, so a pool and a caller's connection follow the
 * same description rule.
 */
#include "modules/settings/store.hpp"

#include "shared/settings.hpp"
#include "sql/table_rows.hpp"

namespace settings_store {

namespace {

// A save replaces the stored description with the one given, or with none.
template <class Database>
sqlite::Result<void> replace_setting(Database& database, std::string_view company_id, std::string_view key,
                                     std::string_view value, const std::optional<std::string>& description) {
    // The view borrows the caller's string, which must live until the call returns. An empty
    // description still counts as given; only nullopt passes as none.
    return storage_sqlite::write_setting(database, company_id, key, value,
                                         description ? std::optional<std::string_view>(*description) : std::nullopt,
                                         storage_sqlite::DescriptionWrite::Replace);
}

}  // namespace

sqlite::Result<void> save_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                  std::string_view value, const std::optional<std::string>& description) {
    return replace_setting(pool, company_id, key, value, description);
}

sqlite::Result<void> save_setting(sqlite::Connection& connection, std::string_view company_id, std::string_view key,
                                  std::string_view value, const std::optional<std::string>& description) {
    return replace_setting(connection, company_id, key, value, description);
}

std::int64_t count_rows(sqlite::Pool& pool, std::string_view table) {
    // The error is dropped here, so a result of 0 means either an empty table or a failed count.
    return storage_sqlite::table_rows::count_rows(pool, table).value_or(0);
}

}  // namespace settings_store
