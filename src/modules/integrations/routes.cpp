/*
 * Answers the HTTP routes for a company's integrations and for the booking drafts made from their
 * events, with one router for each of the two. Handlers work under the company of the request's
 * context and run their checks before they write, so a refused request leaves the stored rows as
 * they were. An IntegrationError leaves through `fail`, while domain and storage errors of the
 * journal check and the draft queries are returned as they are. What the framework holds (master
 * key, provider registry) may be absent, so handlers that need it test for null first. Drafts are
 * compared with the chart of accounts when they are read.
 */
#include "modules/integrations/routes.hpp"
#include "http/requester.hpp"

#include <algorithm>
#include <set>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "http/guards.hpp"
#include "modules/integrations/config_accounts.hpp"
#include "modules/integrations/confirm.hpp"
#include "modules/integrations/store.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "shared/audit_chain.hpp"
#include "sql/repository_support.hpp"

namespace {

using integrations::IntegrationError;

// `manage_key` is asked by every POST of the integrations router, `confirm_key` by every POST of
// the drafts router; the GET routes of both name neither.
constexpr std::string_view manage_key = "integration.manage";
constexpr std::string_view confirm_key = "integration.confirm";

// Gives the handlers one way out for an IntegrationError. Errors that are domain errors already,
// such as those of `require_sync_journal`, must not come through here and are wrapped in
// std::unexpected directly.
std::unexpected<api::ApiError> fail(const IntegrationError& error) {
    return std::unexpected(integrations::error::into_api_error(error));
}

// The framework's context; a state built without one has no master key and no providers.
const integrations::IntegrationsContext* context_of(const api::Context& ctx) {
    // The pointer is borrowed from the state, which keeps ownership. Null is an ordinary answer,
    // so callers test it before they dereference: some then refuse with `no_context`, others, such
    // as `list_providers`, go on with less.
    return ctx.state().integrations_context.get();
}

// The least interval of a schedule, in minutes.
constexpr std::int64_t least_sync_interval = 5;

// Shared by create and update so that both refuse alike. `min` follows the constant, but the 5 in
// the message and in the route descriptions is written out, so a new bound has to be changed there
// as well.
IntegrationError interval_too_short() {
    return IntegrationError::config("sync_interval_minutes < 5")
        .with("reason", "interval_too_short")
        .with("member", "sync_interval_minutes")
        .with("min", std::to_string(least_sync_interval));
}

// A missing context is reported as a crypto error because the master key goes missing with it;
// handlers that need only the registry answer the same.
IntegrationError no_context() { return IntegrationError::crypto("integrations master key unavailable"); }

// Appends the chained audit row of one integration action, naming the acting user when the
// request has one; a failed append never fails the request.
void record_action(const api::Context& ctx, std::string_view company, std::string_view verb, std::string_view id,
                   std::optional<std::string_view> details) {
    // The view handed on below points into the caller's own string, which outlives the call. A
    // request without a user gives nullopt, so the row is still appended, with no one named.
    const std::optional<std::string>& user = ctx.caller().user_id;
    // The action is the verb behind a fixed prefix: "create" is logged as "integration.create".
    // The result is dropped on purpose, as the change it reports has been made by then.
    audit_chain::append_entry_with_user(ctx.pool(), company,
                                        user ? std::optional<std::string_view>(*user) : std::nullopt,
                                        "integration." + std::string(verb), "integration", id, details);
}

// Absent text and text that does not parse both come out as null, so one damaged row cannot fail a
// whole list; in return a reader of the answer cannot tell the two apart.
json::Value parsed_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return ::integrations::parse_stored_json(*text).value_or(json::Value(nullptr));
}

// There are two layers here: the outer result says whether the column could be read, the inner
// optional whether it was SQL NULL. Both must hold a value, else the member is null. An empty
// string is a value and stays "".
json::Value text_or_null(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value && *value ? json::Value(**value) : json::Value(nullptr);
}

// Turns a row selected with `draft_columns` into the shape both the list and the single draft
// answer with. Columns are read by name. One that cannot be read shows as "" where a text is
// expected and as null where it may be absent, not as an error.
json::Value draft_to_json(const sqlite::Row& row) {
    json::Value out = json::Value::object();
    out["id"] = row.get<std::string>("id").value_or("");
    out["integration_id"] = row.get<std::string>("integration_id").value_or("");
    out["integration_name"] = text_or_null(row, "integration_name");
    out["provider"] = row.get<std::string>("provider").value_or("");
    out["external_id"] = row.get<std::string>("external_id").value_or("");
    out["event_type"] = row.get<std::string>("event_type").value_or("");
    out["match_confidence"] = text_or_null(row, "match_confidence");
    out["matched_invoice_id"] = text_or_null(row, "matched_invoice_id");
    out["matched_relation_id"] = text_or_null(row, "matched_relation_id");
    out["match_status"] = text_or_null(row, "match_status");
    out["processed_at"] = row.get<std::string>("processed_at").value_or("");
    out["transaction_id"] = text_or_null(row, "transaction_id");
    // The suggestion is stored as JSON text and parsed here, so the client gets a nested object
    // rather than a quoted string. `value_or(std::nullopt)` folds a failed read into "no text".
    // `add_missing_accounts` reads this member, so it has to run after this function.
    out["suggestion"] =
        parsed_or_null(row.get<std::optional<std::string>>("suggested_lines_json").value_or(std::nullopt));
    return out;
}

// Sets each draft's "missing_accounts": the accounts its suggestion names that the company's chart
// lacks, read now, so a draft says what its confirmation would be refused for. One chart read for
// the whole list.
integrations::Result<void> add_missing_accounts(const api::Context& ctx, std::vector<json::Value>& drafts) {
    // `suggestions` runs parallel to `drafts`: entry i belongs to draft i, and the second loop
    // relies on that. `named` gathers the accounts of all drafts for the single chart read.
    std::vector<std::optional<integrations::SuggestedBooking>> suggestions;
    std::vector<std::string> named;
    for (const json::Value& draft : drafts) {
        const json::Value& stored = draft["suggestion"];
        // `parse_suggestion` takes text, so the value parsed a moment ago is written out again. A
        // null suggestion is not handed to it, and one it cannot read gives an empty entry like a
        // null one.
        auto suggestion = stored.is_null() ? std::nullopt : integrations::parse_suggestion(json::dump(stored));
        if (suggestion) {
            for (const auto& line : suggestion->lines) named.push_back(line.account_id);
        }
        // Pushed for an empty suggestion too; skipping it would shift the later entries and give
        // drafts the missing accounts of their neighbours.
        suggestions.push_back(std::move(suggestion));
    }
    // Sorting comes first because std::unique drops only neighbouring duplicates: 4000, 1200, 4000
    // becomes 1200, 4000, 4000 and then 1200, 4000. Unsorted, the second 4000 would stay.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    auto held = integrations::accounts_in_chart(ctx.pool(), ctx.company_id(), named);
    // A chart that cannot be read fails the whole request. Going on with an empty chart would
    // report every account as missing.
    if (!held) return std::unexpected(std::move(held.error()));
    const std::set<std::string, std::less<>> in_chart(held->begin(), held->end());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        // Every draft gets the member, as an empty array if nothing is missing. It is also empty
        // when there is no readable suggestion, so an empty array alone does not say that a draft
        // can be confirmed.
        json::Value missing = json::Value::array();
        if (suggestions[i]) {
            for (const auto& line : suggestions[i]->lines) {
                if (in_chart.contains(line.account_id)) continue;
                if (std::find(missing.begin(), missing.end(), json::Value(line.account_id)) == missing.end())
                    missing.push_back(line.account_id);
            }
        }
        drafts[i]["missing_accounts"] = std::move(missing);
    }
    return {};
}

// Answers a run that was stopped at a bound in the same way as one that ended well, with its
// counts and cursor. A client has to look for `error_key`, which is left out unless a bound was
// hit; `new_cursor` and `note` are present in either case, null when empty.
api::Response sync_outcome_response(const integrations::SyncOutcome& outcome) {
    json::Value out = json::Value::object();
    out["events_processed"] = outcome.events_processed;
    out["events_skipped"] = outcome.events_skipped;
    out["new_cursor"] = outcome.new_cursor ? json::Value(*outcome.new_cursor) : json::Value(nullptr);
    out["note"] = outcome.note ? json::Value(*outcome.note) : json::Value(nullptr);
    // A run stopped at a bound failed; what it stored stands and the key names the bound.
    if (outcome.cap) out["error_key"] = ::integrations::cap_key(*outcome.cap);
    return api::json_response(out);
}

// Refuses a configuration naming an account the company's chart lacks, or leaving to the chart a
// role it holds no account for: judged by the catalogue's settings form and, where the build has
// the provider, by the provider's own.
integrations::Result<void> config_fits_chart(const api::Context& ctx, const integrations::CatalogEntry* entry,
                                             const integrations::IntegrationsContext* context, std::string_view kind,
                                             json::Value& config) {
    // Stays empty without a context, without a registry or for a kind the registry does not hold;
    // the check then runs on the catalogue entry alone instead of being skipped. That is why this
    // function, unlike its callers' later steps, accepts a null context.
    std::vector<integrations::FieldSpec> provider_fields;
    if (context != nullptr && context->registry) {
        if (auto provider = context->registry->find(kind)) provider_fields = provider->config_fields();
    }
    // `config` goes on as a mutable reference. Both callers write the configuration out after this
    // call, from the same object, so whatever the check leaves in it is what gets stored.
    return integrations::check_config_accounts(ctx.pool(), ctx.company_id(), entry, provider_fields, config);
}

// Loads the integration of the request's company; NotFound when that company has none.
integrations::Result<integrations::Integration> require_integration(const api::Context& ctx, std::string_view id) {
    auto loaded = integrations::load_integration(ctx.pool(), id, ctx.company_id());
    // Two outcomes are kept apart: a load that failed passes its own error on, a load that worked
    // but found nothing becomes NotFound. As the company is part of the lookup, an id of another
    // company is answered like one that does not exist.
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return std::unexpected(IntegrationError::not_found(std::string(id)));
    return std::move(**loaded);
}

// The journal confirmed drafts are booked in: the company's, and one that takes the payments,
// sales and wages the providers bring (an opening or purchase journal takes none of them). Returns
// the id of the journal named, the one to store.
core::DomainResult<std::string> require_sync_journal(api::Context& ctx, std::string_view company,
                                                     std::string_view journal) {
    // The label is the request member the journal came from; `confirm_draft` calls the same
    // resolver with "journal_id". The error is a DomainError, so callers return it without `fail`.
    return ::integrations::resolve_booking_journal(ctx.pool(), company, "sync_journal_id", journal);
}

}  // namespace

namespace routes::integrations {

using ::integrations::Integration;

api::HandlerResult list_integrations(api::Context& ctx) {
    auto list = ::integrations::list_integrations(ctx.pool(), ctx.company_id());
    if (!list) return fail(list.error());
    json::Value items = json::Value::array();
    for (const Integration& integration : *list) items.push_back(integration.to_json());
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

// Runs every check before the single INSERT. First come the catalogue and the chart, which need no
// context, then the provider, the interval, the journal and the service address, and last the
// encryption. A new write or outside effect belongs after them.
api::HandlerResult create_integration(api::Context& ctx, api::Json<::integrations::CreatePayload> body) {
    const std::string& company = ctx.company_id();  // the body's, where the route judged "integration.manage"
    // The catalogue and the registry are asked separately: the catalogue knows what is offered at
    // all, the registry what this server can run. Judging `ComingSoon` here gives such a provider
    // its own reason before the registry is asked for it.
    const auto entry = ::integrations::find_catalog_entry(body->provider);
    if (!entry) return fail(IntegrationError::unknown_provider(body->provider));
    if (entry->status == ::integrations::CatalogStatus::ComingSoon) {
        return fail(IntegrationError::config("provider not yet available (status=coming_soon)")
                        .with("reason", "coming_soon")
                        .with("provider", body->provider));
    }
    const auto* context = context_of(ctx);
    // What every confirmation of its drafts would be refused for is refused here, nothing stored.
    if (auto fits = config_fits_chart(ctx, &*entry, context, body->provider, body.value.config); !fits) {
        return fail(fits.error());
    }
    // From here on the context is dereferenced, for the registry and later for the master key. The
    // test can wait until now because `config_fits_chart` copes with null.
    if (context == nullptr) return fail(no_context());
    auto provider = ::integrations::require_provider(*context, body->provider);
    if (!provider) return fail(provider.error());
    // What the provider would refuse at every test and sync is refused here, nothing stored.
    if (auto usable = (*provider)->check_config(body->config); !usable) return fail(usable.error());
    // The bound itself is allowed: 5 passes, 4, 0 and negative numbers are refused. An absent
    // member has become 15 by now and passes.
    if (body->sync_interval_minutes < least_sync_interval) return fail(interval_too_short());
    if (body->sync_journal_id) {
        auto fits = require_sync_journal(ctx, company, *body->sync_journal_id);
        if (!fits) return std::unexpected(std::move(fits.error()));
        // The resolver's answer replaces what the request gave, so the row holds the id it settled
        // on. A journal left out skips the block and is stored as NULL.
        body.value.sync_journal_id = std::move(*fits);
    }
    if (auto allowed = ::integrations::check_fake_service_address(body->config); !allowed) {
        return fail(allowed.error());
    }
    const std::string id = core::uuid_v4();
    const std::string now = ::integrations::now_text();
    // The credentials are written out as JSON and encrypted as one blob, and that blob is what the
    // INSERT binds; the plain values go into neither the row nor the audit text.
    auto blob = ::integrations::encrypt_credentials(context->master_key, json::dump(body->credentials));
    if (!blob) return fail(blob.error());
    // A new integration starts enabled, by the literal 1 in the fifth place. `?10` is used twice,
    // so `created_at` and `updated_at` are the same text until the first update.
    auto inserted = ctx.pool().execute(
        "INSERT INTO integrations (id, company_id, provider, name, enabled, sandbox, credentials_encrypted, "
        "config_json, sync_journal_id, sync_interval_minutes, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?10)",
        id, company, body->provider, body->name, body->sandbox, *blob, json::dump(body->config), body->sync_journal_id,
        body->sync_interval_minutes, now);
    if (!inserted) return fail(IntegrationError::from_database(inserted.error()));
    // The row is read back so that the answer shows what was stored rather than what was sent. The
    // id alone is enough here, as it was generated a few lines above.
    auto stored = ::integrations::load_integration_by_id(ctx.pool(), id);
    if (!stored) return fail(stored.error());
    // The INSERT has just succeeded, so an absent row is a storage failure and not the NotFound a
    // client would get for a wrong id.
    if (!*stored) return fail(IntegrationError::storage("created row vanished"));
    record_action(ctx, company, "create", id, "provider=" + (*stored)->provider + ", name=" + (*stored)->name);
    return api::json_response((*stored)->to_json());
}

api::HandlerResult get_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto integration = require_integration(ctx, query->id);
    if (!integration) return fail(integration.error());
    return api::json_response(integration->to_json());
}

// Loads the row, lays the given members over it and writes all editable columns back in one
// UPDATE. A member left out is therefore written again with its loaded value. Every refusal
// returns before that UPDATE.
api::HandlerResult update_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query,
                                      api::Json<::integrations::IntegrationUpdate> body) {
    auto stored = require_integration(ctx, query->id);
    if (!stored) return fail(stored.error());
    // The settings are judged only when the request brings new ones, so renaming or disabling an
    // integration still works after an account its settings name has left the chart.
    if (body->config) {
        if (auto allowed = ::integrations::check_fake_service_address(*body->config); !allowed) {
            return fail(allowed.error());
        }
        // A provider the build no longer has cannot judge the settings; its tests and syncs fail.
        if (const auto* context = context_of(ctx)) {
            // Without a context or a registered provider this check is passed over, where create
            // refuses. The chart check below still runs, with null for a provider the catalogue no
            // longer lists.
            if (auto provider = ::integrations::require_provider(*context, stored->provider)) {
                if (auto usable = (*provider)->check_config(*body->config); !usable) return fail(usable.error());
            }
        }
        const auto entry = ::integrations::find_catalog_entry(stored->provider);
        if (auto fits = config_fits_chart(ctx, entry ? &*entry : nullptr, context_of(ctx), stored->provider,
                                          *body.value.config);
            !fits) {
            return fail(fits.error());
        }
    }
    // The sealed credentials were entered for the addresses they were stored with: whoever moves
    // an address enters them again, so a change of settings never sends someone else's key to a
    // host of the changer's choosing.
    const bool drop_credentials =
        !body->credentials && body->config && ::integrations::addresses_differ(stored->config, *body->config);
    // `drop_credentials` had to be worked out before this line, since the move takes the stored
    // configuration out of `stored`. Everything below reads `next`, including its id and company.
    Integration next = std::move(*stored);
    if (body->name) next.name = *body->name;
    if (body->enabled) next.enabled = *body->enabled;
    if (body->sandbox) next.sandbox = *body->sandbox;
    if (body->config) next.config = *body->config;
    // The member has three states: a value is resolved and stored here, null clears the journal in
    // the separate test below, and an absent member meets neither condition and leaves the loaded
    // journal in place.
    if (body->sync_journal_id.has_value()) {
        auto fits = require_sync_journal(ctx, next.company_id, body->sync_journal_id.value());
        if (!fits) return std::unexpected(std::move(fits.error()));
        next.sync_journal_id = std::move(*fits);
    }
    if (body->sync_journal_id.is_null()) next.sync_journal_id.reset();
    if (body->sync_interval_minutes) {
        if (*body->sync_interval_minutes < least_sync_interval) return fail(interval_too_short());
        next.sync_interval_minutes = *body->sync_interval_minutes;
    }
    const std::string now = ::integrations::now_text();
    const std::string company = ctx.company_id();
    // Starts as a success with 0 rows simply to give both branches one variable to assign; either
    // branch overwrites it.
    sqlite::Result<std::size_t> changed = std::size_t{0};
    // This branch alone needs the master key, so changes without credentials work without a
    // context. Credentials given together with a new address replace the old blob, which is why
    // `drop_credentials` is false in that case.
    if (body->credentials) {
        const auto* context = context_of(ctx);
        if (context == nullptr) return fail(no_context());
        auto blob = ::integrations::encrypt_credentials(context->master_key, json::dump(*body->credentials));
        if (!blob) return fail(blob.error());
        changed = ctx.pool().execute(
            "UPDATE integrations SET name = ?1, enabled = ?2, sandbox = ?3, credentials_encrypted = ?4, config_json = "
            "?5, sync_journal_id = ?6, sync_interval_minutes = ?7, updated_at = ?8 WHERE id = ?9 AND company_id = ?10",
            next.name, next.enabled, next.sandbox, *blob, json::dump(next.config), next.sync_journal_id,
            next.sync_interval_minutes, now, next.id, company);
    } else {
        // Keeps or empties the blob within the same statement that stores the new address, so the
        // old credentials are at no moment stored beside it. The parameters bind by number: `?10`
        // stands in the middle of the text but is the last argument.
        changed = ctx.pool().execute(
            "UPDATE integrations SET name = ?1, enabled = ?2, sandbox = ?3, config_json = ?4, sync_journal_id = ?5, "
            "sync_interval_minutes = ?6, updated_at = ?7, credentials_encrypted = CASE WHEN ?10 THEN X'' ELSE "
            "credentials_encrypted END WHERE id = ?8 AND company_id = ?9",
            next.name, next.enabled, next.sandbox, json::dump(next.config), next.sync_journal_id,
            next.sync_interval_minutes, now, next.id, company, drop_credentials);
    }
    if (!changed) return fail(IntegrationError::from_database(changed.error()));
    auto reread = ::integrations::load_integration_by_id(ctx.pool(), next.id);
    if (!reread) return fail(reread.error());
    // An UPDATE that matches no row is no error and its count is not looked at. An integration
    // deleted since it was loaded shows up here, as a row that cannot be read back.
    if (!*reread) return fail(IntegrationError::not_found(next.id));
    record_action(
        ctx, company, "update", next.id,
        drop_credentials ? std::optional<std::string_view>("credentials dropped: address changed") : std::nullopt);
    json::Value out = (*reread)->to_json();
    // Set only when this request dropped the credentials; in other answers the member is absent
    // rather than false. The audit row above carries the same fact as its details, and an ordinary
    // update has none.
    if (drop_credentials) out["credentials_required"] = true;
    return api::json_response(out);
}

api::HandlerResult delete_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    // No row is loaded beforehand; the company goes into the delete itself. The audit row follows
    // a successful delete and takes the id from the request.
    if (auto deleted = ::integrations::delete_integration(ctx.pool(), query->id, ctx.company_id()); !deleted) {
        return fail(deleted.error());
    }
    record_action(ctx, ctx.company_id(), "delete", query->id, std::nullopt);
    json::Value out = json::Value::object();
    out["deleted"] = true;
    return api::json_response(out);
}

// Gathers what a provider needs to connect and makes one test call. A failed test returns before
// the audit call, so "ok" is the one detail recorded here.
api::HandlerResult test_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto integration = require_integration(ctx, query->id);
    if (!integration) return fail(integration.error());
    const auto* context = context_of(ctx);
    if (context == nullptr) return fail(no_context());
    auto provider = ::integrations::require_provider(*context, integration->provider);
    if (!provider) return fail(provider.error());
    // The credentials are looked up by integration id alone, without the company.
    // `require_integration` above is what ties that id to the caller's company, so it has to stay
    // ahead of this line.
    auto credentials = ::integrations::load_credentials(ctx.pool(), context->master_key, integration->id);
    if (!credentials) return fail(credentials.error());
    const ::integrations::SyncContext sync_context{*context,
                                                   integration->id,
                                                   ctx.company_id(),
                                                   integration->config,
                                                   std::move(*credentials),
                                                   integration->last_cursor,
                                                   integration->sandbox};
    // The provider's error is passed through `without_credentials`, along with the plain values,
    // before it is answered. They are read from `sync_context` because the local `credentials` was
    // moved into it.
    if (auto tested = (*provider)->test_connection(sync_context); !tested) {
        return fail(::integrations::without_credentials(std::move(tested.error()), sync_context.credentials, ctx.pool(),
                                                        context->master_key));
    }
    record_action(ctx, ctx.company_id(), "test", integration->id, "ok");
    return api::status_response("ok");
}

api::HandlerResult sync_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const auto* context = context_of(ctx);
    if (context == nullptr) return fail(no_context());
    // The run takes place within the request, and the answer waits for its outcome. Id and company
    // go in together, so no row is loaded here first. Being stopped at a bound is an outcome and
    // not an error, so it reaches `sync_outcome_response`.
    auto outcome = ::integrations::run_integration_sync(ctx.pool(), *context, query->id, ctx.company_id(), "manual");
    if (!outcome) return fail(outcome.error());
    return sync_outcome_response(*outcome);
}

api::HandlerResult list_runs(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto integration = require_integration(ctx, query->id);
    if (!integration) return fail(integration.error());
    // The query filters by integration and not by company, so it relies on `require_integration`
    // having accepted the id. For the same reason the runs of a deleted integration cannot be
    // listed here, although their rows stay.
    auto rows = ctx.pool().query(
        "SELECT id, started_at, finished_at, status, events_processed, error, trigger FROM integration_runs WHERE "
        "integration_id = ?1 ORDER BY started_at DESC LIMIT ?2",
        integration->id, std::int64_t{50});
    if (!rows) return fail(IntegrationError::from_database(rows.error()));
    json::Value items = json::Value::array();
    for (const auto& row : *rows) items.push_back(::integrations::run_row_to_json(row));
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

api::HandlerResult match_payouts(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto integration = require_integration(ctx, query->id);
    if (!integration) return fail(integration.error());
    // Remains 0 when no payout matcher is set, which is answered as an ordinary result. The
    // context is asked for only once there is a matcher to hand it to.
    std::uint64_t matched = 0;
    if (auto matcher = ::integrations::payout_matcher()) {
        const auto* context = context_of(ctx);
        if (context == nullptr) return fail(no_context());
        auto done = matcher(*context, *integration);
        if (!done) return fail(done.error());
        matched = *done;
    }
    json::Value out = json::Value::object();
    out["matched"] = matched;
    return api::json_response(out);
}

api::HandlerResult list_providers(api::Context& ctx) {
    json::Value providers = json::Value::array();
    // A server without a context or registry answers an empty list instead of refusing, since
    // nothing here needs the master key.
    if (const auto* context = context_of(ctx); context != nullptr && context->registry) {
        for (const std::string& kind : context->registry->provider_kinds()) {
            json::Value item = json::Value::object();
            item["kind"] = kind;
            auto provider = context->registry->find(kind);
            // The fallback builds the key from the kind: "abc" gives "integrations.provider.abc".
            // It serves a kind that is listed but for which `find` returns nothing.
            item["label_key"] = provider ? provider->label_key() : "integrations.provider." + kind;
            providers.push_back(std::move(item));
        }
    }
    json::Value out = json::Value::object();
    out["providers"] = std::move(providers);
    return api::json_response(out);
}

// Walks the catalogue and marks what the registry holds, not the other way round: an entry without
// a provider is listed with `in_registry` false, and a registered kind the catalogue lacks does
// not appear. Without a context every entry is false.
api::HandlerResult catalog(api::Context& ctx) {
    std::set<std::string, std::less<>> registered;
    if (const auto* context = context_of(ctx); context != nullptr) {
        for (auto& kind : ::integrations::provider_kinds(*context)) registered.insert(std::move(kind));
    }
    json::Value items = json::Value::array();
    for (const auto& entry : ::integrations::build_catalog()) {
        json::Value item = entry.to_json();
        item["in_registry"] = registered.contains(entry.kind);
        items.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

// Binds the paths to the handlers above. The descriptions state limits the code keeps elsewhere,
// such as the least interval of 5 and the 50 runs listed, so they have to be changed together with
// them.
api::Router router() {
    api::Router r;
    r.get("/", &list_integrations)
        .describe(
            "Lists the company's integrations with their settings and last sync under `items`; of the credentials "
            "each says only whether they are stored (`credentials_stored`, false once a changed address dropped "
            "them), never what they are.");
    // No integration exists yet to belong to a company, so the company is taken from the body, and
    // `manage_key` is judged for that one. The handler's `company_id()` is the same company, which
    // keeps the permission and the new row together.
    r.post("/", &create_integration)
        .needs(manage_key)
        .company_from(api::in_body())
        .describe(
            "Adds an integration with a provider, its settings and its credentials (stored encrypted) and answers it. "
            "The outside service is always reached at its own https address; a stand-in (`mock_base_url`, for "
            "tests) is taken only when the server was started with `CORVANTA_ALLOW_FAKE_SERVICES=1`, and then "
            "only on loopback, else refused. A shop needs a public https address: a WooCommerce `shop_url` names "
            "a public host over https (IP literals, one-label names and localhost are refused), a Shopify "
            "`shop_domain` a myshopify.com name. `sync_interval_minutes` "
            "(default 15) is at least 5. Every account the settings name must be in the company's chart, and a "
            "payroll service's account left out must have one of its role there: else `error.integrations.config` "
            "with `reason` `account_missing` and the `member` and `account` (or the `role` and `member`), each list "
            "comma-separated, nothing stored. A refusal answers its kind's key with the reason and the member in "
            "`error_params`, never a credential.");
    // This route and the catalogue are opened to any caller: they answer what the server offers
    // and read no company's rows.
    r.get("/providers", &list_providers)
        .open_to_any_caller()
        .describe("Lists the providers this server can connect to (`kind`, `label_key`) under `providers`.");
    r.get("/catalog", &catalog)
        .open_to_any_caller()
        .describe(
            "Lists the catalogue of integrations with their status and the fields each asks for, under `items`. A "
            "payroll service's accounts left out of its settings are taken by role from the chart; the roles are "
            "not members of this answer: each account field shows its default as `placeholder`, and adding the "
            "integration names a role the chart holds no account for (`account_missing` with the `role`).");
    r.get("/get", &get_integration)
        .describe(
            "Answers one integration of the company by its `id`: its settings and whether credentials are stored "
            "(`credentials_stored`), never the credentials.");
    r.post("/update", &update_integration)
        .needs(manage_key)
        .describe(
            "Changes the members given of one integration and answers it; a changed address drops the stored "
            "credentials (`credentials_required`: true, `credentials_stored`: false) until they are entered again. "
            "The address rules, the accounts of the settings against the chart and the least interval of 5 minutes "
            "are those of creating one.");
    r.post("/delete", &delete_integration)
        .needs(manage_key)
        .describe(
            "Deletes one integration and answers `{\"deleted\": true}`; its runs and drafts stay, its drafts still "
            "listed, counted and open to rejection (or confirmation into a journal given).");
    r.post("/test", &test_integration)
        .needs(manage_key)
        .describe("Tests the connection of one integration with its provider and answers `{\"status\": \"ok\"}`.");
    r.post("/sync", &sync_integration)
        .needs(manage_key)
        .describe(
            "Fetches the new events of one integration now and answers how many it processed and skipped, and the new "
            "cursor. A run fetches at most 1000 pages and runs at most 10 minutes; one stopped at either bound keeps "
            "what it stored, is recorded as failed and answers `error_key` (`error.integrations.sync_page_cap` or "
            "`error.integrations.sync_time_cap`); the next run goes on from its cursor. Drafts are confirmed on "
            "their own (`auto_confirm_mode`) only after a run that ended well. Scheduled runs come every "
            "`sync_interval_minutes`, at least 5. A payment received is matched only to what a customer still owes "
            "the company: an open debit on a receivable or clearing line of a sale (a sales invoice, a shop order, "
            "a receivable without a number) or a numbered one the books were opened with, never a purchase, a "
            "supplier's reference or a credit note. Tried in turn: the booking the metadata's `invoice_id` names, "
            "one of our own numbers in the description, one such item of the amount within 14 days of the payment, "
            "the relation the metadata's `relation_id` names (which narrows the others to its items); confidence "
            "`high` only where the number (or named booking) and the relation agree. The draft's counter line lies "
            "on the matched item's own line: its account, relation and number (`matched_invoice_ref`), so of two "
            "receivables in one booking the one matched is paid. Where nothing owed matches, the payment is "
            "drafted on the revenue account for review.");
    r.post("/match-payouts", &match_payouts)
        .needs(manage_key)
        .describe(
            "Matches the provider's payouts of one integration to bank lines and answers how many it `matched`; a "
            "payment service's key its connection test refuses (missing, of the other mode) is refused alike.");
    r.get("/runs", &list_runs).describe("Lists the last 50 sync runs of one integration, newest first, under `items`.");
    return r;
}

}  // namespace routes::integrations

namespace routes::integration_drafts {

namespace {

// Shared by the list and the single draft, and read by name in `draft_to_json`, so a renamed
// column must change in both places. A query using it has to call the events `e` and the
// integrations `i`.
constexpr std::string_view draft_columns =
    "e.id, e.integration_id, e.provider, e.external_id, e.event_type, e.match_confidence, e.suggested_lines_json, "
    "e.matched_invoice_id, e.matched_relation_id, e.match_status, e.processed_at, e.transaction_id, i.name AS "
    "integration_name";

core::DomainError draft_not_found(std::string_view id) {
    return core::DomainError::not_found("IntegrationDraft", std::string(id));
}

}  // namespace

api::HandlerResult list_drafts(api::Context& ctx, api::Query<::integrations::DraftListQuery> query) {
    const std::string status = query->status.value_or("pending_review");
    // Out-of-range limits are pulled in rather than refused: absent gives 200, 0 and -3 give 1,
    // 5000 gives 1000. The status is not checked, so one that no draft has gives an empty list.
    const std::int64_t limit = std::clamp<std::int64_t>(query->limit.value_or(200), 1, 1000);
    // Built once, on the first call, from fixed text; what the request brings is bound as
    // parameters. The LEFT JOIN keeps drafts whose integration was deleted, with a null name,
    // where an inner join would hide them.
    static const std::string base =
        "SELECT " + std::string(draft_columns) +
        " FROM integration_events e LEFT JOIN integrations i ON i.id = e.integration_id WHERE "
        "e.company_id = ?1 AND e.match_status = ?2";
    // The optional filter moves the limit from `?3` to `?4`, so each text goes with its own
    // argument list.
    auto rows =
        query->integration_id
            ? ctx.pool().query(base + " AND e.integration_id = ?3 ORDER BY e.processed_at DESC LIMIT ?4",
                               ctx.company_id(), status, *query->integration_id, limit)
            : ctx.pool().query(base + " ORDER BY e.processed_at DESC LIMIT ?3", ctx.company_id(), status, limit);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::vector<json::Value> drafts;
    drafts.reserve(rows->size());
    for (const auto& row : *rows) drafts.push_back(draft_to_json(row));
    // Called once for all drafts, after the rows are turned into JSON; called for each row it
    // would read the chart up to 1000 times.
    if (auto checked = add_missing_accounts(ctx, drafts); !checked) return fail(checked.error());
    json::Value items = json::Value::array();
    for (json::Value& draft : drafts) items.push_back(std::move(draft));
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

api::HandlerResult count_drafts(api::Context& ctx) {
    // processed_at is stored in RFC 3339, so the bound is written so too: compared as text with
    // SQLite's plain form, a whole day would slip in (the 'T' sorts after the blank).
    const std::string week_ago = core::clock::now().add_seconds(-7 * 24 * 60 * 60).to_rfc3339();
    // Takes all five counts from one pass over the company's events. SUM over no rows is NULL,
    // hence the COALESCE to 0. A pending draft without a confidence counts in the total alone:
    // high, low and NULL give total 3, high 1, medium 0, low or none 1.
    auto row = ctx.pool().query_optional(
        "SELECT COALESCE(SUM(CASE WHEN match_status = 'pending_review' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN match_status = 'pending_review' AND match_confidence = 'high' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN match_status = 'pending_review' AND match_confidence = 'medium' THEN 1 ELSE 0 END), "
        "0), COALESCE(SUM(CASE WHEN match_status = 'pending_review' AND match_confidence IN ('low', 'none') THEN 1 "
        "ELSE 0 END), 0), COALESCE(SUM(CASE WHEN match_status = 'auto_booked' AND processed_at >= "
        "?2 THEN 1 ELSE 0 END), 0) FROM integration_events WHERE company_id = ?1",
        ctx.company_id(), week_ago);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    json::Value out = json::Value::object();
    // The values are read by position, so the keys must stand in the order of the SELECT. A
    // further count needs its expression, its key and the 5 of the loop changed together.
    const char* keys[] = {"pending_total", "pending_high", "pending_medium", "pending_low_or_none",
                          "auto_booked_last_7d"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto value = *row ? (*row)->get_at<std::int64_t>(i) : sqlite::Result<std::int64_t>(0);
        if (!value) return std::unexpected(storage_error_from_db(value.error()));
        out[keys[i]] = *value;
    }
    return api::json_response(out);
}

api::HandlerResult get_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    static const std::string sql =
        "SELECT " + std::string(draft_columns) +
        ", e.payload_json, e.match_reasons_json FROM integration_events e LEFT "
        "JOIN integrations i ON i.id = e.integration_id WHERE e.id = ?1 AND e.company_id = ?2";
    auto row = ctx.pool().query_optional(sql, query->id, ctx.company_id());
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    if (!*row) return std::unexpected(draft_not_found(query->id));
    // A vector of one lets the single draft go through the same chart check as the list, so
    // `missing_accounts` means the same in both answers.
    std::vector<json::Value> drafts{draft_to_json(**row)};
    if (auto checked = add_missing_accounts(ctx, drafts); !checked) return fail(checked.error());
    json::Value out = std::move(drafts.front());
    out["payload"] = parsed_or_null((*row)->get<std::optional<std::string>>("payload_json").value_or(std::nullopt));
    json::Value reasons =
        parsed_or_null((*row)->get<std::optional<std::string>>("match_reasons_json").value_or(std::nullopt));
    // A client can walk `match_reasons` without a null test, as absent or unreadable reasons
    // become an empty array. `payload` stays null in that case, because it has no such natural
    // empty form.
    out["match_reasons"] = reasons.is_null() ? json::Value::array() : std::move(reasons);
    return api::json_response(out);
}

api::HandlerResult confirm_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query,
                                 api::Json<::integrations::ConfirmBody> body) {
    // A journal named here is held to what an integration's sync journal is held to.
    std::optional<std::string> journal;
    // A journal that does not resolve refuses the request before any booking is tried. Without
    // one, `journal` stays empty and the choice is left to the confirmation.
    if (body->journal_id) {
        auto fits =
            ::integrations::resolve_booking_journal(ctx.pool(), ctx.company_id(), "journal_id", *body->journal_id);
        if (!fits) return std::unexpected(std::move(fits.error()));
        journal = std::move(*fits);
    }
    // The booking, with its own refusals, happens in this call; the handler adds the journal check
    // before it and the shape of the answer after it.
    auto confirmed = ::integrations::confirm_draft(ctx.pool(), ctx.company_id(), query->id, journal, false,
                                                   api::requesting_user(ctx));
    if (!confirmed) return fail(confirmed.error());
    json::Value out = json::Value::object();
    out["status"] = "confirmed";
    out["transaction_id"] = confirmed->transaction_id;
    return api::json_response(out);
}

api::HandlerResult reject_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    // The test for `pending_review` is part of the UPDATE, so testing and changing are one step: a
    // draft that was booked in the meantime no longer matches and keeps its status.
    auto changed = ctx.pool().execute(
        "UPDATE integration_events SET match_status = 'rejected' WHERE id = ?1 AND company_id = ?2 AND match_status = "
        "'pending_review'",
        query->id, ctx.company_id());
    if (!changed) return std::unexpected(storage_error_from_db(changed.error()));
    // No row changed means an unknown id, a draft of another company or one no longer pending; all
    // three are answered as not found. Rejecting the same draft twice therefore succeeds once and
    // is then refused.
    if (*changed == 0) return std::unexpected(draft_not_found(query->id));
    return api::status_response("rejected");
}

api::HandlerResult update_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query,
                                api::Json<::integrations::UpdateBody> body) {
    std::optional<std::string> suggestion;
    // The suggestion is written in its stored form and replaces the old one as a whole; lines are
    // not merged, so a client sends all it wants to keep.
    if (body->suggestion) suggestion = ::integrations::suggestion_text(*body->suggestion);
    // A parameter bound as NULL makes COALESCE keep the column: with a new invoice id alone, the
    // suggestion and the relation stay. Hence null cannot clear a match here. A body without
    // members still matches a pending row and is answered "updated". Accounts the new lines lack
    // in the chart show at the next read.
    auto changed = ctx.pool().execute(
        "UPDATE integration_events SET suggested_lines_json = COALESCE(?1, suggested_lines_json), matched_invoice_id = "
        "COALESCE(?2, matched_invoice_id), matched_relation_id = COALESCE(?3, matched_relation_id) WHERE id = ?4 AND "
        "company_id = ?5 AND match_status = 'pending_review'",
        suggestion, body->matched_invoice_id, body->matched_relation_id, query->id, ctx.company_id());
    if (!changed) return std::unexpected(storage_error_from_db(changed.error()));
    if (*changed == 0) return std::unexpected(draft_not_found(query->id));
    return api::status_response("updated");
}

// The three POST routes ask for `confirm_key` and not `manage_key`, so working through drafts is
// granted apart from managing the integrations that made them.
api::Router router() {
    api::Router r;
    r.get("/", &list_drafts)
        .describe(
            "Lists the booking drafts the integrations made, newest first (`pending_review` unless `status`), under "
            "`items`, those of deleted integrations too (`integration_name` null). Each names in "
            "`missing_accounts` the accounts its suggestion books on that the company's chart lacks, which its "
            "confirmation would be refused for. A suggestion's `issues` hold it for review (its confirmation is "
            "refused `unresolved_issues` until it is edited); its `notes`, present only where there are some, say "
            "what a reviewer should know of lines that book as proposed (a shop's turnover at 0 % on the default "
            "revenue account where no `zero_rate_revenue_account_id` is set).");
    r.get("/count", &count_drafts)
        .describe(
            "Counts the drafts that wait for review, by match confidence, and those booked on their own in the last 7 "
            "days.");
    r.get("/get", &get_draft)
        .describe(
            "Answers one booking draft with the provider's event payload, the reasons of its match and its "
            "`missing_accounts`.");
    r.post("/confirm", &confirm_draft)
        .needs(confirm_key)
        .describe(
            "Books one draft waiting for review as a transaction and answers its `transaction_id`; a payout's draft "
            "books the bank line it was matched to with it (the line leaves the staging list). A line that pays a "
            "matched booking (`matched_transaction_id`) and books on the account of one of its owed lines is kept "
            "under that line's number and relation (the one of its relation and `matched_invoice_ref`, else of its "
            "relation, else the first), so the item closes; on the automatic confirmation alike. A refusal answers "
            "`error.integrations.config` with `error_params` naming the `reason` (`account_missing` with the "
            "`account`, `zero_amount_line` with the `line`, `draft_already_booked` or `draft_not_pending` with the "
            "`draft_id`, `unresolved_issues`, `no_journal`, `invalid_date`, `period_closed`, `not_balanced`, "
            "`refused_by_books`, `bank_line_already_booked` with the `bank_line_id` when a payout's bank line was "
            "booked already).");
    r.post("/reject", &reject_draft)
        .needs(confirm_key)
        .describe("Rejects one draft waiting for review and answers `{\"status\": \"rejected\"}`.");
    r.post("/update", &update_draft)
        .needs(confirm_key)
        .describe(
            "Changes the suggested lines or the matched invoice or relation of one draft waiting for review; answers "
            "`{\"status\": \"updated\"}`.");
    return r;
}

}  // namespace routes::integration_drafts
