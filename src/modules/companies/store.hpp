#pragma once
// All SQL of the companies module: the companies table and its master data, the workflow
// columns, the dashboard counts, the purge of a company, and scenario copies with their key
// figures. Every function takes its own pooled connection unless it is given one; all are safe
// to call from many threads at once.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/companies/public/tenant.hpp"
#include "modules/companies/records.hpp"
#include "shared/audit_chain.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace companies::store {

// Returns every company but "system", real companies first, each group by name (byte order).
[[nodiscard]] sqlite::Result<std::vector<CompanyRow>> list_companies(sqlite::Pool& pool);

// Returns the company's master data, nullopt for an unknown id and for "system".
[[nodiscard]] sqlite::Result<std::optional<CompanyDetailsRow>> find_details(sqlite::Pool& pool, std::string_view id);

// Returns the company's own "company_kvk" setting (no fallback); nullopt when absent or unreadable.
[[nodiscard]] std::optional<std::string> company_kvk(sqlite::Pool& pool, std::string_view id);

// Returns whether a companies row with exactly this id exists.
[[nodiscard]] sqlite::Result<bool> company_exists(sqlite::Pool& pool, std::string_view id);

// Inserts the company (other columns at their defaults) with its system groups in one
// transaction; false, with nothing written, when the id exists already.
[[nodiscard]] sqlite::Result<bool> create_company(sqlite::Pool& pool, std::string_view id, std::string_view name);

// A partial change of master data: a column with `set_*` false keeps its value; a set column
// with nullopt becomes NULL. name, tax_registration_country and country are never cleared.
struct CompanyChange {
    std::optional<std::string> name;
    bool set_tax_ident = false;
    std::optional<std::string> tax_ident;
    bool set_street = false;
    std::optional<std::string> street;
    bool set_city = false;
    std::optional<std::string> city;
    bool set_postal_code = false;
    std::optional<std::string> postal_code;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> country;
    std::optional<std::string> kvk_number;  // written to the "company_kvk" setting when given
};

// Writes the change and the number setting in one transaction (all or nothing).
[[nodiscard]] sqlite::Result<void> update_company(sqlite::Pool& pool, std::string_view id, const CompanyChange& change);
// As update_company, on the caller's connection inside its write transaction.
[[nodiscard]] sqlite::Result<void> update_company_on(sqlite::Connection& connection, std::string_view id,
                                                     const CompanyChange& change);
// As create_company, on the caller's connection inside its write transaction.
[[nodiscard]] sqlite::Result<bool> create_company_on(sqlite::Connection& connection, std::string_view id,
                                                     std::string_view name);

// Returns the real companies but "system" ordered by name, with their workflow columns.
[[nodiscard]] sqlite::Result<std::vector<DashboardCompanyRow>> dashboard_companies(sqlite::Pool& pool);

// Returns the company's transactions by review state (unreadable counts are 0).
[[nodiscard]] core::DomainResult<ReviewCounts> review_counts(sqlite::Pool& pool, std::string_view company_id);

// Returns the minutes of the company's time entries dated in `month` ("YYYY-MM"); 0 on failure.
[[nodiscard]] std::int64_t minutes_in_month(sqlite::Pool& pool, std::string_view company_id, std::string_view month);

// Returns the declared tables of company rows (storage_sqlite::table_rows::company_row_tables) whose columns
// include `company_id`, except companies and audit_log, in declaration order; the first failing
// column check as is.
[[nodiscard]] sqlite::Result<std::vector<std::string>> company_scoped_tables(sqlite::Connection& connection);

// The counted tables of a purge and the keys under which their counts are reported.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> purge_counted_tables = {{
    {"relations", "relaties"},
    {"ledger_accounts", "rekeningen"},
    {"transactions", "boekingen"},
    {"transaction_lines", "boekingsregels"},
    {"journals", "dagboeken"},
    {"vat_codes", "btw_codes"},
    {"documents", "documenten"},
}};

// Returns the company's row count in each counted table, in that order; the first failure.
[[nodiscard]] sqlite::Result<std::vector<std::pair<std::string_view, std::int64_t>>> count_company_data(
    sqlite::Pool& pool, std::string_view company_id);

// Deletes every row of the company from every company-scoped table, the rows that hang on them
// (register_dependent_rows: its mail attachments) and its companies row, in one transaction
// (foreign keys checked at the commit, so the order of the tables does not matter); on failure
// (Storage) nothing is deleted. audit_log is never touched but to append `audit_rows` in the same
// transaction: a purge whose rows cannot be written is not made.
[[nodiscard]] core::DomainResult<void> purge_company(sqlite::Pool& pool, std::string_view company_id,
                                                     std::span<const audit_chain::Entry> audit_rows);

// What the scenario routes read of a company row.
struct CompanyKind {
    std::string name;                              // "" when unreadable
    bool is_scenario = false;                      // is_scenario reads as 1 (creation: as non-zero)
    std::int64_t scenario_flag = 0;                // the stored flag; 0 when unreadable
    std::optional<std::string> parent_company_id;  // nullopt when NULL or unreadable
};

// Returns name, scenario flag and parent of the company; nullopt for an unknown id.
[[nodiscard]] sqlite::Result<std::optional<CompanyKind>> find_kind(sqlite::Pool& pool, std::string_view id);

// Copies every row of `source` in `table` (one of scenario_copy_tables) to `target` with one
// INSERT ... SELECT on the caller's transaction; returns the number of rows copied. Storage for
// a table outside the list or without a company_id column, Validation
// "error.scenario.copy_failed|table=...&detail=..." when the copy fails.
[[nodiscard]] core::DomainResult<std::int64_t> copy_tenant_table(sqlite::Connection& connection, std::string_view table,
                                                                 std::string_view source, std::string_view target);

// A scenario about to be created.
struct NewScenario {
    std::string id;
    std::string name;
    std::string parent_id;
    std::string label;
    std::optional<std::string> note;
    std::string created_at;
    std::optional<std::string> created_by;
};

// The scenarios one parent may get within one second: the first under its stamped id, the
// others under that id followed by "_2" up to this number.
inline constexpr int max_scenarios_per_second = 1000;

// Inserts the scenario's companies row (master data from the parent), copies the fifteen
// tables and gives it its system groups, and its maker (created_by) the scenario on his company
// list and his memberships of the parent's groups of the same name, all in one transaction;
// returns the rows copied per table in copy order. When a company of scenario.id exists (a
// scenario of the same second) the first free id of scenario.id followed by "_2", "_3", ... is
// taken, and scenario.id is set to the id used. Validation
// "error.scenario.company_insert_failed|detail=..." / "error.scenario.company_insert_no_rows",
// the copy's errors, Storage; nothing remains on failure.
[[nodiscard]] core::DomainResult<std::vector<std::pair<std::string, std::int64_t>>> create_scenario(
    sqlite::Pool& pool, NewScenario& scenario);

// Deletes the scenario's rows from every company-scoped table and its companies row in one
// transaction; Validation "error.scenario.not_a_scenario" (nothing deleted) when the row is not
// a scenario at that moment; Storage "cleanup <table>: <text>" / Storage otherwise.
[[nodiscard]] core::DomainResult<void> delete_scenario(sqlite::Pool& pool, std::string_view scenario_id);

// Returns the parent's scenarios, newest first, those without a creation time last.
[[nodiscard]] sqlite::Result<std::vector<ScenarioSummaryRow>> list_scenarios(sqlite::Pool& pool,
                                                                             std::string_view parent_id);

// Returns the key figures of the company over its booked lines of `fiscal_year`, or of every
// year when none is given (exact sums in the process); Storage on a failing read or an
// overflowing sum; a failing count gives 0.
[[nodiscard]] core::DomainResult<CompareTotals> compute_totals(sqlite::Pool& pool, std::string_view company_id,
                                                               std::string_view name,
                                                               std::optional<std::int32_t> fiscal_year);

// Returns the latest fiscal year a booking of any of the companies names; nullopt when they have
// none. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<std::int32_t>> latest_booked_year(
    sqlite::Pool& pool, std::span<const std::string> company_ids);

}  // namespace companies::store
