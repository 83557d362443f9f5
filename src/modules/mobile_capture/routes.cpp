#include "modules/mobile_capture/routes.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "http/error.hpp"
#include "modules/documents/public/file_names.hpp"
#include "modules/documents/public/upload_answers.hpp"
#include "modules/mobile_capture/capture.hpp"
#include "modules/mobile_capture/store.hpp"
#include "shared/audit_chain.hpp"

namespace routes::mobile_capture {
namespace {

using ::mobile_capture::CaptureForm;

// Room for the text parts and the multipart framing around the largest file.
constexpr std::size_t capture_body_limit = ::mobile_capture::max_file_bytes + 1024 * 1024;

struct CaptureAnswer {
    std::string status;
    std::int64_t mailbox_message_id = 0;
    std::optional<std::string> amount;
    std::string currency;
    std::optional<std::string> category;
    std::string filename;
    std::int64_t bytes = 0;
};
constexpr auto describe(json::Tag<CaptureAnswer>) {
    using R = CaptureAnswer;
    return json::record<R>("CaptureAnswer", json::required("status", &R::status),
                           json::required("mailbox_message_id", &R::mailbox_message_id),
                           json::optional("amount", &R::amount), json::required("currency", &R::currency),
                           json::optional("category", &R::category), json::required("filename", &R::filename),
                           json::required("bytes", &R::bytes));
}

}  // namespace

api::HandlerResult upload(api::Context& ctx, api::Multipart body) {
    ::mobile_capture::store::CaptureTarget target;
    target.company_id = ctx.company_id();  // "client.upload" judged there by the route
    if (ctx.caller().has_session()) target.captured_by = ctx.caller().user_id;

    CaptureForm form;
    for (;;) {
        auto next = body.next_part();
        if (!next) return std::unexpected(core::DomainError::import("upload error: " + next.error().text));
        if (!*next) break;
        api::MultipartPart& part = **next;
        if (::mobile_capture::is_file_part(part.name)) {
            if (part.file_name) form.filename = *part.file_name;
            if (part.content_type) form.content_type = *part.content_type;
            if (!::mobile_capture::is_allowed_content_type(form.content_type)) {
                return std::unexpected(core::DomainError::validation("error.mobile_capture.bad_content_type"));
            }
            if (part.data.size() > ::mobile_capture::max_file_bytes) {
                return std::unexpected(core::DomainError::validation("error.mobile_capture.too_large"));
            }
            form.bytes += part.data;
        } else {
            ::mobile_capture::apply_text_part(form, part.name, part.data);  // unknown names are ignored
        }
    }
    if (form.bytes.empty()) return std::unexpected(core::DomainError::validation("error.mobile_capture.no_file"));
    // Cut as every stored file name is, so the answer and the audit row name what was stored.
    form.filename = documents::fit_file_name(form.filename);

    const core::DateTime now = core::clock::now();
    target.now_millis = now.unix_seconds() * 1000 + now.nanoseconds() / 1'000'000;
    target.received_at = now.to_sql_text();

    sqlite::Pool& pool = ctx.pool();
    // One budget of the day over every upload route: the client portal's and the documents' too.
    const documents::upload_budget::DailyLimits limits = documents::upload_budget::daily_limits(pool);
    auto stored = ::mobile_capture::store::insert_capture(pool, target, form, limits);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->refused != documents::upload_budget::Refusal::None) {
        return documents::upload_budget::refused(stored->refused, limits);
    }
    const std::int64_t message_id = stored->message_id;

    std::optional<std::string_view> user;
    if (ctx.caller().user_id) user = *ctx.caller().user_id;
    audit_chain::append_entry_with_user(pool, target.company_id, user, "mobile_capture", "mailbox_message",
                                        std::to_string(message_id), ::mobile_capture::audit_details(form));

    CaptureAnswer answer{"saved",
                         message_id,
                         form.amount,
                         form.currency,
                         form.category,
                         form.filename,
                         static_cast<std::int64_t>(form.bytes.size())};
    return api::record_response(answer);
}

}  // namespace routes::mobile_capture

api::Router routes::mobile_capture::router() {
    api::Router r;
    // Every attempt counts, also one that fails later on.
    r.post("/", &upload)
        .needs("client.upload")
        .body_limit(capture_body_limit)
        .rate_limited("mobile_capture", "error.mobile_capture.rate_limited")
        .describe(
            "Stores a receipt photographed or scanned on a phone (an image or PDF, with amount and category) in the "
            "company's inbox, within the day's upload limits.")
        .answers<CaptureAnswer>();
    return r;
}
