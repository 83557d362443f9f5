#pragma once
// Decoding machinery. Everything here is used by decode.hpp; the templates record the failing
// path through the reader and leave every failure placed except the decoders' own messages,
// which the nearest enclosing list or record places after its closing check.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/reader.hpp"
#include "json/record_description.hpp"

namespace json {

namespace detail {

// Scalar forms (decode.cpp). Each skips white space, reads one value and fails placed.
[[nodiscard]] Result<std::string> read_text(Reader& reader);
// read_text into an existing string, whose buffer is reused.
[[nodiscard]] Result<void> read_text_into(Reader& reader, std::string& out);
[[nodiscard]] Result<bool> read_flag(Reader& reader);
[[nodiscard]] Result<NumberLiteral> read_integer(Reader& reader, std::int64_t min, std::uint64_t max,
                                                 std::string_view expected);
[[nodiscard]] Result<double> read_float(Reader& reader);
[[nodiscard]] Result<core::Decimal> read_decimal(Reader& reader);
// core::Decimal::parse of a member's text; one that does not read fails with refuse(written).
[[nodiscard]] Result<core::Decimal> decimal_as_written(std::string_view written, DecimalRefusal refuse);
[[nodiscard]] Result<core::Date> read_date(Reader& reader);
// The date a member's text names, by the rule read_date reads a JSON string with (and a query's
// date value too): the forms core::Date::parse_text takes, with a year from 1 to 9999.
[[nodiscard]] Result<core::Date> date_of_text(std::string_view text);
[[nodiscard]] Result<nlohmann::ordered_json> read_any(Reader& reader, const PathNode& at);
// Reads "null" after white space when it stands there: true when null was read, false when
// something else stands there (nothing consumed); "expected ident" for a misspelt null.
[[nodiscard]] Result<bool> read_null(Reader& reader);
// The same forms over buffered content (no position, no path).
[[nodiscard]] Result<std::string> text_from(const Buffered& value);
[[nodiscard]] Result<bool> flag_from(const Buffered& value);
[[nodiscard]] Result<NumberLiteral> integer_from(const Buffered& value, std::int64_t min, std::uint64_t max,
                                                 std::string_view expected);
[[nodiscard]] Result<double> float_from(const Buffered& value);
[[nodiscard]] Result<core::Decimal> decimal_from(const Buffered& value);
[[nodiscard]] Result<core::Date> date_from(const Buffered& value);
[[nodiscard]] nlohmann::ordered_json any_from(const Buffered& value);

// Enumerations and tags by name (decode.cpp).
[[nodiscard]] Result<std::size_t> read_enumeration_index(Reader& reader, const PathNode& at,
                                                         const std::string_view* names, std::size_t count);
[[nodiscard]] Result<std::size_t> enumeration_index_from(const Buffered& value, const std::string_view* names,
                                                         std::size_t count);
// Captures a tagged object or array: the index of the tag's variant and the rest (a map of the
// other entries, or the sequence of the elements after the tag).
[[nodiscard]] Result<std::pair<std::size_t, Buffered>> capture_tagged(Reader& reader, const PathNode& at,
                                                                      std::string_view expected,
                                                                      std::string_view tag_key,
                                                                      const std::string_view* names, std::size_t count);

template <class T>
Result<T> read_form(Reader& reader, const PathNode& at);
template <class T>
Result<T> from_buffered(const Buffered& value);
template <RecordType R>
Result<R> read_record(Reader& reader, const PathNode& at);
template <RecordType R>
Result<void> read_record_into(Reader& reader, const PathNode& at, R& out);
template <RecordType R>
Result<R> record_from_buffered(const Buffered& value, std::string_view struct_text);
template <EnumerationType E>
Result<E> read_enumeration(Reader& reader, const PathNode& at);
template <EnumerationType E>
Result<E> enumeration_from_buffered(const Buffered& value);
template <TaggedType T>
Result<T> read_tagged(Reader& reader, const PathNode& at);
template <TaggedType T>
Result<T> tagged_from_buffered(const Buffered& value);

// Reads a value of T at `at`, recording the path of a failure there (or deeper).
template <class T>
Result<T> read_value(Reader& reader, const PathNode& at) {
    Result<T> value = read_form<T>(reader, at);
    if (!value) reader.record(at);
    return value;
}

// The decimal form M of a member's text as written (refusable members only).
template <class M>
Result<M> from_written(typename written_form<M>::type written, DecimalRefusal refuse) {
    if constexpr (is_optional<M>::value) {
        if (!written) return M{};
        auto value = decimal_as_written(*written, refuse);
        if (!value) return std::unexpected(std::move(value.error()));
        return M{*value};
    } else if constexpr (is_tristate<M>::value) {
        if (written.is_null()) return M::null();
        if (written.is_absent()) return M{};
        auto value = decimal_as_written(written.value(), refuse);
        if (!value) return std::unexpected(std::move(value.error()));
        return M{*value};
    } else {
        return decimal_as_written(written, refuse);
    }
}

// read_value of a member: through its text when the member carries its own refusal.
template <class Mem>
Result<typename Mem::value_type> read_member_value(Reader& reader, const PathNode& at, const Mem& member) {
    using M = typename Mem::value_type;
    if constexpr (refusable<M>) {
        if (member.refusal) {
            auto written = read_value<typename written_form<M>::type>(reader, at);
            if (!written) return std::unexpected(std::move(written.error()));
            auto value = from_written<M>(std::move(*written), member.refusal);
            if (!value) reader.record(at);
            return value;
        }
    }
    return read_value<M>(reader, at);
}

// The forms read_into builds in place: records and texts; every other form is read by value.
template <class T>
inline constexpr bool read_in_place = RecordType<T> || std::is_same_v<T, std::string>;

// read_value into an existing value-initialised `slot`: a record is built where it stands and a
// text fills the buffer already there, so a body of many records is not moved layer by layer.
// On failure the path is recorded and `slot` holds a partial value the caller discards.
template <class T>
Result<void> read_into(Reader& reader, const PathNode& at, T& slot) {
    Result<void> done;
    if constexpr (RecordType<T>) {
        done = read_record_into<T>(reader, at, slot);
    } else if constexpr (std::is_same_v<T, std::string>) {
        done = read_text_into(reader, slot);
    } else {
        Result<T> value = read_form<T>(reader, at);
        if (value)
            slot = std::move(*value);
        else
            done = std::unexpected(std::move(value.error()));
    }
    if (!done) reader.record(at);
    return done;
}

template <class T>
constexpr std::int64_t integer_min() {
    if constexpr (std::is_signed_v<T>)
        return static_cast<std::int64_t>(std::numeric_limits<T>::min());
    else
        return 0;
}
template <class T>
constexpr std::uint64_t integer_max() {
    return static_cast<std::uint64_t>(std::numeric_limits<T>::max());
}
template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    // The only 64-bit unsigned width the system reads is the platform's size.
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "usize";
    else
        static_assert(dependent_false<T>, "unsupported integer width");
}
template <class T>
T integer_value(const NumberLiteral& n) {
    if (n.kind == NumberLiteral::Kind::Signed) return static_cast<T>(n.signed_value);
    return static_cast<T>(n.unsigned_value);
}

inline constexpr std::string_view tuple_text = "a tuple of size 2";

template <class T>
Result<T> read_list(Reader& reader, const PathNode& at) {
    using Item = typename T::value_type;
    auto peek = reader.peek_significant();
    if (!peek) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*peek != '[') return std::unexpected(reader.peek_invalid_type("a sequence"));
    if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
    reader.bump();
    Result<T> result{T{}};
    bool first = true;
    for (std::uint64_t i = 0;; ++i) {
        auto more = reader.next_element(first);
        if (!more) {
            result = std::unexpected(more.error());
            break;
        }
        if (!*more) break;
        if constexpr (read_in_place<Item>) {
            T& items = *result;
            items.emplace_back();
            if (auto done = read_into<Item>(reader, at.element(i), items.back()); !done) {
                result = std::unexpected(std::move(done.error()));
                break;
            }
        } else {
            auto item = read_value<Item>(reader, at.element(i));
            if (!item) {
                result = std::unexpected(item.error());
                break;
            }
            result->push_back(std::move(*item));
        }
    }
    reader.leave();
    auto end = reader.end_seq();
    if (result && !end) result = std::unexpected(end.error());
    if (!result) reader.fix(result.error());
    return result;
}

template <class T>
Result<T> read_pair(Reader& reader, const PathNode& at) {
    using A = typename T::first_type;
    using B = typename T::second_type;
    auto peek = reader.peek_significant();
    if (!peek) return std::unexpected(reader.peek_error(Code::EofValue));
    if (*peek != '[') return std::unexpected(reader.peek_invalid_type(tuple_text));
    if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
    reader.bump();
    Result<T> result{T{}};
    bool first = true;
    auto element = [&]<class X>(std::uint64_t i, X& slot) -> bool {
        auto more = reader.next_element(first);
        if (!more) {
            result = std::unexpected(more.error());
            return false;
        }
        if (!*more) {
            result = std::unexpected(Error::invalid_length(i, tuple_text));
            return false;
        }
        auto item = read_value<X>(reader, at.element(i));
        if (!item) {
            result = std::unexpected(item.error());
            return false;
        }
        slot = std::move(*item);
        return true;
    };
    A a{};
    B b{};
    if (element(0, a) && element(1, b)) *result = T{std::move(a), std::move(b)};
    reader.leave();
    auto end = reader.end_seq();
    if (result && !end) result = std::unexpected(end.error());
    if (!result) reader.fix(result.error());
    return result;
}

template <class T>
Result<T> read_form(Reader& reader, const PathNode& at) {
    if constexpr (is_optional<T>::value) {
        auto null = read_null(reader);
        if (!null) return std::unexpected(null.error());
        if (*null) return T{};
        auto inner = read_form<typename T::value_type>(reader, at);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (is_tristate<T>::value) {
        auto null = read_null(reader);
        if (!null) return std::unexpected(null.error());
        if (*null) return T::null();
        auto inner = read_form<std::remove_cvref_t<decltype(std::declval<T&>().value())>>(reader, at);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_text(reader);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_flag(reader);
    } else if constexpr (std::is_integral_v<T>) {
        // Most integers in a body are small and plain: those skip the general number reader.
        if (reader.peek_significant()) {
            std::uint64_t plain = 0;
            if (reader.take_plain_unsigned(integer_max<T>(), plain)) return static_cast<T>(plain);
        }
        auto n = read_integer(reader, integer_min<T>(), integer_max<T>(), integer_name<T>());
        if (!n) return std::unexpected(n.error());
        return integer_value<T>(*n);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_float(reader);
    } else if constexpr (std::is_same_v<T, core::Decimal>) {
        return read_decimal(reader);
    } else if constexpr (std::is_same_v<T, core::Date>) {
        return read_date(reader);
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return read_any(reader, at);
    } else if constexpr (is_vector<T>::value) {
        return read_list<T>(reader, at);
    } else if constexpr (is_pair<T>::value) {
        return read_pair<T>(reader, at);
    } else if constexpr (RecordType<T>) {
        return read_record<T>(reader, at);
    } else if constexpr (EnumerationType<T>) {
        return read_enumeration<T>(reader, at);
    } else if constexpr (TaggedType<T>) {
        return read_tagged<T>(reader, at);
    } else {
        static_assert(dependent_false<T>, "no JSON value form for this type: describe it");
    }
}

template <class T>
Result<T> from_buffered(const Buffered& value) {
    if constexpr (is_optional<T>::value) {
        if (value.kind == Buffered::Kind::Null) return T{};
        auto inner = from_buffered<typename T::value_type>(value);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (is_tristate<T>::value) {
        if (value.kind == Buffered::Kind::Null) return T::null();
        auto inner = from_buffered<std::remove_cvref_t<decltype(std::declval<T&>().value())>>(value);
        if (!inner) return std::unexpected(inner.error());
        return T{std::move(*inner)};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return text_from(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return flag_from(value);
    } else if constexpr (std::is_integral_v<T>) {
        auto n = integer_from(value, integer_min<T>(), integer_max<T>(), integer_name<T>());
        if (!n) return std::unexpected(n.error());
        return integer_value<T>(*n);
    } else if constexpr (std::is_same_v<T, double>) {
        return float_from(value);
    } else if constexpr (std::is_same_v<T, core::Decimal>) {
        return decimal_from(value);
    } else if constexpr (std::is_same_v<T, core::Date>) {
        return date_from(value);
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return any_from(value);
    } else if constexpr (is_vector<T>::value || is_pair<T>::value) {
        constexpr bool pair = is_pair<T>::value;
        if (value.kind != Buffered::Kind::Sequence) {
            return std::unexpected(invalid_type(value.unexpected(), pair ? tuple_text : "a sequence"));
        }
        if constexpr (pair) {
            if (value.items.size() < 2) return std::unexpected(Error::invalid_length(value.items.size(), tuple_text));
            if (value.items.size() > 2) {
                return std::unexpected(Error::invalid_length(value.items.size(), "2 elements in sequence"));
            }
            auto a = from_buffered<typename T::first_type>(value.items[0]);
            if (!a) return std::unexpected(a.error());
            auto b = from_buffered<typename T::second_type>(value.items[1]);
            if (!b) return std::unexpected(b.error());
            return T{std::move(*a), std::move(*b)};
        } else {
            T out;
            for (const auto& item : value.items) {
                auto v = from_buffered<typename T::value_type>(item);
                if (!v) return std::unexpected(v.error());
                out.push_back(std::move(*v));
            }
            return out;
        }
    } else if constexpr (RecordType<T>) {
        return record_from_buffered<T>(value, record_expected_text<T>());
    } else if constexpr (EnumerationType<T>) {
        return enumeration_from_buffered<T>(value);
    } else if constexpr (TaggedType<T>) {
        return tagged_from_buffered<T>(value);
    } else {
        static_assert(dependent_false<T>, "no JSON value form for this type: describe it");
    }
}

// The slots of one object reading: an unset state per member distinct from every value.
template <class D>
struct Slots;
template <class R, class... Ms>
struct Slots<RecordDescription<R, Ms...>> {
    using type = std::tuple<std::optional<typename Ms::value_type>...>;
};

template <std::size_t N, class F, std::size_t... Is>
constexpr bool dispatch_index(std::size_t i, F&& f, std::index_sequence<Is...>) {
    return ((i == Is ? (f.template operator()<Is>(), true) : false) || ...);
}
// Calls f.template operator()<I>() for the runtime index i < N.
template <std::size_t N, class F>
constexpr void with_index(std::size_t i, F&& f) {
    dispatch_index<N>(i, std::forward<F>(f), std::make_index_sequence<N>{});
}

// The keys of record R in member order.
template <RecordType R>
inline constexpr auto member_keys = std::apply(
    [](const auto&... m) { return std::array<std::string_view, sizeof...(m)>{m.key...}; }, description<R>.members);

// True when every key of R can be matched against the raw bytes of a body (Reader::take_key):
// no quote, backslash or control byte.
template <RecordType R>
constexpr bool plain_keys() {
    for (std::string_view key : member_keys<R>) {
        for (char c : key) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
        }
    }
    return true;
}

// Index of the member whose key equals `key` (length first, then bytes), or size for none.
template <RecordType R>
std::size_t match_key(std::string_view key) {
    constexpr auto& keys = member_keys<R>;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].size() == key.size() && keys[i] == key) return i;
    }
    return keys.size();
}

// Settles absent members in declaration order and builds the record; the first absent
// required member fails.
template <RecordType R, class S>
Result<R> settle(S& slots) {
    constexpr auto& desc = description<R>;
    R out{};
    std::optional<Error> error;
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        (([&] {
             if (error) return;
             const auto& member = std::get<Is>(desc.members);
             auto& slot = std::get<Is>(slots);
             if (slot) {
                 out.*member.pointer = std::move(*slot);
             } else if (member.presence == Presence::Required) {
                 error = Error::missing_field(member.key);
             } else {
                 out.*member.pointer = member.make_default();
             }
         }()),
         ...);
    }
    (std::make_index_sequence<std::tuple_size_v<S>>{});
    if (error) return std::unexpected(std::move(*error));
    return out;
}

// An element of the array form: a three-state member's null element means "not given", the
// same as an element left off the end (only the object form can say "given as null").
template <class M>
M positional_value(M value) {
    if constexpr (is_tristate<M>::value) {
        if (value.is_null()) return M{};
    }
    return value;
}

// One member of a record as the readers of its object and array forms take it; the record is
// handed to its functions untyped, so those readers are compiled once for every record and only
// the two small functions per member are made per record.
struct MemberReading {
    std::string_view key;
    bool required = false;
    bool omissible_in_array = false;
    // Reads the member's value at `at` into the record, recording the path of a failure: the
    // object form builds records and texts in place, the array form reads every value whole and
    // keeps a three-state null as absent (positional_value). An integer outside its key's bound
    // is refused.
    Result<void> (*read)(Reader& reader, const PathNode& at, void* record, bool positional) = nullptr;
    // Stores the value the member settles to when it is absent (Member::make_default).
    void (*settle_default)(void* record) = nullptr;
};

// A record's members for the readers of its forms (decode.cpp).
struct RecordReading {
    std::string_view name;  // as described: "struct <name>" in the refusals
    const MemberReading* members = nullptr;
    std::size_t count = 0;
};

// The record dispatch of read_record_into over a record's member readings (decode.cpp): the
// object form, the array form, or an invalid type naming "struct <name>". `out` is the record.
[[nodiscard]] Result<void> read_record_reading(Reader& reader, const PathNode& at, const RecordReading& record,
                                               void* out);

template <RecordType R, std::size_t I>
Result<void> read_member_of(Reader& reader, const PathNode& at, void* record, bool positional) {
    const auto& member = std::get<I>(description<R>.members);
    using M = typename std::remove_cvref_t<decltype(member)>::value_type;
    R& out = *static_cast<R*>(record);
    if constexpr (read_in_place<M>) {
        // Values go straight into the record: a body of many records is mostly member moves,
        // and holding each value first doubled them.
        if (!positional) return read_into<M>(reader, at, out.*member.pointer);
    }
    auto value = read_member_value(reader, at, member);
    if (!value) return std::unexpected(std::move(value.error()));
    static constexpr auto bound = bound_of_key(std::get<I>(description<R>.members).key);
    if (auto refused = refuse_out_of_bound(bound, *value)) {
        reader.record(at);
        return std::unexpected(std::move(*refused));
    }
    if (positional)
        out.*member.pointer = positional_value(std::move(*value));
    else
        out.*member.pointer = std::move(*value);
    return {};
}

template <RecordType R, std::size_t I>
void settle_member_default(void* record) {
    const auto& member = std::get<I>(description<R>.members);
    static_cast<R*>(record)->*member.pointer = member.make_default();
}

template <RecordType R, std::size_t... Is>
constexpr std::array<MemberReading, sizeof...(Is)> member_readings_of(std::index_sequence<Is...>) {
    return {MemberReading{std::get<Is>(description<R>.members).key,
                          std::get<Is>(description<R>.members).presence == Presence::Required,
                          std::get<Is>(description<R>.members).omissible_in_array, &read_member_of<R, Is>,
                          &settle_member_default<R, Is>}...};
}

// The member readings of record R in member order.
template <RecordType R>
inline constexpr auto member_readings =
    member_readings_of<R>(std::make_index_sequence<std::remove_cvref_t<decltype(description<R>)>::size>{});

// The record dispatch: object, array, or an invalid type naming "struct R".
template <RecordType R>
Result<void> read_record_into(Reader& reader, const PathNode& at, R& out) {
    // Bodies mostly send the members in table order, so the key after the last one read is
    // tried first, byte for byte against the input, before a key is decoded and looked up.
    static_assert(plain_keys<R>(), "member keys are matched against raw body bytes");
    constexpr auto& members = member_readings<R>;
    return read_record_reading(reader, at, RecordReading{description<R>.name, members.data(), members.size()}, &out);
}

template <RecordType R>
Result<R> read_record(Reader& reader, const PathNode& at) {
    Result<R> result{std::in_place};
    if (auto done = read_record_into<R>(reader, at, *result); !done) return std::unexpected(std::move(done.error()));
    return result;
}

// from_buffered of a member: through its text when the member carries its own refusal.
template <class Mem>
Result<typename Mem::value_type> member_from_buffered(const Buffered& value, const Mem& member) {
    using M = typename Mem::value_type;
    if constexpr (refusable<M>) {
        if (member.refusal) {
            auto written = from_buffered<typename written_form<M>::type>(value);
            if (!written) return std::unexpected(std::move(written.error()));
            return from_written<M>(std::move(*written), member.refusal);
        }
    }
    return from_buffered<M>(value);
}

// A record read from buffered content: a map by key, a sequence by position.
template <RecordType R>
Result<R> record_from_buffered(const Buffered& value, std::string_view struct_text) {
    constexpr auto& desc = description<R>;
    using Desc = std::remove_cvref_t<decltype(desc)>;
    constexpr std::size_t count = Desc::size;
    typename Slots<Desc>::type slots;
    if (value.kind == Buffered::Kind::Map) {
        for (const auto& [key, item] : value.entries) {
            const std::size_t index = match_key<R>(key);
            if (index == count) continue;
            std::optional<Error> error;
            with_index<count>(index, [&]<std::size_t I>() {
                auto& slot = std::get<I>(slots);
                const auto& member = std::get<I>(desc.members);
                if (slot) {
                    error = Error::duplicate_field(member.key);
                    return;
                }
                auto v = member_from_buffered(item, member);
                if (!v) {
                    error = std::move(v.error());
                    return;
                }
                static constexpr auto bound = bound_of_key(std::get<I>(description<R>.members).key);
                if (auto refused = refuse_out_of_bound(bound, *v)) {
                    error = std::move(*refused);
                    return;
                }
                slot = std::move(*v);
            });
            if (error) return std::unexpected(std::move(*error));
        }
        return settle<R>(slots);
    }
    if (value.kind == Buffered::Kind::Sequence) {
        std::optional<Error> error;
        std::size_t consumed = 0;
        [&]<std::size_t... Is>(std::index_sequence<Is...>) {
            (([&] {
                 if (error) return;
                 const auto& member = std::get<Is>(desc.members);
                 if (Is >= value.items.size()) {
                     if (member.omissible_in_array) {
                         std::get<Is>(slots) = member.make_default();
                     } else {
                         error = Error::invalid_length(value.items.size(), length_text(struct_text, count));
                     }
                     return;
                 }
                 auto v = member_from_buffered(value.items[Is], member);
                 if (!v) {
                     error = std::move(v.error());
                     return;
                 }
                 static constexpr auto bound = bound_of_key(std::get<Is>(description<R>.members).key);
                 if (auto refused = refuse_out_of_bound(bound, *v)) {
                     error = std::move(*refused);
                     return;
                 }
                 std::get<Is>(slots) = positional_value(std::move(*v));
                 ++consumed;
             }()),
             ...);
        }
        (std::make_index_sequence<count>{});
        if (error) return std::unexpected(std::move(*error));
        if (value.items.size() > consumed) {
            // More elements than members: the count of all of them, and of those taken.
            std::string taken = consumed == 1 ? std::string("1 element in sequence")
                                              : std::to_string(consumed) + " elements in sequence";
            return std::unexpected(Error::invalid_length(value.items.size(), taken));
        }
        return settle<R>(slots);
    }
    return std::unexpected(invalid_type(value.unexpected(), struct_text));
}

}  // namespace detail
}  // namespace json
