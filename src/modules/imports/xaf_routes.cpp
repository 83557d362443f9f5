/*
 * Serves the two audit-file routes: one shows what an uploaded file holds, the other writes it
 * into a company's books. Both handlers first gather the upload's parts into one run of bytes and
 * then have the same reader parse the whole of it, so a file that cannot be read fails alike on
 * both. The peek answers from the parsed content alone; the import hands that content to the
 * database step and mixes its result with the file's own header and totals. Failures at any step
 * return early as an error, before an answer is built. The answer types are file-local and carry a
 * description that turns them into JSON records.
 */
#include <string>

#include "formats/audit_file/clair_reader.hpp"
#include "http/guards.hpp"
#include "modules/imports/audit_import.hpp"
#include "modules/imports/routes.hpp"

namespace routes::xaf {

namespace {

using core::DomainError;

// Header values are copied from the file as read; the three counts are the sizes of the parsed
// lists, not rows in the database.
struct PeekSummary {
    std::int32_t fiscal_year = 0;
    std::string company_name;
    std::string start_date;
    std::string end_date;
    std::uint64_t transactions = 0;
    std::uint64_t ledger_accounts = 0;
    std::uint64_t relations = 0;
};
constexpr auto describe(json::Tag<PeekSummary>) {
    using R = PeekSummary;
    return json::record<R>(
        "PeekSummary", json::required("fiscal_year", &R::fiscal_year), json::required("company_name", &R::company_name),
        json::required("start_date", &R::start_date), json::required("end_date", &R::end_date),
        json::required("transactions", &R::transactions), json::required("ledger_accounts", &R::ledger_accounts),
        json::required("relations", &R::relations));
}

using AuditImportSummary = ::imports::AuditImportSummary;

// The answer of an import: the file's header and totals beside what the import wrote.
struct ImportAnswer : AuditImportSummary {
    // No code here sets another value: an import that fails answers with an error instead of this
    // record.
    std::string status = "imported";
    std::string company_id;
    std::string company_name;
    std::int32_t fiscal_year = 0;
    // Both totals are taken from the parsed file, not summed from what the database step wrote.
    core::Decimal total_debit;
    core::Decimal total_credit;
    std::int64_t mixed_ledger_accounts = 0;  // ledger accounts of type M, read as balance accounts
};
// A member of the import's summary, named as the answer names it.
template <class M>
constexpr json::Member<ImportAnswer, M> summary_member(std::string_view key, M AuditImportSummary::*member) {
    // The explicit template arguments matter: a pointer to a base member converts to one of the
    // derived type, but deduction alone would settle on AuditImportSummary and give a member that
    // does not fit the ImportAnswer record.
    return json::required<ImportAnswer, M>(key, member);
}
constexpr auto describe(json::Tag<ImportAnswer>) {
    using R = ImportAnswer;
    using S = AuditImportSummary;
    // The keys are the public names and often differ from the members, as `mode_applied` is
    // answered as "opening_balance_mode_applied". Renaming a member leaves the answer as it is;
    // changing a key changes it for callers.
    return json::record<R>(
        "XafImportAnswer", json::required("status", &R::status), json::required("company_id", &R::company_id),
        json::required("company_name", &R::company_name), json::required("fiscal_year", &R::fiscal_year),
        summary_member("opening_balance_mode_applied", &S::mode_applied),
        summary_member("opening_balance_overlap_detected", &S::overlap_detected),
        summary_member("opening_balance_rows_skipped", &S::opening_rows_skipped),
        summary_member("relations", &S::relations), summary_member("ledger_accounts", &S::ledger_accounts),
        summary_member("vat_codes", &S::vat_codes), summary_member("journals", &S::journals),
        summary_member("transactions", &S::transactions), summary_member("transaction_lines", &S::transaction_lines),
        json::required("total_debit", &R::total_debit), json::required("total_credit", &R::total_credit),
        summary_member("opening_balance_lines", &S::opening_balance_lines),
        summary_member("opening_open_items", &S::opening_open_items),
        summary_member("opening_open_items_not_carried", &S::opening_open_items_not_carried),
        json::required("mixed_ledger_accounts", &R::mixed_ledger_accounts),
        summary_member("foreign_currency_lines_not_carried", &S::foreign_currency_lines_not_carried)
            .noted("lines whose amount in a currency other than the file's is left out: a code that is not three "
                   "letters of a known currency, or an amount that does not read, is negative or has more decimals "
                   "than the currency; every other such amount is booked beside the line's own"),
        summary_member("cost_centre_lines_not_carried", &S::cost_centre_lines_not_carried),
        summary_member("project_lines_not_carried", &S::project_lines_not_carried),
        summary_member("fiscal_year_start_month", &S::start_month),
        summary_member("fiscal_year_start_month_from_file", &S::start_month_from_file));
}

// The uploaded bytes: one part is read in place in the (possibly spooled and mapped) body; several
// parts are joined in order into `joined`. Valid while the request and `joined` live.
struct UploadBytes {
    // Filled from the second non-empty part on; with a single part it stays empty and nothing is
    // copied.
    std::string joined;
    // May view `joined` of this same object, so a copy would still point at the text of the object
    // it came from. That is why the handlers own the struct and have it filled through a
    // reference.
    std::string_view bytes;
};

// Every part's bytes, in order; "No file uploaded" when there are none.
std::expected<void, api::ApiError> gather_upload(api::Context& ctx, api::Multipart& upload, UploadBytes& out) {
    // Counts non-empty parts only. With parts "AB", "" and "CD", the first is viewed in place, the
    // second is skipped, and the third makes `joined` "AB" and then "ABCD".
    std::size_t parts = 0;
    for (;;) {
        auto part = upload.next_part_view();
        if (!part) {
            // A body beyond the limit fails inside a part's bytes; any other fault at a part's start.
            const bool too_large = ctx.request().body.size() > ctx.body_limit();
            return std::unexpected(DomainError::import(
                (too_large ? "Failed to read field: " : "Failed to read upload: ") + part.error().text));
        }
        // A present but empty result marks the end of the upload, unlike the error handled above.
        if (!*part) break;
        if ((*part)->data.empty()) continue;
        if (++parts == 1) {
            out.bytes = (*part)->data;
        } else {
            // The first part was only viewed so far, so it has to be copied in before the second
            // is appended, or its bytes would be lost.
            if (parts == 2) out.joined.assign(out.bytes);
            out.joined += (*part)->data;
            // Pointed anew after each append, because growing the string may move its buffer and
            // always changes its length.
            out.bytes = out.joined;
        }
    }
    // Also reached when there were parts but each was empty.
    if (out.bytes.empty()) return std::unexpected(DomainError::import("No file uploaded"));
    return {};
}

}  // namespace

api::HandlerResult peek_audit_file(api::Context& ctx, api::Multipart upload) {
    UploadBytes upload_bytes;
    if (auto gathered = gather_upload(ctx, upload, upload_bytes); !gathered) return std::unexpected(gathered.error());
    // The leading :: is needed: inside routes::xaf a plain `xaf` would name this namespace and not
    // the reader's.
    auto content = ::xaf::read_audit_file(upload_bytes.bytes);
    if (!content) return std::unexpected(std::move(content.error()));
    PeekSummary summary;
    summary.fiscal_year = content->header.fiscal_year;
    summary.company_name = content->company_name;
    summary.start_date = content->header.start_date;
    summary.end_date = content->header.end_date;
    summary.transactions = content->transactions.size();
    summary.ledger_accounts = content->ledger_accounts.size();
    summary.relations = content->relations.size();
    return api::record_response(summary);
}

api::HandlerResult import_xaf(api::Context& ctx, api::Query<XafImportQuery> query, api::Multipart upload) {
    const std::string& company = ctx.company_id();  // "ledger.manage" judged there by the route
    UploadBytes upload_bytes;
    if (auto gathered = gather_upload(ctx, upload, upload_bytes); !gathered) return std::unexpected(gathered.error());
    auto content = ::xaf::read_audit_file(upload_bytes.bytes);
    if (!content) return std::unexpected(std::move(content.error()));
    // The upload is done with before the database work starts. From here on only `content` may be
    // used, and it must not refer to text held in `joined`.
    upload_bytes = {};

    // Left out, the mode keeps an opening balance the year already has. A given value is passed on
    // as it stands, even an unknown or empty one.
    const std::string mode = query->opening_balance_mode.value_or("keep_existing");
    auto written = ::imports::import_audit_file(ctx.pool(), company, *content, mode);
    if (!written) return std::unexpected(std::move(written.error()));

    ImportAnswer answer;
    // Assigns just the inherited part, so `status` and the other members of ImportAnswer are
    // untouched; they are filled below from the company and the file.
    static_cast<AuditImportSummary&>(answer) = std::move(*written);
    answer.company_id = company;
    answer.company_name = content->company_name;
    answer.fiscal_year = content->header.fiscal_year;
    answer.mixed_ledger_accounts = content->mixed_accounts;
    answer.total_debit = content->total_debit;
    answer.total_credit = content->total_credit;
    return api::record_response(answer);
}

}  // namespace routes::xaf

// Defined by its qualified name, so the body still looks names up in routes::xaf and finds the
// handlers and the file-local answer types.
api::Router routes::xaf::router() {
    api::Router r;
    r.post("/import", &import_xaf)
        .needs("ledger.manage")
        .makes_or_removes_its_company()  // a file read into a company not made yet makes it
        .describe(
            "Reads an XAF audit file into the company's books. An XAF file is read as UTF-8, or in the encoding its "
            "XML declaration names when that is windows-1252, ISO-8859-1 or ISO-8859-15; a CLAIR file as UTF-8 or "
            "ISO-8859-1. A file is not recognised as one imported before: importing it again books its "
            "transactions a second time. Only its opening balance is held against one the year already has, "
            "answered as `opening_balance_overlap_detected`: `opening_balance_mode` `keep_existing` (left out) "
            "keeps the year's own, `overwrite` replaces it, `merge` (or any other value) books the file's beside "
            "it.")
        .answers<ImportAnswer>()
        .body_limit(audit_file_body_limit)
        .rate_limited("xaf_import", "error.xaf.rate_limited");
    // Takes the same body limit as "/import", 256 MiB, so a file small enough to import can also
    // be peeked at. It is not marked as making a company, since it writes nothing.
    r.post("/peek", &peek_audit_file)
        .needs("ledger.manage")
        .describe("Shows what an XAF audit file holds, without importing it; its encodings as for `/import`.")
        .answers<PeekSummary>()
        .body_limit(audit_file_body_limit)
        .rate_limited("xaf_peek", "error.xaf.rate_limited");
    return r;
}
