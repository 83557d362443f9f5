#pragma once
// Settings per company (table settings): company "default" holds the installation-wide values
// and the fallback of every other company. Read afresh at each use; nothing is cached.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

// One built-in default: key, value and description, exactly as seeded.
struct DefaultSetting {
    std::string_view key;
    std::string_view value;
    std::string_view description;
};

// The 82 built-in defaults in seeding order; static storage, never changes.
[[nodiscard]] std::span<const DefaultSetting> default_settings();

// The company's value, else company "default"'s, else a copy of default_value; a failing query
// counts as no row and a stored empty text is a value. Never fails; thread-safe.
[[nodiscard]] std::string get_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                      std::string_view default_value);
// The same read on the caller's connection (inside its transaction, if it has one open).
[[nodiscard]] std::string get_setting(sqlite::Connection& connection, std::string_view company_id, std::string_view key,
                                      std::string_view default_value);

// Writes each built-in default into company "default" unless that key is already there
// (stored values and descriptions stay); stops at the first failing insert and returns it.
[[nodiscard]] core::DomainResult<void> seed_settings(sqlite::Pool& pool);

// The settings store as an operation of the storage object; thread-safe.
class SettingsStore {
public:
    explicit SettingsStore(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // As the free get_setting over this store's pool; never fails.
    [[nodiscard]] std::string get_setting(std::string_view company_id, std::string_view key,
                                          std::string_view default_value) const;
    // Inserts or replaces the company's value of the key (description kept, or null for a new
    // row); an unknown company is Storage with the trigger's message.
    [[nodiscard]] core::DomainResult<void> set_setting(std::string_view company_id, std::string_view key,
                                                       std::string_view value) const;
    // As the free seed_settings over this store's pool.
    [[nodiscard]] core::DomainResult<void> seed_settings() const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace storage_sqlite
