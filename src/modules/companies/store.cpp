/*
 * Stores and reads companies and their scenarios, which are companies copied from a parent under
 * an id of their own, in SQLite. Plain reads and one-statement updates run straight on the pool,
 * while work that spans several statements takes one connection, begins an immediate transaction
 * and commits as its last step, so an early return leaves nothing committed. Purging a company and
 * deleting a scenario share one routine that finds the tables with a company_id column at run time
 * and first runs the removers other modules registered. Those removers and the month-minutes
 * reader are process-wide state that has to be registered before requests use it. Functions ending
 * in `_on`, and others taking a Connection, leave the transaction to their caller.
 */
#include "modules/companies/store.hpp"

#include <algorithm>
#include <map>

#include "core/hook.hpp"
#include "core/text.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/companies/public/profile.hpp"
#include "modules/companies/public/recorded_minutes.hpp"
#include "modules/companies/public/tenant.hpp"
#include "modules/companies/rules.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "modules/ledger/public/company_books.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"
#include "sql/table_rows.hpp"

namespace companies::store {

namespace {

using storage_sqlite::support::database_text;
using storage_sqlite::support::storage_error;

// The error source the hook below starts with, for the time before a reader is registered.
// minutes_in_month turns any error into 0, so there it shows as no recorded time.
core::DomainError no_month_minutes_reader() { return core::DomainError::internal("the recorded time cannot be read"); }

// constinit has the hook initialised at compile time, so a registration made while other files run
// their static initialisers cannot be overwritten by a later construction of this object.
constinit core::Hook<MonthMinutesReader> month_minutes{&no_month_minutes_reader};

// Registered at install, before any request; read-only after that.
std::map<std::string, DependentRowsRemover, std::less<>>& dependent_rows() {
    // A function-local static is built on first use, so a registration may come from any other
    // file whatever the order of static initialisation. The map has no lock of its own: writes to
    // it must be over before threads read it.
    static std::map<std::string, DependentRowsRemover, std::less<>> removers;
    return removers;
}

// Deletes the company's rows from every company-scoped table and the rows that hang on them on
// the open transaction; `label_failures` prefixes a table's failure with "cleanup <table>: ".
core::DomainResult<void> delete_company_rows(sqlite::Connection& connection, std::string_view company_id,
                                             bool label_failures) {
    // The list is read on the same connection, so it reflects the schema this transaction sees. It
    // leaves out `companies` and `audit_log`; the callers delete the company's own row afterwards.
    auto tables = company_scoped_tables(connection);
    if (!tables) return std::unexpected(storage_error(tables.error()));
    // A schema without the table a remover's rows hang on has nothing of them to delete.
    for (const auto& [table, remover] : dependent_rows()) {
        // The removers run before the loop below because their rows hang on rows of `table`: once
        // those are gone, nothing would tell which dependent rows belonged to the company. A
        // remover's error is passed on as it is, without the "cleanup" label, whatever
        // label_failures says.
        if (std::ranges::find(*tables, table) == tables->end()) continue;
        if (auto removed = remover(connection, company_id); !removed) return removed;
    }
    // With label_failures set, a failure in a table named `x` reads "cleanup x: <database text>";
    // without it the plain storage error is returned. Either way the loop stops at the first
    // failure with earlier tables already emptied, so the caller must not commit.
    for (const auto& table : *tables) {
        auto deleted = storage_sqlite::table_rows::delete_company_rows(connection, table, company_id);
        if (!deleted) {
            if (label_failures) {
                return std::unexpected(
                    core::DomainError::storage("cleanup " + table + ": " + database_text(deleted.error())));
            }
            return std::unexpected(storage_error(deleted.error()));
        }
    }
    return {};
}

}  // namespace

// Registering the same table again replaces its earlier remover, so a table has one remover at
// most and a module with several kinds of dependent rows must handle them in a single function.
void register_dependent_rows(std::string table, DependentRowsRemover remover) {
    dependent_rows().insert_or_assign(std::move(table), std::move(remover));
}

// Sorting by is_scenario first puts ordinary companies ahead of scenarios, as SQLite orders NULL
// before 0 and 0 before 1; names are sorted within each flag value. The reserved 'system' row is
// left out by the query, so callers need not filter it.
sqlite::Result<std::vector<CompanyRow>> list_companies(sqlite::Pool& pool) {
    auto rows = pool.query(
        "SELECT id, name, created_at, parent_company_id, is_scenario, scenario_label, workflow_status, "
        "workflow_status_at, workflow_note FROM companies WHERE id <> 'system' ORDER BY is_scenario, name");
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<CompanyRow>(*rows);
}

// An unknown id and the reserved 'system' id both give an empty optional, so a caller cannot tell
// them apart; a database failure comes back as the error instead.
sqlite::Result<std::optional<CompanyDetailsRow>> find_details(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional(
        "SELECT id, name, tax_ident, tax_registration_country, street, city, postal_code, country, created_at "
        "FROM companies WHERE id = ?1 AND id <> 'system'",
        id);
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_optional_row<CompanyDetailsRow>(*row);
}

}  // namespace companies::store

namespace companies {

// Has three outcomes: an error when the read fails, nullopt when find_details shows no such
// company, and otherwise a profile whose empty texts were turned into nullopt.
// stored_company_profile differs in two ways: it also answers for 'system' and it keeps empty
// texts as stored.
core::DomainResult<std::optional<CompanyProfile>> company_profile(sqlite::Pool& pool, std::string_view company_id) {
    auto row = store::find_details(pool, company_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::nullopt;
    // Empty texts are no values: the form that edits them may store "" for a cleared field.
    const auto present = [](std::optional<std::string>& text) -> std::optional<std::string> {
        // The test has to come before the move: a cleared field stored as "" becomes nullopt here,
        // so users of the profile need to check for one kind of absence only.
        if (!text || text->empty()) return std::nullopt;
        return std::move(*text);
    };
    // Bound by reference so that the texts can be moved out of the row; each member is taken once,
    // and the row is not used afterwards.
    CompanyDetailsRow& stored = **row;
    return CompanyProfile{std::move(stored.name), present(stored.tax_ident), present(stored.tax_registration_country),
                          present(stored.street), present(stored.city),      present(stored.postal_code),
                          present(stored.country)};
}

// Gives the columns as they are stored, for any id in the table. Failure and absence are reported
// as in company_profile.
core::DomainResult<std::optional<CompanyProfile>> stored_company_profile(sqlite::Pool& pool,
                                                                         std::string_view company_id) {
    auto row = pool.query_optional(
        "SELECT name, tax_ident, tax_registration_country, street, city, postal_code, country FROM companies "
        "WHERE id = ?1",
        company_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::nullopt;
    // A column that does not read as text counts as empty, as a NULL does.
    const auto text = [&](std::size_t index) {
        // get_at yields a result around an optional: a failed read falls back to nullopt, and a
        // successful read of NULL is already nullopt, so both end up the same.
        return (*row)->get_at<std::optional<std::string>>(index).value_or(std::nullopt);
    };
    // The indices follow the column order of the SELECT above, name at 0 up to country at 6.
    // Adding or moving a column there means changing them here, and the compiler would not notice
    // a mix-up because all are texts. The name is not optional in the profile, so a NULL name
    // becomes "".
    return CompanyProfile{text(0).value_or(""), text(1), text(2), text(3), text(4), text(5), text(6)};
}

}  // namespace companies

namespace companies::store {

// This value is kept as a setting of the company and not as a column of `companies`. The key must
// stay the same as the one update_company_on writes, or changes would no longer be found here.
std::optional<std::string> company_kvk(sqlite::Pool& pool, std::string_view id) {
    auto value = storage_sqlite::own_setting(pool, id, "company_kvk");
    if (!value) return std::nullopt;
    return std::move(*value);
}

namespace {

// seed_system_groups in the SQL layer's terms, for the company writes of this file.
sqlite::Result<void> seed_groups(sqlite::Connection& connection, std::string_view company_id) {
    // The groups module reports domain errors while the callers here return SQL results, so the
    // error is carried over by its text alone; its kind is lost on the way.
    auto seeded = permissions::groups_store::create_missing_system_groups(connection, company_id);
    if (!seeded) return std::unexpected(sqlite::Error::other(seeded.error().text()));
    return {};
}

}  // namespace

core::DomainResult<void> seed_system_groups(sqlite::Connection& connection, std::string_view company_id) {
    return permissions::groups_store::create_missing_system_groups(connection, company_id);
}

// Returns true for a new company and false when the insert was ignored. Two statements belong
// together here, so the caller must hold a transaction and must not commit after an error:
// otherwise a company could stay behind without its system groups.
sqlite::Result<bool> create_company_on(sqlite::Connection& connection, std::string_view id, std::string_view name) {
    auto inserted = connection.execute("INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)", id, name);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // A concurrent creation of the same id got there first: this one is refused, not "created".
    if (*inserted == 0) return false;
    if (auto seeded = seed_groups(connection, id); !seeded) return std::unexpected(std::move(seeded.error()));
    return true;
}

sqlite::Result<bool> create_company(sqlite::Pool& pool, std::string_view id, std::string_view name) {
    // The connection is declared before the transaction, so on every return the transaction is
    // destroyed first, while its connection is still held. The other functions here that open a
    // transaction rely on the same order.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto created = create_company_on(**connection, id, name);
    // Covers both an error and a refused id. Neither reaches the commit, and for a refused id
    // there is nothing to keep, since no row was inserted and no groups were seeded.
    if (!created || !*created) return created;
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return true;
}

// Uses two ways to say "leave it alone". Name and the two countries keep their value when the
// change holds none, so they cannot be cleared this way. The other fields carry a flag: set_city
// true with no city stores NULL, while set_city false keeps the old city whatever `city` holds.
sqlite::Result<void> update_company_on(sqlite::Connection& connection, std::string_view id,
                                       const CompanyChange& change) {
    auto updated = connection.execute(
        "UPDATE companies SET name = COALESCE(?1, name), "
        "tax_ident = CASE WHEN ?2 THEN ?3 ELSE tax_ident END, "
        "street = CASE WHEN ?4 THEN ?5 ELSE street END, "
        "city = CASE WHEN ?6 THEN ?7 ELSE city END, "
        "postal_code = CASE WHEN ?8 THEN ?9 ELSE postal_code END, "
        "tax_registration_country = COALESCE(?10, tax_registration_country), "
        "country = COALESCE(?11, country) WHERE id = ?12",
        change.name, change.set_tax_ident, change.tax_ident, change.set_street, change.street, change.set_city,
        change.city, change.set_postal_code, change.postal_code, change.tax_registration_country, change.country, id);
    if (!updated) return std::unexpected(std::move(updated.error()));
    // The number lives in the settings, so it needs a second write; an absent number leaves the
    // stored setting untouched. The caller's transaction is what keeps this write and the UPDATE
    // above together.
    if (change.kvk_number) {
        auto written = storage_sqlite::write_setting(connection, id, "company_kvk", *change.kvk_number, std::nullopt,
                                                     storage_sqlite::DescriptionWrite::Replace);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return {};
}

sqlite::Result<void> update_company(sqlite::Pool& pool, std::string_view id, const CompanyChange& change) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto updated = update_company_on(**connection, id, change); !updated) return updated;
    return transaction->commit();
}

// Returns the number of rows changed: 1 for a known id, 0 for an unknown one, which is not an
// error here. All four columns are overwritten together, so passing no note or no user clears what
// the previous state had left. The status is written as given; checking it is up to the caller.
core::DomainResult<std::size_t> set_workflow_status(sqlite::Pool& pool, std::string_view id, std::string_view status,
                                                    std::string_view at, const std::optional<std::string>& by,
                                                    const std::optional<std::string>& note) {
    return storage_sqlite::support::lift(
        pool.execute("UPDATE companies SET workflow_status = ?1, workflow_status_at = ?2, workflow_status_by = ?3, "
                     "workflow_note = ?4 WHERE id = ?5",
                     status, at, by, note, id));
}

// COALESCE lets a row whose is_scenario is NULL count as an ordinary company. A bare `is_scenario
// = 0` would yield NULL for it and drop it from the dashboard.
sqlite::Result<std::vector<DashboardCompanyRow>> dashboard_companies(sqlite::Pool& pool) {
    auto rows = pool.query(
        "SELECT id, name, workflow_status, workflow_status_at, workflow_note FROM companies "
        "WHERE COALESCE(is_scenario, 0) = 0 AND id <> 'system' ORDER BY name");
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<DashboardCompanyRow>(*rows);
}

core::DomainResult<ReviewCounts> review_counts(sqlite::Pool& pool, std::string_view company_id) {
    auto counts = ledger::review_counts(pool, company_id);
    if (!counts) return std::unexpected(std::move(counts.error()));
    return ReviewCounts{counts->open, counts->question, counts->approved, counts->total};
}

// A failed read gives 0 just as a month without time does, so a caller cannot tell the two apart
// and one unreadable figure does not fail the whole view.
std::int64_t minutes_in_month(sqlite::Pool& pool, std::string_view company_id, std::string_view month) {
    auto minutes = month_minutes.call(pool, company_id, month);
    return minutes ? *minutes : 0;
}

// Decides by the live schema which tables belong to a company, so a table that gains a company_id
// column is picked up without a change here, provided company_row_tables() names it. `companies`
// is skipped because its row is deleted by the callers, and `audit_log` so that the trail outlives
// the company.
sqlite::Result<std::vector<std::string>> company_scoped_tables(sqlite::Connection& connection) {
    std::vector<std::string> tables;
    for (std::string& name : storage_sqlite::table_rows::company_row_tables()) {
        // A table that cannot be judged fails the list: left out, its rows would outlive the company.
        if (name == "companies" || name == "audit_log") continue;
        auto check =
            connection.query_optional("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = 'company_id'", name);
        if (!check) return std::unexpected(std::move(check.error()));
        if (!*check) continue;
        auto count = (*check)->get_at<std::int64_t>(0);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count >= 1) tables.push_back(std::move(name));
    }
    return tables;
}

// Each pair carries the key from purge_counted_tables in place of the table name, in the order of
// that list. The counts are separate calls on the pool and not one snapshot, so a write in between
// can show in one count and not in another.
sqlite::Result<std::vector<std::pair<std::string_view, std::int64_t>>> count_company_data(sqlite::Pool& pool,
                                                                                          std::string_view company_id) {
    std::vector<std::pair<std::string_view, std::int64_t>> counts;
    for (const auto& [table, key] : purge_counted_tables) {
        auto count = storage_sqlite::table_rows::count_company_rows(pool, table, company_id);
        if (!count) return std::unexpected(std::move(count.error()));
        counts.emplace_back(key, *count);
    }
    return counts;
}

// Deletes the company with its rows and appends the given audit entries in one transaction: either
// all of it is committed or none. It does not look at what kind of company it is given, so any
// such check belongs to the caller.
core::DomainResult<void> purge_company(sqlite::Pool& pool, std::string_view company_id,
                                       std::span<const audit_chain::Entry> audit_rows) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // Rows of one company refer to each other (lines to bookings, tags to dimension values);
    // deferring the foreign-key check to the commit lets the tables go in catalogue order while
    // a reference from outside the company still refuses the whole purge.
    if (auto deferred = (*connection)->execute("PRAGMA defer_foreign_keys = ON"); !deferred) {
        return std::unexpected(storage_error(deferred.error()));
    }
    if (auto rows = delete_company_rows(**connection, company_id, false); !rows) return rows;
    // Runs after the company's rows are gone. No row count is checked, so an id without a company
    // still ends in success.
    auto removed = (*connection)->execute("DELETE FROM companies WHERE id = ?1", company_id);
    if (!removed) return std::unexpected(storage_error(removed.error()));
    // Written inside the same transaction, so a purge cannot be committed without its entries, and
    // a failing append stops the purge. They go in after the deletion, which does not touch
    // `audit_log`.
    for (const audit_chain::Entry& row : audit_rows) {
        if (auto appended = audit_chain::append_on(**connection, row); !appended) {
            return std::unexpected(storage_error(appended.error()));
        }
    }
    // As the foreign-key check was deferred, a reference that still points at a deleted row is
    // reported here and not by the DELETE that caused it.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

sqlite::Result<std::optional<CompanyKind>> find_kind(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional("SELECT name, is_scenario, parent_company_id FROM companies WHERE id = ?1", id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<CompanyKind>{};
    // The columns are read one by one and leniently: one that cannot be read leaves the member's
    // default and does not fail the call.
    CompanyKind kind;
    if (auto name = (*row)->get<std::string>("name")) kind.name = std::move(*name);
    if (auto flag = (*row)->get<std::int64_t>("is_scenario")) kind.scenario_flag = *flag;
    // Exactly 1 counts as a scenario, the same test delete_scenario makes. A stored 2 gives
    // scenario_flag 2 and is_scenario false, whereas company_from_row calls every non-zero value a
    // scenario.
    kind.is_scenario = kind.scenario_flag == 1;
    if (auto parent = (*row)->get<std::optional<std::string>>("parent_company_id")) {
        kind.parent_company_id = std::move(*parent);
    }
    return std::optional<CompanyKind>{std::move(kind)};
}

// Copies the source company's rows of one table to the target and returns how many were copied. It
// opens no transaction, so after a failure the caller has to drop what earlier tables already
// received.
core::DomainResult<std::int64_t> copy_tenant_table(sqlite::Connection& connection, std::string_view table,
                                                   std::string_view source, std::string_view target) {
    const std::string name(table);
    // The name is written into the statement text, so only the fixed list may reach it.
    if (std::find(scenario_copy_tables.begin(), scenario_copy_tables.end(), table) == scenario_copy_tables.end()) {
        return std::unexpected(
            core::DomainError::storage("copy_tenant_table: '" + name + "' niet in scenario-whitelist"));
    }
    // Column names are read from the live table, so the copy follows the actual schema and not a
    // fixed list.
    auto columns =
        storage_sqlite::table_rows::column_names(connection, table, storage_sqlite::table_rows::CopySource::live);
    if (!columns) return std::unexpected(storage_error(columns.error()));
    // An empty list means the table is not there. Together with the next check this stops the copy
    // before a statement is built that has no columns or no company to select by.
    if (columns->empty()) return std::unexpected(core::DomainError::storage("table_info leeg voor '" + name + "'"));
    if (std::find(columns->begin(), columns->end(), "company_id") == columns->end()) {
        return std::unexpected(core::DomainError::storage("'" + name + "' heeft geen company_id-kolom"));
    }
    auto copied = storage_sqlite::table_rows::copy_company_rows(
        connection, table, *columns, storage_sqlite::table_rows::CopySource::live, source, target);
    if (!copied) {
        // The database text becomes a parameter of a translation key, where '|' and '&' have a
        // meaning. Sanitizing turns "a|b&c" into "a;b+c", so the detail stays one parameter.
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.scenario.copy_failed",
                           {{"table", name}, {"detail", sanitize_key_parameter(database_text(copied.error()))}})));
    }
    return static_cast<std::int64_t>(*copied);
}

// Builds a scenario in one transaction: find a free id, insert the company from its parent, copy
// the listed tables, seed the groups, then give the maker access. The id in `scenario` may be
// changed on the way, so callers must read it after the call. The result pairs each copied table
// with its row count.
core::DomainResult<std::vector<std::pair<std::string, std::int64_t>>> create_scenario(sqlite::Pool& pool,
                                                                                      NewScenario& scenario) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // The id is the parent's and the second it was made in: a second scenario of the same second
    // takes the first free id with a number after it. Looked for under the write lock, so no
    // other creation takes it meanwhile.
    const std::string stamped = scenario.id;
    // `number` is the suffix to try next, so the limit counts the unsuffixed id too. With a limit
    // of 3 and stamped id "p", the loop tries "p", "p_2" and "p_3"; when the last is taken as
    // well, number is 4 and the call fails.
    for (int number = 2;; ++number) {
        auto taken = (*connection)->query_optional("SELECT 1 FROM companies WHERE id = ?1", scenario.id);
        if (!taken) return std::unexpected(storage_error(taken.error()));
        if (!*taken) break;
        if (number > max_scenarios_per_second) {
            return std::unexpected(core::DomainError::validation(
                core::key_text("error.scenario.company_insert_failed",
                               {{"detail", sanitize_key_parameter("id " + stamped + " in use")}})));
        }
        // Built from the stamped id each time and not from the current one, which would pile up
        // suffixes such as "_2_3".
        scenario.id = stamped + "_" + std::to_string(number);
    }
    // INSERT ... SELECT takes the tax and address columns straight from the parent's row, while
    // id, name and scenario fields are bound. ?3 serves twice: as the stored parent id and as the
    // row to copy from.
    auto inserted = (*connection)
                        ->execute(
                            "INSERT INTO companies (id, name, tax_registration_country, tax_ident, street, city, "
                            "postal_code, country, parent_company_id, is_scenario, scenario_label, scenario_note, "
                            "scenario_created_at, scenario_created_by) SELECT ?1, ?2, tax_registration_country, "
                            "tax_ident, street, city, postal_code, country, ?3, 1, ?4, ?5, ?6, ?7 FROM companies "
                            "WHERE id = ?3",
                            scenario.id, scenario.name, scenario.parent_id, scenario.label, scenario.note,
                            scenario.created_at, scenario.created_by);
    if (!inserted) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.scenario.company_insert_failed",
                           {{"detail", sanitize_key_parameter(database_text(inserted.error()))}})));
    }
    // A parent that does not exist makes the SELECT empty, which SQLite treats as a successful
    // insert of 0 rows. Without this check the steps below would go on for a company that was not
    // created.
    if (*inserted != 1) return std::unexpected(core::DomainError::validation("error.scenario.company_insert_no_rows"));
    std::vector<std::pair<std::string, std::int64_t>> copied;
    for (const auto table : scenario_copy_tables) {
        auto rows = copy_tenant_table(**connection, table, scenario.parent_id, scenario.id);
        if (!rows) return std::unexpected(std::move(rows.error()));
        copied.emplace_back(std::string(table), *rows);
    }
    // Has to come before the memberships are copied further down, since the maker can only join
    // groups that the scenario already has.
    if (auto seeded = seed_system_groups(**connection, scenario.id); !seeded) {
        return std::unexpected(std::move(seeded.error()));
    }
    // Its maker opens it as he opens its parent: the scenario on his list, and his groups of the
    // parent (the system groups it was given) his in the scenario.
    if (scenario.created_by) {
        if (auto listed = routes::auth::list_company_for_user(**connection, *scenario.created_by, scenario.id);
            !listed) {
            return std::unexpected(std::move(listed.error()));
        }
        if (auto joined = permissions::groups_store::copy_named_memberships(**connection, *scenario.created_by,
                                                                            scenario.parent_id, scenario.id);
            !joined) {
            return std::unexpected(std::move(joined.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return copied;
}

// Removes a scenario and its rows in one transaction. An unknown id gives not_found, and a company
// whose flag is not exactly 1 is refused before anything is deleted.
core::DomainResult<void> delete_scenario(sqlite::Pool& pool, std::string_view scenario_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // Checked again under the write lock: only a scenario's rows are ever removed here.
    auto flag = (*connection)->query_optional("SELECT is_scenario FROM companies WHERE id = ?1", scenario_id);
    if (!flag) return std::unexpected(storage_error(flag.error()));
    if (!*flag) return std::unexpected(core::DomainError::not_found("Scenario", std::string(scenario_id)));
    auto value = (*flag)->get_at<std::int64_t>(0);
    // A flag that cannot be read is treated like a wrong one: the deletion is refused when in
    // doubt.
    if (!value || *value != 1) return std::unexpected(core::DomainError::validation("error.scenario.not_a_scenario"));
    if (auto deferred = (*connection)->execute("PRAGMA defer_foreign_keys = ON"); !deferred) {
        return std::unexpected(storage_error(deferred.error()));
    }
    // Asks for labelled failures, so the message names the table that stopped the deletion, which
    // purge_company does not do.
    if (auto rows = delete_company_rows(**connection, scenario_id, true); !rows) return rows;
    auto removed = (*connection)->execute("DELETE FROM companies WHERE id = ?1 AND is_scenario = 1", scenario_id);
    if (!removed) return std::unexpected(storage_error(removed.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

// Lists the scenarios of one parent, newest first, with those lacking a creation time at the end.
sqlite::Result<std::vector<ScenarioSummaryRow>> list_scenarios(sqlite::Pool& pool, std::string_view parent_id) {
    auto rows = pool.query(
        "SELECT c.id, c.name, c.parent_company_id, c.scenario_label, c.scenario_note, c.scenario_created_at, "
        "c.scenario_created_by FROM companies c WHERE c.is_scenario = 1 AND c.parent_company_id = ?1 ORDER BY "
        "c.scenario_created_at DESC NULLS LAST",
        parent_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto scenarios = sql::read_rows<ScenarioSummaryRow>(*rows);
    if (!scenarios) return scenarios;
    // The query yields just the creator's id. The auth module owns the user names and fills them
    // in through the member pointers: the first says which field holds the id, the other two where
    // the names go. A failure here fails the whole list.
    auto named = routes::auth::attach_user_names(pool, *scenarios, &ScenarioSummaryRow::scenario_created_by,
                                                 &ScenarioSummaryRow::creator_username,
                                                 &ScenarioSummaryRow::creator_display_name);
    if (!named) return std::unexpected(sqlite::Error::other(named.error().text()));
    return scenarios;
}

// Reads the company's lines for both account types and leaves the arithmetic to figure_sums.
// Credits of 1000 and debits of 600 on profit-and-loss accounts give a net result of 400. On
// balance accounts, one with debit 500 and credit 100 adds 400 to the assets, and one with credit
// 250 alone adds 250 to the liabilities. `name` is used for the result and the error text, not for
// the lookup.
core::DomainResult<CompareTotals> compute_totals(sqlite::Pool& pool, std::string_view company_id, std::string_view name,
                                                 std::optional<std::int32_t> fiscal_year) {
    // Turns the ledger's lines into the AmountLine form the rules work on. The texts and amounts
    // are moved, as the ledger's result is not needed afterwards.
    auto read_lines = [&](formats::AccountType type) -> core::DomainResult<std::vector<AmountLine>> {
        auto read = ledger::lines_on_accounts_of_type(pool, company_id, type, fiscal_year);
        if (!read) return std::unexpected(std::move(read.error()));
        std::vector<AmountLine> lines;
        lines.reserve(read->size());
        for (auto& line : *read) {
            lines.push_back({std::move(line.account_id), std::move(line.side), std::move(line.amount)});
        }
        return lines;
    };
    auto profit_loss = read_lines(formats::AccountType::ProfitLoss);
    if (!profit_loss) return std::unexpected(std::move(profit_loss.error()));
    auto balance = read_lines(formats::AccountType::Balance);
    if (!balance) return std::unexpected(std::move(balance.error()));
    const auto sums = figure_sums(*profit_loss, *balance);
    // An overflowing sum fails the comparison for this company instead of showing a wrong figure.
    if (!sums) return std::unexpected(core::DomainError::storage("amount sum out of range for " + std::string(name)));
    CompareTotals totals;
    totals.company_id = std::string(company_id);
    totals.name = std::string(name);
    totals.net_result = sums->net_result;
    totals.total_assets = sums->total_assets;
    totals.total_liabilities = sums->total_liabilities;
    // The comparison shows its figures even when the count cannot be read; it then shows 0.
    totals.transaction_count = ledger::booking_count(pool, company_id, fiscal_year).value_or(0);
    return totals;
}

// Companies without a booked year are passed over: for 2022, none and 2024 the answer is 2024. The
// result is empty when no company has one or the span is empty, and a single failed read fails the
// call.
core::DomainResult<std::optional<std::int32_t>> latest_booked_year(sqlite::Pool& pool,
                                                                   std::span<const std::string> company_ids) {
    std::optional<std::int32_t> latest;
    for (const auto& company_id : company_ids) {
        auto year = ledger::latest_booked_year(pool, company_id);
        if (!year) return std::unexpected(std::move(year.error()));
        if (*year && (!latest || **year > *latest)) latest = *year;
    }
    return latest;
}

}  // namespace companies::store

namespace companies {

namespace {

// One body for both overloads below, since Pool and Connection are queried alike. It lists every
// row, 'system' and scenarios included, in no fixed order; an id that cannot be read stays in the
// list as "".
template <class Database>
core::DomainResult<std::vector<std::string>> company_ids_in(Database& database) {
    auto rows = database.query("SELECT id FROM companies");
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<std::string> ids;
    for (const sqlite::Row& row : *rows) ids.push_back(row.get_at<std::string>(0).value_or(""));
    return ids;
}

}  // namespace

core::DomainResult<std::vector<std::string>> company_ids(sqlite::Pool& pool) { return company_ids_in(pool); }

// For callers inside a transaction: reading on their own connection also shows companies they have
// added but not yet committed.
core::DomainResult<std::vector<std::string>> company_ids(sqlite::Connection& connection) {
    return company_ids_in(connection);
}

// An unknown id, a NULL name and an unreadable name all give an empty optional, so this is no test
// for whether a company exists; scenario_flag does tell an unknown id apart.
core::DomainResult<std::optional<std::string>> company_name(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional("SELECT name FROM companies WHERE id = ?1", id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<std::string>{};
    return (*row)->get<std::optional<std::string>>("name").value_or(std::nullopt);
}

// Empty means that no such company exists, and 0 that it exists with a flag that is 0, NULL or
// unreadable. The number is passed on unjudged, so the caller decides which values count as a
// scenario. The alias in the query is needed because the value is fetched by column name.
core::DomainResult<std::optional<std::int64_t>> scenario_flag(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional("SELECT COALESCE(is_scenario, 0) AS is_scenario FROM companies WHERE id = ?1",
                                   std::string(id));
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{(*row)->get<std::int64_t>("is_scenario").value_or(0)};
}

namespace {

// Shared by both overloads so that they cannot drift apart.
constexpr std::string_view add_company_sql = "INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)";

}  // namespace

// Returns 1 when the company was added and 0 when the insert was ignored, for instance because the
// id exists; the existing name is then kept. Unlike create_company_on it seeds no system groups,
// so a caller that needs them has to call seed_system_groups.
core::DomainResult<std::size_t> add_company_if_missing(sqlite::Connection& connection, std::string_view id,
                                                       std::string_view name) {
    return storage_sqlite::support::lift(connection.execute(add_company_sql, id, name));
}

core::DomainResult<std::size_t> add_company_if_missing(sqlite::Pool& pool, std::string_view id, std::string_view name) {
    return storage_sqlite::support::lift(pool.execute(add_company_sql, id, name));
}

// Writes a scenario's company row from given values, without reading the parent or copying its
// address, tables or groups as create_scenario does. It is a plain INSERT, so an id already in use
// is an error and not silently skipped. The caller's transaction decides whether the row stays.
core::DomainResult<void> add_restored_scenario(sqlite::Connection& connection, const RestoredScenario& scenario) {
    auto inserted = connection.execute(
        "INSERT INTO companies (id, name, parent_company_id, is_scenario, scenario_label, scenario_note, "
        "scenario_created_at, scenario_created_by) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)",
        scenario.id, scenario.name, scenario.parent_id, scenario.label, scenario.note, scenario.created_at,
        std::string());
    if (!inserted)
        return std::unexpected(core::DomainError::storage(storage_sqlite::support::database_text(inserted.error())));
    return {};
}

// Puts the reader into the hook that minutes_in_month calls, which lets another module supply the
// recorded time without this one depending on it.
MonthMinutesReader register_month_minutes_reader(MonthMinutesReader reader) noexcept {
    return store::month_minutes.install(reader);
}

}  // namespace companies
