/*
 * Maps the register's parsed answer or refusal to the module's own records and texts, blanks a
 * relation's personal data, and finds duplicate and missing invoice references. The answer is read
 * through small JSON helpers that treat an absent or wrongly typed member as nothing, so an odd
 * answer gives empty fields and no error. For the references, journal_reports groups the rows per
 * journal, split_ref cuts off the trailing number and missing_numbers lists the holes of a series.
 * Results depend on the arguments alone.
 */
#include "modules/relations/rules.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <utility>

#include "core/text.hpp"

namespace relations::rules {

namespace {

constexpr std::size_t refusal_body_chars = 200;
// The largest last minus first that is still listed: 1 to 100001 is reported, 1 to 100002 is
// skipped. One far-off number thus drops its series from the gaps instead of filling the list.
constexpr std::int64_t widest_series_span = 100000;
constexpr std::size_t missing_per_series = 200;
// Series whose numbers are written with more digits than this are not listed: 200 texts of such
// a width would make one answer of many megabytes.
constexpr std::size_t widest_series_digits = 65535;

// The pointer refers into `object` and lasts only while that value lives unchanged. A value that
// is no object gives nullptr, so lookups can be chained on any kind of JSON.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
    const json::Value* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

const json::Value* non_empty_array(const json::Value* value) {
    return value != nullptr && value->is_array() && !value->empty() ? value : nullptr;
}

// Takes the number as text or as a JSON integer: "12a" stays "12a", 12 becomes "12". An empty
// result makes map_kvk_answer write the street alone.
std::string house_number(const json::Value& address) {
    const json::Value* value = member(address, "huisnummer");
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer() && value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
        return std::to_string(n);
    }
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    return {};
}

// The length in bytes of the UTF-8 character at the start of `text`: a lead byte with its
// continuation bytes; a byte that starts no well-formed sequence is a character of its own (as a
// decoder would put U+FFFD for it), so the cut below stays bounded for any bytes.
std::size_t character_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t need = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        need = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
        need = 3;
    // A sequence cut off by the end of the text: E2 82 has need = 2 and size 2, so each of the two
    // bytes counts as a character.
    if (need >= text.size()) return 1;
    for (std::size_t k = 1; k <= need; ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 1;
    }
    return need + 1;
}

// The first `count` characters of the text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    // `at` moves by whole characters, so a well-formed one is not split: "aéb" with count 2 takes
    // `at` to 1, then 3, and returns the three bytes of "aé" as a view into `text`.
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) at += character_length(text.substr(at));
    return text.substr(0, at);
}

}  // namespace

// The result stays text, so a leading zero survives: " 01234567 " gives "01234567".
std::optional<std::string> valid_kvk_number(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    if (trimmed.size() != 8) return std::nullopt;
    if (!std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(trimmed);
}

// Fields are filled independently, so a missing one leaves the others intact. The number comes
// from the caller, not from the answer, and is set even when there is no result.
KvkAnswer map_kvk_answer(const json::Value& answer, std::string_view number) {
    KvkAnswer mapped;
    mapped.kvk_nummer = std::string(number);
    const json::Value* results = non_empty_array(member(answer, "resultaten"));
    if (results == nullptr) {
        const json::Value* embedded = member(answer, "_embedded");
        if (embedded != nullptr) results = non_empty_array(member(*embedded, "resultaten"));
    }
    if (results == nullptr) return mapped;
    const json::Value& first = (*results)[0];

    const json::Value* address = nullptr;
    if (const json::Value* addresses = non_empty_array(member(first, "adressen")); addresses != nullptr) {
        // The first address of type "bezoekadres" wins. Without one, element 0 is taken, which
        // exists because non_empty_array let the list through.
        for (const auto& candidate : *addresses) {
            if (text_member(candidate, "type") == std::optional<std::string>("bezoekadres")) {
                address = &candidate;
                break;
            }
        }
        if (address == nullptr) address = &(*addresses)[0];
    }

    mapped.naam = text_member(first, "handelsnaam");
    if (!mapped.naam) mapped.naam = text_member(first, "naam");
    mapped.rechtsvorm = text_member(first, "rechtsvorm");
    if (address != nullptr) {
        if (auto street = text_member(*address, "straatnaam")) {
            const std::string number_text = house_number(*address);
            mapped.straat = number_text.empty() ? *street : *street + " " + number_text;
        }
        mapped.postcode = text_member(*address, "postcode");
        mapped.plaats = text_member(*address, "plaats");
        mapped.land = text_member(*address, "land");
    }
    return mapped;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "<unknown status code>";
    }
}

// Starts from the general key and narrows it for three codes: 403 gives
// "error.kvk.api_key_invalid" with status "403 Forbidden", while 500 keeps
// "error.kvk.lookup_failed".
std::string kvk_refusal_text(long status, std::string_view body) {
    std::string_view key = "error.kvk.lookup_failed";
    if (status == 401 || status == 403) key = "error.kvk.api_key_invalid";
    if (status == 404) key = "error.kvk.not_found";
    return core::key_text(key, {{"status", std::to_string(status) + " " + std::string(reason_phrase(status))},
                                {"body", first_characters(body, refusal_body_chars)}});
}

// Starts from a blank record and copies what may stay, so a field added to Relation later is
// dropped unless it is copied here. Both ids are kept, so the result still addresses the same row,
// and the filled name passes validate_relation.
storage_sqlite::Relation pseudonymised(const storage_sqlite::Relation& relation) {
    storage_sqlite::Relation erased;
    erased.company_id = relation.company_id;
    erased.id = relation.id;
    erased.name = "[AVG-verwijderd " + relation.id + "]";
    erased.tax_registration_country = relation.tax_registration_country;
    erased.street_address.country = relation.street_address.country;
    return erased;
}

std::optional<NumberedRef> split_ref(std::string_view reference) {
    // Walks back over the digits: "2024-007" stops at 5, which gives prefix "2024-", number 7 and
    // width 3.
    std::size_t start = reference.size();
    while (start > 0 && reference[start - 1] >= '0' && reference[start - 1] <= '9') --start;
    if (start == reference.size()) return std::nullopt;
    const std::string_view digits = reference.substr(start);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // The width is kept because the value alone loses the zeros: "F7" and "F007" both hold 7.
    return NumberedRef{std::string(reference.substr(0, start)), number, digits.size()};
}

std::vector<std::string> missing_numbers(std::size_t width, std::string_view prefix, std::size_t max_count,
                                         const std::unordered_set<std::int64_t>& present, std::int64_t first,
                                         std::int64_t last) {
    std::vector<std::string> missing;
    // An empty range must leave here. The loop stops at n == last or at a full list, so with first
    // > last it would list numbers outside the range.
    if (first > last) return missing;
    for (std::int64_t n = first; missing.size() < max_count; ++n) {
        if (!present.contains(n)) {
            std::string digits = std::to_string(n);
            std::string text(prefix);
            // The test keeps the unsigned subtraction from wrapping when the number has more
            // digits than `width`.
            if (digits.size() < width) text.append(width - digits.size(), '0');
            text += digits;
            missing.push_back(std::move(text));
        }
        // Stopping here, not after the step, keeps n + 1 from overflowing at the largest number.
        if (n == last) break;
    }
    return missing;
}

std::vector<JournalRefs> journal_reports(const std::vector<RefRow>& rows) {
    std::map<std::string, JournalRefs> journals;
    std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> refs;
    for (const auto& row : rows) {
        auto [entry, fresh] = journals.try_emplace(row.journal_id);
        if (fresh) {
            entry->second.journal_id = row.journal_id;
            entry->second.journal_type = row.journal_type;
        }
        refs[row.journal_id].emplace_back(row.invoice_ref, row.tx_cnt);
    }

    std::vector<JournalRefs> reports;
    for (auto& [journal_id, report] : journals) {
        const auto& pairs = refs[journal_id];
        // Counts rows, not transactions: a reference with tx_cnt 3 adds 1.
        report.ref_count = static_cast<std::int64_t>(pairs.size());
        // Series key: prefix bytes, then width.
        std::map<std::pair<std::string, std::size_t>, std::vector<std::int64_t>> series;
        // A reference can be a duplicate and part of a series at once. One whose trailing number
        // is too large for split_ref counts as non-numeric.
        for (const auto& [ref, count] : pairs) {
            if (count >= 2) report.duplicates.push_back({ref, count});
            auto numbered = split_ref(ref);
            if (!numbered) {
                ++report.non_numeric_refs;
                continue;
            }
            // "F9" and "F10" have widths 1 and 2 and so land in separate series; no gap is sought
            // between them.
            series[{numbered->prefix, numbered->width}].push_back(numbered->number);
        }
        for (auto& [key, numbers] : series) {
            // Sorting puts the ends of the series at front and back, and std::unique needs it
            // because it drops only adjacent equals.
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            if (numbers.size() < 2) continue;
            const std::int64_t first = numbers.front();
            const std::int64_t last = numbers.back();
            // Numbers are never negative, so the span cannot overflow.
            if (last - first > widest_series_span || key.second > widest_series_digits) continue;
            const std::unordered_set<std::int64_t> present(numbers.begin(), numbers.end());
            auto missing = missing_numbers(key.second, key.first, missing_per_series, present, first, last);
            if (missing.empty()) continue;
            // The two numbers are the ends of the series, not of a hole: 1, 2 and 5 give 1, 5 and
            // the texts for 3 and 4.
            report.numeric_gaps.push_back({key.first, first, last, std::move(missing)});
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace relations::rules
