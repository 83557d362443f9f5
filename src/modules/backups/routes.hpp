#pragma once
// The backup routes under "/api/v1/settings": manual backup, the list of stored backups, their
// download, preview and deletion, and the restores (from an upload or the list, staged as the
// pending restore of the next start; or one company copied out as a scenario). Every route
// needs "admin.settings" and finds a stored backup by one name rule. Handlers keep no state.

#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

namespace routes::backups {

// Query of the download: a stored backup's file name; absent means a live snapshot.
struct BackupFileQuery {
    std::optional<std::string> filename;
};
constexpr auto describe(json::Tag<BackupFileQuery>) {
    return json::record<BackupFileQuery>("BackupFileQuery", json::optional("filename", &BackupFileQuery::filename));
}

// Body of delete, preview and restore-from-list: the stored file and, for an encrypted one, its
// password (absent, null or empty: the configured password).
struct BackupFileBody {
    std::string filename;
    std::optional<std::string> password;
};
constexpr auto describe(json::Tag<BackupFileBody>) {
    using R = BackupFileBody;
    return json::record<R>("BackupFileBody", json::required("filename", &R::filename),
                           json::optional("password", &R::password).omissible());
}

// Body of the restore as a scenario: as BackupFileBody plus the company copied (absent "default").
struct RestoreAsScenarioBody {
    std::string filename;
    std::optional<std::string> password;
    std::string source_company_id = "default";
};
constexpr auto describe(json::Tag<RestoreAsScenarioBody>) {
    using R = RestoreAsScenarioBody;
    return json::record<R>("RestoreAsScenarioBody", json::required("filename", &R::filename),
                           json::optional("password", &R::password).omissible(),
                           json::defaulted("source_company_id", &R::source_company_id, "default"));
}

// POST /backup-now: {"status", "file", "bytes", "encrypted", "duration_ms"}; Storage with the
// failed step's text ("Failed to create backup directory: ", "Backup failed: ", "Read DB
// failed: ", "Encrypt failed: ", "Write failed: ").
[[nodiscard]] api::HandlerResult backup_now(api::Context& ctx);
// GET /backup/list: {"backup_dir", "items": [{"filename", "path", "bytes", "modified"}]}, newest
// name first; a missing folder lists nothing; Storage "read_dir failed: " when it cannot be read.
[[nodiscard]] api::HandlerResult list_backups(api::Context& ctx);
// GET /backup/download: the live snapshot or a stored file as an attachment, encrypted on the way
// out when a backup password is set and the bytes are not encrypted already.
[[nodiscard]] api::HandlerResult download_backup(api::Context& ctx, api::Query<BackupFileQuery> query);
// POST /backup/delete: {"status": "deleted", "filename"}; Storage "delete failed: ".
[[nodiscard]] api::HandlerResult delete_backup(api::Context& ctx, api::Json<BackupFileBody> body);
// POST /backup/preview: row counts of ten tables and debit totals per fiscal year, backup beside
// live; the decrypted copy lives in a private temporary folder for the request only.
[[nodiscard]] api::HandlerResult preview_backup(api::Context& ctx, api::Json<BackupFileBody> body);
// POST /backup/restore (multipart: file fields and "password"): stages the upload as
// "pending_restore.db" once it opens and passes the integrity check; {"status": "pending",
// "filename", "bytes", "pending_path", "instruction"}.
[[nodiscard]] api::HandlerResult restore_backup(api::Context& ctx, api::Multipart form);
// POST /backup/restore-from-list: stages a stored backup as restore_backup does.
[[nodiscard]] api::HandlerResult restore_from_list(api::Context& ctx, api::Json<BackupFileBody> body);
// POST /backup/restore-as-scenario: copies one company of a stored backup into a new scenario
// company; {"status": "created", "scenario_id", "parent_company_id", "label",
// "source_company_in_backup", "rows_copied": {table: n}}; audit row with the acting user.
[[nodiscard]] api::HandlerResult restore_as_scenario(api::Context& ctx, api::Json<RestoreAsScenarioBody> body);

}  // namespace routes::backups

namespace routes::settings {
// Returns the backup routes, nested at "/api/v1/settings" beside the settings module's router.
[[nodiscard]] api::Router backup_router();
}  // namespace routes::settings
