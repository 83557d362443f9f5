/*
 * Reads and writes the SQLite rows behind integrations, their runs and their events. Every query
 * that yields an Integration selects the same column list and passes through integration_from_row,
 * so a row is decoded one way whether it is loaded singly, listed or checked for being due. The
 * sealed credentials stay out of that path: load_credentials fetches and decrypts them on their
 * own, and two further checks try a master key against what is stored. Events go in with INSERT OR
 * IGNORE and are later changed only under the status the caller last saw. A run leaves its result
 * through update_sync_state and insert_run, which log a failure instead of returning it.
 */
#include <chrono>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/integrations/store.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"

namespace integrations {

namespace {

// The sealed blob is never selected here, only whether it has any bytes, so an Integration cannot
// carry credentials into a listing or a log. The alias credentials_stored must stay, because
// integration_from_row reads the columns by name.
constexpr std::string_view integration_columns =
    "id, company_id, provider, name, enabled, sandbox, config_json, sync_journal_id, sync_interval_minutes, "
    "last_sync_at, last_sync_status, last_sync_error, last_cursor, created_at, updated_at, "
    "length(credentials_encrypted) > 0 AS credentials_stored";

// Keeps an absent text apart from an empty one: none becomes JSON null, "" stays "".
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// Its Config error is only a signal for load_credentials, which replaces it with a Crypto error.
Result<json::Value> parse_whole(std::string_view text) {
    auto value = parse_stored_json(text);
    if (!value) return std::unexpected(IntegrationError::config("not JSON"));
    return std::move(*value);
}

}  // namespace

// UTC offset and fraction come from to_rfc3339; list_due parses the stored text back with
// parse_rfc3339, so the two formats have to stay a pair.
std::string now_text() { return core::clock::now().to_rfc3339(); }

// The configuration goes out as nested JSON, not as the stored text, and credentials appear only
// as the flag credentials_stored.
json::Value Integration::to_json() const {
    json::Value out = json::Value::object();
    out["id"] = id;
    out["company_id"] = company_id;
    out["provider"] = provider;
    out["name"] = name;
    out["enabled"] = enabled;
    out["sandbox"] = sandbox;
    out["config"] = config;
    out["sync_journal_id"] = optional_text(sync_journal_id);
    out["sync_interval_minutes"] = sync_interval_minutes;
    out["last_sync_at"] = optional_text(last_sync_at);
    out["last_sync_status"] = optional_text(last_sync_status);
    out["last_sync_error"] = optional_text(last_sync_error);
    out["last_cursor"] = optional_text(last_cursor);
    out["created_at"] = created_at;
    out["updated_at"] = updated_at;
    out["credentials_stored"] = credentials_stored;
    return out;
}

// Configuration is decoded first, so a row with both bad JSON and another bad column reports the
// configuration. Nothing partly filled is returned: the first failing column ends in an error for
// the whole row.
Result<Integration> integration_from_row(const sqlite::Row& row) {
    auto config_text = row.get<std::string>("config_json");
    if (!config_text) return std::unexpected(IntegrationError::from_database(config_text.error()));
    auto config = parse_stored_json(*config_text);
    if (!config) return std::unexpected(IntegrationError::config("config_json parse: not valid JSON"));
    Integration out;
    out.config = std::move(*config);
    sqlite::Error failure = sqlite::Error::other("");
    bool failed = false;
    // Reads one column in the type of the field it fills, so an optional field is asked for as an
    // optional. After the first failure the later calls do nothing, which keeps that first error
    // and lets the calls below stand without a check after each.
    auto take = [&](auto& field, std::string_view column) {
        using T = std::remove_cvref_t<decltype(field)>;
        if (failed) return;
        auto value = row.get<T>(column);
        if (!value) {
            failure = value.error();
            failed = true;
            return;
        }
        field = std::move(*value);
    };
    // The flags are stored as integers, so they are read into these and turned into bool once all
    // columns have decoded; any value but 0 counts as true.
    std::int64_t enabled = 0;
    std::int64_t sandbox = 0;
    std::int64_t credentials_stored = 0;
    take(out.id, "id");
    take(out.company_id, "company_id");
    take(out.provider, "provider");
    take(out.name, "name");
    take(enabled, "enabled");
    take(sandbox, "sandbox");
    take(out.sync_journal_id, "sync_journal_id");
    take(out.sync_interval_minutes, "sync_interval_minutes");
    take(out.last_sync_at, "last_sync_at");
    take(out.last_sync_status, "last_sync_status");
    take(out.last_sync_error, "last_sync_error");
    take(out.last_cursor, "last_cursor");
    take(out.created_at, "created_at");
    take(out.updated_at, "updated_at");
    take(credentials_stored, "credentials_stored");
    if (failed) return std::unexpected(IntegrationError::from_database(failure));
    out.enabled = enabled != 0;
    out.sandbox = sandbox != 0;
    out.credentials_stored = credentials_stored != 0;
    return out;
}

namespace {

// Shared by the two loaders. The statement and the company must agree: a company is bound as ?2,
// so it is given exactly when the SQL has that parameter. No row is a success holding an empty
// optional; an error means the query or the decoding failed.
Result<std::optional<Integration>> load_one(sqlite::Pool& pool, std::string_view sql, std::string_view id,
                                            std::optional<std::string_view> company) {
    auto row = company ? pool.query_optional(sql, id, *company) : pool.query_optional(sql, id);
    if (!row) return std::unexpected(IntegrationError::from_database(row.error()));
    if (!*row) return std::optional<Integration>{};
    auto decoded = integration_from_row(**row);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<Integration>(std::move(*decoded));
}

}  // namespace

Result<std::optional<Integration>> load_integration(sqlite::Pool& pool, std::string_view id,
                                                    std::string_view company_id) {
    // Built once, on the first call; the language makes that initialization safe between threads.
    // With the company in the condition, another company's integration looks the same as one that
    // does not exist.
    static const std::string sql =
        "SELECT " + std::string(integration_columns) + " FROM integrations WHERE id = ?1 AND company_id = ?2";
    return load_one(pool, sql, id, company_id);
}

// Looks across companies, so a caller acting for one company has to compare company_id itself or
// use load_integration.
Result<std::optional<Integration>> load_integration_by_id(sqlite::Pool& pool, std::string_view id) {
    static const std::string sql = "SELECT " + std::string(integration_columns) + " FROM integrations WHERE id = ?1";
    return load_one(pool, sql, id, std::nullopt);
}

// One row that does not decode fails the whole list, unlike list_due, which skips such a row and
// goes on.
Result<std::vector<Integration>> list_integrations(sqlite::Pool& pool, std::string_view company_id) {
    static const std::string sql = "SELECT " + std::string(integration_columns) +
                                   " FROM integrations WHERE company_id = ?1 ORDER BY provider, name";
    auto rows = pool.query(sql, company_id);
    if (!rows) return std::unexpected(IntegrationError::from_database(rows.error()));
    std::vector<Integration> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto decoded = integration_from_row(row);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        out.push_back(std::move(*decoded));
    }
    return out;
}

Result<void> delete_integration(sqlite::Pool& pool, std::string_view id, std::string_view company_id) {
    auto deleted = pool.execute("DELETE FROM integrations WHERE id = ?1 AND company_id = ?2", id, company_id);
    if (!deleted) return std::unexpected(IntegrationError::from_database(deleted.error()));
    // No deleted row means the id is unknown or belongs to another company; both answer not found,
    // so the caller learns nothing about foreign ids.
    if (*deleted == 0) return std::unexpected(IntegrationError::not_found(std::string(id)));
    return {};
}

// Tells only that some blob has bytes, for any company; whether a key opens it is the question of
// opens_stored_credentials.
Result<bool> holds_sealed_credentials(sqlite::Pool& pool) {
    auto row = pool.query_optional("SELECT 1 FROM integrations WHERE length(credentials_encrypted) > 0 LIMIT 1");
    if (!row) return std::unexpected(IntegrationError::from_database(row.error()));
    return row->has_value();
}

// Has three answers besides an error: empty when no credentials are stored, true as soon as one
// blob opens, false when none of those tried does. The order by id makes repeated calls try the
// same blobs while the rows are unchanged.
Result<std::optional<bool>> opens_stored_credentials(sqlite::Pool& pool, const MasterKey& key) {
    // Several are tried: one damaged blob must not pass for a key of another installation.
    auto rows = pool.query(
        "SELECT credentials_encrypted FROM integrations WHERE length(credentials_encrypted) > 0 ORDER BY id LIMIT 16");
    if (!rows) return std::unexpected(IntegrationError::from_database(rows.error()));
    if (rows->empty()) return std::optional<bool>();
    for (const sqlite::Row& row : *rows) {
        auto blob = row.get_at<sqlite::Blob>(0);
        if (!blob) return std::unexpected(IntegrationError::from_database(blob.error()));
        // A blob that does not open is no error here, only a reason to try the next; a blob that
        // cannot be read from its row ends the check with an error.
        if (decrypt_credentials(key, *blob)) return std::optional<bool>(true);
    }
    return std::optional<bool>(false);
}

// Asks the same question as opens_stored_credentials over the sealed settings as well, with the
// same three answers. Empty means there was nothing to try the key on, which a caller must not
// take for a wrong key.
Result<std::optional<bool>> key_opens_sealed_values(sqlite::Pool& pool, const MasterKey& key) {
    // Only values whose place is known can be opened: a sealed text is bound to its place, and
    // the settings' texts are bound to their key. Several are tried, so one damaged value does
    // not pass for a key of another installation.
    bool tried = false;
    auto settings = storage_sqlite::list_settings(pool, "default");
    if (!settings) return std::unexpected(IntegrationError::from_database(settings.error()));
    constexpr std::size_t most_tried = 16;
    // Counts sealed texts only; plain settings are passed over without using up the limit. With 20
    // sealed settings, 16 are tried and the 17th ends the loop, after which the credentials still
    // get their turn.
    std::size_t sealed_settings = 0;
    for (const storage_sqlite::StoredSetting& setting : *settings) {
        if (!routes::auth::is_sealed_text(setting.value)) continue;
        if (++sealed_settings > most_tried) break;
        tried = true;
        // The place has to be spelled exactly as it was when the text was sealed, or even the
        // right key fails to open it.
        if (routes::auth::open_text(key, setting.value, "setting:" + setting.key)) return std::optional<bool>(true);
    }
    auto credentials = opens_stored_credentials(pool, key);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    // Two layers: the outer optional says whether there were any credentials to try, the inner
    // bool whether one opened. Testing only the outer one would take a failed attempt for a
    // success.
    if (*credentials) {
        if (**credentials) return std::optional<bool>(true);
        tried = true;
    }
    if (!tried) return std::optional<bool>();
    return std::optional<bool>(false);
}

// Selects by id alone, so the caller must already have tied the id to a company;
// run_integration_sync does so by loading the integration with load_integration first.
Result<json::Value> load_credentials(sqlite::Pool& pool, const MasterKey& key, std::string_view id) {
    auto row = pool.query_optional("SELECT credentials_encrypted FROM integrations WHERE id = ?1", id);
    if (!row) return std::unexpected(IntegrationError::from_database(row.error()));
    if (!*row) return std::unexpected(IntegrationError::not_found(std::string(id)));
    auto blob = (*row)->get_at<sqlite::Blob>(0);
    if (!blob) return std::unexpected(IntegrationError::from_database(blob.error()));
    // Dropped when an address changed: nothing is sent anywhere until they are entered again.
    if (blob->empty()) {
        return std::unexpected(IntegrationError::invalid_credentials("credentials must be entered again"));
    }
    auto plain = decrypt_credentials(key, *blob);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto parsed = parse_whole(*plain);
    // The message is fixed and carries nothing of the decrypted text, since errors from here can
    // reach a log.
    if (!parsed) return std::unexpected(IntegrationError::crypto("credentials JSON parse: not valid JSON"));
    return std::move(*parsed);
}

// Returns the enabled integrations of all companies whose interval has passed;
// sync_due_integrations then runs them one by one. A query failure is an error, a single bad row
// is not.
Result<std::vector<Integration>> list_due(sqlite::Pool& pool) {
    static const std::string sql =
        "SELECT " + std::string(integration_columns) + " FROM integrations WHERE enabled = 1";
    auto rows = pool.query(sql);
    if (!rows) return std::unexpected(IntegrationError::from_database(rows.error()));
    // Taken once, so all rows are measured against the same moment.
    const core::DateTime now = core::clock::now();
    std::vector<Integration> due;
    for (const auto& row : *rows) {
        auto decoded = integration_from_row(row);
        if (!decoded) {
            // One damaged row must not stop every other company's syncs: it is reported and left.
            auto id = row.get<std::string>("id");
            core::log::warn("integrations", "integration {} skipped: {}",
                            core::escape_control(id ? *id : std::string("?")), decoded.error().to_string());
            continue;
        }
        const Integration& integration = *decoded;
        // Stays true for an integration that has never synced, and for one whose last_sync_at
        // cannot be parsed; the next run then writes a fresh time.
        bool is_due = true;
        if (integration.last_sync_at) {
            if (auto last = core::DateTime::parse_rfc3339(*integration.last_sync_at)) {
                // Whole seconds and the fraction are subtracted separately, and the fraction's
                // difference may be negative. From 10:00:00.7 to 10:15:00.2 that is 900 s minus
                // 0.5 s, so 899.5 s.
                const std::int64_t elapsed_nanos =
                    (now.unix_seconds() - last->unix_seconds()) * 1'000'000'000 +
                    (static_cast<std::int64_t>(now.nanoseconds()) - static_cast<std::int64_t>(last->nanoseconds()));
                // Only full minutes count: 899.5 s gives 14, which is not yet due at an interval
                // of 15. A last sync lying minutes in the future gives a negative number and
                // waits.
                const std::int64_t minutes = elapsed_nanos / 60'000'000'000;  // truncated toward zero
                is_due = minutes >= integration.sync_interval_minutes;
            }
        }
        if (is_due) due.push_back(std::move(*decoded));
    }
    return due;
}

// An error key takes precedence over the cursor when the statement is chosen. Without an error
// key, last_sync_error is cleared, so an old failure does not outlive a good run.
void update_sync_state(sqlite::Pool& pool, std::string_view id, std::string_view at, std::string_view status,
                       const std::optional<std::string>& error_key, const std::optional<std::string>& new_cursor) {
    sqlite::Result<std::size_t> done = std::size_t{0};
    if (error_key) {
        // Arguments bind by number, not by their place in the text: id is ?4 and the cursor ?5.
        // COALESCE keeps the stored cursor when none is given, so a failed run does not lose the
        // point to continue from.
        done = pool.execute(
            "UPDATE integrations SET last_sync_at=?1, last_sync_status=?2, last_sync_error=?3, last_cursor = "
            "COALESCE(?5, last_cursor) WHERE id=?4",
            at, status, *error_key, id, new_cursor);
    } else if (new_cursor) {
        done = pool.execute(
            "UPDATE integrations SET last_sync_at=?1, last_sync_status=?2, last_sync_error=NULL, last_cursor=?3 WHERE "
            "id=?4",
            at, status, *new_cursor, id);
    } else {
        // Leaves last_cursor untouched: a run that ended well without a new cursor continues from
        // the old one next time.
        done = pool.execute(
            "UPDATE integrations SET last_sync_at=?1, last_sync_status=?2, last_sync_error=NULL WHERE id=?3", at,
            status, id);
    }
    // The run goes on whatever this leaves: its own row still records the outcome.
    if (!done) core::log::warn("integrations", "sync state of {} not written: {}", id, done.error().to_string());
}

// By the time run_integration_sync calls this the provider's work is done, so a failed insert must
// not turn the run into an error.
void insert_run(sqlite::Pool& pool, const RunRow& run) {
    auto done = pool.execute(
        "INSERT INTO integration_runs (id, integration_id, company_id, started_at, finished_at, status, "
        "events_processed, error, trigger) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        run.id, run.integration_id, run.company_id, run.started_at, run.finished_at, run.status, run.events_processed,
        run.error, run.trigger);
    if (!done) core::log::warn("integrations", "run row not written: {}", done.error().to_string());
}

// Never fails: a column that does not decode becomes "", 0 or null, so one damaged run does not
// hide the others from a list.
json::Value run_row_to_json(const sqlite::Row& row) {
    json::Value out = json::Value::object();
    out["id"] = row.get<std::string>("id").value_or("");
    out["started_at"] = row.get<std::string>("started_at").value_or("");
    out["finished_at"] = optional_text(row.get<std::optional<std::string>>("finished_at").value_or(std::nullopt));
    out["status"] = row.get<std::string>("status").value_or("");
    out["events_processed"] = row.get<std::int64_t>("events_processed").value_or(0);
    out["error"] = optional_text(row.get<std::optional<std::string>>("error").value_or(std::nullopt));
    out["trigger"] = row.get<std::string>("trigger").value_or("");
    return out;
}

// Stores the batch in one transaction and returns how many rows were new. Rows already present are
// skipped by INSERT OR IGNORE and add 0: three rows with one known give 2. Any error returns
// before the commit.
Result<std::size_t> insert_events(sqlite::Pool& pool, std::span<const EventRow> rows) {
    if (rows.empty()) return std::size_t{0};
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    // Takes SQLite's write lock at the start, so the batch does not first meet another writer
    // halfway through.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(IntegrationError::from_database(transaction.error()));
    // One time for the whole batch, so its rows share processed_at.
    const std::string processed_at = now_text();
    std::size_t inserted = 0;
    for (const EventRow& row : rows) {
        auto done =
            (*connection)
                ->execute(
                    "INSERT OR IGNORE INTO integration_events (id, integration_id, company_id, provider, "
                    "external_id, event_type, transaction_id, payload_json, processed_at, match_confidence, "
                    "match_reasons_json, suggested_lines_json, matched_invoice_id, matched_relation_id, "
                    "match_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                    core::uuid_v4(), row.integration_id, row.company_id, row.provider, row.external_id, row.event_type,
                    row.payload_json, processed_at, row.match_confidence, row.match_reasons_json,
                    row.suggested_lines_json, row.matched_invoice_id, row.matched_relation_id, row.match_status);
        if (!done) return std::unexpected(IntegrationError::from_database(done.error()));
        inserted += *done;
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(IntegrationError::from_database(committed.error()));
    }
    return inserted;
}

namespace {

// Conflict handling is OR IGNORE, which in SQLite skips a row not only for a duplicate key but
// also for a broken NOT NULL or CHECK constraint.
constexpr std::string_view insert_event_sql =
    "INSERT OR IGNORE INTO integration_events (id, integration_id, company_id, provider, external_id, event_type, "
    "payload_json, processed_at, match_confidence, match_reasons_json, suggested_lines_json, matched_invoice_id, "
    "matched_relation_id, match_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// One body for a connection and a pool, so both overloads of insert_event bind the same values in
// the same order. That order must follow ?1 to ?14 in insert_event_sql.
template <class Database>
Result<bool> insert_event_in(Database& database, std::string_view id, std::string_view processed_at,
                             const EventRow& row) {
    auto inserted =
        database.execute(insert_event_sql, id, row.integration_id, row.company_id, row.provider, row.external_id,
                         row.event_type, row.payload_json, processed_at, row.match_confidence, row.match_reasons_json,
                         row.suggested_lines_json, row.matched_invoice_id, row.matched_relation_id, row.match_status);
    if (!inserted) return std::unexpected(IntegrationError::from_database(inserted.error()));
    // False means the row was ignored and nothing was stored under the given id; the caller must
    // not go on using that id.
    return *inserted > 0;
}

}  // namespace

// For a caller that needs the insert to stand or fall with its other statements: it runs on the
// given connection, inside any transaction open there.
Result<bool> insert_event(sqlite::Connection& connection, std::string_view id, std::string_view processed_at,
                          const EventRow& row) {
    return insert_event_in(connection, id, processed_at, row);
}

// For a single event on its own; it takes no part in a transaction the caller holds on another
// connection.
Result<bool> insert_event(sqlite::Pool& pool, std::string_view id, std::string_view processed_at, const EventRow& row) {
    return insert_event_in(pool, id, processed_at, row);
}

// Finds the same event under another integration of the company with the same provider, for
// instance when one account is connected twice. Only a draft that waits or is booked counts; a
// rejected or unmatched copy does not.
Result<bool> drafted_elsewhere(sqlite::Pool& pool, std::string_view company_id, std::string_view integration_id,
                               std::string_view provider, std::string_view external_id, std::string_view event_type) {
    auto row = pool.query_optional(
        "SELECT 1 FROM integration_events WHERE company_id = ?1 AND provider = ?2 AND external_id = ?3 AND "
        "event_type = ?4 AND integration_id <> ?5 AND match_status IN ('pending_review', 'confirmed', 'auto_booked') "
        "LIMIT 1",
        company_id, provider, external_id, event_type, integration_id);
    if (!row) return std::unexpected(IntegrationError::from_database(row.error()));
    return row->has_value();
}

// Identifies an event by integration, external id and type, and takes the caller's connection so
// the read can share its transaction.
Result<std::optional<StoredEvent>> find_event(sqlite::Connection& connection, std::string_view integration_id,
                                              std::string_view external_id, std::string_view event_type) {
    auto row = connection.query_optional(
        "SELECT id, match_status FROM integration_events WHERE integration_id = ?1 AND external_id = ?2 AND "
        "event_type = ?3",
        integration_id, external_id, event_type);
    if (!row) return std::unexpected(IntegrationError::from_database(row.error()));
    if (!*row) return std::optional<StoredEvent>();
    auto status = (*row)->get<std::optional<std::string>>("match_status");
    auto id = (*row)->get<std::string>("id");
    if (!status || !id) return std::unexpected(IntegrationError::storage("stored event does not decode"));
    // The empty string stands in the place of the payload, which is not selected here; use
    // events_in_status when the payload is needed.
    return std::optional<StoredEvent>(StoredEvent{std::move(*id), std::string(external_id), std::string(event_type),
                                                  std::string(), std::move(*status)});
}

// The status is compared with =, so events whose match_status is NULL are never returned. No order
// is asked for, so callers must not rely on one.
Result<std::vector<StoredEvent>> events_in_status(sqlite::Pool& pool, std::string_view integration_id,
                                                  std::string_view company_id,
                                                  std::span<const std::string_view> event_types,
                                                  std::string_view match_status) {
    std::vector<sqlite::Value> params{std::string(integration_id), std::string(company_id), std::string(match_status)};
    std::string sql =
        "SELECT id, external_id, event_type, payload_json, match_status FROM integration_events WHERE "
        "integration_id = ?1 AND company_id = ?2 AND match_status = ?3 AND event_type IN (";
    for (std::size_t i = 0; i < event_types.size(); ++i) {
        // The first three parameters are taken, so the types start at ?4: two types give "?4, ?5".
        // Only placeholders enter the SQL, the types themselves are bound. With no types the list
        // is empty, which SQLite accepts and which matches nothing.
        sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 4);
        params.emplace_back(std::string(event_types[i]));
    }
    sql += ")";
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    auto rows = (*connection)->query_values(sql, params);
    if (!rows) return std::unexpected(IntegrationError::from_database(rows.error()));
    std::vector<StoredEvent> events;
    events.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        auto id = row.get<std::string>("id");
        auto external_id = row.get<std::string>("external_id");
        auto event_type = row.get<std::string>("event_type");
        if (!id || !external_id || !event_type) {
            return std::unexpected(IntegrationError::storage("waiting event does not decode"));
        }
        // Id, external id and type are required above; an unreadable payload becomes "" and an
        // unreadable status none, so the event is still returned.
        events.push_back({std::move(*id), std::move(*external_id), std::move(*event_type),
                          row.get<std::string>("payload_json").value_or(""),
                          row.get<std::optional<std::string>>("match_status").value_or(std::nullopt)});
    }
    return events;
}

// Changes the event only while its status is still `current`, the one the caller read. False means
// no row matched: the status moved on meanwhile, or the company has no such event. An absent
// payload keeps the stored one, while confidence, reasons, lines and status are replaced even by
// none.
Result<bool> set_event_match(sqlite::Connection& connection, std::string_view company_id, std::string_view id,
                             const std::optional<std::string>& current, const EventMatch& match) {
    // IS: a status of none compares equal to NULL.
    auto updated = connection.execute(
        "UPDATE integration_events SET payload_json = COALESCE(?1, payload_json), match_confidence = ?2, "
        "match_reasons_json = ?3, suggested_lines_json = ?4, match_status = ?5 WHERE id = ?6 AND company_id = ?7 AND "
        "match_status IS ?8",
        match.payload_json, match.match_confidence, match.match_reasons_json, match.suggested_lines_json,
        match.match_status, id, company_id, current);
    if (!updated) return std::unexpected(IntegrationError::from_database(updated.error()));
    return *updated > 0;
}

}  // namespace integrations
