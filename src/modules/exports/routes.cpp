/*
 * Turns export requests into file answers. A handler takes the company id from the request
 * context, has a builder produce the file, passes a builder's error on unchanged, and gives name
 * and bytes to one shared response helper. The audit file differs: it is written into a spooled
 * download, which then supplies the response's content. The mail handler builds the same package
 * as the accountant download, but hands the bytes to the mail sender and answers with a JSON
 * record. Access is declared on the routers at the end; the handlers do not check it themselves.
 */
#include "modules/exports/routes.hpp"

#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/spooled_download.hpp"
#include "json/query.hpp"
#include "modules/exports/audit_content.hpp"
#include "modules/exports/files.hpp"
#include "modules/exports/package.hpp"
#include "modules/exports/records.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"

namespace {

using ::exports::CsvSource;

constexpr std::string_view export_permission = "report.export";

// An audit file up to this size is answered from memory; a larger one from a temporary file.
constexpr std::size_t audit_file_memory_limit = std::size_t{8} << 20;

// The file name goes between the quotes as it is, without escaping, so callers must pass one free
// of quotes and control characters. An empty body is allowed: the audit file passes one and has it
// filled afterwards.
api::Response download(std::string body, std::string_view content_type, std::string_view file_name) {
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", std::string(content_type));
    response.headers.set("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
    response.body = std::move(body);
    return response;
}

api::HandlerResult export_audit_file(api::Context& ctx, api::Query<json::OptionalYearQuery> query) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    // Without a year in the query the local calendar year counts, so a request on 1 January
    // already asks for the new year's books.
    const std::int32_t year = query->year.value_or(core::clock::today_local().year());
    // A year of a million lines is some hundreds of MB of XML: it goes to a temporary file as it
    // is written, and from there to the client.
    ::api::SpooledDownload file(audit_file_memory_limit);
    auto written = ::exports::write_audit_file(ctx.pool(), company, year, file);
    // The lack of room must be tested before the general error; in the other order the client
    // would get the writer's own error instead of the refusal.
    if (!written && file.refused_for_room()) return ::api::SpooledDownload::room_refusal();
    if (!written) return std::unexpected(std::move(written.error()));
    // Only the headers and the name are set here, the content follows below. Company "acme nl" and
    // year 2024 give "acme_nl_2024.xaf".
    api::Response response = download({}, "application/xml; charset=utf-8",
                                      ::exports::file_name_part(company) + "_" + std::to_string(year) + ".xaf");
    file.answer(response);
    return response;
}

api::HandlerResult full_export(api::Context& ctx) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    auto file = ::exports::build_full_export(ctx.pool(), company);
    if (!file) return std::unexpected(std::move(file.error()));
    // Moving the bytes out leaves file_name untouched, and the helper copies the name into the
    // header before `file` goes out of scope.
    return download(std::move(file->bytes), "application/zip", file->file_name);
}

api::HandlerResult accountant_export(api::Context& ctx, api::Query<::exports::AccountantExportQuery> query) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    // The year is a required member of the query, so there is no fallback to the current year as
    // in the audit-file download.
    auto file = ::exports::build_accountant_bundle(ctx.pool(), company, query->year, query->include_attachments);
    if (!file) return std::unexpected(std::move(file.error()));
    return download(std::move(file->bytes), "application/zip", file->file_name);
}

// An outside error text travels as one translation-key parameter: "|" and "&" would split it.
std::string standard_mail_text(const std::string& year, const std::string& name) {
    // The file names in this text must follow those of the package: for 2024 "xaf-2024.xml" and
    // "proefbalans-2024.csv". The three escaped bytes are a dash in UTF-8; the space after them
    // also ends the hex escape, which would otherwise take in a following hex digit.
    return "Beste,\n\nIn de bijlage vindt u de administratie over " + year + " van " + name +
           ".\n\nInhoud (ZIP):\n- xaf-" + year + ".xml (XAF 3.2 auditfile \xE2\x80\x94 primaire bron)\n- proefbalans-" +
           year +
           ".csv (Excel)\n- README.txt (metadata)\n\nMet vriendelijke groet,\nCorvanta (automatische verzending)\n";
}

api::HandlerResult email_accountant_bundle(api::Context& ctx, api::Json<::exports::EmailBundleBody> body) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    std::string recipient = body->to.value_or("");
    // An empty `to` counts as absent and falls back to the company's setting. The address is
    // settled before the package is built, so a company without one is refused without that work.
    if (recipient.empty()) recipient = storage_sqlite::get_setting(ctx.pool(), company, "accountant_email", "");
    if (recipient.empty()) return std::unexpected(core::DomainError::validation("error.accountant_email_missing"));

    auto file = ::exports::build_accountant_bundle(ctx.pool(), company, body->year, body->include_attachments);
    if (!file) return std::unexpected(std::move(file.error()));

    // A company without a stored name appears under its id in the subject and the standard text.
    const std::string name = storage_sqlite::get_setting(ctx.pool(), company, "company_name", company);
    const std::string year = std::to_string(body->year);
    const std::string subject = "Administratie " + year + " \xE2\x80\x94 " + name;
    // A message of nothing but white space counts as none and gives the standard text; any other
    // message is sent as received, untrimmed.
    const bool own_text = body->message && !core::trim(*body->message).empty();
    const std::string text = own_text ? *body->message : standard_mail_text(year, name);

    // The size must be taken before the bytes are moved into the mail call; read afterwards it
    // would no longer be the size of the package.
    const std::uint64_t size = file->bytes.size();
    auto sent = routes::email::send_mail_with_attachment(ctx.pool(), recipient, subject, text, file->file_name,
                                                         "application/zip", std::move(file->bytes));
    // A failed sending is answered as a validation error carrying the sender's reason. The package
    // is not kept, so a new request builds it again.
    if (!sent) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.email_send_failed", {{"reason", core::as_key_parameter(sent.error())}})));
    }
    return api::record_response(::exports::EmailBundleAnswer{"sent", recipient, file->file_name, size});
}

// The source is a template argument, so each instance is a plain function with the handler's
// signature whose address the router can take.
template <CsvSource Source>
api::HandlerResult csv_export(api::Context& ctx) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    auto file = ::exports::build_csv_export(ctx.pool(), Source, company);
    if (!file) return std::unexpected(std::move(file.error()));
    return download(std::move(file->bytes), "text/csv; charset=utf-8", file->file_name);
}

}  // namespace

namespace routes::exports {

api::Router router() {
    api::Router r;
    r.get("/accountant", &accountant_export)
        .needs(export_permission)
        .describe(
            "Answers the accountant package of `year` as a ZIP download: the XAF audit file, the trial balance as CSV, "
            "a README and, when asked, the documents.");
    // The company comes from the body on this route, which is why EmailBundleBody has no member
    // for it and the handler still asks the context.
    r.post("/accountant/email", &email_accountant_bundle)
        .needs(export_permission)
        .company_from(api::in_body())
        .describe(
            "Mails the accountant package of `year` as a ZIP attachment to `to`, else to the company's accountant "
            "address, and answers where it went.")
        .answers<::exports::EmailBundleAnswer>();
    // Of this router's routes only this one is rate limited, under another name than the
    // audit-file download.
    r.get("/full", &full_export)
        .needs(export_permission)
        .rate_limited("full_export", "error.export.rate_limited")
        .describe(
            "Answers the company's whole administration as a ZIP download: one JSON file per table, the documents and "
            "a manifest; credentials are left out.");
    r.get("/csv/relations", &csv_export<CsvSource::Relations>)
        .needs(export_permission)
        .describe("Answers the company's relations as a CSV download (semicolon-separated, Dutch headers).");
    r.get("/csv/vat-codes", &csv_export<CsvSource::VatCodes>)
        .needs(export_permission)
        .describe("Answers the company's VAT codes as a CSV download (semicolon-separated, Dutch headers).");
    r.get("/csv/templates", &csv_export<CsvSource::Templates>)
        .needs(export_permission)
        .describe("Answers the company's booking templates as a CSV download (semicolon-separated, Dutch headers).");
    // Exchange rates and currencies are read without the company id, so their rows are the same
    // for every company; the company still decides the permission.
    r.get("/csv/exchange-rates", &csv_export<CsvSource::ExchangeRates>)
        .needs(export_permission)
        .describe(
            "Answers every exchange rate, newest day first, as a CSV download (semicolon-separated, Dutch headers).");
    r.get("/csv/currencies", &csv_export<CsvSource::Currencies>)
        .needs(export_permission)
        .describe("Answers every currency as a CSV download (semicolon-separated, Dutch headers).");
    r.get("/csv/periods", &csv_export<CsvSource::Periods>)
        .needs(export_permission)
        .describe("Answers the company's fiscal periods as a CSV download (semicolon-separated, Dutch headers).");
    return r;
}

}  // namespace routes::exports

namespace routes::xaf {

api::Router export_router() {
    api::Router r;
    r.get("/export", &export_audit_file)
        .needs(export_permission)
        .describe("The year's books as an XAF 3.2 audit file (XML download).")
        .rate_limited("xaf_export", "error.xaf.rate_limited");
    return r;
}

}  // namespace routes::xaf
