/*
 * Keeps the learned supplier rules of each company in SQLite and supplies the relation names for
 * receipt matching. A rule is identified by company and pattern together: learning inserts or
 * refreshes that row, dismissing stamps it, deleting removes it, and listing reads it back with or
 * without the stamped rows. Database errors go back to the caller unchanged. The relation names
 * come through the relations module's lookup, not through SQL written here.
 */
#include "modules/ocr/store.hpp"

#include "core/clock.hpp"
#include "modules/relations/public/lookup.hpp"

namespace ocr_store {

sqlite::Result<std::vector<SupplierRule>> list_rules(sqlite::Pool& pool, std::string_view company_id,
                                                     bool active_only) {
    // Only a fixed literal varies with `active_only`; the company id stays a bound parameter. The
    // second sort key settles ties: of two rules with times_used 4, the one with the later
    // last_used_at comes first.
    const std::string sql = std::string(
                                "SELECT supplier_pattern, account_id, vat_rate, relation_id, times_used, last_used_at "
                                "FROM ocr_supplier_rules WHERE company_id = ?1") +
                            (active_only ? " AND dismissed_at IS NULL" : "") +
                            " ORDER BY times_used DESC, last_used_at DESC";
    auto rows = pool.query(sql, std::string(company_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<SupplierRule> rules;
    rules.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        SupplierRule rule;
        // A column that can't be read as its type takes a default here, so one odd row doesn't
        // fail the whole list.
        rule.supplier_pattern = row.get<std::string>("supplier_pattern").value_or("");
        rule.account_id = row.get<std::string>("account_id").value_or("");
        rule.vat_rate = row.get<std::optional<std::int64_t>>("vat_rate").value_or(std::nullopt);
        rule.relation_id = row.get<std::optional<std::string>>("relation_id").value_or(std::nullopt);
        rule.times_used = row.get<std::int64_t>("times_used").value_or(0);
        rule.last_used_at = row.get<std::string>("last_used_at").value_or("");
        rules.push_back(std::move(rule));
    }
    return rules;
}

sqlite::Result<void> learn_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view pattern,
                                std::string_view account_id, std::optional<std::uint8_t> vat_rate,
                                const std::optional<std::string>& relation_id) {
    // Widened to the integer type the list reads back; an absent rate is bound as NULL.
    const std::optional<std::int64_t> rate =
        vat_rate ? std::optional<std::int64_t>(*vat_rate) : std::optional<std::int64_t>();
    // ON CONFLICT needs a unique key over company_id and supplier_pattern. In the update,
    // `excluded` is the row that was to be inserted, while the bare times_used is the stored
    // count, so a third learning turns 2 into 3. An absent rate or relation overwrites a stored
    // one with NULL.
    auto written = pool.execute(
        "INSERT INTO ocr_supplier_rules (company_id, supplier_pattern, account_id, vat_rate, relation_id, "
        "times_used, last_used_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) ON CONFLICT (company_id, "
        "supplier_pattern) DO UPDATE SET account_id = excluded.account_id, vat_rate = excluded.vat_rate, "
        "relation_id = excluded.relation_id, times_used = times_used + 1, last_used_at = excluded.last_used_at",
        std::string(company_id), std::string(pattern), std::string(account_id), rate, relation_id,
        core::clock::now_sql_text());
    if (!written) return std::unexpected(written.error());
    return {};
}

sqlite::Result<bool> delete_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view pattern) {
    auto deleted = pool.execute("DELETE FROM ocr_supplier_rules WHERE company_id = ?1 AND supplier_pattern = ?2",
                                std::string(company_id), std::string(pattern));
    if (!deleted) return std::unexpected(deleted.error());
    // No matching row is a plain false, not an error, so the caller can tell a missing rule from a
    // failed statement.
    return *deleted > 0;
}

sqlite::Result<bool> dismiss_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view pattern,
                                  std::string_view dismissed_at) {
    auto updated =
        pool.execute("UPDATE ocr_supplier_rules SET dismissed_at = ?1 WHERE company_id = ?2 AND supplier_pattern = ?3",
                     std::string(dismissed_at), std::string(company_id), std::string(pattern));
    if (!updated) return std::unexpected(updated.error());
    // SQLite counts matched rows even if their values stay the same, so dismissing a rule again
    // still returns true and replaces the earlier time.
    return *updated > 0;
}

core::DomainResult<std::vector<ocr::RelationName>> list_relation_names(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::int64_t limit) {
    auto found = relations::lookup::first_by_id(pool, company_id, limit);
    if (!found) return std::unexpected(found.error());
    std::vector<ocr::RelationName> relations;
    relations.reserve(found->size());
    // The loop variable is a non-const reference so that the strings can be moved out of `found`,
    // which isn't read afterwards.
    for (auto& relation : *found)
        relations.push_back(ocr::RelationName{std::move(relation.id), std::move(relation.name)});
    return relations;
}

}  // namespace ocr_store
