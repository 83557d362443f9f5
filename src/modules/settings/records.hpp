#pragma once
// The queries, bodies and answers of the settings and monitor routes, each with its member table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace routes::settings {

// Query of the routes that address a setting; absent when not named.
struct SettingsQuery {
    std::optional<std::string> key;
};
constexpr auto describe(json::Tag<SettingsQuery>) {
    using R = SettingsQuery;
    return json::record<R>("SettingsQuery", json::optional("key", &R::key));
}

// Body of a settings save: key and value required, company and description optional.
struct SaveSettingBody {
    std::optional<std::string> company_id;
    std::string key;
    std::string value;
    std::optional<std::string> description;
};
constexpr auto describe(json::Tag<SaveSettingBody>) {
    using R = SaveSettingBody;
    return json::record<R>("SaveSettingBody", json::optional("company_id", &R::company_id).omissible(),
                           json::required("key", &R::key), json::required("value", &R::value),
                           json::optional("description", &R::description).omissible());
}

// Body of the test mail: the recipient, checked by the handler.
struct TestEmailBody {
    std::optional<std::string> to;
};
constexpr auto describe(json::Tag<TestEmailBody>) {
    return json::record<TestEmailBody>("TestEmailBody", json::optional("to", &TestEmailBody::to).omissible());
}

// One setting as a listing shows it (secret values masked).
struct SettingItem {
    std::string key;
    std::string value;
    std::optional<std::string> description;
};
constexpr auto describe(json::Tag<SettingItem>) {
    using R = SettingItem;
    return json::record<R>("SettingItem", json::required("key", &R::key), json::required("value", &R::value),
                           json::optional("description", &R::description));
}

// The answer of a listing: the settings in key order under "items".
struct SettingList {
    std::vector<SettingItem> items;
};
constexpr auto describe(json::Tag<SettingList>) {
    return json::record<SettingList>("SettingList", json::required("items", &SettingList::items));
}

// One setting as the single read answers it.
struct SettingValue {
    std::string key;
    std::string value;
};
constexpr auto describe(json::Tag<SettingValue>) {
    using R = SettingValue;
    return json::record<R>("SettingValue", json::required("key", &R::key), json::required("value", &R::value));
}

// A company that takes its start month from "default" and keeps the one it had as a setting of
// its own, since a new month would move fiscal years of it that hold bookings or closed periods.
struct KeptStartMonth {
    std::string company_id;
    std::int32_t start_month = 1;
};
constexpr auto describe(json::Tag<KeptStartMonth>) {
    using R = KeptStartMonth;
    return json::record<R>("KeptStartMonth", json::required("company_id", &R::company_id),
                           json::required("start_month", &R::start_month));
}

// The answer of a save: "saved" and the key; a save of the fiscal year's start month adds the
// fiscal years whose periods it laid out anew, on "default" the companies that keep their month,
// and, when either names any, a message saying so.
struct SavedAnswer {
    std::string status;
    std::string key;
    std::optional<std::vector<std::int32_t>> relaid_fiscal_years;
    std::optional<std::vector<KeptStartMonth>> kept_start_month;
    std::optional<std::string> message;
};
constexpr auto describe(json::Tag<SavedAnswer>) {
    using R = SavedAnswer;
    return json::record<R>(
        "SavedAnswer", json::required("status", &R::status), json::required("key", &R::key),
        json::optional("relaid_fiscal_years", &R::relaid_fiscal_years).left_out_of_results_when_absent(),
        json::optional("kept_start_month", &R::kept_start_month)
            .left_out_of_results_when_absent()
            .noted("a start month saved on `default`: the companies taking it from there that keep their own, "
                   "their fiscal years holding bookings or closed periods"),
        json::optional("message", &R::message).left_out_of_results_when_absent());
}

// What the national pieces of one country are; see rules::country_profile.
struct CountryProfile {
    std::string country_code;
    std::string country_name;
    std::string currency;
    std::string locale_default;
    std::string tax_module;
    std::string tax_module_status;
    std::string audit_export;
    std::string audit_export_status;
    std::vector<std::string> legal_forms;
    std::string account_code_preset;
};
constexpr auto describe(json::Tag<CountryProfile>) {
    using R = CountryProfile;
    return json::record<R>(
        "CountryProfile", json::required("country_code", &R::country_code),
        json::required("country_name", &R::country_name), json::required("currency", &R::currency),
        json::required("locale_default", &R::locale_default), json::required("tax_module", &R::tax_module),
        json::required("tax_module_status", &R::tax_module_status), json::required("audit_export", &R::audit_export),
        json::required("audit_export_status", &R::audit_export_status), json::required("legal_forms", &R::legal_forms),
        json::required("account_code_preset", &R::account_code_preset));
}

// One country the product knows, with how far its modules are built.
struct AvailableCountry {
    std::string code;
    std::string name;
    std::string status;
};
constexpr auto describe(json::Tag<AvailableCountry>) {
    using R = AvailableCountry;
    return json::record<R>("AvailableCountry", json::required("code", &R::code), json::required("name", &R::name),
                           json::required("status", &R::status));
}

// The answer of the country-profile route: the company, its code, its profile, the known countries.
struct CountryProfileAnswer {
    std::string company_id;
    std::string active_country_code;
    CountryProfile profile;
    std::vector<AvailableCountry> available;
};
constexpr auto describe(json::Tag<CountryProfileAnswer>) {
    using R = CountryProfileAnswer;
    return json::record<R>("CountryProfileAnswer", json::required("company_id", &R::company_id),
                           json::required("active_country_code", &R::active_country_code),
                           json::required("profile", &R::profile), json::required("available", &R::available));
}

// The running version.
struct VersionAnswer {
    std::string current;
};
constexpr auto describe(json::Tag<VersionAnswer>) {
    return json::record<VersionAnswer>("VersionAnswer", json::required("current", &VersionAnswer::current));
}

// The update check when it is switched off.
struct UpdateCheckOff {
    std::string current;
    bool enabled = false;
    bool update_available = false;
};
constexpr auto describe(json::Tag<UpdateCheckOff>) {
    using R = UpdateCheckOff;
    return json::record<R>("UpdateCheckOff", json::required("current", &R::current),
                           json::required("enabled", &R::enabled),
                           json::required("update_available", &R::update_available));
}

// The update check when the manifest was read.
struct UpdateCheckRead {
    std::string current;
    std::string latest;
    std::optional<std::string> released_at;
    std::optional<std::string> download_url;
    std::optional<std::string> notes;
    bool update_available = false;
    bool enabled = true;
    std::string source;
};
constexpr auto describe(json::Tag<UpdateCheckRead>) {
    using R = UpdateCheckRead;
    return json::record<R>("UpdateCheckRead", json::required("current", &R::current),
                           json::required("latest", &R::latest), json::optional("released_at", &R::released_at),
                           json::optional("download_url", &R::download_url), json::optional("notes", &R::notes),
                           json::required("update_available", &R::update_available),
                           json::required("enabled", &R::enabled), json::required("source", &R::source));
}

// The update check when fetching or reading the manifest failed.
struct UpdateCheckFailed {
    std::string current;
    bool enabled = true;
    bool update_available = false;
    bool check_failed = true;
    std::string reason;
    std::string source;
};
constexpr auto describe(json::Tag<UpdateCheckFailed>) {
    using R = UpdateCheckFailed;
    return json::record<R>(
        "UpdateCheckFailed", json::required("current", &R::current), json::required("enabled", &R::enabled),
        json::required("update_available", &R::update_available), json::required("check_failed", &R::check_failed),
        json::required("reason", &R::reason), json::required("source", &R::source));
}

}  // namespace routes::settings

namespace routes::monitor {

// The server process: id, resident and virtual memory in bytes, CPU share (null when not finite).
struct ProcessFigures {
    std::uint64_t pid = 0;
    std::uint64_t rss_bytes = 0;
    std::uint64_t vsz_bytes = 0;
    std::optional<double> cpu_pct;
};
constexpr auto describe(json::Tag<ProcessFigures>) {
    using R = ProcessFigures;
    return json::record<R>("ProcessFigures", json::required("pid", &R::pid), json::required("rss_bytes", &R::rss_bytes),
                           json::required("vsz_bytes", &R::vsz_bytes), json::optional("cpu_pct", &R::cpu_pct));
}

// The machine: total and available memory in bytes, physical cores (0 unknown), OS name.
struct MachineFigures {
    std::uint64_t total_ram_bytes = 0;
    std::uint64_t available_ram_bytes = 0;
    std::uint64_t cpu_cores = 0;
    std::string os = "unknown";
};
constexpr auto describe(json::Tag<MachineFigures>) {
    using R = MachineFigures;
    return json::record<R>("MachineFigures", json::required("total_ram_bytes", &R::total_ram_bytes),
                           json::required("available_ram_bytes", &R::available_ram_bytes),
                           json::required("cpu_cores", &R::cpu_cores), json::required("os", &R::os));
}

// One counted table and its rows over all companies.
struct TableCount {
    std::string table;
    std::int64_t rows = 0;
};
constexpr auto describe(json::Tag<TableCount>) {
    using R = TableCount;
    return json::record<R>("TableCount", json::required("table", &R::table), json::required("rows", &R::rows));
}

// The database file: path, sizes of it and its -wal and -shm files, last change, table counts.
struct DatabaseFigures {
    std::string path;
    std::uint64_t db_bytes = 0;
    std::uint64_t wal_bytes = 0;
    std::uint64_t shm_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::optional<std::string> modified;
    // The last quick check of the file, as the integrity check recorded it: "ok" or the problems
    // it found, and when; null before the first.
    std::optional<std::string> quick_check;
    std::optional<std::string> quick_check_at;
    std::vector<TableCount> tables;
    // Why changes are refused (a damaged file, a log no checkpoint empties); absent while they are not.
    std::optional<std::string> writes_stopped;
    // Why checkpoints of the write-ahead log fail (the log grows meanwhile); absent while they pass.
    std::optional<std::string> checkpoint_problem;
    // Why the record of damage beside the file could not be written or removed; absent while
    // nothing failed.
    std::optional<std::string> damage_record_problem;
};
constexpr auto describe(json::Tag<DatabaseFigures>) {
    using R = DatabaseFigures;
    return json::record<R>(
        "DatabaseFigures", json::required("path", &R::path), json::required("db_bytes", &R::db_bytes),
        json::required("wal_bytes", &R::wal_bytes), json::required("shm_bytes", &R::shm_bytes),
        json::required("total_bytes", &R::total_bytes), json::optional("modified", &R::modified),
        json::optional("quick_check", &R::quick_check), json::optional("quick_check_at", &R::quick_check_at),
        json::required("tables", &R::tables),
        json::optional("writes_stopped", &R::writes_stopped).left_out_of_results_when_absent(),
        json::optional("checkpoint_problem", &R::checkpoint_problem).left_out_of_results_when_absent(),
        json::optional("damage_record_problem", &R::damage_record_problem).left_out_of_results_when_absent());
}

// The statistics of the last backup run as the backup settings hold them.
struct BackupFigures {
    std::optional<std::string> last_at;
    std::int64_t last_bytes = 0;
    std::int64_t last_duration_ms = 0;
    std::optional<std::string> last_status;
    bool last_encrypted = false;
    // The keys of settings whose sealed value this installation's master key cannot open and
    // without which no backup is made (the backup password); empty when every one opens.
    std::vector<std::string> unreadable_secrets;
};
constexpr auto describe(json::Tag<BackupFigures>) {
    using R = BackupFigures;
    return json::record<R>(
        "BackupFigures", json::optional("last_at", &R::last_at), json::required("last_bytes", &R::last_bytes),
        json::required("last_duration_ms", &R::last_duration_ms), json::optional("last_status", &R::last_status),
        json::required("last_encrypted", &R::last_encrypted),
        json::required("unreadable_secrets", &R::unreadable_secrets));
}

// The answer of GET /api/v1/monitor/status, members in answer order.
struct SystemStatus {
    ProcessFigures process;
    MachineFigures system;
    DatabaseFigures database;
    std::uint64_t uptime_seconds = 0;
    std::string version;
    BackupFigures backup;
    std::string timestamp;
};
constexpr auto describe(json::Tag<SystemStatus>) {
    using R = SystemStatus;
    return json::record<R>("SystemStatus", json::required("process", &R::process), json::required("system", &R::system),
                           json::required("database", &R::database),
                           json::required("uptime_seconds", &R::uptime_seconds), json::required("version", &R::version),
                           json::required("backup", &R::backup), json::required("timestamp", &R::timestamp));
}

}  // namespace routes::monitor
