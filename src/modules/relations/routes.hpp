#pragma once
// The routes of the relations module: relations with their bank accounts, the register lookup
// and the privacy export and erasure under "/api/v1/relations", the search under
// "/api/v1/search" and the number control under "/api/v1/number-control". The three routers are
// nested by module.cpp. Handlers run on worker threads; they keep no state.

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/relations/route_records.hpp"

namespace routes::relations {

// GET "/": one page of the company's relations with their bank accounts.
[[nodiscard]] api::HandlerResult list_relations(api::Context& ctx, api::Query<::relations::RelationListQuery> query);
// GET "/get": one relation; NotFound "Relation".
[[nodiscard]] api::HandlerResult get_relation(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/": creates the relation with its bank accounts (access to the body's company).
[[nodiscard]] api::HandlerResult create_relation(api::Context& ctx, api::Json<storage_sqlite::Relation> body);
// PUT "/update": rewrites the relation and replaces its bank accounts (access to the body's company).
[[nodiscard]] api::HandlerResult update_relation(api::Context& ctx, api::Json<storage_sqlite::Relation> body);
// DELETE "/delete": removes a relation no transaction line names.
[[nodiscard]] api::HandlerResult delete_relation(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// GET "/lookup-kvk": the register's firm by its eight-digit number.
[[nodiscard]] api::HandlerResult lookup_kvk(api::Context& ctx, api::Query<::relations::KvkLookupQuery> query);
// GET "/gdpr-export": everything the books hold about a relation ("relations.manage" in "default").
[[nodiscard]] api::HandlerResult gdpr_export(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/gdpr-erase": pseudonymises the relation in place ("relations.manage" in "default").
[[nodiscard]] api::HandlerResult gdpr_erase(api::Context& ctx, api::Query<json::RequiredItemQuery> query);

// Returns the router the module nests at "/api/v1/relations".
[[nodiscard]] api::Router router();

}  // namespace routes::relations

namespace routes::search {

// GET "/": up to ten hits per kind of record whose text contains `q`.
[[nodiscard]] api::HandlerResult search(api::Context& ctx, api::Query<::relations::SearchQuery> query);

// Returns the router the module nests at "/api/v1/search".
[[nodiscard]] api::Router router();

}  // namespace routes::search

namespace routes::number_control {

// GET "/gaps": the holes in the company's transaction numbers.
[[nodiscard]] api::HandlerResult gaps(api::Context& ctx);
// GET "/invoice-refs": per sales and purchase journal the duplicate and missing invoice references.
[[nodiscard]] api::HandlerResult invoice_refs(api::Context& ctx, api::Query<json::FiscalYearQuery> query);

// Returns the router the module nests at "/api/v1/number-control".
[[nodiscard]] api::Router router();

}  // namespace routes::number_control
