#pragma once
// Encoding of typed results, driven by the same member tables that decode request bodies
// (record.hpp): a record is described once and both directions follow its description. The text
// form writes a record through one table of member writers per record; the walk over the
// members is compiled once for all of them (encode.cpp).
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

// What a member's writer put in the text after the member's key.
enum class Written : std::uint8_t {
    Value,  // the value
    Empty,  // nothing: an empty std::optional, written null or left out by the member's rule
    Absent  // nothing: a json::Tristate not given, whose key is left out
};

// One member of a record as the writer of its objects takes it; the record is handed to `write`
// untyped, so the walk over the members, their keys and separators and what is left out are
// compiled once for every record (encode.cpp), and a record adds only one small function per
// member, which passes the member to the writer of its type.
struct MemberWriting {
    std::string_view key;
    // Printable ASCII without quote or backslash: the key reads the same quoted as written
    // through append_string, and goes out with its quotes in one write.
    bool plain_key = false;
    bool left_out_when_absent = false;
    Written (*write)(std::string& out, const void* record) = nullptr;
};

// A record's members for the writer of its objects.
struct RecordWriting {
    const MemberWriting* members = nullptr;
    std::size_t count = 0;
};

// The writers compiled once for every record (encode.cpp).
// Writes the members of `record` that are written, each led by `separator` ('{' before the
// first member of an object, ',' after that), which then becomes ','.
void write_members(std::string& out, const void* record, const RecordWriting& writing, char& separator);
// Closes an object whose members went out with write_members: "{}" when none was written.
void close_object(std::string& out, char separator);
// Writes a record as an object in member order.
void write_record(std::string& out, const void* record, const RecordWriting& writing);
// Writes `count` items, `stride` bytes apart from `first`, as a list, each by `write`.
void write_items(std::string& out, const void* first, std::size_t count, std::size_t stride,
                 void (*write)(std::string& out, const void* item));
// Writes a tagged variant's object: the tag key and text first, then the alternative's members.
void write_tagged(std::string& out, std::string_view tag_key, std::string_view tag, const void* alternative,
                  const RecordWriting& writing);

template <class T>
void write_value(std::string& out, const T& value);

template <class T>
void write_item(std::string& out, const void* item) {
    write_value(out, *static_cast<const T*>(item));
}

// Writes a member's value; an empty optional and an absent three-state value are left to the
// walk over the members, which knows the member's rule for them.
template <class M>
Written write_field(std::string& out, const M& value) {
    if constexpr (is_optional<M>::value) {
        if (!value) return Written::Empty;
        write_value(out, *value);
    } else if constexpr (is_tristate<M>::value) {
        if (value.is_absent()) return Written::Absent;
        write_value(out, value);
    } else {
        write_value(out, value);
    }
    return Written::Value;
}

template <RecordType R, std::size_t I>
Written write_member_of(std::string& out, const void* record) {
    static constexpr auto pointer = std::get<I>(description<R>.members).pointer;
    return write_field(out, static_cast<const R*>(record)->*pointer);
}

constexpr bool plain_key(std::string_view key) {
    for (char c : key) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

template <RecordType R, std::size_t... Is>
constexpr std::array<MemberWriting, sizeof...(Is)> member_writings_of(std::index_sequence<Is...>) {
    return {MemberWriting{std::get<Is>(description<R>.members).key, plain_key(std::get<Is>(description<R>.members).key),
                          std::get<Is>(description<R>.members).left_out_when_absent, &write_member_of<R, Is>}...};
}

// The member writings of record R in member order.
template <RecordType R>
inline constexpr auto member_writings =
    member_writings_of<R>(std::make_index_sequence<std::remove_cvref_t<decltype(description<R>)>::size>{});

template <RecordType R>
inline constexpr RecordWriting record_writing{member_writings<R>.data(), member_writings<R>.size()};

// The tag texts of tagged variant T, and the writings of its alternatives in the same order.
template <TaggedType T>
inline constexpr auto tag_texts = description<T>.tag_texts();
template <class V>
struct AlternativeWritings;
template <class... As>
struct AlternativeWritings<std::variant<As...>> {
    static constexpr std::array<const RecordWriting*, sizeof...(As)> table{&record_writing<As>...};
};

template <class... As>
const void* active_alternative(const std::variant<As...>& variant) {
    const void* at = nullptr;
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        static_cast<void>(((variant.index() == Is ? (at = std::get_if<Is>(&variant), true) : false) || ...));
    }
    (std::index_sequence_for<As...>{});
    return at;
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
        using Item = typename T::value_type;
        if constexpr (std::is_same_v<Item, bool>) {
            // A list of flags holds no items to point at.
            append_char(out, '[');
            bool first = true;
            for (const bool item : value) {
                if (!first) append_char(out, ',');
                first = false;
                write_value(out, item);
            }
            append_char(out, ']');
        } else {
            write_items(out, value.data(), value.size(), sizeof(Item), &write_item<Item>);
        }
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
        write_record(out, &value, record_writing<T>);
    } else if constexpr (is_joined<T>::value) {
        char separator = '{';
        write_members(out, &value.first, record_writing<std::remove_cvref_t<decltype(value.first)>>, separator);
        write_members(out, &value.second, record_writing<std::remove_cvref_t<decltype(value.second)>>, separator);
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
        using Variant = typename std::remove_cvref_t<decltype(desc)>::variant_type;
        const auto& variant = value.*desc.pointer;
        write_tagged(out, desc.tag_key, tag_texts<T>[variant.index()], active_alternative(variant),
                     *AlternativeWritings<Variant>::table[variant.index()]);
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
