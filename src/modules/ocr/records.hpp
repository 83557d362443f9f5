#pragma once
// The answers of the OCR routes, encoded through their member tables (member order is key
// order). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "json/record.hpp"
#include "modules/ocr/matching.hpp"
#include "modules/ocr/parser.hpp"

namespace routes::ocr {

struct LearnAnswer {
    std::string status;
    std::string supplier_pattern;
};
constexpr auto describe(json::Tag<LearnAnswer>) {
    return json::record<LearnAnswer>("LearnAnswer", json::required("status", &LearnAnswer::status),
                                     json::required("supplier_pattern", &LearnAnswer::supplier_pattern));
}

struct DismissAnswer {
    std::string status;
    std::string dismissed_at;
};
constexpr auto describe(json::Tag<DismissAnswer>) {
    return json::record<DismissAnswer>("DismissAnswer", json::required("status", &DismissAnswer::status),
                                       json::required("dismissed_at", &DismissAnswer::dismissed_at));
}

struct RuleItem {
    std::string supplier_pattern;
    std::string account_id;
    std::optional<std::int64_t> vat_rate;
    std::optional<std::string> relation_id;
    std::int64_t times_used = 0;
    std::string last_used_at;
};
constexpr auto describe(json::Tag<RuleItem>) {
    using R = RuleItem;
    return json::record<R>("RuleItem", json::required("supplier_pattern", &R::supplier_pattern),
                           json::required("account_id", &R::account_id), json::optional("vat_rate", &R::vat_rate),
                           json::optional("relation_id", &R::relation_id), json::required("times_used", &R::times_used),
                           json::required("last_used_at", &R::last_used_at));
}

struct RuleList {
    std::vector<RuleItem> items;
};
constexpr auto describe(json::Tag<RuleList>) {
    return json::record<RuleList>("RuleList", json::required("items", &RuleList::items));
}

struct OcrStatus {
    bool enabled = false;
    std::string binary;
    std::string languages;
    std::optional<bool> installed;  // null where it is withheld: probed for administrators only
    std::optional<std::string> version;
};
constexpr auto describe(json::Tag<OcrStatus>) {
    using R = OcrStatus;
    return json::record<R>("OcrStatus", json::required("enabled", &R::enabled), json::required("binary", &R::binary),
                           json::required("languages", &R::languages), json::optional("installed", &R::installed),
                           json::optional("version", &R::version));
}

}  // namespace routes::ocr

// The parser's and the matcher's own values, answered as they are.
namespace ocr {

// One VAT line read from a receipt: the rate in percent and the amount as decimal text.
constexpr auto describe(json::Tag<VatLine>) {
    using R = VatLine;
    return json::record<R>("VatLine", json::required("rate", &R::rate), json::required("amount", &R::amount));
}

// The relation a receipt's text resembles most, with its similarity.
constexpr auto describe(json::Tag<SupplierMatch>) {
    using R = SupplierMatch;
    return json::record<R>("SupplierMatch", json::required("relation_id", &R::relation_id),
                           json::required("relation_name", &R::relation_name), json::required("score", &R::score));
}

// Whether total, VAT amount and rate agree (null: not checked) and the warnings when not.
constexpr auto describe(json::Tag<ReceiptValidation>) {
    using R = ReceiptValidation;
    return json::record<R>("ReceiptValidation", json::optional("vat_consistent", &R::vat_consistent),
                           json::required("warnings", &R::warnings));
}

}  // namespace ocr

namespace routes::ocr {

// What was read from an uploaded receipt and what the learned rules suggest; every value that
// was not found is null.
struct ExtractAnswer {
    std::string filename;
    std::string source;
    std::optional<std::string> date;
    std::optional<core::Decimal> total;
    std::optional<core::Decimal> vat_amount;
    std::optional<std::uint8_t> vat_rate;
    std::vector<::ocr::VatLine> vat_lines;
    std::optional<core::Decimal> subtotal;
    std::optional<std::string> supplier_guess;
    std::optional<::ocr::SupplierMatch> supplier_match;
    ::ocr::ReceiptValidation validation;
    std::string raw_text;
    std::optional<std::string> suggested_account_id;
    std::optional<std::uint8_t> suggested_vat_rate;
    std::optional<std::string> suggested_relation_id;
    std::optional<std::string> matched_pattern;
    std::optional<std::int64_t> match_times_used;
    std::optional<std::string> match_kind;
    std::optional<std::string> confidence;
};
constexpr auto describe(json::Tag<ExtractAnswer>) {
    using R = ExtractAnswer;
    return json::record<R>(
        "ExtractAnswer", json::required("filename", &R::filename), json::required("source", &R::source),
        json::optional("date", &R::date), json::optional("total", &R::total),
        json::optional("vat_amount", &R::vat_amount), json::optional("vat_rate", &R::vat_rate),
        json::required("vat_lines", &R::vat_lines), json::optional("subtotal", &R::subtotal),
        json::optional("supplier_guess", &R::supplier_guess), json::optional("supplier_match", &R::supplier_match),
        json::required("validation", &R::validation), json::required("raw_text", &R::raw_text),
        json::optional("suggested_account_id", &R::suggested_account_id),
        json::optional("suggested_vat_rate", &R::suggested_vat_rate),
        json::optional("suggested_relation_id", &R::suggested_relation_id),
        json::optional("matched_pattern", &R::matched_pattern),
        json::optional("match_times_used", &R::match_times_used), json::optional("match_kind", &R::match_kind),
        json::optional("confidence", &R::confidence));
}

// What a parsed receipt tells the extract answer, before the company's rules and relations add
// their suggestions: the route and the inbox answer a reading alike.
inline ExtractAnswer extract_answer_of(std::string filename, std::string source, ::ocr::ParsedReceipt parsed) {
    ExtractAnswer answer;
    answer.filename = std::move(filename);
    answer.source = std::move(source);
    answer.date = std::move(parsed.date);
    answer.total = parsed.total;
    answer.vat_amount = parsed.vat_amount;
    answer.vat_rate = parsed.vat_rate;
    answer.vat_lines = std::move(parsed.vat_lines);
    answer.subtotal = parsed.net_amount;
    answer.supplier_guess = std::move(parsed.supplier);
    answer.validation = std::move(parsed.validation);
    answer.raw_text = std::move(parsed.raw_text);
    return answer;
}

}  // namespace routes::ocr
