#pragma once
// Query strings. A route's query record is described with the member tables of record.hpp
// (`describe(json::Tag<Q>)`), with these value kinds: std::string (text, never refused), bool
// (flag, exactly "true" or "false"), std::uint8_t / std::uint32_t / std::int32_t / std::int64_t
// (integers of that width), core::Date (a day as a body's date members take it, "YYYY-MM-DD";
// a value that names no day is refused, naming the member and that form), core::Decimal with its
// field's own refusal (`.refused_as`: a text that does not read answers as the field's handler
// words it), each plain (`json::required`),
// std::optional (`json::optional`: absent is none) or defaulted (`json::defaulted...`). The
// decoder then gives the record or the plain-text 400 refusal "Failed to deserialize query
// string: " + message.
//
// Rules, in order: the query text is what follows the first '?'; it is cut at every '&' (empty
// pieces skipped); a piece's name ends at its first '='; names and values are decoded ('+' to
// space, then %XX, then invalid UTF-8 to U+FFFD); a name selects the field of exactly that
// name or is ignored; a second pair for a field is refused before its value is read; values
// that do not fit their kind are refused with the kind's message, and years and period numbers
// outside their bound (json::bound_of_key) likewise; at the end the first missing required
// field (declaration order) is refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/decode.hpp"
#include "json/record.hpp"

namespace json {

// The prefix of every query refusal's text.
inline constexpr std::string_view query_rejection_prefix = "Failed to deserialize query string: ";

// Returns the 400 plain-text refusal of a query whose decoding failed with `message`.
[[nodiscard]] Rejection reject_query(std::string_view message);

// Returns the query text of a request target: what follows its first '?', empty without one.
[[nodiscard]] std::string_view query_text(std::string_view target) noexcept;

// Returns a decoded name or value: '+' to space, then %XX (two hex digits) to that byte (a '%'
// not followed by two hex digits stays), then invalid UTF-8 to U+FFFD. Never fails.
[[nodiscard]] std::string decode_component(std::string_view raw);
// As decode_component, into `out` (cleared first); reuses its storage.
void decode_component_into(std::string& out, std::string_view raw);

// One raw pair of a query text: views into the text, not decoded.
struct RawPair {
    std::string_view name;
    std::string_view value;
};
// Returns the non-empty '&'-pieces of a query text cut at their first '=' (a piece without '='
// has an empty value); views into `query`. Never fails.
[[nodiscard]] std::vector<RawPair> split_query(std::string_view query);

// The refusal message of a date member's value that names no day: "invalid value: string
// \"<value>\" for `<key>`, expected a date YYYY-MM-DD".
[[nodiscard]] std::string query_date_refusal(std::string_view key, std::string_view value);

// Value kinds: each returns the value or the refusal message of its kind.
// Flag: exactly "true" or "false"; else "provided string was not `true` or `false`".
[[nodiscard]] std::expected<bool, std::string> parse_query_flag(std::string_view text);
// Signed integer within [min, max]: optional '+'/'-', then decimal digits.
[[nodiscard]] std::expected<std::int64_t, std::string> parse_query_signed(std::string_view text, std::int64_t min,
                                                                          std::int64_t max);
// Unsigned integer up to max: optional '+', then decimal digits ('-' is an invalid digit).
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_query_unsigned(std::string_view text, std::uint64_t max);

// One decoded pair of a query text: views into the DecodedQuery that holds it.
struct DecodedPair {
    std::string_view name;
    std::string_view value;
};
// The decoded pairs of a query text in order: its non-empty '&'-pieces cut at their first '='
// (none: empty value), names and values decoded as decode_component does. A request's query is
// decoded into this once; the record decoder and the company check read it. All pairs share one
// buffer (each name and value after its length), so that many short pairs cost about what their
// text does, not a string or two each. Read-only once built: safe to read from several threads.
class DecodedQuery {
public:
    // Walks the pairs in order; each step reads the next pair's lengths from the buffer.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = DecodedPair;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = DecodedPair;

        const_iterator() = default;
        // The pair at this position.
        [[nodiscard]] DecodedPair operator*() const { return pair_; }
        // Moves to the next pair.
        const_iterator& operator++();
        // As above, returning the position before the step.
        const_iterator operator++(int);
        // Same position in the same buffer.
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        friend class DecodedQuery;
        const_iterator(std::string_view bytes, std::size_t at);
        void read();

        std::string_view bytes_;
        std::size_t at_ = 0;
        std::size_t next_ = 0;
        DecodedPair pair_;
    };

    // No pairs.
    DecodedQuery() = default;

    // Adds a pair at the end.
    void append(std::string_view name, std::string_view value);
    // Makes room for about `bytes` bytes of names and values.
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }

    // The first pair.
    [[nodiscard]] const_iterator begin() const { return {bytes_, 0}; }
    // Past the last pair.
    [[nodiscard]] const_iterator end() const { return {bytes_, bytes_.size()}; }
    // Number of pairs.
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    // True when there is no pair.
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    // Bytes held for the pairs (for measuring).
    [[nodiscard]] std::size_t held_bytes() const noexcept { return bytes_.capacity(); }

private:
    std::string bytes_;
    std::size_t count_ = 0;
};
// Returns the decoded pairs of a query text (not a target). Never fails.
[[nodiscard]] DecodedQuery decode_query_pairs(std::string_view query);

// A free map: every decoded pair under its decoded name, the last repeat winning.
using QueryMap = std::map<std::string, std::string>;
// Returns the free map of a query text (not a target); never refused.
[[nodiscard]] QueryMap decode_query_map_text(std::string_view query);
// Returns the free map of a request target's query; never refused.
[[nodiscard]] QueryMap decode_query_map(std::string_view target);

namespace detail {

template <class T>
std::expected<T, std::string> parse_query_value(std::string_view text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(text);
    } else if constexpr (std::is_same_v<T, bool>) {
        return parse_query_flag(text);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        auto n = parse_query_signed(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!n) return std::unexpected(std::move(n.error()));
        return static_cast<T>(*n);
    } else if constexpr (std::is_integral_v<T>) {
        auto n = parse_query_unsigned(text, std::numeric_limits<T>::max());
        if (!n) return std::unexpected(std::move(n.error()));
        return static_cast<T>(*n);
    } else {
        static_assert(dependent_false<T>, "no query value kind for this type");
    }
}

template <class M>
struct query_kind {
    using type = M;
};
template <class T>
struct query_kind<std::optional<T>> {
    using type = T;
};

}  // namespace detail

namespace detail {
// The failure of a query record: the refusal message (without prefix), and the field's own
// refusal of a decimal member whose text does not read (Member::refused_as).
struct QueryFailure {
    std::string message;
    std::shared_ptr<const core::DomainError> refusal = nullptr;
};

// Reads one query value into the member's type: a refusable decimal member through its text.
template <class Mem>
std::expected<typename Mem::value_type, QueryFailure> query_member_value(std::string_view value, const Mem& member) {
    using M = typename Mem::value_type;
    if constexpr (std::is_same_v<typename query_kind<M>::type, core::Date>) {
        // A date that does not read would otherwise be a report over other dates than asked.
        auto parsed = date_of_text(value);
        if (!parsed) return std::unexpected(QueryFailure{query_date_refusal(member.key, value)});
        return M(*parsed);
    } else if constexpr (refusable<M>) {
        // A query has no null: a value given is the text as written.
        auto parsed = core::Decimal::parse(value);
        if (!parsed) {
            if (!member.refusal) return std::unexpected(QueryFailure{std::move(parsed.error())});
            Error refused = Error::refused(member.refusal(value));
            return std::unexpected(QueryFailure{std::move(refused.message), std::move(refused.refusal)});
        }
        return M(*parsed);
    } else {
        auto parsed = parse_query_value<typename query_kind<M>::type>(value);
        if (!parsed) return std::unexpected(QueryFailure{std::move(parsed.error())});
        return M(std::move(*parsed));
    }
}

template <RecordType Q>
[[nodiscard]] std::expected<Q, QueryFailure> decode_query_record(const DecodedQuery& pairs);
}  // namespace detail

// Decodes the decoded pairs of a query into the query record Q. Returns the record or the
// refusal message (without prefix). Pure; thread-safe.
template <RecordType Q>
[[nodiscard]] std::expected<Q, std::string> decode_query_message(const DecodedQuery& pairs) {
    auto decoded = detail::decode_query_record<Q>(pairs);
    if (!decoded) return std::unexpected(std::move(decoded.error().message));
    return std::move(*decoded);
}

// Returns the 400 refusal of a query record's failure: the plain text, or the field's own
// refusal it carries.
[[nodiscard]] Rejection reject_query(detail::QueryFailure failure);

// The record decoder behind decode_query_message (and the decode_query entry points).
template <RecordType Q>
[[nodiscard]] std::expected<Q, detail::QueryFailure> detail::decode_query_record(const DecodedQuery& pairs) {
    constexpr auto& desc = description<Q>;
    using Desc = std::remove_cvref_t<decltype(desc)>;
    constexpr std::size_t count = Desc::size;
    static constexpr auto keys =
        std::apply([](const auto&... m) { return std::array<std::string_view, count>{m.key...}; }, desc.members);
    Q out{};
    std::array<bool, count> seen{};
    std::optional<QueryFailure> failure;

    auto fill = [&]<std::size_t... Is>(std::size_t index, std::string_view value, std::index_sequence<Is...>) {
        ((index == Is ? [&] {
             const auto& member = std::get<Is>(desc.members);
             auto parsed = query_member_value(value, member);
             if (!parsed) {
                 failure = std::move(parsed.error());
                 return;
             }
             static constexpr auto bound = bound_of_key(std::get<Is>(description<Q>.members).key);
             if (auto refused = refuse_out_of_bound(bound, *parsed)) {
                 failure = QueryFailure{std::move(refused->message)};
                 return;
             }
             out.*member.pointer = std::move(*parsed);
         }()
                       : void()),
         ...);
    };

    for (const auto& [name, value] : pairs) {
        std::size_t index = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (keys[i].size() == name.size() && keys[i] == name) {
                index = i;
                break;
            }
        }
        if (index == count) continue;  // unknown names are dropped unread
        if (seen[index]) {
            failure = QueryFailure{"duplicate field `" + std::string(name) + "`"};
            break;
        }
        fill(index, value, std::make_index_sequence<count>{});
        if (failure) break;
        seen[index] = true;
    }
    if (failure) return std::unexpected(std::move(*failure));

    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        (([&] {
             if (failure || seen[Is]) return;
             const auto& member = std::get<Is>(desc.members);
             if (member.presence == Presence::Required) {
                 failure = QueryFailure{"missing field `" + std::string(member.key) + "`"};
             } else {
                 out.*member.pointer = member.make_default();
             }
         }()),
         ...);
    }
    (std::make_index_sequence<count>{});
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

// Decodes a query text (what follows '?') into the query record Q. Returns the record or the
// refusal message (without prefix). Pure; thread-safe.
template <RecordType Q>
[[nodiscard]] std::expected<Q, std::string> decode_query_message(std::string_view query) {
    return decode_query_message<Q>(decode_query_pairs(query));
}

// Decodes the query of a request target into Q, or gives the 400 plain-text refusal. Pure.
template <RecordType Q>
[[nodiscard]] std::expected<Q, Rejection> decode_query(std::string_view target) {
    auto decoded = detail::decode_query_record<Q>(decode_query_pairs(query_text(target)));
    if (!decoded) return std::unexpected(reject_query(std::move(decoded.error())));
    return std::move(*decoded);
}

// Decodes a query text (without '?') into Q, or gives the 400 plain-text refusal. Pure.
template <RecordType Q>
[[nodiscard]] std::expected<Q, Rejection> decode_query_string(std::string_view query) {
    auto decoded = detail::decode_query_record<Q>(decode_query_pairs(query));
    if (!decoded) return std::unexpected(reject_query(std::move(decoded.error())));
    return std::move(*decoded);
}

// Decodes the decoded pairs of a query into Q, or gives the 400 plain-text refusal. Pure.
template <RecordType Q>
[[nodiscard]] std::expected<Q, Rejection> decode_query_pairs_into(const DecodedQuery& pairs) {
    auto decoded = detail::decode_query_record<Q>(pairs);
    if (!decoded) return std::unexpected(reject_query(std::move(decoded.error())));
    return std::move(*decoded);
}

// ---------------------------------------------------------------------------------------------
// The query records shared by many routes. Fields in declaration order. None holds the company:
// the route says where its company is named, and the handler reads it judged (api::Context).

struct FiscalYearQuery {
    std::int32_t fiscal_year = 0;
};
struct OptionalFiscalYearQuery {
    std::optional<std::int32_t> fiscal_year;
};
struct IdQuery {
    std::optional<std::string> id;
};
struct RequiredItemQuery {
    std::string id;
};
struct RequiredIntItemQuery {
    std::int64_t id = 0;
};
struct StatusQuery {
    std::optional<std::string> status;
};
struct YearQuery {
    std::int32_t year = 0;
};
struct OptionalYearQuery {
    std::optional<std::int32_t> year;
};

// Member tables of the shared query records.
constexpr auto describe(Tag<FiscalYearQuery>) {
    using R = FiscalYearQuery;
    return record<R>("FiscalYearQuery", required("fiscal_year", &R::fiscal_year));
}
constexpr auto describe(Tag<OptionalFiscalYearQuery>) {
    using R = OptionalFiscalYearQuery;
    return record<R>("OptionalFiscalYearQuery", optional("fiscal_year", &R::fiscal_year));
}
constexpr auto describe(Tag<IdQuery>) { return record<IdQuery>("IdQuery", optional("id", &IdQuery::id)); }
constexpr auto describe(Tag<RequiredItemQuery>) {
    using R = RequiredItemQuery;
    return record<R>("RequiredItemQuery", required("id", &R::id));
}
constexpr auto describe(Tag<RequiredIntItemQuery>) {
    using R = RequiredIntItemQuery;
    return record<R>("RequiredIntItemQuery", required("id", &R::id));
}
constexpr auto describe(Tag<StatusQuery>) {
    using R = StatusQuery;
    return record<R>("StatusQuery", optional("status", &R::status));
}
constexpr auto describe(Tag<YearQuery>) {
    using R = YearQuery;
    return record<R>("YearQuery", required("year", &R::year));
}
constexpr auto describe(Tag<OptionalYearQuery>) {
    using R = OptionalYearQuery;
    return record<R>("OptionalYearQuery", optional("year", &R::year));
}

// ---------------------------------------------------------------------------------------------
// Small list helpers shared by route modules and the authentication gate.

// The `company_id` values of a query text (what follows '?'), in order, for the gate's company
// check. Each '&'-piece (empty ones included) whose DECODED name is exactly "company_id" gives
// its DECODED value (empty kept), so the gate checks the very company that the route's query
// record will decode. Never fails.
[[nodiscard]] std::vector<std::string> query_company_ids(std::string_view query);
// The same over a query decoded once.
[[nodiscard]] std::vector<std::string> query_company_ids(const DecodedQuery& pairs);

// "?first" .. "?last" (positions of SQL parameter markers); empty when last < first.
[[nodiscard]] std::vector<std::string> sql_placeholders(std::size_t first, std::size_t last);
// Each name as an SQL identifier in double quotes (embedded double quotes doubled). Never fails.
[[nodiscard]] std::vector<std::string> quote_identifiers(std::span<const std::string> names);
// As above, for borrowed names.
[[nodiscard]] std::vector<std::string> quote_identifiers(std::span<const std::string_view> names);
// Per column name N: 'N', "N" (a text key, then the identifier), each quote doubled inside.
[[nodiscard]] std::vector<std::string> quote_table_pairs(std::span<const std::string> names);
// Per (table, count): "table:count". Never fails.
[[nodiscard]] std::vector<std::string> format_table_counts(
    std::span<const std::pair<std::string, std::uint64_t>> counts);
// The numbers lowest..highest missing from `used`, ascending, as prefix + zero-padded number,
// at most `limit` texts. Never fails.
[[nodiscard]] std::vector<std::string> missing_numbers(std::string_view prefix, std::uint16_t pad_width,
                                                       std::int64_t lowest, std::int64_t highest,
                                                       const std::vector<std::int64_t>& used, std::size_t limit);
// The JSON strings under "text" of the object elements of an array, in order; other elements
// are skipped. Never fails.
[[nodiscard]] std::vector<std::string> collect_texts(const nlohmann::ordered_json& items);
[[nodiscard]] std::vector<std::string> collect_texts(const nlohmann::json& items);
// True when `type` is exactly four characters equal to "blob" ignoring ASCII case.
[[nodiscard]] bool is_blob_type(std::string_view type) noexcept;
// True when `a` and `b` have the same length and equal bytes with ASCII letters folded.
[[nodiscard]] bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) noexcept;

// Pointers to the items whose `.country` passes the optional country filter (none: all; else
// same length and equal ignoring ASCII case), in input order.
template <class Item>
[[nodiscard]] std::vector<const Item*> filter_by_country(const std::vector<Item>& items,
                                                         const std::optional<std::string>& country) {
    std::vector<const Item*> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (!country || equals_ascii_ignoring_case(item.country, *country)) out.push_back(&item);
    }
    return out;
}

// The text column `column` of every row (Row::get<std::string>(column) returning an expected),
// in row order; the first row whose column cannot be read fails the whole collection with
// that row's error.
template <class Row>
[[nodiscard]] auto collect_text_column(const std::vector<Row>& rows, std::string_view column)
    -> std::expected<std::vector<std::string>,
                     typename decltype(rows.front().template get<std::string>(column))::error_type> {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        auto value = row.template get<std::string>(column);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

// The integer column `column` of every row, in row order; rows whose column does not read as
// an integer are skipped, and so is the value `skip` when given. Never fails.
template <class Row>
[[nodiscard]] std::vector<std::int64_t> collect_int_column(const std::vector<Row>& rows, std::string_view column,
                                                           std::optional<std::int64_t> skip = std::nullopt) {
    std::vector<std::int64_t> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        auto value = row.template get<std::int64_t>(column);
        if (!value) continue;
        if (skip && *value == *skip) continue;
        out.push_back(*value);
    }
    return out;
}

// The `name` column of the rows whose `type` column is not "blob" (ASCII case ignored); `type`
// is read first; the first unreadable column fails the collection with its error.
template <class Row>
[[nodiscard]] auto collect_non_blob_names(const std::vector<Row>& rows)
    -> std::expected<std::vector<std::string>,
                     typename decltype(rows.front().template get<std::string>("type"))::error_type> {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        auto type = row.template get<std::string>("type");
        if (!type) return std::unexpected(std::move(type.error()));
        if (is_blob_type(*type)) continue;
        auto name = row.template get<std::string>("name");
        if (!name) return std::unexpected(std::move(name.error()));
        out.push_back(std::move(*name));
    }
    return out;
}

}  // namespace json
