/*
 * Reads figures out of the live database and a backup file for comparison, and copies one company
 * out of a backup into a new scenario company. Both sets of figures go through the same summing of
 * debit amounts, so live and backup totals are formed alike. The file side uses a private SQLite
 * handle outside the pool, and a statement that fails there counts as zero. The copy instead
 * attaches the backup to a pooled connection, checks it, writes inside one transaction and
 * detaches afterwards; there a failing step ends the whole copy with an error.
 */
#include "modules/backups/store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/decimal.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/backups/files.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/companies/public/tenant.hpp"
#include "modules/ledger/public/company_books.hpp"
#include "shared/seal.hpp"
#include "sql/repository_support.hpp"
#include "sql/table_rows.hpp"

namespace backups::store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_a_database = "Dit is geen geldig SQLite backup-bestand";

// The statements below name the attached backup "bak", as the copy of its rows reads it.
static_assert(storage_sqlite::table_rows::backup_schema == "bak");

using storage_sqlite::support::database_text;

// Puts the name of the failed step before the database's text, so equal SQLite errors from
// different steps stay distinguishable.
core::DomainError storage(std::string_view prefix, const sqlite::Error& error) {
    return core::DomainError::storage(std::string(prefix) + database_text(error));
}

// A database file opened read-only through its immutable URI; closed when the object ends.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& path) {
        const std::string uri = readonly_uri(path);
        const int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        // SQLite usually hands back a handle even when opening fails, and the detailed message
        // lives on it; without a handle only the generic text for the code is available.
        if (rc != SQLITE_OK) error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    }
    // Also releases the handle of a failed open, which SQLite requires; closing a null handle does
    // nothing.
    ~ReadOnlyFile() { sqlite3_close_v2(db_); }
    // A copy would close the same handle a second time.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Empty when the file opened; callers check it before running a statement.
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

    // Runs the statement and hands each row's statement to `each`; false when it fails.
    template <class F>
    bool each_row(std::string_view sql, F each) {
        sqlite3_stmt* stmt = nullptr;
        // The length is passed along because a string_view need not end in a null character.
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return false;
        }
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) each(stmt);
        sqlite3_finalize(stmt);
        // Rows may already have reached the callback when a later step fails, so on false the
        // caller must discard what it collected.
        return rc == SQLITE_DONE;
    }

private:
    sqlite3* db_ = nullptr;
    std::optional<std::string> error_;
};

}  // namespace

// The map groups the rows by year and yields the years in ascending order, whatever the input
// order. For example (2024, "10.10"), (2023, ""), (2024, "0.20") gives 2023 with 0 and 2024 with
// 10.30. Adding happens in decimals, and only the finished total becomes a double, so rounding
// does not build up per row.
std::vector<std::pair<std::int32_t, double>> fiscal_year_debit_totals(
    const std::vector<std::pair<std::int32_t, std::string>>& rows) {
    std::map<std::int32_t, core::Decimal> totals;
    for (const auto& [year, amount] : rows) {
        // The entry is made before the amount is parsed, which is why a year with only unreadable
        // amounts still appears with zero.
        auto& total = totals.try_emplace(year, core::Decimal()).first->second;
        auto parsed = core::Decimal::parse(amount);
        if (!parsed) continue;
        auto sum = total.checked_add(*parsed);
        if (sum) total = *sum;
    }
    std::vector<std::pair<std::int32_t, double>> out;
    for (const auto& [year, total] : totals) {
        const std::string text = total.to_string();
        double value = 0.0;
        try {
            value = std::stod(text);
        } catch (...) {
            value = 0.0;
        }
        out.emplace_back(year, value);
    }
    return out;
}

DatabaseFigures live_figures(sqlite::Pool& pool) {
    DatabaseFigures figures;
    for (std::size_t i = 0; i < preview_tables.size(); ++i) {
        figures.counts[i] = storage_sqlite::table_rows::count_rows(pool, preview_tables[i]).value_or(0);
    }
    // The preview shows what it can read: unreadable books show no debits rather than no preview.
    const auto debit_rows =
        ledger::debit_amounts_by_year(pool).value_or(std::vector<std::pair<std::int32_t, std::string>>{});
    figures.fiscal_year_debits = fiscal_year_debit_totals(debit_rows);
    return figures;
}

// Only a failed open gives an error. Once the file is open, a table that is absent or unreadable
// shows as 0, so a backup with an older schema can still be previewed.
std::expected<DatabaseFigures, std::string> file_figures(const fs::path& path) {
    ReadOnlyFile file(path);
    if (file.error()) return std::unexpected(*file.error());
    DatabaseFigures figures;
    for (std::size_t i = 0; i < preview_tables.size(); ++i) {
        const auto sql = storage_sqlite::table_rows::count_statement(preview_tables[i]);
        std::int64_t count = 0;
        const bool read =
            sql && file.each_row(*sql, [&](sqlite3_stmt* stmt) { count = sqlite3_column_int64(stmt, 0); });
        // Index i refers to the same table here as in the live figures, which lets the two arrays
        // be compared position by position.
        figures.counts[i] = read ? count : 0;
    }
    std::vector<std::pair<std::int32_t, std::string>> debit_rows;
    const bool read = file.each_row(ledger::debit_amounts_by_year_sql(), [&](sqlite3_stmt* stmt) {
        // A row whose year is null or not stored as an integer belongs to no year and is left out.
        if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) return;
        // SQLite returns a null pointer for a null amount, and otherwise text that lasts only
        // until the next step, so it is copied into a string at once.
        const auto* amount = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        debit_rows.emplace_back(static_cast<std::int32_t>(sqlite3_column_int64(stmt, 0)), amount ? amount : "");
    });
    // A read that broke off halfway would give totals that look plausible but are too low, so the
    // partial rows are dropped.
    if (!read) debit_rows.clear();
    figures.fiscal_year_debits = fiscal_year_debit_totals(debit_rows);
    return figures;
}

namespace {

// Copies the source company's rows of one table from the attached backup into the live table
// under the scenario id; the columns are the live ones the backup's table also has. A table the
// backup lacks (or holds as anything but a table) copies nothing.
sqlite::Result<std::int64_t> copy_backup_table(sqlite::Connection& connection, std::string_view table,
                                               std::string_view scenario_id, std::string_view source_id) {
    using storage_sqlite::table_rows::CopySource;
    auto live = storage_sqlite::table_rows::column_names(connection, table, CopySource::live);
    if (!live) return std::unexpected(std::move(live.error()));
    // Without this column the rows cannot be tied to one company, so the table is skipped with a
    // count of 0.
    if (std::find(live->begin(), live->end(), "company_id") == live->end()) return 0;
    // Looks at the kind of object first, so that a view bearing the table's name is not read as if
    // it were the table.
    auto kind = connection.query_optional("SELECT type FROM bak.sqlite_master WHERE name = ?1", table);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (!*kind || (*kind)->get_at<std::string>(0).value_or("") != "table") return 0;
    auto backup = storage_sqlite::table_rows::column_names(connection, table, CopySource::attached_backup);
    if (!backup) return std::unexpected(std::move(backup.error()));
    const std::set<std::string> in_backup(backup->begin(), backup->end());
    if (!in_backup.contains("company_id")) return 0;
    std::vector<std::string> shared;
    for (auto& column : *live) {
        // Keeps the live column order. With live columns id, company_id, note and backup columns
        // id, company_id, old, the shared list is id, company_id; note is not named in the copy
        // and old is ignored.
        if (in_backup.contains(column)) shared.push_back(std::move(column));
    }
    auto copied = storage_sqlite::table_rows::copy_company_rows(connection, table, shared, CopySource::attached_backup,
                                                                source_id, scenario_id);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return static_cast<std::int64_t>(*copied);
}

// Expects the backup to be attached as "bak" already and no transaction to be open on the
// connection, since it begins its own.
core::DomainResult<std::vector<std::pair<std::string, std::int64_t>>> copy_into_scenario(
    sqlite::Connection& connection, std::string_view source_id, const ScenarioCompany& scenario) {
    // Runs before any company data is read. The argument 1 stops the check at the first problem,
    // and a single row "ok" is the only answer accepted.
    auto checked = connection.query_optional("PRAGMA bak.quick_check(1)");
    if (!checked || !*checked || (*checked)->get_at<std::string>(0).value_or("") != "ok") {
        return std::unexpected(core::DomainError::validation(std::string(not_a_database)));
    }
    auto source = connection.query_optional("SELECT name FROM bak.companies WHERE id = ?1 LIMIT 1", source_id);
    if (!source) return std::unexpected(storage("backup companies: ", source.error()));
    if (!*source) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.backup.source_company_not_in_backup", {{"company", source_id}})));
    }
    // A null name in the backup becomes empty text rather than an error.
    const std::string backup_name =
        (*source)->get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("");

    // One transaction: the parent (when new), the scenario and its rows stand or fall together.
    auto transaction = sqlite::Transaction::begin_immediate(connection);
    if (!transaction) return std::unexpected(storage("begin: ", transaction.error()));
    auto parent = companies::add_company_if_missing(connection, scenario.parent_id, backup_name);
    if (!parent) return std::unexpected(core::DomainError::storage("ensure parent: " + parent.error().text()));
    // The value 1 means the parent was added just now; a parent that already existed keeps its
    // groups untouched.
    if (*parent == 1) {
        if (auto seeded = companies::store::seed_system_groups(connection, scenario.parent_id); !seeded) {
            return std::unexpected(core::DomainError::storage("ensure parent: " + seeded.error().text()));
        }
    }
    // With backup name "North" and label "March", the scenario is called "North — March".
    auto inserted = companies::add_restored_scenario(
        connection, {scenario.id, backup_name + " — " + scenario.label, scenario.parent_id, scenario.label,
                     scenario.note, scenario.created_at});
    if (!inserted) return std::unexpected(core::DomainError::storage("scenario-company: " + inserted.error().text()));
    std::vector<std::pair<std::string, std::int64_t>> copied;
    for (const auto table : companies::store::scenario_copy_tables) {
        auto rows = copy_backup_table(connection, table, scenario.id, source_id);
        if (!rows) return std::unexpected(storage("copy '" + std::string(table) + "': ", rows.error()));
        // Tables that copied nothing are listed too, with 0.
        copied.emplace_back(std::string(table), *rows);
    }
    if (auto seeded = companies::store::seed_system_groups(connection, scenario.id); !seeded) {
        return std::unexpected(core::DomainError::storage("scenario-company: " + seeded.error().text()));
    }
    // Every return before this point leaves the transaction uncommitted, so the parent, the
    // scenario and the copied rows all disappear together.
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(storage("commit: ", committed.error()));
    }
    return copied;
}

}  // namespace

core::DomainResult<std::vector<std::pair<std::string, std::int64_t>>> restore_company_as_scenario(
    sqlite::Pool& pool, const fs::path& backup_file, std::string_view source_company_id,
    const ScenarioCompany& scenario) {
    // An attachment belongs to one connection, so attaching, copying and detaching must all use
    // this same lease.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage("acquire: ", connection.error()));
    // The path travels as a bound value: no part of it is ever read as SQL.
    if (auto attached = (*connection)->execute("ATTACH DATABASE ?1 AS bak", backup_file.string()); !attached) {
        return std::unexpected(storage("attach backup: ", attached.error()));
    }
    // The result is kept instead of returned at once, so that the detach also runs after a failed
    // copy.
    auto result = copy_into_scenario(**connection, source_company_id, scenario);
    // The transaction has ended (committed or rolled back) by now; the attachment goes before
    // the connection returns to the pool, so the next lease can attach again. A failed detach
    // does not undo a committed copy, so it changes nothing in the answer.
    if (auto detached = (*connection)->execute("DETACH DATABASE bak"); !detached) {
        core::log::warn("corvanta", "detach backup: {}", database_text(detached.error()));
    }
    return result;
}

core::DomainResult<bool> holds_sealed_values(sqlite::Pool& pool) {
    return storage_sqlite::support::lift(
        storage_sqlite::table_rows::holds_blob_or_text_beginning_with(pool, routes::auth::sealed_text_prefix));
}

}  // namespace backups::store
