#include "modules/documents/routes.hpp"

#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/requester.hpp"
#include "modules/documents/folder.hpp"
#include "modules/documents/public/upload_answers.hpp"
#include "modules/documents/signature.hpp"
#include "modules/documents/store.hpp"
#include "modules/ledger/public/closes.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "shared/settings.hpp"

namespace documents {

constexpr auto describe(json::Tag<DocumentListItem>) {
    using R = DocumentListItem;
    return json::record<R>(
        "DocumentListItem", json::required("id", &R::id), json::optional("transaction_id", &R::transaction_id),
        json::required("filename", &R::filename), json::required("mime_type", &R::mime_type),
        json::required("size_bytes", &R::size_bytes), json::required("uploaded_at", &R::uploaded_at));
}

}  // namespace documents

namespace routes::documents {
namespace {

namespace store = ::documents::store;
namespace folder = ::documents::folder;

constexpr std::string_view log_target = "corvanta::documents";
// Room for the multipart framing and headers around a file of the largest size.
constexpr std::size_t upload_body_limit = max_upload_bytes + 1024 * 1024;

struct UploadAnswer {
    std::string status;
    std::string id;
    std::string filename;
    std::int64_t size = 0;
};
constexpr auto describe(json::Tag<UploadAnswer>) {
    using R = UploadAnswer;
    return json::record<R>("UploadAnswer", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("filename", &R::filename), json::required("size", &R::size));
}

struct ListAnswer {
    std::vector<::documents::DocumentListItem> items;
};
constexpr auto describe(json::Tag<ListAnswer>) {
    return json::record<ListAnswer>("ListAnswer", json::required("items", &ListAnswer::items));
}

// The acting user of the request: the user of its verified session (API keys carry none).
std::optional<std::string_view> acting_user(const api::Context& ctx) {
    if (ctx.caller().user_id) return std::string_view(*ctx.caller().user_id);
    return std::nullopt;
}

}  // namespace

api::HandlerResult upload_document(api::Context& ctx, api::Query<DocumentsQuery> query, api::Multipart body) {
    const std::string& company = ctx.company_id();  // "client.upload" judged there by the route

    // Only the first part counts, whatever its name; later parts are never read.
    auto part = body.next_part();
    if (!part) return std::unexpected(core::DomainError::import(part.error().text));
    if (!*part) return std::unexpected(core::DomainError::import("No file uploaded"));
    api::MultipartPart& file = **part;

    if (file.data.size() > max_upload_bytes) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.upload.too_large", {{"max_mb", std::to_string(max_upload_bytes / (1024 * 1024))}})));
    }
    if (!::documents::is_supported_format(file.data)) {
        return std::unexpected(core::DomainError::validation("error.upload.unsupported_format"));
    }

    // A document attached to a booking the company does not have would hang on nothing.
    if (query->transaction_id) {
        auto connection = ctx.pool().acquire();
        if (!connection) return std::unexpected(storage_error_from_db(connection.error()));
        auto booked = ::ledger::closes::booking_exists(**connection, company, *query->transaction_id);
        if (!booked) return std::unexpected(std::move(booked.error()));
        if (!*booked) {
            return std::unexpected(core::DomainError::not_found("Transaction", std::to_string(*query->transaction_id)));
        }
    }

    ::documents::NewDocument document;
    document.id = core::uuid_v4();
    document.company_id = company;
    document.transaction_id = query->transaction_id;
    // A name is kept no longer than a file system keeps one: it is shown, logged and audited.
    document.filename = ::documents::fit_file_name(file.file_name.value_or("document"));
    document.mime_type = file.content_type && ::documents::is_content_type(*file.content_type)
                             ? *file.content_type
                             : std::string("application/octet-stream");
    document.size_bytes = static_cast<std::int64_t>(file.data.size());
    if (auto user = acting_user(ctx)) document.uploaded_by = std::string(*user);

    sqlite::Pool& pool = ctx.pool();
    // The file counts against the day's upload budget of the company and of its user, the same
    // budget the client portal and the phone captures count against.
    namespace budget = ::documents::upload_budget;
    const budget::DailyLimits limits = budget::daily_limits(pool);
    const std::string counted_user = api::requesting_user(ctx).value_or("client");
    const bool in_folder = storage_sqlite::get_setting(pool, company, "document_storage", "database") == "filesystem";
    std::string root;
    if (in_folder) {
        root = storage_sqlite::get_setting(pool, company, "document_storage_path", folder::default_root);
        auto path = folder::write_file(
            root, company,
            ::documents::fit_file_name(document.id + "_" + ::documents::clean_disk_name(document.filename)), file.data);
        if (!path) return std::unexpected(std::move(path.error()));
        document.storage_path = std::move(*path);
    } else {
        document.data = std::move(file.data);
    }
    auto inserted = store::insert_counted(pool, document, counted_user, limits);
    if (!inserted || *inserted != budget::Refusal::None) {
        // No row will ever name this file: it goes, so nothing unreachable stays on disk.
        if (in_folder) {
            if (auto removed = folder::remove_file(root, company, *document.storage_path); !removed) {
                core::log::warn(log_target, "Failed to delete document file {}: {}", *document.storage_path,
                                removed.error());
            }
        }
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        return budget::refused(*inserted, limits);
    }

    audit_chain::append_entry_with_user(pool, company, acting_user(ctx), "upload", "document", document.id,
                                        document.filename);
    return api::record_response(UploadAnswer{"uploaded", document.id, document.filename, document.size_bytes});
}

api::HandlerResult list_documents(api::Context& ctx, api::Query<DocumentsQuery> query) {
    // The gate has judged access to the query's company before the handler runs.
    const std::string& company = ctx.company_id();
    auto items = store::list(ctx.pool(), company, query->transaction_id);
    if (!items) return std::unexpected(std::move(items.error()));
    return api::record_response(ListAnswer{std::move(*items)});
}

api::HandlerResult download_document(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string id = query->id;
    auto document = store::fetch(ctx.pool(), ctx.company_id(), id);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!*document) return std::unexpected(core::DomainError::not_found("Document", id));

    // Served by what the bytes are, never by what the uploader claimed, and never inline: a
    // stored file must not act as a page of this site.
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", std::string(::documents::served_content_type((*document)->content)));
    response.headers.set("Content-Disposition",
                         "attachment; filename=\"" + api::sanitize_filename((*document)->filename) + "\"");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.body = std::move((*document)->content);
    return response;
}

api::HandlerResult delete_document(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string& company = ctx.company_id();  // "booking.update" judged there by the route
    const std::string id = query->id;
    sqlite::Pool& pool = ctx.pool();
    // The row goes first: a failure after it leaves at worst a file no row names, never a row
    // whose file is gone.
    auto removed = store::remove(pool, company, id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (!*removed) return std::unexpected(core::DomainError::not_found("Document", id));
    if (const auto& path = **removed) {
        const std::string root =
            storage_sqlite::get_setting(pool, company, "document_storage_path", folder::default_root);
        if (auto gone = folder::remove_file(root, company, *path); !gone) {
            core::log::warn(log_target, "Failed to delete document file {}: {}", *path, gone.error());
        }
    }
    return api::status_response("deleted");
}

}  // namespace routes::documents

api::Router routes::documents::router() {
    api::Router r;
    r.get("/", &list_documents)
        .describe("Lists the company's stored documents, of one `transaction_id` if given, without their contents.")
        .answers<ListAnswer>();
    // Every attempt counts, also one that fails later on.
    r.post("/", &upload_document)
        .needs("client.upload")
        .body_limit(upload_body_limit)
        .rate_limited("document_upload", "error.upload.rate_limited")
        .describe(
            "Stores one uploaded PDF or image document, attached to `transaction_id` if given, within the day's upload "
            "limits, and answers its `id`; a `transaction_id` the company has no booking of is answered 404.")
        .answers<UploadAnswer>();
    r.get("/download", &download_document).describe("Answers one stored document's file as a download.");
    r.del("/delete", &delete_document)
        .needs("booking.update")
        .describe("Deletes one stored document with its file and answers `{\"status\": \"deleted\"}`.");
    return r;
}
