/*
 * Serves receipt recognition and the supplier rules learned from it over HTTP. An upload to
 * extract becomes a Recognised text by the first way that works: a PDF's own text, its page images
 * through the service, or the configured engine. That text is parsed, then the company's rules and
 * relations add suggestions to the answer. learn and find_rule both pass the supplier through
 * normalize_supplier, which is what makes a learned pattern match later. Helpers hand errors back
 * as std::unexpected and the handlers return them; router ties each handler to its path and
 * guards.
 */
#include "modules/ocr/routes.hpp"

#include <algorithm>
#include <utility>

#include "core/domain_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ocr/engine.hpp"
#include "modules/ocr/matching.hpp"
#include "modules/ocr/parser.hpp"
#include "modules/ocr/records.hpp"
#include "modules/ocr/store.hpp"
#include "modules/ocr/supplier.hpp"
#include "modules/relations/public/lookup.hpp"
#include "shared/records.hpp"
#include "shared/settings.hpp"

namespace routes::ocr {
namespace {

namespace engine = ::ocr::engine;

constexpr std::string_view default_service_url = "http://127.0.0.1:8081";
constexpr std::string_view page_separator = "\n\n--- page break ---\n\n";
constexpr std::int64_t relation_limit = 1000;
// Reading documents and keeping their learned rules serves booking them.
constexpr std::string_view rules_key = "booking.create";

// Settings are read under "default" for every company, while rules and relations go by
// ctx.company_id().
std::string setting(api::Context& ctx, std::string_view key, std::string_view fallback) {
    return storage_sqlite::get_setting(ctx.pool(), "default", key, fallback);
}

api::ApiError storage(const sqlite::Error& error) { return ::storage_error_from_db(error); }

// The upload: the first field with content, named by the last file name seen up to it.
struct Upload {
    std::string bytes;
    std::string file_name = "upload.png";
};

std::expected<Upload, api::ApiError> read_upload(api::Multipart& form) {
    Upload upload;
    for (;;) {
        auto part = form.next_part();
        if (!part) return std::unexpected(core::DomainError::import("upload error: " + part.error().text));
        if (!*part) break;
        // Taken before the test for content, so a file name sent with an empty field still names
        // the later field that carries the bytes, unless that one brings its own.
        if ((*part)->file_name) upload.file_name = *(*part)->file_name;
        if ((*part)->data.empty()) continue;
        upload.bytes = std::move((*part)->data);
        return upload;
    }
    return std::unexpected(core::DomainError::import("No file uploaded"));
}

// What the OCR read: the text, its line boxes (service single call only) and where it came from.
struct Recognised {
    std::string text;
    std::vector<::ocr::OcrLine> lines;
    // One of "pdf", "pdf-images", "tesseract" or "lumiscan"; it goes into the answer as it is.
    std::string source;
};

// A PDF's own text (40 bytes or more once trimmed), else its JPEG pages through the service.
std::optional<Recognised> read_pdf(std::string_view bytes, const std::string& service_url) {
    if (auto text = engine::pdf_text(bytes); text && core::trim(*text).size() >= 40) {
        return Recognised{std::move(*text), {}, "pdf"};
    }
    auto images = engine::extract_pdf_images(bytes);
    // An empty result here and below is no error for the caller: extract then hands the whole
    // upload to read_with_engine.
    if (!images || images->empty()) return std::nullopt;
    std::vector<engine::NamedImage> pages;
    for (std::size_t i = 0; i < images->size(); ++i) {
        pages.push_back({"page-" + std::to_string(i + 1) + ".jpg", std::move((*images)[i])});
    }
    auto reply = engine::lumiscan_batch(service_url, pages);
    if (!reply) {
        core::log::info("ocr::engine", "lumiscan batch on PDF images failed: {}", reply.error().text());
        return std::nullopt;
    }
    // Points into reply, which must outlive the loop below. "items" comes first; "results" is
    // tried when "items" is absent or no array.
    const json::Value* items = nullptr;
    if (reply->is_object()) {
        if (auto found = reply->find("items"); found != reply->end() && found->is_array()) {
            items = &*found;
        } else if (auto other = reply->find("results"); other != reply->end() && other->is_array()) {
            items = &*other;
        }
    }
    if (items == nullptr) return std::nullopt;
    std::vector<std::string> texts;
    for (const json::Value& element : *items) {
        // Elements without a text string are dropped and get no separator, so the joined text may
        // show fewer pages than were sent.
        if (!element.is_object()) continue;
        if (auto text = element.find("text"); text != element.end() && text->is_string()) {
            texts.push_back(text->get<std::string>());
        }
    }
    // If every page is blank, the reading counts as failed, so that extract tries the engine
    // instead of parsing an empty text.
    const bool any =
        std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return !core::trim(t).empty(); });
    if (!any) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Blank pages keep their place: "A", "" and "B" give A, two separators, then B.
        if (i > 0) joined += page_separator;
        joined += texts[i];
    }
    return Recognised{std::move(joined), {}, "pdf-images"};
}

// The three failures differ in kind for the client: a refused picture is a validation error, no
// free place is a rate limit, and a failed run is an import error. The slot stays alive until the
// return, past the run that uses it.
std::expected<Recognised, api::ApiError> run_local(const std::string& program, const Upload& upload,
                                                   const std::string& languages) {
    // The picture's size is checked before the program may start, and before a place is taken.
    if (auto fits = engine::check_image(upload.bytes); !fits) {
        return std::unexpected(
            core::DomainError::validation(core::key_text("error.ocr.image_refused", {{"reason", fits.error()}})));
    }
    auto slot = engine::acquire_program_slot();
    // Every place is taken by a recognition under way, which ends within seconds.
    if (!slot) return std::unexpected(core::DomainError::rate_limited("error.ocr.busy", 1));
    auto text = engine::run_tesseract(*slot, program, upload.bytes, upload.file_name, languages);
    if (!text) return std::unexpected(core::DomainError::import("OCR failed: " + text.error()));
    return Recognised{std::move(*text), {}, "tesseract"};
}

std::expected<Recognised, api::ApiError> read_with_engine(api::Context& ctx, const Upload& upload,
                                                          const std::string& program, const std::string& languages) {
    // "tesseract" uses only the local program and "lumiscan" only the service; any other value
    // tries the service first and then the local program.
    const std::string choice = setting(ctx, "ocr_engine", "auto");
    const std::string service_url = setting(ctx, "lumiscan_service_url", default_service_url);
    if (choice == "tesseract") {
        if (auto probe = engine::tesseract_version(program); !probe) {
            return std::unexpected(
                core::DomainError::validation(core::key_text("error.ocr.binary_missing", {{"reason", probe.error()}})));
        }
        return run_local(program, upload, languages);
    }
    auto served = engine::lumiscan_single(service_url, upload.bytes, upload.file_name);
    // Only this way yields line boxes; the local program and the PDF paths leave lines empty, and
    // parse_receipt then gets the text alone.
    if (served) return Recognised{std::move(served->text), std::move(served->lines), "lumiscan"};
    if (choice == "lumiscan") return std::unexpected(core::DomainError::import("lumiscan failed: " + served.error()));
    core::log::info("routes::ocr", "lumiscan unavailable ({}), falling back to Tesseract", served.error());
    // Both engines have failed when this probe fails, so the error carries both reasons.
    if (auto probe = engine::tesseract_version(program); !probe) {
        return std::unexpected(core::DomainError::validation(core::key_text(
            "error.ocr.no_engine_available", {{"lumiscan", served.error()}, {"tesseract", probe.error()}})));
    }
    return run_local(program, upload, languages);
}

struct RuleMatch {
    ::ocr_store::SupplierRule rule;
    // The rule's rate narrowed to the answer's 8-bit type; empty when the rule has none or it lies
    // outside 0 to 255.
    std::optional<std::uint8_t> vat_rate;
    std::string kind;
    std::string confidence;
};

// Normalises the supplier and walks the company's rules until one fits. The first fit ends the
// search, so the order from list_rules decides between several; no fit is an empty optional, not
// an error.
std::expected<std::optional<RuleMatch>, api::ApiError> find_rule(api::Context& ctx, std::string_view company,
                                                                 std::string_view supplier) {
    const std::string normalised = normalize_supplier(supplier);
    // Needed because an empty text is found within every pattern and would match the first rule.
    if (normalised.empty()) return std::nullopt;
    auto rules = ::ocr_store::list_rules(ctx.pool(), company, true);
    if (!rules) return std::unexpected(storage(rules.error()));
    for (auto& rule : *rules) {
        const bool exact = rule.supplier_pattern == normalised;
        // Containment counts both ways: pattern "bakery" fits supplier "bakery north", and pattern
        // "bakery north" fits supplier "bakery".
        const bool substring = normalised.find(rule.supplier_pattern) != std::string::npos ||
                               rule.supplier_pattern.find(normalised) != std::string::npos;
        if (!exact && !substring) continue;
        RuleMatch match;
        // Checked before the cast, which would turn 256 into 0.
        if (rule.vat_rate && *rule.vat_rate >= 0 && *rule.vat_rate <= 255) {
            match.vat_rate = static_cast<std::uint8_t>(*rule.vat_rate);
        }
        match.kind = exact ? "exact" : "substring";
        // An exact match used five times or more is "high" and one used up to four times "medium";
        // a substring match stays "low" however often the rule was used.
        match.confidence = !exact ? "low" : rule.times_used > 4 ? "high" : "medium";
        match.rule = std::move(rule);
        return match;
    }
    return std::nullopt;
}

}  // namespace

api::HandlerResult status(api::Context& ctx) {
    OcrStatus answer;
    answer.enabled = setting(ctx, "ocr_enabled", "false") == "true";
    answer.binary = engine::program_from_setting(setting(ctx, "ocr_binary_path", ""));
    answer.languages = setting(ctx, "ocr_languages", "nld+eng");
    // Starting a program is an administrator's business: anyone else learns only the settings.
    const auto& caller = ctx.caller();
    if (caller.administrator || caller.kind == api::Caller::Kind::SingleUser) {
        // Set before the probe to tell three cases apart: null was not probed, false was probed
        // and failed, true answered with its version.
        answer.installed = false;
        if (auto banner = engine::tesseract_version(answer.binary)) {
            answer.installed = true;
            answer.version = std::move(*banner);
        }
    }
    return api::record_response(answer);
}

api::HandlerResult extract(api::Context& ctx, api::Multipart body) {
    // Tested first, so read_upload does not run while recognition is off.
    if (setting(ctx, "ocr_enabled", "false") != "true") {
        return std::unexpected(core::DomainError::validation("error.ocr.disabled"));
    }
    const std::string program = engine::program_from_setting(setting(ctx, "ocr_binary_path", ""));
    const std::string languages = setting(ctx, "ocr_languages", "nld+eng");

    auto upload = read_upload(body);
    if (!upload) return std::unexpected(upload.error());

    std::optional<Recognised> recognised;
    if (upload->bytes.starts_with("%PDF-")) {
        recognised = read_pdf(upload->bytes, setting(ctx, "lumiscan_service_url", default_service_url));
    }
    // Reached by pictures and by PDFs that read_pdf could not read; the engine then gets the PDF
    // as uploaded.
    if (!recognised) {
        auto read = read_with_engine(ctx, *upload, program, languages);
        if (!read) return std::unexpected(read.error());
        recognised = std::move(*read);
    }

    ::ocr::ParsedReceipt parsed = ::ocr::parser::parse_receipt(recognised->text, recognised->lines);
    // On unless the setting is exactly "false", whereas ocr_enabled is off unless it is exactly
    // "true".
    const bool suggestions = setting(ctx, "account_suggestions_enabled", "true") != "false";
    const std::string& company = ctx.company_id();

    std::optional<RuleMatch> rule;
    if (suggestions && parsed.supplier) {
        auto found = find_rule(ctx, company, *parsed.supplier);
        // A failed rule read fails the request; a failed relation read below is only logged and
        // leaves supplier_match empty.
        if (!found) return std::unexpected(found.error());
        rule = std::move(*found);
    }

    std::optional<::ocr::SupplierMatch> relation;
    if (auto relations = ::ocr_store::list_relation_names(ctx.pool(), company, relation_limit); !relations) {
        core::log::warn("routes::ocr", "relations list voor fuzzy match faalde: {}", relations.error().to_string());
    } else {
        // The higher score wins, and equal scores keep the match by name. Without a supplier only
        // the text match is left.
        std::optional<::ocr::SupplierMatch> by_name;
        if (parsed.supplier) by_name = ::ocr::match_relation_by_name(*parsed.supplier, *relations);
        auto by_text = ::ocr::match_relation_by_text(parsed.raw_text, *relations);
        if (!by_name) {
            relation = std::move(by_text);
        } else if (by_text && by_text->score > by_name->score) {
            relation = std::move(by_text);
        } else {
            relation = std::move(by_name);
        }
    }

    // Moves out of parsed, so the rule and relation lookups that read its supplier and raw_text
    // must come before.
    ExtractAnswer answer = extract_answer_of(upload->file_name, recognised->source, std::move(parsed));
    answer.supplier_match = std::move(relation);
    if (rule) {
        answer.suggested_account_id = rule->rule.account_id;
        answer.suggested_vat_rate = rule->vat_rate;
        answer.suggested_relation_id = rule->rule.relation_id;
        answer.matched_pattern = rule->rule.supplier_pattern;
        answer.match_times_used = rule->rule.times_used;
        answer.match_kind = rule->kind;
        answer.confidence = rule->confidence;
    }
    return api::record_response(answer);
}

api::HandlerResult learn(api::Context& ctx, api::Json<LearnBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    // Stored in the same normal form that find_rule searches with. An empty pattern is refused
    // below, since it would be found within every supplier.
    const std::string pattern = normalize_supplier(body->supplier);
    if (pattern.empty() || core::trim(body->account_id).empty()) {
        return std::unexpected(core::DomainError::validation("supplier + account_id required"));
    }
    // A learnt rule proposes its account and relation for every receipt of the supplier: each must
    // be the company's, or the proposal books on nothing.
    // Each named id is stored as the row's own, by the rule every write finds its rows by.
    auto account = ledger::resolve_account(ctx.pool(), company, "account_id", body->account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    // The resolved id replaces the one sent, so learn_rule below gets the resolved one.
    body.value.account_id = std::move(*account);
    // An absent or empty relation_id is not looked up and reaches learn_rule as sent.
    if (body->relation_id && !body->relation_id->empty()) {
        auto relation = ledger::resolve_relation(ctx.pool(), company, "relation_id", *body->relation_id);
        if (!relation) return std::unexpected(std::move(relation.error()));
        body.value.relation_id = std::move(*relation);
    }
    if (auto written =
            ::ocr_store::learn_rule(ctx.pool(), company, pattern, body->account_id, body->vat_rate, body->relation_id);
        !written) {
        return std::unexpected(storage(written.error()));
    }
    return api::record_response(LearnAnswer{"learned", pattern});
}

api::HandlerResult list_rules(api::Context& ctx, api::Query<OcrRulesQuery> query) {
    const std::string& company = ctx.company_id();
    // A missing supplier, or one that normalises to nothing, gives an empty filter, which keeps
    // every rule the store returned.
    const std::string filter = query->supplier ? normalize_supplier(*query->supplier) : std::string();
    auto rules = ::ocr_store::list_rules(ctx.pool(), company, false);
    if (!rules) return std::unexpected(storage(rules.error()));
    RuleList answer;
    for (auto& rule : *rules) {
        // The same containment both ways as in find_rule, so the list shows the rules that could
        // fit that supplier.
        if (!filter.empty() && rule.supplier_pattern.find(filter) == std::string::npos &&
            filter.find(rule.supplier_pattern) == std::string::npos) {
            continue;
        }
        answer.items.push_back(RuleItem{std::move(rule.supplier_pattern), std::move(rule.account_id), rule.vat_rate,
                                        std::move(rule.relation_id), rule.times_used, std::move(rule.last_used_at)});
    }
    return api::record_response(answer);
}

api::HandlerResult delete_rule(api::Context& ctx, api::Query<OcrRuleDeleteQuery> query) {
    // Used as sent, without normalising: the client names the pattern as learn and list_rules
    // answer it.
    const std::string pattern = query->supplier_pattern.value_or("");
    if (pattern.empty()) return std::unexpected(core::DomainError::validation("supplier_pattern required"));
    const std::string& company = ctx.company_id();
    auto deleted = ::ocr_store::delete_rule(ctx.pool(), company, pattern);
    if (!deleted) return std::unexpected(storage(deleted.error()));
    // Two levels of outcome: the outer one is a storage failure, the inner false means that no
    // rule was deleted, answered as not found.
    if (!*deleted) return std::unexpected(core::DomainError::not_found("OCR rule", pattern));
    return api::status_response("deleted");
}

api::HandlerResult dismiss_rule(api::Context& ctx, api::Json<DismissRuleBody> body) {
    // Trimmed only for this test; the store gets the pattern as sent.
    if (core::trim(body->supplier_pattern).empty()) {
        return std::unexpected(core::DomainError::validation("supplier_pattern required"));
    }
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    // Taken once, so the time handed to the store and the time answered are the same.
    const std::string now = api::current_time_text();
    auto dismissed = ::ocr_store::dismiss_rule(ctx.pool(), company, body->supplier_pattern, now);
    if (!dismissed) return std::unexpected(storage(dismissed.error()));
    if (!*dismissed) return std::unexpected(core::DomainError::not_found("OCR rule", body->supplier_pattern));
    return api::record_response(DismissAnswer{"dismissed", now});
}

}  // namespace routes::ocr

api::Router routes::ocr::router() {
    api::Router r;
    r.get("/status", &status)
        .describe(
            "Answers whether receipt recognition is on, with which program and languages, and (to administrators) "
            "whether it is installed: for any other caller the program is not started and `installed` and "
            "`version` are null.")
        .answers<OcrStatus>();
    // The body limit and the rate limit are set on this route only: it takes uploads and may start
    // the program.
    r.post("/extract", &extract)
        .needs(rules_key)
        .body_limit(extract_body_limit)
        .rate_limited("ocr_extract", "error.ocr.rate_limited")
        .describe(
            "Reads one uploaded receipt (image or PDF) and answers its date, amounts, VAT and supplier, with a "
            "suggested account; stores nothing.")
        .answers<ExtractAnswer>();
    // The company comes from the body, here and for dismissing, so the permission is judged for
    // the company that the handler then writes to.
    r.post("/learn", &learn)
        .needs(rules_key)
        .company_from(api::in_body())
        .describe(
            "Remembers the account (and VAT rate, relation) to suggest for a supplier's receipts and answers the "
            "supplier pattern.")
        .answers<LearnAnswer>();
    // Only reads, and carries no rules_key; the three routes that change rules do.
    r.get("/rules", &list_rules)
        .describe(
            "Lists the company's learned supplier rules, those matching `supplier` if given, with how often each was "
            "used.")
        .answers<RuleList>();
    r.del("/rules", &delete_rule)
        .needs(rules_key)
        .describe("Deletes the learned rule of one `supplier_pattern` and answers `{\"status\": \"deleted\"}`.");
    r.post("/rules/dismiss", &dismiss_rule)
        .needs(rules_key)
        .company_from(api::in_body())
        .describe(
            "Dismisses the learned rule of one supplier pattern, so it no longer suggests an account, and answers "
            "when.")
        .answers<DismissAnswer>();
    return r;
}
