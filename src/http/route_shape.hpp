#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"

// What a route takes, read off its handler's parameter types when the route is declared: the
// query record, the body (a JSON record, a multipart upload or the raw bytes) and every record
// they name, member by member. Only the API reference reads it; the server never does, so a
// route stores just a pointer to the function that builds it.
namespace api {

// One member of a described record as a caller writes it.
struct MemberShape {
    std::string key;
    std::string form;      // "text", "integer", "list of LineBody", ...
    std::string presence;  // "required", "optional", "optional, null clears", "defaulted"
    std::string note;      // the member's doc note and its fixed default, when it has them
};

// A described record: its name and members in declaration order; for an enumeration or a tagged
// variant `note` says which texts it takes and `members` is empty.
struct RecordShape {
    std::string name;
    std::string note;
    std::vector<MemberShape> members;
    std::vector<std::string> values;  // an enumeration's texts, in declaration order
};

// What one route takes.
struct RouteShape {
    std::optional<std::string> query;  // the query record's name
    std::optional<std::string> body;   // the JSON body's form, "multipart upload" or "raw bytes"
    std::vector<RecordShape> records;  // every record named above, each once, in first-use order
};

namespace shape_detail {

[[nodiscard]] inline bool known(const RouteShape& shape, std::string_view name) {
    for (const auto& record : shape.records) {
        if (record.name == name) return true;
    }
    return false;
}

template <class T>
std::string form_of(RouteShape& shape);

// The default a Defaulted member takes, as a caller would write it; empty when it is made at
// run time or is no plain value. `source_at` points at the member's default source (a D).
template <class M, class D>
std::string default_text(const void* source_at) {
    if constexpr (std::is_same_v<D, json::ValueInitDefault>) {
        if constexpr (std::is_same_v<M, bool>)
            return "false";
        else if constexpr (std::is_integral_v<M>)
            return "0";
        else
            return {};
    } else {
        const D& source = *static_cast<const D*>(source_at);
        using V = std::remove_cvref_t<decltype(source.value)>;
        if constexpr (std::is_same_v<V, bool>) {
            return source.value ? "true" : "false";
        } else if constexpr (std::is_integral_v<V>) {
            return std::to_string(source.value);
        } else if constexpr (std::is_convertible_v<V, std::string_view>) {
            return "\"" + std::string(std::string_view(source.value)) + "\"";
        } else if constexpr (json::EnumerationType<V>) {
            auto name = json::description<V>.name_of(source.value);
            return name ? "\"" + std::string(*name) + "\"" : std::string();
        } else {
            return {};
        }
    }
}

using DefaultText = std::string (*)(const void* source);
// The default text of a member whose default is a plain value; null for one without a default or
// whose default is made at run time. One per value and default type, shared by every record.
template <class M, class D>
inline constexpr DefaultText default_text_of = nullptr;
template <class M>
inline constexpr DefaultText default_text_of<M, json::ValueInitDefault> = &default_text<M, json::ValueInitDefault>;
template <class M, class V>
inline constexpr DefaultText default_text_of<M, json::ConstantDefault<V>> = &default_text<M, json::ConstantDefault<V>>;

// What one member of a record tells the API reference, read off its table entry.
struct MemberFacts {
    std::string_view key;
    json::Presence presence;
    std::string_view doc;
    std::string (*form)(RouteShape& shape);  // form_of the member's type
    DefaultText default_text;                // null: no fixed default
    const void* default_source;
};

// Appends a record's member: its form (filing the records it names into `shape` first), its
// presence and its note (the doc note, then its fixed default).
void add_member(RouteShape& shape, std::vector<MemberShape>& members, const MemberFacts& facts);

template <class T>
void add_record(RouteShape& shape) {
    constexpr auto& d = json::description<T>;
    const std::string name(d.name);
    if (known(shape, name)) return;
    // Filed before its members are read, so a record that names itself ends the walk.
    shape.records.push_back(RecordShape{name, {}, {}, {}});
    const std::size_t at = shape.records.size() - 1;
    if constexpr (json::RecordType<T>) {
        std::vector<MemberShape> members;
        json::for_each_member<T>([&](const auto& member) {
            using Member = std::remove_cvref_t<decltype(member)>;
            using M = typename Member::value_type;
            add_member(shape, members,
                       MemberFacts{member.key, member.presence, member.doc, &form_of<M>,
                                   default_text_of<M, typename Member::default_type>, &member.default_source});
        });
        shape.records[at].members = std::move(members);
    } else if constexpr (json::EnumerationType<T>) {
        std::string note = "one of";
        for (std::size_t i = 0; i < d.names.size(); ++i) {
            note += (i == 0 ? " \"" : ", \"") + std::string(d.names[i]) + "\"";
            shape.records[at].values.emplace_back(d.names[i]);
        }
        shape.records[at].note = note;
    } else {
        std::string note = "an object whose `" + std::string(d.tag_key) + "` names one of";
        std::vector<std::string> parts;
        std::apply(
            [&](const auto&... alternative) {
                ((parts.push_back(
                     "\"" + std::string(alternative.tag_text) + "\" (" +
                     form_of<typename std::remove_cvref_t<decltype(alternative)>::alternative_type>(shape) + ")")),
                 ...);
            },
            d.alternatives);
        for (std::size_t i = 0; i < parts.size(); ++i) note += (i == 0 ? " " : ", ") + parts[i];
        shape.records[at].note = note;
    }
}

template <class T>
std::string form_of(RouteShape& shape) {
    if constexpr (std::is_same_v<T, std::string>) {
        return "text";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "flag";
    } else if constexpr (std::is_integral_v<T>) {
        return "integer";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, core::Decimal>) {
        return "decimal";
    } else if constexpr (std::is_same_v<T, core::Date>) {
        return "date";
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return "any JSON";
    } else if constexpr (json::detail::is_optional<T>::value) {
        return form_of<typename T::value_type>(shape);
    } else if constexpr (json::detail::is_tristate<T>::value) {
        return form_of<std::remove_cvref_t<decltype(std::declval<const T&>().value())>>(shape);
    } else if constexpr (json::detail::is_vector<T>::value) {
        return "list of " + form_of<typename T::value_type>(shape);
    } else if constexpr (json::detail::is_pair<T>::value) {
        return "pair of " + form_of<typename T::first_type>(shape) + " and " + form_of<typename T::second_type>(shape);
    } else if constexpr (json::Described<T>) {
        add_record<T>(shape);
        return std::string(json::description<T>.name);
    } else if constexpr (json::detail::is_joined<T>::value) {
        // One object: the first record's members, then the second's.
        using First = std::remove_cvref_t<decltype(std::declval<const T&>().first)>;
        using Second = std::remove_cvref_t<decltype(std::declval<const T&>().second)>;
        const std::string first = form_of<First>(shape);
        return "JSON `" + first + "` followed by the members of `" + form_of<Second>(shape) + "`";
    } else {
        return "JSON";
    }
}

}  // namespace shape_detail

}  // namespace api
