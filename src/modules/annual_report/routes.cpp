/*
 * Serves the HTTP routes that edit the layout of a company's annual report: sections under fixed
 * groups, and the ledger accounts mapped to them. Each section and mapping handler scopes its SQL
 * by company, returns a storage failure as a domain error and otherwise answers JSON. Writes that
 * need several statements run on one acquired connection inside an immediate transaction, so an
 * early return leaves nothing half done. Adding a mapping, singly or in bulk, first removes the
 * account from the company's other sections, which keeps an account in one section at a time. The
 * router at the end binds paths to handlers and declares the permission each one needs, which the
 * handlers rely on.
 */
#include "modules/annual_report/routes.hpp"

#include <array>
#include <set>

#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/annual_report/config_import.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/proposals.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

// The permission every GET route in the router asks for; the writing routes ask for config_write
// instead.
constexpr std::string_view config_read = "report.view";

// In the order the refusal lists them: balance sheet first, then profit and loss.
constexpr std::array<std::string_view, 7> report_groups = {
    "balance_assets", "balance_liabilities", "pl_revenue", "pl_cost_of_sales", "pl_expenses", "pl_financial", "pl_tax"};

// The column order is a contract with section_json, which reads by position: a column added in the
// middle shifts every index after it. The text ends inside its WHERE clause, so a caller can
// append a further AND condition or go straight to ORDER BY.
constexpr std::string_view section_columns =
    "SELECT id, company_id, parent, sort_order, label, show_detail, calculated, calculated_formula FROM "
    "annual_report_sections WHERE company_id = ?1";
// Matching on the company as well as the id makes another company's section look the same as one
// that doesn't exist, and both end in the same not-found answer.
constexpr std::string_view section_exists_sql =
    "SELECT id FROM annual_report_sections WHERE id = ?1 AND company_id = ?2";
// Mapping the same account to the same section again overwrites the label and order instead of
// failing. Nothing of the old row's two values is merged in: a mapping at order 5, sent again
// without a sort_order, ends at 0 because the callers bind 0 for a missing one.
constexpr std::string_view upsert_mapping_sql =
    "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id, sub_label, sort_order) VALUES "
    "(?1,?2,?3,?4,?5) ON CONFLICT(section_id, account_id) DO UPDATE SET sub_label = excluded.sub_label, sort_order = "
    "excluded.sort_order";

// Compares the whole key, case included: "pl_tax" passes, "PL_TAX" is refused. The refusal spells
// out all the allowed keys, built from the same array the check uses, so a group added there is
// accepted and listed without a change here.
core::DomainResult<void> validate_parent(std::string_view parent) {
    for (std::string_view group : report_groups) {
        if (parent == group) return {};
    }
    std::string keys;
    for (std::string_view group : report_groups) {
        if (!keys.empty()) keys += ", ";
        keys += group;
    }
    return std::unexpected(
        DomainError::validation("Invalid parent '" + std::string(parent) + "' (must be one of: " + keys + ")"));
}

// Expects a row selected with section_columns, in that order. A column that yields no value falls
// back to a plain default rather than failing the whole list, and the flags, stored as integers,
// count as true for anything but 0.
json::Value section_json(const sqlite::Row& row) {
    json::Value out = json::Value::object();
    out["id"] = row.get_at<std::int64_t>(0).value_or(0);
    out["company_id"] = row.get_at<std::string>(1).value_or("");
    out["parent"] = row.get_at<std::string>(2).value_or("");
    out["sort_order"] = row.get_at<std::int64_t>(3).value_or(0);
    out["label"] = row.get_at<std::string>(4).value_or("");
    out["show_detail"] = row.get_at<std::int64_t>(5).value_or(0) != 0;
    out["calculated"] = row.get_at<std::int64_t>(6).value_or(0) != 0;
    // There are two layers to test: the outer one says whether the column could be read, the inner
    // one whether it held a value or NULL. Either being empty gives a JSON null, so the key is
    // present in the answer in every case.
    auto formula = row.get_at<std::optional<std::string>>(7);
    out["calculated_formula"] = formula && *formula ? json::Value(**formula) : json::Value(nullptr);
    return out;
}

// Reads by position the five columns list_section_accounts selects, so that SELECT and these
// indexes must change together. A missing sub_label is answered as null, not as an empty string.
json::Value mapping_json(const sqlite::Row& row) {
    json::Value out = json::Value::object();
    out["section_id"] = row.get_at<std::int64_t>(0).value_or(0);
    out["company_id"] = row.get_at<std::string>(1).value_or("");
    out["account_id"] = row.get_at<std::string>(2).value_or("");
    auto sub_label = row.get_at<std::optional<std::string>>(3);
    out["sub_label"] = sub_label && *sub_label ? json::Value(**sub_label) : json::Value(nullptr);
    out["sort_order"] = row.get_at<std::int64_t>(4).value_or(0);
    return out;
}

}  // namespace

namespace routes::annual_report {

// The parent filter is not checked against report_groups: an unknown group simply matches no row
// and gives an empty list. Rows sort by the text of the parent, not by the order of report_groups,
// so "pl_cost_of_sales" comes before "pl_revenue"; the id settles equal sort orders and keeps the
// list stable.
api::HandlerResult list_sections(api::Context& ctx, api::Query<::annual_report::SectionsQuery> query) {
    auto rows =
        query->parent
            ? ctx.pool().query(std::string(section_columns) + " AND parent = ?2 ORDER BY parent, sort_order, id",
                               ctx.company_id(), *query->parent)
            : ctx.pool().query(std::string(section_columns) + " ORDER BY parent, sort_order, id", ctx.company_id());
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value list = json::Value::array();
    for (const auto& row : *rows) list.push_back(section_json(row));
    return api::json_response(list);
}

// Both checks run before a connection is taken. Fields left out get defaults: order 0, details
// shown, not calculated. New sections without an order therefore share 0 and are listed by id,
// which is the order they were made in as long as the ids rise.
api::HandlerResult create_section(api::Context& ctx, api::Json<::annual_report::CreateSectionBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    if (auto valid = validate_parent(body->parent); !valid) return std::unexpected(valid.error());
    // Trimming serves only the test; the label is stored as it was sent, spaces around it
    // included.
    if (core::trim(body->label).empty())
        return std::unexpected(DomainError::validation("error.annual_report.label_required"));
    // The insert and the read of its row id must share one connection, since SQLite keeps the last
    // inserted id per connection. Going through the pool for each could read the id from a
    // connection that did not do the insert.
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto inserted = (*connection)
                        ->execute(
                            "INSERT INTO annual_report_sections (company_id, parent, sort_order, label, "
                            "show_detail, calculated, calculated_formula) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                            company, body->parent, body->sort_order.value_or(0), body->label,
                            std::int64_t{body->show_detail.value_or(true) ? 1 : 0},
                            std::int64_t{body->calculated.value_or(false) ? 1 : 0}, body->calculated_formula);
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "created";
    answer["id"] = (*connection)->last_insert_rowid();
    return api::json_response(answer);
}

// A partial update done as read, merge and write: the stored row fills in whatever the body leaves
// out, then all six columns are written back. With a stored order of 3 and a body that carries
// only a label, the UPDATE sets the new label and writes 3 again.
api::HandlerResult update_section(api::Context& ctx, api::Json<::annual_report::UpdateSectionBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    auto stored = ctx.pool().query_optional(
        "SELECT parent, sort_order, label, show_detail, calculated, calculated_formula FROM annual_report_sections "
        "WHERE id = ?1 AND company_id = ?2",
        body->id, company);
    if (!stored) return std::unexpected(storage_error(stored.error()));
    if (!stored->has_value()) {
        return std::unexpected(DomainError::not_found("AnnualReportSection", std::to_string(body->id)));
    }
    const sqlite::Row& row = **stored;
    // Only a parent that was sent is checked; the stored one is carried over as it is.
    if (body->parent) {
        if (auto valid = validate_parent(*body->parent); !valid) return std::unexpected(valid.error());
    }
    // These indexes follow the short SELECT just above, where parent is column 0, and not
    // section_columns, where it is column 2.
    const std::string parent = body->parent.value_or(row.get_at<std::string>(0).value_or(""));
    const std::int64_t sort_order = body->sort_order.value_or(row.get_at<std::int64_t>(1).value_or(0));
    const std::string label = body->label.value_or(row.get_at<std::string>(2).value_or(""));
    const bool show_detail = body->show_detail.value_or(row.get_at<std::int64_t>(3).value_or(1) != 0);
    const bool calculated = body->calculated.value_or(row.get_at<std::int64_t>(4).value_or(0) != 0);
    // A formula left out means "keep the stored one", so leaving it out never clears the column.
    // The fallback also yields no value when the stored column is NULL, which is then written back
    // as NULL.
    std::optional<std::string> formula = body->calculated_formula;
    if (!formula) formula = row.get_at<std::optional<std::string>>(5).value_or(std::nullopt);
    // Tested after the merge, so one check covers both cases: a blank label in the body is
    // refused, while a body without a label is judged by the stored one.
    if (core::trim(label).empty()) return std::unexpected(DomainError::validation("label is required"));
    auto updated = ctx.pool().execute(
        "UPDATE annual_report_sections SET parent = ?1, sort_order = ?2, label = ?3, show_detail = ?4, calculated = "
        "?5, calculated_formula = ?6 WHERE id = ?7 AND company_id = ?8",
        parent, sort_order, label, std::int64_t{show_detail ? 1 : 0}, std::int64_t{calculated ? 1 : 0}, formula,
        body->id, company);
    if (!updated) return std::unexpected(storage_error(updated.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "updated";
    answer["id"] = body->id;
    return api::json_response(answer);
}

api::HandlerResult delete_section(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query) {
    // The mappings go with the section through the cascading foreign key.
    auto removed = ctx.pool().execute("DELETE FROM annual_report_sections WHERE id = ?1 AND company_id = ?2", query->id,
                                      ctx.company_id());
    if (!removed) return std::unexpected(storage_error(removed.error()));
    // Zero rows means the id doesn't exist or belongs to another company, and the two are answered
    // alike. Deleting the same section twice therefore gives a not-found error the second time.
    if (*removed == 0) return std::unexpected(DomainError::not_found("AnnualReportSection", std::to_string(query->id)));
    json::Value answer = json::Value::object();
    answer["status"] = "deleted";
    answer["id"] = query->id;
    return api::json_response(answer);
}

// Writes the order values exactly as sent, without renumbering: sections not in the list keep
// theirs, and two sections may end up with the same value. If an id appears twice, the later item
// wins.
api::HandlerResult reorder_sections(api::Context& ctx, api::Json<::annual_report::ReorderBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // Takes SQLite's write lock before the first UPDATE, so a competing writer is met here and not
    // halfway through the list.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    for (const auto& item : body->items) {
        // SQLite counts the rows an UPDATE matches, even when the new value equals the old one.
        // Sending a section its present order thus still counts as 1, and 0 can only mean that the
        // company has no such section.
        auto moved =
            (*connection)
                ->execute("UPDATE annual_report_sections SET sort_order = ?1 WHERE id = ?2 AND company_id = ?3",
                          item.sort_order, item.id, company);
        if (!moved) return std::unexpected(storage_error(moved.error()));
        // One section the company lacks undoes the whole order: it was sent as one.
        if (*moved == 0) return std::unexpected(DomainError::not_found("AnnualReportSection", std::to_string(item.id)));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "reordered";
    // Counts the items sent, not distinct sections: an id given twice counts twice, and an empty
    // list commits nothing and answers 0.
    answer["count"] = static_cast<std::int64_t>(body->items.size());
    return api::json_response(answer);
}

// Does not check that the section exists: an unknown one, or one of another company, gives an
// empty list and not an error. Accounts with the same sort_order follow each other by account id.
api::HandlerResult list_section_accounts(api::Context& ctx, api::Query<::annual_report::SectionAccountsQuery> query) {
    auto rows = ctx.pool().query(
        "SELECT section_id, company_id, account_id, sub_label, sort_order FROM annual_report_section_accounts WHERE "
        "section_id = ?1 AND company_id = ?2 ORDER BY sort_order, account_id",
        query->section_id, ctx.company_id());
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value list = json::Value::array();
    for (const auto& row : *rows) list.push_back(mapping_json(row));
    return api::json_response(list);
}

// Moves an account into a section, or updates its mapping if it is already there. The blank check,
// the section and the account are all settled before the transaction opens, so a refused request
// never takes the write lock.
api::HandlerResult add_section_account(api::Context& ctx, api::Json<::annual_report::AddSectionAccountBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    if (core::trim(body->account_id).empty()) return std::unexpected(DomainError::validation("account_id is required"));
    auto section = ctx.pool().query_optional(section_exists_sql, body->section_id, company);
    if (!section) return std::unexpected(storage_error(section.error()));
    if (!section->has_value()) {
        return std::unexpected(DomainError::not_found("AnnualReportSection", std::to_string(body->section_id)));
    }
    // A mapping must name an account of the company's chart: a mapping to nothing would feed no
    // figure into the report and hide the account it was meant to be. The row's own id is stored.
    auto account = ledger::resolve_account(ctx.pool(), company, "account_id", body->account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    // Puts the resolved id in place of what was sent, because the DELETE, the upsert and the
    // answer below all read it from the body. The account_id in the answer can therefore differ
    // from the one in the request.
    body.value.account_id = std::move(*account);
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // Takes the account out of the company's other sections but spares a row already in the
    // target, which the upsert then updates in place. For an account in section 4 that is sent for
    // section 9, the row of 4 goes and one for 9 is inserted. Sharing the transaction with the
    // upsert matters: if the second step fails, the account is still in 4.
    auto moved = (*connection)
                     ->execute(
                         "DELETE FROM annual_report_section_accounts WHERE company_id = ?1 AND account_id = ?2 "
                         "AND section_id <> ?3",
                         company, body->account_id, body->section_id);
    if (!moved) return std::unexpected(storage_error(moved.error()));
    auto saved = (*connection)
                     ->execute(upsert_mapping_sql, body->section_id, company, body->account_id, body->sub_label,
                               body->sort_order.value_or(0));
    if (!saved) return std::unexpected(storage_error(saved.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "added";
    answer["section_id"] = body->section_id;
    answer["account_id"] = body->account_id;
    return api::json_response(answer);
}

// The account id is compared as sent, without passing through ledger::resolve_account as it does
// when a mapping is added. It must be the stored id, as list_section_accounts returns it.
api::HandlerResult delete_section_account(api::Context& ctx, api::Query<::annual_report::SectionAccountQuery> query) {
    auto removed = ctx.pool().execute(
        "DELETE FROM annual_report_section_accounts WHERE section_id = ?1 AND account_id = ?2 AND company_id = ?3",
        query->section_id, query->account_id, ctx.company_id());
    if (!removed) return std::unexpected(storage_error(removed.error()));
    // The error names both halves of the key, for example "12/abc" for section 12 and account
    // "abc", since either one may be what fails to match.
    if (*removed == 0) {
        return std::unexpected(DomainError::not_found("AnnualReportSectionAccount",
                                                      std::to_string(query->section_id) + "/" + query->account_id));
    }
    return api::status_response("removed");
}

// Works in passes over the same list: companies and their permissions, blank account ids, account
// lookup, and last the writes in one transaction. The order lets most refusals come before the
// write lock is taken, and a failure in the last pass still undoes the whole batch.
api::HandlerResult bulk_section_accounts(api::Context& ctx, api::Json<::annual_report::BulkMappingBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // Every company an item names is checked as the body's is, before anything is read: the route
    // declares the body's company, and a company per item of a list is no place it can declare.
    std::set<std::string> checked{company};
    // Runs parallel to the mappings: entry i is the company of item i. The later loops index both
    // together, so the loop below must add exactly one entry for each item it passes.
    std::vector<std::string> item_companies;
    item_companies.reserve(body->mappings.size());
    for (const auto& item : body->mappings) {
        if (!item.company_id) {
            item_companies.push_back(company);
            continue;
        }
        // The company that comes back from the check is the one kept and used for the SQL, not the
        // text in the item.
        auto own = routes::require_company_permission(ctx, api::as_view(item.company_id), config_write);
        if (!own) return std::unexpected(own.error());
        checked.insert(*own);
        item_companies.push_back(*own);
    }
    for (const auto& item : body->mappings) {
        if (core::trim(item.account_id).empty())
            return std::unexpected(DomainError::validation("account_id is required"));
    }
    // Each account is looked up in the chart of its own item's company. The field path carries the
    // zero-based index, so a failure on the third item is reported at "mappings/2/account_id". The
    // resolved id replaces the sent one, since the transaction below reads the items again.
    for (std::size_t i = 0; i < body->mappings.size(); ++i) {
        auto found =
            ledger::resolve_account(ctx.pool(), item_companies[i], "mappings/" + std::to_string(i) + "/account_id",
                                    body->mappings[i].account_id);
        if (!found) return std::unexpected(std::move(found.error()));
        body.value.mappings[i].account_id = std::move(*found);
    }
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    std::int64_t count = 0;
    for (std::size_t i = 0; i < body->mappings.size(); ++i) {
        // Taken by reference after the lookup loop has rewritten the ids, so item.account_id is
        // the resolved one here.
        const auto& item = body->mappings[i];
        const std::string& item_company = item_companies[i];
        // Returning rolls the transaction back: no item of a refused batch stays applied.
        auto section = (*connection)->query_optional(section_exists_sql, item.section_id, item_company);
        if (!section) return std::unexpected(storage_error(section.error()));
        if (!section->has_value()) {
            return std::unexpected(DomainError::not_found("AnnualReportSection", std::to_string(item.section_id)));
        }
        // Unlike add_section_account, this also clears a row in the target section, so the upsert
        // starts afresh for that company's account. Items run in list order and a later one undoes
        // an earlier one for the same account: section 3 and then section 5 leaves the account in
        // 5 only, with a count of 2.
        auto cleared = (*connection)
                           ->execute(
                               "DELETE FROM annual_report_section_accounts WHERE company_id = ?1 AND "
                               "account_id = ?2",
                               item_company, item.account_id);
        if (!cleared) return std::unexpected(storage_error(cleared.error()));
        auto saved = (*connection)
                         ->execute(upsert_mapping_sql, item.section_id, item_company, item.account_id, item.sub_label,
                                   item.sort_order.value_or(0));
        if (!saved) return std::unexpected(storage_error(saved.error()));
        ++count;
    }
    // The answer is built only after the commit succeeds, so "applied" is never reported for a
    // batch that did not reach the database.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "applied";
    answer["count"] = count;
    return api::json_response(answer);
}

}  // namespace routes::annual_report

// The handlers above use ctx.company_id() without judging a permission on it themselves; that
// rests on what is declared here. A writing route whose company travels in the body says so with
// company_from, next to needs. Dropping either from a route removes something its handler counts
// on. The handler names need no prefix because the function is defined as a member of
// routes::annual_report.
api::Router routes::annual_report::router() {
    api::Router r;
    r.get("/sections", &list_sections)
        .needs(config_read)
        .describe(
            "The company's annual report sections, optionally of one `parent`, by parent and order; answers a JSON "
            "list.");
    r.post("/sections", &create_section)
        .needs(config_write)
        .company_from(api::in_body())
        .describe(
            "Adds a section to the annual report layout under a `parent` group; answers `{\"status\": \"created\", "
            "\"id\": ...}`.");
    r.put("/sections/update", &update_section)
        .needs(config_write)
        .company_from(api::in_body())
        .describe("Changes the fields sent of one report section; answers `{\"status\": \"updated\", \"id\": ...}`.");
    // The section is named in the query here, not in a body, so no company_from is declared; the
    // same holds for the other two delete routes.
    r.del("/sections/delete", &delete_section)
        .needs(config_write)
        .describe(
            "Deletes one report section with its account mappings; answers `{\"status\": \"deleted\", \"id\": ...}`.");
    r.post("/sections/reorder", &reorder_sections)
        .needs(config_write)
        .company_from(api::in_body())
        .describe(
            "Sets the `sort_order` of the sections sent; answers `{\"status\": \"reordered\", \"count\": ...}`. A "
            "section the company lacks is answered 404 and no section is moved.");
    r.get("/sections/accounts", &list_section_accounts)
        .needs(config_read)
        .describe("The ledger accounts mapped to one report section, in order; answers a JSON list.");
    r.post("/sections/accounts", &add_section_account)
        .needs(config_write)
        .company_from(api::in_body())
        .describe(
            "Maps a ledger account to a report section, taking it out of any other; answers `{\"status\": \"added\", "
            "\"section_id\": ..., \"account_id\": ...}`.");
    r.del("/sections/accounts/delete", &delete_section_account)
        .needs(config_write)
        .describe("Removes one account mapping from a report section and answers `{\"status\": \"removed\"}`.");
    // The declaration covers only the company of the body itself. Companies named by single items
    // are judged inside bulk_section_accounts.
    r.post("/sections/accounts/bulk", &bulk_section_accounts)
        .needs(config_write)
        .company_from(api::in_body())
        .describe(
            "Maps many accounts to report sections at once, all or nothing; answers `{\"status\": \"applied\", "
            "\"count\": ...}`.");
    r.get("/suggest-mappings", &suggest_mappings)
        .needs(config_read)
        .describe(
            "Proposes a report section for each ledger account (by RGS code, category or rule), keyed by account id; "
            "changes nothing.");
    r.get("/reclassify-suggestions", &reclassify_suggestions)
        .needs(config_read)
        .describe(
            "Lists accounts whose description points to another report section than their current one, largest balance "
            "first; changes nothing.");
    // The description promises an order of precedence, where the first rule that fits decides. A
    // result account of category "Belastingen", for instance, goes to the tax line even if its RGS
    // code points elsewhere. Callers read this text, so a change to the rules in
    // auto_assign_mappings has to be made here too.
    r.post("/auto-assign-mappings", &auto_assign_mappings)
        .needs(config_write)
        .company_from(api::in_body())
        .describe(
            "Maps every unmapped ledger account to a report section of its own statement (a balance account to the "
            "balance sheet, a result account to the profit and loss), the first of: the section \"Eigen vermogen\" "
            "for a capital or current account a stakeholder names (a shareholder's current account excepted); for "
            "a result account of category \"Belastingen\" or whose description names the "
            "\"vennootschapsbelasting\", the company's first section of the tax line (one \"Belastingen\" is made "
            "when it has none); the section its RGS code points to; the section named as its category, else the "
            "one the shipped charts' category points to; for a result account, keywords of its description; the "
            "first digit of its number. An account a fixed asset's depreciation accumulates on joins the asset's "
            "section. An account none of these places that holds a balance in some year goes to \"Algemene "
            "kosten\" (a result account) or \"Overige schulden en overlopende passiva\" (a balance account), made "
            "when the company has none; one without a balance is counted in `skipped_no_match`.");
    r.get("/config/export", &export_config)
        .needs(config_read)
        .describe(
            "The company's annual report set-up (sections, mappings, texts, stakeholders, profit shares, assets, "
            "rules) as one JSON document.");
    // The only route here that adds judged_by_handler: a body without a company_id leaves the
    // route no company to judge, so the check falls to import_config. The text states which
    // company that handler judges instead and must stay in step with it.
    r.post("/config/import", &import_config)
        .needs(config_write)
        .company_from(api::in_body())
        .judged_by_handler(
            "with no `company_id` in the body: `report.custom` in the document's `source_company_id`, else in "
            "\"default\"")
        .describe(
            "Loads an exported annual report set-up into the company (`merge` or `replace`), all or nothing; answers "
            "what it skipped.");
    r.get("/multi-year", &multi_year)
        .needs(config_read)
        .describe(
            "The report sections' figures side by side for the last `years` fiscal years (5 unless sent), with totals "
            "per group.");
    r.post("/apply-template", &apply_template)
        .needs(config_write)
        .describe(
            "Sets the report's texts for a legal form (its name, activity, principles, result "
            "appropriation and continuity statement).");
    r.get("/stakeholders", &list_stakeholders)
        .needs(config_read)
        .describe(
            "The company's stakeholders (owners, partners, shareholders, board members) with their shares and "
            "accounts; answers a JSON list.");
    r.post("/stakeholders", &create_stakeholder)
        .needs(config_write)
        .company_from(api::in_body())
        .describe(
            "Adds a stakeholder of the company; answers `{\"status\": \"created\", \"id\": ...}`. Without a "
            "`share_pct` an owner, a partner of any kind and a shareholder stand at \"100.00\", a board member and a "
            "member at \"0.00\" (a foundation's or an association's result goes to its own equity).");
    r.put("/stakeholders/update", &update_stakeholder)
        .needs(config_write)
        .company_from(api::in_body())
        .describe("Changes the fields sent of one stakeholder; answers `{\"status\": \"updated\", \"id\": ...}`.");
    r.del("/stakeholders/delete", &delete_stakeholder)
        .needs(config_write)
        .describe("Deletes one stakeholder and answers `{\"status\": \"deleted\"}`.");
    return r;
}
