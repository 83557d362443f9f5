/*
 * Answers the requests for companies, scenarios, backups and the demo books. A handler checks the
 * request, calls the store, the backup or the seed code, and returns a JSON record, a file
 * download or an error as an unexpected value. The router functions at the end bind paths to
 * handlers and state who may call them. Handlers that use ctx.company_id() depend on the route's
 * company_from having settled that company; the others take the id from the path or query and
 * judge it themselves. Creating or changing a company first passes the ledger's approval gate,
 * which can hold the request back.
 */
#include "modules/companies/routes.hpp"

#include <array>
#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/request_log.hpp"
#include "http/requester.hpp"
#include "json/encode.hpp"
#include "modules/companies/apply.hpp"
#include "modules/companies/backup.hpp"
#include "modules/companies/demo.hpp"
#include "modules/companies/rules.hpp"
#include "modules/companies/store.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/vat/public/filing.hpp"
#include "modules/vat/public/kor_scheme.hpp"
#include "shared/audit_chain.hpp"
#include "shared/backup_protection.hpp"
#include "shared/records.hpp"
#include "sql/repository_support.hpp"

namespace {

using companies::VisibleCompanies;

// Guards creating, changing and purging a company, while admin_settings guards the backups and the
// demo seed. Each key is used twice, in the handler and in its route below, so a change must be
// made in both places.
constexpr std::string_view admin_companies = "admin.companies";
constexpr std::string_view admin_settings = "admin.settings";
// A client company's workflow state tracks the accountant's progress through its books.
constexpr std::string_view workflow_key = "booking.review";
// Sent as a plain sentence and not as an error key, because it tells the caller what to add to the
// query.
constexpr std::string_view confirm_message = "Add ?confirm=YES to confirm deletion. This is irreversible!";

// Shortens the many refusals below. The text is usually a key such as error.company.exists.
api::ApiError validation(std::string text) { return core::DomainError::validation(std::move(text)); }

// Copies the path's id into a string of its own, "" if the route has none. It serves the handlers
// whose route does not settle the company from the path: changing a company, and deleting or
// comparing a scenario.
std::string path_id(const api::Context& ctx) { return std::string(ctx.param("id").value_or("")); }

using api::as_view;

// The companies the caller may see, by the company rule: every company for an installation
// administrator (and, for the list, in single-user mode), the listed ones otherwise ("default"
// alone without a list; an Admin of another company sees his list), none without a session user.
sqlite::Result<VisibleCompanies> visible_companies(const api::Context& ctx, bool single_user_sees_all) {
    // Starts without any company, so a path that returns early without setting all shows nothing.
    VisibleCompanies visible;
    // The company list passes true and the dashboard false. In single-user mode the list is
    // therefore complete even without a session, while the dashboard still follows the rules for
    // the session user below.
    if (single_user_sees_all && ctx.state().single_user) {
        visible.all = true;
        return visible;
    }
    // Comes before the administrator test, so a request without a user name sees no company
    // whatever else the caller's record says.
    const auto user = permissions::check::session_user(ctx);
    if (!user || user->empty()) return visible;
    if (ctx.caller().installation_administrator) {
        visible.all = true;
        return visible;
    }
    // A failed read is passed on as an error. Treating it as an empty list would look to the
    // caller as if he had lost his companies.
    auto listed = ctx.listed_companies();
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Two steps: the first star opens the result, the second the list it points to.
    return companies::visible_from_list(**listed);
}

// Builds the answer by hand, as a file is no JSON record. The name is put between the quotes of
// the header unchanged, so it must hold no quotes or line breaks; the callers build it from fixed
// text and file_stamp.
api::Response download(std::string body, std::string_view content_type, std::string_view file_name) {
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", std::string(content_type));
    response.headers.set("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
    response.body = std::move(body);
    return response;
}

// Gives eight digits for the day, a hyphen and six for the local time, fifteen characters in all.
// Names made with it sort by time, and two downloads within one second get the same name.
std::string file_stamp() { return core::format_local(core::clock::now(), "%Y%m%d-%H%M%S"); }

// Answers a copy of the whole database as the backup setting wants it: encrypted like the
// backup files when a backup password is set (name + ".enc", opaque bytes), else as given.
api::HandlerResult database_download(const api::Context& ctx, std::string body, std::string_view content_type,
                                     const std::string& file_name) {
    // The integrations context may be absent; a null key pointer is passed on then, here and in
    // backup.
    const auto& integrations = ctx.state().integrations_context;
    auto protected_copy = backup_protection::protect_download(
        ctx.pool(), integrations ? &integrations->master_key : nullptr, std::move(body));
    // When protecting the copy fails, the request ends with an error; the bytes are not sent
    // unprotected instead.
    if (!protected_copy) return std::unexpected(core::DomainError::storage(protected_copy.error()));
    // The flag in the result decides both name and type. A dump named "x.sql" keeps them when it
    // is not encrypted, and otherwise leaves as "x.sql.enc" with the type for opaque bytes, since
    // its content no longer is SQL.
    if (!protected_copy->encrypted) return download(std::move(protected_copy->bytes), content_type, file_name);
    return download(std::move(protected_copy->bytes), "application/octet-stream", file_name + ".enc");
}

}  // namespace

namespace routes::company {

// Reads all companies first and filters them here, so the rule for who sees what stays in
// visible_companies, which the dashboard shares, and not in the query.
api::HandlerResult list_companies(api::Context& ctx) {
    auto rows = companies::store::list_companies(ctx.pool());
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    auto visible = visible_companies(ctx, true);
    if (!visible) return std::unexpected(storage_error_from_db(visible.error()));
    storage_sqlite::ItemsAnswer<companies::Company> answer;
    for (const auto& row : *rows) {
        if (visible->contains(row.id)) answer.items.push_back(companies::company_from_row(row));
    }
    return api::record_response(answer);
}

// Checks the permission, then the input, then asks the approval gate, and only after that writes.
// The fiscal periods come last, because they need the company to exist.
api::HandlerResult create_company(api::Context& ctx, api::Json<companies::CreateCompanyBody> body) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_companies); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    const std::string_view trimmed_id = core::trim(body->id);
    if (trimmed_id.empty() || core::trim(body->name).empty())
        return std::unexpected(validation("error.company.id_name_required"));
    // "system" is kept for the installation's own records, such as the purge rows written further
    // down, so no client company may take it.
    if (companies::is_system_company_id(trimmed_id))
        return std::unexpected(validation("error.company.reserved_system"));

    // The gate gets the change as JSON text, so that a held change can be kept together with what
    // was asked for.
    json::Value payload = json::Value::object();
    payload["id"] = body->id;
    payload["name"] = body->name;
    const std::string create_payload = json::dump(payload);
    // Asked in the name of "default", as the new company does not exist yet and can have no
    // approval rules of its own.
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = "default",
                                                                     .entity_type = "company",
                                                                     .operation = "create",
                                                                     .payload = create_payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    // The id of the pending change is read only on this branch; it is there when the gate holds
    // the change back.
    if (!gate->proceeds()) {
        // Held back where the pending change is kept, in "default".
        api::Response held = api::pending_approval_response(*gate->pending_change_id);
        held.audit_company = "default";
        return held;
    }

    auto exists = companies::store::company_exists(ctx.pool(), body->id);
    if (!exists) return std::unexpected(storage_error_from_db(exists.error()));
    if (*exists) return std::unexpected(validation("error.company.exists"));
    // May still report false after the check above, when another request took the same id in
    // between. The caller gets the same error in both cases.
    auto created = companies::store::create_company(ctx.pool(), body->id, body->name);
    if (!created) return std::unexpected(storage_error_from_db(created.error()));
    if (!*created) return std::unexpected(validation("error.company.exists"));
    // A company is usable without its periods (they are made on first use as well), so a
    // failure here does not undo the creation; it is logged. They are those of the fiscal year
    // under way: a year from July holds the spring in the year before.
    auto place = ::ledger::periods::period_holding(ctx.pool(), body->id, core::clock::today_local());
    // If the period for today cannot be found, its error is moved into periods, so that the single
    // test below logs either failure.
    auto periods =
        place ? ::ledger::PeriodRepository(ctx.state().pool).ensure_fiscal_periods(body->id, place->fiscal_year)
              : core::DomainResult<void>(std::unexpected(std::move(place.error())));
    if (!periods) {
        core::log::warn("corvanta::companies", "fiscal periods of new company {} not made: {}", body->id,
                        periods.error().to_string());
    }

    // Filed under the company it made, which exists by the time the row is written, whatever
    // company the query names (it may name none that exists: the new one before it is made).
    api::Response answer = api::record_response(storage_sqlite::StatusIdAnswer{"created", body->id});
    answer.audit_company = body->id;
    return answer;
}

api::HandlerResult get_company(api::Context& ctx) {
    const std::string& id = ctx.company_id();  // the path's company, judged by the route
    // Two levels of result: the outer one fails when the read fails, the inner one is empty when
    // there is no such company. Only the second is answered as not found.
    auto row = companies::store::find_details(ctx.pool(), id);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    if (!*row) return std::unexpected(core::DomainError::not_found("Company", id));
    const auto& stored = **row;
    companies::CompanyDetails details;
    details.id = stored.id;
    details.name = stored.name;
    details.tax_ident = stored.tax_ident;
    // The fallback is applied to the answer only; the stored row stays empty.
    details.tax_registration_country = stored.tax_registration_country.value_or("NL");
    details.street = stored.street;
    details.city = stored.city;
    details.postal_code = stored.postal_code;
    details.country = stored.country.value_or("NL");
    details.created_at = stored.created_at.value_or("");
    // Read by itself, as the details query does not bring it. An empty text is treated like a
    // missing one, so the client sees null in both cases.
    auto kvk = companies::store::company_kvk(ctx.pool(), id);
    if (kvk && !kvk->empty()) details.kvk_number = std::move(kvk);
    return api::record_response(details);
}

// Takes the company from the path itself, as its route names none, and checks it before the gate
// is asked: a change to "system" or to an unknown company never becomes a pending change.
api::HandlerResult update_company(api::Context& ctx, api::Json<companies::UpdateCompanyBody> body) {
    const std::string id = path_id(ctx);
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_companies); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    if (companies::is_system_company_id(id)) return std::unexpected(validation("error.company.reserved_system"));

    // Made once from the body; the same value is used for the update, the approval payload and the
    // audit entry.
    const companies::store::CompanyChange change = companies::change_of(*body);

    auto exists = companies::store::company_exists(ctx.pool(), id);
    if (!exists) return std::unexpected(storage_error_from_db(exists.error()));
    if (!*exists) return std::unexpected(core::DomainError::not_found("Company", id));

    // Keeps "not sent" apart from "sent empty" in the payload: the first becomes null, the second
    // stays "".
    auto sent = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(nullptr); };
    json::Value payload = json::Value::object();
    payload["id"] = id;
    // Unlike the fields below, a name that is not being changed goes in as an empty text and not
    // as null.
    payload["name"] = change.name.value_or("");
    payload["tax_ident"] = sent(body->tax_ident);
    payload["tax_registration_country"] = sent(body->tax_registration_country);
    payload["street"] = sent(body->street);
    payload["city"] = sent(body->city);
    payload["postal_code"] = sent(body->postal_code);
    payload["country"] = sent(body->country);
    payload["kvk_number"] = sent(body->kvk_number);
    const std::string update_payload = json::dump(payload);
    // The approval rules are those of "default", while entity_id says which company the change is
    // about.
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = "default",
                                                                     .entity_type = "company",
                                                                     .operation = "update",
                                                                     .entity_id = id,
                                                                     .payload = update_payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    if (!gate->proceeds()) {
        return api::pending_approval_response(*gate->pending_change_id);
    }

    if (auto updated = companies::store::update_company(ctx.pool(), id, change); !updated) {
        return std::unexpected(storage_error_from_db(updated.error()));
    }
    // Written after the update has succeeded, so a refused, held or failed change leaves no such
    // entry. It is filed under the changed company, with the new name as its detail if one was
    // given.
    audit_chain::append_entry(ctx.pool(), id, "update", "company", id, as_view(change.name));
    return api::record_response(storage_sqlite::StatusIdAnswer{"updated", id});
}

api::HandlerResult set_workflow_status(api::Context& ctx, api::Json<companies::WorkflowBody> body) {
    const std::string& id = ctx.company_id();  // the path's, judged with the key by the route
    if (!companies::is_workflow_status(body->status)) {
        // Puts the rejected text into the message, so that the caller sees which value was not
        // known.
        return std::unexpected(validation(core::key_text("error.workflow.invalid_status", {{"status", body->status}})));
    }
    const auto user = permissions::check::session_user(ctx);
    // Taken once and used for both the stored row and the answer; a second reading of the clock
    // could make the two differ.
    const std::string at = core::clock::now().to_rfc3339();
    auto changed = companies::store::set_workflow_status(ctx.pool(), id, body->status, at, user, body->note);
    if (!changed) return std::unexpected(std::move(changed.error()));
    // The number of changed rows doubles as the test for existence, so no separate lookup is
    // needed: 0 means that no company has this id.
    if (*changed == 0) return std::unexpected(core::DomainError::not_found("Company", id));
    // Records the new status and who set it: for "approved" the detail starts with
    // "status=approved by=", followed by the user.
    audit_chain::append_entry(ctx.pool(), id, "workflow_status_change", "company", id,
                              "status=" + body->status + " by=" + companies::optional_text(user));
    return api::record_response(
        companies::WorkflowAnswer{.id = id, .workflow_status = body->status, .workflow_status_at = at});
}

api::HandlerResult dashboard(api::Context& ctx) {
    // Passes false, so single-user mode by itself does not open all companies here.
    auto visible = visible_companies(ctx, false);
    if (!visible) return std::unexpected(storage_error_from_db(visible.error()));
    auto rows = companies::store::dashboard_companies(ctx.pool());
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    const core::Date today = core::clock::today_local();
    const std::string as_of = today.to_string();
    // Drops the last three characters, the hyphen and the day, so "YYYY-MM-DD" becomes "YYYY-MM",
    // the form the reader of recorded minutes expects.
    const std::string month = as_of.substr(0, as_of.size() - 3);
    // A monthly filer's deadline comes every month, a quarterly filer's every third.
    const vat::filing::Deadline deadlines[] = {vat::filing::next_deadline(today, vat::filing::Frequency::Monthly),
                                               vat::filing::next_deadline(today, vat::filing::Frequency::Quarterly)};
    // Filled in the order of the store's query. The two deadlines above depend only on today, so
    // they are worked out once and not for each company.
    companies::DashboardAnswer answer;
    answer.as_of = as_of;
    auto& items = answer.items;
    for (const auto& row : *rows) {
        // Skipped before any further reading, so the queries below run only for companies the
        // caller may see.
        if (!visible->contains(row.id)) continue;
        auto review = companies::store::review_counts(ctx.pool(), row.id);
        // One company that cannot be counted ends the whole answer with an error; it is not left
        // out silently, nor shown with zeros.
        if (!review) return std::unexpected(review.error());
        companies::DashboardItem item;
        item.id = row.id;
        item.name = row.name;
        item.review = *review;
        auto filed = vat::filing::filed_returns(ctx.pool(), row.id);
        if (!filed) return std::unexpected(std::move(filed.error()));
        // Index 0 is the monthly deadline and 1 the quarterly one, in the order of the array
        // above. Any frequency other than Monthly is treated as quarterly.
        const auto& deadline = deadlines[filed->frequency == vat::filing::Frequency::Monthly ? 0 : 1];
        // A company in the small-business scheme files no return, so it has no deadline to meet.
        const auto first = deadline.period.first_day();
        const auto last = deadline.period.last_day();
        // The deadline is left out only when both ends of the period are known and the scheme
        // covers them. If either day cannot be determined, the company counts as a filer and keeps
        // its deadline. Because && and || stop early, first and last are never opened while empty.
        if (!first || !last || !vat::kor::covers(vat::kor::read_scheme(ctx.pool(), row.id), *first, *last)) {
            item.vat_deadline_days = deadline.days;
        }
        item.workflow_status = row.workflow_status.value_or("active");
        item.workflow_status_at = row.workflow_status_at;
        item.workflow_note = row.workflow_note;
        // Gives a plain number with no error to test, unlike the review counts and the filing data
        // above.
        item.minutes_this_month = companies::store::minutes_in_month(ctx.pool(), row.id, month);
        items.push_back(std::move(item));
    }
    return api::record_response(answer);
}

api::HandlerResult purge(api::Context& ctx, api::Query<companies::PurgeQuery> query) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_companies); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    // Compares whole optionals, so a missing confirm fails just like a wrong one. The match is
    // exact: "yes" in small letters is refused too.
    if (query->confirm != std::optional<std::string>("YES"))
        return std::unexpected(validation(std::string(confirm_message)));
    const std::string& id = query->company_id;
    if (companies::is_system_company_id(id)) return std::unexpected(validation("error.company.reserved_system"));
    // "default" holds the installation's administrators, settings and approval rules.
    if (id == "default") return std::unexpected(validation("error.company.reserved_default"));

    // Must run before the purge, since afterwards there is nothing left to count for the answer
    // and the audit row.
    auto counts = companies::store::count_company_data(ctx.pool(), id);
    if (!counts) return std::unexpected(storage_error_from_db(counts.error()));
    std::int64_t relations = 0;
    std::int64_t transactions = 0;
    json::Value deleted = json::Value::object();
    // All counts go into the answer under the store's own keys; two are also kept for the audit
    // text. With 12 under "relaties" and 340 under "boekingen" the entry reads "Purged: 12
    // relations, 340 transactions". A kind that is not reported stays at 0.
    for (const auto& [key, count] : *counts) {
        deleted[std::string(key)] = count;
        if (key == "relaties") relations = count;
        if (key == "boekingen") transactions = count;
    }
    // Both rows go in with the purge, under "system": after the answer the company is gone (or,
    // for what a removed company left behind, was gone already), and a row filed under it could
    // not be written then. The installation's own record holds them, beside each other.
    std::vector<audit_chain::Entry> rows = api::request_log_rows(ctx);
    // Moves the request's own log rows away from the company that is about to disappear.
    for (audit_chain::Entry& row : rows) row.company_id = "system";
    rows.push_back(audit_chain::Entry{.company_id = "system",
                                      .user_id = std::nullopt,
                                      .action = "purge",
                                      .entity_type = "company",
                                      .entity_id = id,
                                      .details = "Purged: " + std::to_string(relations) + " relations, " +
                                                 std::to_string(transactions) + " transactions"});
    // The rows are handed to the store and not appended afterwards, so that they are written
    // together with the deletion.
    if (auto purged = companies::store::purge_company(ctx.pool(), id, rows); !purged) {
        return std::unexpected(std::move(purged.error()));
    }
    // Marks the request's log row as written, because purge_company has already stored it along
    // with the purge entry.
    return api::with_request_row_written(api::record_response(companies::PurgeAnswer{
        .company_id = id,
        .deleted = std::move(deleted),
        .message = "All data for this company has been permanently deleted. Use XAF import to restore from backup."}));
}

// Settles the key to carry first, then makes the copy that contains it, and protects the finished
// bytes last. The order cannot be changed, as each step needs the result of the one before.
api::HandlerResult backup(api::Context& ctx) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    // Encrypted on the way out, the copy carries the master key as an encrypted backup does, so a
    // restore on another installation opens its sealed values; a plain one carries none.
    const auto& integrations = ctx.state().integrations_context;
    auto carried =
        backup_protection::carried_key_for_download(ctx.pool(), integrations ? &integrations->master_key : nullptr);
    if (!carried) return std::unexpected(core::DomainError::storage(carried.error()));
    auto bytes = companies::backup::database_copy(ctx.pool(), *carried);
    if (!bytes) {
        // Reported as an export error with the database's own text, where the other handlers use
        // the general storage error.
        const auto& error = bytes.error();
        return std::unexpected(core::DomainError::export_error("Failed to read database: " +
                                                               storage_sqlite::support::database_text(error)));
    }
    return database_download(ctx, std::move(*bytes), "application/x-sqlite3",
                             "corvanta-backup-" + file_stamp() + ".db");
}

api::HandlerResult backup_sql(api::Context& ctx) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    // The connection goes back before the download's protection reads its settings: held
    // through that read, each of as many dumps as the pool has connections waited for a second
    // one, and every request of the server with them.
    auto dump = [&]() -> sqlite::Result<std::string> {
        auto connection = ctx.pool().acquire();
        if (!connection) return std::unexpected(std::move(connection.error()));
        return companies::backup::sql_dump(**connection, core::format_local(core::clock::now(), "%Y-%m-%d %H:%M:%S"));
    }();
    // By now the lambda has returned and its connection is back in the pool, on success as well as
    // on failure.
    if (!dump) return std::unexpected(storage_error_from_db(dump.error()));
    return database_download(ctx, std::move(*dump), "application/sql; charset=utf-8",
                             "corvanta-backup-" + file_stamp() + ".sql");
}

}  // namespace routes::company

namespace routes::scenarios {

// Answers a bare array and not an object with items as the company list does. The company is the
// parent named in the query, settled by the route.
api::HandlerResult list_scenarios(api::Context& ctx) {
    auto rows = companies::store::list_scenarios(ctx.pool(), ctx.company_id());
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::vector<companies::ScenarioSummary> items;
    items.reserve(rows->size());
    for (const auto& row : *rows) items.push_back(companies::scenario_from_row(row));
    return api::record_response(items);
}

api::HandlerResult create_scenario(api::Context& ctx, api::Json<companies::CreateScenarioBody> body) {
    const std::string& parent = ctx.company_id();  // the body's company, where the route judged its key
    const auto creator = permissions::check::session_user(ctx);
    // Trimmed once; the name, the stored label, the audit text and the answer all use this form.
    const std::string label(core::trim(body->label));
    if (label.empty()) return std::unexpected(validation("error.scenario.empty_label"));
    // One read tells whether the company exists, whether it is a scenario itself, and its name,
    // which the scenario's name is built from.
    auto kind = companies::store::find_kind(ctx.pool(), parent);
    if (!kind) return std::unexpected(storage_error_from_db(kind.error()));
    if (!*kind) return std::unexpected(core::DomainError::not_found("Company", parent));
    // Keeps scenarios one level deep: a copy is made of a real company only, so a scenario's
    // parent is not a scenario in turn.
    if ((*kind)->scenario_flag != 0) return std::unexpected(validation("error.scenario.parent_is_scenario"));

    companies::store::NewScenario scenario;
    // Built from the parent's id and the current time, so the caller has no say in it.
    scenario.id = companies::scenario_id(parent, core::clock::now());
    scenario.name = companies::scenario_name((*kind)->name, label);
    scenario.parent_id = parent;
    scenario.label = label;
    scenario.note = body->note;
    scenario.created_at = core::clock::now().to_rfc3339();
    scenario.created_by = creator;
    auto copied = companies::store::create_scenario(ctx.pool(), scenario);
    if (!copied) return std::unexpected(std::move(copied.error()));
    // Filed under the parent with the scenario as the entity, like the entry for its removal, so
    // both are found in the record of a company that outlives the scenario.
    audit_chain::append_entry(ctx.pool(), parent, "scenario_create", "company", scenario.id,
                              companies::scenario_audit_details(label, *copied));

    // Turns the store's list of tables and counts into a JSON object, keeping the order in which
    // they were copied.
    json::Value rows = json::Value::object();
    for (const auto& [table, count] : *copied) rows[table] = count;
    return api::record_response(companies::ScenarioCreatedAnswer{.scenario_id = scenario.id,
                                                                 .name = scenario.name,
                                                                 .parent_company_id = scenario.parent_id,
                                                                 .label = label,
                                                                 .rows_copied = std::move(rows)});
}

// Looks the scenario up before judging the caller, because the company to judge is known only from
// the stored row. Nothing is deleted until membership and the permission have both been checked.
api::HandlerResult delete_scenario(api::Context& ctx) {
    const std::string id = path_id(ctx);
    const auto user = permissions::check::session_user(ctx);
    auto kind = companies::store::find_kind(ctx.pool(), id);
    if (!kind) return std::unexpected(storage_error_from_db(kind.error()));
    if (!*kind) return std::unexpected(core::DomainError::not_found("Scenario", id));
    // Keeps this route from removing a real company: only an id marked as a scenario goes further.
    if (!(*kind)->is_scenario) return std::unexpected(validation("error.scenario.not_a_scenario"));
    // A reference into kind, which was read before the deletion, so the parent is still known for
    // the audit entry once the row is gone.
    const std::optional<std::string>& parent = (*kind)->parent_company_id;
    // The company to judge is the scenario's stored parent, which no part of the request names.
    if (auto member = permissions::check::require_company_member(ctx, parent.value_or(id)); !member) {
        return std::unexpected(std::move(member.error()));
    }
    // Being a member of the parent company is not enough to delete; the caller also needs the key
    // that making a scenario asks for. Without a stored parent both checks fall back to the
    // scenario's own id.
    if (auto allowed = permissions::check::require_permission(ctx, parent.value_or(id), "booking.create"); !allowed) {
        return api::refused(allowed);
    }
    if (auto deleted = companies::store::delete_scenario(ctx.pool(), id); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    // Here the fallback is "default" and not the scenario's id as in the checks above, since that
    // company no longer exists at this point.
    audit_chain::append_entry(ctx.pool(), parent.value_or("default"), "scenario_delete", "company", id,
                              "user=" + companies::optional_text(user));
    return api::record_response(companies::ScenarioDeletedAnswer{.scenario_id = id});
}

api::HandlerResult compare_scenario(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query) {
    const std::string id = path_id(ctx);
    auto kind = companies::store::find_kind(ctx.pool(), id);
    if (!kind) return std::unexpected(storage_error_from_db(kind.error()));
    if (!*kind) return std::unexpected(core::DomainError::not_found("Scenario", id));
    if (!(*kind)->is_scenario) return std::unexpected(validation("error.scenario.not_a_scenario"));
    // Without a parent there is neither a company to judge the caller by nor one to compare with.
    // This is a fault in the stored data and not in the request, hence a storage error.
    if (!(*kind)->parent_company_id) {
        return std::unexpected(core::DomainError::storage("scenario heeft geen parent_company_id"));
    }
    const std::string parent_id = *(*kind)->parent_company_id;
    // The company to judge is the scenario's stored parent, which no part of the request names.
    if (auto member = permissions::check::require_company_member(ctx, parent_id); !member) {
        return std::unexpected(std::move(member.error()));
    }
    auto parent = companies::store::find_kind(ctx.pool(), parent_id);
    if (!parent) return std::unexpected(storage_error_from_db(parent.error()));
    // If the parent's own row is missing, its id stands in for the name, and the comparison goes
    // on.
    const std::string parent_name = *parent ? (*parent)->name : parent_id;
    companies::Comparison comparison;
    // One fiscal year of both, the one asked or the latest either has booked in: the sums of all
    // years together would count every balance once for each year it was carried into.
    comparison.fiscal_year = query->fiscal_year;
    if (!comparison.fiscal_year) {
        // Both companies are searched together. If the parent has bookings up to 2023 and the
        // scenario up to 2024, both are compared over 2024, though the parent has none in it.
        const std::array<std::string, 2> both{parent_id, id};
        auto latest = companies::store::latest_booked_year(ctx.pool(), both);
        if (!latest) return std::unexpected(std::move(latest.error()));
        // Stays empty when neither company has a booking; the totals are then asked for without a
        // year, and the answer's fiscal_year is null.
        comparison.fiscal_year = *latest;
    }
    // The year passed here and for the scenario below must be the same one, or the two sets of
    // figures could not be compared.
    auto parent_totals = companies::store::compute_totals(ctx.pool(), parent_id, parent_name, comparison.fiscal_year);
    if (!parent_totals) return std::unexpected(std::move(parent_totals.error()));
    auto scenario_totals = companies::store::compute_totals(ctx.pool(), id, (*kind)->name, comparison.fiscal_year);
    if (!scenario_totals) return std::unexpected(std::move(scenario_totals.error()));
    comparison.parent = std::move(*parent_totals);
    comparison.scenario = std::move(*scenario_totals);
    return api::record_response(comparison);
}

}  // namespace routes::scenarios

namespace routes::demo {

api::HandlerResult seed(api::Context& ctx, api::Json<companies::SeedBody> body) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
        return std::unexpected(std::move(admin.error()));
    }
    const std::string& company = ctx.company_id();  // the body's company, judged by the route
    // Gets wipe_existing straight from the body, false unless sent. With true the company's
    // present books are deleted first.
    auto summary = demo_fixture::seed_demo_company(ctx.state().pool, company, body->wipe_existing);
    if (!summary) return std::unexpected(std::move(summary.error()));
    // Copies the counts one by one, as the summary of the seed code is a separate type from the
    // JSON answer.
    return api::record_response(companies::SeededAnswer{.company_id = company,
                                                        .accounts = summary->accounts,
                                                        .journals = summary->journals,
                                                        .relations = summary->relations,
                                                        .transactions = summary->transactions,
                                                        .templates = summary->templates});
}

}  // namespace routes::demo

// The paths are relative to where the router is mounted. The fixed GET paths stand before "/:id",
// whose pattern fits them too.
api::Router routes::company::router() {
    api::Router r;
    r.get("/", &list_companies)
        .describe("The companies the caller may open.")
        .answers<storage_sqlite::ItemsAnswer<companies::Company>>();
    r.post("/", &create_company)
        .needs_administrator(admin_companies)
        .makes_or_removes_its_company()
        .describe("Adds a company to the installation.")
        .answers<storage_sqlite::StatusIdAnswer>();
    // The administrator key is stated here for the route table and checked again by the handler.
    // The extra mark is there because the company may be gone once the request is done; creating a
    // company and seeding the demo carry it as well.
    r.post("/purge", &purge)
        .needs_administrator(admin_companies)
        .makes_or_removes_its_company()
        .describe(
            "Deletes all data of one company for good (only with `confirm=YES`) and answers how many rows of each kind "
            "went.")
        .answers<companies::PurgeAnswer>();
    // Declares no answer type, and neither does the SQL dump below, because they send a file and
    // not a JSON record.
    r.get("/backup", &backup)
        .needs_administrator(admin_settings)
        .describe(
            "Answers a copy of the whole database as a SQLite file download, encrypted when the installation protects "
            "its backups.");
    r.get("/backup-sql", &backup_sql)
        .needs_administrator(admin_settings)
        .describe(
            "Answers the whole database as a SQL dump download, encrypted when the installation protects its backups.");
    // Names no company and no key, as the handler itself leaves out the companies the caller may
    // not see.
    r.get("/dashboard", &dashboard)
        .describe(
            "Lists the caller's companies with their bookings to review, workflow status, next VAT deadline and "
            "minutes this month.")
        .answers<companies::DashboardAnswer>();
    // The handler reads ctx.company_id(), so it depends on company_from here. The states listed in
    // the description repeat workflow_statuses by hand and must be changed along with that array.
    r.put("/:id/workflow", &set_workflow_status)
        .needs(workflow_key)
        .company_from(api::in_path("id"))
        .refuses_api_keys()
        .describe(
            "Sets the workflow status of one company (the accountant's progress through its books), with a `note`. "
            "`status` is one of `active`, `intake`, `awaiting_data`, `in_progress`, `ready_for_review`, `approved`, "
            "`submitted` and `closed`; any other text answers 400 `error.workflow.invalid_status`.")
        .answers<companies::WorkflowAnswer>();
    // Judging the path's company happens here and not in get_company, which only reads the result;
    // without company_from that handler would have no check of its own.
    r.get("/:id", &get_company)
        .company_from(api::in_path("id"))
        .refuses_api_keys()
        .describe("One company's details.")
        .answers<companies::CompanyDetails>();
    // Has no company_from: the administrator key decides, and update_company takes the id from the
    // path itself.
    r.put("/:id", &update_company)
        .needs_administrator(admin_companies)
        .describe(
            "Changes the name, tax numbers or address of one company, unless an approval rule holds the change back.")
        .answers<storage_sqlite::StatusIdAnswer>();
    return r;
}

api::Router routes::scenarios::router() {
    api::Router r;
    // The parent is named in the query here and in the body when a scenario is made; either way
    // the handler finds it in ctx.company_id().
    r.get("/", &list_scenarios)
        .company_from(api::in_query("parent_company_id"))
        .describe("Lists the what-if scenarios made of one company (`parent_company_id`).")
        .answers<std::vector<companies::ScenarioSummary>>();
    r.post("/", &create_scenario)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Makes a what-if scenario: a copy of the company's books under a `label`; answers its id and the rows "
            "copied.")
        .answers<companies::ScenarioCreatedAnswer>();
    // The company is the scenario's stored parent, which no part of the request names: the table
    // states the key, the handler judges the company and the key there.
    r.del("/:id", &delete_scenario)
        .needs_in_companies_judged_by_handler("booking.create",
                                              "`booking.create` in the company the scenario was made of (its stored "
                                              "parent)")
        .refuses_api_keys()
        .describe("Deletes one what-if scenario with all its data; the company it was made of is not touched.")
        .answers<companies::ScenarioDeletedAnswer>();
    // Asks for less than deleting: access to the parent company is enough, without the
    // booking.create key, as a comparison changes nothing.
    r.get("/:id/compare", &compare_scenario)
        .refuses_api_keys()
        .judged_by_handler("the caller may open the company the scenario was made of (its stored parent)")
        .describe(
            "Compares one what-if scenario's net result, assets, liabilities and booking count in one fiscal year "
            "(`fiscal_year`, else the latest either has bookings in) with those of its company.")
        .answers<companies::Comparison>();
    return r;
}

api::Router routes::demo::router() {
    api::Router r;
    // The target company comes from the body, which is why SeedBody has no field for it.
    r.post("/seed", &seed)
        .needs_administrator(admin_settings)
        .company_from(api::in_body())
        .makes_or_removes_its_company()
        .describe(
            "Writes demo books into a company (accounts, journals, relations, bookings, templates) and answers how "
            "many of each.")
        .answers<companies::SeededAnswer>();
    return r;
}
