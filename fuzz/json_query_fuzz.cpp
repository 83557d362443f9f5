// The query-string decoder over a query record with every value kind (text, flag, u8, u32,
// i32, i64; required, optional and defaulted), the gate's company list and the value parsers.
//
// Properties, for any query text:
//   - a decoded record, written back as a query (every byte percent-encoded), decodes to the
//     same record;
//   - the company the gate checks is the one the record holds: query_company_ids gives at most
//     one value when CompanyQuery decodes, and exactly its company_id; two or more make the
//     decoding fail as a duplicate;
//   - decoded names and values are valid UTF-8;
//   - a decoded year lies from 1 to 9999, and a year given as plain digits in that range
//     decodes;
//   - the flag and integer parsers accept exactly "true"/"false" and sign-then-digits within
//     range, with the exact value.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "json/output.hpp"
#include "json/query.hpp"

#include "fuzz_support.hpp"

namespace fuzz_records {

struct Filter {
    std::optional<std::string> company_id;
    std::string id;
    bool active = false;
    std::optional<std::uint8_t> level;
    std::uint32_t page = 1;
    std::optional<std::int32_t> year;
    std::optional<std::int64_t> cursor;
    friend bool operator==(const Filter&, const Filter&) = default;
};
// A record that reads the company as the routes' records once did: what the gate sees must be
// what any record decoding `company_id` sees.
struct CompanyOnly {
    std::optional<std::string> company_id;
};
constexpr auto describe(json::Tag<CompanyOnly>) {
    return json::record<CompanyOnly>("CompanyOnly", json::optional("company_id", &CompanyOnly::company_id));
}

constexpr auto describe(json::Tag<Filter>) {
    using R = Filter;
    return json::record<R>("Filter", json::optional("company_id", &R::company_id), json::required("id", &R::id),
                           json::defaulted("active", &R::active), json::optional("level", &R::level),
                           json::defaulted("page", &R::page, 1), json::optional("year", &R::year),
                           json::optional("cursor", &R::cursor));
}

}  // namespace fuzz_records

namespace {

std::string percent_encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

template <class T>
void append_pair(std::string& query, std::string_view name, const T& value) {
    if (!query.empty()) query.push_back('&');
    query += percent_encoded(name);
    query.push_back('=');
    if constexpr (std::is_same_v<T, std::string>)
        query += percent_encoded(value);
    else if constexpr (std::is_same_v<T, bool>)
        query += value ? "true" : "false";
    else
        query += std::to_string(value);
}

std::string written(const fuzz_records::Filter& f) {
    std::string q;
    if (f.company_id) append_pair(q, "company_id", *f.company_id);
    append_pair(q, "id", f.id);
    append_pair(q, "active", f.active);
    if (f.level) append_pair(q, "level", static_cast<unsigned>(*f.level));
    append_pair(q, "page", f.page);
    if (f.year) append_pair(q, "year", *f.year);
    if (f.cursor) append_pair(q, "cursor", *f.cursor);
    return q;
}

bool valid_utf8(std::string_view text) { return json::lossy_utf8(text) == text; }

// Sign (when allowed) then at least one decimal digit, nothing else.
std::optional<std::string_view> digits_of(std::string_view text, bool minus_allowed, bool& negative) {
    negative = false;
    if (!text.empty() && (text[0] == '+' || (minus_allowed && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return text;
}

void check_parsers(std::string_view input) {
    const auto flag = json::parse_query_flag(input);
    if (flag.has_value() != (input == "true" || input == "false") || (flag && *flag != (input == "true")))
        fuzz::fail("flag parser", input, flag ? "accepted" : flag.error());

    bool negative = false;
    const auto digits = digits_of(input, true, negative);
    const auto signed_value = json::parse_query_signed(input, std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max());
    std::optional<std::int64_t> expected;
    if (digits) {
        // Exact value through a wide accumulator: leading zeros may make the text long.
        std::int64_t v = 0;
        bool too_big = false;
        for (char c : *digits) {
            v = v * 10 + (c - '0');
            if (v > (std::int64_t{1} << 40)) {
                too_big = true;
                break;
            }
        }
        if (negative) v = -v;
        if (!too_big && v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
            expected = v;
    }
    if (signed_value.has_value() != expected.has_value() || (signed_value && *signed_value != *expected))
        fuzz::fail("signed parser (i32)", input, signed_value ? std::to_string(*signed_value) : signed_value.error());

    const auto unsigned_digits = digits_of(input, false, negative);
    const auto unsigned_value = json::parse_query_unsigned(input, std::numeric_limits<std::uint64_t>::max());
    std::optional<std::uint64_t> expected_unsigned;
    if (unsigned_digits) {
        std::uint64_t v = 0;
        const auto [end, error] =
            std::from_chars(unsigned_digits->data(), unsigned_digits->data() + unsigned_digits->size(), v);
        if (error == std::errc{} && end == unsigned_digits->data() + unsigned_digits->size()) expected_unsigned = v;
    }
    if (unsigned_value.has_value() != expected_unsigned.has_value() ||
        (unsigned_value && *unsigned_value != *expected_unsigned))
        fuzz::fail("unsigned parser (u64)", input,
                   unsigned_value ? std::to_string(*unsigned_value) : unsigned_value.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using fuzz_records::Filter;

    if (auto filter = json::decode_query_message<Filter>(input)) {
        if (!valid_utf8(filter->id) || (filter->company_id && !valid_utf8(*filter->company_id)))
            fuzz::fail("decoded text is not UTF-8", input, filter->id);
        if (filter->year && (*filter->year < 1 || *filter->year > 9999))
            fuzz::fail("a year outside four digits decodes", input, std::to_string(*filter->year));
        const std::string query = written(*filter);
        auto again = json::decode_query_message<Filter>(query);
        if (!again) fuzz::fail("written query does not decode", input, query + "\n" + again.error());
        if (!(*again == *filter)) fuzz::fail("written query decodes to another record", input, query);
    }

    const auto ids = json::query_company_ids(input);
    const auto company = json::decode_query_message<fuzz_records::CompanyOnly>(input);
    if (ids.size() >= 2) {
        if (company) fuzz::fail("two companies but the query decodes", input, ids[0] + " / " + ids[1]);
    } else {
        if (!company) fuzz::fail("one company or none but the query fails", input, company.error());
        const std::optional<std::string> gate = ids.empty() ? std::nullopt : std::optional<std::string>(ids[0]);
        if (gate != company->company_id)
            fuzz::fail("gate and record see different companies", input, gate.value_or("(none)"));
    }

    for (const auto& [name, value] : json::decode_query_map_text(input)) {
        if (!valid_utf8(name) || !valid_utf8(value)) fuzz::fail("free map text is not UTF-8", input, name);
    }
    const std::string decoded = json::decode_component(input);
    if (!valid_utf8(decoded)) fuzz::fail("decoded component is not UTF-8", input, decoded);
    if (valid_utf8(input) && json::decode_component(percent_encoded(input)) != input)
        fuzz::fail("percent-encoded text does not decode back", input, percent_encoded(input));

    check_parsers(input);
    bool negative = false;
    if (const auto digits = digits_of(input, false, negative); digits && digits->size() <= 4 && input[0] != '+') {
        const int year = std::stoi(std::string(*digits));
        const auto decoded_year = json::decode_query_message<Filter>("id=x&year=" + std::string(input));
        if (decoded_year.has_value() != (year >= 1))
            fuzz::fail("a four-digit year is judged wrongly", input,
                       decoded_year ? std::to_string(decoded_year->year.value_or(0)) : decoded_year.error());
    }
    return 0;
}
