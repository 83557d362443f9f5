#pragma once
// The routes under "/api/v1/bank" of this module: statement upload into staging, the staging
// inbox (list, count, dismiss), booking bank lines and the open items. The router is nested
// by module.cpp. Handlers keep no state between requests.

#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/bank/records.hpp"
#include "modules/bank/rules.hpp"

namespace routes::bank {

// The permission that uploading statements and booking bank lines need in their company.
inline constexpr std::string_view import_permission = "bank.import";

// POST /parse: reads the uploaded statement (format from the query or the file), stages every
// line in one transaction and answers the statements. Import errors for unreadable uploads;
// a failed insert fails the upload and stages nothing.
[[nodiscard]] api::HandlerResult parse_handler(api::Context& ctx, api::Query<BankParseQuery> query,
                                               api::Multipart upload);

// GET /staging: {"items": [...]} of the company's unbooked lines.
[[nodiscard]] api::HandlerResult list_staging_handler(api::Context& ctx);

// GET /staging/count: {"count": n} of the company's unbooked lines.
[[nodiscard]] api::HandlerResult count_staging_handler(api::Context& ctx);

// POST /staging/dismiss: {"status": "dismissed", "count": n}, n the lines this call set aside.
[[nodiscard]] api::HandlerResult dismiss_handler(api::Context& ctx, api::Json<DismissBody> body);

// POST /book: books every entry as its own transaction and marks its staging line, all in one
// write transaction (book_entries); on a refusal after some entries were booked, the error names
// them in "error_params".
[[nodiscard]] api::HandlerResult book_handler(api::Context& ctx, api::Json<BookRequest> body);

// GET /open-items: {"kind", "count", "items"} of the unsettled invoices.
[[nodiscard]] api::HandlerResult open_items_handler(api::Context& ctx, api::Query<OpenItemsQuery> query);

// GET /open-items/summary: {"items": [...]} of the open items totalled per relation.
[[nodiscard]] api::HandlerResult open_items_summary_handler(api::Context& ctx, api::Query<OpenItemsQuery> query);

// Returns the matcher's proposals for the file's entries from the company's matching context
// (loaded once); Storage when the company's relations cannot be read.
[[nodiscard]] core::DomainResult<::bank_rules::FileMatches> match_statements(
    sqlite::Pool& pool, std::string_view company_id, const import_export::bank::BankStatementFile& file);

// Returns the router the module nests at "/api/v1/bank".
[[nodiscard]] api::Router router();

}  // namespace routes::bank
