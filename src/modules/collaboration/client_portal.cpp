/*
 * Serves a company's client: two reading routes built on the ledger's client view, a switch for a
 * booking's private mark, and an upload into the inbox. Counts that cannot be read show as 0; a
 * failed page of bookings fails the transaction list but merely leaves the dashboard's recent list
 * empty. An upload is held against the daily budget as a whole, then goes part by part through the
 * size test, the name cleaning and the store, which can still refuse it, and ends with an audit
 * row for the number stored.
 */
#include "modules/collaboration/client_portal.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/requester.hpp"
#include "json/query.hpp"
#include "modules/documents/public/upload_answers.hpp"
#include "modules/ledger/public/client_view.hpp"
#include "modules/mailbox/public/client_uploads.hpp"
#include "modules/mailbox/public/inbox_counts.hpp"
#include "shared/audit_chain.hpp"
#include "shared/settings.hpp"

namespace routes::client_portal {

namespace {

using Json = nlohmann::ordered_json;
namespace view = ledger::client_view;

api::Response json_answer(const Json& value) { return api::Response::json(200, value.dump()); }

Json head_json(const ledger::reads::BookingHead& head) {
    return Json{{"id", head.id},
                {"date", head.date},
                {"journal_id", head.journal_id},
                {"description", head.description},
                {"is_private", head.is_private}};
}

// A figure of the dashboard that cannot be read shows as 0 rather than hiding the others.
template <class Result>
std::int64_t or_zero(const Result& counted) {
    return counted ? *counted : 0;
}

api::HandlerResult dashboard(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    auto& pool = ctx.pool();
    Json recent = Json::array();
    if (auto page = view::booking_page(pool, company, view::PrivacyFilter::All, 10, 0)) {
        for (const auto& head : *page) recent.push_back(head_json(head));
    }
    return json_answer(
        Json{{"total_transactions", or_zero(view::booking_count(pool, company, view::PrivacyFilter::All))},
             {"private_transactions", or_zero(view::booking_count(pool, company, view::PrivacyFilter::PrivateOnly))},
             {"pending_uploads", or_zero(mailbox::inbox_counts::in_status(pool, company, "pending", true))},
             {"processed_uploads", or_zero(mailbox::inbox_counts::in_status(pool, company, "processed", true))},
             {"recent_transactions", std::move(recent)}});
}

api::HandlerResult list_transactions(api::Context& ctx, api::Query<ClientTransactionsQuery> query) {
    const std::string& company = ctx.company_id();
    // Left out gives 50, 0 becomes 1 and 500 becomes 200; paging out of range is bent to fit, not
    // refused.
    const std::int64_t per_page = std::clamp<std::int64_t>(query->per_page.value_or(50), 1, 200);
    const std::int64_t page = std::max<std::int64_t>(query->page.value_or(1), 1);
    // Page 3 at 50 a page skips 100 bookings. The product is taken in 64 bits, so even the largest
    // 32-bit page number times 200 fits.
    const std::int64_t offset = (page - 1) * per_page;
    // A filter that is left out or unknown matches neither text below, so private and business
    // bookings are listed together.
    view::PrivacyFilter filter = view::PrivacyFilter::All;
    if (query->filter == "private") filter = view::PrivacyFilter::PrivateOnly;
    if (query->filter == "business") filter = view::PrivacyFilter::BusinessOnly;

    // Counts the whole filtered set, not this page, so a caller can work out the number of pages;
    // a failed count shows 0 beside the items.
    const std::int64_t total = or_zero(view::booking_count(ctx.pool(), company, filter));
    auto heads = view::booking_page(ctx.pool(), company, filter, per_page, offset);
    if (!heads) return std::unexpected(api::ApiError(std::move(heads.error())));
    std::vector<std::int64_t> ids;
    ids.reserve(heads->size());
    for (const auto& head : *heads) ids.push_back(head.id);
    // A failed read shows every total as 0 rather than failing the page, and a booking whose
    // total does not read shows 0.
    auto totals = view::debit_totals(ctx.pool(), company, ids);
    Json items = Json::array();
    for (const auto& head : *heads) {
        Json item = head_json(head);
        double debit = 0.0;
        if (totals) {
            if (auto found = totals->find(head.id); found != totals->end() && found->second) {
                debit = found->second->to_f64();
            }
        }
        item["debit_total"] = debit;
        items.push_back(std::move(item));
    }
    return json_answer(Json{{"items", std::move(items)}, {"total", total}, {"page", page}, {"per_page", per_page}});
}

api::HandlerResult toggle_private(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    // The result has two layers: an error when the change failed, and an empty value when no
    // booking was found, which becomes the not-found answer. Hence the double star below for the
    // new mark.
    auto flipped = view::toggle_private(ctx.pool(), company, *id);
    if (!flipped) return std::unexpected(api::ApiError(std::move(flipped.error())));
    if (!*flipped) {
        return std::unexpected(api::ApiError(core::DomainError::not_found("Transaction", std::to_string(*id))));
    }
    return json_answer(Json{{"status", "ok"}, {"id", *id}, {"is_private", **flipped}});
}

// The audit row of the files one upload stored.
void log_upload(api::Context& ctx, const std::string& company, const std::string& sender, std::size_t stored) {
    // One row sums up the upload: three stored files give count=3.
    audit_chain::append_entry(ctx.pool(), company, "client_upload", "mailbox", sender,
                              "count=" + std::to_string(stored));
}

api::HandlerResult upload(api::Context& ctx, api::Multipart body) {
    const std::string& company = ctx.company_id();
    namespace budget = documents::upload_budget;
    // Read once and handed to each store call, so one upload is judged by the same limits from its
    // first file to its last.
    const budget::DailyLimits limits = budget::daily_limits(ctx.pool());
    // The whole body holds every file it carries: one that cannot fit in what is left of the day's
    // budget is refused before any of its files is stored. Each file is still counted as it is
    // stored, under the write lock, against uploads arriving at the same time.
    auto used = budget::bytes_today(ctx.pool(), company);
    if (!used) return std::unexpected(api::ApiError(used.error()));
    const std::uint64_t sent = body.body_size();
    // With a limit of 100 and 90 used, 10 more bytes pass and 11 are refused. The test on the used
    // bytes has to come first: with 120 used, the unsigned subtraction would wrap round to a huge
    // allowance.
    if (*used >= limits.company_bytes || sent > limits.company_bytes - *used) {
        return budget::refused(budget::Refusal::CompanyBytes, limits);
    }
    const std::string sender = api::requesting_user(ctx).value_or("client");
    Json files = Json::array();
    std::size_t stored = 0;
    while (true) {
        // Views into the (spooled) body: a part is never copied into memory whole.
        auto part = body.next_part_view();
        if (!part)
            return std::unexpected(api::ApiError(core::DomainError::import("Upload error: " + part.error().text)));
        if (!*part) break;
        const auto& data = (*part)->data;
        if (data.size() > max_upload_part_bytes) {
            return std::unexpected(api::ApiError(core::DomainError::validation("error.client.upload_too_large")));
        }
        // An empty part, such as a file field left blank in a form, is passed over without
        // counting; an upload of nothing else ends at the no_files answer.
        if (data.empty()) continue;
        const std::string name = safe_file_name((*part)->file_name);
        const std::string content_type = (*part)->content_type.value_or("application/octet-stream");
        // A view of the part's bytes, not a copy, so it is good only while the part is held and
        // store has to get it within this turn of the loop.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        auto stored_file =
            mailbox::client_uploads::store(ctx.pool(), company, {sender, name, content_type, bytes}, limits);
        if (!stored_file) return std::unexpected(api::ApiError(stored_file.error()));
        // A refusal is not an error: the call worked, but the limits leave no room for this file,
        // for instance because another upload used them up since the first check.
        if (stored_file->refused != budget::Refusal::None) {
            // The files stored before this one stay whole in the inbox; the audit log names them.
            if (stored > 0) log_upload(ctx, company, sender, stored);
            return budget::refused(stored_file->refused, limits);
        }
        files.push_back(Json{{"message_id", stored_file->message_id}, {"filename", name}, {"bytes", data.size()}});
        ++stored;
    }
    if (stored == 0) return std::unexpected(api::ApiError(core::DomainError::validation("error.client.no_files")));
    log_upload(ctx, company, sender, stored);
    return json_answer(Json{{"status", "uploaded"}, {"files", std::move(files)}});
}

}  // namespace

std::string safe_file_name(std::optional<std::string_view> declared) {
    std::string_view name = declared.value_or("");
    // Cuts at the last slash of either kind, as a declared name may be a whole path:
    // docs/2024/bon.pdf leaves bon.pdf, and a name ending in a slash leaves nothing.
    if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        // The ranges are spelled out, so the locale has no say. The test is per byte: a letter of
        // two bytes in UTF-8, such as é, becomes two underscores.
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_' || c == ' ';
        safe += kept ? c : '_';
    }
    // ..bon.pdf becomes bon.pdf, and a name of dots and blanks alone becomes empty, which ends as
    // upload.bin.
    const auto first = safe.find_first_not_of(". ");
    safe = first == std::string::npos ? std::string() : safe.substr(first);
    while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.')) safe.pop_back();
    if (safe.size() > max_file_name_bytes) {
        const auto dot = safe.rfind('.');
        // The length includes the dot: a 130-byte name ending in .pdf has 4 here, so its first 116
        // bytes plus .pdf make exactly 120.
        const std::size_t extension = dot == std::string::npos ? 0 : safe.size() - dot;
        // A longer tail after the last dot is treated as part of the name, not as an extension,
        // and the name is simply cut.
        if (extension > 0 && extension <= 16) {
            safe = safe.substr(0, max_file_name_bytes - extension) + safe.substr(dot);
        } else {
            safe.resize(max_file_name_bytes);
        }
    }
    return safe.empty() ? std::string("upload.bin") : safe;
}

api::Router router() {
    api::Router r;
    r.get("/dashboard", &dashboard)
        .needs("client.view")
        .describe(
            "Answers the client's overview: booking counts (private ones apart), uploads pending and processed, the "
            "last 10 bookings.");
    r.get("/transactions", &list_transactions)
        .needs("client.view")
        .describe(
            "Lists one page of the company's bookings with their debit totals, all or only `private` or `business` "
            "ones.");
    r.post("/transactions/:id/toggle-private", &toggle_private)
        .needs("client.tag_private")
        .describe("Flips whether one booking is marked private and answers its new `is_private`.");
    // Judged on the head, before any byte of a large body is taken in; bodies beyond the server's
    // in-memory threshold are spooled to a file and read as views.
    r.post("/upload", &upload)
        .needs("client.upload")
        .describe(
            "Stores the uploaded files in the company's inbox, within the day's limits, and answers each stored file's "
            "`message_id`.")
        .rate_limited("client_upload", "error.client.upload_rate_limited");
    return r;
}

}  // namespace routes::client_portal
