#pragma once
// The routes of the journal module: journals and booking under "/api/v1/journals", the reading
// and deleting of transactions under "/api/v1/transactions". The two routers are nested by
// module.cpp. Handlers run on worker threads; they keep no state.

#include <cstdint>
#include <string>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "modules/journal/bodies.hpp"
#include "modules/journal/public/approval.hpp"
#include "modules/journal/queries.hpp"
#include "modules/ledger/public/records.hpp"

namespace routes::journal {

// GET "/": the request's company's journals ordered by id.
[[nodiscard]] api::HandlerResult list_journals(api::Context& ctx);
// POST "/": creates the journal in the body's company, where the route judged "journal.manage".
[[nodiscard]] api::HandlerResult create_journal(api::Context& ctx, api::Json<ledger::Journal> body);
// PUT "/update": rewrites description and type.
[[nodiscard]] api::HandlerResult update_journal(api::Context& ctx, api::Json<ledger::Journal> body);
// DELETE "/delete": deletes a journal no transaction uses.
[[nodiscard]] api::HandlerResult delete_journal(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/book": duplicate warning, or the stored booking with its checks' warnings.
[[nodiscard]] api::HandlerResult book_handler(api::Context& ctx, api::Query<::journal::BookQuery> query,
                                              api::Json<ledger::Transaction> body);
// POST "/book-batch": one booking per row; per-row results, failures do not stop the batch.
[[nodiscard]] api::HandlerResult book_batch(api::Context& ctx, api::Json<::journal::BatchBody> body);
// POST "/import-entries": checks every entry and account first; books only when all are sound.
[[nodiscard]] api::HandlerResult import_entries_handler(api::Context& ctx,
                                                        api::Json<::journal::rules::ImportEntriesBody> body);
// POST "/parse-saldibalans": multipart "file" (xlsx) and optional "config"; the statement read
// and its proposed entries, or {"status":"parse_error"}. Reads and writes no table.
[[nodiscard]] api::HandlerResult parse_saldibalans(api::Context& ctx, api::Multipart body);
// GET "/" of transactions: one page without lines.
[[nodiscard]] api::HandlerResult list_transactions(api::Context& ctx,
                                                   api::Query<::journal::TransactionListQuery> query);
// GET "/years": the fiscal years with bookings.
[[nodiscard]] api::HandlerResult transaction_years(api::Context& ctx);
// GET "/get": one transaction with its lines and review fields; 404 when unknown.
[[nodiscard]] api::HandlerResult get_transaction(api::Context& ctx, api::Query<::journal::TransactionItemQuery> query);
// DELETE "/delete": removes a transaction outside closed periods; needs "booking.delete".
[[nodiscard]] api::HandlerResult delete_transaction(api::Context& ctx,
                                                    api::Query<::journal::TransactionItemQuery> query);

// GET "/pdf": the one-page printout of a transaction, shown inline; 404 when unknown.
[[nodiscard]] api::HandlerResult transaction_pdf(api::Context& ctx, api::Query<::journal::TransactionItemQuery> query);
// PUT "/update": converts, validates and rewrites a booking; clears its anomaly dismissals.
[[nodiscard]] api::HandlerResult update_transaction(api::Context& ctx, api::Json<ledger::Transaction> body);
// POST "/reverse": books the storno of a transaction once; audit rows for both.
[[nodiscard]] api::HandlerResult reverse_transaction(api::Context& ctx, api::Json<::journal::ReverseBody> body);
// POST "/review": sets the review state of one transaction, recorded for the verified caller.
[[nodiscard]] api::HandlerResult review_transaction(api::Context& ctx, api::Json<::journal::ReviewBody> body);
// POST "/bulk": review or delete up to 500 transactions, reported per id; delete needs
// "booking.delete".
[[nodiscard]] api::HandlerResult bulk_transactions(api::Context& ctx, api::Json<::journal::BulkBody> body);
// POST "/quick-book": books a gross amount with its VAT split into the request's company; refused
// when no VAT code matches or the body names another company.
[[nodiscard]] api::HandlerResult quick_book(api::Context& ctx, api::Json<::journal::QuickBookBody> body);

// Returns the router the module nests at "/api/v1/journals".
[[nodiscard]] api::Router journals_router();

// Returns the router the module nests at "/api/v1/transactions".
[[nodiscard]] api::Router transactions_router();

}  // namespace routes::journal
