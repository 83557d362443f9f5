#pragma once
// Settings per company (table settings): company "default" holds the installation-wide values
// and the fallback of every other company. Read afresh at each use; nothing is cached.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The value the company itself stores for the key, without the fallback to "default"; nullopt
// when it stores none or a NULL. Storage with the database's text on a failing read.
[[nodiscard]] core::DomainResult<std::optional<std::string>> own_setting(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::string_view key);
// The same read on the caller's connection (inside its transaction, if it has one open).
[[nodiscard]] core::DomainResult<std::optional<std::string>> own_setting(sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::string_view key);

// One stored setting: the value as stored (unmasked) and its description, if any.
struct StoredSetting {
    std::string key;
    std::string value;
    std::optional<std::string> description;
};
// Returns the settings a company sees, ordered by key (byte order): company "default"'s own rows
// for "default"; for any other company the union of its keys and "default"'s, its own value and
// description winning (a null description falls back to "default"'s). Database error as is.
[[nodiscard]] sqlite::Result<std::vector<StoredSetting>> list_settings(sqlite::Pool& pool, std::string_view company_id);

// A key to read and the value it has when neither the company nor "default" stores one.
struct SettingRead {
    std::string_view key;
    std::string_view default_value;
};
// The values get_setting gives for each of `reads`, in their order, read with one query on the
// caller's connection. Never fails; thread-safe.
[[nodiscard]] std::vector<std::string> get_settings(sqlite::Connection& connection, std::string_view company_id,
                                                    std::span<const SettingRead> reads);

// Writes each built-in default into company "default" unless that key is already there
// (stored values and descriptions stay); stops at the first failing insert and returns it.
[[nodiscard]] core::DomainResult<void> seed_settings(sqlite::Pool& pool);

// What a write does with the description of a row the key already has; a new row always gets
// the description given (null when none is given).
enum class DescriptionWrite {
    Keep,      // the stored description stays
    FillNull,  // the stored description stays unless it is null, which becomes the one given
    Replace,   // the description given replaces the stored one
};

// Writes the company's value of the key on `connection`, inside the transaction the caller holds
// on it if any; `rule` says what becomes of a stored description. An unknown company fails with
// the trigger's message; other failures are the database's.
[[nodiscard]] sqlite::Result<void> write_setting(sqlite::Connection& connection, std::string_view company_id,
                                                 std::string_view key, std::string_view value,
                                                 std::optional<std::string_view> description = std::nullopt,
                                                 DescriptionWrite rule = DescriptionWrite::Keep);
// As write_setting on a connection of the pool of its own.
[[nodiscard]] sqlite::Result<void> write_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                                 std::string_view value,
                                                 std::optional<std::string_view> description = std::nullopt,
                                                 DescriptionWrite rule = DescriptionWrite::Keep);

// Removes the company's row of the key on `connection` (inside the caller's transaction if any),
// so reads fall back to company "default"; no such row is no error.
[[nodiscard]] sqlite::Result<void> delete_setting(sqlite::Connection& connection, std::string_view company_id,
                                                  std::string_view key);
// As delete_setting on a connection of the pool of its own.
[[nodiscard]] sqlite::Result<void> delete_setting(sqlite::Pool& pool, std::string_view company_id,
                                                  std::string_view key);

// The key under which a year-end close records the id of the booking that carries fiscal year
// `year`'s result to the equity: the close writes it, the annual report reads it to tell that
// booking from the owners' own deposits and withdrawals. Pure.
[[nodiscard]] std::string close_result_booking_key(std::int32_t year);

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
