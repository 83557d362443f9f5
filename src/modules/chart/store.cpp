/*
 * Reads and writes the account suggestion and exclusion rules in SQLite, and applies chart
 * templates through the ledger and VAT modules. Single-statement calls join a fixed head for the
 * table with a tail for the scope, the export part or a list of ids. Applying a template,
 * importing rules and restoring defaults instead do all their writes on one connection in an
 * immediate transaction, so an early return leaves nothing behind. The account_rules functions at
 * the end turn SQLite errors into domain errors; those that take a connection run inside whatever
 * transaction the caller has open on it.
 */
#include "modules/chart/store.hpp"

#include <set>

#include "modules/chart/public/rules.hpp"
#include "modules/chart/rules.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/vat/public/imported_codes.hpp"
#include "sql/page_query.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace chart::store {

namespace {

// The trailing space lets a WHERE tail be appended directly, as export_suggestions_page does. The
// lists use the same head, so both read the same columns into the DTO.
constexpr std::string_view suggestion_columns =
    "SELECT id, scope, company_id, prefix, account_type, section_label, priority, notes FROM account_suggestion_rules ";
constexpr std::string_view exclusion_columns =
    "SELECT id, scope, company_id, match_type, pattern, target_scope, notes FROM account_exclusion_rules ";

// "?from, ?from+1, ..." for `count` parameters.
std::string placeholders(std::size_t count, std::size_t from) {
    // A count of 3 from 2 gives "?2, ?3, ?4". A count of 0 gives an empty text, and SQLite accepts
    // the resulting "IN ()" as a list that matches no row.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += "?" + std::to_string(from + i);
    }
    return out;
}

// A company rule keeps its company; a global rule has none, whatever the body said.
std::optional<std::string> owner(std::string_view scope, const std::optional<std::string>& company_id) {
    // Any scope other than 'global' passes the id through, a missing one too, so this does not
    // replace check_scope.
    return scope == "global" ? std::nullopt : company_id;
}

// The statements passed here are SELECT COUNT(*) without GROUP BY, which yields exactly one row,
// so there is no separate case for an absent row.
sqlite::Result<std::int64_t> count_of(sqlite::Connection& connection, std::string_view sql, const auto&... params) {
    auto row = connection.query_optional(sql, params...);
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_value<std::int64_t>(*row);
}

// Takes the query's result whole, so that an INSERT ... RETURNING id can be wrapped in one
// expression: an error passes through unchanged, and otherwise the first column of the one
// returned row is the new rule's id.
sqlite::Result<std::int64_t> returned_id(sqlite::Result<std::optional<sqlite::Row>> row) {
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_value<std::int64_t>(*row);
}

// The VAT codes the shipped templates' accounts name as their default, and what each means: its
// rate and the accounts it pays to and claims from, as the shipped charts number them.
struct ShippedVatCode {
    std::string_view id;
    std::string_view description;
    std::string_view rate;
    // An empty account number means that the code has no account on that side; in_chart turns it
    // into an absent value before it reaches the VAT module.
    std::string_view to_pay_account;
    std::string_view to_claim_account;
};
// Sales codes carry only the account to pay to, purchase codes only the one to claim from, the
// zero rates neither, and the reverse charge both. The account numbers must be ids as the
// templates write them, since they are compared as text with the accounts being applied.
constexpr ShippedVatCode shipped_vat_codes[] = {
    {"21uit", "BTW hoog 21% (verkoop)", "21", "15010", ""},
    {"9uit", "BTW laag 9% (verkoop)", "9", "15020", ""},
    {"0uit", "BTW 0% (verkoop)", "0", "", ""},
    {"21in", "BTW hoog 21% (inkoop)", "21", "", "15200"},
    {"9in", "BTW laag 9% (inkoop)", "9", "", "15220"},
    {"0in", "BTW 0% (inkoop)", "0", "", ""},
    // Reverse charge: the buyer owes the VAT and claims it back in the same return.
    {"verlegd", "BTW verlegd 21%", "21", "15620", "15200"},
};

// Makes the codes the applied accounts name, each once, unless the company has it; an account a
// code would use that the chart does not hold is left empty (a VAT-exempt practice claims
// nothing back). A name the table does not know is left for the user to make.
core::DomainResult<void> make_named_vat_codes(sqlite::Connection& connection, std::string_view company_id,
                                              const std::vector<ledger::AccountDraft>& accounts,
                                              const std::vector<TemplateAccount>& template_accounts,
                                              const std::optional<std::set<std::string, std::less<>>>& selected) {
    // Filled from the drafts, which have already been narrowed to the selection. The transparent
    // comparison lets in_chart look up a string_view without building a string.
    std::set<std::string, std::less<>> held;
    for (const auto& account : accounts) held.insert(account.id);
    std::set<std::string, std::less<>> named;
    for (const auto& account : template_accounts) {
        // An account left out of the selection must not bring in its VAT code, so the same test as
        // for the drafts is repeated here on the template's accounts.
        if (selected && !selected->contains(account.id)) continue;
        if (account.default_vat_code) named.insert(*account.default_vat_code);
    }
    // For example, 21in applied without account 15200 among the drafts is still made, but with no
    // account to claim from.
    const auto in_chart = [&](std::string_view id) -> std::optional<std::string> {
        if (id.empty() || !held.contains(id)) return std::nullopt;
        return std::string(id);
    };
    // Walks the table and not the named set, so a name that the table lacks is passed over without
    // an error and the codes are made in table order whatever order the accounts came in.
    for (const ShippedVatCode& code : shipped_vat_codes) {
        if (!named.contains(code.id)) continue;
        auto added =
            vat::codes::add_rated_code_if_missing(connection, company_id, code.id, code.description, code.rate,
                                                  in_chart(code.to_pay_account), in_chart(code.to_claim_account));
        if (!added) return std::unexpected(std::move(added.error()));
    }
    return {};
}

}  // namespace

// The ledger answers both this and entries_count. Give both the same company, account and fiscal
// year, or the count describes another list than the pages.
core::DomainResult<std::vector<LedgerEntry>> entries_page(sqlite::Pool& pool, std::string_view company_id,
                                                          std::string_view account_id, std::int32_t fiscal_year,
                                                          std::int64_t limit, std::int64_t offset) {
    return ledger::account_entries_page(pool, company_id, account_id, fiscal_year, limit, offset);
}

core::DomainResult<std::int64_t> entries_count(sqlite::Pool& pool, std::string_view company_id,
                                               std::string_view account_id, std::int32_t fiscal_year) {
    return ledger::account_entries_count(pool, company_id, account_id, fiscal_year);
}

// Prepares all drafts before it takes a connection, so that the write lock is held only for the
// inserts. Journals, accounts and VAT codes then go in on one connection and become visible
// together at the commit. Journals and accounts that the company already has are counted as
// skipped, not as errors, so a template can be applied again to fill in what is missing.
sqlite::Result<ApplyResult> apply_template(sqlite::Pool& pool, std::string_view company_id, const Template& document,
                                           const std::optional<std::vector<std::string>>& selection) {
    std::optional<std::set<std::string, std::less<>>> selected;
    // No selection means every account of the template. An empty list is a selection too, of
    // nothing: no account and no VAT code is made, while the journals still are.
    if (selection) selected.emplace(selection->begin(), selection->end());
    // The type texts go to the books as the template names them: the table refuses one it does
    // not know, and the whole apply rolls back.
    std::vector<ledger::JournalDraft> journals;
    journals.reserve(document.journals.size());
    // The selection holds account ids only, so all journals of the template are offered whatever
    // was selected.
    for (const auto& journal : document.journals) {
        journals.push_back({std::string(company_id), journal.id, journal.description, journal.journal_type});
    }
    std::vector<ledger::AccountDraft> accounts;
    accounts.reserve(document.accounts.size());
    for (const auto& account : document.accounts) {
        if (selected && !selected->contains(account.id)) continue;
        accounts.push_back({std::string(company_id), account.id, account.description.nl, account.account_type,
                            account.category, account.rgs_code});
    }

    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // An immediate transaction takes SQLite's write lock at once, so a competing writer is met
    // here, before any work, and not halfway at the first insert.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    ApplyResult result;
    auto made_journals = ledger::create_missing_journals(transaction->connection(), journals);
    // The ledger's Storage text is SQLite's own, so the answer classifies it as before.
    if (!made_journals) return std::unexpected(sqlite::Error::other(made_journals.error().text()));
    result.journals_created = made_journals->created;
    result.journals_skipped_existing = made_journals->skipped_existing;
    auto made_accounts = ledger::create_missing_accounts(transaction->connection(), accounts);
    if (!made_accounts) return std::unexpected(sqlite::Error::other(made_accounts.error().text()));
    result.accounts_created = made_accounts->created;
    result.accounts_skipped_existing = made_accounts->skipped_existing;
    // Runs after the accounts, so that an account a code points at is in the books by the time the
    // code names it. The drafts and the template's accounts are both passed: the first say which
    // accounts are held, the second which codes are named.
    if (auto codes = make_named_vat_codes(transaction->connection(), company_id, accounts, document.accounts, selected);
        !codes) {
        return std::unexpected(sqlite::Error::other(codes.error().text()));
    }
    // The counts are returned only once the commit has succeeded, so they never describe work that
    // was rolled back.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return result;
}

namespace {

// The rules of the scope as conditions on a rule table: a company rule always names its company
// and a global one none, so "company_id = ?" alone picks the company's own.
storage_sqlite::Conditions scope_conditions(ListScope scope, std::string_view company_id) {
    storage_sqlite::Conditions conditions;
    switch (scope) {
        case ListScope::Company: conditions.add("scope = 'company' AND company_id = ?", company_id); break;
        case ListScope::Global: conditions.add("scope = 'global'"); break;
        // The parentheses keep the OR together when further conditions are joined to it with AND;
        // without them such a condition would bind to the company half only and let global rules
        // past it.
        case ListScope::All: conditions.add("(scope = 'global' OR company_id = ?)", company_id); break;
    }
    return conditions;
}

// One page of a rule table, its rows read as `Dto`. The order ends in the id, so that rules equal
// in the ordered columns fall on one page only, and each page goes on from the last rule the page
// before it answered.
template <class Dto>
sqlite::Result<storage_sqlite::PaginatedResult<Dto>> rule_table_page(sqlite::Pool& pool, std::string_view count_head,
                                                                     std::string_view page_head,
                                                                     const storage_sqlite::Conditions& conditions,
                                                                     const storage_sqlite::PaginationParams& params,
                                                                     std::span<const std::string_view> order) {
    // The count and the page get the same conditions, so the total covers exactly the rules that
    // the pages walk through. The count head must therefore name the same table as the page head.
    auto page = storage_sqlite::query_keyed_page(pool, count_head, page_head, conditions, params, order);
    if (!page) return std::unexpected(std::move(page.error()));
    auto items = sql::read_rows<Dto>(page->items);
    if (!items) return std::unexpected(std::move(items.error()));
    return storage_sqlite::PaginatedResult<Dto>{std::move(*items), page->total, page->page, page->per_page};
}

// The lists' orders: none of their columns is ever NULL.
constexpr std::string_view suggestions_order[] = {"account_type", "prefix", "id"};
// With both scopes in one list the scope leads the order, which keeps the global and the company
// rules in two separate groups instead of mixing them by account type.
constexpr std::string_view suggestions_order_all[] = {"scope", "account_type", "prefix", "id"};
constexpr std::string_view exclusions_order[] = {"match_type", "pattern", "id"};
constexpr std::string_view exclusions_order_all[] = {"scope", "match_type", "pattern", "id"};

}  // namespace

sqlite::Result<storage_sqlite::PaginatedResult<SuggestionRuleDto>> list_suggestions(
    sqlite::Pool& pool, ListScope scope, std::string_view company_id, const storage_sqlite::PaginationParams& page) {
    // The two order arrays differ in length, so one branch is made a span explicitly and the other
    // converts to it; as plain arrays they have no common type that keeps the length.
    return rule_table_page<SuggestionRuleDto>(
        pool, "SELECT COUNT(*) FROM account_suggestion_rules", suggestion_columns, scope_conditions(scope, company_id),
        page, scope == ListScope::All ? std::span<const std::string_view>(suggestions_order_all) : suggestions_order);
}

sqlite::Result<storage_sqlite::PaginatedResult<ExclusionRuleDto>> list_exclusions(
    sqlite::Pool& pool, ListScope scope, std::string_view company_id, const storage_sqlite::PaginationParams& page) {
    return rule_table_page<ExclusionRuleDto>(
        pool, "SELECT COUNT(*) FROM account_exclusion_rules", exclusion_columns, scope_conditions(scope, company_id),
        page, scope == ListScope::All ? std::span<const std::string_view>(exclusions_order_all) : exclusions_order);
}

// The id in `rule` is ignored, as the database assigns the new one. Nothing here looks for an
// equal rule; only the copy, the import and the restoring of defaults skip rules that are already
// present.
sqlite::Result<std::int64_t> insert_suggestion(sqlite::Pool& pool, const SuggestionRuleDto& rule) {
    return returned_id(pool.query_optional(
        "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, "
        "notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id",
        rule.scope, owner(rule.scope, rule.company_id), rule.prefix, rule.account_type, rule.section_label,
        rule.priority, rule.notes));
}

// Going through owner() matters for reading as well: scope_conditions relies on global rows having
// no company when it picks a company's own rules by company_id alone.
sqlite::Result<std::int64_t> insert_exclusion(sqlite::Pool& pool, const ExclusionRuleDto& rule) {
    return returned_id(pool.query_optional(
        "INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6) RETURNING id",
        rule.scope, owner(rule.scope, rule.company_id), rule.match_type, rule.pattern, rule.target_scope, rule.notes));
}

// Whether the rule may be changed is judged on the row as stored, since SQL evaluates WHERE on the
// old values before SET applies: a company rule needs the matching reach_company, a global one
// needs allow_global. The result is the number of rows changed, so 0 stands for an unknown id and
// for a rule out of reach alike.
sqlite::Result<std::size_t> update_suggestion(sqlite::Pool& pool, std::int64_t id, const SuggestionRuleDto& rule,
                                              std::string_view reach_company, bool allow_global) {
    return pool.execute(
        "UPDATE account_suggestion_rules SET scope = ?1, company_id = ?2, prefix = ?3, account_type = ?4, "
        "section_label = ?5, priority = ?6, notes = ?7 WHERE id = ?8 AND ((scope = 'company' AND company_id = ?9) "
        "OR (scope = 'global' AND ?10 = 1))",
        rule.scope, owner(rule.scope, rule.company_id), rule.prefix, rule.account_type, rule.section_label,
        rule.priority, rule.notes, id, reach_company, allow_global ? 1 : 0);
}

// Follows update_suggestion with one column fewer, which shifts the numbering: the id is ?7 here
// and ?8 there, with the reach company and the global flag after it. Adding a column means
// renumbering these and keeping the argument list in step.
sqlite::Result<std::size_t> update_exclusion(sqlite::Pool& pool, std::int64_t id, const ExclusionRuleDto& rule,
                                             std::string_view reach_company, bool allow_global) {
    return pool.execute(
        "UPDATE account_exclusion_rules SET scope = ?1, company_id = ?2, match_type = ?3, pattern = ?4, "
        "target_scope = ?5, notes = ?6 WHERE id = ?7 AND ((scope = 'company' AND company_id = ?8) OR (scope = "
        "'global' AND ?9 = 1))",
        rule.scope, owner(rule.scope, rule.company_id), rule.match_type, rule.pattern, rule.target_scope, rule.notes,
        id, reach_company, allow_global ? 1 : 0);
}

namespace {

// The statements that differ only in their rule table, written out for each table so that every
// statement names the table it works on.
struct RuleStatements {
    std::string_view delete_one;  // ?1 id, ?2 reach company, ?3 global reach
    std::string_view promote;     // ?1 company, then the ids of the list that follows
    std::string_view copy;        // ?1 source, ?2 target, ending in "AND NOT " + held
    // The one rule of a rule the company ?2 holds already: one of its own rules equals the new
    // rule `s` in every column but id, scope and company_id. The copy and the import keep to it.
    std::string_view held;
    std::string_view import_one;  // ?1 scope, ?2 company, then the columns; "WHERE NOT " + held follows
};

// The texts are matched to the fields by position and all have one type, so two swapped entries
// would still compile. `held` is appended to both `copy` and `import_one`, so each of those must
// call its source row `s` and bind the receiving company as ?2. Notes are compared with IS because
// they may be NULL: with "=" two rules without notes would never count as equal, and each import
// would store the rule again.
constexpr RuleStatements suggestion_statements{
    "DELETE FROM account_suggestion_rules WHERE id = ?1 AND ((scope = 'company' AND company_id = ?2) OR "
    "(scope = 'global' AND ?3 = 1))",
    "UPDATE account_suggestion_rules SET scope='global', company_id=NULL WHERE company_id = ?1 AND id IN (",
    "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes) "
    "SELECT 'company', ?2, prefix, account_type, section_label, priority, notes FROM account_suggestion_rules AS s "
    "WHERE scope='company' AND company_id = ?1 AND NOT ",
    "EXISTS (SELECT 1 FROM account_suggestion_rules AS t WHERE t.scope = 'company' AND t.company_id = ?2 AND "
    "t.prefix = s.prefix AND t.account_type = s.account_type AND t.section_label = s.section_label AND t.priority = "
    "s.priority AND t.notes IS s.notes)",
    "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes) "
    "SELECT scope, company_id, prefix, account_type, section_label, priority, notes FROM (SELECT ?1 AS scope, ?2 AS "
    "company_id, ?3 AS prefix, ?4 AS account_type, ?5 AS section_label, ?6 AS priority, ?7 AS notes) AS s "};

// Holds the same five texts in the same order, with the alias `s` and ?2 used the same way.
// Without a priority column, two exclusion rules are equal when match type, pattern, target scope
// and notes agree, and the import binds six values instead of seven.
constexpr RuleStatements exclusion_statements{
    "DELETE FROM account_exclusion_rules WHERE id = ?1 AND ((scope = 'company' AND company_id = ?2) OR "
    "(scope = 'global' AND ?3 = 1))",
    "UPDATE account_exclusion_rules SET scope='global', company_id=NULL WHERE company_id = ?1 AND id IN (",
    "INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes) "
    "SELECT 'company', ?2, match_type, pattern, target_scope, notes FROM account_exclusion_rules AS s "
    "WHERE scope='company' AND company_id = ?1 AND NOT ",
    "EXISTS (SELECT 1 FROM account_exclusion_rules AS t WHERE t.scope = 'company' AND t.company_id = ?2 AND "
    "t.match_type = s.match_type AND t.pattern = s.pattern AND t.target_scope = s.target_scope AND t.notes IS "
    "s.notes)",
    "INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes) "
    "SELECT scope, company_id, match_type, pattern, target_scope, notes FROM (SELECT ?1 AS scope, ?2 AS company_id, "
    "?3 AS match_type, ?4 AS pattern, ?5 AS target_scope, ?6 AS notes) AS s "};

// Anything but `suggestions` gets the exclusion statements, so a third table would need its own
// branch here.
const RuleStatements& statements_of(rules::RuleTable table) {
    return table == rules::RuleTable::suggestions ? suggestion_statements : exclusion_statements;
}

}  // namespace

// Applies the same reach test as the updates, on the stored row. A result of 0 does not tell an
// unknown id from a rule that the caller cannot reach.
sqlite::Result<std::size_t> delete_rule(sqlite::Pool& pool, rules::RuleTable table, std::int64_t id,
                                        std::string_view reach_company, bool allow_global) {
    return pool.execute(statements_of(table).delete_one, id, reach_company, allow_global ? 1 : 0);
}

// Turns the listed rules of one company into global ones and clears their company. Ids that belong
// to another company, or to a rule that is already global, fail the company test and are left as
// they are, so the count can be lower than the number of ids. An empty list changes nothing.
sqlite::Result<std::size_t> promote_to_global(sqlite::Pool& pool, rules::RuleTable table, std::string_view company_id,
                                              std::span<const std::int64_t> rule_ids) {
    // The company is ?1, so the ids are numbered from 2. For ids 7 and 9 the statement ends in "IN
    // (?2, ?3)" and the values are the company, 7 and 9.
    std::vector<sqlite::Value> params{std::string(company_id)};
    for (const auto id : rule_ids) params.emplace_back(id);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return (*connection)
        ->execute_values(std::string(statements_of(table).promote) + placeholders(rule_ids.size(), 2) + ")", params);
}

// Copies the source's company rules to the target, leaving out those that the target already holds
// in every column. Here an empty id list means all rules of the source, unlike in
// promote_to_global, where it means none. With source and target the same company each rule finds
// itself as its equal, so nothing is copied.
sqlite::Result<std::size_t> copy_company_rules(sqlite::Pool& pool, rules::RuleTable table, std::string_view source,
                                               std::string_view target, std::span<const std::int64_t> rule_ids) {
    std::string sql = std::string(statements_of(table).copy) + std::string(statements_of(table).held);
    // Source and target take ?1 and ?2, so the ids start at ?3: ids 4 and 5 add " AND id IN (?3,
    // ?4)". The list must not be added when empty, since "IN ()" would match no rule instead of
    // all.
    if (!rule_ids.empty()) sql += " AND id IN (" + placeholders(rule_ids.size(), 3) + ")";
    std::vector<sqlite::Value> params{std::string(source), std::string(target)};
    for (const auto id : rule_ids) params.emplace_back(id);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return (*connection)->execute_values(sql, params);
}

namespace {

// The filter and order of each part of the export, as the single read of the rules walked its
// indexes: the company's own suggestions along (scope, company_id, prefix), which ends in the id;
// with the global rules, the global ones along (scope, company_id[, prefix]) and then the
// company's own along the lists' (company_id, ...) index. Parameters: ?1 the company, ?2 to ?4 the
// last row's key, ?5 the limit; the keyset continues along the order.
std::string_view suggestions_part_sql(ExportPart part) {
    // Every tail ends in ?5, so SQLite counts five parameters even where ?1 or ?2 does not appear,
    // and the caller can bind the same five for each part. After a last row with prefix 40 and id
    // 12, the comparison (prefix, id) > ('40', 12) goes on with the next rule of prefix 40 that
    // has a higher id, and then with the higher prefixes. The columns compared and those in ORDER
    // BY must stay the same, or pages would skip or repeat rules.
    switch (part) {
        case ExportPart::Own:
            return "WHERE scope='company' AND company_id = ?1 AND (prefix, id) > (?3, ?4) ORDER BY prefix, id LIMIT ?5";
        case ExportPart::Global: return "WHERE scope='global' AND (prefix, id) > (?3, ?4) ORDER BY prefix, id LIMIT ?5";
        case ExportPart::OwnAfterGlobal: break;
    }
    return "WHERE company_id = ?1 AND scope <> 'global' AND (account_type, prefix, id) > (?2, ?3, ?4) ORDER BY "
           "account_type, prefix, id LIMIT ?5";
}

// The own and global parts are ordered by id alone, so only ?4 moves them on; match type and
// pattern are bound but not used there.
std::string_view exclusions_part_sql(ExportPart part) {
    switch (part) {
        case ExportPart::Own: return "WHERE scope='company' AND company_id = ?1 AND id > ?4 ORDER BY id LIMIT ?5";
        case ExportPart::Global: return "WHERE scope='global' AND id > ?4 ORDER BY id LIMIT ?5";
        case ExportPart::OwnAfterGlobal: break;
    }
    return "WHERE company_id = ?1 AND scope <> 'global' AND (match_type, pattern, id) > (?2, ?3, ?4) ORDER BY "
           "match_type, pattern, id LIMIT ?5";
}

}  // namespace

// `after` must still carry its id. The export therefore copies the last row of a page before it
// clears the ids for the document; with the id gone the key would fall back to 0, and rules with
// the same leading columns would be answered again. Without `after` the key is two empty texts and
// 0, the start of the order. A page shorter than `limit` tells the caller that the part is
// finished.
sqlite::Result<std::vector<SuggestionRuleDto>> export_suggestions_page(sqlite::Pool& pool, std::string_view company_id,
                                                                       ExportPart part, const SuggestionRuleDto* after,
                                                                       std::int64_t limit) {
    // "" is bound as text, never null: every key is above it.
    auto rows = pool.query(std::string(suggestion_columns) + std::string(suggestions_part_sql(part)), company_id,
                           after ? after->account_type : std::string(), after ? after->prefix : std::string(),
                           after ? after->id.value_or(0) : std::int64_t{0}, limit);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<SuggestionRuleDto>(*rows);
}

// The id in `after` matters even more here: in the parts ordered by id alone, a missing one would
// make each call answer the first page again.
sqlite::Result<std::vector<ExclusionRuleDto>> export_exclusions_page(sqlite::Pool& pool, std::string_view company_id,
                                                                     ExportPart part, const ExclusionRuleDto* after,
                                                                     std::int64_t limit) {
    auto rows = pool.query(std::string(exclusion_columns) + std::string(exclusions_part_sql(part)), company_id,
                           after ? after->match_type : std::string(), after ? after->pattern : std::string(),
                           after ? after->id.value_or(0) : std::int64_t{0}, limit);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<ExclusionRuleDto>(*rows);
}

// Stores the rules of a document and returns how many suggestions and exclusions were really
// added, in that order. Clearing the old rules and adding the new ones share one transaction, so a
// failure on any entry also brings back the rules that were to be replaced.
sqlite::Result<std::pair<std::int64_t, std::int64_t>> import_rules(sqlite::Pool& pool, const ImportData& data,
                                                                   const std::optional<std::string>& target_company,
                                                                   const std::optional<std::string>& replace_company) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    sqlite::Connection& db = **connection;
    // The old rules have to go before the first insert. Afterwards the delete would take the new
    // rules as well, and the comparison with rules already held would skip entries whose equal is
    // about to be deleted. Global rules are not touched by a replacement.
    if (replace_company) {
        for (const std::string_view sql :
             {"DELETE FROM account_suggestion_rules WHERE scope='company' AND company_id = ?1",
              "DELETE FROM account_exclusion_rules WHERE scope='company' AND company_id = ?1"}) {
            auto deleted = db.execute(sql, *replace_company);
            if (!deleted) return std::unexpected(std::move(deleted.error()));
        }
    }
    // The target company wins over the one named in the document; without a target each company
    // entry stays with its own. An entry of any other scope gets no company.
    const auto company_of = [&](std::string_view scope, const std::optional<std::string>& own) {
        if (scope != "company") return std::optional<std::string>{};
        return target_company ? target_company : own;
    };
    // A company rule the company holds already in every column is not stored again, by the copy's
    // rule: a document imported twice stored every rule twice, a million rules in under a minute.
    const auto import_of = [](const RuleStatements& statements, bool company) {
        // Without the condition the statement inserts its one row unconditionally. That form
        // serves the global entries, which the loops below have already checked with a count.
        return std::string(statements.import_one) +
               (company ? "WHERE NOT " + std::string(statements.held) : std::string());
    };
    // The four texts depend on the table and the scope but not on the entry, so they are built
    // once and reused for every rule of the document.
    const std::string import_suggestion_held = import_of(suggestion_statements, true);
    const std::string import_suggestion_any = import_of(suggestion_statements, false);
    const std::string import_exclusion_held = import_of(exclusion_statements, true);
    const std::string import_exclusion_any = import_of(exclusion_statements, false);
    std::pair<std::int64_t, std::int64_t> counts{0, 0};
    for (const auto& entry : data.suggestions) {
        // A global suggestion counts as present when prefix, account type and section label agree;
        // priority and notes are not compared. A stored rule with priority 100 thus stays as it is
        // when the document brings the same three values with priority 50. The count also sees
        // rows added earlier in this transaction, so a global rule that the document repeats goes
        // in once.
        if (entry.scope == "global") {
            auto twins = count_of(db,
                                  "SELECT COUNT(*) FROM account_suggestion_rules WHERE scope='global' AND prefix = ?1 "
                                  "AND account_type = ?2 AND section_label = ?3",
                                  entry.prefix, entry.account_type, entry.section_label);
            if (!twins) return std::unexpected(std::move(twins.error()));
            if (*twins > 0) continue;
        }
        // Company entries are compared in every column instead, so two that differ only in
        // priority are both stored. The values follow the numbering of import_one: scope, company,
        // then the columns.
        auto inserted = db.execute(entry.scope == "company" ? import_suggestion_held : import_suggestion_any,
                                   entry.scope, company_of(entry.scope, entry.company_id), entry.prefix,
                                   entry.account_type, entry.section_label, entry.priority, entry.notes);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        // The number of changed rows is 1 for a stored rule and 0 when the condition found an
        // equal one, so entries passed over do not raise the count.
        counts.first += static_cast<std::int64_t>(*inserted);
    }
    for (const auto& entry : data.exclusions) {
        // For global exclusions the match type and the pattern decide alone: an entry that differs
        // only in its target scope is skipped and the stored one kept.
        if (entry.scope == "global") {
            auto twins = count_of(db,
                                  "SELECT COUNT(*) FROM account_exclusion_rules WHERE scope='global' AND match_type = "
                                  "?1 AND pattern = ?2",
                                  entry.match_type, entry.pattern);
            if (!twins) return std::unexpected(std::move(twins.error()));
            if (*twins > 0) continue;
        }
        auto inserted = db.execute(entry.scope == "company" ? import_exclusion_held : import_exclusion_any, entry.scope,
                                   company_of(entry.scope, entry.company_id), entry.match_type, entry.pattern,
                                   entry.target_scope, entry.notes);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        counts.second += static_cast<std::int64_t>(*inserted);
    }
    // Nothing before this point is permanent; if the commit fails the caller gets the error and no
    // counts.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return counts;
}

// Adds the built-in global rules that are missing and neither changes nor deletes any that exist.
// With no global rules stored it returns 35 and 8; called again straight after, it returns 0 and
// 0.
sqlite::Result<std::pair<std::int64_t, std::int64_t>> restore_defaults(sqlite::Pool& pool) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    sqlite::Connection& db = **connection;
    std::pair<std::int64_t, std::int64_t> counts{0, 0};
    for (const auto& row : rules::default_suggestion_rules()) {
        // Uses the import's test for an equal global rule. A default whose priority a user changed
        // is still recognised and keeps the new priority, but one whose section label was changed
        // is not, so the default is added beside it.
        auto twins = count_of(db,
                              "SELECT COUNT(*) FROM account_suggestion_rules WHERE scope='global' AND prefix = ?1 AND "
                              "account_type = ?2 AND section_label = ?3",
                              row.prefix, row.account_type, row.section_label);
        if (!twins) return std::unexpected(std::move(twins.error()));
        if (*twins > 0) continue;
        // The company is not among the columns, as a default belongs to none.
        auto inserted = db.execute(
            "INSERT INTO account_suggestion_rules (scope, prefix, account_type, section_label, priority, notes) "
            "VALUES ('global', ?1, ?2, ?3, ?4, ?5)",
            row.prefix, row.account_type, row.section_label, row.priority, row.notes);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        ++counts.first;
    }
    for (const auto& row : rules::default_exclusion_rules()) {
        // The target scope is left out of the test, so a default exclusion that a user gave
        // another target scope is not added a second time.
        auto twins = count_of(
            db,
            "SELECT COUNT(*) FROM account_exclusion_rules WHERE scope='global' AND match_type = ?1 AND pattern = ?2",
            row.match_type, row.pattern);
        if (!twins) return std::unexpected(std::move(twins.error()));
        if (*twins > 0) continue;
        auto inserted = db.execute(
            "INSERT INTO account_exclusion_rules (scope, match_type, pattern, target_scope, notes) VALUES ('global', "
            "?1, ?2, ?3, ?4)",
            row.match_type, row.pattern, row.target_scope, row.notes);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        ++counts.second;
    }
    // Suggestions and exclusions are committed together, so a failure in the second loop also
    // undoes the suggestions added in the first.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return counts;
}

}  // namespace chart::store

namespace chart::account_rules {

namespace {

// Rows are read leniently, a column that does not read as its type taking the empty value, as
// the report's readers always did.
std::string text_at(const sqlite::Row& row, std::size_t index) { return row.get_at<std::string>(index).value_or(""); }

// The read can fail or succeed with NULL, and value_or folds the failure into the NULL case, so
// the caller sees an absent text for both.
std::optional<std::string> nullable_at(const sqlite::Row& row, std::size_t index) {
    return row.get_at<std::optional<std::string>>(index).value_or(std::nullopt);
}

// Only a failed query is an error. A missing row, or a count that does not read as a number,
// answers false like a count of 0. The callers pass the result through lift, which gives the error
// the domain form they return.
sqlite::Result<bool> any_row(sqlite::Result<std::optional<sqlite::Row>> count) {
    if (!count) return std::unexpected(std::move(count.error()));
    return count->has_value() && (*count)->get_at<std::int64_t>(0).value_or(0) > 0;
}

}  // namespace

// With the global rules included, both kinds come in one list in id order and only the scope
// column tells them apart. No rule takes precedence over another here; weighing priorities is left
// to the caller.
core::DomainResult<std::vector<Suggestion>> suggestions(sqlite::Pool& pool, std::string_view company_id,
                                                        bool include_global) {
    // The company's own rules come in the scope index's order, so by prefix.
    auto rows = pool.query(
        include_global ? "SELECT scope, company_id, prefix, account_type, section_label, priority, notes FROM "
                         "account_suggestion_rules WHERE scope = 'global' OR company_id = ?1 ORDER BY id"
                       : "SELECT scope, company_id, prefix, account_type, section_label, priority, notes FROM "
                         "account_suggestion_rules WHERE scope = 'company' AND company_id = ?1 ORDER BY prefix, id",
        company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<Suggestion> found;
    found.reserve(rows->size());
    for (const auto& row : *rows) {
        // The rows are read by position, so both statements above must list the same seven columns
        // in the same order. Company and notes may be absent, and an unreadable priority becomes
        // 0.
        found.push_back(Suggestion{text_at(row, 0), nullable_at(row, 1), text_at(row, 2), text_at(row, 3),
                                   text_at(row, 4), row.get_at<std::int64_t>(5).value_or(0), nullable_at(row, 6)});
    }
    return found;
}

// Both forms are ordered by id, so unlike with the suggestions, leaving out the global rules does
// not change the relative order of the company's own.
core::DomainResult<std::vector<Exclusion>> exclusions(sqlite::Pool& pool, std::string_view company_id,
                                                      bool include_global) {
    auto rows =
        pool.query(include_global ? "SELECT scope, company_id, match_type, pattern, target_scope, notes FROM "
                                    "account_exclusion_rules WHERE scope = 'global' OR company_id = ?1 ORDER BY id"
                                  : "SELECT scope, company_id, match_type, pattern, target_scope, notes FROM "
                                    "account_exclusion_rules WHERE scope = 'company' AND company_id = ?1 ORDER BY id",
                   company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<Exclusion> found;
    found.reserve(rows->size());
    for (const auto& row : *rows) {
        // The positions run from 0 to 5, one fewer than for a suggestion because there is no
        // priority; the notes are therefore at 5 and not at 6.
        found.push_back(Exclusion{text_at(row, 0), nullable_at(row, 1), text_at(row, 2), text_at(row, 3),
                                  text_at(row, 4), nullable_at(row, 5)});
    }
    return found;
}

// Takes a connection and not the pool, so that the caller can remove the rules together with other
// data of the company. It opens no transaction of its own: for both deletes to stand or fall
// together the caller must have one open. Global rules stay.
core::DomainResult<void> remove_company_rules(sqlite::Connection& db, std::string_view company_id) {
    for (std::string_view sql : {
             "DELETE FROM account_suggestion_rules WHERE scope = 'company' AND company_id = ?1",
             "DELETE FROM account_exclusion_rules WHERE scope = 'company' AND company_id = ?1",
         }) {
        // Stops at the first failure, so an error on the suggestions means that the exclusions
        // were not tried.
        if (auto done = db.execute(sql, company_id); !done) {
            return std::unexpected(storage_sqlite::support::storage_error(done.error()));
        }
    }
    return {};
}

// Tests the same three columns as the import and the restoring of defaults, so all three agree on
// when a global suggestion is already present. A change to the test belongs in each of them.
core::DomainResult<bool> has_global_suggestion(sqlite::Connection& db, std::string_view prefix,
                                               std::string_view account_type, std::string_view section_label) {
    return storage_sqlite::support::lift(any_row(db.query_optional(
        "SELECT COUNT(*) FROM account_suggestion_rules WHERE scope='global' AND prefix = ?1 AND account_type = ?2 "
        "AND section_label = ?3",
        prefix, account_type, section_label)));
}

// A global exclusion is known by match type and pattern, as in import_rules and restore_defaults;
// its target scope plays no part.
core::DomainResult<bool> has_global_exclusion(sqlite::Connection& db, std::string_view match_type,
                                              std::string_view pattern) {
    return storage_sqlite::support::lift(any_row(db.query_optional(
        "SELECT COUNT(*) FROM account_exclusion_rules WHERE scope='global' AND match_type = ?1 AND pattern = ?2",
        match_type, pattern)));
}

// Writes scope and company exactly as given, without the owner() step of insert_suggestion, so a
// global rule must arrive with no company. It does not look for an equal rule either: a caller
// that wants no second global one asks has_global_suggestion first, on the same connection, so
// that rules added earlier in its transaction are seen.
core::DomainResult<void> add_suggestion(sqlite::Connection& db, const Suggestion& rule) {
    auto saved = db.execute(
        "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, "
        "notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        rule.scope, rule.company_id, rule.prefix, rule.account_type, rule.section_label, rule.priority, rule.notes);
    if (!saved) return std::unexpected(storage_sqlite::support::storage_error(saved.error()));
    return {};
}

// Keeps to the same terms as add_suggestion, with has_global_exclusion as the check to make
// beforehand. The new id is not returned, only success or the storage error.
core::DomainResult<void> add_exclusion(sqlite::Connection& db, const Exclusion& rule) {
    auto saved = db.execute(
        "INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6)",
        rule.scope, rule.company_id, rule.match_type, rule.pattern, rule.target_scope, rule.notes);
    if (!saved) return std::unexpected(storage_sqlite::support::storage_error(saved.error()));
    return {};
}

}  // namespace chart::account_rules
