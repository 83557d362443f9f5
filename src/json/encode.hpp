#pragma once
// Encoding of typed results, driven by the same member tables that decode request bodies
// (record.hpp): a record is described once and both directions follow its description.
//
// Two forms, identical byte for byte once the tree is written out by json::dump:
//   - json::to_json(value)         the value tree (json::Value, keys in member order);
//   - json::to_json_string(value)  the compact JSON text, written straight into one buffer.
//
// Forms by type: text -> string; integers -> number; bool; double -> number, null when not
// finite; core::Decimal -> string keeping its scale; core::Date -> "YYYY-MM-DD"; a described
// enumeration -> its variant's name; a described record -> object in member order; a tagged
// variant -> object with the tag key first, then the alternative's members; std::vector ->
// array; std::pair -> two-element array; std::map<std::string, T> -> object; nlohmann values
// as they are; std::optional nested in a list or pair -> null when absent.
//
// Absent optional members: written as null, unless the member is marked
// `json::optional(...).left_out_of_results_when_absent()` (or wrapped in
// `json::left_out_when_absent(...)`), in which case the key is left out. A
// json::Tristate member is left out when absent and null when given as null.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/output.hpp"
#include "json/record.hpp"

namespace json {

// Marks an optional member (`json::optional(...)`) as left out of encoded results when absent;
// decoding is unchanged. Same as `member.left_out_of_results_when_absent()`. Never fails.
template <class R, class M, class D>
[[nodiscard]] constexpr Member<R, M, D> left_out_when_absent(Member<R, M, D> member) {
    return member.left_out_of_results_when_absent();
}

// Two records written as one object: the members of `first`, then those of `second` (their
// keys must differ); for an answer that is a record followed by a few keys of its own. Borrows
// both records, which must outlive it; encoding only.
template <RecordType A, RecordType B>
struct Joined {
    const A& first;
    const B& second;
};

// Returns the joined form of two records (see Joined); never fails.
template <RecordType A, RecordType B>
[[nodiscard]] constexpr Joined<A, B> joined(const A& first, const B& second) noexcept {
    return {first, second};
}

namespace detail {

template <class T>
struct is_joined : std::false_type {};
template <class A, class B>
struct is_joined<Joined<A, B>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

// True when the member's key is written for this record.
template <class Mem, class R>
constexpr bool member_written(const Mem& member, const R& record) {
    using M = typename Mem::value_type;
    if constexpr (is_optional<M>::value) {
        return !member.left_out_when_absent || member.get(record).has_value();
    } else if constexpr (is_tristate<M>::value) {
        return !member.get(record).is_absent();
    } else {
        return true;
    }
}

template <RecordType R>
std::size_t written_count(const R& record) {
    std::size_t n = 0;
    for_each_member<R>([&](const auto& member) { n += member_written(member, record) ? 1 : 0; });
    return n;
}

template <class T>
void write_value(std::string& out, const T& value);

// True when every key of R reads the same quoted as written through append_string: printable
// ASCII without quote or backslash.
template <RecordType R>
constexpr bool quotable_keys() {
    for (std::string_view key : member_keys<R>) {
        for (char c : key) {
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
        }
    }
    return true;
}

// The member keys of R as they stand in the text, each behind the byte before it: `,"key":`,
// made once at compile time. A member's piece goes out in one write, its first byte then set
// to the object's opening brace or the comma after the member before.
template <RecordType R>
struct QuotedKeys {
    static constexpr std::size_t count = member_keys<R>.size();
    static constexpr std::size_t length = [] {
        std::size_t n = 0;
        for (std::string_view key : member_keys<R>) n += key.size() + 4;
        return n;
    }();
    std::array<char, length> text{};
    std::array<std::size_t, count + 1> offsets{};
};

template <RecordType R>
inline constexpr QuotedKeys<R> quoted_keys = [] {
    QuotedKeys<R> keys{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < QuotedKeys<R>::count; ++i) {
        keys.offsets[i] = at;
        keys.text[at++] = ',';
        keys.text[at++] = '"';
        for (char c : member_keys<R>[i]) keys.text[at++] = c;
        keys.text[at++] = '"';
        keys.text[at++] = ':';
    }
    keys.offsets[QuotedKeys<R>::count] = at;
    return keys;
}();

// Writes member I of `record` when it is written, led by `separator` ('{' for the first member
// of an object, ',' after that), which then becomes ','.
template <RecordType R, std::size_t I>
void write_member(std::string& out, const R& record, char& separator) {
    const auto& member = std::get<I>(description<R>.members);
    if (!member_written(member, record)) return;
    if constexpr (quotable_keys<R>()) {
        constexpr auto& keys = quoted_keys<R>;
        constexpr std::size_t from = keys.offsets[I];
        constexpr std::size_t size = keys.offsets[I + 1] - from;
        const char lead = separator;
        append_with(out, size, [&](char* at) {
            std::memcpy(at, keys.text.data() + from, size);
            at[0] = lead;
        });
    } else {
        out.push_back(separator);
        append_string(out, member.key);
        out.push_back(':');
    }
    separator = ',';
    write_value(out, member.get(record));
}

// The members of `record` as written by write_member, `separator` carried across.
template <RecordType R>
void write_members(std::string& out, const R& record, char& separator) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) { (write_member<R, Is>(out, record, separator), ...); }
    (std::make_index_sequence<QuotedKeys<R>::count>{});
}

// Closes an object whose members went out with write_members: "{}" when none was written.
inline void close_object(std::string& out, char separator) {
    if (separator == '{')
        append_literal(out, "{}");
    else
        append_char(out, '}');
}

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (is_optional<T>::value) {
        if (value)
            write_value(out, *value);
        else
            append_literal(out, "null");
    } else if constexpr (is_tristate<T>::value) {
        if (value.has_value())
            write_value(out, value.value());
        else
            append_literal(out, "null");
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        append_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value)
            append_literal(out, "true");
        else
            append_literal(out, "false");
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        append_integer(out, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        append_unsigned(out, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        append_double(out, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, core::Decimal>) {
        append_decimal(out, value);
    } else if constexpr (std::is_same_v<T, core::Date>) {
        append_date(out, value);
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, nlohmann::json>) {
        dump_to(out, value);
    } else if constexpr (is_vector<T>::value) {
        append_char(out, '[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) append_char(out, ',');
            const std::size_t before = out.size();
            write_value(out, item);
            if (first && value.size() >= 8) {
                // A long list is sized once from its first element: growing a large buffer
                // step by step costs more than the writing itself.
                const std::size_t each = out.size() - before + 1;
                out.reserve(out.size() + each * (value.size() - 1) + each * value.size() / 8 + 1);
            }
            first = false;
        }
        append_char(out, ']');
    } else if constexpr (is_pair<T>::value) {
        out.push_back('[');
        write_value(out, value.first);
        out.push_back(',');
        write_value(out, value.second);
        out.push_back(']');
    } else if constexpr (is_string_map<T>::value) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, key);
            out.push_back(':');
            write_value(out, item);
        }
        out.push_back('}');
    } else if constexpr (RecordType<T>) {
        char separator = '{';
        write_members(out, value, separator);
        close_object(out, separator);
    } else if constexpr (is_joined<T>::value) {
        char separator = '{';
        write_members(out, value.first, separator);
        write_members(out, value.second, separator);
        close_object(out, separator);
    } else if constexpr (EnumerationType<T>) {
        // A value outside the table cannot come from a closed enumeration; null keeps the
        // text well-formed should a cast ever produce one.
        if (auto name = description<T>.name_of(value))
            append_string(out, *name);
        else
            append_literal(out, "null");
    } else if constexpr (TaggedType<T>) {
        constexpr auto& desc = description<T>;
        static constexpr auto tags = desc.tag_texts();
        const auto& variant = value.*desc.pointer;
        out.push_back('{');
        append_string(out, desc.tag_key);
        out.push_back(':');
        append_string(out, tags[variant.index()]);
        char separator = ',';
        std::visit([&](const auto& alternative) { write_members(out, alternative, separator); }, variant);
        out.push_back('}');
    } else {
        static_assert(dependent_false<T>, "no JSON form for this type: describe it");
    }
}

// Appends (key, value) to an object whose keys are known to be distinct, without the search
// that a keyed insert makes.
inline void push_member(Value& object, std::string_view key, Value value) {
    auto& members = object.get_ref<Value::object_t&>();
    static_cast<std::vector<std::pair<const std::string, Value>>&>(members).emplace_back(std::string(key),
                                                                                         std::move(value));
}

inline Value object_with_room(std::size_t count) {
    Value object = Value::object();
    object.get_ref<Value::object_t&>().reserve(count);
    return object;
}

inline Value array_with_room(std::size_t count) {
    Value array = Value::array();
    array.get_ref<Value::array_t&>().reserve(count);
    return array;
}

template <class T>
Value tree_value(const T& value);

template <RecordType R>
void tree_members(Value& object, const R& record) {
    for_each_member<R>([&](const auto& member) {
        if (!member_written(member, record)) return;
        push_member(object, member.key, tree_value(member.get(record)));
    });
}

template <class T>
Value tree_value(const T& value) {
    if constexpr (is_optional<T>::value) {
        return value ? tree_value(*value) : Value(nullptr);
    } else if constexpr (is_tristate<T>::value) {
        return value.has_value() ? tree_value(value.value()) : Value(nullptr);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return Value(std::string(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return Value(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        // A number keeps which kind it is: a non-negative integer is held as unsigned.
        if (value >= 0) return Value(static_cast<std::uint64_t>(value));
        return Value(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return Value(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        const double d = static_cast<double>(value);
        if (d != d || d - d != 0) return Value(nullptr);  // NaN or infinity
        return Value(d);
    } else if constexpr (std::is_same_v<T, core::Decimal>) {
        return Value(value.to_string());
    } else if constexpr (std::is_same_v<T, core::Date>) {
        return Value(value.to_string());
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return value;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return Value(value);
    } else if constexpr (is_vector<T>::value) {
        Value array = array_with_room(value.size());
        auto& items = array.get_ref<Value::array_t&>();
        for (const auto& item : value) items.push_back(tree_value(item));
        return array;
    } else if constexpr (is_pair<T>::value) {
        Value array = array_with_room(2);
        auto& items = array.get_ref<Value::array_t&>();
        items.push_back(tree_value(value.first));
        items.push_back(tree_value(value.second));
        return array;
    } else if constexpr (is_string_map<T>::value) {
        Value object = object_with_room(value.size());
        for (const auto& [key, item] : value) push_member(object, key, tree_value(item));
        return object;
    } else if constexpr (RecordType<T>) {
        Value object = object_with_room(written_count(value));
        tree_members(object, value);
        return object;
    } else if constexpr (is_joined<T>::value) {
        Value object = object_with_room(written_count(value.first) + written_count(value.second));
        tree_members(object, value.first);
        tree_members(object, value.second);
        return object;
    } else if constexpr (EnumerationType<T>) {
        if (auto name = description<T>.name_of(value)) return Value(std::string(*name));
        return Value(nullptr);
    } else if constexpr (TaggedType<T>) {
        constexpr auto& desc = description<T>;
        static constexpr auto tags = desc.tag_texts();
        const auto& variant = value.*desc.pointer;
        return std::visit(
            [&](const auto& alternative) {
                Value object = object_with_room(1 + written_count(alternative));
                push_member(object, desc.tag_key, Value(std::string(tags[variant.index()])));
                tree_members(object, alternative);
                return object;
            },
            variant);
    } else {
        static_assert(dependent_false<T>, "no JSON form for this type: describe it");
    }
}

}  // namespace detail

// Returns the value tree of `value` (an object for a record); never fails. Thread-safe.
template <class T>
[[nodiscard]] Value to_json(const T& value) {
    return detail::tree_value(value);
}

// Appends the compact JSON text of `value` to `out`; never fails. Thread-safe.
template <class T>
void append_json(std::string& out, const T& value) {
    detail::write_value(out, value);
}

// Returns the compact JSON text of `value`, equal to dump(to_json(value)); never fails.
template <class T>
[[nodiscard]] std::string to_json_string(const T& value) {
    std::string out;
    detail::write_value(out, value);
    return out;
}

// Returns the JSON string of an enumeration value's name (null for a value outside its
// table); never fails.
template <EnumerationType E>
[[nodiscard]] Value enumeration_to_json(E value) {
    return detail::tree_value(value);
}

// Returns the name of an enumeration value, or an empty view for a value outside its table.
template <EnumerationType E>
[[nodiscard]] constexpr std::string_view name_of(E value) {
    return description<E>.name_of(value).value_or(std::string_view{});
}

}  // namespace json
