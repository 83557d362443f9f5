/*
 * Gives each test a freshly migrated database and the data to exercise its company triggers. A
 * test calls seed_parents first, then takes the statements from trigger_cases and fills in a
 * company through with_company before running them on db_. The ids tie these parts together: the
 * statements name transaction 1 and relation r1, which exist only under the company c1 that
 * seed_parents creates. Changing an id in one place means changing it in the others and in the
 * tests that spell it out.
 */
#pragma once
// What the feature-schema tests share: a database every migration ran on, with the parents the
// minimal inserts need, and one minimal insert per table that carries a company trigger.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_test_support.hpp"

namespace schema_features {

using schema_test::Database;

// The text most company triggers raise. Tests compare it for equality, so a change in the wording
// of a trigger must be repeated here.
inline constexpr const char* standard_refusal = "company_id does not reference an existing company";

// A minimal valid insert per table carrying a company trigger, with "{c}" for the company id,
// in an order that satisfies the foreign keys when run one after the other.
struct TriggerCase {
    // Goes into a count query as it stands, without quoting, so it must be a plain table name.
    std::string table;
    // The placeholder stands without quotes around it, because with_company puts in a value that
    // is already quoted.
    std::string insert;
    // The complete error text expected for an unknown company, not a fragment of it. It is kept
    // per case because bank_match_rules answers with a text of its own.
    std::string refusal;
};

// Parents stand before their children: sections before section accounts, stakeholders before
// profit shares, messages before captures, integrations before their events and runs, dimensions
// before values before line tags, approval rules before requests. A new table goes below whatever
// it refers to. Where a parent's id is generated, the child looks it up with max(id), which finds
// the row the parent's case has just added; other children name a fixed id such as 'int1'.
inline const std::vector<TriggerCase>& trigger_cases() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const std::vector<TriggerCase> cases = {
        {"annual_report_sections",
         "INSERT INTO annual_report_sections (company_id, parent, label) VALUES ({c}, 'pl_revenue', 'Omzet')",
         standard_refusal},
        {"annual_report_section_accounts",
         "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) VALUES ((SELECT max(id) FROM "
         "annual_report_sections), {c}, '8000')",
         standard_refusal},
        {"annual_report_texts",
         "INSERT INTO annual_report_texts (company_id, key, value) VALUES ({c}, 'business_activity', 'Handel')",
         standard_refusal},
        {"stakeholders", "INSERT INTO stakeholders (id, company_id, name) VALUES ('s1', {c}, 'Jansen')",
         standard_refusal},
        {"partner_profit_shares",
         "INSERT INTO partner_profit_shares (company_id, stakeholder_id, fiscal_year, share_pct) VALUES ({c}, 's1', "
         "2024, '50.00')",
         standard_refusal},
        {"fixed_assets",
         "INSERT INTO fixed_assets (id, company_id, description, purchase_date, purchase_price) VALUES ('fa1', {c}, "
         "'Laptop', '2024-01-01', '1000.00')",
         standard_refusal},
        {"mailbox_messages",
         "INSERT INTO mailbox_messages (company_id, imap_uid, received_at) VALUES ({c}, 7, "
         "'2024-01-01T00:00:00+00:00')",
         standard_refusal},
        {"mailbox_filters", "INSERT INTO mailbox_filters (company_id, name) VALUES ({c}, 'Facturen')",
         standard_refusal},
        {"mobile_captures",
         "INSERT INTO mobile_captures (mailbox_message_id, company_id) VALUES ((SELECT max(id) FROM mailbox_messages), "
         "{c})",
         standard_refusal},
        {"ocr_supplier_rules",
         "INSERT INTO ocr_supplier_rules (company_id, supplier_pattern, account_id) VALUES ({c}, 'shell', '4600')",
         standard_refusal},
        {"bank_staging_lines",
         "INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, dedup_hash) VALUES ({c}, "
         "'2024-01-01', '10.00', 'Debit', 'h1')",
         standard_refusal},
        {"bank_match_rules",
         "INSERT INTO bank_match_rules (id, company_id, name, target_account_id) VALUES ('bmr1', {c}, 'Huur', '4300')",
         "company_id_missing"},
        {"margin_goods",
         "INSERT INTO margin_goods (id, company_id, description, purchase_date, purchase_price) VALUES ('mg1', {c}, "
         "'Kast', '2024-01-01', '100.00')",
         standard_refusal},
        {"margin_period_totals",
         "INSERT INTO margin_period_totals (company_id, fiscal_year, period_number) VALUES ({c}, 2024, 1)",
         standard_refusal},
        {"vat_return_status",
         "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES ({c}, 2024, "
         "'quarter', 1)",
         standard_refusal},
        {"year_end_checklist",
         "INSERT INTO year_end_checklist (company_id, fiscal_year, step_key) VALUES ({c}, 2024, 'bank_reconciled')",
         standard_refusal},
        {"anomaly_dismissals",
         "INSERT INTO anomaly_dismissals (company_id, transaction_id, anomaly_type) VALUES ({c}, 1, 'amount_outlier')",
         standard_refusal},
        {"user_recap_state", "INSERT INTO user_recap_state (user_id, company_id) VALUES ('u1', {c})", standard_refusal},
        {"transaction_questions",
         "INSERT INTO transaction_questions (company_id, transaction_id, author_user_id, author_display_name, "
         "author_role, body) VALUES ({c}, 1, 'u1', 'Klant', 'client', 'Wat is dit?')",
         standard_refusal},
        {"transaction_question_threads",
         "INSERT INTO transaction_question_threads (company_id, transaction_id) VALUES ({c}, 1)", standard_refusal},
        {"integrations",
         "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, updated_at) "
         "VALUES ('int1', {c}, 'mollie', 'Mollie', x'00', 't', 't')",
         standard_refusal},
        {"integration_events",
         "INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, event_type, "
         "payload_json, processed_at) VALUES ('ev1', 'int1', {c}, 'mollie', 'tr_1', 'payout.paid', '{}', 't')",
         standard_refusal},
        {"integration_runs",
         "INSERT INTO integration_runs (id, integration_id, company_id, started_at, status) VALUES ('run1', 'int1', "
         "{c}, 't', 'ok')",
         standard_refusal},
        {"relation_external_mappings",
         "INSERT INTO relation_external_mappings (id, company_id, relation_id, source, external_id, last_synced_at) "
         "VALUES ('rem1', {c}, 'r1', 'hubspot', '42', 't')",
         standard_refusal},
        {"psd2_consents",
         "INSERT INTO psd2_consents (id, company_id, integration_id, provider, bank_id, state) VALUES ('pc1', {c}, "
         "'int1', 'tink', 'ing', 'state1')",
         standard_refusal},
        {"analysis_dimensions",
         "INSERT INTO analysis_dimensions (id, company_id, code, name) VALUES ('dim_1', {c}, 'KP', 'Kostenplaats')",
         standard_refusal},
        {"analysis_values",
         "INSERT INTO analysis_values (id, company_id, dimension_id, code, name) VALUES ('av_1', {c}, 'dim_1', '100', "
         "'Verkoop')",
         standard_refusal},
        {"transaction_line_analysis",
         "INSERT INTO transaction_line_analysis (company_id, transaction_id, line_nr, dimension_id, value_id) VALUES "
         "({c}, 1, 1, 'dim_1', 'av_1')",
         standard_refusal},
        {"budgets",
         "INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ({c}, 2024, '4000', 1, "
         "'100.00')",
         standard_refusal},
        {"time_entries",
         "INSERT INTO time_entries (company_id, action, minutes, entry_date) VALUES ({c}, 'boekingen', 30, "
         "'2024-01-02')",
         standard_refusal},
        {"saved_reports", "INSERT INTO saved_reports (id, company_id, name) VALUES ('rep_1', {c}, 'Omzet per maand')",
         standard_refusal},
        {"approval_rules", "INSERT INTO approval_rules (id, company_id, name) VALUES ('apr_1', {c}, 'Grote bedragen')",
         standard_refusal},
        {"approval_requests",
         "INSERT INTO approval_requests (id, company_id, transaction_id, rule_id) VALUES ('req_1', {c}, 1, 'apr_1')",
         standard_refusal},
        {"pending_changes",
         "INSERT INTO pending_changes (id, company_id, entity_type, operation) VALUES ('pc_1', {c}, 'journal', "
         "'create')",
         standard_refusal},
    };
    return cases;
}

// Returns `sql` with every "{c}" replaced by the quoted company id.
inline std::string with_company(std::string sql, const std::string& company) {
    // The sql parameter is a copy, so the replacements leave the shared case untouched and it can
    // be filled in again with another company.
    const std::string quoted = Database::quote(company);
    // The search resumes behind the inserted text, so an id that itself contains "{c}" is not
    // expanded again and the loop ends. For "VALUES ({c}, 1)" and c1 the placeholder is found at
    // 8, its three characters become the four of 'c1' with quotes, and the next search starts at
    // 12. Without a placeholder the statement comes back unchanged.
    for (auto pos = sql.find("{c}"); pos != std::string::npos; pos = sql.find("{c}", pos + quoted.size()))
        sql.replace(pos, 3, quoted);
    return sql;
}

// A database every migration ran on; `failures_` holds the statements that failed.
class FeatureSchema : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body, so rows or deletions from one test do not reach
    // the next. Statements that fail are collected through the pointer, and a test that wants to
    // know about them reads failures_.
    void SetUp() override { db_ = schema_test::fresh_database(&failures_); }

    // A company, a journal-free transaction and a relation, the parents the minimal inserts need.
    void seed_parents() {
        // Comes first because the two rows below carry its id. Unknown-company checks rely on this
        // being the one company a test adds here.
        db_.exec_or_throw("INSERT INTO companies (id, name) VALUES ('c1', 'Bakkerij')");
        // Anomaly dismissals, questions, line tags and approval requests refer to this transaction
        // by the number 1.
        db_.exec_or_throw(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
            "VALUES ('c1', 1, 'MEM', 'Memoriaal', 1, 2024, '2024-01-15')");
        // The relation that the external mapping inserts point to.
        db_.exec_or_throw("INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r1', 'Leverancier')");
    }

    // Assigned in SetUp, so it is ready for use in test bodies and in seed_parents.
    Database db_;
    // Filled by the migration run in SetUp only; a later run_scripts call returns its own list.
    std::vector<schema_test::Failure> failures_;
};

}  // namespace schema_features
