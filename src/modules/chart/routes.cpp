/*
 * Answers the HTTP requests on ledger accounts, chart templates and account rules. The three
 * routers at the end bind paths to handlers and declare the permission and the company a route
 * needs; handlers then read the judged company from `ctx.company_id()` instead of trusting the
 * body. A handler checks what the declaration can't express, calls the ledger service, the
 * template loader or the chart store, and turns the outcome into a JSON record or an error.
 * Account writes pass an approval gate first, so they may end as a pending change. Rule writes
 * need an administrator as soon as a global rule is involved.
 */
#include "modules/chart/routes.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/requester.hpp"
#include "http/spooled_download.hpp"
#include "json/encode.hpp"
#include "modules/chart/rules.hpp"
#include "modules/chart/rules_export.hpp"
#include "modules/chart/store.hpp"
#include "modules/chart/templates.hpp"
#include "modules/ledger/public/account_rules.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "shared/records.hpp"
#include "shared/settings.hpp"
#include "sql/paging_json.hpp"

namespace {

// Global rules are shared by every company, so writing them takes this right on top of the one
// below.
constexpr std::string_view admin_settings = "admin.settings";
// Must match the name declared in `install`; the route declarations and the handlers' own company
// checks both use it.
constexpr std::string_view ledger_manage = "ledger.manage";

// A rules export up to this size is answered from memory; a larger one from a temporary file.
constexpr std::size_t rules_export_memory_limit = std::size_t{1} << 20;

// Returns an `ApiError` rather than the `DomainError` it is made from, so that handlers can put it
// straight into `std::unexpected`.
api::ApiError validation(std::string text) { return core::DomainError::validation(std::move(text)); }

using api::as_view;

// The fiscal year a request means when it names none: the one that holds today by the
// company's own fiscal calendar.
// The start month is read as the periods are laid out, so "+4" means April here as well.
std::int32_t current_fiscal_year(api::Context& ctx, std::string_view company_id) {
    // Reads the company's start month through the pool, so callers come here only when the query
    // names no year.
    return ::chart::rules::fiscal_year_of(core::clock::today_local(),
                                          ::ledger::periods::start_month_of(ctx.pool(), company_id));
}

// Folds ASCII letters only: "nl" equals "NL", while an accented letter has to match exactly.
bool same_ascii_letters(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// Takes the short or the long spelling, case included. Other text gives the same empty filter as
// no text at all, unlike `list_scope`, which refuses what it does not know.
std::optional<formats::AccountType> type_filter(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (*text == "B" || *text == "Balance") return formats::AccountType::Balance;
    if (*text == "P" || *text == "ProfitLoss") return formats::AccountType::ProfitLoss;
    return std::nullopt;
}

// Global rules are written by administrators only; company rules by callers with access to
// their company. That company is a member of the rule itself, named only by a company rule and
// refused as the rule's own fault when blank, so no route declaration can name it: judged here.
std::expected<void, api::ApiError> require_rule_writer(const api::Context& ctx, std::string_view scope,
                                                       const std::optional<std::string>& company_id) {
    // Expects a scope that `check_scope` has already accepted, because anything other than
    // "global" is treated as a company rule below.
    if (scope == "global") {
        if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
            return std::unexpected(std::move(admin.error()));
        }
        return {};
    }
    // Both create routes replace a company rule's `company_id` with the judged company before they
    // call this, so the permission is asked for the company the row will carry.
    if (auto company = routes::require_company_permission(ctx, as_view(company_id), ledger_manage); !company) {
        return std::unexpected(std::move(company.error()));
    }
    return {};
}

// A misspelt scope ("Company", "globaal") would list both scopes as if it had been asked for.
core::DomainResult<::chart::store::ListScope> list_scope(const std::optional<std::string>& scope) {
    // Compares exactly, case included; a scope left out means the same as "all".
    if (!scope || *scope == "all") return ::chart::store::ListScope::All;
    if (*scope == "company") return ::chart::store::ListScope::Company;
    if (*scope == "global") return ::chart::store::ListScope::Global;
    // The allowed values in this text repeat the comparisons above, so a new scope has to be added
    // in both places.
    return std::unexpected(
        core::DomainError::validation("error.validation.invalid_value|member=scope&allowed=company, global, all"));
}

// Shared end of the two rule lists, for either record type: a database error is translated into an
// API error, a page is written as it stands.
template <class T>
api::HandlerResult page_answer(sqlite::Result<storage_sqlite::PaginatedResult<T>> page) {
    if (!page) return std::unexpected(storage_error_from_db(page.error()));
    return api::record_response(*page);
}

// The page of a rule list a query asks for. Every rule a company has used to come in one answer,
// built whole in memory, however many there were: a page holds at most 500, which is also what a
// page left out holds, so a caller that names none still gets every rule of an ordinary company.
constexpr std::uint32_t most_rules_per_page = 500;

// Brings the asked page within bounds instead of refusing it: page 0 with `per_page` 900 becomes
// page 1 with 500 rules, and a query naming neither gets that same page.
storage_sqlite::PaginationParams asked_rules_page(const ::chart::RulesListQuery& query) {
    storage_sqlite::PaginationParams params;
    params.page = std::max<std::uint32_t>(query.page.value_or(1), 1);
    params.per_page = std::min(query.per_page.value_or(most_rules_per_page), most_rules_per_page);
    return params;
}

// `flag` names the member of the answer that is set: &ChangedAnswer::updated or ::deleted.
api::HandlerResult changed_answer(const sqlite::Result<std::size_t>& changed, std::int64_t id,
                                  std::optional<bool>(::chart::ChangedAnswer::*flag)) {
    // A failed statement and a statement that changed nothing are different answers: the first is
    // a storage error, the second a missing rule.
    if (!changed) return std::unexpected(storage_error_from_db(changed.error()));
    // The row count is all the store reports, so 0 is the one sign that no rule with this id was
    // within the caller's reach. The answer does not tell a rule that is absent from one that is
    // out of reach.
    if (*changed == 0) return std::unexpected(core::DomainError::not_found("rule", std::to_string(id)));
    ::chart::ChangedAnswer answer;
    // Writes through the member pointer, which lets the update and delete routes of both rule
    // kinds share this function while each sets its own key.
    answer.*flag = true;
    return api::record_response(answer);
}

// The update and delete reach: global rules only with allow_global, which needs an administrator.
std::expected<void, api::ApiError> require_global_reach(const api::Context& ctx, bool allow_global) {
    // Without the flag no extra right is asked, because the store receives the same flag together
    // with the caller's company and has to keep to that company's rules.
    if (!allow_global) return {};
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    return {};
}

}  // namespace

namespace routes::chart {

// Lists the judged company's accounts, combining the optional filters with sorting and paging. The
// company comes from the context, never from the query.
api::HandlerResult list_accounts(api::Context& ctx, api::Query<::chart::LedgerListQuery> query) {
    ledger::AccountFilter filter;
    filter.search = query->search;
    // Translated from text here, so the repository works with the enum and never sees the spelling
    // the client used.
    filter.account_type = type_filter(query->account_type);
    filter.category = query->category;
    storage_sqlite::PaginationParams params;
    params.sort_by = query->sort_by;
    params.sort_dir = query->sort_dir;
    // Defaults fill in for absent values only; a page or size that was given goes on unchanged. A
    // plain request therefore gets the first 100 accounts.
    params.page = query->page.value_or(1);
    params.per_page = query->per_page.value_or(100);
    const ledger::LedgerRepository repository(ctx.state().pool);
    auto page = ::ledger::service::list_accounts(repository, ctx.company_id(), filter, params);
    if (!page) return std::unexpected(std::move(page.error()));
    return api::record_response(*page);
}

// Adds an account in three steps: fix the company, ask the master-data gate, then insert. The gate
// is shown the full account and who asks for it. It either lets the change proceed or leaves a
// pending change, and in that case nothing is inserted here.
api::HandlerResult create_account(api::Context& ctx, api::Json<ledger::LedgerAccount> body) {
    body.value.company_id = ctx.company_id();  // the body's company as the route judged it
    // Serialised after the company is set, so that a change held for approval carries the judged
    // company and not whatever the body said.
    const std::string payload = json::to_json_string(*body);
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = body->company_id,
                                                                     .entity_type = "ledger_account",
                                                                     .operation = "create",
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    // An error means the gate could not decide, which must stop the write just as a held change
    // does.
    if (!gate) return std::unexpected(gate.error());
    // Relies on the gate's rule that a change which does not proceed has a `pending_change_id`;
    // the optional is dereferenced without a further test.
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    const ledger::LedgerRepository repository(ctx.state().pool);
    if (auto created = ::ledger::service::create_account(repository, *body); !created) {
        return std::unexpected(std::move(created.error()));
    }
    // Repeats the id the body came with: the client picks an account's id, and no new one is
    // handed out here.
    return api::record_response(storage_sqlite::StatusIdAnswer{"created", body->id});
}

// Looks the account up within the judged company, so an id that exists only in another company is
// answered as not found.
api::HandlerResult get_account(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string id = query->id;
    const ledger::LedgerRepository repository(ctx.state().pool);
    auto account = ::ledger::service::get_account(repository, ctx.company_id(), id);
    // The result has two layers: the outer one says whether the read worked, the inner one whether
    // the account exists. Both must be tested before `**account` below may be read.
    if (!account) return std::unexpected(std::move(account.error()));
    if (!*account) return std::unexpected(core::DomainError::not_found("LedgerAccount", id));
    return api::record_response(**account);
}

// Changes an account through the same gate as creation, with the order existence, gate, write. The
// id in the body chooses the account, so this route can't rename one: a new id is looked up as
// another account.
api::HandlerResult update_account(api::Context& ctx, api::Json<ledger::LedgerAccount> body) {
    body.value.company_id = ctx.company_id();  // the body's company as the route judged it
    const ledger::LedgerRepository repository(ctx.state().pool);
    // Before the gate: a change of an account that is not there is not held for approval either.
    auto exists = repository.account_exists(body->company_id, body->id);
    // A failed lookup is reported as itself and not as a missing account, which would tell the
    // client something untrue.
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(core::DomainError::not_found("LedgerAccount", body->id));
    const std::string payload = json::to_json_string(*body);
    // Differs from creation in naming the `entity_id`, since the account already exists. The
    // payload holds the account as it should become.
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = body->company_id,
                                                                     .entity_type = "ledger_account",
                                                                     .operation = "update",
                                                                     .entity_id = body->id,
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    // Goes to the repository directly, whereas creation and deletion pass through the ledger
    // service. The existence check at the top is therefore this route's own task.
    if (auto updated = repository.update_account(*body); !updated) return std::unexpected(std::move(updated.error()));
    return api::status_response("updated");
}

// Reads the account before asking the gate, for two reasons: a missing one is answered as not
// found without a pending change, and the gate needs its contents.
api::HandlerResult delete_account(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string id = query->id;
    const std::string& company = ctx.company_id();
    const ledger::LedgerRepository repository(ctx.state().pool);
    auto account = ::ledger::service::get_account(repository, company, id);
    if (!account) return std::unexpected(std::move(account.error()));
    if (!*account) return std::unexpected(core::DomainError::not_found("LedgerAccount", id));
    // A delete request has no body, so the payload is the stored account: a held deletion then
    // shows the approver what would disappear.
    const std::string payload = json::to_json_string(**account);
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = company,
                                                                     .entity_type = "ledger_account",
                                                                     .operation = "delete",
                                                                     .entity_id = id,
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    // Reached only when the gate lets the deletion proceed. The service can still refuse, and its
    // error is passed on unchanged.
    if (auto deleted = ::ledger::service::delete_account(repository, company, id); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    return api::status_response("deleted");
}

// Answers the totals of one account in one fiscal year, working out the current year when the
// query leaves it open.
api::HandlerResult balance(api::Context& ctx, api::Query<::chart::LedgerBalanceQuery> query) {
    const std::string& company = ctx.company_id();
    const std::int32_t year = query->fiscal_year ? *query->fiscal_year : current_fiscal_year(ctx, company);
    const ledger::LedgerRepository repository(ctx.state().pool);
    // `up_to_period` is handed on as an optional, so "no limit given" stays distinct from any
    // period number.
    auto totals = repository.account_balance(company, query->id.value_or(""), year, query->up_to_period);
    if (!totals) return std::unexpected(std::move(totals.error()));
    return api::record_response(*totals);
}

// Answers one page of an account's booked lines in a fiscal year, together with the number of
// lines over all pages. Rows and total come from separate store calls that must receive the same
// company, account and year, or the total would not belong to the list.
api::HandlerResult entries(api::Context& ctx, api::Query<::chart::LedgerEntriesQuery> query) {
    const std::string& company = ctx.company_id();
    const std::string id = query->id.value_or("");
    const std::int32_t year = query->fiscal_year ? *query->fiscal_year : current_fiscal_year(ctx, company);
    const std::uint32_t page = query->page.value_or(1);
    const std::uint32_t per_page = query->per_page.value_or(100);
    storage_sqlite::PaginatedResult<::chart::LedgerEntry> answer;
    // The answer echoes the page and size that were asked for, so a request for page 0 also reads
    // 0 in its answer.
    answer.page = page;
    answer.per_page = per_page;
    // Page 0 names no page: it answers no lines, with the true total.
    if (page > 0) {
        const auto offset = static_cast<std::int64_t>(per_page) * (static_cast<std::int64_t>(page) - 1);
        auto rows = ::chart::store::entries_page(ctx.pool(), company, id, year, per_page, offset);
        if (!rows) return std::unexpected(rows.error());
        answer.items = std::move(*rows);
    }
    // Counts all lines of the account and year, not those on this page, and runs for page 0 as
    // well.
    auto total = ::chart::store::entries_count(ctx.pool(), company, id, year);
    if (!total) return std::unexpected(total.error());
    answer.total = *total;
    return api::record_response(answer);
}

}  // namespace routes::chart

namespace routes::coa_templates {

// Finds the folder for template files beside the database: "data/app.db" gives "data/templates".
// Whether that folder exists is not checked here.
std::optional<std::filesystem::path> templates_dir(const api::Context& ctx) {
    const std::filesystem::path database(ctx.pool().path());
    // A bare file name such as "app.db" has no directory part, so there is no folder to derive and
    // the loader is called without one.
    if (!database.has_parent_path()) return std::nullopt;
    return database.parent_path() / "templates";
}

// Lists templates as summaries, with counts in place of the accounts and journals, so the list
// stays small; `get_template` answers the whole document.
api::HandlerResult list_templates(api::Context& ctx, api::Query<::chart::CoaTemplatesQuery> query) {
    std::vector<::chart::TemplateSummary> items;
    for (const auto& document : ::templates::load_templates(templates_dir(ctx))) {
        // Filters before summarising. No country keeps all templates, and "nl" also finds those
        // marked "NL".
        if (query->country && !same_ascii_letters(document.country, *query->country)) continue;
        items.push_back(::templates::summarize(document));
    }
    return api::record_response(storage_sqlite::ItemsAnswer<::chart::TemplateSummary>{std::move(items)});
}

// Uses the same folder lookup as the list and the apply route, so an id seen in the list can be
// used in both.
api::HandlerResult get_template(api::Context& ctx) {
    const std::string id(ctx.param("id").value_or(""));
    auto document = ::templates::find_template(templates_dir(ctx), id);
    if (!document) return std::unexpected(core::DomainError::not_found("coa-template", id));
    return api::record_response(*document);
}

// Gives the judged company a template's accounts and journals. The template is looked up before
// the store is called, so an unknown id leaves the company untouched.
api::HandlerResult apply_template(api::Context& ctx, api::Json<::chart::ApplyBody> body) {
    auto document = ::templates::find_template(templates_dir(ctx), body->template_id);
    if (!document) return std::unexpected(core::DomainError::not_found("coa-template", body->template_id));
    // The selection stays an optional all the way to the store: no list and an empty list arrive
    // as two different requests.
    auto result = ::chart::store::apply_template(ctx.pool(), ctx.company_id(), *document, body->selected_account_ids);
    if (!result) return std::unexpected(storage_error_from_db(result.error()));
    // Added here, from the document, to go with the store's counts. They are suggestions for the
    // client; this route does not set up any widget.
    result->default_widgets = document->default_widgets;
    // `status` is not named and so keeps its default "applied". The id is the one in the document
    // that was found.
    return api::record_response(
        ::chart::AppliedTemplateAnswer{.template_id = document->id, .result = std::move(*result)});
}

}  // namespace routes::coa_templates

namespace routes::account_rules {

// Judges the scope before touching the database. The company is passed along whatever the scope,
// and `scope` tells the store whether to use it.
api::HandlerResult list_suggestions(api::Context& ctx, api::Query<::chart::RulesListQuery> query) {
    const auto scope = list_scope(query->scope);
    if (!scope) return std::unexpected(scope.error());
    return page_answer(
        ::chart::store::list_suggestions(ctx.pool(), *scope, ctx.company_id(), asked_rules_page(*query)));
}

// The counterpart of `list_suggestions` for the other table, with the same scopes and the same
// page bounds.
api::HandlerResult list_exclusions(api::Context& ctx, api::Query<::chart::RulesListQuery> query) {
    const auto scope = list_scope(query->scope);
    if (!scope) return std::unexpected(scope.error());
    return page_answer(::chart::store::list_exclusions(ctx.pool(), *scope, ctx.company_id(), asked_rules_page(*query)));
}

// Adds a rule in a fixed order: check the scope, set the company, tidy the texts, check the right,
// insert. The later steps work on the copy `rule`, not on the body, since the copy is what gets
// stored.
api::HandlerResult create_suggestion(api::Context& ctx, api::Json<::chart::SuggestionRuleDto> body) {
    // Tests the company as the body gave it, before it is replaced below. In the other order a
    // company rule that names no company would quietly get the request's.
    if (auto scope = ::chart::rules::check_scope(body->scope, body->company_id); !scope) {
        return std::unexpected(std::move(scope.error()));
    }
    ::chart::SuggestionRuleDto rule = *body;
    // The company the route judged (the body's, refused when the query names another), where the
    // request's audit row is filed too.
    if (rule.scope == "company") rule.company_id = ctx.company_id();
    // Trimmed before the test for empty, so a prefix of only spaces is refused too. Spaces left
    // around a prefix would also keep it from matching the start of an account number.
    rule.prefix = std::string(core::trim(rule.prefix));
    rule.section_label = std::string(core::trim(rule.section_label));
    if (rule.prefix.empty() || rule.section_label.empty()) {
        return std::unexpected(validation("prefix en section_label zijn verplicht"));
    }
    // The route asked for "ledger.manage" alone, which is not enough for a global rule; this check
    // has to come before the insert.
    if (auto writer = require_rule_writer(ctx, rule.scope, rule.company_id); !writer) {
        return std::unexpected(std::move(writer.error()));
    }
    auto id = ::chart::store::insert_suggestion(ctx.pool(), rule);
    if (!id) return std::unexpected(storage_error_from_db(id.error()));
    // Answers 201 with the id of the new row, which the update and delete routes take in their
    // path.
    return api::record_response(storage_sqlite::IdAnswer{*id}, 201);
}

// Follows the order of `create_suggestion`, with one more check on the match type.
api::HandlerResult create_exclusion(api::Context& ctx, api::Json<::chart::ExclusionRuleDto> body) {
    if (auto scope = ::chart::rules::check_scope(body->scope, body->company_id); !scope) {
        return std::unexpected(std::move(scope.error()));
    }
    // Compares the text exactly and without trimming, so "Prefix" or "prefix " is refused and not
    // stored as a type that nothing recognises.
    if (body->match_type != "keyword" && body->match_type != "prefix") {
        return std::unexpected(validation("error.account_rules.match_type_invalid"));
    }
    ::chart::ExclusionRuleDto rule = *body;
    if (rule.scope == "company") rule.company_id = ctx.company_id();  // the judged company, as above
    // " bank " is stored as "bank". A blank pattern must not get through: every number starts with
    // the empty text and every description contains it, so such a rule would fit all accounts.
    rule.pattern = std::string(core::trim(rule.pattern));
    if (rule.pattern.empty()) return std::unexpected(validation("error.account_rules.pattern_required"));
    if (auto writer = require_rule_writer(ctx, rule.scope, rule.company_id); !writer) {
        return std::unexpected(std::move(writer.error()));
    }
    auto id = ::chart::store::insert_exclusion(ctx.pool(), rule);
    if (!id) return std::unexpected(storage_error_from_db(id.error()));
    return api::record_response(storage_sqlite::IdAnswer{*id}, 201);
}

// The checks an update of a suggestion or exclusion rule passes before it is written: a valid
// scope, global reach when the query or the rule asks for it, and access to the rule's company.
std::expected<void, api::ApiError> check_rule_update(const api::Context& ctx, bool allow_global,
                                                     const std::string& scope,
                                                     const std::optional<std::string>& company_id) {
    // Judges the scope and company the body asks for. The stored rule is not read here, so its
    // present scope is covered only by `allow_global`.
    if (auto checked = ::chart::rules::check_scope(scope, company_id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Two cases need the administrator: reaching for a global rule (`allow_global`) and turning a
    // rule into one (scope "global"). A company rule sent with `allow_global` set needs the
    // administrator here and the company permission below as well.
    if (auto reach = require_global_reach(ctx, allow_global || scope == "global"); !reach) {
        return std::unexpected(std::move(reach.error()));
    }
    if (scope == "company") {  // the rule's own company (see require_rule_writer)
        if (auto company = routes::require_company_permission(ctx, as_view(company_id), ledger_manage); !company) {
            return std::unexpected(std::move(company.error()));
        }
    }
    return {};
}

// Replaces the rule with the body's values once `check_rule_update` has passed. The row is chosen
// by the id in the path; an `id` inside the body plays no part in that choice.
api::HandlerResult update_suggestion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query, api::PathId id,
                                     api::Json<::chart::SuggestionRuleDto> body) {
    if (auto allowed = check_rule_update(ctx, query->allow_global, body->scope, body->company_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    ::chart::SuggestionRuleDto rule = *body;
    // Trimmed as on creation, so a prefix is stored in the same form whichever route wrote it.
    rule.prefix = std::string(core::trim(rule.prefix));
    rule.section_label = std::string(core::trim(rule.section_label));
    // Two companies travel along: the one inside `rule` is what the body wants stored, while the
    // request's own tells the store whose rule may be changed.
    return changed_answer(
        ::chart::store::update_suggestion(ctx.pool(), *id, rule, ctx.company_id(), query->allow_global), *id,
        &::chart::ChangedAnswer::updated);
}

// Works as `update_suggestion` does, on the exclusion table.
api::HandlerResult update_exclusion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query, api::PathId id,
                                    api::Json<::chart::ExclusionRuleDto> body) {
    if (auto allowed = check_rule_update(ctx, query->allow_global, body->scope, body->company_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    ::chart::ExclusionRuleDto rule = *body;
    rule.pattern = std::string(core::trim(rule.pattern));
    return changed_answer(
        ::chart::store::update_exclusion(ctx.pool(), *id, rule, ctx.company_id(), query->allow_global), *id,
        &::chart::ChangedAnswer::updated);
}

// No body means no scope to judge, so the flag alone decides whether an administrator is needed. A
// caller without it can still delete rules of the request's company.
api::HandlerResult delete_suggestion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query, api::PathId id) {
    if (auto reach = require_global_reach(ctx, query->allow_global); !reach) {
        return std::unexpected(std::move(reach.error()));
    }
    return changed_answer(::chart::store::delete_rule(ctx.pool(), ::chart::rules::RuleTable::suggestions, *id,
                                                      ctx.company_id(), query->allow_global),
                          *id, &::chart::ChangedAnswer::deleted);
}

// The table given to `delete_rule` is what sets this apart from `delete_suggestion`. The two
// tables number their rows separately, so the wrong one could delete an unrelated rule with the
// same id.
api::HandlerResult delete_exclusion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query, api::PathId id) {
    if (auto reach = require_global_reach(ctx, query->allow_global); !reach) {
        return std::unexpected(std::move(reach.error()));
    }
    return changed_answer(::chart::store::delete_rule(ctx.pool(), ::chart::rules::RuleTable::exclusions, *id,
                                                      ctx.company_id(), query->allow_global),
                          *id, &::chart::ChangedAnswer::deleted);
}

// Turns company rules of one kind into global ones. An empty list is answered with 0 before the
// kind is looked at, so no store call is made for it.
api::HandlerResult promote_to_global(api::Context& ctx, api::Json<::chart::PromoteBody> body) {
    // The route judged the administrator and the body's company.
    if (body->rule_ids.empty()) return api::record_response(::chart::PromotedAnswer{0});
    const auto kind = ::chart::rules::rule_kind(body->kind);
    if (!kind) return std::unexpected(validation("onbekende rule-kind '" + body->kind + "'"));
    // The company goes along with the ids because an id alone does not say whose rule it is.
    auto promoted = ::chart::store::promote_to_global(ctx.pool(), *kind, ctx.company_id(), body->rule_ids);
    if (!promoted) return std::unexpected(storage_error_from_db(promoted.error()));
    // Reports the store's count, not the number of ids sent, so the client can see when fewer
    // rules changed than it listed.
    return api::record_response(::chart::PromotedAnswer{*promoted});
}

// Copies rules one kind at a time from the second company to the first. The route declaration
// fixes which is which: `company_id()` is the target and `second_company_id()` the source.
api::HandlerResult copy_from_company(api::Context& ctx, api::Json<::chart::CopyBody> body) {
    // The route judged both: the target with "ledger.manage", the source as one the caller may open.
    const std::string& target = ctx.company_id();
    const std::string& source = ctx.second_company_id();
    // A company copied into itself doubled its rules on every call, until one transaction held
    // more than the log's bound and stopped every company's writes; it would copy nothing new.
    if (source == target) return std::unexpected(validation("error.account_rules.copy_into_itself"));
    // Both start at 0, so a kind that was not asked for is still answered, as 0.
    std::size_t suggestions = 0;
    std::size_t exclusions = 0;
    // A body that leaves `kinds` out arrives here with both, through `default_copy_kinds`.
    for (const auto& name : body->kinds) {
        const auto kind = ::chart::rules::rule_kind(name);
        if (!kind) return std::unexpected(validation("onbekende kind '" + name + "'"));
        // An empty `rule_ids` means all rules of the source, the reverse of `promote_to_global`,
        // where an empty list does nothing.
        auto copied = ::chart::store::copy_company_rules(ctx.pool(), *kind, source, target, body->rule_ids);
        if (!copied) return std::unexpected(storage_error_from_db(copied.error()));
        (name == "suggestion" ? suggestions : exclusions) = *copied;
    }
    return api::record_response(::chart::CopiedAnswer{suggestions, exclusions});
}

// Writes the company's rules as one JSON document that the import route can read back. The
// document is produced in full before a response exists, so a failure halfway is still answered as
// an error and not as a truncated download.
api::HandlerResult export_rules(api::Context& ctx, api::Query<::chart::RulesExportQuery> query) {
    const std::string& company = ctx.company_id();
    // Left out, the kind counts as "both" and switches on the two lists below; "suggestion" turns
    // the exclusions off and "exclusion" the suggestions.
    const std::string kind = query->kind.value_or("both");
    // Taken once before writing starts, so the document carries one moment however long the export
    // runs.
    const std::string exported_at = core::clock::now().to_rfc3339();
    // A company of a hundred thousand rules is some tens of MB of JSON: it is written a page of
    // rules at a time and goes to a temporary file past this size, never held whole.
    ::api::SpooledDownload document(rules_export_memory_limit);
    auto written = ::chart::rules_export::write(ctx.pool(),
                                                {.company_id = company,
                                                 .suggestions = kind == "both" || kind == "suggestion",
                                                 .exclusions = kind == "both" || kind == "exclusion",
                                                 .include_global = query->include_global,
                                                 .exported_at = exported_at},
                                                document);
    // Tested before the general case: when the download was refused for lack of room, the client
    // should get that answer and not the write error that followed from it.
    if (!written && document.refused_for_room()) return ::api::SpooledDownload::room_refusal();
    if (!written) return std::unexpected(std::move(written.error()));
    // Starts with an empty body; `answer` then attaches the document, whether it stayed in memory
    // or went to a file.
    api::Response response = api::Response::json(200, {});
    document.answer(response);
    return response;
}

api::HandlerResult import_rules(api::Context& ctx, api::Json<::chart::ImportBody> body) {
    // Every company written or cleared, and the administrator right for global entries, is
    // checked before anything is written. A body that names its company imports every company
    // entry into it (the route judged it); one that names none keeps each entry's own company.
    const std::optional<std::string> into =
        body->company_id ? std::optional<std::string>(ctx.company_id()) : std::nullopt;
    // Gathered over both lists, so the administrator check runs once after them however many
    // global entries there are.
    bool has_global = false;
    const auto check_entry = [&](std::string_view scope,
                                 const std::optional<std::string>& own) -> std::expected<void, api::ApiError> {
        if (scope == "global") has_global = true;
        // The create route's rule: a company rule needs its company, here the body's or its own.
        if (auto checked = ::chart::rules::check_scope(scope, into ? into : own); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        // Each entry names its own company, which no route declaration can list.
        if (!into && scope == "company" && own) {
            // Asked entry by entry, so a document covering several companies is refused at the
            // first one the caller may not write to. The test on `own` above makes the dereference
            // valid.
            if (auto company = routes::require_company_permission(ctx, *own, ledger_manage); !company) {
                return std::unexpected(std::move(company.error()));
            }
        }
        return {};
    };
    // Both lists go through the same check, and the first refusal ends the import.
    for (const auto& entry : body->data.suggestions) {
        if (auto checked = check_entry(entry.scope, entry.company_id); !checked)
            return std::unexpected(checked.error());
    }
    for (const auto& entry : body->data.exclusions) {
        if (auto checked = check_entry(entry.scope, entry.company_id); !checked)
            return std::unexpected(checked.error());
    }
    if (has_global) {
        if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
            return std::unexpected(std::move(admin.error()));
        }
    }
    // Replacing removes the company's present rules as part of the import; the default "merge"
    // keeps them.
    const bool replace = body->mode == "replace";
    // Without a company in the body the entries may belong to several, so there is no single
    // company whose rules could be cleared.
    if (replace && !into) return std::unexpected(validation("error.account_rules.replace_needs_company"));
    // The last two arguments are the company to import into and the company to clear. With company
    // "c1", a merge passes "c1" and nothing, a replace passes "c1" twice; a body without a company
    // passes nothing for both.
    auto counts = ::chart::store::import_rules(ctx.pool(), body->data, into, replace ? into : std::nullopt);
    if (!counts) return std::unexpected(storage_error_from_db(counts.error()));
    // The pair is read by position: suggestions first, exclusions second. Swapping them would
    // compile and report the wrong counts.
    return api::record_response(::chart::ImportedAnswer{counts->first, counts->second, body->mode});
}

// Takes neither body nor company, because the built-in rules are global. The administrator check
// repeats the one in the route declaration.
api::HandlerResult restore_defaults(api::Context& ctx) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    auto counts = ::chart::store::restore_defaults(ctx.pool());
    if (!counts) return std::unexpected(storage_error_from_db(counts.error()));
    return api::record_response(::chart::RestoredAnswer{counts->first, counts->second});
}

}  // namespace routes::account_rules

// Routes declared with `company_from(api::in_body())` have the body's company judged before the
// handler runs, which is why handlers may copy `ctx.company_id()` over the body's field.
api::Router routes::chart::router() {
    api::Router r;
    r.get("/", &list_accounts)
        .describe("The company's ledger accounts.")
        .answers<storage_sqlite::PaginatedResult<ledger::LedgerAccount>>();
    r.post("/", &create_account)
        .needs(ledger_manage)
        .company_from(api::in_body())
        .describe("Adds a ledger account.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.get("/get", &get_account).describe("One ledger account by its id.").answers<ledger::LedgerAccount>();
    r.put("/update", &update_account)
        .needs(ledger_manage)
        .company_from(api::in_body())
        .describe(
            "Changes a ledger account, or holds the change for approval, and answers `{\"status\": \"updated\"}`; "
            "an account the company lacks is answered 404.");
    // Has no body, so unlike create and update it declares no company source and works on the
    // request's own company.
    r.del("/delete", &delete_account)
        .needs(ledger_manage)
        .describe(
            "Deletes the ledger account `id`, or holds the deletion for approval, and answers `{\"status\": "
            "\"deleted\"}`.");
    r.get("/balance", &balance).describe("One ledger account's balance.").answers<ledger::AccountBalance>();
    r.get("/entries", &entries)
        .describe("The booking lines of one ledger account.")
        .answers<storage_sqlite::PaginatedResult<::chart::LedgerEntry>>();
    return r;
}

// Reading templates needs no extra permission here; applying one does, as it writes accounts and
// journals into the company.
api::Router routes::coa_templates::router() {
    api::Router r;
    r.get("/", &list_templates)
        .describe("The chart templates a company can start from.")
        .answers<storage_sqlite::ItemsAnswer<::chart::TemplateSummary>>();
    r.get("/:id", &get_template)
        .describe("One chart template with all its ledger accounts and journals.")
        .answers<::chart::Template>();
    r.post("/apply", &apply_template)
        .needs(ledger_manage)
        .company_from(api::in_body())
        .describe("Gives the company a chart template's ledger accounts and journals.")
        .answers<::chart::AppliedTemplateAnswer>();
    return r;
}

// The declarations ask for the least right a route can need. Where the body or query decides
// whether a global rule is touched, the handler asks for the administrator itself.
api::Router routes::account_rules::router() {
    api::Router r;
    r.get("/suggestions", &list_suggestions)
        .describe(
            "The suggestion rules (account-number prefix to annual-report section), global, the company's or both "
            "(`scope`), a page of at most 500 (`page`, `per_page`).")
        .answers<storage_sqlite::PaginatedResult<::chart::SuggestionRuleDto>>();
    // Asks for "ledger.manage" even when the rule is global, since the scope is known only once
    // the body is read; `require_rule_writer` adds the rest.
    r.post("/suggestions", &create_suggestion)
        .needs(ledger_manage)
        .company_from(api::in_body())
        .describe("Adds a global or company suggestion rule and answers its id (201).")
        .answers<storage_sqlite::IdAnswer>();
    // Declares no company from the body: `ctx.company_id()` stays the request's, and
    // `check_rule_update` judges the company the body names.
    r.put("/suggestions/:id", &update_suggestion)
        .needs(ledger_manage)
        .describe("Changes one suggestion rule; a global one only with `allow_global`.")
        .answers<::chart::ChangedAnswer>();
    r.del("/suggestions/:id", &delete_suggestion)
        .needs(ledger_manage)
        .describe("Deletes one suggestion rule; a global one only with `allow_global`.")
        .answers<::chart::ChangedAnswer>();
    r.get("/exclusions", &list_exclusions)
        .describe(
            "The exclusion rules that keep accounts out of the annual report, global, the company's or both (`scope`), "
            "a page of at most 500 (`page`, `per_page`).")
        .answers<storage_sqlite::PaginatedResult<::chart::ExclusionRuleDto>>();
    r.post("/exclusions", &create_exclusion)
        .needs(ledger_manage)
        .company_from(api::in_body())
        .describe("Adds a global or company exclusion rule (a keyword or account prefix) and answers its id (201).")
        .answers<storage_sqlite::IdAnswer>();
    r.put("/exclusions/:id", &update_exclusion)
        .needs(ledger_manage)
        .describe("Changes one exclusion rule; a global one only with `allow_global`.")
        .answers<::chart::ChangedAnswer>();
    r.del("/exclusions/:id", &delete_exclusion)
        .needs(ledger_manage)
        .describe("Deletes one exclusion rule; a global one only with `allow_global`.")
        .answers<::chart::ChangedAnswer>();
    // Can demand the administrator up front, because whatever the body says, the outcome is global
    // rules.
    r.post("/promote-to-global", &promote_to_global)
        .needs_administrator(admin_settings)
        .company_from(api::in_body())
        .describe("Turns the listed rules of the company into global rules and answers how many changed.")
        .answers<::chart::PromotedAnswer>();
    // The first source becomes `company_id()`, the second `second_company_id()`. Exchanging the
    // two member names would reverse the direction of the copy.
    r.post("/copy-from-company", &copy_from_company)
        .needs(ledger_manage)
        .company_from(api::in_body("target_company_id"))
        .also_company_from(api::in_body("source_company_id"))
        .describe(
            "Copies one company's own rules (all, or the listed ones) into another company, each rule the target "
            "holds already left out, and answers the counts copied; a copy into the same company is refused (400).")
        .answers<::chart::CopiedAnswer>();
    // Limited in rate, as a single call may read and write out all of a company's rules.
    r.get("/export", &export_rules)
        .rate_limited("rules_export", "error.export.rate_limited")
        .describe(
            "The company's rules (with `include_global`, the global ones too) as one document to import elsewhere.")
        .answers<::chart::RulesExportAnswer>();
    // A body may leave its company out; the handler then checks the company of each entry instead.
    r.post("/import", &import_rules)
        .needs(ledger_manage)
        .company_from(api::in_body())
        .describe(
            "Imports an exported rules document, merged or replacing the company's rules (`mode`), and answers the "
            "counts.")
        .answers<::chart::ImportedAnswer>();
    r.post("/restore-defaults", &restore_defaults)
        .needs_administrator(admin_settings)
        .describe("Puts back the built-in global rules that are missing and answers how many it added.")
        .answers<::chart::RestoredAnswer>();
    return r;
}
