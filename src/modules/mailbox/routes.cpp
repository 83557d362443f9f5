/*
 * Serves the receipt mailbox over HTTP: handlers for received mails, their attachments, the
 * filters, the connection test and a poll on demand, with the router that binds each to a path and
 * a permission. A handler takes the company from the request context, calls the mailbox store, the
 * poll, the IMAP client or OCR, and turns a failure into an API error and a result into JSON or a
 * file. load_imap_config gathers the IMAP settings, leaving the password as it is stored, so it
 * has to be opened before a login. The state shared between requests is two mutex-guarded test
 * hooks, which callers copy out under the lock and use after releasing it.
 */
#include "modules/mailbox/routes.hpp"

#include <mutex>
#include <utility>

#include "core/domain_error.hpp"
#include "core/log.hpp"
#include "core/port.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/mailbox/poll.hpp"
#include "modules/mailbox/store.hpp"
#include "modules/ocr/public/batch.hpp"
#include "modules/ocr/public/receipt_reading.hpp"
#include "shared/records.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"

namespace routes::mailbox {
namespace {

namespace check = permissions::check;

// Serves twice: as the permission of most routes in the table, and as the second one that
// judge_filter_writer asks of filter writers.
constexpr std::string_view mailbox_read = "mailbox.read";
// Filters decide which mails land in the books' inbox, so changing them is a settings change.
constexpr std::string_view admin_settings = "admin.settings";

// The status_filter member carries the status actually used, so a client that sent none sees
// "pending" here.
struct MessageList {
    std::vector<MessageRow> items;
    std::string status_filter;
};
constexpr auto describe(json::Tag<MessageList>) {
    return json::record<MessageList>("MessageList", json::required("items", &MessageList::items),
                                     json::required("status_filter", &MessageList::status_filter));
}

struct DismissAnswer {
    std::string status;
    std::int64_t id = 0;
};
constexpr auto describe(json::Tag<DismissAnswer>) {
    return json::record<DismissAnswer>("DismissAnswer", json::required("status", &DismissAnswer::status),
                                       json::required("id", &DismissAnswer::id));
}

// A header value holds no byte below 32 but the tab, and no 127.
bool valid_header_value(std::string_view text) {
    // The bytes are read as unsigned because plain char may be signed: the UTF-8 bytes of "é" (195
    // and 169) would then be negative, fall below 32 and be refused. Carriage return (13) and line
    // feed (10) are refused, so a stored text cannot break a header line in two. An empty text
    // passes.
    for (unsigned char c : text) {
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

struct FilterList {
    std::vector<Filter> items;
};
constexpr auto describe(json::Tag<FilterList>) {
    return json::record<FilterList>("FilterList", json::required("items", &FilterList::items));
}

// The mutex guards the options, since a test may set them on one thread while a request reads them
// on another.
struct TestOptions {
    std::mutex mutex;
    ::mailbox::ImapOptions options;
};

// A function-local static is built once, on first use, even when several threads arrive together.
// It is returned by reference so that the setter and the reader lock the same mutex.
TestOptions& test_options() {
    static TestOptions shared;
    return shared;
}

::mailbox::ImapOptions current_test_options() {
    // The copy is made before the lock is released, and a slow IMAP session then runs on that copy
    // without holding the mutex.
    std::lock_guard lock(test_options().mutex);
    return test_options().options;
}

struct PollAnswer {
    std::string status;
    std::int64_t fetched = 0;
    std::int64_t saved = 0;
    std::int64_t skipped = 0;
};
constexpr auto describe(json::Tag<PollAnswer>) {
    using R = PollAnswer;
    return json::record<R>("PollAnswer", json::required("status", &R::status), json::required("fetched", &R::fetched),
                           json::required("saved", &R::saved), json::required("skipped", &R::skipped));
}

// The answer of a poll that had no mailbox to read: a normal record with a reason in place of the
// counts, not an error.
struct SkippedAnswer {
    std::string status;
    std::string reason;
};
constexpr auto describe(json::Tag<SkippedAnswer>) {
    return json::record<SkippedAnswer>("SkippedAnswer", json::required("status", &SkippedAnswer::status),
                                       json::required("reason", &SkippedAnswer::reason));
}

api::Response ok() { return api::status_response("ok"); }

// A filter decides what the poll reads, so its writer needs "mailbox.read" as well as the
// route's "admin.settings" in the company the route judged: a second key the table cannot state.
std::expected<void, api::ApiError> judge_filter_writer(const api::Context& ctx) {
    // The create, update and delete handlers call this before they look at the body or the store,
    // so a caller without the permission gets that refusal even when the body is invalid too.
    return check::require_permission(ctx, ctx.company_id(), mailbox_read);
}

std::expected<void, api::ApiError> check_attachment_requirement(std::string_view value) {
    // The comparison is exact: "Yes" or an empty text is refused. An omitted field arrives as
    // "any", the default of FilterBody, and passes.
    if (value == "any" || value == "yes" || value == "no") return {};
    return std::unexpected(core::DomainError::validation("error.invalid_attachment_req"));
}

// The prefix, such as "filter update: ", tells in the error text which filter operation failed.
api::ApiError storage(std::string_view what, const sqlite::Error& error) {
    return core::DomainError::storage(std::string(what) + error.to_string());
}

}  // namespace

std::optional<::mailbox::ImapConfig> load_imap_config(sqlite::Pool& pool, std::string_view company_id) {
    const auto read = [&](std::string_view key) { return storage_sqlite::get_setting(pool, company_id, key, ""); };
    ::mailbox::ImapConfig config;
    // The host has to be read before the password, because the choice of password below compares
    // against it.
    config.host = read("mailbox_imap_host");
    config.username = read("mailbox_imap_username");
    // The installation's password is sent only to the installation's server: a company that names
    // a host of its own logs in there with a password of its own, never with the one of "default".
    if (auto own = mailbox_store::own_setting(pool, company_id, "mailbox_imap_password")) {
        // A value found here is taken as it stands. Were it empty, the password of "default" would
        // still not be tried, and the check below would give nullopt.
        config.password = std::move(*own);
    } else if (mailbox_store::own_setting(pool, "default", "mailbox_imap_host").value_or("") == config.host) {
        // With "default" naming host "a", a company that has no host of its own also reads "a" and
        // gets this password. A company naming host "b" without a password keeps an empty one and
        // ends as not configured. The hosts are compared as exact text, so "A" and "a" count as
        // different. Two empty hosts match as well, but the next check rejects them.
        config.password = read("mailbox_imap_password");
    }
    // The password may still be sealed at this point, so passing this check does not mean that it
    // can be opened. test_connection does that as a step of its own.
    if (config.host.empty() || config.username.empty() || config.password.empty()) return std::nullopt;
    // A leading "+" reads as the settings check lets it through; anything else unreadable is 993.
    config.port = core::parse_port(read("mailbox_imap_port")).value_or(993);
    const std::string folder = read("mailbox_imap_folder");
    config.folder = folder.empty() ? "INBOX" : folder;
    config.tls = true;
    return config;
}

namespace {

constexpr std::string_view default_ocr_service = "http://127.0.0.1:8081";

// An empty batch function means that no replacement is set and the real service is called.
struct OcrHook {
    std::mutex mutex;
    OcrBatch batch;
};

OcrHook& ocr_hook() {
    static OcrHook shared;
    return shared;
}

std::expected<json::Value, std::string> run_ocr_batch(std::string_view base_url,
                                                      const std::vector<std::pair<std::string, std::string>>& files) {
    // The hook is copied within the inner scope so that the mutex is free again before the call.
    // Held across it, the lock would make other messages wait for a whole OCR batch, and a hook
    // that called set_test_ocr_batch would lock the same mutex twice.
    OcrBatch hook;
    {
        std::lock_guard lock(ocr_hook().mutex);
        hook = ocr_hook().batch;
    }
    if (hook) return hook(base_url, files);
    std::vector<::ocr::engine::NamedImage> images;
    images.reserve(files.size());
    for (const auto& [name, bytes] : files) images.push_back({name, bytes});
    auto reply = ::ocr::engine::lumiscan_batch(base_url, images);
    // The service's error is reduced to its text, which gives callers the same kind of failure
    // whether the hook or the service ran.
    if (!reply) return std::unexpected(reply.error().text());
    return std::move(*reply);
}

// The first item holding "parsed" decides; its null means no proposal.
json::Value draft_of(const json::Value& reply) {
    // For items [{"name": "a"}, {"parsed": null}, {"parsed": {"x": 1}}] the first is passed over,
    // the second decides, and the result is null although the third holds a proposal. A reply that
    // is no object, or whose "items" is missing or no array, also gives null.
    if (!reply.is_object()) return nullptr;
    const auto items = reply.find("items");
    if (items == reply.end() || !items->is_array()) return nullptr;
    for (const json::Value& item : *items) {
        if (!item.is_object()) continue;
        const auto parsed = item.find("parsed");
        if (parsed != item.end()) return *parsed;
    }
    return nullptr;
}

}  // namespace

void set_test_ocr_batch(OcrBatch batch) {
    // A batch that already runs works on its own copy of the function; the new one applies to
    // batches that fetch the hook afterwards.
    std::lock_guard lock(ocr_hook().mutex);
    ocr_hook().batch = std::move(batch);
}

api::HandlerResult process_message(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    // This is the step that ties the message to the company. The later store calls (message_files,
    // mark_processed, mark_failed) take the id alone, so it has to come before them; without it an
    // id of another company would be read and marked.
    auto exists = mailbox_store::message_exists(ctx.pool(), company, *id);
    if (!exists) return std::unexpected(::storage_error_from_db(exists.error()));
    if (!*exists) return std::unexpected(core::DomainError::not_found("MailboxMessage", std::to_string(*id)));
    auto files = mailbox_store::message_files(ctx.pool(), *id);
    if (!files) return std::unexpected(::storage_error_from_db(files.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "processed";
    answer["id"] = *id;
    // A mail without attachments never reaches OCR: it is marked processed at once and answered
    // with an empty "items", a null "draft" and no "succeeded" or "failed" member.
    if (files->empty()) {
        if (auto done = mailbox_store::mark_processed(ctx.pool(), *id); !done) {
            return std::unexpected(::storage_error_from_db(done.error()));
        }
        answer["items"] = json::Value::array();
        answer["draft"] = nullptr;
        return api::json_response(answer);
    }
    const std::string base_url =
        storage_sqlite::get_setting(ctx.pool(), company, "lumiscan_service_url", default_ocr_service);
    // The engine the installation chose for uploaded receipts reads mailed and captured ones too:
    // the local program alone, or after the service failed, where the settings say so.
    const ::ocr::reading::EngineChoice engine = ::ocr::reading::engine_choice(ctx.pool());
    // One reply variable serves every engine path, so the code after the branches handles service
    // and local readings alike.
    std::expected<json::Value, std::string> reply;
    if (engine.reads_locally_first()) {
        // When the local program comes first there is no second try: its failure is the final one,
        // and the service is not asked.
        auto local = ::ocr::reading::read_locally(engine, *files);
        if (local) {
            reply = std::move(*local);
        } else {
            // The prefix marks the failure as the local program's, since this text is stored with
            // the message.
            reply = std::unexpected("local OCR: " + local.error().text());
        }
    } else {
        reply = run_ocr_batch(base_url, *files);
        // Three outcomes are possible. If the service answers, the local program is not run. If
        // the service fails and the local program reads the files, its result replaces the error.
        // If both fail, reply is left untouched and still holds the service's error, which is then
        // stored.
        if (!reply && engine.falls_back_locally()) {
            core::log::info("mailbox", "OCR service unavailable ({}), reading locally", reply.error());
            auto local = ::ocr::reading::read_locally(engine, *files);
            if (local) {
                reply = std::move(*local);
            } else {
                // The service's failure is what the message keeps; the local one is only logged.
                core::log::info("mailbox", "local OCR unavailable too: {}", local.error().text());
            }
        }
    }
    if (!reply) {
        // The message keeps the failure; the caller sees only that the OCR failed.
        if (auto failed = mailbox_store::mark_failed(ctx.pool(), *id, reply.error()); !failed) {
            // A failure to store the status is only logged, so the caller still gets the 503 about
            // OCR and not a database error that would hide it.
            core::log::warn("mailbox", "process: storing the OCR failure failed: {}", failed.error().to_string());
        }
        // The OCR service is outside the server: one that is missing or fails is no fault of ours.
        api::ErrorAnswer unavailable{503, "error.ocr.service_unavailable", "error.ocr.service_unavailable",
                                     json::Value::object()};
        unavailable.error_params["reason"] = reply.error();
        return api::Response::json(503, api::error_body(unavailable));
    }
    // The reply may be any JSON value. One that is no object is not treated as a failure: it gives
    // empty "items" and null for the other members.
    const bool object = reply->is_object();
    // The return type is spelled out because the branches return different types, a bare nullptr
    // and a JSON value. A missing member and one that is null both come back as null.
    const auto member = [&](const char* name) -> json::Value {
        if (!object) return nullptr;
        const auto found = reply->find(name);
        return found != reply->end() ? *found : json::Value(nullptr);
    };
    json::Value items = member("items");
    // Since member() gives null in both cases, contains() tells them apart: {"succeeded": 2} is
    // answered with "items" as [], while {"items": null} keeps its null.
    answer["items"] = items.is_null() && !(object && reply->contains("items")) ? json::Value::array() : items;
    answer["succeeded"] = member("succeeded");
    answer["failed"] = member("failed");
    answer["draft"] = draft_of(*reply);
    // The mark comes last, after the reading has succeeded. If it cannot be stored, the caller
    // gets the storage error instead of the items, and processing the message again repeats the
    // OCR.
    if (auto done = mailbox_store::mark_processed(ctx.pool(), *id); !done) {
        return std::unexpected(::storage_error_from_db(done.error()));
    }
    return api::json_response(answer);
}

// The body parameter has no name because nothing in it is used here; the route reads the company
// from it.
api::HandlerResult poll_now(api::Context& ctx, api::Json<PollNowBody>) {
    const std::string& company = ctx.company_id();
    const auto& integrations = ctx.state().integrations_context;
    const routes::auth::SealKey key = integrations ? integrations->master_key : routes::auth::SealKey{};
    auto outcome = poll_mailbox(ctx.pool(), company, key, current_test_options());
    // Whatever stage the poll failed in, IMAP or database, its text is passed on as a Storage
    // error.
    if (!outcome) return std::unexpected(core::DomainError::storage(outcome.error()));
    // This has to be tested before the counts are used: an unconfigured mailbox and a poll that
    // found no mail could both show zeros, and only the flag tells them apart.
    if (!outcome->configured) return api::record_response(SkippedAnswer{"skipped", "mailbox_not_configured"});
    return api::record_response(PollAnswer{"ok", outcome->fetched, outcome->saved, outcome->skipped});
}

void set_test_imap_options(::mailbox::ImapOptions options) {
    // The options are replaced as a whole. A poll or connection test already under way keeps the
    // copy it took.
    std::lock_guard lock(test_options().mutex);
    test_options().options = std::move(options);
}

api::HandlerResult list_messages(api::Context& ctx, api::Query<json::StatusQuery> query) {
    const std::string& company = ctx.company_id();
    // The text goes to the store unchecked, "all" included, so giving that word its meaning is
    // left to the store call.
    const std::string status = query->status.value_or("pending");
    auto messages = mailbox_store::list_messages(ctx.pool(), company, status);
    if (!messages) return std::unexpected(::storage_error_from_db(messages.error()));
    // The list is moved into the answer, so messages must not be read after this line.
    return api::record_response(MessageList{std::move(*messages), status});
}

api::HandlerResult dismiss_message(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    // The result has two layers: no value means a database failure, while a value of false means
    // that nothing was dismissed and becomes NotFound. The company is passed along with the id, so
    // the id alone does not select a message.
    auto changed = mailbox_store::dismiss_message(ctx.pool(), company, *id);
    if (!changed) return std::unexpected(::storage_error_from_db(changed.error()));
    if (!*changed) return std::unexpected(core::DomainError::not_found("MailboxMessage", std::to_string(*id)));
    return api::record_response(DismissAnswer{"dismissed", *id});
}

api::HandlerResult download_attachment(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    // An error here is a database failure, whereas an empty optional inside a good result means
    // that no such attachment was found for this company.
    auto file = mailbox_store::find_attachment(ctx.pool(), company, *id);
    if (!file) return std::unexpected(::storage_error_from_db(file.error()));
    if (!*file) return std::unexpected(core::DomainError::not_found("MailboxAttachment", std::to_string(*id)));
    api::Response response;
    response.status = 200;
    // The stored type is used only when it can stand in a header; otherwise the generic binary
    // type is sent and the download still works.
    response.headers.set(
        "Content-Type", valid_header_value((*file)->content_type) ? (*file)->content_type : "application/octet-stream");
    const std::string disposition = "attachment; filename=\"" + api::sanitize_filename((*file)->filename) + "\"";
    // The whole value is checked even after the name was cleaned. If a control byte is left, the
    // name is dropped and the browser is still told to save the file.
    response.headers.set("Content-Disposition", valid_header_value(disposition) ? disposition : "attachment");
    // The bytes are moved, not copied, as an attachment may be large. This comes after the type
    // and the name have been read from the same record.
    response.body = std::move((*file)->bytes);
    return response;
}

api::HandlerResult list_filters(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    auto filters = mailbox_store::list_filters(ctx.pool(), company);
    if (!filters) return std::unexpected(storage("filters list: ", filters.error()));
    return api::record_response(FilterList{std::move(*filters)});
}

api::HandlerResult create_filter(api::Context& ctx, api::Json<FilterBody> body) {
    // The order is permission, then body, then store: nothing is written until both checks have
    // passed.
    if (auto allowed = judge_filter_writer(ctx); !allowed) return api::refused(allowed);
    const std::string& company = ctx.company_id();
    if (auto valid = check_attachment_requirement(body->require_attachment); !valid) return api::refused(valid);
    auto id = mailbox_store::create_filter(ctx.pool(), company, *body);
    if (!id) return std::unexpected(storage("filter create: ", id.error()));
    return api::record_response(storage_sqlite::IdAnswer{*id});
}

api::HandlerResult update_filter(api::Context& ctx, api::PathId id, api::Json<FilterBody> body) {
    if (auto allowed = judge_filter_writer(ctx); !allowed) return api::refused(allowed);
    const std::string& company = ctx.company_id();
    // An update is checked just like a create, so neither way can store a requirement other than
    // "any", "yes" or "no".
    if (auto valid = check_attachment_requirement(body->require_attachment); !valid) return api::refused(valid);
    auto updated = mailbox_store::update_filter(ctx.pool(), company, *id, *body);
    if (!updated) return std::unexpected(storage("filter update: ", updated.error()));
    // An update that matched no filter is reported as NotFound and does not create one.
    if (!*updated) return std::unexpected(core::DomainError::not_found("MailboxFilter", std::to_string(*id)));
    return ok();
}

api::HandlerResult delete_filter(api::Context& ctx, api::PathId id) {
    if (auto allowed = judge_filter_writer(ctx); !allowed) return api::refused(allowed);
    const std::string& company = ctx.company_id();
    auto deleted = mailbox_store::delete_filter(ctx.pool(), company, *id);
    if (!deleted) return std::unexpected(storage("filter delete: ", deleted.error()));
    // A false from the store becomes NotFound, so deleting an id the company does not have is not
    // answered as a success.
    if (!*deleted) return std::unexpected(core::DomainError::not_found("MailboxFilter", std::to_string(*id)));
    return ok();
}

api::HandlerResult test_connection(api::Context& ctx, api::Json<PollNowBody>) {
    const std::string& company = ctx.company_id();
    // Uses the stored settings, not values from the request, so changed settings have to be saved
    // before they can be tested.
    auto config = load_imap_config(ctx.pool(), company);
    if (!config) return std::unexpected(core::DomainError::validation("error.mailbox.not_configured"));
    // The stored password is sealed under the master key; a value that does not open is no
    // password to send anywhere.
    const auto& integrations = ctx.state().integrations_context;
    // Without an integrations context there is no key and null is passed: a password stored in
    // plain text still comes through, while a sealed one gives an error.
    auto opened = open_imap_password(integrations ? &integrations->master_key : nullptr, config->password);
    if (!opened) {
        // A fixed text is answered here, and the detailed error from opening the password is not
        // passed on.
        return std::unexpected(core::DomainError::validation(
            "error.mailbox.connection_failed|reason=IMAP login failed: the stored password cannot be opened"));
    }
    // The opened password replaces the stored one before the login; skipping this would send the
    // sealed text to the server as the password.
    config->password = std::move(*opened);
    // A failed login is answered as a validation error, with the IMAP client's displayed text as
    // the "reason" parameter of the message key.
    if (auto tested = ::mailbox::test_connection(*config, current_test_options()); !tested) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.mailbox.connection_failed", {{"reason", tested.error().display()}})));
    }
    return ok();
}

}  // namespace routes::mailbox

api::Router routes::mailbox::router() {
    // Each entry states its permission next to its handler. Where company_from(api::in_body()) is
    // added, the company comes from the JSON body, so those routes need a body that names it.
    api::Router r;
    r.get("/messages", &list_messages)
        .needs(mailbox_read)
        .describe(
            "Lists the company's received mails of `status` (left out: pending; `all`: every status), newest first, at "
            "most 200.")
        .answers<MessageList>();
    r.post("/messages/:id/dismiss", &dismiss_message)
        .needs(mailbox_read)
        .describe("Marks one received mail as dismissed, so that it no longer shows as pending, and answers its `id`.")
        .answers<DismissAnswer>();
    // No answer type is declared here, because process_message builds its JSON by hand and its
    // members vary with the attachments and the reply.
    r.post("/messages/:id/process", &process_message)
        .needs(mailbox_read)
        .describe(
            "Reads the attachments of one received mail through the OCR service, marks the mail processed and answers "
            "the read `items` and a booking `draft`.");
    r.get("/attachments/:id", &download_attachment)
        .needs(mailbox_read)
        .describe("Answers one attachment of a received mail as a file download, with its own content type.");
    r.get("/filters", &list_filters)
        .needs(mailbox_read)
        .describe("Lists the company's mailbox filters, which decide the mails a poll takes in, by sort order.")
        .answers<FilterList>();
    // The table asks for "admin.settings" only; create_filter itself asks for "mailbox.read" on
    // top. The PUT and DELETE routes below work the same way.
    r.post("/filters", &create_filter)
        .needs(admin_settings)
        .company_from(api::in_body())
        .describe("Adds a mailbox filter on sender, subject and attachment, and answers its `id`.")
        .answers<storage_sqlite::IdAnswer>();
    r.put("/filters/:id", &update_filter)
        .needs(admin_settings)
        .company_from(api::in_body())
        .describe(
            "Rewrites one mailbox filter of the company and answers `{\"status\": \"ok\"}`; a filter the company "
            "lacks is answered 404.");
    r.del("/filters/:id", &delete_filter)
        .needs(admin_settings)
        .describe(
            "Deletes one mailbox filter of the company and answers `{\"status\": \"ok\"}`; a filter the company "
            "lacks is answered 404.");
    r.post("/test-connection", &test_connection)
        .needs(mailbox_read)
        .company_from(api::in_body())
        .describe(
            "Logs in to the company's IMAP mailbox to test its settings, stores nothing, and answers `{\"status\": "
            "\"ok\"}`. Each of `mailbox_imap_host`, `mailbox_imap_username`, `mailbox_imap_password`, "
            "`mailbox_imap_port` and `mailbox_imap_folder` is the company's own value or else that of company "
            "`default`, the password of `default` only with the host `default` names; while host, user name or "
            "password is empty it answers 400 `error.mailbox.not_configured` without contacting any server.");
    r.post("/poll-now", &poll_now)
        .needs(mailbox_read)
        .company_from(api::in_body())
        .describe(
            "Fetches the company's unseen mails now and stores those the filters take in; answers the counts, or "
            "`skipped` when no mailbox is set up. The mailbox settings are read as the connection test reads them: "
            "each the company's own or else that of company `default`.")
        .answers<PollAnswer>();
    return r;
}
