/*
 * Builds one JSON document from a company's annual report configuration, in the form the import
 * reads back. Six lists come from a table of SQL statements in the handler, and encode turns each
 * row into an object by pairing columns with fields by position. Two more lists, the suggestion
 * and exclusion rules, come from the chart module, with the request's choice on global rules
 * passed along. The lists gather in a vector and the document is put together last, so a failed
 * read returns its error and no partial document.
 */
#include <initializer_list>

#include "core/clock.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/chart/public/rules.hpp"
#include "sql/repository_support.hpp"

namespace {

using storage_sqlite::support::storage_error;

// The kinds differ in the JSON type written and in what a column without a value becomes: integer
// gives 0, flag gives false, text gives an empty string and nullable gives null. The import's
// readers check JSON types, so changing a column's kind here can make its value count as absent
// there.
enum class Column { integer, flag, text, nullable };

struct Field {
    std::string_view name;  // the member's name in the document
    Column kind;
};

// One document list: the statement and how each of its columns, in order, is written.
struct Source {
    std::string_view member;
    std::string_view sql;
    // Matched to the SELECT list by position alone, so a column added or moved in sql needs the
    // same change here.
    std::initializer_list<Field> fields;
};

// The index counts along with the fields, so the first field reads column 0. The name written is
// the field's and not the column's: in the sections list, column 0 is id in the SQL and becomes
// local_id in the document.
json::Value encode(const sqlite::Row& row, std::initializer_list<Field> fields) {
    json::Value item = json::Value::object();
    std::size_t index = 0;
    for (const Field& field : fields) {
        const std::string name(field.name);
        switch (field.kind) {
            case Column::integer: item[name] = row.get_at<std::int64_t>(index).value_or(0); break;
            case Column::flag: item[name] = row.get_at<std::int64_t>(index).value_or(0) != 0; break;
            case Column::text: item[name] = row.get_at<std::string>(index).value_or(""); break;
            case Column::nullable: {
                // Two optionals are unwrapped: the outer one tells whether a value was read, the
                // inner one whether it is set. If either is empty the member is null, which the
                // import's text() takes as absent.
                auto value = row.get_at<std::optional<std::string>>(index);
                item[name] = value && *value ? json::Value(**value) : json::Value(nullptr);
                break;
            }
        }
        ++index;
    }
    return item;
}

json::Value nullable(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

namespace routes::annual_report {

api::HandlerResult export_config(api::Context& ctx, api::Query<::annual_report::ConfigExportQuery> query) {
    const bool global = query->include_global_rules.value_or(false);
    // Each statement uses ?1 for the company, the one value the loop below binds. Section accounts
    // carry their section's parent and label beside its id, so the import can find the section by
    // those when the id leads nowhere. Only the first two lists are sorted; the others have no
    // fixed row order.
    const std::initializer_list<Source> sources = {
        {"sections",
         "SELECT id, parent, sort_order, label, show_detail, calculated, calculated_formula FROM "
         "annual_report_sections WHERE company_id = ?1 ORDER BY parent, sort_order",
         {{"local_id", Column::integer},
          {"parent", Column::text},
          {"sort_order", Column::integer},
          {"label", Column::text},
          {"show_detail", Column::flag},
          {"calculated", Column::flag},
          {"calculated_formula", Column::nullable}}},
        {"section_accounts",
         "SELECT sa.section_id, s.parent, s.label, sa.account_id, sa.sub_label, sa.sort_order FROM "
         "annual_report_section_accounts sa JOIN annual_report_sections s ON s.id = sa.section_id AND s.company_id = "
         "sa.company_id WHERE sa.company_id = ?1 ORDER BY s.parent, s.sort_order, sa.sort_order",
         {{"section_local_id", Column::integer},
          {"section_parent", Column::text},
          {"section_label", Column::text},
          {"account_id", Column::text},
          {"sub_label", Column::nullable},
          {"sort_order", Column::integer}}},
        {"texts",
         "SELECT key, value FROM annual_report_texts WHERE company_id = ?1",
         {{"key", Column::text}, {"value", Column::text}}},
        {"stakeholders",
         "SELECT id, name, role, share_pct, capital_account_id, current_account_id, interest_rate_pct, sort_order "
         "FROM stakeholders WHERE company_id = ?1",
         {{"id", Column::text},
          {"name", Column::text},
          {"role", Column::text},
          {"share_pct", Column::text},
          {"capital_account_id", Column::nullable},
          {"current_account_id", Column::nullable},
          {"interest_rate_pct", Column::nullable},
          {"sort_order", Column::integer}}},
        {"profit_shares",
         "SELECT stakeholder_id, fiscal_year, share_pct, fixed_interest_amount, notes FROM partner_profit_shares "
         "WHERE company_id = ?1",
         {{"stakeholder_id", Column::text},
          {"fiscal_year", Column::integer},
          {"share_pct", Column::text},
          {"fixed_interest_amount", Column::text},
          {"notes", Column::nullable}}},
        {"fixed_assets",
         "SELECT id, description, category, purchase_date, purchase_price, depreciation_method, depreciation_years, "
         "asset_account_id, accumulated_depreciation_account_id, expense_account_id, disposed_date, residual_value, "
         "notes FROM fixed_assets WHERE company_id = ?1",
         {{"id", Column::text},
          {"description", Column::text},
          {"category", Column::nullable},
          {"purchase_date", Column::text},
          {"purchase_price", Column::text},
          {"depreciation_method", Column::text},
          {"depreciation_years", Column::integer},
          {"asset_account_id", Column::nullable},
          {"accumulated_depreciation_account_id", Column::nullable},
          {"expense_account_id", Column::nullable},
          {"disposed_date", Column::nullable},
          {"residual_value", Column::text},
          {"notes", Column::nullable}}},
    };
    const std::string company(ctx.company_id());
    std::vector<std::pair<std::string, json::Value>> lists;
    for (const Source& source : sources) {
        auto rows = ctx.pool().query(source.sql, company);
        if (!rows) return std::unexpected(storage_error(rows.error()));
        json::Value list = json::Value::array();
        for (const auto& row : *rows) list.push_back(encode(row, source.fields));
        lists.emplace_back(std::string(source.member), std::move(list));
    }
    auto suggestions = chart::account_rules::suggestions(ctx.pool(), company, global);
    // The rule functions' errors are returned as they come, while errors of the direct queries
    // above go through storage_error first.
    if (!suggestions) return std::unexpected(suggestions.error());
    json::Value suggestion_list = json::Value::array();
    for (const auto& rule : *suggestions) {
        json::Value item = json::Value::object();
        // The scope travels with the rule because the import decides by it: a "global" rule is
        // written only for an administrator, and a missing scope counts as "company".
        item["scope"] = rule.scope;
        item["prefix"] = rule.prefix;
        item["account_type"] = rule.account_type;
        item["section_label"] = rule.section_label;
        item["priority"] = rule.priority;
        item["notes"] = nullable(rule.notes);
        suggestion_list.push_back(std::move(item));
    }
    lists.emplace_back("suggestion_rules", std::move(suggestion_list));
    auto exclusions = chart::account_rules::exclusions(ctx.pool(), company, global);
    if (!exclusions) return std::unexpected(exclusions.error());
    json::Value exclusion_list = json::Value::array();
    for (const auto& rule : *exclusions) {
        json::Value item = json::Value::object();
        item["scope"] = rule.scope;
        item["match_type"] = rule.match_type;
        item["pattern"] = rule.pattern;
        item["target_scope"] = rule.target_scope;
        item["notes"] = nullable(rule.notes);
        exclusion_list.push_back(std::move(item));
    }
    lists.emplace_back("exclusion_rules", std::move(exclusion_list));
    json::Value document = json::Value::object();
    document["version"] = std::int64_t{1};
    document["exported_at"] = core::DateTime::now().to_rfc3339();
    // The import falls back to this id as its target when its request names no company, after
    // checking the caller's permission there.
    document["source_company_id"] = company;
    document["include_global_rules"] = global;
    for (auto& [member, list] : lists) document[member] = std::move(list);
    return api::json_response(document);
}

}  // namespace routes::annual_report
