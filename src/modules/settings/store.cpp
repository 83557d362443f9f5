#include "modules/settings/store.hpp"

#include "http/table_rows.hpp"
#include "shared/settings.hpp"

namespace settings_store {

sqlite::Result<std::vector<routes::settings::SettingItem>> list_settings(sqlite::Pool& pool,
                                                                         std::string_view company_id) {
    const std::string company(company_id);
    auto rows =
        company == "default"
            ? pool.query("SELECT key, value, description FROM settings WHERE company_id = 'default' ORDER BY key")
            : pool.query(
                  "SELECT k.key AS key, COALESCE(c.value, d.value) AS value, "
                  "COALESCE(c.description, d.description) AS description FROM "
                  "(SELECT key FROM settings WHERE company_id = ?1 UNION "
                  "SELECT key FROM settings WHERE company_id = 'default') AS k "
                  "LEFT JOIN settings AS c ON c.company_id = ?1 AND c.key = k.key "
                  "LEFT JOIN settings AS d ON d.company_id = 'default' AND d.key = k.key ORDER BY k.key",
                  company);
    if (!rows) return std::unexpected(rows.error());
    std::vector<routes::settings::SettingItem> items;
    items.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        routes::settings::SettingItem item;
        item.key = row.get<std::string>("key").value_or("");
        item.value = row.get<std::string>("value").value_or("");
        item.description = row.get<std::optional<std::string>>("description").value_or(std::nullopt);
        items.push_back(std::move(item));
    }
    return items;
}

sqlite::Result<void> save_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                  std::string_view value, const std::optional<std::string>& description) {
    return storage_sqlite::write_setting(pool, company_id, key, value,
                                         description ? std::optional<std::string_view>(*description) : std::nullopt,
                                         storage_sqlite::DescriptionWrite::Replace);
}

std::int64_t count_rows(sqlite::Pool& pool, std::string_view table) {
    return api::table_rows::count_rows(pool, table).value_or(0);
}

}  // namespace settings_store
