#pragma once
// The routes under "/api/v1/documents" (the router is nested by module.cpp):
// upload, listing, download and delete of a company's stored documents. Handlers keep no state
// between requests; the content lies in the row or in the documents folder (documents::folder).

#include <cstdint>
#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

namespace routes::documents {

// The largest content an upload stores: 25 MiB.
inline constexpr std::size_t max_upload_bytes = 25u * 1024 * 1024;

// Query of the listing and the upload beside the request's company: an optional linked transaction.
struct DocumentsQuery {
    std::optional<std::int64_t> transaction_id;
};
constexpr auto describe(json::Tag<DocumentsQuery>) {
    using R = DocumentsQuery;
    return json::record<R>("TransactionQuery", json::optional("transaction_id", &R::transaction_id));
}

// POST /: stores the first part of a multipart body under the request's company; answers
// {"status": "uploaded", "id", "filename", "size"}. Import "No file uploaded" or the parser's
// text; Validation "error.upload.too_large|max_mb=25", "error.upload.unsupported_format";
// NotFound ("Transaction") for a `transaction_id` the company has no booking of, nothing stored;
// Storage for folder and database failures. Audit row "upload" with the acting user.
[[nodiscard]] api::HandlerResult upload_document(api::Context& ctx, api::Query<DocumentsQuery> query,
                                                 api::Multipart body);

// GET /: {"items": [...]} of the company's documents (all or one transaction's), newest first.
[[nodiscard]] api::HandlerResult list_documents(api::Context& ctx, api::Query<DocumentsQuery> query);

// GET /download: the content as an attachment, its type taken from its own signature, with
// "x-content-type-options: nosniff". NotFound "Document" (another company's id included).
[[nodiscard]] api::HandlerResult download_document(api::Context& ctx, api::Query<json::RequiredItemQuery> query);

// DELETE /delete: the row first, then its file; {"status": "deleted"}. NotFound "Document".
// A file that cannot be removed is logged as a warning and the answer stays a success.
[[nodiscard]] api::HandlerResult delete_document(api::Context& ctx, api::Query<json::RequiredItemQuery> query);

// Returns the router the module nests at "/api/v1/documents".
[[nodiscard]] api::Router router();

}  // namespace routes::documents
