/*
 * Cuts query texts into pairs, decodes and checks their values, and builds small lists of texts
 * for SQL and reports. A query is cut at '&' by for_each_piece, each name and value goes through
 * decode_component_into, and DecodedQuery packs the results into one buffer that its iterator
 * reads back. The packing in append and the reading in read must agree byte for byte. The map and
 * company lookups use the same cutting and decoding, so they see the same names. Scalar parsers
 * return message texts, which reject_query can turn into a 400 refusal.
 */
#include "json/query.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/encoding.hpp"
#include "json/output.hpp"

namespace json {
namespace {

constexpr std::string_view empty_integer = "cannot parse integer from empty string";
constexpr std::string_view invalid_digit = "invalid digit found in string";
constexpr std::string_view too_large = "number too large to fit in target type";
constexpr std::string_view too_small = "number too small to fit in target type";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

template <class F>
void for_each_piece(std::string_view query, F&& f) {
    // Empty pieces are passed on too, so callers skip them: "a=1&&b" gives "a=1", "" and "b", and
    // an empty query gives one empty piece.
    std::size_t start = 0;
    while (true) {
        std::size_t end = query.find('&', start);
        const bool last = end == std::string_view::npos;
        if (last) end = query.size();
        f(query.substr(start, end - start));
        // Must come before the step: after the last piece, end + 1 would lie past the text and the
        // next substr would throw.
        if (last) return;
        start = end + 1;
    }
}

}  // namespace

// The value is quoted and escaped as JSON, with the replace handler because nlohmann's default one
// throws on invalid UTF-8. The key is inserted as it is.
std::string query_date_refusal(std::string_view key, std::string_view value) {
    return "invalid value: string " +
           nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           " for `" + std::string(key) + "`, expected a date YYYY-MM-DD";
}

Rejection reject_query(std::string_view message) {
    Rejection rejection;
    rejection.kind = Rejection::Kind::Query;
    rejection.status = 400;
    rejection.text.reserve(query_rejection_prefix.size() + message.size());
    rejection.text.append(query_rejection_prefix);
    rejection.text.append(message);
    return rejection;
}

Rejection reject_query(detail::QueryFailure failure) {
    // Passing the message picks the string_view overload, so the prefix and status are set in one
    // place; the refusal, which may be null, is then moved across.
    Rejection rejection = reject_query(failure.message);
    rejection.refusal = std::move(failure.refusal);
    return rejection;
}

std::string_view query_text(std::string_view target) noexcept {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return {};
    // Later question marks stay in the text: "/a?x=1?y" gives "x=1?y". The result views `target`.
    return target.substr(mark + 1);
}

// Percent decoding comes before the UTF-8 repair, because "%C3%A9" is plain ASCII until decoded
// and only then forms one two-byte character, while "%FF" only then shows as invalid. `raw` must
// not view into `out`, which is cleared first.
void decode_component_into(std::string& out, std::string_view raw) {
    out.clear();
    if (raw.find_first_of("+%") == std::string_view::npos) {
        append_lossy_utf8(out, raw);
        return;
    }
    // '+' is a space, and "%2B" a literal plus.
    append_lossy_utf8(out, core::percent_decode(raw, core::PlusSign::means_space));
}

std::string decode_component(std::string_view raw) {
    std::string out;
    decode_component_into(out, raw);
    return out;
}

std::vector<RawPair> split_query(std::string_view query) {
    std::vector<RawPair> pairs;
    for_each_piece(query, [&](std::string_view piece) {
        if (piece.empty()) return;
        // Only the first '=' cuts: "a=b=c" gives the name "a" and the value "b=c".
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            pairs.push_back({piece, {}});
        else
            pairs.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
    });
    return pairs;
}

std::expected<bool, std::string> parse_query_flag(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::unexpected(std::string("provided string was not `true` or `false`"));
}

std::expected<std::int64_t, std::string> parse_query_signed(std::string_view text, std::int64_t min, std::int64_t max) {
    if (text.empty()) return std::unexpected(std::string(empty_integer));
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        // A sign alone counts as a bad digit, not as empty input.
        if (digits.empty()) return std::unexpected(std::string(invalid_digit));
    }
    // Accumulates toward the sign so that the smallest value is reachable; the first
    // offending character, read left to right, decides the message.
    std::int64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return std::unexpected(std::string(invalid_digit));
        const int d = c - '0';
        if (negative) {
            // Tests before multiplying, so the product cannot overflow. With min -128 and value
            // -12, digit 8 gives -120 / 10 = -12 and passes, while digit 9 gives -119 / 10 = -11,
            // rounded toward zero, and is refused. This needs min at -9 or lower, as the integer
            // widths give.
            if (value < (min + d) / 10) return std::unexpected(std::string(too_small));
            value = value * 10 - d;
        } else {
            // The mirror test, for max at 9 or higher: with max 127 and value 12, digit 7 allows
            // up to 12 and passes, digit 8 allows up to 11 and is refused.
            if (value > (max - d) / 10) return std::unexpected(std::string(too_large));
            value = value * 10 + d;
        }
    }
    return value;
}

std::expected<std::uint64_t, std::string> parse_query_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::unexpected(std::string(empty_integer));
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::unexpected(std::string(invalid_digit));
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return std::unexpected(std::string(invalid_digit));
        const auto d = static_cast<std::uint64_t>(c - '0');
        // `max` must be at least 9, or max - d would wrap around. For 255, value 25 passes with
        // digit 5 (250 / 10 = 25) and fails with digit 6 (249 / 10 = 24).
        if (value > (max - d) / 10) return std::unexpected(std::string(too_large));
        value = value * 10 + d;
    }
    return value;
}

namespace {

// Lengths are written in seven-bit groups, low group first, the high bit set on all but the last:
// a name or value under 128 bytes costs one byte more than its text.
void append_length(std::string& out, std::size_t length) {
    while (length >= 0x80) {
        // 300 is written as 0xAC (low group 44 plus the high bit) and then 0x02; read_length gets
        // back 44 + (2 << 7) = 300.
        out.push_back(static_cast<char>(0x80 | (length & 0x7F)));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
}

// Moves `at` past the length bytes, leaving it on the first byte of the text they measure.
std::size_t read_length(std::string_view bytes, std::size_t& at) {
    std::size_t length = 0;
    for (unsigned shift = 0; at < bytes.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return length;
}

}  // namespace

DecodedQuery::const_iterator::const_iterator(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {
    // Reads the pair at once, so that dereferencing merely returns the stored views.
    read();
}

void DecodedQuery::const_iterator::read() {
    if (at_ >= bytes_.size()) {
        // Keeps the end position fixed: a further step stays here with an empty pair.
        next_ = at_;
        pair_ = {};
        return;
    }
    // A local cursor does the reading, because at_ must remain the start of the pair: equality
    // compares it. The pair a=1 takes four bytes (1, 'a', 1, '1'), so from 0 next_ becomes 4.
    std::size_t at = at_;
    const std::size_t name_length = read_length(bytes_, at);
    pair_.name = bytes_.substr(at, name_length);
    at += name_length;
    const std::size_t value_length = read_length(bytes_, at);
    pair_.value = bytes_.substr(at, value_length);
    next_ = at + value_length;
}

DecodedQuery::const_iterator& DecodedQuery::const_iterator::operator++() {
    at_ = next_;
    read();
    return *this;
}

DecodedQuery::const_iterator DecodedQuery::const_iterator::operator++(int) {
    const_iterator before = *this;
    ++*this;
    return before;
}

// Appending may move the buffer, so iterators and pairs obtained earlier must not be used
// afterwards.
void DecodedQuery::append(std::string_view name, std::string_view value) {
    append_length(bytes_, name.size());
    bytes_.append(name);
    append_length(bytes_, value.size());
    bytes_.append(value);
    ++count_;
}

DecodedQuery decode_query_pairs(std::string_view query) {
    DecodedQuery pairs;
    // Decoding never lengthens a valid piece, and a length byte takes the place of its '=' or '&':
    // one and a half times the text holds every pair unless bytes must become U+FFFD.
    pairs.reserve(query.size() + query.size() / 2);
    std::string name;
    std::string value;
    for_each_piece(query, [&](std::string_view piece) {
        if (piece.empty()) return;
        const std::size_t eq = piece.find('=');
        decode_component_into(name, piece.substr(0, eq));
        // Without this, a piece with no '=' would keep the value of the pair before it.
        value.clear();
        if (eq != std::string_view::npos) decode_component_into(value, piece.substr(eq + 1));
        pairs.append(name, value);
    });
    return pairs;
}

std::vector<std::string> query_company_ids(const DecodedQuery& pairs) {
    std::vector<std::string> values;
    for (const auto pair : pairs) {
        if (pair.name == "company_id") values.emplace_back(pair.value);
    }
    return values;
}

QueryMap decode_query_map_text(std::string_view query) {
    QueryMap map;
    // The temporary DecodedQuery is the range itself, so it lives until the loop ends; names and
    // values are copied out of it before then.
    for (const auto pair : decode_query_pairs(query))
        map.insert_or_assign(std::string(pair.name), std::string(pair.value));
    return map;
}

QueryMap decode_query_map(std::string_view target) { return decode_query_map_text(query_text(target)); }

std::vector<std::string> query_company_ids(std::string_view query) {
    std::vector<std::string> values;
    std::string name;
    for_each_piece(query, [&](std::string_view piece) {
        if (piece.empty()) return;
        const std::size_t eq = piece.find('=');
        // Comparing the decoded name means that "company%5Fid=7" counts as well. Values are
        // decoded only for matching names.
        decode_component_into(name, piece.substr(0, eq));
        if (name != "company_id") return;
        values.push_back(eq == std::string_view::npos ? std::string() : decode_component(piece.substr(eq + 1)));
    });
    return values;
}

std::vector<std::string> sql_placeholders(std::size_t first, std::size_t last) {
    std::vector<std::string> out;
    // Also keeps the size computed below from wrapping around.
    if (last < first) return out;
    out.reserve(last - first + 1);
    for (std::size_t i = first;; ++i) {
        std::string marker(1, '?');
        marker.append(std::to_string(i));
        out.push_back(std::move(marker));
        // Leaving on equality, not on i <= last, ends the loop even when last is the largest
        // size_t.
        if (i == last) break;
    }
    return out;
}

namespace {

// The name between `quote` characters, each `quote` inside doubled so that no name can end
// the quoted form early.
std::string quote_with(std::string_view name, char quote) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(quote);
    for (const char c : name) {
        // The name a"b quoted with '"' becomes "a""b".
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

}  // namespace

std::vector<std::string> quote_identifiers(std::span<const std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(quote_with(name, '"'));
    return out;
}

std::vector<std::string> quote_identifiers(std::span<const std::string_view> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto name : names) out.push_back(quote_with(name, '"'));
    return out;
}

std::vector<std::string> quote_table_pairs(std::span<const std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        // Each form doubles only its own quote character: it's gives 'it''s', "it's".
        std::string pair = quote_with(name, '\'');
        pair.append(", ");
        pair.append(quote_with(name, '"'));
        out.push_back(std::move(pair));
    }
    return out;
}

std::vector<std::string> format_table_counts(std::span<const std::pair<std::string, std::uint64_t>> counts) {
    std::vector<std::string> out;
    out.reserve(counts.size());
    for (const auto& [table, count] : counts) {
        std::string text = table;
        text.push_back(':');
        text.append(std::to_string(count));
        out.push_back(std::move(text));
    }
    return out;
}

std::vector<std::string> missing_numbers(std::string_view prefix, std::uint16_t pad_width, std::int64_t lowest,
                                         std::int64_t highest, const std::vector<std::int64_t>& used,
                                         std::size_t limit) {
    std::vector<std::string> out;
    // A zero limit must be caught here, since the limit is otherwise tested only after a text is
    // added.
    if (limit == 0 || lowest > highest) return out;
    // Duplicates in `used` collapse, and numbers outside the range have no effect.
    const std::unordered_set<std::int64_t> taken(used.begin(), used.end());
    for (std::int64_t n = lowest;; ++n) {
        if (!taken.contains(n)) {
            std::string digits = std::to_string(n);
            std::string text(prefix);
            // A negative number keeps its sign in front of the padding zeros.
            std::string_view magnitude = digits;
            if (n < 0) {
                text.push_back('-');
                magnitude.remove_prefix(1);
            }
            // The width includes the sign: with pad_width 4, 42 becomes 0042 and -7 becomes -007.
            // Testing pad_width > 0 keeps the subtraction from wrapping. Longer numbers are never
            // cut.
            const std::size_t width = n < 0 && pad_width > 0 ? pad_width - 1u : pad_width;
            if (magnitude.size() < width) text.append(width - magnitude.size(), '0');
            text.append(magnitude);
            out.push_back(std::move(text));
            if (out.size() == limit) break;
        }
        // Stops at the highest number without stepping past the integer range.
        if (n == highest) break;
    }
    return out;
}

namespace {

template <class J>
std::vector<std::string> texts_of(const J& items) {
    std::vector<std::string> out;
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        const auto found = item.find("text");
        // The type test comes first because get<std::string> throws on any other type, so a number
        // under "text" is skipped, not converted.
        if (found == item.end() || !found->is_string()) continue;
        out.push_back(found->template get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<std::string> collect_texts(const nlohmann::ordered_json& items) { return texts_of(items); }
std::vector<std::string> collect_texts(const nlohmann::json& items) { return texts_of(items); }

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z alone, whatever the locale; all other bytes, those of non-ASCII letters
        // included, must match exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool is_blob_type(std::string_view type) noexcept { return equals_ascii_ignoring_case(type, "blob"); }

}  // namespace json
