#pragma once
// The routes under "/api/v1/ocr": OCR status, the receipt extract and the supplier rules (learn,
// list, delete, dismiss). The router is nested by module.cpp. Handlers keep no
// state between requests.

#include <cstdint>
#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

namespace routes::ocr {

// Body of POST /learn: the supplier as read or corrected, the account chosen, and optionally
// VAT rate (0-255) and relation; its `company_id` is the route's company.
struct LearnBody {
    std::string supplier;
    std::string account_id;
    std::optional<std::uint8_t> vat_rate;
    std::optional<std::string> relation_id;
};
constexpr auto describe(json::Tag<LearnBody>) {
    using R = LearnBody;
    return json::record<R>("LearnBody", json::required("supplier", &R::supplier),
                           json::required("account_id", &R::account_id),
                           json::optional("vat_rate", &R::vat_rate).omissible(),
                           json::optional("relation_id", &R::relation_id).omissible());
}

// Body of POST /rules/dismiss; its `company_id` is the route's company.
struct DismissRuleBody {
    std::string supplier_pattern;
};
constexpr auto describe(json::Tag<DismissRuleBody>) {
    using R = DismissRuleBody;
    return json::record<R>("DismissRuleBody", json::required("supplier_pattern", &R::supplier_pattern));
}

// Query of GET /rules beside the request's company: an optional supplier filter.
struct OcrRulesQuery {
    std::optional<std::string> supplier;
};
constexpr auto describe(json::Tag<OcrRulesQuery>) {
    using R = OcrRulesQuery;
    return json::record<R>("OcrRulesQuery", json::optional("supplier", &R::supplier));
}

// Query of DELETE /rules beside the request's company.
struct OcrRuleDeleteQuery {
    std::optional<std::string> supplier_pattern;
};
constexpr auto describe(json::Tag<OcrRuleDeleteQuery>) {
    using R = OcrRuleDeleteQuery;
    return json::record<R>("OcrRuleDeleteQuery", json::optional("supplier_pattern", &R::supplier_pattern));
}

// Largest request body the extract reads; a larger one fails as an upload read error.
inline constexpr std::size_t extract_body_limit = 2'097'152;

// GET /status: {"enabled","binary","languages","installed","version"} for the local OCR
// program. Only administrators make the server start the program; for anyone else "installed"
// is false and "version" null. Never fails.
[[nodiscard]] api::HandlerResult status(api::Context& ctx);

// POST /extract: reads one uploaded receipt (PDF text layer, PDF page images through the OCR
// service, or the configured engine) into a booking proposal; writes nothing. Validation
// "error.ocr.disabled" / "error.ocr.binary_missing|reason=" / "error.ocr.no_engine_available|..."
// / "error.ocr.image_refused|reason=" (a picture the local program may not be given: not PNG,
// JPEG or TIFF, or a page past the pixel limit), RateLimited "error.ocr.rate_limited" (per user
// or API key) / "error.ocr.busy" (every place for the local program taken), Import for upload
// and engine failures.
[[nodiscard]] api::HandlerResult extract(api::Context& ctx, api::Multipart body);

// POST /learn: {"status":"learned","supplier_pattern":...}; Validation "supplier + account_id
// required"; into the body's company, where the route judged "booking.create".
[[nodiscard]] api::HandlerResult learn(api::Context& ctx, api::Json<LearnBody> body);

// GET /rules: {"items":[...]} of every rule of the company (dismissed ones too), most learned
// first, optionally those whose pattern and the normalised supplier contain one another.
[[nodiscard]] api::HandlerResult list_rules(api::Context& ctx, api::Query<OcrRulesQuery> query);

// DELETE /rules: {"status":"deleted"}; Validation "supplier_pattern required", NotFound "OCR rule".
[[nodiscard]] api::HandlerResult delete_rule(api::Context& ctx, api::Query<OcrRuleDeleteQuery> query);

// POST /rules/dismiss: {"status":"dismissed","dismissed_at":...}; Validation "supplier_pattern
// required", NotFound "OCR rule"; in the body's company, where the route judged "booking.create".
[[nodiscard]] api::HandlerResult dismiss_rule(api::Context& ctx, api::Json<DismissRuleBody> body);

// Returns the router the module nests at "/api/v1/ocr".
[[nodiscard]] api::Router router();

}  // namespace routes::ocr
