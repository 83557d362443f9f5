#pragma once
// The pure rules of the settings module: which keys only administrators change, which hold
// secrets, the country profiles, the version rule and the config.env rewrite.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/settings/records.hpp"

namespace routes::settings {

// What every secret setting is answered as when a value is stored.
inline constexpr std::string_view secret_mask = "********";

// Returns true when changing the key needs "admin.settings": the installation-wide prefixes
// ("smtp_", "mailbox_imap_", "backup_", "auto_lock_", "document_storage_path", "browser_path",
// "lumiscan_service_url", "kvk_api_key", "kvk_api_url", "ocr_binary_path", "company_size",
// "ui_complexity"), exactly "company_mode" or "single_user_mode", every key that names a
// program, a path or an outside address (ending in "_url", "_path", "_host" or "_binary", which
// takes in `update_check_url`), and the installation's policy read from company "default"
// (prefixes "session_", "document_storage", "ocr_", "update_check_", "community_", "monitor.",
// "client_upload_", "ob_deadline_notified_"; exactly "base_currency" or
// "account_suggestions_enabled"). Byte-wise, case-sensitive. Pure.
[[nodiscard]] bool is_admin_only_key(std::string_view key) noexcept;

// Returns true for a key a company may set for itself whose row in company "default" is also
// the installation's own value: `notification_email` (where the server's backup and mail
// alerts go). Pure.
[[nodiscard]] bool is_inherited_policy_key(std::string_view key) noexcept;

// Returns true when a save of the key into `company_id` needs "admin.settings": an
// administrator-only key anywhere, an inherited-policy key in company "default". Pure.
[[nodiscard]] bool needs_admin_settings(std::string_view key, std::string_view company_id) noexcept;

// The whole-number range a setting's value must lie in (both ends included), and whether the
// setting's reader takes a leading "+" before the digits.
struct SettingRange {
    std::string_view key;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    bool plus_sign = false;
};

// Returns the range of a ranged setting: session_duration_hours 1..720, auto_lock_minutes
// 5..240, backup_interval_hours 1..720, backup_keep_count 1..1000, mailbox_poll_interval_minutes
// 5..1440, smtp_port and mailbox_imap_port 1..65535, fiscal_year_start_month 1..12; nullopt for
// any other key. Pure.
[[nodiscard]] std::optional<SettingRange> setting_range(std::string_view key) noexcept;

// Passes a value of a key without range, and a value of decimal digits only inside the key's
// range, after one leading "+" where the key's reader takes it (all but auto_lock_minutes); else
// the Validation text "error.settings.out_of_range|key=<key>&min=<min>&max=<max>". Pure.
[[nodiscard]] std::expected<void, std::string> check_setting_value(std::string_view key, std::string_view value);

// Returns true for the key no route may read or replace: the integrations master key. Pure.
[[nodiscard]] bool is_protected_key(std::string_view key) noexcept;

// Returns true for the five secret settings, whose values never leave the server. Pure.
[[nodiscard]] bool is_secret_key(std::string_view key) noexcept;

// Returns true for the secrets stored sealed under the master key (their readers open them):
// `smtp_password`, `mailbox_imap_password`, `kvk_api_key`, `backup_encryption_password`. Pure.
[[nodiscard]] bool is_sealed_secret_key(std::string_view key) noexcept;

// Returns the associated data a secret setting is sealed under: "setting:" + key. Pure.
[[nodiscard]] std::string seal_context(std::string_view key);

// Returns the value as an answer may show it: for a secret key the empty text stays empty and
// any other value is the mask; other keys unchanged. Pure.
[[nodiscard]] std::string shown_value(std::string_view key, std::string value);

// Returns the code with Unicode white space trimmed and the full Unicode upper-case mapping
// applied (ICU root locale). Pure.
[[nodiscard]] std::string normalise_country_code(std::string_view code);

// Returns the text with the full Unicode upper-case mapping applied, nothing trimmed. Pure.
[[nodiscard]] std::string upper_case(std::string_view text);

// Returns the profile of a country code (normalised first): NL, BE, DE, FR, GB (also for UK),
// US, else the fallback profile named by the normalised code. Pure; never fails.
[[nodiscard]] CountryProfile country_profile(std::string_view code);

// Returns the six countries the product knows, NL first. Pure.
[[nodiscard]] std::vector<AvailableCountry> available_countries();

// Returns (major, minor, patch) of a version text by the version rule: white space trimmed,
// leading lower-case "v"s dropped, split at every non-digit, the first three pieces read as
// unsigned 32-bit numbers (missing, empty or too large: 0). Pure.
[[nodiscard]] std::array<std::uint32_t, 3> parse_version(std::string_view text);

// Returns true when `candidate` is a later version than `current` by the version rule. Pure.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view current);

// Returns the new text of a config.env when `key` gets `value`: every line whose text after its
// indentation (any white space: blanks, tabs, VT, FF) begins with "key=" becomes "key=value",
// unindented, other lines and every line end stay as they are; without such a line the
// text, its trailing white space removed, gets "key=value" appended after a line end of the
// file's own kind (CR LF for a file without one). A rewrite that changes nothing gives the same
// bytes. Pure.
[[nodiscard]] std::string rewritten_config_env(std::string_view content, std::string_view key, std::string_view value);

// Writes KEY=VALUE into `dir`/config.env when that file exists (nothing is done and success
// when it does not); a key or value with a line break is refused; error = a readable text.
// Not thread-safe against itself: the caller serialises (update_config_env does).
[[nodiscard]] std::expected<void, std::string> update_config_env_in(const std::filesystem::path& dir,
                                                                    std::string_view key, std::string_view value);

// update_config_env_in for the directory of the running executable, under one process-wide
// lock. Error texts as above, or "exe parent" when the executable has no directory.
[[nodiscard]] std::expected<void, std::string> update_config_env(std::string_view key, std::string_view value);

// Logs at warn "Could not sync <key> to config.env: <error>".
void log_config_env_sync_failure(std::string_view key, std::string_view error);

}  // namespace routes::settings

namespace routes::monitor {

// Returns the value of a statistics setting: an optional single sign followed by digits only,
// within 64 bits; anything else (the empty text included) gives 0. Pure.
[[nodiscard]] std::int64_t parse_statistic(std::string_view text) noexcept;

// Returns the database file path the status reports for a `DATABASE_URL` (nullopt: not set):
// everything after "sqlite:", or "./data/corvanta.db" for any other URL. Pure.
[[nodiscard]] std::string status_database_path(const std::optional<std::string>& database_url);

// The fourteen tables whose rows the status counts, in answer order.
[[nodiscard]] const std::array<std::string_view, 14>& counted_tables() noexcept;

}  // namespace routes::monitor
