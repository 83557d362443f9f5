#pragma once
// The answers of the backup routes, encoded through their member tables (member order is key
// order). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/output.hpp"
#include "json/record.hpp"

namespace routes::backups {

// Answer of a manual backup: "ok", the written file, its size and how long it took; a plain one
// adds the note that its sealed credentials need the key file (left out for an encrypted one).
struct BackupMade {
    std::string status;
    std::string file;
    std::uint64_t bytes = 0;
    bool encrypted = false;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<BackupMade>) {
    using R = BackupMade;
    return json::record<R>("BackupMade", json::required("status", &R::status), json::required("file", &R::file),
                           json::required("bytes", &R::bytes), json::required("encrypted", &R::encrypted),
                           json::required("duration_ms", &R::duration_ms),
                           json::optional("note", &R::note).left_out_of_results_when_absent());
}

// One stored backup file; `modified` is empty when its time cannot be told.
struct BackupItem {
    std::string filename;
    std::string path;
    std::uint64_t bytes = 0;
    std::string modified;
};
constexpr auto describe(json::Tag<BackupItem>) {
    using R = BackupItem;
    return json::record<R>("BackupItem", json::required("filename", &R::filename), json::required("path", &R::path),
                           json::required("bytes", &R::bytes), json::required("modified", &R::modified));
}

// The backup folder and its backups, newest name first.
struct BackupList {
    std::string backup_dir;
    std::vector<BackupItem> items;
};
constexpr auto describe(json::Tag<BackupList>) {
    using R = BackupList;
    return json::record<R>("BackupList", json::required("backup_dir", &R::backup_dir),
                           json::required("items", &R::items));
}

// Answer of a deletion: "deleted" and the file name.
struct BackupDeleted {
    std::string status;
    std::string filename;
};
constexpr auto describe(json::Tag<BackupDeleted>) {
    using R = BackupDeleted;
    return json::record<R>("BackupDeleted", json::required("status", &R::status),
                           json::required("filename", &R::filename));
}

// One table's row count in the backup beside the live database (delta = current - backup).
struct PreviewTable {
    std::string table;
    std::int64_t backup = 0;
    std::int64_t current = 0;
    std::int64_t delta = 0;
};
constexpr auto describe(json::Tag<PreviewTable>) {
    using R = PreviewTable;
    return json::record<R>("PreviewTable", json::required("table", &R::table), json::required("backup", &R::backup),
                           json::required("current", &R::current), json::required("delta", &R::delta));
}

// Answer of a preview; a fiscal-year total is a [year, debit total] pair; `modified` is null
// when the file's time cannot be read.
struct BackupPreview {
    std::string filename;
    std::uint64_t bytes = 0;
    std::optional<std::string> modified;
    std::vector<PreviewTable> tables;
    std::vector<std::pair<std::int32_t, double>> fiscal_years_backup;
    std::vector<std::pair<std::int32_t, double>> fiscal_years_current;
};
constexpr auto describe(json::Tag<BackupPreview>) {
    using R = BackupPreview;
    return json::record<R>("BackupPreview", json::required("filename", &R::filename),
                           json::required("bytes", &R::bytes), json::optional("modified", &R::modified),
                           json::required("tables", &R::tables),
                           json::required("fiscal_years_backup", &R::fiscal_years_backup),
                           json::required("fiscal_years_current", &R::fiscal_years_current));
}

// A restore staged for the next start; `note` (left out when absent) says that the backup carries
// no master key, so its sealed credentials need the key file of the installation that made it.
struct StagedRestore {
    std::string status;
    std::string filename;
    std::int64_t bytes = 0;
    std::string pending_path;
    std::string instruction;
    std::optional<std::string> note;
    // The bookings of the live books the backup lacks: at the next start they leave the live
    // books with the database set aside, the file `set_aside_file` names (its time is the start's).
    std::int64_t bookings_set_aside = 0;
    std::string set_aside_file;
};
constexpr auto describe(json::Tag<StagedRestore>) {
    using R = StagedRestore;
    return json::record<R>("StagedRestore", json::required("status", &R::status),
                           json::required("filename", &R::filename), json::required("bytes", &R::bytes),
                           json::required("pending_path", &R::pending_path),
                           json::required("instruction", &R::instruction),
                           json::optional("note", &R::note).left_out_of_results_when_absent(),
                           json::required("bookings_set_aside", &R::bookings_set_aside),
                           json::required("set_aside_file", &R::set_aside_file));
}

// Answer of a restore as a scenario; `rows_copied` maps each copied table to its row count, in
// the order the tables were copied (an object whose keys are data, not a record).
struct ScenarioRestored {
    std::string status;
    std::string scenario_id;
    std::string parent_company_id;
    std::string label;
    std::string source_company_in_backup;
    json::Value rows_copied;
};
constexpr auto describe(json::Tag<ScenarioRestored>) {
    using R = ScenarioRestored;
    return json::record<R>(
        "ScenarioRestored", json::required("status", &R::status), json::required("scenario_id", &R::scenario_id),
        json::required("parent_company_id", &R::parent_company_id), json::required("label", &R::label),
        json::required("source_company_in_backup", &R::source_company_in_backup),
        json::required("rows_copied", &R::rows_copied));
}

}  // namespace routes::backups
