#pragma once
// E-invoicing: the upload of a received UBL invoice or credit note into a purchase-booking
// proposal (POST /api/v1/peppol/upload), and a sales booking written as a UBL 2.1 invoice for
// download (GET /api/v1/ubl) or preview (GET /api/v1/ubl/preview). None of them writes anything;
// the upload leaves only its attempt in the action rate limiter.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain_error.hpp"
#include "formats/ubl/invoice.hpp"
#include "formats/ubl/invoice_writer.hpp"
#include "http/lib.hpp"
#include "json/output.hpp"
#include "json/query.hpp"
#include "sql/pool.hpp"

namespace routes::peppol {

// The largest upload body read, framing included: 2 MiB.
inline constexpr std::size_t upload_body_limit = 2u * 1024 * 1024;

// POST /upload: reads the last part named "file" (its bytes as UTF-8, invalid sequences
// replaced) and answers {"filename", "document_type", "extracted", "matched_relation",
// "new_relation_suggestion", "attachments", "draft", "raw_xml"}. Needs "mailbox.read" in the
// request's company (the route table); 20 uploads per caller in 5 minutes (RateLimited
// "error.peppol.rate_limited", declared on the route and counted before the form is read).
// Import "multipart: ..." for a broken form; Validation "error.peppol.no_file", "error.peppol.parse|reason=<reader's
// text>".
[[nodiscard]] api::HandlerResult upload_invoice(api::Context& ctx, api::Multipart body);

// The document as read, as the "extracted" object of the answer (decimals as text with their
// scale, dates as "%Y-%m-%d", absent values as null). Pure.
[[nodiscard]] json::Value invoice_to_json(const import_export::ubl::UblInvoice& invoice);
// One line of "extracted"/"lines". Pure.
[[nodiscard]] json::Value line_to_json(const import_export::ubl::UblInvoiceLine& line);
// One entry of "attachments"; the base64 text is passed on undecoded. Pure.
[[nodiscard]] json::Value attachment_to_json(const import_export::ubl::UblAttachment& attachment);

// Returns the router nested at "/api/v1/peppol".
[[nodiscard]] api::Router router();

}  // namespace routes::peppol

namespace routes::ubl {

// Returns the invoice of the company's sales booking `transaction_id` as (file name, XML text).
// Its VAT percentage is the rate on the booking date of the VAT code its VAT lines are booked
// with, where exactly one such rate gives the VAT booked on the revenue (each line rounded to the
// cent), else the VAT over the revenue. Reads only. NotFound "Transaction", "Journal" or
// "Relation" (the first relation a line names); Validation "error.ubl.not_sales_journal",
// "error.ubl.reversal_not_supported", "error.ubl.no_revenue"; Storage for a failed read.
[[nodiscard]] core::DomainResult<std::pair<std::string, std::string>> build_invoice(
    const std::shared_ptr<sqlite::Pool>& pool, std::string_view company_id, std::int64_t transaction_id);

// Returns the company's own stored value of `key` (never company "default"'s), or "" when there
// is none, it is no text or the read fails.
[[nodiscard]] std::string read_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key);

// Returns "invoice-" + the number with every character other than an ASCII letter, digit or "-"
// replaced by one "_" (a character beyond ASCII, or a broken byte, counts as one) + ".xml". Pure.
[[nodiscard]] std::string invoice_file_name(std::string_view invoice_number);

// GET /: the XML as an attachment ("application/xml; charset=utf-8").
[[nodiscard]] api::HandlerResult download_invoice(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query);

// GET /preview: {"filename", "xml", "size_bytes"} of the same document.
[[nodiscard]] api::HandlerResult preview_invoice(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query);

// Returns the router nested at "/api/v1/ubl".
[[nodiscard]] api::Router router();

}  // namespace routes::ubl
