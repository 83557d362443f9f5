#pragma once
// The database side of the backup routes: row counts and debit totals of a backup beside the
// live database, and the copy of one company out of a backup into a new scenario company.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace backups::store {

// The tables whose row counts the preview compares, in answer order.
inline constexpr std::array<std::string_view, 10> preview_tables = {
    "transactions", "transaction_lines", "ledger_accounts", "relations",      "journals",
    "vat_codes",    "fiscal_periods",    "users",           "approval_rules", "approval_requests"};

// The counts and totals of one database as the preview reports them.
struct DatabaseFigures {
    std::array<std::int64_t, preview_tables.size()> counts{};         // a failing count is 0
    std::vector<std::pair<std::int32_t, double>> fiscal_year_debits;  // ascending by year
};

// Returns the exact debit total per fiscal year (ascending) of rows (fiscal year, amount text);
// an empty or unreadable amount adds zero but still gives its year an entry. Each exact total
// becomes a double through its decimal text. Pure.
[[nodiscard]] std::vector<std::pair<std::int32_t, double>> fiscal_year_debit_totals(
    const std::vector<std::pair<std::int32_t, std::string>>& rows);

// Returns the figures of the live database (all companies together); never fails.
[[nodiscard]] DatabaseFigures live_figures(sqlite::Pool& pool);

// Returns the figures of a database file opened read-only and immutable (no lock, no side
// file); error = SQLite's text when it cannot be opened.
[[nodiscard]] std::expected<DatabaseFigures, std::string> file_figures(const std::filesystem::path& path);

// The scenario company a restore creates.
struct ScenarioCompany {
    std::string id;
    std::string parent_id;
    std::string label;
    std::string note;
    std::string created_at;
};

// Attaches the backup file as "bak" on one connection, reads the source company's name there,
// and in one transaction creates the parent company when the live database lacks it, inserts
// the scenario company (name: backup name, " — ", label) with its system groups and copies the
// source company's rows of the fifteen scenario tables (columns both schemas share; a table the
// backup lacks copies 0). Detaches in every case. Returns the rows copied per table in copy
// order. Errors: Validation "error.backup.source_company_not_in_backup|company=<id>", Validation
// "Dit is geen geldig SQLite backup-bestand" when the attached file fails its quick check,
// Storage "attach backup: ", "backup companies: ", "ensure parent: ", "begin: ",
// "scenario-company: ", "copy '<table>': ", "commit: " + the database's text. Nothing is
// written on failure.
[[nodiscard]] core::DomainResult<std::vector<std::pair<std::string, std::int64_t>>> restore_company_as_scenario(
    sqlite::Pool& pool, const std::filesystem::path& backup_file, std::string_view source_company_id,
    const ScenarioCompany& scenario);

// Returns true when any table of the live database holds a value sealed under the master key as
// far as its form tells: a text that starts with the sealed prefix (routes::auth::sealed_text_prefix) or any blob (the
// integrations' credentials are bare blobs). Errs on the side of true: every blob counts.
[[nodiscard]] core::DomainResult<bool> holds_sealed_values(sqlite::Pool& pool);

}  // namespace backups::store
