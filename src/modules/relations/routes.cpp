/*
 * Connects the relation, search and number-control endpoints to the services and queries that do
 * the work. A handler takes the parsed query or body, calls down, turns an error into the
 * unexpected result and wraps a success as a response. Creating, updating and deleting a relation
 * first pass the ledger's approval gate, which may hold the change instead of letting it be
 * written. The privacy handlers share one lookup of their subject and add an entry to the audit
 * chain. The routers at the end bind the handlers to paths, and it is there, not in the handlers,
 * that the required permissions are named.
 */
#include "modules/relations/routes.hpp"

#include <utility>

#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/requester.hpp"
#include "json/encode.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/relations/kvk.hpp"
#include "modules/relations/queries.hpp"
#include "modules/relations/rules.hpp"
#include "modules/relations/service.hpp"
#include "shared/audit_chain.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/records.hpp"
#include "sql/paging_json.hpp"

namespace {

using storage_sqlite::Relation;
using storage_sqlite::RelationRepository;

// One permission name shared by the create, update, delete, export and erase routes below.
constexpr std::string_view relations_manage = "relations.manage";
// Stored with the audit entry of an erasure. The Dutch says that personal data was pseudonymised
// and the transaction lines were kept because of the duty to retain them.
constexpr std::string_view erase_details =
    "persoonsgegevens gepseudonimiseerd; transactieregels behouden (bewaarplicht)";

RelationRepository repository(const api::Context& ctx) { return RelationRepository(ctx.state().pool); }

// The payload an approver would apply: the body relation as compact JSON.
std::string relation_payload(const Relation& relation) { return json::to_json_string(relation); }

// The stored relation named by the query; NotFound "Relation".
std::expected<Relation, api::ApiError> privacy_subject(const api::Context& ctx, const json::RequiredItemQuery& query) {
    const std::string& company = ctx.company_id();
    const std::string& id = query.id;
    // The result has two layers: the outer one fails when the read itself fails, the inner one is
    // empty when the company has no such relation. Both must be checked before the double
    // dereference below.
    auto relation = relations::service::get_relation(repository(ctx), company, id);
    if (!relation) return std::unexpected(std::move(relation.error()));
    if (!*relation) return std::unexpected(core::DomainError::not_found("Relation", id));
    return std::move(**relation);
}

}  // namespace

namespace routes::relations {

api::HandlerResult list_relations(api::Context& ctx, api::Query<::relations::RelationListQuery> query) {
    storage_sqlite::PaginationParams params;
    params.sort_by = query->sort_by;
    params.sort_dir = query->sort_dir;
    // Defaults apply only to absent values; a page or per_page that was sent, even 0, goes on to
    // the service as it is.
    params.page = query->page.value_or(1);
    params.per_page = query->per_page.value_or(50);
    auto page = ::relations::service::list_relations(repository(ctx), ctx.company_id(), query->search, params);
    if (!page) return std::unexpected(std::move(page.error()));
    return api::record_response(*page);
}

api::HandlerResult get_relation(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string& id = query->id;
    auto relation = ::relations::service::get_relation(repository(ctx), ctx.company_id(), id);
    if (!relation) return std::unexpected(std::move(relation.error()));
    // The read succeeded but found nothing, which is answered as not found rather than as an empty
    // record.
    if (!*relation) return std::unexpected(core::DomainError::not_found("Relation", id));
    return api::record_response(**relation);
}

api::HandlerResult create_relation(api::Context& ctx, api::Json<storage_sqlite::Relation> body) {
    // The relation's own `company_id` names its company: the route judged "relations.manage" there.
    // A change the rules hold must be one the service would take; it is judged again when applied.
    if (auto valid = ::relations::service::validate_relation(*body); !valid) return std::unexpected(valid.error());
    // Serialised after validation and before the gate, so a held change carries the same relation
    // that would otherwise be written now.
    const std::string payload = relation_payload(*body);
    // The gate has three outcomes: an error, a held change or leave to proceed. No entity_id is
    // given, unlike for an update or a delete, because the relation does not exist yet; its id
    // travels in the payload.
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = body->company_id,
                                                                     .entity_type = "relation",
                                                                     .operation = "create",
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    // Relies on pending_change_id being set whenever proceeds() is false. Returning here is what
    // keeps a held relation from being created before its approval.
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    if (auto created = ::relations::service::create_relation(repository(ctx), *body); !created) {
        return std::unexpected(std::move(created.error()));
    }
    return api::record_response(storage_sqlite::StatusIdAnswer{"created", body->id});
}

api::HandlerResult update_relation(api::Context& ctx, api::Json<storage_sqlite::Relation> body) {
    // The relation's own `company_id` names its company: the route judged "relations.manage" there.
    if (auto valid = ::relations::service::validate_relation(*body); !valid) return std::unexpected(valid.error());
    // An update of an id the company does not have would change nothing; it is refused rather
    // than answered as done.
    auto exists = ::relations::service::relation_exists(repository(ctx), body->company_id, body->id);
    // This check comes before the gate, so an unknown id is refused at once and no change is held
    // for a relation that could not be updated.
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(core::DomainError::not_found("Relation", body->id));
    const std::string payload = relation_payload(*body);
    // The company comes from the body here too, so the gate, the existence check and the write all
    // concern the same company.
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = body->company_id,
                                                                     .entity_type = "relation",
                                                                     .operation = "update",
                                                                     .entity_id = body->id,
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    // Reached only when the gate lets the change through. The service can still fail, and then its
    // error is answered instead of "updated".
    if (auto updated = ::relations::service::update_relation(repository(ctx), *body); !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    return api::status_response("updated");
}

api::HandlerResult delete_relation(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    // A delete has no body, so the company is that of the request context, unlike for create and
    // update.
    const std::string& company = ctx.company_id();
    const std::string id = query->id;
    auto exists = ::relations::service::relation_exists(repository(ctx), company, id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(core::DomainError::not_found("Relation", id));
    // The id is all that is needed to carry out the delete later: for id "R1" the held payload is
    // {"id":"R1"}.
    const std::string payload = json::to_json_string(::relations::DeletedId{id});
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = company,
                                                                     .entity_type = "relation",
                                                                     .operation = "delete",
                                                                     .entity_id = id,
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    // The existence check does not promise success: the service may still refuse the delete, and
    // its error is then passed on.
    if (auto deleted = ::relations::service::delete_relation(repository(ctx), company, id); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    return api::status_response("deleted");
}

api::HandlerResult lookup_kvk(api::Context& ctx, api::Query<::relations::KvkLookupQuery> query) {
    const auto& integrations = ctx.state().integrations_context;
    // Points at the key inside the shared state instead of copying it. Without an integrations
    // context it is null, and the lookup is called all the same, so the lookup has to deal with a
    // missing key.
    const routes::auth::SealKey* seal_key = integrations ? &integrations->master_key : nullptr;
    auto answer =
        ::relations::kvk::lookup(ctx.pool(), seal_key, query->nr.value_or(""), ::relations::kvk::lookup_timeout);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return api::record_response(*answer);
}

api::HandlerResult gdpr_export(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto relation = privacy_subject(ctx, *query);
    if (!relation) return std::unexpected(std::move(relation.error()));
    const std::string& company = ctx.company_id();
    // The transactions are read before the audit entry is written, so an export that fails on this
    // read leaves no entry claiming it took place. The list has the query's upper limit of 5000.
    auto transactions = ::relations::queries::relation_transactions(ctx.pool(), company, relation->id);
    if (!transactions) return std::unexpected(std::move(transactions.error()));
    // Must stay ahead of the response: the next statement moves the relation away, and its id with
    // it.
    audit_chain::append_entry(ctx.pool(), company, "gdpr_export", "relation", relation->id, std::nullopt);
    return api::record_response(
        ::relations::PrivacyExport{std::move(*relation), std::move(*transactions), api::current_time_text()});
}

api::HandlerResult gdpr_erase(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto relation = privacy_subject(ctx, *query);
    if (!relation) return std::unexpected(std::move(relation.error()));
    const std::string& company = ctx.company_id();
    // Reads the stored relation, replaces its personal data and writes it back as an ordinary
    // update. This path does not pass the approval gate, so the change takes effect at once.
    if (auto updated =
            ::relations::service::update_relation(repository(ctx), ::relations::rules::pseudonymised(*relation));
        !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    // Written only after the update succeeded, so a failed erasure is not recorded as done.
    audit_chain::append_entry(ctx.pool(), company, "gdpr_erase", "relation", relation->id, erase_details);
    return api::record_response(storage_sqlite::StatusIdAnswer{"erased", relation->id});
}

}  // namespace routes::relations

namespace routes::search {

api::HandlerResult search(api::Context& ctx, api::Query<::relations::SearchQuery> query) {
    auto hits = ::relations::queries::search(ctx.pool(), ctx.company_id(), query->q);
    if (!hits) return std::unexpected(std::move(hits.error()));
    ::relations::SearchAnswer answer;
    // The size must be taken before the hits are moved out on the next line. It counts the hits
    // returned, not all matches: with four kinds of at most ten hits, it does not exceed 40.
    answer.total = static_cast<std::int64_t>(hits->size());
    answer.results = std::move(*hits);
    return api::record_response(answer);
}

}  // namespace routes::search

namespace routes::number_control {

api::HandlerResult gaps(api::Context& ctx) {
    // A company without transactions is not an error; it gets a report with null bounds and zero
    // counts.
    auto answer = ::relations::queries::number_gaps(ctx.pool(), ctx.company_id());
    if (!answer) return std::unexpected(std::move(answer.error()));
    return api::record_response(*answer);
}

api::HandlerResult invoice_refs(api::Context& ctx, api::Query<json::FiscalYearQuery> query) {
    auto rows = ::relations::queries::invoice_refs(ctx.pool(), ctx.company_id(), query->fiscal_year);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // The flat rows, one per journal and reference, are folded by the rules into one report per
    // journal. The year asked for is repeated in the answer.
    return api::record_response(
        ::relations::InvoiceRefsAnswer{query->fiscal_year, ::relations::rules::journal_reports(*rows)});
}

}  // namespace routes::number_control

api::Router routes::relations::router() {
    api::Router r;
    // Paths are relative to where the router is mounted. "/" is bound twice, told apart by method:
    // GET lists and POST creates.
    r.get("/", &list_relations)
        .describe(
            "Answers one page of the company's relations with their bank accounts, filtered by `search` and sorted as "
            "asked.")
        .answers<storage_sqlite::PaginatedResult<Relation>>();
    // company_from(in_body()) has the permission judged for the company named in the body, the one
    // the handler writes to. Without it, the company judged and the company changed could differ.
    r.post("/", &create_relation)
        .needs(relations_manage)
        .company_from(api::in_body())
        .describe("Adds a customer or supplier with its bank accounts.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.get("/get", &get_relation).describe("One relation by its id.").answers<Relation>();
    r.put("/update", &update_relation)
        .needs(relations_manage)
        .company_from(api::in_body())
        .describe(
            "Rewrites one relation and replaces its bank accounts; answers `{\"status\": \"updated\"}`, or the pending "
            "change when it needs approval.");
    // Needs no company_from: the handler deletes within the context's company, not one named in a
    // body.
    r.del("/delete", &delete_relation)
        .needs(relations_manage)
        .describe(
            "Deletes a relation no booking line names; answers `{\"status\": \"deleted\"}`, or the pending change when "
            "it needs approval.");
    r.get("/lookup-kvk", &lookup_kvk)
        .describe(
            "Looks up a firm in the Dutch trade register by its eight-digit number `nr` and answers it in the relation "
            "form's terms.")
        .answers<::relations::KvkAnswer>();
    // Both privacy routes ask for the administrator form of the permission, a stricter demand than
    // the plain needs() of the other writes.
    r.get("/gdpr-export", &gdpr_export)
        .needs_administrator(relations_manage)
        .describe("Everything the books hold about one relation, for a privacy request.")
        .answers<::relations::PrivacyExport>();
    r.post("/gdpr-erase", &gdpr_erase)
        .needs_here_as_administrator(relations_manage)
        .describe("Pseudonymises one relation's personal data; its bookings stay.")
        .answers<storage_sqlite::StatusIdAnswer>();
    return r;
}

// The search has a router of its own because it spans ledger records as well as relations.
api::Router routes::search::router() {
    api::Router r;
    r.get("/", &search)
        .describe(
            "Searches the company's relations, ledger accounts, transactions and booking lines for the text `q`, up to "
            "ten hits of each kind.")
        .answers<::relations::SearchAnswer>();
    return r;
}

api::Router routes::number_control::router() {
    api::Router r;
    // Takes no query: the report covers the company's whole number range, whereas the invoice
    // references below are reported per fiscal year.
    r.get("/gaps", &gaps)
        .describe(
            "Checks the company's transaction numbers for holes and lists the runs of missing numbers (at most 500).")
        .answers<::relations::GapsAnswer>();
    r.get("/invoice-refs", &invoice_refs)
        .describe(
            "For each sales and purchase journal, lists the fiscal year's invoice references used more than once and "
            "the gaps in numbered series.")
        .answers<::relations::InvoiceRefsAnswer>();
    return r;
}
