// The rules the feature tables enforce after every migration ran: company triggers refuse an
// unknown company, checks refuse values outside their lists, keys and cascades hold their rows,
// and the default account rules are seeded once and restored.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema_features.hpp"
#include "schema_test_support.hpp"
#include "sql/migrations.hpp"

namespace {

using schema_features::FeatureSchema;
using schema_features::trigger_cases;
using schema_features::with_company;

// Walks the shared cases in one database, trying each insert first with a company that does not
// exist and then with c1. Accepted rows stay, and later cases build on them: partner_profit_shares
// needs the stakeholder 's1' that an earlier case inserted. One broken case can therefore make its
// dependants fail as well, so look at the first table reported before the rest.
TEST_F(FeatureSchema, CompanyTriggersRefuseUnknownCompaniesAndPassKnownOnes) {
    // Has to come before the loop, because the cases refer to company c1, transaction 1 and
    // relation r1.
    seed_parents();
    for (const auto& c : trigger_cases()) {
        SCOPED_TRACE(c.table);
        const std::string count = "SELECT count(*) FROM " + c.table;
        // Taken afresh for each case, so the checks compare growth and do not depend on the table
        // being empty.
        const auto before = db_.count(count);
        // The whole error text must match, so a refusal by a foreign key or a CHECK does not pass
        // for the trigger's. An insert that wrongly succeeds yields nullopt, which never equals a
        // string.
        EXPECT_EQ(db_.try_exec(with_company(c.insert, "no_such_company")), c.refusal);
        EXPECT_EQ(db_.count(count), before);
        // Only the company differs from the refused statement, so success here shows that nothing
        // else in the insert caused the refusal.
        EXPECT_EQ(db_.try_exec(with_company(c.insert, "c1")), std::nullopt);
        EXPECT_EQ(db_.count(count), before + 1);
    }
}

// Runs hand-written inserts from top to bottom against one database and sorts the outcome into
// accepted or refused by a CHECK. Accepted rows remain for the cases below them, so reordering the
// list or reusing an id within a table can change results.
TEST_F(FeatureSchema, ChecksRefuseValuesOutsideTheirLists) {
    seed_parents();
    // One statement and its expected outcome; false means refused by a CHECK in particular, not by
    // just any error.
    struct Case {
        const char* sql;
        bool accepted;
    };
    // Some rows prepare others: dimension 'd9' is accepted before analysis_values names it, and
    // rule 'a4' before approval_requests does. The lists are case-sensitive and differ per table:
    // bank_match_rules takes 'debit' and refuses 'Debit', while bank_staging_lines refuses
    // 'debit'. Its 'h3' row therefore uses a valid 'Credit', leaving the status 'open' as the
    // value under test. Ranges are probed at both edges: budget months 0 and 13 fail, 1 and 12
    // pass.
    const Case cases[] = {
        {"INSERT INTO annual_report_sections (company_id, parent, label) VALUES ('c1', 'pl_other', 'x')", false},
        {"INSERT INTO annual_report_sections (company_id, parent, label) VALUES ('c1', 'balance_liabilities', 'x')",
         true},
        {"INSERT INTO stakeholders (id, company_id, name, role) VALUES ('s2', 'c1', 'x', 'director')", false},
        {"INSERT INTO stakeholders (id, company_id, name, role) VALUES ('s3', 'c1', 'x', 'board_member')", true},
        {"INSERT INTO stakeholders (id, company_id, name, interest_rate_pct) VALUES ('s4', 'c1', 'x', NULL)", true},
        {"INSERT INTO fixed_assets (id, company_id, description, purchase_date, purchase_price, depreciation_method) "
         "VALUES ('fa2', 'c1', 'x', '2024-01-01', '1', 'degressive')",
         false},
        {"INSERT INTO fixed_assets (id, company_id, description, purchase_date, purchase_price, depreciation_method) "
         "VALUES ('fa3', 'c1', 'x', '2024-01-01', '1', 'none')",
         true},
        {"INSERT INTO account_suggestion_rules (prefix, account_type, section_label) VALUES ('4', 'balance', 'x')",
         false},
        {"INSERT INTO account_suggestion_rules (scope, prefix, section_label) VALUES ('company', '4', 'x')", true},
        {"INSERT INTO account_exclusion_rules (match_type, pattern) VALUES ('regex', 'x')", false},
        {"INSERT INTO account_exclusion_rules (match_type, pattern, target_scope) VALUES ('keyword', 'x', "
         "'everything')",
         false},
        {"INSERT INTO mailbox_messages (company_id, imap_uid, received_at, status) VALUES ('c1', 1, 't', 'new')",
         false},
        {"INSERT INTO mailbox_messages (company_id, imap_uid, received_at, source) VALUES ('c1', 2, 't', 'mail')",
         false},
        {"INSERT INTO mailbox_messages (company_id, imap_uid, received_at, source) VALUES ('c1', 3, 't', "
         "'client_upload')",
         true},
        {"INSERT INTO mailbox_filters (company_id, name, require_attachment) VALUES ('c1', 'x', 'maybe')", false},
        {"INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, dedup_hash) VALUES ('c1', "
         "'d', '1', 'debit', 'h2')",
         false},
        {"INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, dedup_hash, status) VALUES "
         "('c1', 'd', '1', 'Credit', 'h3', 'open')",
         false},
        {"INSERT INTO bank_match_rules (id, company_id, name, target_account_id, direction) VALUES ('b2', 'c1', 'x', "
         "'1', 'Debit')",
         false},
        {"INSERT INTO bank_match_rules (id, company_id, name, target_account_id, direction) VALUES ('b3', 'c1', 'x', "
         "'1', 'debit')",
         true},
        {"INSERT INTO bank_match_rules (id, company_id, name, target_account_id, match_mode) VALUES ('b4', 'c1', 'x', "
         "'1', 'glob')",
         false},
        {"INSERT INTO bank_match_rules (id, company_id, name, target_account_id, match_mode) VALUES ('b5', 'c1', 'x', "
         "'1', 'regex')",
         true},
        {"INSERT INTO margin_goods (id, company_id, description, purchase_date, purchase_price, status) VALUES ('m2', "
         "'c1', 'x', 'd', '1', 'lost')",
         false},
        {"INSERT INTO margin_goods (id, company_id, description, purchase_date, purchase_price, category) VALUES "
         "('m3', 'c1', 'x', 'd', '1', 'cars')",
         false},
        {"INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES ('c1', 2024, "
         "'week', 1)",
         false},
        {"INSERT INTO year_end_checklist (company_id, fiscal_year, step_key, marked_na) VALUES ('c1', 2024, 'x', 2)",
         false},
        {"INSERT INTO year_end_checklist (company_id, fiscal_year, step_key, marked_na) VALUES ('c1', 2024, "
         "'any_new_step', 1)",
         true},
        {"INSERT INTO transaction_questions (company_id, transaction_id, author_user_id, author_display_name, "
         "author_role, body) VALUES ('c1', 1, 'u', 'U', 'admin', 'b')",
         false},
        {"INSERT INTO transaction_question_threads (company_id, transaction_id, status) VALUES ('c1', 2, 'closed')",
         false},
        {"INSERT INTO psd2_consents (id, company_id, integration_id, provider, bank_id, state, status) VALUES ('p2', "
         "'c1', 'i', 'tink', 'b', 's', 'done')",
         false},
        {"INSERT INTO analysis_dimensions (id, company_id, code, name) VALUES ('d9', 'c1', 'D9', 'x')", true},
        {"INSERT INTO analysis_values (id, company_id, dimension_id, code, name, status) VALUES ('v9', 'c1', 'd9', "
         "'V', 'x', 'inactive')",
         false},
        {"INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ('c1', 2024, '4000', 0, '1')",
         false},
        {"INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ('c1', 2024, '4000', 13, "
         "'1')",
         false},
        {"INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ('c1', 2024, '4000', 1, '1')",
         true},
        {"INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount) VALUES ('c1', 2024, '4000', 12, "
         "'1')",
         true},
        {"INSERT INTO time_entries (company_id, action, minutes, entry_date) VALUES ('c1', 'x', -5, 'd')", false},
        {"INSERT INTO time_entries (company_id, action, minutes, entry_date) VALUES ('c1', 'x', 0, 'd')", true},
        {"INSERT INTO saved_reports (id, company_id, name, report_type) VALUES ('r2', 'c1', 'a', 'pivot')", false},
        {"INSERT INTO saved_reports (id, company_id, name, visibility) VALUES ('r3', 'c1', 'b', 'public')", false},
        {"INSERT INTO saved_reports (id, company_id, name, chart_type) VALUES ('r4', 'c1', 'c', 'pie')", false},
        {"INSERT INTO saved_reports (id, company_id, name, pinned_dashboard) VALUES ('r5', 'c1', 'd', 2)", false},
        {"INSERT INTO saved_reports (id, company_id, name, chart_type, pinned_dashboard) VALUES ('r6', 'c1', 'e', "
         "'line', 1)",
         true},
        {"INSERT INTO approval_rules (id, company_id, name, mode) VALUES ('a2', 'c1', 'x', 'strict')", false},
        {"INSERT INTO approval_rules (id, company_id, name, enabled) VALUES ('a3', 'c1', 'x', 2)", false},
        {"INSERT INTO approval_rules (id, company_id, name, mode, enabled) VALUES ('a4', 'c1', 'x', 'hard', 0)", true},
        {"INSERT INTO approval_requests (id, company_id, transaction_id, rule_id, status) VALUES ('q2', 'c1', 1, 'a4', "
         "'open')",
         false},
        {"INSERT INTO approval_requests (id, company_id, transaction_id, rule_id, mode) VALUES ('q3', 'c1', 1, 'a4', "
         "'medium')",
         false},
        {"INSERT INTO pending_changes (id, company_id, entity_type, operation) VALUES ('p2', 'c1', 'user', 'create')",
         false},
        {"INSERT INTO pending_changes (id, company_id, entity_type, operation) VALUES ('p3', 'c1', 'relation', "
         "'merge')",
         false},
        {"INSERT INTO pending_changes (id, company_id, entity_type, operation, status) VALUES ('p4', 'c1', 'company', "
         "'delete', 'done')",
         false},
        {"INSERT INTO pending_changes (id, company_id, entity_type, operation, status) VALUES ('p5', 'c1', "
         "'ledger_account', 'update', 'cancelled')",
         true},
    };
    for (const auto& c : cases) {
        // Puts the statement itself in the failure message, since the cases have no names.
        SCOPED_TRACE(c.sql);
        const auto err = db_.try_exec(c.sql);
        if (c.accepted) {
            // On a mismatch this prints the error and lets the remaining cases run.
            EXPECT_EQ(err, std::nullopt);
        } else {
            // Asserts instead of expecting, because the next line dereferences err. If a bad value
            // is accepted, the test ends here and the cases below it do not run.
            ASSERT_TRUE(err.has_value());
            // SQLite puts this phrase in the message of a failed CHECK. Requiring it keeps a
            // missing parent, a NOT NULL column or a duplicate key from counting as the refusal
            // under test; the full text is printed when it is absent.
            EXPECT_NE(err->find("CHECK constraint failed"), std::string::npos) << *err;
        }
    }
}

// Covers five groups of tables in turn, all in one database. Within a group the order matters,
// because each step relies on rows the previous ones left or removed. The EXPECT_NE checks against
// nullopt only require that a statement fails, whatever the message, so the rows around them are
// chosen to leave one likely reason.
TEST_F(FeatureSchema, KeysAndCascadesHoldTheirRows) {
    seed_parents();
    // At most one active consent per integration and bank; others may coexist.
    const std::string consent =
        "INSERT INTO psd2_consents (id, company_id, integration_id, provider, bank_id, state, status) VALUES ";
    // Each consent gets its own id and state value, so among the rows for 'ing' the status decides
    // the outcome: 'b' and 'c' may stand beside the active 'a', but 'd' would be a second active
    // one. Row 'e' is active too and passes because its bank differs.
    EXPECT_EQ(db_.try_exec(consent + "('a', 'c1', 'i', 'tink', 'ing', 's1', 'active')"), std::nullopt);
    EXPECT_EQ(db_.try_exec(consent + "('b', 'c1', 'i', 'tink', 'ing', 's2', 'pending')"), std::nullopt);
    EXPECT_EQ(db_.try_exec(consent + "('c', 'c1', 'i', 'tink', 'ing', 's3', 'revoked')"), std::nullopt);
    EXPECT_NE(db_.try_exec(consent + "('d', 'c1', 'i', 'tink', 'ing', 's4', 'active')"), std::nullopt);
    EXPECT_EQ(db_.try_exec(consent + "('e', 'c1', 'i', 'tink', 'rabo', 's5', 'active')"), std::nullopt);

    // Filing a period again replaces its row.
    const std::string filing =
        "INSERT OR REPLACE INTO vat_return_status (company_id, fiscal_year, period_type, period_number, reference) "
        "VALUES ";
    db_.exec_or_throw(filing + "('c1', 2024, 'quarter', 1, 'first')");
    // Names the same company, year, period type and number as the first filing. OR REPLACE deletes
    // the conflicting row and inserts a new one, so columns left out take their defaults instead
    // of keeping earlier values.
    db_.exec_or_throw(filing + "('c1', 2024, 'quarter', 1, 'second')");
    // Folds three facts into one string: one row is left, it carries the second reference, and
    // rubrieken_json is NULL. The ifnull is needed because joining NULL with || would turn the
    // whole result into NULL. SQLite lets reference stand beside count(*) without a GROUP BY,
    // which is unambiguous while there is one row.
    EXPECT_EQ(
        db_.scalar(
            "SELECT count(*) || ':' || reference || ':' || ifnull(rubrieken_json, 'null') FROM vat_return_status"),
        "1:second:null");

    // Deleting a message takes its attachments and its capture along.
    db_.exec_or_throw(
        "INSERT INTO mailbox_messages (company_id, imap_uid, folder, received_at) VALUES ('c1', 1, 'MOBILE', 't')");
    // Relies on the message above having received id 1, as the first one in a fresh database.
    // Inserting another message earlier in this test would break the fixed ids here and in the
    // delete.
    db_.exec_or_throw("INSERT INTO mailbox_attachments (message_id, filename, bytes) VALUES (1, 'bon.jpg', x'ffd8')");
    db_.exec_or_throw("INSERT INTO mobile_captures (mailbox_message_id, company_id, amount) VALUES (1, 'c1', '12.50')");
    // Repeats company, uid and folder while the first message still exists; after the delete below
    // there would be nothing to collide with.
    EXPECT_NE(
        db_.try_exec(
            "INSERT INTO mailbox_messages (company_id, imap_uid, folder, received_at) VALUES ('c1', 1, 'MOBILE', 't')"),
        std::nullopt);
    db_.exec_or_throw("DELETE FROM mailbox_messages WHERE id = 1");
    // Neither count can be negative, so a sum of 0 proves that both tables are empty.
    EXPECT_EQ(db_.count("SELECT (SELECT count(*) FROM mailbox_attachments) + (SELECT count(*) FROM mobile_captures)"),
              0);

    // Deleting a booking removes its dismissals and tags; a dimension in use cannot be deleted.
    db_.exec_or_throw(
        "INSERT INTO anomaly_dismissals (company_id, transaction_id, anomaly_type) VALUES ('c1', 1, "
        "'duplicate_invoice'), ('c1', 1, 'amount_outlier')");
    // Builds a chain of dimension, value and line tag, where the tag also hangs on transaction 1
    // from seed_parents.
    db_.exec_or_throw(
        "INSERT INTO analysis_dimensions (id, company_id, code, name) VALUES ('dim_1', 'c1', 'PRJ', 'Project')");
    db_.exec_or_throw(
        "INSERT INTO analysis_values (id, company_id, dimension_id, code, name) VALUES ('av_1', 'c1', 'dim_1', 'P1', "
        "'Nieuwbouw')");
    db_.exec_or_throw(
        "INSERT INTO transaction_line_analysis (company_id, transaction_id, line_nr, dimension_id, value_id) VALUES "
        "('c1', 1, 2, 'dim_1', 'av_1')");
    EXPECT_NE(db_.try_exec("DELETE FROM analysis_dimensions WHERE id = 'dim_1'"), std::nullopt);
    // Clears the two dismissals and the tag in one go, which is also what frees the dimension.
    db_.exec_or_throw("DELETE FROM transactions WHERE company_id = 'c1' AND id = 1");
    EXPECT_EQ(
        db_.count(
            "SELECT (SELECT count(*) FROM anomaly_dismissals) + (SELECT count(*) FROM transaction_line_analysis)"),
        0);
    // With no tag left the delete goes through and takes the value 'av_1' along, although that
    // value was never deleted by itself.
    db_.exec_or_throw("DELETE FROM analysis_dimensions WHERE id = 'dim_1'");
    EXPECT_EQ(db_.count("SELECT count(*) FROM analysis_values"), 0);

    // Deleting a relation removes its CRM mappings; one record maps to one relation.
    const std::string mapping =
        "INSERT INTO relation_external_mappings (id, company_id, relation_id, source, external_id, last_synced_at) "
        "VALUES ";
    // Gives the refused mapping 'm2' an existing relation, so a missing parent cannot be the cause
    // of its failure.
    db_.exec_or_throw("INSERT INTO relations (company_id, id, name) VALUES ('c1', 'r2', 'Tweede')");
    db_.exec_or_throw(mapping + "('m1', 'c1', 'r1', 'hubspot', '42', 't')");
    // Record 42 in hubspot already belongs to r1, so r2 cannot claim it.
    EXPECT_NE(db_.try_exec(mapping + "('m2', 'c1', 'r2', 'hubspot', '42', 't')"), std::nullopt);
    // The other direction: r1 already has a hubspot record and cannot take a second one, 43.
    EXPECT_NE(db_.try_exec(mapping + "('m3', 'c1', 'r1', 'hubspot', '43', 't')"), std::nullopt);
    // Both limits apply per source, so the same relation and the same external id 42 are free
    // again under pipedrive.
    EXPECT_EQ(db_.try_exec(mapping + "('m4', 'c1', 'r1', 'pipedrive', '42', 't')"), std::nullopt);
    // Has to remove both 'm1' and 'm4' for the count to reach 0; r2 remains but never got a
    // mapping.
    db_.exec_or_throw("DELETE FROM relations WHERE company_id = 'c1' AND id = 'r1'");
    EXPECT_EQ(db_.count("SELECT count(*) FROM relation_external_mappings"), 0);
}

// Checks the seeds left by the first migration run, damages them, runs all migrations again and
// checks that just the gaps were filled. It does not call seed_parents, as the rule tables are
// used here without a company row.
TEST_F(FeatureSchema, DefaultAccountRulesAreSeededOnceAndRestored) {
    // Selects the defaults alone. IS NULL is required, since a comparison with = NULL matches no
    // row.
    const std::string suggestions =
        "SELECT count(*) FROM account_suggestion_rules WHERE scope = 'global' AND company_id IS NULL";
    const std::string exclusions =
        "SELECT count(*) FROM account_exclusion_rules WHERE scope = 'global' AND company_id IS NULL";
    // The exact numbers of seeded rules, repeated after the replay. A migration that adds or drops
    // a default has to change both places.
    EXPECT_EQ(db_.count(suggestions), 35);
    EXPECT_EQ(db_.count(exclusions), 8);
    // The scalar comes back as text, hence "50" in quotes.
    EXPECT_EQ(db_.scalar("SELECT priority FROM account_suggestion_rules WHERE prefix = '99'"), "50");

    // A company's own rule, placed beside the defaults to show that a replay leaves it alone. Its
    // scope keeps it out of the count of 35.
    db_.exec_or_throw(
        "INSERT INTO account_suggestion_rules (scope, company_id, prefix, section_label) VALUES ('company', 'c1', "
        "'80', 'Omzet')");
    // Leaves gaps in both tables, so the replay has something to restore.
    db_.exec_or_throw("DELETE FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '46'");
    db_.exec_or_throw("DELETE FROM account_exclusion_rules WHERE pattern = 'uitzoeken'");
    // Runs the full set on a database that already has it, so each script must tolerate its own
    // earlier results.
    const auto replay = db_.run_scripts(storage_sqlite::embedded_migrations());
    // Reports each failed statement without stopping, so the counts below still show what state
    // the replay left.
    for (const auto& f : replay) ADD_FAILURE() << f;
    // Back to 35 means the deleted defaults returned and the surviving ones were not inserted
    // twice.
    EXPECT_EQ(db_.count(suggestions), 35);
    EXPECT_EQ(db_.count(exclusions), 8);
    // One row means the company rule was neither removed nor duplicated by the replay.
    EXPECT_EQ(db_.count("SELECT count(*) FROM account_suggestion_rules WHERE scope = 'company'"), 1);
}

}  // namespace
