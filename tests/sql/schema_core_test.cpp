// Golden schema of the core tables: companies and the ledger, users and access, documents,
// templates, bank profiles and the audit log, plus the company triggers and the data changes
// that the early migration scripts make at every start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "schema_test_support.hpp"

namespace {

using schema_test::Column;
using schema_test::Database;
using schema_test::ForeignKey;
using schema_test::Index;

// Makes the third argument of col() readable in the tables below; leaving it out means the column
// accepts NULL.
constexpr bool NN = true;
// SQLite reports a default expression without the parentheses it is declared in, so DEFAULT
// (datetime('now')) is compared as this bare text.
constexpr const char* NOW = "datetime('now')";

// dflt is a pointer so that a column without a default (nullptr, giving nullopt) differs from one
// whose default is an empty string, written "''". pk is the 1-based place in the primary key, 0
// for a column outside it. For example, col("tax_ident", "TEXT") gives a nullable column with no
// default and pk 0.
Column col(std::string name, std::string type, bool not_null = false, const char* dflt = nullptr, int pk = 0) {
    return {std::move(name), std::move(type), not_null, dflt ? std::optional<std::string>(dflt) : std::nullopt, pk};
}

// What CoreTablesHaveTheirColumnsInOrder compares for one table: the whole column vector at once,
// so a moved, added or missing column fails as surely as a changed type.
struct TableExpectation {
    std::string name;
    std::vector<Column> columns;
};

// Every table of the core, users/access and documents/audit areas, columns in stored order.
const std::vector<TableExpectation>& core_tables() {
    // Defaults are SQL text as SQLite reports it, so a string keeps its quotes ("'NL'") and a
    // number has none ("0"). companies.id is a primary key yet not NOT NULL, because SQLite lets a
    // TEXT key of an ordinary table hold NULL unless it is declared otherwise. Key places need not
    // follow column order: in groups, id is the first column but the second part of the key. ALTER
    // TABLE adds columns at the end, so a column added by a later script belongs at the end of its
    // list here.
    static const std::vector<TableExpectation> tables = {
        {"companies",
         {col("id", "TEXT", false, nullptr, 1), col("name", "TEXT", NN),
          col("tax_registration_country", "TEXT", NN, "'NL'"), col("tax_ident", "TEXT"), col("street", "TEXT"),
          col("city", "TEXT"), col("postal_code", "TEXT"), col("country", "TEXT", NN, "'NL'"),
          col("created_at", "TEXT", NN, NOW), col("parent_company_id", "TEXT"), col("is_scenario", "INTEGER", NN, "0"),
          col("scenario_label", "TEXT"), col("scenario_note", "TEXT"), col("scenario_created_at", "TEXT"),
          col("scenario_created_by", "TEXT"), col("workflow_status", "TEXT", NN, "'active'"),
          col("workflow_status_at", "TEXT"), col("workflow_status_by", "TEXT"), col("workflow_note", "TEXT")}},
        {"relations",
         {col("company_id", "TEXT", NN, nullptr, 1),
          col("id", "TEXT", NN, nullptr, 2),
          col("name", "TEXT", NN),
          col("contact", "TEXT"),
          col("telephone", "TEXT"),
          col("fax", "TEXT"),
          col("email", "TEXT"),
          col("website", "TEXT"),
          col("commerce_nr", "TEXT"),
          col("tax_registration_country", "TEXT", NN, "'NL'"),
          col("tax_ident", "TEXT"),
          col("street_address_street", "TEXT", NN, "''"),
          col("street_address_city", "TEXT", NN, "''"),
          col("street_address_postal_code", "TEXT", NN, "''"),
          col("street_address_country", "TEXT", NN, "'NL'"),
          col("postal_address_street", "TEXT"),
          col("postal_address_city", "TEXT"),
          col("postal_address_postal_code", "TEXT"),
          col("postal_address_country", "TEXT"),
          col("created_at", "TEXT", NN, NOW),
          col("updated_at", "TEXT", NN, NOW)}},
        {"relation_bank_accounts",
         {col("company_id", "TEXT", NN, nullptr, 1), col("relation_id", "TEXT", NN, nullptr, 2),
          col("account_nr", "TEXT", NN, nullptr, 3), col("bank_id", "TEXT")}},
        {"ledger_accounts",
         {col("company_id", "TEXT", NN, nullptr, 1), col("id", "TEXT", NN, nullptr, 2), col("description", "TEXT", NN),
          col("account_type", "TEXT", NN), col("created_at", "TEXT", NN, NOW), col("updated_at", "TEXT", NN, NOW),
          col("category", "TEXT"), col("rgs_code", "TEXT")}},
        {"vat_codes",
         {col("company_id", "TEXT", NN, nullptr, 1), col("id", "TEXT", NN, nullptr, 2), col("description", "TEXT", NN),
          col("rate", "TEXT", NN, "'0'"), col("to_pay_account_id", "TEXT"), col("to_claim_account_id", "TEXT"),
          col("created_at", "TEXT", NN, NOW)}},
        {"vat_rate_periods",
         {col("id", "INTEGER", false, nullptr, 1), col("company_id", "TEXT", NN), col("vat_code_id", "TEXT", NN),
          col("rate", "TEXT", NN), col("valid_from", "TEXT", NN), col("valid_to", "TEXT"), col("description", "TEXT")}},
        {"vat_return_mappings",
         {col("company_id", "TEXT", NN, nullptr, 1), col("rubriek", "TEXT", NN, nullptr, 2),
          col("account_id", "TEXT", NN, nullptr, 3), col("description", "TEXT", NN, "''")}},
        {"ob_rubriek_mapping",
         {col("company_id", "TEXT", NN, nullptr, 1), col("rubriek", "TEXT", NN, nullptr, 2),
          col("account_id", "TEXT", NN, nullptr, 3), col("description", "TEXT", NN, "''")}},
        {"fiscal_years",
         {col("company_id", "TEXT", NN, nullptr, 1), col("year", "INTEGER", NN, nullptr, 2),
          col("start_date", "TEXT", NN), col("end_date", "TEXT", NN), col("closed", "INTEGER", NN, "0"),
          col("created_at", "TEXT", NN, NOW)}},
        {"fiscal_periods",
         {col("company_id", "TEXT", NN, nullptr, 1), col("fiscal_year", "INTEGER", NN, nullptr, 2),
          col("period_number", "INTEGER", NN, nullptr, 3), col("description", "TEXT", NN),
          col("start_date", "TEXT", NN), col("end_date", "TEXT", NN), col("status", "TEXT", NN, "'Open'")}},
        {"journals",
         {col("company_id", "TEXT", NN, nullptr, 1), col("id", "TEXT", NN, nullptr, 2), col("description", "TEXT", NN),
          col("journal_type", "TEXT", NN), col("created_at", "TEXT", NN, NOW)}},
        {"transactions",
         {col("company_id", "TEXT", NN, nullptr, 1), col("id", "INTEGER", NN, nullptr, 2),
          col("journal_id", "TEXT", NN), col("description", "TEXT", NN), col("period_number", "INTEGER", NN),
          col("fiscal_year", "INTEGER", NN), col("date", "TEXT", NN), col("created_at", "TEXT", NN, NOW),
          col("updated_at", "TEXT", NN, NOW), col("currency", "TEXT", NN, "'EUR'"), col("exchange_rate", "TEXT"),
          col("reverses_id", "INTEGER"), col("review_status", "TEXT", NN, "'open'"), col("review_note", "TEXT"),
          col("reviewed_at", "TEXT"), col("reviewed_by", "TEXT"), col("is_posted", "INTEGER", NN, "1"),
          col("is_private", "INTEGER", NN, "0")}},
        {"transaction_lines",
         {col("company_id", "TEXT", NN, nullptr, 1), col("transaction_id", "INTEGER", NN, nullptr, 2),
          col("line_nr", "INTEGER", NN, nullptr, 3), col("account_id", "TEXT", NN), col("doc_ref", "TEXT"),
          col("effective_date", "TEXT", NN), col("description", "TEXT", NN), col("amount", "TEXT", NN),
          col("debit_credit", "TEXT", NN), col("relation_id", "TEXT"), col("invoice_ref", "TEXT"),
          col("base_amount", "TEXT"), col("foreign_currency", "TEXT"), col("foreign_amount", "TEXT")}},
        {"sequences",
         {col("company_id", "TEXT", NN, nullptr, 1), col("name", "TEXT", NN, nullptr, 2),
          col("value", "INTEGER", NN, "0")}},
        {"settings",
         {col("company_id", "TEXT", NN, nullptr, 1), col("key", "TEXT", NN, nullptr, 2), col("value", "TEXT", NN),
          col("description", "TEXT")}},
        {"currencies",
         {col("code", "TEXT", false, nullptr, 1), col("name", "TEXT", NN), col("symbol", "TEXT", NN, "''"),
          col("decimals", "INTEGER", NN, "2"), col("active", "INTEGER", NN, "1")}},
        {"exchange_rates",
         {col("id", "INTEGER", false, nullptr, 1), col("from_currency", "TEXT", NN),
          col("to_currency", "TEXT", NN, "'EUR'"), col("rate", "TEXT", NN), col("date", "TEXT", NN)}},
        // Users and access.
        {"users",
         {col("id", "TEXT", false, nullptr, 1), col("username", "TEXT", NN), col("password_hash", "TEXT", NN),
          col("display_name", "TEXT", NN), col("role", "TEXT", NN), col("active", "INTEGER", NN, "1"),
          col("created_at", "TEXT", NN, NOW), col("failed_login_attempts", "INTEGER", NN, "0"),
          col("locked_until", "TEXT"), col("email", "TEXT"), col("totp_secret", "TEXT"),
          col("totp_enabled", "INTEGER", NN, "0"), col("locale", "TEXT", NN, "'nl-NL'"),
          col("totp_last_step", "INTEGER"), col("totp_pending_secret", "TEXT")}},
        {"user_companies", {col("user_id", "TEXT", NN, nullptr, 1), col("company_id", "TEXT", NN, nullptr, 2)}},
        {"sessions",
         {col("id", "TEXT", false, nullptr, 1), col("user_id", "TEXT", NN), col("created_at", "TEXT", NN, NOW),
          col("expires_at", "TEXT", NN), col("verified", "INTEGER", NN, "1")}},
        {"api_keys",
         {col("id", "TEXT", false, nullptr, 1), col("name", "TEXT", NN), col("key_hash", "TEXT", NN),
          col("user_id", "TEXT", NN), col("company_id", "TEXT", NN), col("active", "INTEGER", NN, "1"),
          col("created_at", "TEXT", NN, NOW), col("key_prefix", "TEXT")}},
        {"password_reset_tokens",
         {col("token", "TEXT", false, nullptr, 1), col("user_id", "TEXT", NN), col("expires_at", "TEXT", NN),
          col("used", "INTEGER", NN, "0"), col("created_at", "TEXT", NN, NOW)}},
        {"oauth_providers",
         {col("id", "TEXT", false, nullptr, 1), col("name", "TEXT", NN), col("enabled", "INTEGER", NN, "0"),
          col("issuer_url", "TEXT", NN), col("client_id", "TEXT", NN), col("client_secret", "TEXT", NN),
          col("scopes", "TEXT", NN, "'openid email profile'"), col("auto_create_users", "INTEGER", NN, "0"),
          col("default_role", "TEXT", NN, "'Boekhouder'"), col("created_at", "TEXT", NN, NOW)}},
        {"oauth_user_links",
         {col("provider_id", "TEXT", NN, nullptr, 1), col("subject", "TEXT", NN, nullptr, 2),
          col("user_id", "TEXT", NN), col("email", "TEXT"), col("linked_at", "TEXT", NN, NOW)}},
        {"permissions",
         {col("key", "TEXT", NN, nullptr, 1), col("namespace", "TEXT", NN), col("description", "TEXT", NN, "''")}},
        {"groups",
         {col("id", "TEXT", NN, nullptr, 2), col("company_id", "TEXT", NN, nullptr, 1), col("name", "TEXT", NN),
          col("description", "TEXT", NN, "''"), col("is_system", "INTEGER", NN, "0"),
          col("created_at", "TEXT", NN, NOW), col("updated_at", "TEXT", NN, NOW)}},
        {"group_permissions",
         {col("company_id", "TEXT", NN, nullptr, 1), col("group_id", "TEXT", NN, nullptr, 2),
          col("permission_key", "TEXT", NN, nullptr, 3)}},
        {"user_groups",
         {col("company_id", "TEXT", NN, nullptr, 1), col("user_id", "TEXT", NN, nullptr, 2),
          col("group_id", "TEXT", NN, nullptr, 3), col("assigned_at", "TEXT", NN, NOW)}},
        {"user_invites",
         {col("token", "TEXT", false, nullptr, 1), col("company_id", "TEXT", NN), col("email", "TEXT", NN),
          col("display_name", "TEXT", NN), col("group_ids_json", "TEXT", NN, "'[]'"), col("invited_by", "TEXT"),
          col("expires_at", "TEXT", NN), col("used_at", "TEXT"), col("created_at", "TEXT", NN, NOW)}},
        // Documents, templates, bank profiles and the audit log.
        {"documents",
         {col("id", "TEXT", false, nullptr, 1), col("company_id", "TEXT", NN), col("transaction_id", "INTEGER"),
          col("filename", "TEXT", NN), col("mime_type", "TEXT", NN), col("size_bytes", "INTEGER", NN),
          col("data", "BLOB", NN), col("uploaded_at", "TEXT", NN, NOW), col("uploaded_by", "TEXT"),
          col("storage_path", "TEXT")}},
        {"booking_templates",
         {col("id", "TEXT", false, nullptr, 1), col("company_id", "TEXT", NN), col("name", "TEXT", NN),
          col("description", "TEXT"), col("journal_id", "TEXT", NN), col("lines", "TEXT", NN),
          col("is_recurring", "INTEGER", NN, "0"), col("recurrence_interval", "TEXT"), col("last_used", "TEXT"),
          col("created_at", "TEXT", NN, NOW), col("relation_id", "TEXT"), col("match_iban", "TEXT"),
          col("match_name_contains", "TEXT"), col("next_run_date", "TEXT"), col("last_run_date", "TEXT"),
          col("recurring_day", "INTEGER", false, "1")}},
        {"bank_profiles",
         {col("id", "TEXT", false, nullptr, 1), col("name", "TEXT", NN), col("description", "TEXT"),
          col("delimiter", "TEXT", NN, "','"), col("has_header", "INTEGER", NN, "1"),
          col("date_column", "INTEGER", NN, "0"), col("date_format", "TEXT", NN, "'%Y-%m-%d'"),
          col("amount_column", "INTEGER", NN, "1"), col("description_column", "INTEGER", NN, "2"),
          col("counterparty_name_column", "INTEGER"), col("counterparty_iban_column", "INTEGER"),
          col("reference_column", "INTEGER"), col("amount_is_signed", "INTEGER", NN, "1"),
          col("credit_debit_column", "INTEGER"), col("is_builtin", "INTEGER", NN, "0"),
          col("created_at", "TEXT", NN, NOW)}},
        {"audit_log",
         {col("id", "INTEGER", false, nullptr, 1), col("company_id", "TEXT", NN), col("timestamp", "TEXT", NN, NOW),
          col("user_id", "TEXT"), col("action", "TEXT", NN), col("entity_type", "TEXT", NN),
          col("entity_id", "TEXT", NN), col("details", "TEXT"), col("ip_address", "TEXT"), col("prev_hash", "TEXT"),
          col("row_hash", "TEXT")}},
    };
    return tables;
}

// Filter for the index, unique and foreign key tests: they see the whole database but judge only
// these tables. A table added to core_tables() therefore also needs its indexes, constraints and
// keys in the lists below, or those tests fail.
std::set<std::string> core_table_names() {
    std::set<std::string> names;
    for (const auto& t : core_tables()) names.insert(t.name);
    return names;
}

// Explicitly created indexes of the core tables (partial conditions as written in the scripts).
const std::vector<Index>& core_indexes() {
    // The fields are name, table, columns, unique, partial condition and origin. An empty
    // condition means the index covers all rows, and "c" is SQLite's mark for an index made by
    // CREATE INDEX. Column order counts: {"company_id", "date"} and {"date", "company_id"} are
    // different indexes. Entries can stand in any order, because CoreIndexesMatch sorts this list
    // before comparing. A condition must match exactly, spaces included, for it is not stripped as
    // the CHECK texts are.
    static const std::vector<Index> indexes = {
        {"idx_companies_parent", "companies", {"parent_company_id"}, false, "parent_company_id IS NOT NULL", "c"},
        {"idx_companies_workflow_status", "companies", {"workflow_status"}, false, "", "c"},
        {"idx_relations_name", "relations", {"company_id", "name"}, false, "", "c"},
        {"idx_ledger_type", "ledger_accounts", {"company_id", "account_type"}, false, "", "c"},
        {"idx_ledger_category", "ledger_accounts", {"company_id", "category"}, false, "", "c"},
        {"idx_vat_rate_periods", "vat_rate_periods", {"company_id", "vat_code_id", "valid_from"}, false, "", "c"},
        {"idx_transactions_period", "transactions", {"company_id", "fiscal_year", "period_number"}, false, "", "c"},
        {"idx_transactions_period_date",
         "transactions",
         {"company_id", "fiscal_year", "period_number", "is_posted", "date"},
         false,
         "",
         "c"},
        {"idx_transactions_date", "transactions", {"company_id", "date"}, false, "", "c"},
        {"idx_transactions_journal_year", "transactions", {"company_id", "journal_id", "fiscal_year"}, false, "", "c"},
        {"idx_transactions_reverses",
         "transactions",
         {"company_id", "reverses_id"},
         false,
         "reverses_id IS NOT NULL",
         "c"},
        {"idx_transactions_review_status", "transactions", {"company_id", "review_status"}, false, "", "c"},
        {"idx_transactions_private", "transactions", {"company_id", "is_private"}, false, "is_private = 1", "c"},
        {"idx_transactions_unposted", "transactions", {"company_id", "fiscal_year"}, false, "is_posted = 0", "c"},
        {"idx_transactions_year_posted",
         "transactions",
         {"company_id", "fiscal_year", "is_posted", "id", "date", "period_number"},
         false,
         "",
         "c"},
        {"idx_transactions_year_id", "transactions", {"company_id", "fiscal_year", "id"}, false, "", "c"},
        {"idx_transactions_year_date", "transactions", {"company_id", "fiscal_year", "date"}, false, "", "c"},
        {"idx_transactions_items",
         "transactions",
         {"company_id", "id", "is_posted", "currency", "fiscal_year", "period_number"},
         false,
         "",
         "c"},
        {"idx_transaction_lines_account", "transaction_lines", {"company_id", "account_id"}, false, "", "c"},
        {"idx_transaction_lines_relation", "transaction_lines", {"company_id", "relation_id"}, false, "", "c"},
        {"idx_transaction_lines_date", "transaction_lines", {"company_id", "effective_date"}, false, "", "c"},
        {"idx_transaction_lines_doc_ref",
         "transaction_lines",
         {"company_id", "doc_ref"},
         false,
         "doc_ref IS NOT NULL",
         "c"},
        {"idx_transaction_lines_invoices",
         "transaction_lines",
         {"company_id", "account_id", "relation_id", "invoice_ref", "debit_credit", "transaction_id", "amount",
          "base_amount", "foreign_currency", "foreign_amount"},
         false,
         "invoice_ref IS NOT NULL AND invoice_ref <> ''",
         "c"},
        {"idx_tl_relation_invoice",
         "transaction_lines",
         {"company_id", "relation_id", "invoice_ref"},
         false,
         "invoice_ref IS NOT NULL",
         "c"},
        {"idx_exchange_rates_lookup", "exchange_rates", {"from_currency", "to_currency", "date"}, false, "", "c"},
        {"idx_sessions_expires", "sessions", {"expires_at"}, false, "", "c"},
        {"idx_api_keys_prefix", "api_keys", {"key_prefix"}, false, "key_prefix IS NOT NULL", "c"},
        {"idx_group_permissions_group", "group_permissions", {"company_id", "group_id"}, false, "", "c"},
        {"idx_user_groups_user", "user_groups", {"company_id", "user_id"}, false, "", "c"},
        {"idx_user_groups_user_id", "user_groups", {"user_id"}, false, "", "c"},
        {"idx_api_keys_key_hash", "api_keys", {"key_hash"}, false, "", "c"},
        {"idx_user_invites_email", "user_invites", {"email"}, false, "", "c"},
        {"idx_documents_tx", "documents", {"company_id", "transaction_id"}, false, "", "c"},
        {"idx_documents_day_sizes",
         "documents",
         {"company_id", "uploaded_at", "uploaded_by", "size_bytes"},
         false,
         "",
         "c"},
        {"idx_templates_relation", "booking_templates", {"company_id", "relation_id"}, false, "", "c"},
        {"idx_templates_iban", "booking_templates", {"company_id", "match_iban"}, false, "", "c"},
        {"idx_audit_timestamp", "audit_log", {"company_id", "timestamp"}, false, "", "c"},
        {"idx_audit_entity", "audit_log", {"company_id", "entity_type", "entity_id"}, false, "", "c"},
    };
    return indexes;
}

// Identified by table and columns alone, because the index behind a UNIQUE constraint gets a
// generated name that says nothing useful in a comparison.
struct UniqueConstraint {
    std::string table;
    std::vector<std::string> columns;
    // Orders by table, then by columns, for the std::sort in CoreUniqueConstraintsMatch.
    bool operator<(const UniqueConstraint& o) const { return std::tie(table, columns) < std::tie(o.table, o.columns); }
    bool operator==(const UniqueConstraint&) const = default;
};

// UNIQUE constraints declared in the table definitions (besides the primary keys).
const std::vector<UniqueConstraint>& core_unique_constraints() {
    // Must be kept sorted by table and then columns: the test sorts what it finds in the database
    // but not this list. A new constraint on companies, for instance, would go before
    // exchange_rates.
    static const std::vector<UniqueConstraint> constraints = {
        {"exchange_rates", {"from_currency", "to_currency", "date"}},
        {"groups", {"company_id", "name"}},
        {"users", {"username"}},
    };
    return constraints;
}

const std::vector<ForeignKey>& core_foreign_keys() {
    // Compared without sorting on either side, so the entries must stand in the order in which
    // foreign_keys() returns them, which is by table name here. Few relations are listed because
    // few are declared: transactions, for example, has no key to journals, so a booking can name a
    // journal that does not exist. The company of a row is checked by triggers instead, see
    // company_triggers().
    static const std::vector<ForeignKey> keys = {
        {"api_keys", {"user_id"}, "users", {"id"}, "CASCADE"},
        {"oauth_user_links", {"user_id"}, "users", {"id"}, "CASCADE"},
        {"password_reset_tokens", {"user_id"}, "users", {"id"}, "CASCADE"},
        {"relation_bank_accounts", {"company_id", "relation_id"}, "relations", {"company_id", "id"}, "CASCADE"},
        {"sessions", {"user_id"}, "users", {"id"}, "CASCADE"},
        {"transaction_lines", {"company_id", "transaction_id"}, "transactions", {"company_id", "id"}, "CASCADE"},
        {"user_companies", {"user_id"}, "users", {"id"}, "CASCADE"},
        {"vat_rate_periods", {"company_id", "vat_code_id"}, "vat_codes", {"company_id", "id"}, "CASCADE"},
    };
    return keys;
}

// CHECK constraints, compared with white space removed from both sides.
const std::vector<std::pair<std::string, std::string>>& core_checks() {
    // Pairs of table and CHECK text; a table with several checks, such as transactions, has one
    // pair for each. The order of the values inside an IN list counts, since the text is searched
    // for as it stands. A check that is in the database but not here goes unnoticed: the test
    // looks for these texts and does not count them.
    static const std::vector<std::pair<std::string, std::string>> checks = {
        {"companies",
         "CHECK (workflow_status IN ('active', 'intake', 'awaiting_data', 'in_progress', 'ready_for_review', "
         "'approved', 'submitted', 'closed'))"},
        {"ledger_accounts", "CHECK (account_type IN ('Balance', 'ProfitLoss'))"},
        {"fiscal_periods", "CHECK (status IN ('Open', 'Closed'))"},
        {"journals", "CHECK (journal_type IN ('Opening', 'Purchase', 'Sales', 'Bank', 'Cash', 'Memorial'))"},
        {"transactions", "CHECK (review_status IN ('open', 'question', 'approved'))"},
        {"transactions", "CHECK (is_posted IN (0, 1))"},
        {"transactions", "CHECK (is_private IN (0, 1))"},
        {"transaction_lines", "CHECK (debit_credit IN ('Debit', 'Credit'))"},
        {"users", "CHECK (role IN ('Admin', 'Boekhouder', 'Readonly', 'Api'))"},
        {"groups", "CHECK (is_system IN (0, 1))"},
    };
    return checks;
}

// Lets a text in this file match SQL that is laid out over several lines. It also removes the
// blanks inside string literals, so both sides of a comparison must go through it, and it cannot
// prove the exact wording of a message.
std::string without_space(std::string_view s) {
    std::string out;
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // may give for bytes above 127 in UTF-8 text.
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
    return out;
}

// Standard refuses a company that does not exist. NullableCompany does too but steps aside for
// NULL, so that the column's own NOT NULL constraint answers. Missing refuses with another text,
// 'company_id_missing'. CompanyTriggersHaveTheirForm picks the two special tables by name, so a
// further table with a special form needs a branch there as well as its entry in the list.
enum class Form { Standard, NullableCompany, Missing };

// One expected trigger; its name is not stored but built from the table name wherever it is
// needed.
struct CompanyTrigger {
    std::string table;
    Form form;
};

// The company trigger of every per-company table ("trg_<table>_company_fk").
const std::vector<CompanyTrigger>& company_triggers() {
    // Reaches beyond the core tables to the feature areas, since the trigger test compares the
    // triggers of the whole database. A table with such a trigger that is not listed fails that
    // test, as does a listed one without it. vat_rate_periods is left out on purpose: it has no
    // company trigger, and its foreign key to vat_codes does that work.
    static const std::vector<CompanyTrigger> triggers = {
        {"transactions", Form::Standard},
        {"transaction_lines", Form::Standard},
        {"relations", Form::Standard},
        {"ledger_accounts", Form::Standard},
        {"journals", Form::Standard},
        {"fiscal_periods", Form::Standard},
        {"fiscal_years", Form::Standard},
        {"vat_codes", Form::Standard},
        {"booking_templates", Form::Standard},
        {"budgets", Form::Standard},
        {"currency_revaluations", Form::Standard},
        {"booking_counts", Form::Standard},
        {"ledger_totals", Form::Standard},
        {"ledger_totals_kept", Form::Standard},
        {"payout_bank_lines", Form::Standard},
        {"documents", Form::Standard},
        {"audit_log", Form::NullableCompany},
        {"annual_report_sections", Form::Standard},
        {"annual_report_section_accounts", Form::Standard},
        {"annual_report_texts", Form::Standard},
        {"api_keys", Form::Standard},
        {"fixed_assets", Form::Standard},
        {"mailbox_messages", Form::Standard},
        {"margin_goods", Form::Standard},
        {"margin_period_totals", Form::Standard},
        {"ocr_supplier_rules", Form::Standard},
        {"partner_profit_shares", Form::Standard},
        {"relation_bank_accounts", Form::Standard},
        {"stakeholders", Form::Standard},
        {"mailbox_filters", Form::Standard},
        {"bank_staging_lines", Form::Standard},
        {"vat_return_status", Form::Standard},
        {"user_recap_state", Form::Standard},
        {"anomaly_dismissals", Form::Standard},
        {"year_end_checklist", Form::Standard},
        {"mobile_captures", Form::Standard},
        {"time_entries", Form::Standard},
        {"integrations", Form::Standard},
        {"integration_events", Form::Standard},
        {"integration_runs", Form::Standard},
        {"relation_external_mappings", Form::Standard},
        {"psd2_consents", Form::Standard},
        {"analysis_dimensions", Form::Standard},
        {"analysis_values", Form::Standard},
        {"transaction_line_analysis", Form::Standard},
        {"saved_reports", Form::Standard},
        {"approval_rules", Form::Standard},
        {"approval_requests", Form::Standard},
        {"groups", Form::Standard},
        {"pending_changes", Form::Standard},
        {"user_invites", Form::Standard},
        {"transaction_questions", Form::Standard},
        {"transaction_question_threads", Form::Standard},
        {"bank_match_rules", Form::Missing},
        {"settings", Form::Standard},
        {"sequences", Form::Standard},
        {"user_companies", Form::Standard},
        {"user_groups", Form::Standard},
        {"group_permissions", Form::Standard},
        {"vat_return_mappings", Form::Standard},
        {"ob_rubriek_mapping", Form::Standard},
        {"webshop_drafts", Form::Standard},
    };
    return triggers;
}

// The exact text raised by the triggers of all listed tables except bank_match_rules. Tests
// compare it in full, so a changed word in a script shows up here.
constexpr const char* unknown_company = "company_id does not reference an existing company";

// Builds the database once for the whole suite, because running all scripts for each test would be
// slow work for the same result. The tests of this fixture only read from it; one that wrote would
// change what the others see, in whatever order they run. Tests that insert or replay make a
// database of their own instead.
class CoreSchema : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<schema_test::Failure> failures;
        // Failed statements are collected instead of being reported here, so that
        // FirstRunReportsNoFailure can show them as a test result of its own.
        db_ = new Database(schema_test::fresh_database(&failures));
        failures_ = new std::vector<schema_test::Failure>(std::move(failures));
    }
    static void TearDownTestSuite() {
        // The pointers are cleared after the delete so that a repeated run of the suite in the
        // same process starts from null.
        delete db_;
        delete failures_;
        db_ = nullptr;
        failures_ = nullptr;
    }
    static Database* db_;
    static std::vector<schema_test::Failure>* failures_;
};

Database* CoreSchema::db_ = nullptr;
std::vector<schema_test::Failure>* CoreSchema::failures_ = nullptr;

TEST_F(CoreSchema, FirstRunReportsNoFailure) {
    // One failure for each statement that did not run, so a single run of the test shows them all.
    for (const auto& f : *failures_) ADD_FAILURE() << f;
}

TEST_F(CoreSchema, CoreTablesHaveTheirColumnsInOrder) {
    const auto present = db_->tables();
    for (const auto& table : core_tables()) {
        SCOPED_TRACE(table.name);
        // A missing table ends the whole test, since comparing its columns would only add noise.
        // Wrong columns are merely recorded, and the loop goes on to the next table.
        ASSERT_TRUE(std::find(present.begin(), present.end(), table.name) != present.end()) << "missing table";
        EXPECT_EQ(db_->columns(table.name), table.columns);
    }
}

TEST_F(CoreSchema, EveryTableBelongsToAKnownArea) {
    // The core tables above plus those of the feature areas; nothing more, nothing less.
    std::set<std::string> expected = core_table_names();
    // Tables of the feature areas, by name only: their columns are not compared in this file. A
    // new table has to be entered here or in core_tables(), otherwise the comparison below fails.
    for (const char* name : {"annual_report_sections",
                             "annual_report_section_accounts",
                             "annual_report_texts",
                             "stakeholders",
                             "partner_profit_shares",
                             "fixed_assets",
                             "account_suggestion_rules",
                             "account_exclusion_rules",
                             "mailbox_messages",
                             "mailbox_attachments",
                             "mailbox_filters",
                             "mobile_captures",
                             "ocr_supplier_rules",
                             "bank_staging_lines",
                             "bank_match_rules",
                             "margin_goods",
                             "margin_period_totals",
                             "vat_return_status",
                             "year_end_checklist",
                             "anomaly_dismissals",
                             "user_recap_state",
                             "transaction_questions",
                             "transaction_question_threads",
                             "integrations",
                             "integration_events",
                             "integration_runs",
                             "relation_external_mappings",
                             "psd2_consents",
                             "analysis_dimensions",
                             "analysis_values",
                             "transaction_line_analysis",
                             "budgets",
                             "time_entries",
                             "saved_reports",
                             "approval_rules",
                             "approval_requests",
                             "pending_changes",
                             "currency_revaluations",
                             "booking_counts",
                             "ledger_totals",
                             "ledger_totals_kept",
                             "ledger_books_open",
                             "payout_bank_lines",
                             "access_generation",
                             "webshop_drafts"})
        expected.insert(name);
    // 33 core tables plus the 45 named above. As a set drops duplicates silently, the number also
    // catches a name that was entered twice or stands in both lists.
    EXPECT_EQ(expected.size(), 78u);
    const auto present = db_->tables();
    // Copied into a set, so the order in which the database lists its tables does not matter.
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), expected);
}

TEST_F(CoreSchema, CoreIndexesMatch) {
    const auto names = core_table_names();
    std::vector<Index> actual;
    // Origin "c" leaves out the indexes that SQLite makes by itself for primary keys and UNIQUE
    // constraints; the latter have their own test. The order of indexes() is kept as it comes.
    for (auto& idx : db_->indexes())
        if (idx.origin == "c" && names.contains(idx.table)) actual.push_back(idx);
    std::vector<Index> expected = core_indexes();
    // Brings the expected list into the order of the actual one, by table and then name. Only this
    // side is sorted, so the comparison relies on indexes() returning that same order.
    std::sort(expected.begin(), expected.end(),
              [](const Index& a, const Index& b) { return std::tie(a.table, a.name) < std::tie(b.table, b.name); });
    EXPECT_EQ(actual, expected);
}

TEST_F(CoreSchema, CoreUniqueConstraintsMatch) {
    const auto names = core_table_names();
    std::vector<UniqueConstraint> actual;
    for (auto& idx : db_->indexes()) {
        // Origin "u" marks the index SQLite makes for a UNIQUE constraint. An index made by CREATE
        // UNIQUE INDEX has origin "c" and would belong in core_indexes() instead.
        if (idx.origin == "u" && names.contains(idx.table)) {
            EXPECT_TRUE(idx.unique) << idx;
            actual.push_back({idx.table, idx.columns});
        }
    }
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, core_unique_constraints());
}

TEST_F(CoreSchema, CoreForeignKeysMatch) {
    const auto names = core_table_names();
    std::vector<ForeignKey> actual;
    // Selected by the table that holds the key, not by the one it points to, so a feature table
    // that refers to users or relations is not expected in the list.
    for (auto& fk : db_->foreign_keys())
        if (names.contains(fk.table)) actual.push_back(fk);
    EXPECT_EQ(actual, core_foreign_keys());
}

TEST_F(CoreSchema, CoreCheckConstraintsAreDeclared) {
    for (const auto& [table, check] : core_checks()) {
        const auto sql = without_space(
            db_->scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = " + Database::quote(table)));
        EXPECT_NE(sql.find(without_space(check)), std::string::npos) << table << ": " << check;
    }
}

TEST_F(CoreSchema, TriggersAreTheCompanyTriggersTheAuditGuardsAndTheBookingCounts) {
    // Both sides become sets of pairs, so one comparison finds missing triggers, unexpected ones
    // and any that sit on the wrong table, without regard to order. Besides the 62 company
    // triggers it expects 39 others, 101 in all.
    std::set<std::pair<std::string, std::string>> expected;  // (name, table)
    for (const auto& t : company_triggers()) expected.insert({"trg_" + t.table + "_company_fk", t.table});
    expected.insert({"trg_audit_log_no_update", "audit_log"});
    expected.insert({"trg_audit_log_no_delete", "audit_log"});
    for (const char* kept :
         {"trg_transactions_count_insert", "trg_transactions_count_delete", "trg_transactions_count_move"}) {
        expected.insert({kept, "transactions"});
    }
    // A change of lines the writer did not keep the per-period totals for takes them out of use.
    for (const char* guard :
         {"trg_ledger_totals_line_insert", "trg_ledger_totals_line_delete", "trg_ledger_totals_line_update"}) {
        expected.insert({guard, "transaction_lines"});
    }
    expected.insert({"trg_ledger_totals_booking_delete", "transactions"});
    expected.insert({"trg_ledger_totals_booking_update", "transactions"});
    // A payout's bank line is released when its event is deleted or unlinked.
    expected.insert({"trg_payout_bank_lines_release_deleted", "integration_events"});
    expected.insert({"trg_payout_bank_lines_release_unlinked", "integration_events"});
    // Every write to what a caller is judged by, and to the companies whose existence is kept
    // under it, moves the access generation.
    for (const char* table : {"users", "sessions", "api_keys", "user_companies", "permissions", "groups",
                              "group_permissions", "user_groups", "companies"}) {
        // Three triggers for each of the nine tables, 27 in total, such as
        // trg_users_access_insert. Leaving out one event would let that kind of change pass
        // without moving the access generation.
        for (const char* event : {"insert", "update", "delete"}) {
            expected.insert({std::string("trg_") + table + "_access_" + event, table});
        }
    }
    // Guards the list itself: a table entered twice would vanish in the set above, but not in this
    // count.
    EXPECT_EQ(company_triggers().size(), 62u);

    std::set<std::pair<std::string, std::string>> actual;
    for (const auto& t : db_->triggers()) actual.insert({t.name, t.table});
    EXPECT_EQ(actual, expected);
}

TEST_F(CoreSchema, CompanyTriggersHaveTheirForm) {
    for (const auto& t : db_->triggers()) {
        // Tells the company triggers from the rest by the end of their name; the test above has
        // already fixed which names exist.
        if (!t.name.ends_with("_company_fk")) continue;
        SCOPED_TRACE(t.name);
        const auto sql = without_space(t.sql);
        // BEFORE matters: the trigger must answer ahead of the table's own constraints, or an
        // unknown company would be reported as some missing column.
        EXPECT_NE(sql.find(without_space("BEFORE INSERT ON " + t.table)), std::string::npos);
        // This table's trigger has no WHEN clause. The condition sits in the SELECT, so RAISE is
        // reached only when the subquery finds no company.
        if (t.table == "bank_match_rules") {
            EXPECT_NE(sql.find(without_space("SELECT RAISE(ABORT, 'company_id_missing') WHERE NOT EXISTS "
                                             "(SELECT 1 FROM companies WHERE id = NEW.company_id)")),
                      std::string::npos);
            // Searches in capitals only, so it relies on the scripts writing their keywords that
            // way.
            EXPECT_EQ(sql.find("WHEN"), std::string::npos);
        } else {
            // The subquery gives 1 for a known company and NULL when no row matches, so IS NULL is
            // true exactly when the company does not exist. For a NULL company id no row matches
            // either; the extra test in audit_log keeps the trigger from firing in that case.
            const std::string when = t.table == "audit_log"
                                         ? "WHEN NEW.company_id IS NOT NULL AND (SELECT 1 FROM companies WHERE id = "
                                           "NEW.company_id) IS NULL"
                                         : "WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL";
            // BEGIN is part of the searched text to show that the condition ends there; a further
            // AND in the script would make the search fail. For the other tables the WHEN stands
            // directly before the subquery, so one that also tested for NULL would not match.
            EXPECT_NE(sql.find(without_space(when + " BEGIN")), std::string::npos);
            EXPECT_NE(sql.find(without_space(std::string("SELECT RAISE(ABORT, '") + unknown_company + "');")),
                      std::string::npos);
        }
    }
}

// Each company trigger refuses an unknown company with its exact text, before any NOT NULL
// check, and lets a known company through to the table's own constraints.
TEST(CompanyTriggers, RefuseUnknownCompanyWithExactText) {
    // A database of its own, as the inserts below may leave rows behind.
    Database db = schema_test::fresh_database();
    db.exec_or_throw("INSERT INTO companies (id, name) VALUES ('acme', 'Acme')");
    for (const auto& t : company_triggers()) {
        SCOPED_TRACE(t.table);
        const std::string expected = t.form == Form::Missing ? "company_id_missing" : unknown_company;
        const auto before = db.count("SELECT COUNT(*) FROM " + t.table);
        // Gives nothing but the company, so in most tables other required columns are missing too.
        // That the trigger's text comes back, and not a NOT NULL error, shows that the trigger is
        // asked first.
        EXPECT_EQ(db.try_exec("INSERT INTO " + t.table + " (company_id) VALUES ('no-such-company')"), expected);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM " + t.table), before);
        const auto known = db.try_exec("INSERT INTO " + t.table + " (company_id) VALUES ('acme')");
        // With a known company the insert may succeed, where the other columns have defaults or
        // accept NULL, or fail on the table's own constraints. Both are fine; only the trigger's
        // text would be wrong.
        if (known) {
            EXPECT_NE(*known, expected);
        }
    }
}

TEST(CompanyTriggers, EdgeCasesOfTheGuard) {
    Database db = schema_test::fresh_database();
    db.exec_or_throw("INSERT INTO companies (id, name) VALUES ('a', 'A'), ('b', 'B')");

    // A journal for an unknown company is refused until the company exists.
    const std::string journal =
        "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('c', 'M', 'Memoriaal', 'Memorial')";
    // The same statement is run before and after company 'c' is added, so nothing but the missing
    // company can explain the refusal.
    EXPECT_EQ(db.try_exec(journal), unknown_company);
    db.exec_or_throw("INSERT INTO companies (id, name) VALUES ('c', 'C')");
    EXPECT_EQ(db.try_exec(journal), std::nullopt);

    // OR IGNORE does not turn the refusal into a skipped row.
    EXPECT_EQ(db.try_exec("INSERT OR IGNORE INTO settings (company_id, key, value) VALUES ('x', 'k', 'v')"),
              unknown_company);

    // A multi-row INSERT ... SELECT with one bad row adds none.
    EXPECT_EQ(
        db.try_exec("INSERT INTO sequences (company_id, name) SELECT column1, 'n' FROM (VALUES ('a'), ('b'), ('zz'))"),
        unknown_company);
    // Companies 'a' and 'b' are valid and their rows come first, yet neither stays: RAISE(ABORT)
    // undoes the whole statement when 'zz' is refused.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM sequences"), 0);

    // The audit log's NULL company meets the NOT NULL constraint, not the trigger.
    const auto null_company = db.try_exec(
        "INSERT INTO audit_log (company_id, action, entity_type, entity_id) VALUES (NULL, 'create', 'x', '1')");
    ASSERT_TRUE(null_company);
    EXPECT_NE(null_company->find("NOT NULL constraint failed: audit_log.company_id"), std::string::npos);

    // UPDATE is not checked; vat_rate_periods has no trigger but keeps its foreign key.
    db.exec_or_throw(
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
        "VALUES ('a', 1, 'M', 'x', 1, 2024, '2024-01-01')");
    // Succeeds because the company triggers are BEFORE INSERT only. Code that moves a row to
    // another company gets no help from the schema and has to check the company itself.
    EXPECT_EQ(db.try_exec("UPDATE transactions SET company_id = 'gone' WHERE id = 1"), std::nullopt);
    // 'nobody' is not a company and has no VAT code 'H', so the pair (company_id, vat_code_id)
    // finds no parent row. The text therefore comes from SQLite's foreign key check, which also
    // shows that enforcement is on for this connection.
    const auto rate = db.try_exec(
        "INSERT INTO vat_rate_periods (company_id, vat_code_id, rate, valid_from) VALUES ('nobody', 'H', '21', "
        "'2024-01-01')");
    ASSERT_TRUE(rate);
    EXPECT_NE(rate->find("FOREIGN KEY constraint failed"), std::string::npos);
}

TEST(CoreDefaults, NewRowsTakeTheirDefaultsAndCascades) {
    Database db = schema_test::fresh_database();
    db.exec_or_throw("INSERT INTO companies (id, name) VALUES ('a', 'A')");
    // Values come back as text whatever the column type, so the integer default of is_scenario is
    // compared with "0".
    EXPECT_EQ(db.query("SELECT country, tax_registration_country, is_scenario, workflow_status FROM companies")[0],
              (std::vector<std::optional<std::string>>{"NL", "NL", "0", "active"}));

    db.exec_or_throw(
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
        "VALUES ('a', 1, 'M', 'x', 1, 2024, '2024-01-01')");
    EXPECT_EQ(db.query("SELECT currency, review_status, is_posted, is_private FROM transactions")[0],
              (std::vector<std::optional<std::string>>{"EUR", "open", "1", "0"}));
    db.exec_or_throw(
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
        "description, amount, debit_credit) VALUES ('a', 1, 1, '1000', '2024-01-01', 'x', '10.00', 'Debit'), "
        "('a', 1, 2, '8000', '2024-01-01', 'x', '10.00', 'Credit')");
    // Both lines go with their booking through the ON DELETE CASCADE of transaction_lines. Without
    // foreign key enforcement the two rows would stay behind and the count would be 2.
    db.exec_or_throw("DELETE FROM transactions WHERE id = 1");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM transaction_lines"), 0);

    db.exec_or_throw(
        "INSERT INTO users (id, username, password_hash, display_name, role) VALUES ('u', 'u', 'h', 'U', 'Admin')");
    EXPECT_EQ(db.query("SELECT active, failed_login_attempts, totp_enabled, locale FROM users")[0],
              (std::vector<std::optional<std::string>>{"1", "0", "0", "nl-NL"}));
    db.exec_or_throw("INSERT INTO sessions (id, user_id, expires_at) VALUES ('s', 'u', '2030-01-01T00:00:00Z')");
    EXPECT_EQ(db.scalar("SELECT verified FROM sessions"), "1");
    // Company 'a' must exist for this insert: api_keys has a company trigger as well as its
    // foreign key to users.
    db.exec_or_throw("INSERT INTO api_keys (id, name, key_hash, user_id, company_id) VALUES ('k', 'k', 'h', 'u', 'a')");
    db.exec_or_throw("DELETE FROM users WHERE id = 'u'");
    // Counts cannot be negative, so a sum of 0 means that both the session and the key went with
    // the user.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM sessions") + db.count("SELECT COUNT(*) FROM api_keys"), 0);

    db.exec_or_throw(
        "INSERT INTO booking_templates (id, company_id, name, journal_id, lines) VALUES ('t1', 'a', 'T', 'M', '[]')");
    // A default applies only to a column that is not named. 't1' leaves recurring_day out and gets
    // 1; 't2' passes NULL outright and keeps it, which the schema allows because that column is
    // not NOT NULL.
    db.exec_or_throw(
        "INSERT INTO booking_templates (id, company_id, name, journal_id, lines, recurring_day) VALUES ('t2', 'a', "
        "'T', 'M', '[]', NULL)");
    EXPECT_EQ(db.query("SELECT recurring_day FROM booking_templates ORDER BY id"),
              (std::vector<std::vector<std::optional<std::string>>>{{"1"}, {std::nullopt}}));

    // Values are case-sensitive against their CHECK lists.
    EXPECT_NE(db.try_exec("UPDATE companies SET workflow_status = 'done'"), std::nullopt);
    // 'admin' differs from the allowed 'Admin' by its first letter only. All required columns are
    // given, so the role is what the insert fails on.
    EXPECT_NE(
        db.try_exec(
            "INSERT INTO users (id, username, password_hash, display_name, role) VALUES ('v', 'v', 'h', 'V', 'admin')"),
        std::nullopt);
}

TEST(CoreDefaults, AuditLogIsAppendOnly) {
    Database db = schema_test::fresh_database();
    db.exec_or_throw("INSERT INTO companies (id, name) VALUES ('a', 'A')");
    db.exec_or_throw(
        "INSERT INTO audit_log (company_id, action, entity_type, entity_id) VALUES ('a', 'create', 'journal', 'M')");
    // The guards are row triggers, so they fire only when a row matches. The entry written above
    // is the first of a new database and has id 1; with another id the DELETE would simply succeed
    // and remove nothing.
    EXPECT_EQ(db.try_exec("DELETE FROM audit_log WHERE id = 1"),
              "audit_log is append-only: deletes zijn niet toegestaan");
    EXPECT_EQ(db.try_exec("UPDATE audit_log SET action = 'x'"),
              "audit_log is append-only: updates zijn niet toegestaan");
    // Checks both at once: the entry is still there and its action has not become 'x'.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_log WHERE action = 'create'"), 1);
}

// Replaying every script on a current database reports no failure and changes no schema.
TEST(Replay, SecondRunChangesNothing) {
    Database db = schema_test::fresh_database();
    // Taken after the first full run, so any difference later on was made by the second run alone.
    const auto before = db.snapshot();
    // Rows are counted apart from the schema: a seeding script that inserted its defaults again
    // would leave the tables unchanged in form but raise these numbers. The settings count is 0
    // both times, as no company exists for which a setting could be added.
    const auto data_before = db.query(
        "SELECT (SELECT COUNT(*) FROM currencies), (SELECT COUNT(*) FROM account_suggestion_rules), "
        "(SELECT COUNT(*) FROM account_exclusion_rules), (SELECT COUNT(*) FROM settings)");
    const auto failures = db.run_scripts(storage_sqlite::embedded_migrations());
    for (const auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(db.snapshot(), before);
    EXPECT_EQ(db.query("SELECT (SELECT COUNT(*) FROM currencies), (SELECT COUNT(*) FROM account_suggestion_rules), "
                       "(SELECT COUNT(*) FROM account_exclusion_rules), (SELECT COUNT(*) FROM settings)"),
              data_before);
}

// A database made by any earlier prefix of the list ends like a fresh one, column order included.
TEST(Replay, UpgradeFromAnyPrefixEqualsFresh) {
    // Built once, outside the loop, as the yardstick for all upgrades.
    const auto fresh = schema_test::fresh_database().snapshot();
    for (int last : {1, 2, 6, 12, 20, 25, 35, 40, 52, 62, 64}) {
        SCOPED_TRACE("upgraded from 001.." + std::to_string(last));
        Database db;
        // First only scripts 1 to last, which gives an older database, and then the full list from
        // script 1 again. That is how a start works: the early scripts run a second time over
        // their own result and must not fail or undo anything. With last = 64, the scripts from 65
        // on run for the first time in the second pass.
        for (const auto& f : db.run_scripts(schema_test::scripts_numbered(1, last))) ADD_FAILURE() << f;
        for (const auto& f : db.run_scripts(storage_sqlite::embedded_migrations())) ADD_FAILURE() << f;
        const auto upgraded = db.snapshot();
        EXPECT_EQ(upgraded.tables, fresh.tables);
        EXPECT_EQ(upgraded.indexes, fresh.indexes);
        EXPECT_EQ(upgraded.foreign_keys, fresh.foreign_keys);
        // Only the number of triggers is compared here; tables, indexes and foreign keys are
        // compared in full.
        EXPECT_EQ(upgraded.triggers.size(), fresh.triggers.size());
    }
}

// The storage layer's runner, through a pool on a file, builds the same schema as the helper.
// The first start skips nothing; the second skips exactly the 61 ADD COLUMN statements and the
// four statements of the role-to-group move that name the dropped role columns, and neither
// start logs an error line.
TEST(Replay, RealRunnerBuildsTheSameSchemaWithoutErrors) {
    // Declared first and so destroyed last, after the connection opened on the same path further
    // down.
    schema_test::TempDatabaseFile file;
    const auto first = schema_test::run_with_runner(file.path(), storage_sqlite::embedded_migrations());
    for (const auto& line : first.errors) ADD_FAILURE() << "first start: " << line;
    EXPECT_EQ(first.skipped.size(), 0u);
    // The count above says how many were skipped; this loop shows which statements they were.
    for (const auto& line : first.skipped) ADD_FAILURE() << "first start: " << line;

    const auto second = schema_test::run_with_runner(file.path(), storage_sqlite::embedded_migrations());
    for (const auto& line : second.errors) ADD_FAILURE() << "second start: " << line;
    // SQLite has no ADD COLUMN IF NOT EXISTS, so repeating such a statement fails with "duplicate
    // column name", and the runner is expected to pass over it. Each skipped line is sorted by its
    // error text. A skip for any other reason is a failure by itself, even if the two totals
    // happen to be right.
    std::size_t duplicate_column = 0, no_such_column = 0;
    for (const auto& line : second.skipped) {
        if (line.find("duplicate column name") != std::string::npos)
            ++duplicate_column;
        else if (line.find("no such column") != std::string::npos)
            ++no_such_column;
        else
            ADD_FAILURE() << "unexpected skip: " << line;
    }
    // Adding a script with ALTER TABLE ... ADD COLUMN raises this number by one for each such
    // statement.
    EXPECT_EQ(duplicate_column, 61u);
    EXPECT_EQ(no_such_column, 4u);

    // Opened only after both starts, so the file is compared in the state that a second start
    // leaves behind.
    Database on_file(file.path());
    EXPECT_EQ(on_file.snapshot(), schema_test::fresh_database().snapshot());
}

TEST(Scripts, EachOpensWithCommentsAndNoStatementLineCarriesATrailingComment) {
    const auto scripts = storage_sqlite::embedded_migrations();
    // ASSERT_ and not EXPECT_, because the end of the test reaches into the list by position.
    ASSERT_EQ(scripts.size(), 86u);
    int previous = 0;
    for (const auto& s : scripts) {
        SCOPED_TRACE(std::string(s.name));
        const int number = schema_test::script_number(s.name);
        // Numbers must run from 1 without gaps or repeats, and in this order. This is also what
        // lets scripts[n - 1] below stand for script n.
        EXPECT_EQ(number, previous + 1);
        previous = number;
        EXPECT_TRUE(s.text.starts_with("--"));
        // A ";" followed by a note would hide the end of its statement from the splitter.
        std::size_t pos = 0;
        while ((pos = s.text.find(';', pos)) != std::string_view::npos) {
            // On a last line without a line break eol is npos; the subtraction then gives a huge
            // length, which substr cuts to the end of the text. For "x; -- note" and a line break,
            // pos is 1 and eol is 10, so the 8 characters from position 2 are taken, and trimmed
            // they start with "--": a failure.
            const auto eol = s.text.find('\n', pos);
            const auto rest = schema_test::detail::trim_ascii(s.text.substr(pos + 1, eol - pos - 1));
            EXPECT_FALSE(rest.starts_with("--")) << s.text.substr(pos, eol - pos);
            // Steps past this semicolon; without it the search would find the same one for ever.
            ++pos;
        }
    }
    // 003 to 006 end without a closing ";" and their last statement still runs.
    for (int n = 3; n <= 6; ++n) {
        // This pins a property of the scripts, not a wish: the case of a last statement without a
        // semicolon stays covered only as long as these files have it. Giving one of them a
        // closing semicolon fails here.
        const auto text = schema_test::detail::trim_ascii(scripts[n - 1].text);
        EXPECT_FALSE(text.ends_with(";")) << scripts[n - 1].name;
    }
}

// The data the early scripts put back or repair at every start.
class DataChanges : public ::testing::Test {
protected:
    // Runs the scripts from first to last once more on the finished database, as a start would,
    // after a test has prepared rows for them to work on. Statements that fail are reported and do
    // not stop the run.
    void replay(int first, int last) {
        for (const auto& f : db_.run_scripts(schema_test::scripts_numbered(first, last))) ADD_FAILURE() << f;
    }
    // googletest makes a new fixture object for each test, so each starts from a freshly built
    // database and may change it freely.
    Database db_ = schema_test::fresh_database();
};

TEST_F(DataChanges, DefaultCurrenciesComeBackAndKeepEdits) {
    EXPECT_EQ(db_.query("SELECT code, name, symbol, decimals, active FROM currencies WHERE code IN ('EUR', 'JPY', "
                        "'BGN', 'INR') ORDER BY code"),
              (std::vector<std::vector<std::optional<std::string>>>{{"BGN", "Bulgarian Lev", "лв", "2", "1"},
                                                                    {"EUR", "Euro", "€", "2", "1"},
                                                                    {"INR", "Indian Rupee", "₹", "2", "1"},
                                                                    {"JPY", "Japanese Yen", "¥", "0", "1"}}));
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM currencies"), 20);
    // Takes the count down to 19, so the 20 after the replay proves that the missing currency was
    // put back.
    db_.exec_or_throw("DELETE FROM currencies WHERE code = 'USD'");
    // An edited currency still has its code, so the script must leave the row alone; overwriting
    // it would bring back the default name and make it active again.
    db_.exec_or_throw("UPDATE currencies SET active = 0, name = 'Pond' WHERE code = 'GBP'");
    replay(7, 7);
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM currencies"), 20);
    EXPECT_EQ(db_.scalar("SELECT name || '/' || active FROM currencies WHERE code = 'GBP'"), "Pond/0");
}

TEST_F(DataChanges, DefaultAccountRulesAreSeededOnceAndRestored) {
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM account_suggestion_rules WHERE scope = 'global' AND company_id IS NULL"),
              35);
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM account_exclusion_rules WHERE scope = 'global' AND company_id IS NULL"),
              8);
    // Ids 1 and 35 are the first and last of the seeded rules, so this samples both ends of the
    // list and its order.
    EXPECT_EQ(db_.query("SELECT id, prefix, section_label, priority FROM account_suggestion_rules WHERE id IN (1, 35)"),
              (std::vector<std::vector<std::optional<std::string>>>{{"1", "00", "Materiele vaste activa", "100"},
                                                                    {"35", "99", "Algemene kosten", "50"}}));
    EXPECT_EQ(db_.scalar("SELECT target_scope FROM account_exclusion_rules WHERE pattern = '999'"), "all");

    // Removes the seeded rule for prefix 80, and the next statement adds a company's own rule for
    // the same prefix. The script must look at global rules only: if it took the company's rule
    // for the missing one, the count of 35 would stay at 34.
    db_.exec_or_throw("DELETE FROM account_suggestion_rules WHERE prefix = '80'");
    db_.exec_or_throw(
        "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label) "
        "VALUES ('company', 'a', '80', 'ProfitLoss', 'Netto-omzet')");
    replay(16, 16);
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM account_suggestion_rules WHERE scope = 'global'"), 35);
    // One global and one company rule; the replay neither replaced nor removed the company's.
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM account_suggestion_rules WHERE prefix = '80'"), 2);
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM account_exclusion_rules"), 8);
}

TEST_F(DataChanges, OnlyTheLastSectionMappingOfAnAccountSurvives) {
    db_.exec_or_throw("INSERT INTO companies (id, name) VALUES ('a', 'A'), ('b', 'B')");
    db_.exec_or_throw(
        "INSERT INTO annual_report_sections (id, company_id, parent, label) VALUES "
        "(1, 'a', 'pl_revenue', 'Omzet'), (2, 'a', 'pl_expenses', 'Kosten'), (3, 'b', 'pl_revenue', 'Omzet')");
    // Account 4000 of company 'a' is mapped to section 1 and then to section 2, which the table
    // accepts. Account 4000 of company 'b' and account 8000 of 'a' are there to show that the
    // clean-up goes by company and account together.
    db_.exec_or_throw(
        "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) VALUES "
        "(1, 'a', '4000'), (2, 'a', '4000'), (3, 'b', '4000'), (1, 'a', '8000')");
    replay(18, 18);
    // Four rows went in and three remain: the earlier mapping of 4000 to section 1 is gone.
    // Section 1 itself keeps account 8000, so the section is not emptied along with it.
    EXPECT_EQ(db_.query("SELECT section_id, company_id, account_id FROM annual_report_section_accounts ORDER BY "
                        "company_id, account_id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"2", "a", "4000"}, {"1", "a", "8000"}, {"3", "b", "4000"}}));
}

TEST_F(DataChanges, OldVatButtonAddressesMoveToTheEntrepreneursLogin) {
    const std::string info = "https://www.belastingdienst.nl/wps/wcm/connect/nl/btw/btw";
    const std::string personal =
        "https://www.belastingdienst.nl/wps/wcm/connect/nl/home/content/inloggen-mijn-belastingdienst";
    const std::string current =
        "https://www.belastingdienst.nl/wps/wcm/connect/nl/ondernemers/content/inloggen-voor-ondernemers";
    db_.exec_or_throw("INSERT INTO companies (id, name) VALUES ('a', 'A'), ('b', 'B'), ('c', 'C'), ('d', 'D')");
    // Four cases: 'a' has the oldest default address, 'b' the one that followed it, 'c' an address
    // of its own, and 'd' the oldest address under another key. quote() turns each address into an
    // SQL literal.
    db_.exec_or_throw(
        "INSERT INTO settings (company_id, key, value) VALUES "
        "('a', 'easy_vat_url', " +
        Database::quote(info) +
        "), "
        "('b', 'easy_vat_url', " +
        Database::quote(personal) +
        "), "
        "('c', 'easy_vat_url', 'https://example.org/mine'), "
        "('d', 'other_key', " +
        Database::quote(info) + ")");
    // Run one at a time to see the step between: script 29 moves the oldest address to the second
    // one.
    replay(29, 29);
    EXPECT_EQ(db_.scalar("SELECT value FROM settings WHERE company_id = 'a'"), personal);
    replay(30, 30);
    // After script 30, 'a' and 'b' both have the newest address. 'c' is untouched because its
    // value is no former default, and 'd' because its key is not easy_vat_url, although its value
    // is.
    EXPECT_EQ(db_.query("SELECT value FROM settings ORDER BY company_id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {current}, {current}, {"https://example.org/mine"}, {info}}));
}

TEST_F(DataChanges, UnusedResetTokensAreSpentAtEveryStart) {
    db_.exec_or_throw(
        "INSERT INTO users (id, username, password_hash, display_name, role) VALUES ('u', 'u', 'h', 'U', 'Admin')");
    // used is left to its default 0, and the expiry dates lie far ahead, so neither token would
    // count as spent or expired by itself.
    db_.exec_or_throw(
        "INSERT INTO password_reset_tokens (token, user_id, expires_at) VALUES ('t1', 'u', '2999-01-01'), ('t2', 'u', "
        "'2999-01-01')");
    replay(32, 32);
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM password_reset_tokens WHERE used = 1"), 2);
}

TEST_F(DataChanges, EveryCompanyGetsTheMailboxFilterMode) {
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM settings"), 0);  // no company exists during the first run
    db_.exec_or_throw("INSERT INTO companies (id, name) VALUES ('a', 'A'), ('b', 'B')");
    // 'b' already has a choice of its own, without a description, while 'a' has none. The script
    // has to add the first and respect the second.
    db_.exec_or_throw("INSERT INTO settings (company_id, key, value) VALUES ('b', 'mailbox_filter_mode', 'whitelist')");
    replay(34, 34);
    // 'b' keeps both its value and its missing description; an insert that replaced existing rows
    // would have filled in the default text.
    EXPECT_EQ(db_.query("SELECT company_id, value, description FROM settings WHERE key = 'mailbox_filter_mode' ORDER "
                        "BY company_id"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"a", "permissive",
                   "Hoe mailbox-filters mailen accepteren: permissive (default — alles met bijlage) of whitelist "
                   "(alleen mails die een filter matchen)."},
                  {"b", "whitelist", std::nullopt}}));
}

}  // namespace
