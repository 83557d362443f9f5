/*
 * Reads and writes the rule and profile tables and gathers what the line matcher works from:
 * enabled rules, relations with their IBANs, booking templates and open items. Rows pass through
 * column lists that map columns to struct members, with fallbacks for rule values of an unexpected
 * type, and are then reshaped into matcher values. Rule statements carry the company in their
 * WHERE clause, so a changed-row count of zero means the company has no such rule. Profiles have
 * no company, and the built-in test sits inside their write statements. The template criteria come
 * through a hook that another module must fill at start-up, the only mutable state kept here.
 */
#include "modules/bank_rules/store.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/hook.hpp"
#include "modules/bank_rules/public/template_criteria.hpp"
#include "modules/ledger/public/payment_lookup.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/lookup.hpp"
#include "shared/audit_chain.hpp"
#include "sql/row_reader.hpp"

namespace bank_rules {
namespace {

// Column readers for the list answer: a value of another type reads as the column's default.
sqlite::Result<bool> flag_or_false(const sqlite::Value& value, std::string_view) {
    // SQLite lets a column hold a value of any type, so the variant is asked for an integer and a
    // null pointer means something else was stored. Any non-zero integer is true; a text or NULL
    // is false.
    const auto* number = std::get_if<std::int64_t>(&value);
    return number != nullptr && *number != 0;
}
sqlite::Result<std::int64_t> priority_or_default(const sqlite::Value& value, std::string_view) {
    const auto* number = std::get_if<std::int64_t>(&value);
    // 100 is also the default in RulePayload and the row structs, so an unreadable priority ranks
    // like one never set.
    return number != nullptr ? *number : 100;
}
// The base of the text readers below. They exist because read_by takes a function of this fixed
// shape and so cannot be handed the fallback itself.
sqlite::Result<std::string> text_or(const sqlite::Value& value, std::string_view fallback) {
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string(fallback);
}
sqlite::Result<std::string> direction_or_any(const sqlite::Value& value, std::string_view) {
    return text_or(value, "any");
}
sqlite::Result<std::string> confidence_or_default(const sqlite::Value& value, std::string_view) {
    return text_or(value, "0.95");
}
sqlite::Result<std::string> mode_or_like(const sqlite::Value& value, std::string_view) {
    return text_or(value, "like");
}
sqlite::Result<std::string> text_or_empty(const sqlite::Value& value, std::string_view) { return text_or(value, ""); }

}  // namespace

// Id, name and target account have neither a fallback nor the tolerant mark: a rule without them
// is unusable, whereas an odd value in another column should not keep the whole list from loading.
constexpr auto describe_columns(sql::ColumnsTag<RuleRow>) {
    using R = RuleRow;
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("name", &R::name),
        sql::column("enabled", &R::enabled).read_by(&flag_or_false),
        sql::column("priority", &R::priority).read_by(&priority_or_default),
        sql::column("counterparty_iban_pattern", &R::counterparty_iban_pattern).tolerant(),
        sql::column("counterparty_name_pattern", &R::counterparty_name_pattern).tolerant(),
        sql::column("description_pattern", &R::description_pattern).tolerant(),
        sql::column("amount_min", &R::amount_min).tolerant(), sql::column("amount_max", &R::amount_max).tolerant(),
        sql::column("direction", &R::direction).read_by(&direction_or_any),
        sql::column("target_account_id", &R::target_account_id),
        sql::column("target_relation_id", &R::target_relation_id).tolerant(),
        sql::column("target_vat_code", &R::target_vat_code).tolerant(),
        sql::column("confidence_override", &R::confidence_override).read_by(&confidence_or_default),
        sql::column("match_mode", &R::match_mode).read_by(&mode_or_like), sql::column("note", &R::note).tolerant(),
        sql::column("created_at", &R::created_at).read_by(&text_or_empty),
        sql::column("updated_at", &R::updated_at).read_by(&text_or_empty));
}

// No column here has a fallback, unlike the rule lists: a profile says how a file is parsed, so a
// guessed value would misread it. Both list_profiles and find_profile read through this list.
constexpr auto describe_columns(sql::ColumnsTag<ProfileRow>) {
    using R = ProfileRow;
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("name", &R::name), sql::column("description", &R::description),
        sql::column("delimiter", &R::delimiter), sql::column("has_header", &R::has_header),
        sql::column("date_column", &R::date_column), sql::column("date_format", &R::date_format),
        sql::column("amount_column", &R::amount_column), sql::column("description_column", &R::description_column),
        sql::column("counterparty_name_column", &R::counterparty_name_column),
        sql::column("counterparty_iban_column", &R::counterparty_iban_column),
        sql::column("reference_column", &R::reference_column), sql::column("amount_is_signed", &R::amount_is_signed),
        sql::column("credit_debit_column", &R::credit_debit_column), sql::column("is_builtin", &R::is_builtin));
}

// The enabled rules as stored, before their texts are read into matcher values.
struct StoredRule {
    // Leaves out the enabled flag, VAT code, note and timestamps, which enabled_rules_sql does not
    // select either; this struct, its column list and that query have to change together.
    std::string id;
    std::string name;
    std::int64_t priority = 100;
    std::optional<std::string> counterparty_iban_pattern;
    std::optional<std::string> counterparty_name_pattern;
    std::optional<std::string> description_pattern;
    // Read tolerantly: a stored bound that is not a decimal text is no bound (as read_bound).
    std::optional<core::Decimal> amount_min;
    // Typed as decimals here, although RuleRow keeps the same columns as text: the matcher
    // compares amounts, while the list shows what was stored.
    std::optional<core::Decimal> amount_max;
    std::string direction;
    std::string target_account_id;
    std::optional<std::string> target_relation_id;
    // Stays empty when absent or not text, so that the choice of the fallback is left to
    // read_confidence.
    std::optional<std::string> confidence_override;
    std::string match_mode;
};
constexpr auto describe_columns(sql::ColumnsTag<StoredRule>) {
    using R = StoredRule;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("priority", &R::priority).read_by(&priority_or_default),
                           sql::column("counterparty_iban_pattern", &R::counterparty_iban_pattern).tolerant(),
                           sql::column("counterparty_name_pattern", &R::counterparty_name_pattern).tolerant(),
                           sql::column("description_pattern", &R::description_pattern).tolerant(),
                           sql::column("amount_min", &R::amount_min).tolerant(),
                           sql::column("amount_max", &R::amount_max).tolerant(),
                           sql::column("direction", &R::direction).read_by(&direction_or_any),
                           sql::column("target_account_id", &R::target_account_id),
                           sql::column("target_relation_id", &R::target_relation_id).tolerant(),
                           sql::column("confidence_override", &R::confidence_override).tolerant(),
                           sql::column("match_mode", &R::match_mode).read_by(&mode_or_like));
}

}  // namespace bank_rules

namespace bank_rules::store {
namespace {

using import_export::bank::csv_bank::BankProfile;

// Disabled rules are filtered out here, so the matcher never needs to look at the flag. Ascending
// priority puts the rule with the lowest number first in the list.
constexpr std::string_view enabled_rules_sql =
    "SELECT id, name, priority, counterparty_iban_pattern, counterparty_name_pattern, description_pattern, "
    "amount_min, amount_max, direction, target_account_id, target_relation_id, confidence_override, match_mode FROM "
    "bank_match_rules WHERE company_id = ?1 AND enabled = 1 ORDER BY priority ASC";
// The name breaks ties, so rules of equal priority keep a steady place in the list. The selected
// names must agree with the column list of RuleRow.
constexpr std::string_view list_rules_sql =
    "SELECT id, name, enabled, priority, counterparty_iban_pattern, counterparty_name_pattern, description_pattern, "
    "amount_min, amount_max, direction, target_account_id, target_relation_id, target_vat_code, "
    "confidence_override, match_mode, note, created_at, updated_at FROM bank_match_rules WHERE company_id = ?1 "
    "ORDER BY priority ASC, name ASC";
// The placeholders follow the argument order in create_rule. The two timestamps are not named, so
// they take whatever the table's definition gives them.
constexpr std::string_view create_rule_sql =
    "INSERT INTO bank_match_rules (id, company_id, name, enabled, priority, counterparty_iban_pattern, "
    "counterparty_name_pattern, description_pattern, amount_min, amount_max, direction, target_account_id, "
    "target_relation_id, target_vat_code, confidence_override, match_mode, note) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)";
// updated_at uses ?18 although it stands before ?16 and ?17: the numbers follow the argument order
// in replace_rule, where the time is bound last. created_at is left alone.
constexpr std::string_view replace_rule_sql =
    "UPDATE bank_match_rules SET name = ?1, enabled = ?2, priority = ?3, counterparty_iban_pattern = ?4, "
    "counterparty_name_pattern = ?5, description_pattern = ?6, amount_min = ?7, amount_max = ?8, direction = ?9, "
    "target_account_id = ?10, target_relation_id = ?11, target_vat_code = ?12, confidence_override = ?13, "
    "match_mode = ?14, note = ?15, updated_at = ?18 WHERE company_id = ?16 AND id = ?17";
// The flip is worked out by the database, 1 - 1 = 0 and 1 - 0 = 1, so two simultaneous toggles
// both take effect and neither works from a stale value.
constexpr std::string_view toggle_rule_sql =
    "UPDATE bank_match_rules SET enabled = 1 - enabled, updated_at = ?3 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view delete_rule_sql = "DELETE FROM bank_match_rules WHERE company_id = ?1 AND id = ?2";
// Descending order on the flag puts 1 before 0, hence built-in profiles first.
constexpr std::string_view list_profiles_sql = "SELECT * FROM bank_profiles ORDER BY is_builtin DESC, name";
constexpr std::string_view find_profile_sql = "SELECT * FROM bank_profiles WHERE id = ?1";
// A built-in profile is never overwritten: the test rides in the statement, so nothing changes
// between a check and the write, and a statement that changed no row met a built-in one.
constexpr std::string_view save_profile_sql =
    "INSERT INTO bank_profiles (id, name, description, delimiter, has_header, date_column, date_format, "
    "amount_column, description_column, counterparty_name_column, counterparty_iban_column, reference_column, "
    "amount_is_signed, credit_debit_column, is_builtin) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,0) "
    "ON CONFLICT (id) DO UPDATE SET name = excluded.name, description = excluded.description, delimiter = "
    "excluded.delimiter, has_header = excluded.has_header, date_column = excluded.date_column, date_format = "
    "excluded.date_format, amount_column = excluded.amount_column, description_column = excluded.description_column, "
    "counterparty_name_column = excluded.counterparty_name_column, counterparty_iban_column = "
    "excluded.counterparty_iban_column, reference_column = excluded.reference_column, amount_is_signed = "
    "excluded.amount_is_signed, credit_debit_column = excluded.credit_debit_column WHERE bank_profiles.is_builtin = 0";
constexpr std::string_view profile_builtin_sql = "SELECT is_builtin FROM bank_profiles WHERE id = ?1";
// The built-in test rides in the statement, so a row that became built-in since the check stays.
constexpr std::string_view delete_profile_sql = "DELETE FROM bank_profiles WHERE id = ?1 AND is_builtin = 0";

// The account of a template: its first line's text "account_id"; nullopt otherwise.
std::optional<std::string> first_line_account(const std::optional<std::string>& lines) {
    if (!lines) return std::nullopt;
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next test catches.
    const auto parsed = nlohmann::json::parse(*lines, nullptr, false);
    // The order of the tests matters: front() may be called only on an array known to have an
    // element.
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty() || !parsed.front().is_object()) {
        return std::nullopt;
    }
    const auto account = parsed.front().find("account_id");
    if (account == parsed.front().end() || !account->is_string()) return std::nullopt;
    return account->get<std::string>();
}

// The hook below is built with this function, so that a call made before a reader is installed has
// a defined error to give.
core::DomainError no_template_criteria_reader() {
    return core::DomainError::internal("the bank criteria of the booking templates cannot be read");
}

// constinit guarantees the hook is set up before any code runs, so a registration made during
// static initialisation cannot be overwritten by a later constructor.
constinit core::Hook<TemplateCriteriaReader> template_criteria{&no_template_criteria_reader};

}  // namespace

// Joins two reads in memory, relations and their account numbers, by relation id, which avoids one
// query per relation. If either read fails, the whole call fails.
core::DomainResult<std::vector<MatchRelation>> match_relations(sqlite::Pool& pool, std::string_view company_id) {
    auto found = ::relations::lookup::first_by_id(pool, company_id, 100'000);
    if (!found) return std::unexpected(std::move(found.error()));
    auto ibans = ::relations::lookup::account_numbers(pool, company_id);
    if (!ibans) return std::unexpected(std::move(ibans.error()));
    std::vector<MatchRelation> relations;
    relations.reserve(found->size());
    for (auto& named : *found) {
        MatchRelation relation{std::move(named.id), std::move(named.name), {}};
        // Looks up by relation.id because named.id was moved from on the line before. A relation
        // without account numbers stays in the result with an empty list and can still be matched
        // by name.
        if (auto accounts = ibans->find(relation.id); accounts != ibans->end()) {
            relation.ibans = std::move(accounts->second);
        }
        relations.push_back(std::move(relation));
    }
    return relations;
}

// Asks the registered reader for the criteria and keeps the templates that name an account. A
// failing reader fails the call, while a single unusable template is merely skipped.
core::DomainResult<std::vector<MatchTemplate>> match_templates(sqlite::Pool& pool, std::string_view company_id) {
    auto found = template_criteria.call(pool, company_id);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<MatchTemplate> templates;
    for (auto& criteria : *found) {
        auto account = first_line_account(criteria.lines);
        if (!account) continue;
        // Filled by position: account, name, IBAN, relation. TemplateCriteria has the IBAN before
        // the name, and both are optional strings, so swapping them would still compile.
        templates.push_back({std::move(*account), std::move(criteria.match_name_contains),
                             std::move(criteria.match_iban), std::move(criteria.relation_id)});
    }
    return templates;
}

// Builds one list from two reads: the ledger lines supply what the company owes, the payment
// lookup what it is owed. Each direction is taken from one read only, so no debt appears twice.
core::DomainResult<std::vector<OpenItem>> match_open_items(sqlite::Pool& pool, std::string_view company_id) {
    // What the company owes (a supplier's invoice, a customer's credit note): the open items of
    // the posted creditors' and debtors' lines. Posted bookings only: one held for
    // approval, or rejected, owes nothing yet, as the reports and the ledger accounts show.
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    // collect_open_items treats accounts starting with "13" as receivable and the rest as payable.
    // Adding a prefix here means checking that rule too.
    filter.account_prefixes = {"13", "16"};
    filter.in_chart_only = true;
    // An item is identified by its relation and invoice number, so lines lacking either are kept
    // out; otherwise they would all be netted together under an empty key.
    filter.invoice_ref_required = true;
    filter.relation_required = true;
    filter.first_period = 1;
    filter.opening_excluded = true;
    // The invoices still open when the books were opened (an imported year) are open items too.
    filter.opening_items_kept = true;
    filter.posting = ledger::reads::Posting::posted;
    auto found = ledger::reads::lines(pool, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<OpenItemLine> lines;
    lines.reserve(found->size());
    for (auto& line : *found) {
        // The side becomes text because collect_open_items compares it with "Debit" and "Credit";
        // a side spelled otherwise would add to neither total.
        lines.push_back({line.relation_id.value_or(""), line.invoice_ref.value_or(""), std::move(line.account_id),
                         std::string(formats::to_string(line.side)), line.value});
    }
    std::vector<OpenItem> items = collect_open_items(lines);
    // Dropped only after netting, since both sides are needed to know the direction. A customer
    // invoice of 100 goes here and must return through the read below; a customer credit note of
    // 50 stays.
    std::erase_if(items, [](const OpenItem& item) { return item.owed_to_company; });

    // What is owed to the company is what the ledger counts as owed, the rule every road that
    // matches money received keeps: a purchase's debit on a balance-sheet account (prepaid
    // costs), a supplier's credit note or a reference a supplier gave are never paid by money
    // received. One item per (relation, number, account), however many of its lines are owed.
    auto owed = ledger::payment_lookup::open_owed_numbered(pool, company_id);
    if (!owed) return std::unexpected(std::move(owed.error()));
    // The keys are views into the strings of *owed, so those strings must not be moved or changed
    // while the set is in use. That is why the loop takes its lines by const reference and copies
    // them.
    std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
    // Relation and invoice number are dereferenced without a test, so this loop depends on
    // open_owed_numbered returning only lines that have both.
    for (const auto& line : *owed) {
        // emplace reports false for a key already present. The first line of a key therefore
        // supplies the amount, and later ones are skipped, not added to it.
        if (!seen.emplace(*line.relation_id, *line.invoice_ref, line.account_id).second) continue;
        items.push_back({*line.relation_id, *line.invoice_ref, line.open_amount, line.account_id, true});
    }
    // One order whichever read an item came from: the matcher weighs a relation's candidates in
    // list order.
    std::ranges::sort(
        items, {}, [](const OpenItem& item) { return std::tie(item.relation_id, item.invoice_ref, item.account_id); });
    return items;
}

// Keeps the query's priority order all the way through, as rows are converted one by one in
// sequence. One row that cannot be read fails the whole call, so the matcher never runs on a
// partial set of rules.
sqlite::Result<std::vector<MatchRule>> enabled_rules(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(enabled_rules_sql, company_id);
    if (!rows) return std::unexpected(rows.error());
    auto stored = sql::read_rows<StoredRule>(*rows);
    if (!stored) return std::unexpected(stored.error());
    std::vector<MatchRule> rules;
    rules.reserve(stored->size());
    for (StoredRule& row : *stored) {
        MatchRule rule;
        rule.id = std::move(row.id);
        rule.name = std::move(row.name);
        rule.priority = row.priority;
        rule.counterparty_iban_pattern = std::move(row.counterparty_iban_pattern);
        rule.counterparty_name_pattern = std::move(row.counterparty_name_pattern);
        rule.description_pattern = std::move(row.description_pattern);
        rule.amount_min = row.amount_min;
        rule.amount_max = row.amount_max;
        rule.direction = std::move(row.direction);
        rule.target_account_id = std::move(row.target_account_id);
        rule.target_relation_id = std::move(row.target_relation_id);
        // The only field that changes its form here: a stored "0.8" becomes the float 0.8, and a
        // missing or unreadable text becomes 0.95.
        rule.confidence = read_confidence(row.confidence_override);
        rule.match_mode = std::move(row.match_mode);
        rules.push_back(std::move(rule));
    }
    return rules;
}

sqlite::Result<std::vector<RuleRow>> list_rules(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(list_rules_sql, company_id);
    if (!rows) return std::unexpected(rows.error());
    return sql::read_rows<RuleRow>(*rows);
}

// Expects values that have been through values_written and the target checks; nothing is validated
// again here.
sqlite::Result<void> create_rule(sqlite::Pool& pool, std::string_view id, std::string_view company_id,
                                 const RuleValues& v) {
    // Arguments are bound by position, and many neighbours share a type, so a swapped pair would
    // compile and store values in the wrong columns.
    auto done = pool.execute(create_rule_sql, id, company_id, v.name, v.enabled, v.priority,
                             v.counterparty_iban_pattern, v.counterparty_name_pattern, v.description_pattern,
                             v.amount_min, v.amount_max, v.direction, v.target_account_id, v.target_relation_id,
                             v.target_vat_code, v.confidence_override, v.match_mode, v.note);
    if (!done) return std::unexpected(done.error());
    return {};
}

sqlite::Result<bool> replace_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view id,
                                  const RuleValues& v) {
    auto done = pool.execute(replace_rule_sql, v.name, v.enabled, v.priority, v.counterparty_iban_pattern,
                             v.counterparty_name_pattern, v.description_pattern, v.amount_min, v.amount_max,
                             v.direction, v.target_account_id, v.target_relation_id, v.target_vat_code,
                             v.confidence_override, v.match_mode, v.note, company_id, id, core::clock::now_sql_text());
    if (!done) return std::unexpected(done.error());
    // SQLite counts a row the WHERE clause met even when its values stay the same, so saving an
    // unchanged rule still returns true.
    return *done > 0;
}

// Returns whether a rule was found, not its new state; a caller that wants to know whether the
// rule is now on has to read it again.
sqlite::Result<bool> toggle_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view id) {
    auto done = pool.execute(toggle_rule_sql, company_id, id, core::clock::now_sql_text());
    if (!done) return std::unexpected(done.error());
    return *done > 0;
}

sqlite::Result<bool> delete_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view id) {
    auto done = pool.execute(delete_rule_sql, company_id, id);
    if (!done) return std::unexpected(done.error());
    return *done > 0;
}

sqlite::Result<std::vector<ProfileRow>> list_profiles(sqlite::Pool& pool) {
    auto rows = pool.query(list_profiles_sql);
    if (!rows) return std::unexpected(rows.error());
    return sql::read_rows<ProfileRow>(*rows);
}

// Separates a failed read (an error) from an unknown id (an empty optional), so callers can answer
// the two differently.
sqlite::Result<std::optional<BankProfile>> find_profile(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional(find_profile_sql, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<BankProfile>();
    auto read = sql::read_row<ProfileRow>(**row);
    if (!read) return std::unexpected(read.error());
    ProfileRow& r = *read;
    // BankProfile is filled by position, and several neighbouring members are column numbers of
    // the same type; keep this order in step with the struct's declaration.
    return std::optional<BankProfile>(BankProfile{
        std::move(r.id), std::move(r.name), std::move(r.description), std::move(r.delimiter), r.has_header,
        r.date_column, std::move(r.date_format), r.amount_column, r.description_column, r.counterparty_name_column,
        r.counterparty_iban_column, r.reference_column, r.amount_is_signed, r.credit_debit_column, r.is_builtin});
}

// Writes the profile and its audit rows in one transaction, so both are kept or neither. The
// result is false when the id belongs to a built-in profile.
sqlite::Result<bool> save_profile(sqlite::Pool& pool, const SaveProfileBody& b,
                                  std::span<const audit_chain::Entry> audit_rows) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // An immediate transaction takes SQLite's write lock at the start, so it cannot fail halfway
    // through by having to turn a read lock into a write lock while another writer is active.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Runs on the acquired connection and not through pool.execute, since a statement outside this
    // connection would not be part of the transaction. The appends below use the same connection
    // for that reason.
    auto done =
        (*connection)
            ->execute(save_profile_sql, b.id, b.name, b.description, b.delimiter, b.has_header, b.date_column,
                      b.date_format, b.amount_column, b.description_column, b.counterparty_name_column,
                      b.counterparty_iban_column, b.reference_column, b.amount_is_signed, b.credit_debit_column);
    if (!done) return std::unexpected(std::move(done.error()));
    // A built-in profile's id changes nothing, and so has nothing to record.
    if (*done == 0) return false;
    for (const audit_chain::Entry& row : audit_rows) {
        // Returning here skips the commit, so a failed audit append also takes back the profile
        // written above.
        if (auto appended = audit_chain::append_on(**connection, row); !appended) {
            return std::unexpected(std::move(appended.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return true;
}

// An empty optional means no such profile; otherwise the value is the flag. Callers have to test
// the outer optional before reading the inner bool.
sqlite::Result<std::optional<bool>> profile_is_builtin(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional(profile_builtin_sql, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<bool>();
    auto flag = (*row)->get_at<std::int64_t>(0);
    // A flag that cannot be read as an integer counts as not built-in here; the delete statement
    // makes its own test on the stored value.
    return std::optional<bool>(flag && *flag != 0);
}

// Succeeds even when no row was deleted, whether the id is unknown or built-in, so a caller that
// must tell these apart asks profile_is_builtin first.
sqlite::Result<void> delete_user_profile(sqlite::Pool& pool, std::string_view id) {
    auto done = pool.execute(delete_profile_sql, id);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace bank_rules::store

namespace bank_rules {

// Defined in this file because the hook lives in an unnamed namespace above and cannot be reached
// from another one. The returned reader lets a test put the earlier one back.
TemplateCriteriaReader register_template_criteria_reader(TemplateCriteriaReader reader) noexcept {
    return store::template_criteria.install(reader);
}

}  // namespace bank_rules
