/*
 * Reads, lists, writes and seeds the per-company key/value rows of the settings table. The rows of
 * company "default" serve as the shared fallback: a plain read takes the company's own value, then
 * "default"'s, then the value the caller passed. get_setting and get_settings turn every failure
 * into that last value, while own_setting, list_settings and the write functions report errors.
 * Most functions come in a pool and a connection form, the latter for callers that must stay on
 * one connection. SettingsStore forwards to the pool forms and turns storage errors into domain
 * errors.
 */
#include "shared/settings.hpp"
#include "sql/row_reader.hpp"

#include <array>

namespace storage_sqlite {

namespace {

// Bound as company, then key; shared by the reads that fall back and by own_setting, which does
// not.
constexpr std::string_view own_value = "SELECT value FROM settings WHERE company_id = ?1 AND key = ?2";
constexpr std::string_view default_value_sql = "SELECT value FROM settings WHERE company_id = 'default' AND key = ?1";
// OR IGNORE leaves an existing row as it is, so seeding again never overwrites a value that was
// changed.
constexpr std::string_view seed =
    "INSERT OR IGNORE INTO settings (company_id, key, value, description) VALUES ('default', ?1, ?2, ?3)";
// The three upserts differ only in what happens to the description of an existing row. Here ?4 is
// used only when the row is new; on a conflict the stored description stays, even if it is NULL.
constexpr std::string_view write_keep_sql =
    "INSERT INTO settings (company_id, key, value, description) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value";
// The stored description comes first in COALESCE, so the new one is taken only where the row had
// none.
constexpr std::string_view write_fill_null_sql =
    "INSERT INTO settings (company_id, key, value, description) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value, "
    "description = COALESCE(settings.description, excluded.description)";
// The new description always wins, so passing none clears the one that was stored.
constexpr std::string_view write_replace_sql =
    "INSERT INTO settings (company_id, key, value, description) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value, description = excluded.description";
constexpr std::string_view delete_sql = "DELETE FROM settings WHERE company_id = ?1 AND key = ?2";

// Key, value and description of every row that seed_settings puts under company "default". The
// size is written out: one entry too many does not compile, but one too few leaves an empty entry
// at the end that would be seeded as well, so change the number together with the list. A changed
// value here reaches only databases that do not hold the key yet.
constexpr std::array<DefaultSetting, 82> default_table{{
    {"debtor_account_pattern", "130%", "Account pattern for debtors (LIKE)"},
    {"creditor_account_pattern", "160%", "Account pattern for creditors (LIKE)"},
    {"result_account", "99998", "Result account for current fiscal year"},
    {"capital_account", "99997", "Equity account (result of previous fiscal years)"},
    {"memo_journal", "MEMO", "Journal for memorial entries"},
    {"opening_journal", "BEGIN", "Journal for opening balance"},
    {"session_duration_hours", "24", "Session duration in hours"},
    {"default_currency", "EUR", "Default currency"},
    {"default_country", "NL", "Default country"},
    {"legal_form", "vof",
     "Legal form: eenmanszaak, vof, maatschap, cv, bv, nv, stichting, vereniging, cooperatie, overig"},
    {"revenue_account_prefix", "8", "Prefix for revenue accounts (dashboard)"},
    {"bank_account_prefix", "11", "Prefix for bank accounts"},
    // Kruisposten, a balance account every shipped chart holds: a line nobody recognises waits
    // there to be sorted out, never on a turnover account (detailhandel and horeca hold their
    // till turnover on 80002).
    {"default_debit_account", "12000", "Default debit account for unmatched bank entries"},
    {"default_credit_account", "12000", "Default credit account for unmatched bank entries"},
    {"document_storage", "database", "Document storage mode: database or filesystem"},
    {"document_storage_path", "./data/documents/", "Path for filesystem document storage"},
    {"backup_enabled", "false", "Enable automatic scheduled backups"},
    {"backup_interval_hours", "24", "Hours between automatic backups"},
    {"backup_path", "", "Backup directory (empty = auto-detect from database path)"},
    {"backup_keep_count", "7", "Number of backup files to keep"},
    {"update_check_enabled", "true", "Check for new releases on startup"},
    {"update_check_url", "https://corvanta.nl/downloads/corvanta/release.json", "URL to the release manifest JSON"},
    {"base_currency", "EUR", "Reporting currency for balance sheet / P&L totals"},
    {"default_locale", "nl-NL", "Fallback BCP-47 locale when the user has no preference"},
    {"country_code", "NL",
     "ISO 3166-1 alpha-2 country of this company — drives tax module, chart-of-accounts preset, "
     "audit-export format, legal-form list"},
    {"backup_encryption_password", "",
     "Optional password. When set, scheduled + manual backups on disk AND downloads are encrypted with "
     "AES-256-GCM using Argon2-derived keys; files end in .db.enc. Empty = backups remain plain .db."},
    {"smtp_host", "", "SMTP server hostname (empty = email disabled)"},
    {"smtp_port", "587", "SMTP port (587 for TLS, 465 for SSL)"},
    {"smtp_username", "", "SMTP username"},
    {"smtp_password", "", "SMTP password"},
    {"smtp_from", "noreply@example.com", "From email address"},
    {"smtp_tls", "starttls", "TLS mode: starttls, ssl, or none"},
    {"notification_email", "", "Admin email for notifications"},
    {"backup_notify_success", "false", "Send email after successful backup"},
    {"accountant_email", "", "Email address of the accountant — receives monthly P&L summaries"},
    {"email_on_period_close", "false",
     "When true, automatically email the month's P&L summary to accountant on period close"},
    {"approval.notify.email", "true",
     "Stuur e-mail naar alle leden van de required-group bij een nieuwe pending approval"},
    {"approval.notify.in_app", "true",
     "Toon teller-badge in de sidebar bij openstaande approvals voor de huidige user"},
    {"community_url", "", "URL naar de community (forum, Discord-invite, GitHub Discussions). Leeg = link verborgen."},
    {"community_label", "", "Label voor de community-link. Leeg = standaard 'Vraag de community'."},
    // The exchange-difference accounts of the shipped charts, among their financial results.
    {"fx_gain_account", "92000",
     "Ledger account booked when foreign-currency revaluation yields a gain (positive delta)"},
    {"fx_loss_account", "95000",
     "Ledger account booked when foreign-currency revaluation yields a loss (negative delta)"},
    {"fx_journal_id", "MEMO", "Journal used for revaluation postings — defaults to a memoriaal journal"},
    {"ocr_enabled", "false", "Enable receipt-OCR via a locally-installed Tesseract binary"},
    {"ocr_binary_path", "", "Absolute path to the tesseract executable. Leave empty to look it up on PATH."},
    {"ocr_languages", "nld+eng", "Tesseract language packs to load (e.g. 'nld+eng' for Dutch + English)"},
    {"ocr_engine", "auto",
     "Which OCR engine to use: 'auto' (lumiscan → tesseract fallback), 'lumiscan' (only lumiscan HTTP), "
     "or 'tesseract' (legacy local binary)"},
    {"lumiscan_service_url", "http://127.0.0.1:8081",
     "Base URL of the lumiscan HTTP service (default: locally-installed lumiscan)"},
    // The shipped charts hold their EU turnover ("Omzet EU (ICP)") on 80400.
    {"icp_goods_accounts", "80400",
     "Comma-separated ledger accounts for intracommunautaire leveringen van goederen. Used to build the "
     "ICP-opgave."},
    {"icp_services_accounts", "",
     "Comma-separated ledger accounts for intracommunautaire diensten. Empty = no services reported "
     "separately."},
    {"budget_alert_enabled", "false", "Send an email when any account goes over its YTD budget by the threshold below"},
    {"budget_alert_threshold_pct", "100",
     "Percentage of YTD budget that triggers an alert (100 = overschrijden; 110 = meer dan 10% over)"},
    {"fiscal_year_start_month", "1", "Start month of fiscal year (1=January, 4=April, etc.)"},
    {"margin_scheme_enabled", "false", "Enable margin scheme (margeregeling)"},
    {"margin_scheme_method", "per_article", "Margin calculation method: per_article or globalization"},
    {"margin_purchase_account", "30100", "Ledger account for margin goods purchases"},
    {"margin_sales_account", "80000", "Ledger account for margin goods sales"},
    {"margin_stock_account", "30000", "Ledger account for margin goods inventory"},
    {"margin_vat_account", "15030", "Ledger account for margin VAT"},
    {"checks_enabled", "true", "Master toggle for the proactive-warnings rules engine"},
    {"checks_duplicate_invoice_enabled", "true",
     "Warn when (relation_id, invoice_ref) appears on another booking within 1 year"},
    {"checks_private_account_enabled", "true",
     "Warn when description suggests a personal expense (privé, supermarket names, etc.)"},
    {"checks_vat_rate_consistency_enabled", "true",
     "Warn when the booking's VAT rate differs from the historical rate for this relation"},
    {"checks_outlier_amount_enabled", "true",
     "Warn when the amount on (account, relation) is ≥10× or ≤1/10 the historical median"},
    {"company_mode", "mkb", "Company mode: zzp (sole proprietor — simple), mkb (SME — full), accountant (advanced)"},
    {"ui_complexity", "standaard",
     "UI complexity: 'eenvoudig' (term-free, 4 big buttons), 'standaard' (current), 'advanced' (power "
     "features)"},
    {"account_suggestions_enabled", "true",
     "When true the OCR/booking flow shows learned account+VAT suggestions; turn off to disable globally"},
    {"browser_path", "",
     "Optional absolute path to the browser executable used by start.vbs. Empty = Windows default browser. "
     "Restart the launcher after changing."},
    {"kvk_api_key", "",
     "API key voor het KvK Handelsregister. Registreer gratis op developers.kvk.nl. Leeg = de 'Ophalen via "
     "KvK'-knop op relaties.html is uitgeschakeld."},
    {"kvk_api_url", "https://api.kvk.nl/api/v1/zoeken",
     "Base URL van de KvK Handelsregister-API. Wijzigen alleen voor testomgeving "
     "(https://api.kvk.nl/test/api/v1/zoeken)."},
    {"mailbox_enabled", "false", "Enable IMAP polling for incoming receipt e-mails"},
    {"mailbox_imap_host", "", "IMAP server hostname (e.g. imap.gmail.com)"},
    {"mailbox_imap_port", "993", "IMAP server port (993 for IMAPS)"},
    {"mailbox_imap_username", "", "IMAP username — usually the e-mail address"},
    {"mailbox_imap_password", "", "IMAP password or app-specific password"},
    {"mailbox_imap_folder", "INBOX", "IMAP folder to poll (default INBOX)"},
    {"mailbox_poll_interval_minutes", "15", "Minutes between automatic polls (manual poll-now is always available)"},
    {"auto_lock_enabled", "false",
     "Automatically log out the browser session after a period of inactivity (mouse + keyboard idle). "
     "Server-side sessions still expire on their own schedule — this just speeds things up on shared "
     "machines."},
    {"auto_lock_minutes", "30", "Minutes of inactivity before the browser session is auto-locked. Min 5, max 240."},
    {"easy_vat_url", "https://www.belastingdienst.nl/wps/wcm/connect/nl/ondernemers/content/inloggen-voor-ondernemers",
     "URL voor de 'Open Belastingdienst'-knop in /eenvoudig-btw.html. Default = de inlog-pagina voor "
     "ondernemers (DigiD/eHerkenning-keuze, leidt naar Mijn Belastingdienst Zakelijk waar de BTW-aangifte "
     "wordt ingediend)."},
    {"company_size", "klein",
     "Ondernemingsgrootte voor de jaarrekening: 'klein' (default), 'middelgroot' of 'groot'. Bij "
     "middelgroot/groot worden extra paragrafen zoals de continuïteitsverklaring (verplicht volgens Titel 9 "
     "BW2) automatisch in de jaarrekening opgenomen."},
    {"ui_density", "comfortable",
     "UI-dichtheid: 'comfortable' (default, touch-vriendelijke padding) of 'compact' (desktop-modus met "
     "denser tabellen, kleinere fonts en op brede schermen 3-koloms form-rows)."},
}};

// One single-row lookup of a value; any failure counts as no row.
std::optional<std::string> lookup(const sqlite::Result<std::optional<sqlite::Row>>& row) {
    // The outer test is a failed query, the inner one a query that found no row. A stored NULL
    // fails the read as a string just below, so all three look the same to the caller.
    if (!row || !*row) return std::nullopt;
    auto value = sql::read_value<std::string>(**row);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

// The span points at the constant table, so it stays valid for the whole run of the program. It
// shows the built-in values, not what the database holds now.
std::span<const DefaultSetting> default_settings() { return default_table; }

namespace {

// One body for both pool and connection. With company "a" lacking the key and "default" holding
// "EUR", the result is "EUR"; if neither has it, default_value is returned. An empty string in the
// company's row is a value like any other: it ends the search and hides the default.
template <class Database>
std::string setting_on(Database& database, std::string_view company_id, std::string_view key,
                       std::string_view default_value) {
    if (auto own = lookup(database.query_optional(own_value, company_id, key))) return std::move(*own);
    // The fallback query would only read the same row again.
    if (company_id == "default") return std::string(default_value);
    if (auto fallback = lookup(database.query_optional(default_value_sql, key))) return std::move(*fallback);
    return std::string(default_value);
}

}  // namespace

std::string get_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                        std::string_view default_value) {
    return setting_on(pool, company_id, key, default_value);
}

// Reads through the caller's connection, so inside an open transaction it also sees what that
// transaction has written but not yet committed.
std::string get_setting(sqlite::Connection& connection, std::string_view company_id, std::string_view key,
                        std::string_view default_value) {
    return setting_on(connection, company_id, key, default_value);
}

namespace {

// Reads the company's own row without the fallback to "default", and keeps a failed query apart
// from a missing value. For callers that must know whether the company itself has set the key.
template <class Database>
core::DomainResult<std::optional<std::string>> own_setting_on(Database& database, std::string_view company_id,
                                                              std::string_view key) {
    auto row = database.query_optional(own_value, company_id, key);
    if (!row) return std::unexpected(core::DomainError::storage(row.error().to_string()));
    if (!*row) return std::optional<std::string>();
    // A NULL value, or one that cannot be read as text, gives nullopt just as a missing row does;
    // only the query itself can produce an error. The template keyword is needed because the row's
    // type depends on Database.
    return (*row)->template get_at<std::optional<std::string>>(0).value_or(std::nullopt);
}

}  // namespace

core::DomainResult<std::optional<std::string>> own_setting(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view key) {
    return own_setting_on(pool, company_id, key);
}

core::DomainResult<std::optional<std::string>> own_setting(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view key) {
    return own_setting_on(connection, company_id, key);
}

// Returns the settings in force for a company, sorted by key, each key once. Unlike get_setting it
// passes a failed query on as an error.
sqlite::Result<std::vector<StoredSetting>> list_settings(sqlite::Pool& pool, std::string_view company_id) {
    const std::string company(company_id);
    // For another company the UNION collects the keys of both sides without duplicates, and the
    // two joins fetch each side's row. If the company has x = 1 and "default" has x = 2 and y = 3,
    // the list is x = 1, y = 3. Value and description fall back separately, so a company's row
    // with a NULL description still shows its own value beside the default's description.
    // "default" itself needs no merge and takes the plain query.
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
    std::vector<StoredSetting> settings;
    settings.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        StoredSetting setting;
        // A column that cannot be read does not drop the row: key and value become empty strings.
        // Only the description keeps the difference between NULL and empty text.
        setting.key = row.get<std::string>("key").value_or("");
        setting.value = row.get<std::string>("value").value_or("");
        setting.description = row.get<std::optional<std::string>>("description").value_or(std::nullopt);
        settings.push_back(std::move(setting));
    }
    return settings;
}

namespace {

// One row with, for each key ?2, ?3, ...: the company's value and then "default"'s, each a
// primary-key probe. The text depends only on the number of keys, so a connection's statement
// cache keeps it prepared.
std::string settings_sql(std::size_t keys) {
    // For two keys this gives the columns c0, d0, c1, d1, where c0 and d0 both look up ?2 and c1
    // and d1 both look up ?3. get_settings reads the columns by position, so their order must not
    // change without it.
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < keys; ++i) {
        // Parameter numbers start at 1 and ?1 is the company, so key 0 is ?2.
        const std::string key = "?" + std::to_string(i + 2);
        if (i > 0) sql += ", ";
        sql += "(SELECT value FROM settings WHERE company_id = ?1 AND key = " + key + ") AS c" + std::to_string(i) +
               ", (SELECT value FROM settings WHERE company_id = 'default' AND key = " + key + ") AS d" +
               std::to_string(i);
    }
    return sql;
}

// The texts for the usual numbers of keys, made once.
constexpr std::size_t kept_sql_texts = 8;
// The view returned points either into the static texts or into `made`, so the caller must keep
// `made` alive and unchanged while it uses the view. Up to 8 keys nothing is built per call; 9 or
// more are written into `made` each time.
std::string_view settings_sql_for(std::size_t keys, std::string& made) {
    // Built on the first call, which the language makes safe across threads. Slot 0 stays empty,
    // so that the number of keys can serve directly as the index; get_settings returns before
    // asking for it.
    static const auto texts = [] {
        std::array<std::string, kept_sql_texts + 1> all;
        for (std::size_t n = 1; n <= kept_sql_texts; ++n) all[n] = settings_sql(n);
        return all;
    }();
    if (keys <= kept_sql_texts) return texts[keys];
    made = settings_sql(keys);
    return made;
}

}  // namespace

// Reads several settings in one query, with the same result for each as get_setting would give.
// The values come back in the order of `reads`, one for each entry, so callers can pick them by
// position; a key listed twice is simply looked up twice.
std::vector<std::string> get_settings(sqlite::Connection& connection, std::string_view company_id,
                                      std::span<const SettingRead> reads) {
    std::vector<std::string> values;
    // With no keys the statement would be a SELECT without columns, which SQLite rejects.
    if (reads.empty()) return values;
    values.reserve(reads.size());
    std::vector<sqlite::Value> params;
    params.reserve(reads.size() + 1);
    // The company goes first to match ?1; the keys follow in order as ?2, ?3 and so on.
    params.emplace_back(std::string(company_id));
    for (const auto& read : reads) params.emplace_back(std::string(read.key));
    // Declared outside the call because the statement text may point into it until the query has
    // run.
    std::string made;
    auto rows = connection.query_values(settings_sql_for(reads.size(), made), params);
    // A SELECT without FROM yields exactly one row even when no setting exists, so anything else
    // means the query did not work. The single reads then decide key by key, each ending at its
    // own default if it fails too.
    if (!rows || rows->size() != 1) {
        // As each read alone would: a failing query counts as no row.
        for (const auto& read : reads)
            values.push_back(get_setting(connection, company_id, read.key, read.default_value));
        return values;
    }
    const sqlite::Row& row = rows->front();
    // A NULL (no row, or a NULL value) or a value that is no text is no value, as for
    // get_setting; read as optional, NULL (the usual case for a company's own column) builds no
    // error first.
    const auto value_at = [&](std::size_t index) -> std::optional<std::string> {
        auto value = sql::read_value<std::optional<std::string>>(row, index);
        return value ? std::move(*value) : std::nullopt;
    };
    // Entry i owns columns 2i and 2i + 1: the second entry (i = 1) reads column 2 for the company
    // and column 3 for "default". As in setting_on, an empty text counts as found.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // For company "default" both columns are its own row.
        if (auto own = value_at(2 * i)) {
            values.push_back(std::move(*own));
        } else if (auto fallback = value_at(2 * i + 1)) {
            values.push_back(std::move(*fallback));
        } else {
            values.emplace_back(reads[i].default_value);
        }
    }
    return values;
}

// Adds the rows of default_table that company "default" does not have yet. It stops at the first
// failure and opens no transaction itself; since existing rows are ignored, running it again fills
// in just what is still missing.
core::DomainResult<void> seed_settings(sqlite::Pool& pool) {
    // One connection is held for the whole loop instead of taking one from the pool for each
    // entry.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(core::DomainError::storage(connection.error().to_string()));
    for (const auto& entry : default_table) {
        auto done = (*connection)->execute(seed, entry.key, entry.value, entry.description);
        if (!done) return std::unexpected(core::DomainError::storage(done.error().to_string()));
    }
    return {};
}

// Inserts the row or updates the one with the same company and key. The value is replaced under
// every rule; `rule` decides only about the description of a row that already exists. Runs on the
// caller's connection, so the write belongs to whatever transaction is open there.
sqlite::Result<void> write_setting(sqlite::Connection& connection, std::string_view company_id, std::string_view key,
                                   std::string_view value, std::optional<std::string_view> description,
                                   DescriptionWrite rule) {
    // Anything other than Keep and FillNull takes the replacing statement, so a new rule added to
    // DescriptionWrite would end up there unless it gets a case of its own.
    const std::string_view sql = rule == DescriptionWrite::Keep       ? write_keep_sql
                                 : rule == DescriptionWrite::FillNull ? write_fill_null_sql
                                                                      : write_replace_sql;
    auto done = connection.execute(sql, company_id, key, value, description);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// For a write that stands alone: takes a connection from the pool, keeps it until the write is
// done, and reports a failure to get one in the same way as a failed write.
sqlite::Result<void> write_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                   std::string_view value, std::optional<std::string_view> description,
                                   DescriptionWrite rule) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return write_setting(**connection, company_id, key, value, description, rule);
}

// Deleting a row that does not exist is a success, as the statement then just matches nothing.
// Afterwards get_setting for that company falls back to "default"'s value again. A row deleted
// from "default" itself comes back with its built-in value at the next seed_settings, if
// default_table lists the key.
sqlite::Result<void> delete_setting(sqlite::Connection& connection, std::string_view company_id, std::string_view key) {
    auto done = connection.execute(delete_sql, company_id, key);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// Works on a connection of its own, so it takes no part in a transaction the caller has open on
// another one.
sqlite::Result<void> delete_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return delete_setting(**connection, company_id, key);
}

// Gives each year a key of its own: 2024 becomes "year_close_result_booking:2024". Rows already
// stored are found by this exact text, so a changed prefix would no longer match them.
std::string close_result_booking_key(std::int32_t year) { return "year_close_result_booking:" + std::to_string(year); }

// Like the free function, it never reports an error: a failed read looks the same as a setting
// that is not there.
std::string SettingsStore::get_setting(std::string_view company_id, std::string_view key,
                                       std::string_view default_value) const {
    return storage_sqlite::get_setting(*pool_, company_id, key, default_value);
}

// Names neither a description nor a rule, so the defaults in write_setting's declaration decide
// what happens to the description. The error is turned into a domain error here because
// write_setting returns SQLite's own.
core::DomainResult<void> SettingsStore::set_setting(std::string_view company_id, std::string_view key,
                                                    std::string_view value) const {
    auto done = storage_sqlite::write_setting(*pool_, company_id, key, value);
    if (!done) return std::unexpected(core::DomainError::storage(done.error().to_string()));
    return {};
}

core::DomainResult<void> SettingsStore::seed_settings() const { return storage_sqlite::seed_settings(*pool_); }

}  // namespace storage_sqlite
