/*
 * Writes a configuration document into one company inside a single write transaction. The handler
 * settles the target company and the caller's rights, reads the target's chart, opens the
 * transaction and runs the steps of Import in a fixed order. Earlier steps record in two maps how
 * the document's ids translate to the target's rows, and later steps look them up there. Entries
 * passed over are gathered for the answer, while a storage error ends the import and undoes it
 * all.
 */
#include "modules/annual_report/config_import.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/annual_report/proposals.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/chart/public/rules.hpp"
#include "sql/repository_support.hpp"

namespace {

using storage_sqlite::support::storage_error;

constexpr std::string_view admin_settings = "admin.settings";

// The section step and the fallback in the section account step share this statement, so both
// agree on what makes a section the same: company, parent and label.
constexpr std::string_view find_section_sql =
    "SELECT id FROM annual_report_sections WHERE company_id = ?1 AND parent = ?2 AND label = ?3";

// The document is read leniently: a member of another JSON type than the field's counts as absent.
const json::Value* member(const json::Value& item, std::string_view key) {
    // An item that is no object has no members, so the typed readers below all come back empty for
    // it. The pointer returned leads into the document itself and is valid only while that stands
    // unchanged.
    if (!item.is_object()) return nullptr;
    auto found = item.find(key);
    return found == item.end() ? nullptr : &*found;
}

// Nothing is converted: a share_pct given as the number 50 instead of the string "50" counts as
// absent, and the caller's default applies.
std::optional<std::string> text(const json::Value& item, std::string_view key) {
    const json::Value* value = member(item, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integer(const json::Value& item, std::string_view key) {
    const json::Value* value = member(item, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto unsigned_value = value->get<std::uint64_t>();
        // A value beyond the signed range counts as absent instead of wrapping:
        // 9223372036854775808 is one above the int64 maximum, and the cast below would turn it
        // negative.
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    return value->get<std::int64_t>();
}

// Takes only true and false. A show_detail of 0 counts as absent and so ends up as its default,
// true.
std::optional<bool> flag(const json::Value& item, std::string_view key) {
    const json::Value* value = member(item, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

const json::Value& list(const json::Value& document, std::string_view key) {
    // Static because the function returns a reference, which must outlive the call. A missing or
    // mistyped list becomes a step with nothing to do, not an error.
    static const json::Value empty = json::Value::array();
    const json::Value* value = member(document, key);
    return value != nullptr && value->is_array() ? *value : empty;
}

// What the import passed over, so the answer can say so.
struct Passed {
    // Shared by the suggestion and exclusion steps. It counts global rules left out because the
    // caller is no administrator, not those left out because the same rule already exists.
    std::int64_t global_rules = 0;
    json::Value section_accounts = json::Value::array();
    json::Value profit_shares = json::Value::array();
    json::Value fixed_assets_skipped = json::Value::array();
    json::Value fixed_assets_renamed = json::Value::array();
};

// Holds the state of one import run. The steps must run on the same object, since maps filled by
// one are read by another, and they write through db_, so they take part in the transaction the
// caller opened on it. A step returns an error only for what has to fail the whole import; an
// entry passed over still counts as success.
class Import {
public:
    Import(sqlite::Connection& db, std::set<std::string, std::less<>> chart, std::string company, bool administrator)
        : db_(db), chart_(std::move(chart)), company_(std::move(company)), administrator_(administrator) {}

    // Rows that point at others go before the rows they point at: section accounts before
    // sections, profit shares before stakeholders. Nothing is committed here, so a failure in a
    // later step brings the old configuration back.
    core::DomainResult<void> clear() {
        for (std::string_view sql : {
                 "DELETE FROM annual_report_section_accounts WHERE company_id = ?1",
                 "DELETE FROM annual_report_sections WHERE company_id = ?1",
                 "DELETE FROM annual_report_texts WHERE company_id = ?1",
                 "DELETE FROM partner_profit_shares WHERE company_id = ?1",
                 "DELETE FROM stakeholders WHERE company_id = ?1",
                 "DELETE FROM fixed_assets WHERE company_id = ?1",
             }) {
            if (auto done = db_.execute(sql, company_); !done) return std::unexpected(storage_error(done.error()));
        }
        if (auto done = chart::account_rules::remove_company_rules(db_, company_); !done) {
            return std::unexpected(done.error());
        }
        return {};
    }

    // Sections get ids of the target's own. If the document's section 7 is stored as row 42,
    // section_map_ leads from 7 to 42, and accounts that name section 7 are written under 42.
    core::DomainResult<void> sections(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::int64_t local_id = integer(item, "local_id").value_or(0);
            const std::string parent = text(item, "parent").value_or("");
            const std::string label = text(item, "label").value_or("");
            auto existing = db_.query_optional(find_section_sql, company_, parent, label);
            if (!existing) return std::unexpected(storage_error(existing.error()));
            // A section already there keeps its sort order, flags and formula; only its id is
            // recorded. A second entry with the same parent and label in one document also lands
            // here and maps to the row the first one wrote.
            if (existing->has_value()) {
                section_map_[local_id] = (*existing)->get_at<std::int64_t>(0).value_or(0);
                continue;
            }
            // A group outside the seven is refused by the table and fails the whole import.
            auto inserted = db_.query_optional(
                "INSERT INTO annual_report_sections (company_id, parent, sort_order, label, show_detail, calculated, "
                "calculated_formula) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id",
                company_, parent, integer(item, "sort_order").value_or(0), label,
                std::int64_t{flag(item, "show_detail").value_or(true) ? 1 : 0},
                std::int64_t{flag(item, "calculated").value_or(false) ? 1 : 0}, text(item, "calculated_formula"));
            if (!inserted) return std::unexpected(storage_error(inserted.error()));
            section_map_[local_id] = inserted->has_value() ? (*inserted)->get_at<std::int64_t>(0).value_or(0) : 0;
        }
        return {};
    }

    // Each entry has its section found and its account checked before anything is written. The
    // write deletes the account's rows in other sections, then inserts or updates the one in the
    // chosen section: with account 3000 in section 4 and a document that puts it in 9, the row
    // under 4 goes and one under 9 appears. If a document lists an account twice, the later entry
    // wins.
    core::DomainResult<void> section_accounts(const json::Value& items) {
        for (const json::Value& item : items) {
            // The document's id goes first, through section_map_. If it is absent or unknown
            // there, parent and label are tried in the database, so a document without a sections
            // list can still map accounts to sections the target already has.
            std::optional<std::int64_t> section;
            if (auto local_id = integer(item, "section_local_id")) {
                if (auto found = section_map_.find(*local_id); found != section_map_.end()) section = found->second;
            }
            if (!section) {
                auto parent = text(item, "section_parent");
                auto label = text(item, "section_label");
                if (!parent || !label) continue;
                auto found = db_.query_optional(find_section_sql, company_, *parent, *label);
                if (!found) return std::unexpected(storage_error(found.error()));
                if (!found->has_value()) continue;
                section = (*found)->get_at<std::int64_t>(0).value_or(0);
            }
            const std::string account = text(item, "account_id").value_or("");
            if (account.empty()) continue;
            // A mapping must name an account of this company's chart; one that does not is named
            // in the answer instead of feeding nothing into the report.
            if (!chart_.contains(account)) {
                passed_.section_accounts.push_back(account);
                continue;
            }
            // An account sits in one section of its company, as the mapping routes keep it.
            auto moved = db_.execute(
                "DELETE FROM annual_report_section_accounts WHERE company_id = ?1 AND account_id = ?2 AND section_id "
                "<> ?3",
                company_, account, *section);
            if (!moved) return std::unexpected(storage_error(moved.error()));
            auto saved = db_.execute(
                "INSERT INTO annual_report_section_accounts (section_id, company_id, account_id, sub_label, "
                "sort_order) "
                "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(section_id, account_id) DO UPDATE SET sub_label = "
                "excluded.sub_label, sort_order = excluded.sort_order",
                *section, company_, account, text(item, "sub_label"), integer(item, "sort_order").value_or(0));
            if (!saved) return std::unexpected(storage_error(saved.error()));
        }
        return {};
    }

    // Texts are overwritten by key, and a missing value is written as an empty text. Keys the
    // document does not mention stay as they are in a merge.
    core::DomainResult<void> texts(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::string key = text(item, "key").value_or("");
            if (key.empty()) continue;
            auto saved = db_.execute(
                "INSERT INTO annual_report_texts (company_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) ON "
                "CONFLICT(company_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                company_, key, text(item, "value").value_or(""), core::clock::now_sql_text());
            if (!saved) return std::unexpected(storage_error(saved.error()));
        }
        return {};
    }

    // Stakeholders are matched by name, since the ids in a document are those of the company it
    // came from. Matched or new, the target's id goes into stakeholder_map_ for the profit shares.
    core::DomainResult<void> stakeholders(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::string document_id = text(item, "id").value_or("");
            if (document_id.empty()) continue;
            const std::string name = text(item, "name").value_or("");
            auto existing =
                db_.query_optional("SELECT id FROM stakeholders WHERE company_id = ?1 AND name = ?2", company_, name);
            if (!existing) return std::unexpected(storage_error(existing.error()));
            // A match keeps its stored role, share, accounts and rate; the document's values for
            // it are not written.
            if (existing->has_value()) {
                stakeholder_map_[document_id] = (*existing)->get_at<std::string>(0).value_or("");
                continue;
            }
            // A fresh id is needed because the document's own may still belong to the source
            // company's row in the same installation.
            std::string id = core::uuid_v4();
            // Settled before the insert, because it fills the role column and also picks the
            // default share when the document gives none.
            const std::string role = text(item, "role").value_or("partner");
            auto saved = db_.execute(
                "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, "
                "current_account_id, interest_rate_pct, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                id, company_, name, role,
                text(item, "share_pct").value_or(std::string(routes::annual_report::default_share_pct(role))),
                text(item, "capital_account_id"), text(item, "current_account_id"),
                text(item, "interest_rate_pct").value_or("0"), integer(item, "sort_order").value_or(0));
            if (!saved) return std::unexpected(storage_error(saved.error()));
            // Moves the id away, so this has to stay after the insert that uses it.
            stakeholder_map_[document_id] = std::move(id);
        }
        return {};
    }

    core::DomainResult<void> profit_shares(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::string document_id = text(item, "stakeholder_id").value_or("");
            // The year is the low 32 bits of the number, as a signed year.
            const auto year =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(item, "fiscal_year").value_or(0)));
            // Year 0 stands for a missing or mistyped year. As only the low 32 bits count,
            // 4294967296 also becomes 0 and is skipped, while 4294969320 is taken as 2024.
            if (document_id.empty() || year == 0) continue;
            const auto mapped = stakeholder_map_.find(document_id);
            // An id that the stakeholder step did not record is tried as it stands, so a share can
            // still reach a stakeholder the target holds under that very id. The ownership query
            // below decides whether it does.
            const std::string stakeholder = mapped == stakeholder_map_.end() ? document_id : mapped->second;
            // The share must hang under a stakeholder of this company, not one that merely exists
            // somewhere in the installation.
            auto owned = db_.query_optional("SELECT 1 FROM stakeholders WHERE id = ?1 AND company_id = ?2", stakeholder,
                                            company_);
            if (!owned) return std::unexpected(storage_error(owned.error()));
            if (!owned->has_value()) {
                json::Value passed = json::Value::object();
                // The answer names the id the document uses, not the mapped one, so the caller can
                // find the entry again.
                passed["stakeholder_id"] = document_id;
                passed["fiscal_year"] = year;
                passed_.profit_shares.push_back(std::move(passed));
                continue;
            }
            auto saved = db_.execute(
                "INSERT INTO partner_profit_shares (company_id, stakeholder_id, fiscal_year, share_pct, "
                "fixed_interest_amount, notes, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON "
                "CONFLICT(company_id, stakeholder_id, fiscal_year) DO UPDATE SET share_pct = excluded.share_pct, "
                "fixed_interest_amount = excluded.fixed_interest_amount, notes = excluded.notes, updated_at = "
                "excluded.updated_at",
                company_, stakeholder, year, text(item, "share_pct").value_or("0"),
                text(item, "fixed_interest_amount").value_or("0"), text(item, "notes"), core::clock::now_sql_text());
            if (!saved) return std::unexpected(storage_error(saved.error()));
        }
        return {};
    }

    core::DomainResult<void> fixed_assets(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::string document_id = text(item, "id").value_or("");
            if (document_id.empty()) continue;
            const std::string method = text(item, "depreciation_method").value_or("linear");
            // A missing method has become "linear" by now and passes. Any other value than these
            // two costs only this asset, which is reported with a reason, and the import goes on.
            if (method != "linear" && method != "none") {
                passed_.fixed_assets_skipped.push_back(skipped_asset(document_id, "invalid_depreciation_method"));
                continue;
            }
            // Asset ids are unique over the installation: an id another company holds (the source
            // company's own asset, as a rule) is written under an id of this company's own.
            auto id = usable_asset_id(document_id);
            if (!id) return std::unexpected(std::move(id.error()));
            // The result has two layers: the outer one carries a storage error, and the inner one
            // is empty when neither the document's id nor the derived one can be used.
            if (!*id) {
                passed_.fixed_assets_skipped.push_back(skipped_asset(document_id, "id_taken"));
                continue;
            }
            // Reported on repeated imports too, even when the asset was written under the derived
            // id earlier and the insert below leaves it alone.
            if (**id != document_id) {
                json::Value renamed = json::Value::object();
                renamed["id"] = document_id;
                renamed["new_id"] = **id;
                passed_.fixed_assets_renamed.push_back(std::move(renamed));
            }
            // An asset this company holds under that id already stays as it is.
            auto saved = db_.execute(
                "INSERT OR IGNORE INTO fixed_assets (id, company_id, description, category, purchase_date, "
                "purchase_price, depreciation_method, depreciation_years, asset_account_id, "
                "accumulated_depreciation_account_id, expense_account_id, disposed_date, residual_value, notes) VALUES "
                "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                **id, company_, text(item, "description").value_or(""), text(item, "category"),
                text(item, "purchase_date").value_or(""), text(item, "purchase_price").value_or("0"), method,
                integer(item, "depreciation_years").value_or(5), text(item, "asset_account_id"),
                text(item, "accumulated_depreciation_account_id"), text(item, "expense_account_id"),
                text(item, "disposed_date"), text(item, "residual_value").value_or("0"), text(item, "notes"));
            if (!saved) return std::unexpected(storage_error(saved.error()));
        }
        return {};
    }

    core::DomainResult<void> suggestion_rules(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::string scope = text(item, "scope").value_or("company");
            const std::string prefix = text(item, "prefix").value_or("");
            const std::string account_type = text(item, "account_type").value_or("any");
            const std::string section_label = text(item, "section_label").value_or("");
            // Tested before the scope, so a global rule without a prefix or section label is
            // dropped and does not add to the count of skipped global rules.
            if (prefix.empty() || section_label.empty()) continue;
            if (scope == "global") {
                if (!administrator_) {
                    ++passed_.global_rules;
                    continue;
                }
                // The lookup gets neither priority nor notes, so a global rule that differs only
                // in those counts as already there, and the stored one is left unchanged.
                auto twin = chart::account_rules::has_global_suggestion(db_, prefix, account_type, section_label);
                if (!twin) return std::unexpected(twin.error());
                if (*twin) continue;
            }
            auto saved = chart::account_rules::add_suggestion(
                db_, {scope, rule_company(scope), prefix, account_type, section_label,
                      integer(item, "priority").value_or(0), text(item, "notes")});
            if (!saved) return std::unexpected(saved.error());
        }
        return {};
    }

    // Follows the same path as suggestion_rules, with the pattern as the one required text. A
    // global rule is looked up by match type and pattern; the target scope is not part of that
    // comparison.
    core::DomainResult<void> exclusion_rules(const json::Value& items) {
        for (const json::Value& item : items) {
            const std::string scope = text(item, "scope").value_or("company");
            const std::string match_type = text(item, "match_type").value_or("prefix");
            const std::string pattern = text(item, "pattern").value_or("");
            if (pattern.empty()) continue;
            if (scope == "global") {
                if (!administrator_) {
                    ++passed_.global_rules;
                    continue;
                }
                auto twin = chart::account_rules::has_global_exclusion(db_, match_type, pattern);
                if (!twin) return std::unexpected(twin.error());
                if (*twin) continue;
            }
            auto saved = chart::account_rules::add_exclusion(
                db_, {scope, rule_company(scope), match_type, pattern, text(item, "target_scope").value_or("pl_all"),
                      text(item, "notes")});
            if (!saved) return std::unexpected(saved.error());
        }
        return {};
    }

    // The reference is mutable so that the handler can move the lists into its answer. That
    // empties them, so it belongs after the last step.
    [[nodiscard]] Passed& passed() { return passed_; }

private:
    // Any scope but "company" is written without a company; one outside the table's list then
    // fails the import at its CHECK.
    std::optional<std::string> rule_company(std::string_view scope) const {
        return scope == "company" ? std::optional<std::string>(company_) : std::nullopt;
    }

    static json::Value skipped_asset(const std::string& id, std::string_view reason) {
        json::Value out = json::Value::object();
        out["id"] = id;
        out["reason"] = reason;
        return out;
    }

    // The id to write the asset under: its own when free or this company's, else the derived one
    // when that is free or this company's; nullopt when both are another company's.
    core::DomainResult<std::optional<std::string>> usable_asset_id(const std::string& document_id) {
        // Take asset a1 of company A, imported into B: a1 is held by A, so the derived id is tried
        // and found free. On the next import that id belongs to B and is returned again, and the
        // insert then finds the row in place and ignores it.
        for (const std::string& candidate :
             {document_id, ::annual_report::asset_id_for_company(company_, document_id)}) {
            auto owner = db_.query_optional("SELECT company_id FROM fixed_assets WHERE id = ?1", candidate);
            if (!owner) return std::unexpected(storage_error(owner.error()));
            if (!owner->has_value() || (*owner)->get_at<std::string>(0).value_or("") == company_) return candidate;
        }
        return std::optional<std::string>{};
    }

    // Held by reference, so the connection must outlive this object.
    sqlite::Connection& db_;
    std::set<std::string, std::less<>> chart_;  // the target's account ids
    std::string company_;
    bool administrator_;
    // Leads from a section's local_id in the document to its row id in the target.
    std::map<std::int64_t, std::int64_t> section_map_;
    // Leads from a stakeholder's id in the document to the target's id, which may be a stored one
    // or one made in this run.
    std::map<std::string, std::string, std::less<>> stakeholder_map_;
    Passed passed_;
};

}  // namespace

namespace annual_report {

std::string asset_id_for_company(std::string_view company, std::string_view asset_id) {
    std::string source(company);
    // The separator keeps the two parts apart in the hash: without it, company "ab" with asset "c"
    // and company "a" with asset "bc" would hash the same text.
    source += '\x1f';
    source += asset_id;
    const std::string hex = core::sha256_hex(source);
    // Version 8 (custom) and the RFC variant, so the id reads as a UUID like the others.
    std::string digits = hex.substr(0, 32);
    digits[12] = '8';
    // Only the low two bits of the digit are kept, to pick one of four: e is 14, 14 & 3 is 2,
    // which gives a; 7 leaves 3, which gives b.
    digits[16] = "89ab"[std::stoi(std::string(1, digits[16]), nullptr, 16) & 3];
    // Groups of 8, 4, 4, 4 and 12 use up the 32 digits, and four hyphens make 36 characters. The
    // two digits set above open the third and fourth groups.
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
           "-" + digits.substr(20, 12);
}

}  // namespace annual_report

namespace routes::annual_report {

// Checks and the chart lookup come before the write lock, and the answer is built only after the
// commit, so "imported" is reported only for data that is stored.
api::HandlerResult import_config(api::Context& ctx, api::Json<::annual_report::ConfigImportBody> body) {
    const json::Value& document = body->data;
    // The route judged the body's company; a body that names none imports into the document's
    // source company (else "default"), a place inside the document no route can declare, so that
    // one is judged here.
    std::expected<std::string, api::ApiError> company = ctx.company_id();
    if (!body->company_id) {
        const std::optional<std::string> source = text(document, "source_company_id");
        // Replaces the context's company, so the code below has to use *company; ctx.company_id()
        // may name another one.
        company = routes::require_company_permission(ctx, api::as_view(source), config_write);
        if (!company) return std::unexpected(company.error());
    }
    // Global rules belong to the whole installation; anyone else's import leaves them out and
    // counts them in the answer.
    const bool administrator = routes::auth::require_admin_permission(ctx, admin_settings).has_value();
    // The target's chart is read before the write transaction, so no other connection is asked
    // for while the write lock is held.
    auto accounts = ::annual_report::chart_accounts(ctx.state().pool, *company);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::set<std::string, std::less<>> chart;
    for (auto& account : *accounts) chart.insert(std::move(account.id));
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    sqlite::Connection& db = **connection;
    // An immediate transaction takes SQLite's write lock at the start, so no other writer can
    // change what the steps look up before they act on it. It is declared after the connection and
    // so destroyed before it, which lets the rollback run while the connection is still held.
    auto transaction = sqlite::Transaction::begin_immediate(db);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    Import import(db, std::move(chart), *company, administrator);
    // Returning early drops the transaction, which rolls every step back, the emptying included.
    if (body->mode == "replace") {
        if (auto done = import.clear(); !done) return std::unexpected(std::move(done.error()));
    }
    // The order matters: sections must come before section_accounts and stakeholders before
    // profit_shares, because the first of each pair fills the map the second reads. After an
    // emptying, the other order would find neither a map entry nor a stored row, and the entries
    // would be passed over. The key is the list's name in the document, as the export writes it.
    const std::pair<std::string_view, core::DomainResult<void> (Import::*)(const json::Value&)> steps[] = {
        {"sections", &Import::sections},
        {"section_accounts", &Import::section_accounts},
        {"texts", &Import::texts},
        {"stakeholders", &Import::stakeholders},
        {"profit_shares", &Import::profit_shares},
        {"fixed_assets", &Import::fixed_assets},
        {"suggestion_rules", &Import::suggestion_rules},
        {"exclusion_rules", &Import::exclusion_rules},
    };
    for (const auto& [key, step] : steps) {
        if (auto done = (import.*step)(list(document, key)); !done) return std::unexpected(std::move(done.error()));
    }
    // Until this succeeds nothing is kept. A failed commit is returned as an error, like a failed
    // step.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    Passed& passed = import.passed();
    json::Value answer = json::Value::object();
    answer["status"] = "imported";
    answer["target_company_id"] = *company;
    answer["mode"] = body->mode;
    answer["global_rules_skipped"] = passed.global_rules;
    answer["section_accounts_skipped"] = std::move(passed.section_accounts);
    answer["profit_shares_skipped"] = std::move(passed.profit_shares);
    answer["fixed_assets_renamed"] = std::move(passed.fixed_assets_renamed);
    answer["fixed_assets_skipped"] = std::move(passed.fixed_assets_skipped);
    return api::json_response(answer);
}

}  // namespace routes::annual_report
