// A row that other rows name is not deleted from under them: every delete route of the route
// table is walked over a row that each declared holder names.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/gate.hpp"
#include "route_samples.hpp"
#include "support/api_fixture.hpp"

namespace {

using namespace route_samples;

// A row that other rows name is not deleted from under them. Every module that names rows of
// another declares it to the registry (declare_row_holder); for each declaration, a row of the
// named kind and a row of the holder naming it are made, and every delete route of the table is
// called by the administrator with the named row's id wherever it takes an id. No success may
// leave the holder naming a row that is gone, and at least one refusal must name the holder by
// its entity and id. A holder that the delete takes along must instead be let go by a delete
// that removes the row. A declaration this test has no holder row for fails: a new holder is
// covered the moment it is declared.
constexpr std::string_view held_id = "zz-held";

// The rows of one named kind, their id bound as ?1, and the statement counting them.
struct NamedRowKind {
    // Matched by content against `named` of a declaration, both to pick the declarations walked
    // for this kind and to look the kind up in `named_row_kind`.
    std::string_view kind;
    // Run in the order given, so a row that others of the list point at comes first. Each
    // statement has to begin with plain `INSERT INTO`: `make_named` cuts off the first word and
    // puts `INSERT OR IGNORE` in its place.
    std::vector<std::string> make;
    // The tests take a row for deleted when this gives exactly 0, so the statement has to select
    // by the same company and id that `make` writes.
    std::string count;
};

// The order of this table is the order of the outer loop of the walk, and each entry gets a
// database of its own there. That is why every kind can use the same id `zz-held` without one
// kind's rows standing in for another's.
const std::vector<NamedRowKind>& named_row_kinds() {
    // Built on the first call and kept for the rest of the run. `named_row_kind` hands out
    // pointers into it, so the vector must not change once it is made.
    static const std::vector<NamedRowKind> kinds = {
        {api::named_kind::account,
         {"INSERT INTO ledger_accounts (company_id, id, description, account_type) "
          "VALUES ('default', ?1, 'Held', 'Balance')"},
         "SELECT COUNT(*) FROM ledger_accounts WHERE company_id = 'default' AND id = ?1"},
        {api::named_kind::journal,
         {"INSERT INTO journals (company_id, id, description, journal_type) "
          "VALUES ('default', ?1, 'Held', 'Memorial')"},
         "SELECT COUNT(*) FROM journals WHERE company_id = 'default' AND id = ?1"},
        {api::named_kind::relation,
         {"INSERT INTO relations (company_id, id, name) VALUES ('default', ?1, 'Held')"},
         "SELECT COUNT(*) FROM relations WHERE company_id = 'default' AND id = ?1"},
        {api::named_kind::vat_code,
         {"INSERT INTO vat_codes (company_id, id, description, rate) VALUES ('default', ?1, 'Held', 21)"},
         "SELECT COUNT(*) FROM vat_codes WHERE company_id = 'default' AND id = ?1"},
        {api::named_kind::dimension,
         {"INSERT INTO analysis_dimensions (id, company_id, code, name) VALUES (?1, 'default', 'HD', 'Held')"},
         "SELECT COUNT(*) FROM analysis_dimensions WHERE company_id = 'default' AND id = ?1"},
        // The dimension shares the value's id, so the delete of the dimension, which takes its
        // values with it, is walked too.
        {api::named_kind::dimension_value,
         {"INSERT INTO analysis_dimensions (id, company_id, code, name) VALUES (?1, 'default', 'HD', 'Held')",
          "INSERT INTO analysis_values (id, company_id, dimension_id, code, name) "
          "VALUES (?1, 'default', ?1, 'HV', 'Held')"},
         "SELECT COUNT(*) FROM analysis_values WHERE company_id = 'default' AND id = ?1"},
        {api::named_kind::group,
         {"INSERT INTO groups (id, company_id, name, is_system) VALUES (?1, 'default', 'Held', 0)"},
         "SELECT COUNT(*) FROM groups WHERE company_id = 'default' AND id = ?1"},
    };
    return kinds;
}

// Rows of a holder naming the row `id` of its kind.
struct HolderRows {
    // An entry that gives its statements alone names `zz-held`. The id is not bound into the
    // statements: each spells it out itself, so a different id given here has to fit what the
    // statements lead the holder to name. The payroll integration is such a case: its row mentions
    // no account, and the id says that `48200` is the one it is expected to hold.
    HolderRows(std::vector<std::string> statements, std::string named_id = std::string(held_id))
        : rows(std::move(statements)), id(std::move(named_id)) {}
    // Complete SQL with no parameters, run in order. The table name must directly follow ` INTO `
    // and be followed by a space, because `tables_written` reads it from there for the cleanup
    // after a walk.
    std::vector<std::string> rows;
    // The id that the named row is made with, that the delete routes are called with and that the
    // holder is asked about.
    std::string id;
};

// Rows of each declared holder naming a row of its kind, by (named kind, entity): each
// declaration of the pair is walked over each of them it finds. A statement that says its
// own conflict clause (a setting the seeding already wrote) runs as written.
const std::map<std::pair<std::string, std::string>, std::vector<HolderRows>>& holder_rows() {
    using Key = std::pair<std::string, std::string>;
    // The key must equal the declaration's `named` and `entity` letter for letter, or the first
    // test reports the declaration as having no rows. Numeric ids are set high, such as 990001,
    // because the cleanup removes only rows whose rowid lies above the highest one found before
    // the walk; where the id column is the rowid, a low id would stay behind.
    static const std::map<Key, std::vector<HolderRows>> rows = {
        {{"group", "ApprovalRule"},
         {HolderRows{{"INSERT INTO approval_rules (id, company_id, name, trigger_json, mode, approver_group_id) "
                      "VALUES ('zz-rule', 'default', 'Held', '{\"type\":\"journal\",\"journal_id\":\"MEM\"}', 'soft', "
                      "'zz-held')"}}}},
        {{"group", "ApprovalRequest"},
         {HolderRows{{"INSERT INTO approval_requests (id, company_id, transaction_id, rule_id, required_group_id) "
                      "VALUES ('zz-request', 'default', 1, 'zz-rule', 'zz-held')"}}}},
        {{"journal", "ApprovalRule"},
         {HolderRows{
             {"INSERT INTO approval_rules (id, company_id, name, trigger_json, mode) "
              "VALUES ('zz-rule', 'default', 'Held', '{\"type\":\"journal\",\"journal_id\":\"zz-held\"}', 'hard')"}}}},
        {{"account", "BookingTemplate"},
         {HolderRows{
             {"INSERT INTO booking_templates (id, company_id, name, journal_id, lines) VALUES ('zz-template', "
              "'default', "
              "'Held', 'MEM', '[{\"account_id\":\"zz-held\",\"description\":\"x\",\"debit_credit\":\"Debit\"}]')"}}}},
        {{"journal", "BookingTemplate"},
         {HolderRows{{"INSERT INTO booking_templates (id, company_id, name, journal_id, lines, is_recurring) "
                      "VALUES ('zz-template', 'default', 'Held', 'zz-held', '[]', 1)"}}}},
        {{"relation", "BookingTemplate"},
         {HolderRows{{"INSERT INTO booking_templates (id, company_id, name, journal_id, lines, relation_id) "
                      "VALUES ('zz-template', 'default', 'Held', 'MEM', '[]', 'zz-held')"}}}},
        {{"account", "BankRule"},
         {HolderRows{{"INSERT INTO bank_match_rules (id, company_id, name, target_account_id) "
                      "VALUES ('zz-rule', 'default', 'Held', 'zz-held')"}}}},
        {{"relation", "BankRule"},
         {HolderRows{{"INSERT INTO bank_match_rules (id, company_id, name, target_account_id, target_relation_id) "
                      "VALUES ('zz-rule', 'default', 'Held', '1000', 'zz-held')"}}}},
        {{"vat_code", "BankRule"},
         {HolderRows{{"INSERT INTO bank_match_rules (id, company_id, name, target_account_id, target_vat_code) "
                      "VALUES ('zz-rule', 'default', 'Held', '1000', 'zz-held')"}}}},
        {{"account", "OcrSupplierRule"},
         {HolderRows{{"INSERT INTO ocr_supplier_rules (company_id, supplier_pattern, account_id) "
                      "VALUES ('default', 'zz-supplier', 'zz-held')"}}}},
        {{"relation", "OcrSupplierRule"},
         {HolderRows{{"INSERT INTO ocr_supplier_rules (company_id, supplier_pattern, account_id, relation_id) "
                      "VALUES ('default', 'zz-supplier', '1000', 'zz-held')"}}}},
        {{"account", "AnnualReportSection"},
         {HolderRows{{"INSERT INTO annual_report_sections (id, company_id, parent, label) "
                      "VALUES (990001, 'default', 'balance_assets', 'Held')",
                      "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) "
                      "VALUES (990001, 'default', 'zz-held')"}}}},
        {{"account", "Stakeholder"},
         {HolderRows{{"INSERT INTO stakeholders (id, company_id, name, current_account_id) "
                      "VALUES ('zz-stakeholder', 'default', 'Held', 'zz-held')"}}}},
        {{"account", "FixedAsset"},
         {HolderRows{{"INSERT INTO fixed_assets (id, company_id, description, purchase_date, purchase_price, "
                      "expense_account_id) "
                      "VALUES ('zz-asset', 'default', 'Held', '2026-01-01', '100.00', 'zz-held')"}}}},
        {{"account", "VatCode"},
         {HolderRows{{"INSERT INTO vat_codes (company_id, id, description, rate, to_claim_account_id) "
                      "VALUES ('default', 'zz-code', 'Held', 21, 'zz-held')"}}}},
        {{"account", "VatReturnMapping"},
         {HolderRows{{"INSERT INTO vat_return_mappings (company_id, rubriek, account_id) VALUES ('default', '1a', "
                      "'zz-held')"}}}},
        {{"account", "ObRubriekMapping"},
         {HolderRows{{"INSERT INTO ob_rubriek_mapping (company_id, rubriek, account_id) VALUES ('default', '1a', "
                      "'zz-held')"}}}},
        {{"relation", "MarginGood"},
         {HolderRows{
             {"INSERT INTO margin_goods (id, company_id, description, purchase_date, purchase_price, sale_relation_id) "
              "VALUES ('zz-good', 'default', 'Held', '2026-01-01', '10.00', 'zz-held')"}}}},
        {{"account", "Budget"},
         {HolderRows{{"INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) "
                      "VALUES ('default', 2026, 'zz-held', 1, '10.00')"}}}},
        {{"account", "SavedReport"},
         {HolderRows{
             {"INSERT INTO saved_reports (id, company_id, name, config_json) "
              "VALUES ('zz-report', 'default', 'Held', '{\"filter\":{\"account_ids\":[\"1000\",\"zz-held\"]}}')"}}}},
        {{"journal", "SavedReport"},
         {HolderRows{{"INSERT INTO saved_reports (id, company_id, name, config_json) "
                      "VALUES ('zz-report', 'default', 'Held', '{\"filter\":{\"journal_ids\":[\"zz-held\"]}}')"}}}},
        {{"relation", "SavedReport"},
         {HolderRows{{"INSERT INTO saved_reports (id, company_id, name, config_json) "
                      "VALUES ('zz-report', 'default', 'Held', '{\"filter\":{\"relation_ids\":[\"zz-held\"]}}')"}}}},
        {{"dimension_value", "SavedReport"},
         {HolderRows{
             {"INSERT INTO saved_reports (id, company_id, name, config_json) VALUES ('zz-report', 'default', 'Held', "
              "'{\"filter\":{\"dimension_filters\":[{\"dimension_id\":\"zz-held\",\"value_ids\":[\"zz-held\"]}]}}'"
              ")"}}}},
        {{"journal", "Integration"},
         {HolderRows{
             {"INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, sync_journal_id, "
              "created_at, updated_at) VALUES ('zz-integration', 'default', 'woocommerce', 'Held', x'', 'zz-held', "
              "'2026-01-01', '2026-01-01')"}}}},
        {{"account", "Integration"},
         {HolderRows{{"INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, config_json, "
                      "created_at, updated_at) VALUES ('zz-integration', 'default', 'woocommerce', 'Held', x'', "
                      "'{\"zero_rate_revenue_account_id\":\"zz-held\"}', '2026-01-01', '2026-01-01')"}},
          // A payroll service's roles its settings leave open book on the chart's own accounts.
          HolderRows{{"INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, config_json, "
                      "created_at, updated_at) VALUES ('zz-payroll', 'default', 'loket', 'Held', x'', '{}', "
                      "'2026-01-01', '2026-01-01')"},
                     "48200"}}},
        {{"dimension", "SavedReport"},
         {HolderRows{{"INSERT INTO saved_reports (id, company_id, name, config_json) VALUES ('zz-report', 'default', "
                      "'Held', '{\"rows\":{\"type\":\"dimension\",\"dimension_id\":\"zz-held\"},"
                      "\"columns\":{\"type\":\"total\"}}')"}},
          HolderRows{{"INSERT INTO saved_reports (id, company_id, name, config_json) VALUES ('zz-report', 'default', "
                      "'Held', '{\"rows\":{\"type\":\"account\"},\"filter\":{\"dimension_filters\":["
                      "{\"dimension_id\":\"zz-held\",\"value_ids\":[\"zz-value\"]}]}}')"}}}},
        {{"account", "CurrencyRevaluation"},
         {HolderRows{{"INSERT INTO currency_revaluations (company_id, transaction_id, item_nr, fiscal_year, "
                      "period_number, as_of, account_id, currency, original_amount, rate, delta) VALUES ('default', "
                      "990001, 1, 2026, 1, '2026-01-31', 'zz-held', 'USD', '100.00', '0.9', '1.00')"}}}},
        {{"relation", "CurrencyRevaluation"},
         {HolderRows{{"INSERT INTO currency_revaluations (company_id, transaction_id, item_nr, fiscal_year, "
                      "period_number, as_of, account_id, relation_id, currency, original_amount, rate, delta) VALUES "
                      "('default', 990001, 1, 2026, 1, '2026-01-31', '13000', 'zz-held', 'USD', '100.00', '0.9', "
                      "'1.00')"}}}},
        // Each key a module reads, one setting at a time.
        {{"account", "Setting"},
         {HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'fx_loss_account', "
                      "'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'fx_gain_account', "
                      "'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'result_account', "
                      "'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'capital_account', "
                      "'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                      "'margin_purchase_account', 'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                      "'margin_sales_account', 'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                      "'margin_stock_account', 'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                      "'margin_vat_account', 'zz-held')"}}}},
        {{"journal", "Setting"},
         {HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'fx_journal_id', "
                      "'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'memo_journal', "
                      "'zz-held')"}},
          HolderRows{{"INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'opening_journal', "
                      "'zz-held')"}}}},
        {{"account", "IntegrationDraft"},
         {HolderRows{{"INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, "
                      "event_type, payload_json, processed_at, suggested_lines_json, match_status) VALUES ('zz-draft', "
                      "'zz-integration', 'default', 'woocommerce', 'zz-order', 'order.paid', '{}', '2026-01-01', "
                      "'{\"date\":\"2026-01-01\",\"description\":\"x\",\"lines\":[{\"account_id\":"
                      "\"zz-held\",\"debit\":\"10.00\",\"credit\":\"0\",\"description\":\"x\"}],"
                      "\"issues\":[]}', 'pending_review')"}}}},
        {{"relation", "IntegrationDraft"},
         {HolderRows{{"INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, "
                      "event_type, payload_json, processed_at, suggested_lines_json, match_status) VALUES ('zz-draft', "
                      "'zz-integration', 'default', 'woocommerce', 'zz-order', 'order.paid', '{}', '2026-01-01', "
                      "'{\"date\":\"2026-01-01\",\"description\":\"x\",\"lines\":[{\"account_id\":\"1300\","
                      "\"debit\":\"10.00\",\"credit\":\"0\",\"description\":\"x\",\"relation_id\":"
                      "\"zz-held\"}],\"issues\":[]}', 'pending_review')"}}}},
        // Taken along by the delete.
        {{"account", "BankStagingLine"},
         {HolderRows{{"INSERT INTO bank_staging_lines (id, company_id, statement_date, amount, debit_credit, "
                      "dedup_hash, suggested_account_id) VALUES (990001, 'default', '2026-01-01', '10.00', 'Debit', "
                      "'zz-hash', 'zz-held')"}}}},
        {{"relation", "BankStagingLine"},
         {HolderRows{{"INSERT INTO bank_staging_lines (id, company_id, statement_date, amount, debit_credit, "
                      "dedup_hash, suggested_account_id, suggested_relation_id) VALUES (990001, 'default', "
                      "'2026-01-01', '10.00', 'Debit', 'zz-hash', '1000', 'zz-held')"}}}},
        {{"relation", "IntegrationEvent"},
         {HolderRows{{"INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, "
                      "event_type, payload_json, processed_at, matched_relation_id, match_status) VALUES ('zz-event', "
                      "'zz-integration', 'default', 'mollie', 'tr_held', 'payment.paid', '{}', '2026-01-01', "
                      "'zz-held', 'dismissed')"}}}},
        {{"group", "UserInvite"},
         {HolderRows{{"INSERT INTO user_invites (token, company_id, email, display_name, group_ids_json, expires_at) "
                      "VALUES ('zz-invite', 'default', 'held@example.com', 'Held', '[\"zz-other\",\"zz-held\"]', "
                      "'2099-01-01T00:00:00Z')"}}}},
        {{"relation", "RelationExternalMapping"},
         {HolderRows{{"INSERT INTO relation_external_mappings (id, company_id, relation_id, source, external_id, "
                      "last_synced_at) VALUES ('zz-mapping', 'default', 'zz-held', 'hubspot', 'zz-company', "
                      "'2026-01-01')"}}}},
    };
    // Sorted by key, and the second test leans on that: the `account` entry of `BankStagingLine`
    // is inserted before the `relation` entry that replaces it.
    return rows;
}

bool is_delete_route(const api::Route& route) {
    // Some deletes are called by POST, such as `/api/v1/groups/delete`, so the method alone would
    // miss them. The suffix is compared exactly, slash included.
    return route.method == api::Method::Delete || route.path.ends_with("/delete");
}

// Makes the rows of a named kind with the id `id`; a row still there stays.
void make_named(sqlite::Pool& pool, const NamedRowKind& kind, const std::string& id) {
    // With more than one statement, only what is missing comes back. If a route deleted the
    // dimension value but not its dimension, the first statement is ignored and the second
    // restores the value.
    for (const std::string& statement : kind.make) {
        // `INSERT INTO journals ...` becomes `INSERT OR IGNORE INTO journals ...`. The id is bound
        // as ?1, which a statement may use more than once, as the one for dimension values does.
        apitest::exec(pool, "INSERT OR IGNORE" + statement.substr(std::string_view("INSERT").size()), id);
    }
}

// Runs each statement once more where it may already have run: a row still there stays, or, with
// `replace`, is written anew (a holder the last delete let go names the row again). A statement
// with a conflict clause of its own runs as written.
void make_rows(sqlite::Pool& pool, const std::vector<std::string>& statements, bool replace = false) {
    for (const std::string& statement : statements) {
        // This test comes before the rewriting below, which would otherwise turn `INSERT OR
        // REPLACE INTO settings` into `INSERT OR IGNORE OR REPLACE INTO settings`, which is not
        // valid SQL.
        if (statement.starts_with("INSERT OR ")) {
            apitest::exec(pool, statement);
            continue;
        }
        // Ignoring is not enough for a holder that lets go: its row may still be there with the
        // name cleared, and an ignored insert would leave it naming nothing for the next route.
        // Replacing writes the whole row again.
        apitest::exec(pool, std::string(replace ? "INSERT OR REPLACE" : "INSERT OR IGNORE") +
                                statement.substr(std::string_view("INSERT").size()));
    }
}

template <class... P>
std::int64_t count_of(sqlite::Pool& pool, const std::string& sql, const P&... params) {
    // The result has two layers: the outer one is empty when the query failed, the inner one when
    // it gave no row. Both are checked before the column is read.
    auto row = pool.query_optional(sql, params...);
    // A failed query, a missing row and a NULL all give -1. The callers compare with 0 or 1, so a
    // count that could not be read is never mistaken for a deleted row. The `template` keyword is
    // needed because the type of `row` depends on the parameter pack.
    return row && *row ? (*row)->template get_at<std::int64_t>(0).value_or(-1) : -1;
}

// The holder's answer on a connection of the pool: the row naming `id`, if any.
std::optional<api::RowHolder> holder_in(sqlite::Pool& pool, const api::HolderDeclaration& declaration,
                                        const std::string& id) {
    auto connection = pool.acquire();
    // A failure is returned as a holder that cannot match a declared entity. Before a walk this
    // keeps the walk from starting; after a delete it counts as still naming the row, so an error
    // cannot pass for a holder that let go.
    if (!connection) return api::RowHolder{"(no connection)", ""};
    // The declaration's own lookup is used, not SQL of the test, so what is tested is what the
    // module declares. It gives either an error, a holder or nothing.
    auto holder = declaration.first_holder(**connection, "default", id);
    // The error text goes into the entity, so it shows up in the failure message printed after a
    // walk.
    if (!holder) return api::RowHolder{"(unreadable) " + holder.error().to_string(), ""};
    // This is the inner optional: it is empty when the lookup worked and no row names the id.
    return *holder;
}

// Null when the kind has no entry in the table, which the first test reports as a failure for the
// declaration concerned.
const NamedRowKind* named_row_kind(std::string_view kind) {
    for (const auto& named : named_row_kinds()) {
        if (named.kind == kind) return &named;
    }
    return nullptr;
}

// The tables a list of INSERT statements writes to.
std::vector<std::string> tables_written(const std::vector<std::string>& statements) {
    // One entry for each statement, in the same order. A table written twice is listed twice; the
    // map of rowids in the walk folds such repeats into one.
    std::vector<std::string> tables;
    for (const std::string& statement : statements) {
        constexpr std::string_view lead = " INTO ";
        // The first ` INTO ` is the one of the INSERT itself, with or without a conflict clause
        // before it. In `INSERT INTO budgets (company_id` it is found at 6, so the name starts at
        // 12, ends before the space at 19 and is cut out as `budgets`.
        const std::size_t start = statement.find(lead) + lead.size();
        const std::size_t end = statement.find(' ', start);
        tables.push_back(statement.substr(start, end - start));
    }
    return tables;
}

// For each kind the test first shows that some route deletes an unheld row, then sets up one
// holder at a time and calls every delete route against it. The database, not only the answer,
// decides what happened: after each call the named row is counted and the holder asked again. The
// holder's rows are removed before the next holder is set up.
TEST(RouteGuards, NoDeleteTakesARowFromUnderTheRowsNamingIt) {
    const auto& declarations = apitest::installed_modules().row_holders();
    // With no declarations the loops below would have nothing to check and the test would pass
    // without testing anything.
    ASSERT_FALSE(declarations.empty());
    auto label = [](const api::HolderDeclaration& declaration) {
        return declaration.entity + " (module " + declaration.module + ") naming a " + declaration.named;
    };
    for (const api::HolderDeclaration& declaration : declarations) {
        // Both tables need an entry: the kind to make the named row, the pair to make the holder.
        // This is the only place where a missing entry fails, since the walk itself skips a
        // declaration it has no rows for. It is an EXPECT, so one run lists all that are missing.
        EXPECT_TRUE(named_row_kind(declaration.named) != nullptr &&
                    holder_rows().contains({declaration.named, declaration.entity}))
            << "no rows to walk the deletes over for the declared holder " << label(declaration);
    }
    // Counts on across all kinds and holders, so no two calls of this test share a session id.
    int number = 0;
    auto call = [&](apitest::ApiFixture& fx, const api::Handler& handler, const api::Route& route,
                    const std::string& id) {
        // Each call gets its own session, `sess-held-1`, `sess-held-2` and so on, so whatever a
        // route does to the session it was called with has no effect on the next call.
        const std::string session = "sess-held-" + std::to_string(++number);
        fx.add_session(session, "u_admin");
        // The last value of `NamedCompanies` is the id under test; it is a parameter because a
        // holder may name another row than `zz-held`.
        api::Request request = sampled_request(route, std::pair<std::string, std::string>{"x-session-id", session},
                                               NamedCompanies{"default", "default", std::nullopt, id});
        return handler(request);
    };
    // Collected over all kinds and checked once at the end, so a single run shows every route that
    // left a name behind.
    std::vector<std::string> dangling;
    for (const NamedRowKind& kind : named_row_kinds()) {
        // A new database for each kind. Rows of different kinds share the id `zz-held`, and one
        // left over from another kind could be deleted or refused in place of the row being
        // tested.
        apitest::ApiFixture fx;
        const api::Handler handler = fx.handler();
        const std::string unheld(held_id);
        // Unheld, the row is deleted by some route: the walk reaches the deletes.
        std::vector<std::string> deleting;
        for (const auto& route : apitest::installed_modules().router().routes()) {
            if (!is_delete_route(route)) continue;
            // Made again before every route, since the one before may have deleted it.
            make_named(fx.pool(), kind, unheld);
            const api::Response response = call(fx, handler, route, unheld);
            // Success alone is not enough: a route that deletes something else may also answer 2xx
            // while this row stays. The count must be exactly 0, which also rules out the -1 of a
            // failed query.
            if (response.status >= 200 && response.status < 300 && count_of(fx.pool(), kind.count, unheld) == 0) {
                deleting.push_back(guarded_route_name(route));
            }
        }
        // Without this, the holder walk could look fine merely because no route ever got as far as
        // deleting such a row, for instance when the sampled requests no longer fit.
        EXPECT_FALSE(deleting.empty()) << "no route deletes an unheld " << kind.kind;
        for (const api::HolderDeclaration& declaration : declarations) {
            const auto alternatives = holder_rows().find({declaration.named, declaration.entity});
            // Only declarations naming this kind are walked in this database. One without rows was
            // already reported at the start of the test and is passed over here.
            if (declaration.named != kind.kind || alternatives == holder_rows().end()) continue;
            // Set once any of the alternatives is found. Several declarations may share a pair,
            // such as modules that each read their own settings, so a declaration need not find
            // every alternative, but it has to find one.
            bool walked = false;
            for (const HolderRows& holder : alternatives->second) {
                // The holder's rows are taken out again after its walk, by the rows they added.
                std::map<std::string, std::int64_t> last_rows;
                for (const std::string& table : tables_written(holder.rows)) {
                    // Must be read before the rows are made, or the cleanup would keep them. If
                    // the highest rowid is 12, everything above 12 is removed later; an empty
                    // table gives 0 through `coalesce`, so all its rows go.
                    last_rows[table] = count_of(fx.pool(), "SELECT coalesce(max(rowid), 0) FROM " + table);
                }
                // A declaration with a release lets its rows go when the named row is deleted; one
                // without has to block the delete. This decides both how the rows are remade and
                // which outcome is demanded at the end.
                const bool taken_along = static_cast<bool>(declaration.release);
                // The named row is made before the rows that refer to it. A row that already has
                // this id is kept as it is, which matters for an id from the chart such as
                // `48200`.
                make_named(fx.pool(), kind, holder.id);
                make_rows(fx.pool(), holder.rows, taken_along);
                // Asked before any delete, and kept as the answer that refusals are compared with.
                const std::optional<api::RowHolder> named_by = holder_in(fx.pool(), declaration, holder.id);
                bool refused_naming = false;
                bool let_go = false;
                bool walked_here = false;
                for (const auto& route : apitest::installed_modules().router().routes()) {
                    // `named_by` does not change during the loop, so this stops at the first route
                    // or not at all. When it stops, `walked_here` stays false and the outcome
                    // checks after the loop do not apply to this alternative.
                    if (!named_by || named_by->entity != declaration.entity) break;
                    walked_here = true;
                    if (!is_delete_route(route)) continue;
                    // Both rows are restored for every route, the named one first, because the
                    // previous route may have deleted the row or made the holder let go. Each
                    // route thus meets the same starting state.
                    make_named(fx.pool(), kind, holder.id);
                    make_rows(fx.pool(), holder.rows, taken_along);
                    const api::Response response = call(fx, handler, route, holder.id);
                    // With exceptions turned off, a body that is not JSON gives a discarded value.
                    // That is not an object, so it simply does not count as a refusal.
                    const auto answer = ordered_json::parse(response.body, nullptr, false);
                    // The type checks come first because `value` throws on anything but an object,
                    // and `[]` on a const value needs the key to exist. A refusal counts only if
                    // it names the very entity and id the declaration gave; a 400 for a missing
                    // field, for example, does not.
                    if (response.status == 400 && answer.is_object() && answer.contains("error_params") &&
                        answer["error_params"].is_object() &&
                        answer["error_params"].value("entity", "") == named_by->entity &&
                        answer["error_params"].value("id", "") == named_by->id) {
                        refused_naming = true;
                    }
                    // Read from the database whatever the answer was, so a route that reports an
                    // error but has deleted the row is noticed as well.
                    const bool deleted = count_of(fx.pool(), kind.count, holder.id) == 0;
                    // A lookup that fails counts as still naming the row, since `holder_in` then
                    // returns a holder that describes the error.
                    const bool still_named = holder_in(fx.pool(), declaration, holder.id).has_value();
                    // Both halves are needed. A holder that stopped naming a row which is still
                    // there was not taken along by a delete.
                    if (deleted && !still_named) let_go = true;
                    if (deleted && still_named) {
                        // The status and the first 160 characters of the body are kept with the
                        // route, enough to tell from the message what the delete claimed to have
                        // done.
                        dangling.push_back(guarded_route_name(route) + " deleted the " + declaration.named + " " +
                                           holder.id + " of " + label(declaration) + ": " +
                                           std::to_string(response.status) + " " + response.body.substr(0, 160));
                    }
                }
                if (taken_along) {
                    // One route that removes the row together with its name is enough, as most
                    // delete routes concern other kinds of row. The message reads `named_by`
                    // without a check: it is only built when this fails, and then `walked_here` is
                    // true, so `named_by` has a value.
                    EXPECT_TRUE(!walked_here || let_go) << "no delete took " << named_by->entity << " " << named_by->id
                                                        << " along for " << label(declaration);
                } else {
                    // Likewise one refusal is enough here. Routes that deleted the row regardless
                    // are caught separately through `dangling`.
                    EXPECT_TRUE(!walked_here || refused_naming) << "no delete was refused naming " << named_by->entity
                                                                << " " << named_by->id << " for " << label(declaration);
                }
                // The map goes through the tables by name, which removes
                // `annual_report_section_accounts` before the `annual_report_sections` they point
                // at.
                for (const auto& [table, last] : last_rows) {
                    // A row written with a replace gets a new, higher rowid, so it is covered as
                    // well. A setting that was there before and got replaced is therefore removed,
                    // not put back. The table name cannot be bound as a parameter and is joined in
                    // from the statements above.
                    apitest::exec(fx.pool(), "DELETE FROM " + table + " WHERE rowid > ?1", last);
                }
                // A name left behind would be found first in a later walk and be taken for that
                // holder's own row, so the cleanup is checked each time.
                EXPECT_FALSE(holder_in(fx.pool(), declaration, holder.id))
                    << label(declaration) << " still names " << holder.id << " after its walk";
                walked = walked || walked_here;
            }
            // Fails when the lookup of the declaration misses all the rows written for it. The
            // outcome checks above say nothing in that case, so this keeps such a declaration from
            // passing untested.
            EXPECT_TRUE(walked) << "the declared holder " << label(declaration) << " finds none of its rows";
        }
    }
    EXPECT_TRUE(dangling.empty()) << dangling.size() << " deletes left a row naming a row that is gone:\n"
                                  << testing::PrintToString(dangling);
}

// The one route that answers `path` for the method, or null.
const api::Route* held_route(api::Method method, std::string_view path) {
    for (const auto& route : apitest::installed_modules().router().routes()) {
        // The path is compared as the route table spells it, and the method as well, since a path
        // alone need not be unique.
        if (route.method == method && route.path == path) return &route;
    }
    return nullptr;
}

// What a delete takes along is the name of the deleted row alone: the staged line keeps its
// other proposal and stays to be booked, the payment keeps its event, the invitation its other
// groups; the mapping of the relation goes with it.
TEST(RouteGuards, ADeleteTakesAlongOnlyTheNameOfTheRowItDeletes) {
    apitest::ApiFixture fx;
    const api::Handler handler = fx.handler();
    fx.add_session("sess-take-along", "u_admin");
    // The relation and the group share the id `zz-held` in one database here, as both are deleted
    // in this test and each is checked in its own table.
    apitest::exec(fx.pool(), "INSERT INTO relations (company_id, id, name) VALUES ('default', 'zz-held', 'Held')");
    apitest::exec(fx.pool(),
                  "INSERT INTO groups (id, company_id, name, is_system) VALUES ('zz-held', 'default', "
                  "'Held', 0)");
    // Takes its rows from the same table as the walk, so the two tests cannot drift apart in what
    // a holder looks like.
    for (const auto& [_, alternatives] : holder_rows()) {
        for (const HolderRows& holder : alternatives) {
            for (const std::string& statement : holder.rows) {
                const std::string table = tables_written({statement}).front();
                // `integration_events` also holds the rows of `IntegrationDraft`, whose id is
                // `zz-draft`. One of those names the relation too, so only the statement with
                // `zz-event` is taken from that table.
                if (table == "bank_staging_lines" || table == "user_invites" || table == "relation_external_mappings" ||
                    (table == "integration_events" && statement.find("'zz-event'") != std::string::npos)) {
                    apitest::exec(fx.pool(), "INSERT OR REPLACE" + statement.substr(std::string_view("INSERT").size()));
                }
            }
        }
    }
    const std::pair<api::Method, std::string_view> deletes[] = {{api::Method::Delete, "/api/v1/relations/delete"},
                                                                {api::Method::Post, "/api/v1/groups/delete"}};
    for (const auto& [method, path] : deletes) {
        const api::Route* route = held_route(method, path);
        // Ends the test if the route is gone, because the pointer is dereferenced right after.
        ASSERT_NE(route, nullptr) << path;
        api::Request request =
            sampled_request(*route, std::pair<std::string, std::string>{"x-session-id", "sess-take-along"},
                            NamedCompanies{"default", "default", std::nullopt, std::string(held_id)});
        const api::Response response = handler(request);
        // An EXPECT, so the second delete and the checks on the rows still run and show how far
        // things got.
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
    }
    // The named rows themselves must be gone; otherwise the checks below would say nothing about
    // what a delete takes along.
    EXPECT_EQ(count_of(fx.pool(), "SELECT COUNT(*) FROM relations WHERE company_id = 'default' AND id = 'zz-held'"), 0);
    EXPECT_EQ(count_of(fx.pool(), "SELECT COUNT(*) FROM groups WHERE company_id = 'default' AND id = 'zz-held'"), 0);
    // All conditions sit in one count, so a line that was deleted or changed in any of them gives
    // 0. The insert sets no status, so `unbooked` is what the table gives a new line, and the
    // delete must not have moved it on.
    EXPECT_EQ(count_of(fx.pool(),
                       "SELECT COUNT(*) FROM bank_staging_lines WHERE id = 990001 AND status = "
                       "'unbooked' AND suggested_account_id = '1000' AND suggested_relation_id IS NULL"),
              1);
    // The event was inserted as `dismissed` and has to stay so: only the relation is cleared, not
    // the decision already made on the payment.
    EXPECT_EQ(count_of(fx.pool(),
                       "SELECT COUNT(*) FROM integration_events WHERE id = 'zz-event' AND "
                       "matched_relation_id IS NULL AND match_status = 'dismissed'"),
              1);
    // The list started as `["zz-other","zz-held"]`. The comparison is on the stored text, so the
    // rewritten list must also keep this compact form without spaces.
    EXPECT_EQ(count_of(fx.pool(),
                       "SELECT COUNT(*) FROM user_invites WHERE token = 'zz-invite' AND "
                       "group_ids_json = '[\"zz-other\"]'"),
              1);
    EXPECT_EQ(count_of(fx.pool(), "SELECT COUNT(*) FROM relation_external_mappings WHERE relation_id = 'zz-held'"), 0);
}

}  // namespace
