// Golden schema of the feature tables (annual report, fixed assets, account rules, mail and
// capture, bank staging, VAT status, margin scheme, year-end, review aids, integrations,
// dimensions, budgets, time entries, saved reports, approvals) after every migration ran.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "schema_features.hpp"
#include "schema_test_support.hpp"

namespace {

using schema_features::FeatureSchema;
using schema_features::trigger_cases;
using schema_test::Column;
using schema_test::Database;
using schema_test::ForeignKey;

// Stands for a column declared without a DEFAULT clause. SQLite reports an explicit DEFAULT NULL
// as the text NULL, which is not the same as no value, so such a column would need d("NULL") here
// instead.
const std::optional<std::string> none = std::nullopt;
// The default is compared as text and never evaluated, so no clock is involved. SQLite reports an
// expression default without the parentheses that surround it in the CREATE TABLE statement, which
// is why DEFAULT (datetime('now')) has to be written here without the outer pair.
const std::optional<std::string> now = "datetime('now')";
// Wraps the SQL source text of a default, quotes included. The quoting carries meaning: d("0") on
// sort_order is a numeric literal, while d("'0'") on residual_value is a string literal, and the
// two do not compare equal. An empty string default is d("''"), two quote characters and not an
// empty argument. Pass none, not a null pointer, when a column has no default.
std::optional<std::string> d(const char* text) { return std::string(text); }

// name, type, not_null, default, pk position
const std::map<std::string, std::vector<Column>>& expected_tables() {
    // Columns stand in table order, and the comparison depends on it. SQLite appends a column
    // added with ALTER TABLE ADD COLUMN, so such a column belongs at the end of its list even when
    // it is related to an earlier one. The last number is the 1-based place in the primary key, or
    // 0 outside it: analysis_dimensions lists id first but gives it 2 and company_id 1, so its key
    // is (company_id, id). A key column may still have not_null false, because in an ordinary
    // SQLite table PRIMARY KEY does not by itself set that flag.
    static const std::map<std::string, std::vector<Column>> tables = {
        // annual report, fixed assets and account rules
        {"annual_report_sections",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"parent", "TEXT", true, none, 0},
          {"sort_order", "INTEGER", true, d("0"), 0},
          {"label", "TEXT", true, none, 0},
          {"show_detail", "INTEGER", true, d("1"), 0},
          {"calculated", "INTEGER", true, d("0"), 0},
          {"calculated_formula", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"annual_report_section_accounts",
         {{"section_id", "INTEGER", true, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"account_id", "TEXT", true, none, 2},
          {"sub_label", "TEXT", false, none, 0},
          {"sort_order", "INTEGER", true, d("0"), 0}}},
        {"annual_report_texts",
         {{"company_id", "TEXT", true, none, 1},
          {"key", "TEXT", true, none, 2},
          {"value", "TEXT", true, none, 0},
          {"updated_at", "TEXT", true, now, 0}}},
        {"stakeholders",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"name", "TEXT", true, none, 0},
          {"role", "TEXT", true, d("'partner'"), 0},
          {"share_pct", "TEXT", true, d("'100.00'"), 0},
          {"capital_account_id", "TEXT", false, none, 0},
          {"current_account_id", "TEXT", false, none, 0},
          {"interest_rate_pct", "TEXT", false, d("'0'"), 0},
          {"sort_order", "INTEGER", true, d("0"), 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"partner_profit_shares",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"stakeholder_id", "TEXT", true, none, 0},
          {"fiscal_year", "INTEGER", true, none, 0},
          {"share_pct", "TEXT", true, none, 0},
          {"fixed_interest_amount", "TEXT", true, d("'0'"), 0},
          {"notes", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0}}},
        {"fixed_assets",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"description", "TEXT", true, none, 0},
          {"category", "TEXT", false, none, 0},
          {"purchase_date", "TEXT", true, none, 0},
          {"purchase_price", "TEXT", true, none, 0},
          {"depreciation_method", "TEXT", true, d("'linear'"), 0},
          {"depreciation_years", "INTEGER", true, d("5"), 0},
          {"asset_account_id", "TEXT", false, none, 0},
          {"accumulated_depreciation_account_id", "TEXT", false, none, 0},
          {"expense_account_id", "TEXT", false, none, 0},
          {"disposed_date", "TEXT", false, none, 0},
          {"residual_value", "TEXT", true, d("'0'"), 0},
          {"notes", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"account_suggestion_rules",
         {{"id", "INTEGER", false, none, 1},
          {"scope", "TEXT", true, d("'global'"), 0},
          {"company_id", "TEXT", false, none, 0},
          {"prefix", "TEXT", true, none, 0},
          {"account_type", "TEXT", true, d("'any'"), 0},
          {"section_label", "TEXT", true, none, 0},
          {"priority", "INTEGER", true, d("0"), 0},
          {"notes", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"account_exclusion_rules",
         {{"id", "INTEGER", false, none, 1},
          {"scope", "TEXT", true, d("'global'"), 0},
          {"company_id", "TEXT", false, none, 0},
          {"match_type", "TEXT", true, none, 0},
          {"pattern", "TEXT", true, none, 0},
          {"target_scope", "TEXT", true, d("'pl_all'"), 0},
          {"notes", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        // mail, document capture and bank staging
        {"mailbox_messages",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"imap_uid", "INTEGER", true, none, 0},
          {"folder", "TEXT", true, d("'INBOX'"), 0},
          {"sender", "TEXT", true, d("''"), 0},
          {"subject", "TEXT", true, d("''"), 0},
          {"received_at", "TEXT", true, none, 0},
          {"attachment_count", "INTEGER", true, d("0"), 0},
          {"status", "TEXT", true, d("'pending'"), 0},
          {"error_message", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"source", "TEXT", true, d("'imap'"), 0}}},
        {"mailbox_attachments",
         {{"id", "INTEGER", false, none, 1},
          {"message_id", "INTEGER", true, none, 0},
          {"filename", "TEXT", true, none, 0},
          {"content_type", "TEXT", true, d("'application/octet-stream'"), 0},
          {"bytes", "BLOB", true, none, 0}}},
        {"mailbox_filters",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"name", "TEXT", true, none, 0},
          {"enabled", "INTEGER", true, d("1"), 0},
          {"sender_pattern", "TEXT", false, none, 0},
          {"subject_pattern", "TEXT", false, none, 0},
          {"require_attachment", "TEXT", true, d("'any'"), 0},
          {"sort_order", "INTEGER", true, d("0"), 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"mobile_captures",
         {{"mailbox_message_id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"amount", "TEXT", false, none, 0},
          {"currency", "TEXT", true, d("'EUR'"), 0},
          {"category", "TEXT", false, none, 0},
          {"receipt_date", "TEXT", false, none, 0},
          {"notes", "TEXT", false, none, 0},
          {"captured_at", "TEXT", true, now, 0},
          {"captured_by", "TEXT", false, none, 0}}},
        {"ocr_supplier_rules",
         {{"company_id", "TEXT", true, none, 1},
          {"supplier_pattern", "TEXT", true, none, 2},
          {"account_id", "TEXT", true, none, 0},
          {"vat_rate", "INTEGER", false, none, 0},
          {"relation_id", "TEXT", false, none, 0},
          {"times_used", "INTEGER", true, d("1"), 0},
          {"last_used_at", "TEXT", true, now, 0},
          {"dismissed_at", "TEXT", false, none, 0}}},
        {"bank_staging_lines",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"imported_at", "TEXT", true, now, 0},
          {"statement_date", "TEXT", true, none, 0},
          {"amount", "TEXT", true, none, 0},
          {"debit_credit", "TEXT", true, none, 0},
          {"description", "TEXT", true, d("''"), 0},
          {"counterparty_name", "TEXT", false, none, 0},
          {"counterparty_iban", "TEXT", false, none, 0},
          {"bank_account_iban", "TEXT", false, none, 0},
          {"suggested_account_id", "TEXT", false, none, 0},
          {"suggested_relation_id", "TEXT", false, none, 0},
          {"suggested_invoice_ref", "TEXT", false, none, 0},
          {"status", "TEXT", true, d("'unbooked'"), 0},
          {"booked_transaction_id", "INTEGER", false, none, 0},
          {"booked_at", "TEXT", false, none, 0},
          {"dedup_hash", "TEXT", true, none, 0}}},
        {"bank_match_rules",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"name", "TEXT", true, none, 0},
          {"enabled", "INTEGER", true, d("1"), 0},
          {"priority", "INTEGER", true, d("100"), 0},
          {"counterparty_iban_pattern", "TEXT", false, none, 0},
          {"counterparty_name_pattern", "TEXT", false, none, 0},
          {"description_pattern", "TEXT", false, none, 0},
          {"amount_min", "TEXT", false, none, 0},
          {"amount_max", "TEXT", false, none, 0},
          {"direction", "TEXT", true, d("'any'"), 0},
          {"target_account_id", "TEXT", true, none, 0},
          {"target_relation_id", "TEXT", false, none, 0},
          {"target_vat_code", "TEXT", false, none, 0},
          {"confidence_override", "TEXT", true, d("'0.95'"), 0},
          {"note", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0},
          {"match_mode", "TEXT", true, d("'like'"), 0}}},
        // VAT status, margin scheme, year-end and review aids
        {"margin_goods",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"description", "TEXT", true, none, 0},
          {"purchase_date", "TEXT", true, none, 0},
          {"purchase_price", "TEXT", true, none, 0},
          {"purchase_relation_id", "TEXT", false, none, 0},
          {"purchase_transaction_id", "INTEGER", false, none, 0},
          {"sale_date", "TEXT", false, none, 0},
          {"sale_price", "TEXT", false, none, 0},
          {"sale_relation_id", "TEXT", false, none, 0},
          {"sale_transaction_id", "INTEGER", false, none, 0},
          {"status", "TEXT", true, d("'in_stock'"), 0},
          {"category", "TEXT", true, d("'general'"), 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"margin_period_totals",
         {{"company_id", "TEXT", true, none, 1},
          {"fiscal_year", "INTEGER", true, none, 2},
          {"period_number", "INTEGER", true, none, 3},
          {"total_purchases", "TEXT", true, d("'0'"), 0},
          {"total_sales", "TEXT", true, d("'0'"), 0},
          {"margin", "TEXT", true, d("'0'"), 0},
          {"vat_on_margin", "TEXT", true, d("'0'"), 0}}},
        {"vat_return_status",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"fiscal_year", "INTEGER", true, none, 0},
          {"period_type", "TEXT", true, none, 0},
          {"period_number", "INTEGER", true, none, 0},
          {"filed_at", "TEXT", true, now, 0},
          {"filed_by", "TEXT", false, none, 0},
          {"reference", "TEXT", false, none, 0},
          {"rubrieken_json", "TEXT", false, none, 0}}},
        {"year_end_checklist",
         {{"company_id", "TEXT", true, none, 1},
          {"fiscal_year", "INTEGER", true, none, 2},
          {"step_key", "TEXT", true, none, 3},
          {"completed_at", "TEXT", false, none, 0},
          {"completed_by", "TEXT", false, none, 0},
          {"marked_na", "INTEGER", true, d("0"), 0},
          {"notes", "TEXT", false, none, 0}}},
        {"anomaly_dismissals",
         {{"company_id", "TEXT", true, none, 1},
          {"transaction_id", "INTEGER", true, none, 2},
          {"anomaly_type", "TEXT", true, none, 3},
          {"dismissed_at", "TEXT", true, now, 0},
          {"dismissed_by", "TEXT", false, none, 0}}},
        {"user_recap_state",
         {{"user_id", "TEXT", true, none, 1},
          {"company_id", "TEXT", true, none, 2},
          {"last_seen_at", "TEXT", true, now, 0}}},
        {"transaction_questions",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"transaction_id", "INTEGER", true, none, 0},
          {"author_user_id", "TEXT", true, none, 0},
          {"author_display_name", "TEXT", true, none, 0},
          {"author_role", "TEXT", true, none, 0},
          {"body", "TEXT", true, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"transaction_question_threads",
         {{"company_id", "TEXT", true, none, 1},
          {"transaction_id", "INTEGER", true, none, 2},
          {"status", "TEXT", true, d("'open'"), 0},
          {"last_message_at", "TEXT", true, now, 0},
          {"last_message_by_role", "TEXT", false, none, 0},
          {"resolved_by", "TEXT", false, none, 0},
          {"resolved_at", "TEXT", false, none, 0}}},
        // integrations
        {"integrations",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"provider", "TEXT", true, none, 0},
          {"name", "TEXT", true, none, 0},
          {"enabled", "INTEGER", true, d("1"), 0},
          {"sandbox", "INTEGER", true, d("0"), 0},
          {"credentials_encrypted", "BLOB", true, none, 0},
          {"config_json", "TEXT", true, d("'{}'"), 0},
          {"sync_journal_id", "TEXT", false, none, 0},
          {"sync_interval_minutes", "INTEGER", true, d("15"), 0},
          {"last_sync_at", "TEXT", false, none, 0},
          {"last_sync_status", "TEXT", false, none, 0},
          {"last_sync_error", "TEXT", false, none, 0},
          {"last_cursor", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, none, 0},
          {"updated_at", "TEXT", true, none, 0}}},
        {"integration_events",
         {{"id", "TEXT", false, none, 1},
          {"integration_id", "TEXT", true, none, 0},
          {"company_id", "TEXT", true, none, 0},
          {"provider", "TEXT", true, none, 0},
          {"external_id", "TEXT", true, none, 0},
          {"event_type", "TEXT", true, none, 0},
          {"transaction_id", "TEXT", false, none, 0},
          {"payload_json", "TEXT", true, none, 0},
          {"processed_at", "TEXT", true, none, 0},
          {"match_confidence", "TEXT", false, none, 0},
          {"match_reasons_json", "TEXT", false, none, 0},
          {"suggested_lines_json", "TEXT", false, none, 0},
          {"matched_invoice_id", "TEXT", false, none, 0},
          {"matched_relation_id", "TEXT", false, none, 0},
          {"match_status", "TEXT", false, none, 0}}},
        {"integration_runs",
         {{"id", "TEXT", false, none, 1},
          {"integration_id", "TEXT", true, none, 0},
          {"company_id", "TEXT", true, none, 0},
          {"started_at", "TEXT", true, none, 0},
          {"finished_at", "TEXT", false, none, 0},
          {"status", "TEXT", true, none, 0},
          {"events_processed", "INTEGER", true, d("0"), 0},
          {"error", "TEXT", false, none, 0},
          {"trigger", "TEXT", true, d("'scheduled'"), 0}}},
        {"relation_external_mappings",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"relation_id", "TEXT", true, none, 0},
          {"source", "TEXT", true, none, 0},
          {"external_id", "TEXT", true, none, 0},
          {"integration_id", "TEXT", false, none, 0},
          {"last_synced_at", "TEXT", true, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"psd2_consents",
         {{"id", "TEXT", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"integration_id", "TEXT", true, none, 0},
          {"provider", "TEXT", true, none, 0},
          {"bank_id", "TEXT", true, none, 0},
          {"external_consent_id", "TEXT", false, none, 0},
          {"state", "TEXT", true, none, 0},
          {"status", "TEXT", true, d("'pending'"), 0},
          {"expires_at", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0},
          {"error", "TEXT", false, none, 0}}},
        // analysis dimensions, budgets, time entries and saved reports
        {"analysis_dimensions",
         {{"id", "TEXT", true, none, 2},
          {"company_id", "TEXT", true, none, 1},
          {"code", "TEXT", true, none, 0},
          {"name", "TEXT", true, none, 0},
          {"description", "TEXT", false, none, 0},
          {"icon", "TEXT", false, none, 0},
          {"sort_order", "INTEGER", true, d("0"), 0},
          {"active", "INTEGER", true, d("1"), 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0}}},
        {"analysis_values",
         {{"id", "TEXT", true, none, 2},
          {"company_id", "TEXT", true, none, 1},
          {"dimension_id", "TEXT", true, none, 0},
          {"code", "TEXT", true, none, 0},
          {"name", "TEXT", true, none, 0},
          {"description", "TEXT", false, none, 0},
          {"parent_id", "TEXT", false, none, 0},
          {"status", "TEXT", true, d("'active'"), 0},
          {"start_date", "TEXT", false, none, 0},
          {"end_date", "TEXT", false, none, 0},
          {"lead_user_id", "TEXT", false, none, 0},
          {"budget_amount", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0}}},
        {"transaction_line_analysis",
         {{"company_id", "TEXT", true, none, 1},
          {"transaction_id", "INTEGER", true, none, 2},
          {"line_nr", "INTEGER", true, none, 3},
          {"dimension_id", "TEXT", true, none, 4},
          {"value_id", "TEXT", true, none, 0}}},
        {"budgets",
         {{"company_id", "TEXT", true, none, 1},
          {"fiscal_year", "INTEGER", true, none, 2},
          {"account_id", "TEXT", true, none, 3},
          {"month", "INTEGER", true, none, 4},
          {"amount", "TEXT", true, none, 0},
          {"note", "TEXT", false, none, 0},
          {"updated_at", "TEXT", true, now, 0}}},
        {"time_entries",
         {{"id", "INTEGER", false, none, 1},
          {"company_id", "TEXT", true, none, 0},
          {"user_id", "TEXT", false, none, 0},
          {"action", "TEXT", true, none, 0},
          {"minutes", "INTEGER", true, none, 0},
          {"note", "TEXT", false, none, 0},
          {"entry_date", "TEXT", true, none, 0},
          {"created_at", "TEXT", true, now, 0}}},
        {"saved_reports",
         {{"id", "TEXT", true, none, 2},
          {"company_id", "TEXT", true, none, 1},
          {"name", "TEXT", true, none, 0},
          {"description", "TEXT", false, none, 0},
          {"report_type", "TEXT", true, d("'ledger'"), 0},
          {"config_json", "TEXT", true, d("'{}'"), 0},
          {"visibility", "TEXT", true, d("'private'"), 0},
          {"owner_user_id", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0},
          {"chart_type", "TEXT", true, d("'none'"), 0},
          {"pinned_dashboard", "INTEGER", true, d("0"), 0}}},
        // approvals
        {"approval_rules",
         {{"id", "TEXT", true, none, 2},
          {"company_id", "TEXT", true, none, 1},
          {"name", "TEXT", true, none, 0},
          {"trigger_json", "TEXT", true, d("'{}'"), 0},
          {"mode", "TEXT", true, d("'soft'"), 0},
          {"enabled", "INTEGER", true, d("1"), 0},
          {"sort_order", "INTEGER", true, d("0"), 0},
          {"created_at", "TEXT", true, now, 0},
          {"updated_at", "TEXT", true, now, 0},
          {"approver_group_id", "TEXT", false, none, 0}}},
        {"approval_requests",
         {{"id", "TEXT", true, none, 2},
          {"company_id", "TEXT", true, none, 1},
          {"transaction_id", "INTEGER", true, none, 0},
          {"rule_id", "TEXT", true, none, 0},
          {"mode", "TEXT", true, d("'soft'"), 0},
          {"status", "TEXT", true, d("'pending'"), 0},
          {"decided_by", "TEXT", false, none, 0},
          {"decided_at", "TEXT", false, none, 0},
          {"decision_reason", "TEXT", false, none, 0},
          {"created_at", "TEXT", true, now, 0},
          {"required_group_id", "TEXT", false, none, 0},
          {"pending_change_id", "TEXT", false, none, 0},
          {"requested_by", "TEXT", false, none, 0}}},
        {"pending_changes",
         {{"id", "TEXT", true, none, 2},
          {"company_id", "TEXT", true, none, 1},
          {"entity_type", "TEXT", true, none, 0},
          {"operation", "TEXT", true, none, 0},
          {"entity_id", "TEXT", false, none, 0},
          {"payload_json", "TEXT", true, d("'{}'"), 0},
          {"requested_by", "TEXT", false, none, 0},
          {"requested_at", "TEXT", true, now, 0},
          {"status", "TEXT", true, d("'pending'"), 0},
          {"decided_at", "TEXT", false, none, 0},
          {"decided_by", "TEXT", false, none, 0},
          {"decision_reason", "TEXT", false, none, 0}}},
    };
    // The map is built on the first call and lives until the program ends, so callers may hold the
    // reference. Its keys also decide which tables the index, foreign key and trigger tests look
    // at, so a new entry widens those tests too and usually needs matching entries in the other
    // lists. A table name must appear once: a map keeps just one of two equal keys and raises no
    // error.
    return tables;
}

// An index created by CREATE INDEX; a column written "x DESC" is stored descending.
struct ExpectedIndex {
    // Serves as the sort key when the lists are compared. SQLite does not allow two indexes of the
    // same name in one schema, so sorting by name alone leaves no ties.
    std::string name;
    // Compared along with the name, so an index that keeps its name but sits on another table is
    // still reported as a difference.
    std::string table;
    // Order matters, because an index on (company_id, status) serves different lookups than one on
    // (status, company_id). The direction is part of the string, so "processed_at" and
    // "processed_at DESC" count as different columns.
    std::vector<std::string> columns;
    // True for CREATE UNIQUE INDEX. A UNIQUE constraint written inside a table is not recorded
    // with this flag but in expected_unique_constraints(), since SQLite chooses the name of the
    // index behind it.
    bool unique;
    // Condition of a partial index without the word WHERE and with runs of white space reduced to
    // one space; empty for an index over all rows. With a unique index it also limits the rule:
    // idx_psd2_consents_unique_active allows one active consent per company, integration and bank,
    // while rows with another status may repeat the same three values.
    std::string where;
    // Compares member by member, so a field added to the struct takes part without further work.
    // Comparing two vectors of indexes relies on this operator.
    friend bool operator==(const ExpectedIndex&, const ExpectedIndex&) = default;
};

// GoogleTest finds this operator by argument-dependent lookup when a comparison fails, so it has
// to stay in the same namespace as ExpectedIndex. Without it a failure would show the objects as
// raw bytes. A partial index prints as "idx_ocr_supplier_rules_active ON ocr_supplier_rules
// (company_id) WHERE dismissed_at IS NULL".
std::ostream& operator<<(std::ostream& os, const ExpectedIndex& i) {
    os << i.name << " ON " << i.table << " (";
    // The separator goes in front of each column except the first, where k is 0, so no comma is
    // left over at the end.
    for (std::size_t k = 0; k < i.columns.size(); ++k) os << (k ? ", " : "") << i.columns[k];
    // The two optional parts are printed only when they apply: idx_bank_staging_dedup ends in
    // "(company_id, dedup_hash) UNIQUE", and a plain index ends at the closing parenthesis.
    return os << ")" << (i.unique ? " UNIQUE" : "") << (i.where.empty() ? "" : " WHERE " + i.where);
}

// The list is compared in both directions. An index created on one of the expected tables but not
// listed here fails the test, and so does an entry with no index behind it. An entry on a table
// that expected_tables() lacks would count as not found, because the test reads indexes table by
// table from that map.
const std::vector<ExpectedIndex>& expected_indexes() {
    // Entries may stand in any order, since the test sorts a copy by name. Column order inside an
    // entry must match the index. The condition is compared as text after white space is
    // collapsed, so "status='active'" and "status = 'active'" would differ although SQL treats
    // them alike.
    static const std::vector<ExpectedIndex> indexes = {
        {"idx_ar_sections_company", "annual_report_sections", {"company_id", "parent", "sort_order"}, false, ""},
        {"idx_stakeholders_company", "stakeholders", {"company_id", "sort_order"}, false, ""},
        {"idx_profit_shares_year", "partner_profit_shares", {"company_id", "fiscal_year"}, false, ""},
        {"idx_profit_shares_stakeholder", "partner_profit_shares", {"stakeholder_id", "fiscal_year"}, false, ""},
        {"idx_fixed_assets_company", "fixed_assets", {"company_id", "category"}, false, ""},
        {"idx_fixed_assets_dates", "fixed_assets", {"company_id", "purchase_date", "disposed_date"}, false, ""},
        {"idx_suggestion_rules_scope", "account_suggestion_rules", {"scope", "company_id", "prefix"}, false, ""},
        {"idx_suggestion_rules_lookup", "account_suggestion_rules", {"account_type", "prefix", "priority"}, false, ""},
        {"idx_exclusion_rules_scope", "account_exclusion_rules", {"scope", "company_id"}, false, ""},
        {"idx_suggestion_rules_list", "account_suggestion_rules", {"company_id", "account_type", "prefix"}, false, ""},
        {"idx_exclusion_rules_list", "account_exclusion_rules", {"company_id", "match_type", "pattern"}, false, ""},
        {"idx_mailbox_messages_company_status", "mailbox_messages", {"company_id", "status"}, false, ""},
        {"idx_mailbox_received", "mailbox_messages", {"company_id", "received_at"}, false, ""},
        {"idx_mailbox_attachments_msg", "mailbox_attachments", {"message_id"}, false, ""},
        {"idx_mailbox_filters_company", "mailbox_filters", {"company_id", "enabled"}, false, ""},
        {"idx_mobile_captures_company", "mobile_captures", {"company_id"}, false, ""},
        {"idx_ocr_rules_company", "ocr_supplier_rules", {"company_id"}, false, ""},
        {"idx_ocr_supplier_rules_active", "ocr_supplier_rules", {"company_id"}, false, "dismissed_at IS NULL"},
        {"idx_bank_staging_company_date", "bank_staging_lines", {"company_id", "statement_date"}, false, ""},
        {"idx_bank_staging_company_status", "bank_staging_lines", {"company_id", "status"}, false, ""},
        {"idx_bank_staging_dedup", "bank_staging_lines", {"company_id", "dedup_hash"}, true, ""},
        {"idx_bank_match_rules_company", "bank_match_rules", {"company_id", "enabled", "priority"}, false, ""},
        {"idx_margin_goods_company", "margin_goods", {"company_id", "status"}, false, ""},
        {"idx_margin_goods_sale", "margin_goods", {"company_id", "sale_date"}, false, ""},
        {"idx_vat_return_status_period",
         "vat_return_status",
         {"company_id", "fiscal_year", "period_type", "period_number"},
         true,
         ""},
        {"idx_year_end_checklist_company_year", "year_end_checklist", {"company_id", "fiscal_year"}, false, ""},
        {"idx_anomaly_dismissals_company", "anomaly_dismissals", {"company_id"}, false, ""},
        {"idx_tx_questions_thread", "transaction_questions", {"company_id", "transaction_id", "id"}, false, ""},
        {"idx_tx_thread_status",
         "transaction_question_threads",
         {"company_id", "status", "last_message_at"},
         false,
         ""},
        {"idx_integrations_company", "integrations", {"company_id"}, false, ""},
        {"idx_integrations_enabled", "integrations", {"enabled", "last_sync_at"}, false, ""},
        {"idx_integration_events_company", "integration_events", {"company_id", "processed_at DESC"}, false, ""},
        {"idx_integration_events_integration",
         "integration_events",
         {"integration_id", "processed_at DESC"},
         false,
         ""},
        {"idx_integration_events_transaction",
         "integration_events",
         {"transaction_id"},
         false,
         "transaction_id IS NOT NULL"},
        {"idx_integration_events_pending",
         "integration_events",
         {"company_id", "match_status", "processed_at DESC"},
         false,
         "match_status = 'pending_review'"},
        {"idx_integration_events_invoice",
         "integration_events",
         {"matched_invoice_id"},
         false,
         "matched_invoice_id IS NOT NULL"},
        {"idx_integration_runs_integration", "integration_runs", {"integration_id", "started_at DESC"}, false, ""},
        {"idx_relation_external_mappings_company",
         "relation_external_mappings",
         {"company_id", "source", "last_synced_at DESC"},
         false,
         ""},
        {"idx_relation_external_mappings_integration",
         "relation_external_mappings",
         {"integration_id", "last_synced_at DESC"},
         false,
         "integration_id IS NOT NULL"},
        {"idx_psd2_consents_unique_active",
         "psd2_consents",
         {"company_id", "integration_id", "bank_id"},
         true,
         "status = 'active'"},
        {"idx_psd2_consents_company", "psd2_consents", {"company_id", "status"}, false, ""},
        {"idx_psd2_consents_state", "psd2_consents", {"state"}, false, "status = 'pending'"},
        {"idx_psd2_consents_expiry", "psd2_consents", {"expires_at"}, false, "status = 'active'"},
        {"idx_analysis_dimensions_company", "analysis_dimensions", {"company_id", "sort_order"}, false, ""},
        {"idx_analysis_values_dimension", "analysis_values", {"company_id", "dimension_id", "status"}, false, ""},
        {"idx_analysis_values_parent", "analysis_values", {"company_id", "parent_id"}, false, "parent_id IS NOT NULL"},
        {"idx_tla_value", "transaction_line_analysis", {"company_id", "value_id"}, false, ""},
        {"idx_tla_dimension_value", "transaction_line_analysis", {"company_id", "dimension_id", "value_id"}, false, ""},
        {"idx_budgets_year", "budgets", {"company_id", "fiscal_year"}, false, ""},
        {"idx_time_entries_company_date", "time_entries", {"company_id", "entry_date"}, false, ""},
        {"idx_time_entries_user", "time_entries", {"user_id"}, false, ""},
        {"idx_saved_reports_company", "saved_reports", {"company_id", "updated_at DESC"}, false, ""},
        {"idx_saved_reports_pinned",
         "saved_reports",
         {"company_id", "pinned_dashboard"},
         false,
         "pinned_dashboard = 1"},
        {"idx_approval_rules_enabled", "approval_rules", {"company_id", "enabled", "sort_order"}, false, "enabled = 1"},
        {"idx_approval_requests_pending",
         "approval_requests",
         {"company_id", "status", "required_group_id"},
         false,
         "status = 'pending'"},
        {"idx_approval_requests_tx", "approval_requests", {"company_id", "transaction_id"}, false, ""},
        {"idx_approval_requests_pending_change",
         "approval_requests",
         {"company_id", "pending_change_id"},
         false,
         "pending_change_id IS NOT NULL"},
        {"idx_pending_changes_pending",
         "pending_changes",
         {"company_id", "status", "entity_type"},
         false,
         "status = 'pending'"},
        {"idx_pending_changes_entity", "pending_changes", {"company_id", "entity_type", "entity_id"}, false, ""},
    };
    // Returned as const because the tests share this one list; a test that needs another order has
    // to copy it first.
    return indexes;
}

// UNIQUE constraints declared inside the tables (SQLite's automatic indexes), by table.
const std::map<std::string, std::set<std::vector<std::string>>>& expected_unique_constraints() {
    // Each table maps to a set because it can carry several constraints whose automatic index
    // names and listing order say nothing useful. relation_external_mappings has two: within a
    // company and source, an external id belongs to one relation, and a relation has one external
    // id. Column order inside a constraint still counts. Primary keys are not repeated here, as
    // the key positions in expected_tables() cover them.
    static const std::map<std::string, std::set<std::vector<std::string>>> uniques = {
        {"partner_profit_shares", {{"company_id", "stakeholder_id", "fiscal_year"}}},
        {"mailbox_messages", {{"company_id", "folder", "imap_uid"}}},
        {"integrations", {{"company_id", "provider", "name"}}},
        {"integration_events", {{"integration_id", "external_id", "event_type"}}},
        {"relation_external_mappings",
         {{"company_id", "source", "external_id"}, {"company_id", "relation_id", "source"}}},
        {"analysis_dimensions", {{"company_id", "code"}}},
        {"analysis_values", {{"company_id", "dimension_id", "code"}}},
        {"saved_reports", {{"company_id", "name"}}},
    };
    // A table without UNIQUE constraints must be left out, not entered with an empty set. The test
    // builds its own map only from constraints it finds, so an empty entry would make the two maps
    // differ.
    return uniques;
}

// Most of the company_id columns in expected_tables() have no entry here. The list holds no key on
// company_id alone, and since the comparison is exact, declaring one would fail the test; the
// company link is covered by the trigger test through the names ending in _company_fk.
const std::vector<ForeignKey>& expected_foreign_keys() {
    // The fields are child table, child columns, parent table, parent columns and delete action.
    // Pairing company_id with the id keeps a child row from pointing at a parent of another
    // company. In transaction_line_analysis the actions differ on purpose of effect: with
    // enforcement on, deleting a transaction removes its analysis rows, while NO ACTION refuses to
    // delete a dimension or value that a line still uses. Deleting a dimension cascades to its
    // values, but that delete too is refused while lines refer to them.
    static const std::vector<ForeignKey> keys = {
        {"annual_report_section_accounts", {"section_id"}, "annual_report_sections", {"id"}, "CASCADE"},
        {"partner_profit_shares", {"stakeholder_id"}, "stakeholders", {"id"}, "CASCADE"},
        {"mailbox_attachments", {"message_id"}, "mailbox_messages", {"id"}, "CASCADE"},
        {"mobile_captures", {"mailbox_message_id"}, "mailbox_messages", {"id"}, "CASCADE"},
        {"anomaly_dismissals", {"company_id", "transaction_id"}, "transactions", {"company_id", "id"}, "CASCADE"},
        {"relation_external_mappings", {"company_id", "relation_id"}, "relations", {"company_id", "id"}, "CASCADE"},
        {"analysis_values", {"company_id", "dimension_id"}, "analysis_dimensions", {"company_id", "id"}, "CASCADE"},
        {"transaction_line_analysis",
         {"company_id", "transaction_id"},
         "transactions",
         {"company_id", "id"},
         "CASCADE"},
        {"transaction_line_analysis",
         {"company_id", "dimension_id"},
         "analysis_dimensions",
         {"company_id", "id"},
         "NO ACTION"},
        {"transaction_line_analysis", {"company_id", "value_id"}, "analysis_values", {"company_id", "id"}, "NO ACTION"},
    };
    // The order of the entries is free, because the test sorts both sides before comparing them.
    return keys;
}

// Index columns in key order, "name DESC" for a descending one.
std::vector<std::string> index_columns(Database& db, const std::string& index) {
    // Collects one string per key column, in the same notation as ExpectedIndex::columns, so that
    // the result can be compared without further conversion.
    std::vector<std::string> out;
    // index_xinfo is used because index_info does not report the direction. It also returns the
    // columns SQLite appends to locate the table row, and key = 1 removes those; without it a
    // rowid index would gain an extra unnamed column. The name desc is quoted since it is an SQL
    // keyword. A key part without a column name, such as an expression, comes back as NULL and
    // becomes "<expr>". For idx_integration_runs_integration the result is "integration_id",
    // "started_at DESC".
    for (auto& row : db.query("SELECT name, \"desc\" FROM pragma_index_xinfo(" + Database::quote(index) +
                              ") WHERE key = 1 ORDER BY seqno"))
        out.push_back(row[0].value_or("<expr>") + (row[1] == "1" ? " DESC" : ""));
    // An unknown index name gives no rows in SQLite and therefore an empty vector here, which
    // shows up as a difference in the comparison and not as an error from this function.
    return out;
}

// Makes index conditions comparable however the migration wrapped its lines: "\n  status =\n
// 'active' " becomes "status = 'active'". It does not parse SQL, so letter case stays as written
// and white space inside a quoted literal is reduced as well.
std::string collapse_spaces(std::string_view text) {
    std::string out;
    // Remembers that white space was seen but not yet written. Writing it is put off until a
    // visible character follows, so white space at the end never reaches the result.
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            // While nothing has been written yet the flag stays false, which drops leading white
            // space. Later on, a run of any length sets the same flag again and so counts as a
            // single space.
            space = !out.empty();
            continue;
        }
        // The pending space must go out before the character that ends the run. For "a  b" the
        // output holds "a" when b arrives, then receives the space and then b.
        if (space) out.push_back(' ');
        // Cleared after each visible character; otherwise one gap would put a space in front of
        // all the characters that follow it.
        space = false;
        out.push_back(c);
    }
    // Empty input, or input of white space only, gives an empty string. That matches the empty
    // condition used in expected_indexes() for an index that is not partial.
    return out;
}

// The other tests in this file do not read failures_, so a statement that failed shows up there
// only as a missing or different schema object. When several tests fail together, the messages of
// this one are the place to start.
TEST_F(FeatureSchema, EveryStatementSucceedsOnAnEmptyDatabase) {
    // ADD_FAILURE does not stop the test, so a single run reports each recorded failure. With an
    // empty list the loop does nothing and the test passes.
    for (const auto& f : failures_) ADD_FAILURE() << f;
}

// Checks in one direction only: each expected table must exist with exactly its columns, while a
// table that exists but is not listed goes unreported here.
TEST_F(FeatureSchema, TablesHaveTheirColumnsInOrder) {
    // Read once before the loop, since the list of tables does not change while the test compares
    // columns.
    const auto tables = db_.tables();
    for (const auto& [table, columns] : expected_tables()) {
        // Adds the table name to any failure inside this pass of the loop. The column comparison
        // prints two lists of columns, which alone would not tell which table they belong to.
        SCOPED_TRACE(table);
        // A missing table ends the whole test at once, so tables later in the alphabet are not
        // checked in that run. Comparing the columns of a table that does not exist would only add
        // noise to the real message.
        ASSERT_TRUE(std::ranges::find(tables, table) != tables.end()) << "missing table";
        // Unlike the check before it, a mismatch here lets the loop go on, so one run shows the
        // differing tables together. The vectors are compared by position, so an extra, missing or
        // moved column fails just as a changed type or default does.
        EXPECT_EQ(db_.columns(table), columns);
    }
}

// Splits the indexes SQLite reports into those with a name given by a migration and those that
// stand for a UNIQUE constraint, then compares each group with its own golden list.
TEST_F(FeatureSchema, IndexesHaveTheirColumnsOrderAndCondition) {
    std::vector<ExpectedIndex> actual;
    // Has the same type as the golden map, so the two can be compared directly. Using a set for
    // the constraints removes any dependence on the order in which SQLite lists them.
    std::map<std::string, std::set<std::vector<std::string>>> uniques;
    for (const auto& [table, columns] : expected_tables()) {
        // Only tables named in expected_tables() are visited, so an index on some other table is
        // neither compared nor reported.
        for (const auto& idx : db_.indexes(table)) {
            // SQLite marks the origin of an index as c for CREATE INDEX, u for a UNIQUE constraint
            // and pk for a primary key. The pk case matches neither branch and is skipped, since
            // key positions are checked with the columns. The columns of a c index are read again
            // through index_columns() to get their direction, and its condition is normalised
            // before it is stored.
            if (idx.origin == "c")
                actual.push_back(
                    {idx.name, idx.table, index_columns(db_, idx.name), idx.unique, collapse_spaces(idx.where)});
            else if (idx.origin == "u")
                uniques[table].insert(idx.columns);
        }
    }
    // A copy, because the golden list is const and shared and the next steps sort it in place.
    auto expected = expected_indexes();
    // Both lists must be sorted by the same rule, since the vectors are compared position by
    // position. The order of the golden list follows the feature areas, and the actual one follows
    // table names, so unsorted they would not line up.
    auto by_name = [](const ExpectedIndex& a, const ExpectedIndex& b) { return a.name < b.name; };
    std::ranges::sort(expected, by_name);
    std::ranges::sort(actual, by_name);
    // One missing index moves the entries after it by one place, so the first difference reported
    // points to the name where the lists diverge. Look there first; the later entries may well be
    // correct.
    EXPECT_EQ(actual, expected);
    // The map gains a key only when a constraint is found, so a UNIQUE constraint on a table
    // absent from the golden map appears as an extra key and fails.
    EXPECT_EQ(uniques, expected_unique_constraints());
}

// Covers keys declared by the expected tables as children. A key in some other table that points
// at one of them is not read here.
TEST_F(FeatureSchema, ForeignKeysNameTheirParentsAndDeleteActions) {
    std::vector<ForeignKey> actual;
    for (const auto& [table, columns] : expected_tables())
        for (auto& fk : db_.foreign_keys(table)) actual.push_back(std::move(fk));
    auto expected = expected_foreign_keys();
    // Child table and parent table alone identify the present entries, and the child columns
    // separate two keys that might lead to the same parent. The sort is not stable, so if two keys
    // ever agreed in all three parts their order would be arbitrary and the comparison could fail
    // by chance; another field would then have to join the tie.
    auto order = [](const ForeignKey& a, const ForeignKey& b) {
        return std::tie(a.table, a.to_table, a.from) < std::tie(b.table, b.to_table, b.from);
    };
    // The order in which SQLite numbers the foreign keys of a table need not be the order in which
    // they are written here, so the actual list is sorted as well as the golden one.
    std::ranges::sort(actual, order);
    std::ranges::sort(expected, order);
    // An exact match of the two lists: a key that was dropped and a key that was added without an
    // entry in expected_foreign_keys() both fail.
    EXPECT_EQ(actual, expected);
}

// Compares trigger names and the tables they sit on, not what the triggers do; their SQL text is
// not looked at here.
TEST_F(FeatureSchema, TriggersAreExactlyTheCompanyTriggers) {
    std::set<std::string> expected;
    // The name follows from the table, so a case for table x expects trg_x_company_fk. Several
    // cases for one table fold into a single name in the set. A table used in trigger_cases() must
    // also be in expected_tables(), because triggers on other tables are skipped below and its
    // name would then be expected but never found.
    for (const auto& c : trigger_cases()) expected.insert("trg_" + c.table + "_company_fk");
    // The bank line a payout claimed is released when the payout's event is unlinked or deleted.
    const std::set<std::pair<std::string, std::string>> releases = {
        {"trg_payout_bank_lines_release_deleted", "integration_events"},
        {"trg_payout_bank_lines_release_unlinked", "integration_events"}};
    // Only the name goes into the expected set. The table half of the pair is needed further down,
    // where a release trigger is accepted only on the table it is paired with.
    for (const auto& [name, table] : releases) expected.insert(name);
    std::set<std::string> actual;
    for (const auto& t : db_.triggers()) {
        // The database holds triggers on tables outside this golden schema too; without this
        // filter they would count as unexpected.
        if (!expected_tables().contains(t.table)) continue;
        // Release triggers are exempt from the naming rule as a pair of name and table. The same
        // name on a different table is not exempt and fails the check that follows.
        if (!releases.contains({t.name, t.table})) {
            // Adds a message naming the table, which the comparison of the two sets at the end
            // cannot give. It also catches a trigger whose name was built from one table but which
            // was created on another.
            EXPECT_EQ(t.name, "trg_" + t.table + "_company_fk") << "unexpected trigger on " << t.table;
        }
        // Recorded even when the name was just rejected, so the final comparison shows the
        // complete set of names that exist on these tables.
        actual.insert(t.name);
    }
    // Catches what the loop cannot see: an expected trigger that does not exist leaves nothing to
    // visit, but its name is then missing from the actual set. A well-named trigger on a table
    // without a trigger case fails here as well, as an extra name.
    EXPECT_EQ(actual, expected);
    // Global rules have no company, and attachments have no company column at all.
    for (const char* table : {"account_suggestion_rules", "account_exclusion_rules", "mailbox_attachments"})
        EXPECT_EQ(db_.count(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '") +
                            table + "'"),
                  0)
            << table;
}

}  // namespace
