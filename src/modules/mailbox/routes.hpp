#pragma once
// The routes under "/api/v1/mailbox" built so far: the receipt mailbox's filters and the
// connection test. The router is nested by module.cpp. Handlers keep no state.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/lib.hpp"
#include "json/output.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "shared/mail/imap_session.hpp"
#include "sql/pool.hpp"

namespace routes::mailbox {

// Body of filter create and update: name, and the criteria with their defaults (enabled, no
// patterns, "any", sort order 0); the route reads the company from its `company_id`.
struct FilterBody {
    std::string name;
    bool enabled = true;
    std::optional<std::string> sender_pattern;
    std::optional<std::string> subject_pattern;
    std::string require_attachment = "any";
    std::int64_t sort_order = 0;
};
constexpr auto describe(json::Tag<FilterBody>) {
    using R = FilterBody;
    return json::record<R>("FilterBody", json::required("name", &R::name),
                           json::defaulted("enabled", &R::enabled, true),
                           json::optional("sender_pattern", &R::sender_pattern).omissible(),
                           json::optional("subject_pattern", &R::subject_pattern).omissible(),
                           json::defaulted("require_attachment", &R::require_attachment, "any"),
                           json::defaulted("sort_order", &R::sort_order));
}

// One filter as the list answers it.
struct Filter {
    std::int64_t id = 0;
    std::string name;
    bool enabled = false;
    std::optional<std::string> sender_pattern;
    std::optional<std::string> subject_pattern;
    std::string require_attachment = "any";
    std::int64_t sort_order = 0;
};
constexpr auto describe(json::Tag<Filter>) {
    using R = Filter;
    return json::record<R>("Filter", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("enabled", &R::enabled), json::optional("sender_pattern", &R::sender_pattern),
                           json::optional("subject_pattern", &R::subject_pattern),
                           json::required("require_attachment", &R::require_attachment),
                           json::required("sort_order", &R::sort_order));
}

// Body of the connection test (and of the poll): a JSON object, whose `company_id` the route
// reads as the company.
struct PollNowBody {};
constexpr auto describe(json::Tag<PollNowBody>) { return json::record<PollNowBody>("PollNowBody"); }

// One stored message as the list answers it.
struct MessageRow {
    std::int64_t id = 0;
    std::int64_t imap_uid = 0;
    std::string folder;
    std::string sender;
    std::string subject;
    std::string received_at;
    std::int64_t attachment_count = 0;
    std::string status;
    std::optional<std::string> error_message;
    std::string created_at;
};
constexpr auto describe(json::Tag<MessageRow>) {
    using R = MessageRow;
    return json::record<R>("MessageRow", json::required("id", &R::id), json::required("imap_uid", &R::imap_uid),
                           json::required("folder", &R::folder), json::required("sender", &R::sender),
                           json::required("subject", &R::subject), json::required("received_at", &R::received_at),
                           json::required("attachment_count", &R::attachment_count),
                           json::required("status", &R::status), json::optional("error_message", &R::error_message),
                           json::required("created_at", &R::created_at));
}

// One stored attachment's file.
struct AttachmentFile {
    std::string filename;
    std::string content_type;
    std::string bytes;
};

// Associated data under which `mailbox_imap_password` is sealed in the settings table.
inline constexpr std::string_view imap_password_seal_context = "setting:mailbox_imap_password";

// Returns the mailbox settings of `company_id`, each the company's own value or else that of
// company "default", but the password of "default" only while the host is the one "default"
// names: nullopt while host, user name or password is empty. Port 993 unless `mailbox_imap_port`
// reads as a 16-bit number; folder "INBOX" unless set; TLS always. Reads the database only.
[[nodiscard]] std::optional<::mailbox::ImapConfig> load_imap_config(sqlite::Pool& pool, std::string_view company_id);

// Test hook: the transport options of the connection test (trusted CA file, time-out); the
// defaults are the production ones. Never set outside tests.
void set_test_imap_options(::mailbox::ImapOptions options);

// GET /messages: {"items": [...], "status_filter": ...}, newest first, at most 200, of the query's
// `status` (absent: "pending"; "all": every status).
[[nodiscard]] api::HandlerResult list_messages(api::Context& ctx, api::Query<json::StatusQuery> query);
// POST /messages/:id/dismiss: {"status": "dismissed", "id": n}; NotFound "MailboxMessage".
[[nodiscard]] api::HandlerResult dismiss_message(api::Context& ctx, api::PathId id);
// GET /attachments/:id: the stored bytes with their type and a cleaned file name; NotFound
// "MailboxAttachment" also when the message belongs to another company.
[[nodiscard]] api::HandlerResult download_attachment(api::Context& ctx, api::PathId id);
// GET /filters: {"items": [...]} of the company's filters by sort order, then id.
[[nodiscard]] api::HandlerResult list_filters(api::Context& ctx);
// POST /filters: {"id": n} of the new filter; needs "admin.settings" besides "mailbox.read".
[[nodiscard]] api::HandlerResult create_filter(api::Context& ctx, api::Json<FilterBody> body);
// PUT /filters/:id: {"status": "ok"}; replaces every column of the company's filter (if any).
[[nodiscard]] api::HandlerResult update_filter(api::Context& ctx, api::PathId id, api::Json<FilterBody> body);
// DELETE /filters/:id: {"status": "ok"} whether or not the company had that filter.
[[nodiscard]] api::HandlerResult delete_filter(api::Context& ctx, api::PathId id);
// The OCR batch call a processed message goes through: service base address and files in,
// the service's JSON reply or a failure text out.
using OcrBatch = std::function<std::expected<json::Value, std::string>(
    std::string_view base_url, const std::vector<std::pair<std::string, std::string>>& files)>;

// Test hook: replaces the OCR batch call (an empty function restores the service's). Never set
// outside tests.
void set_test_ocr_batch(OcrBatch batch);

// POST /messages/:id/process: all attachments in one OCR batch; {"status": "processed", "id",
// "items", "succeeded", "failed", "draft"} ("succeeded"/"failed" only with attachments). An OCR
// failure (the service missing, unreachable or failing) stores status "error" with the bare text
// and answers 503 "error.ocr.service_unavailable" with that text as "reason".
[[nodiscard]] api::HandlerResult process_message(api::Context& ctx, api::PathId id);
// POST /poll-now: polls the company's own mailbox whether or not the loop polls it;
// {"status": "ok", "fetched", "saved", "skipped"} or {"status": "skipped", "reason":
// "mailbox_not_configured"}; a failed poll is a Storage error with the poll's text.
[[nodiscard]] api::HandlerResult poll_now(api::Context& ctx, api::Json<PollNowBody> body);
// POST /test-connection: {"status": "ok"}, or Validation "error.mailbox.not_configured" /
// "error.mailbox.connection_failed|reason=<displayed error>". Stores nothing.
[[nodiscard]] api::HandlerResult test_connection(api::Context& ctx, api::Json<PollNowBody> body);

// Returns the router the module nests at "/api/v1/mailbox".
[[nodiscard]] api::Router router();

}  // namespace routes::mailbox
