#pragma once
// The description tables of records, enumerations and tagged variants, and the bounds on integer
// members: what a type's `describe(json::Tag<T>)` returns (the shape is set out in record.hpp).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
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
#include "json/reader.hpp"

namespace json {

// The lookup key of a description: `describe(Tag<T>)` is found by argument-dependent lookup.
template <class T>
struct Tag {};

// A member of an update record that tells "not given", "given as null" and "given" apart.
template <class T>
class Tristate {
public:
    enum class State : std::uint8_t { Absent, Null, Value };

    constexpr Tristate() = default;
    // Given with a value.
    constexpr Tristate(T value) : state_(State::Value), value_(std::move(value)) {}  // NOLINT
    // Given as null (clear the stored value).
    [[nodiscard]] static constexpr Tristate null() {
        Tristate t;
        t.state_ = State::Null;
        return t;
    }

    [[nodiscard]] constexpr State state() const noexcept { return state_; }
    [[nodiscard]] constexpr bool is_absent() const noexcept { return state_ == State::Absent; }
    [[nodiscard]] constexpr bool is_null() const noexcept { return state_ == State::Null; }
    [[nodiscard]] constexpr bool has_value() const noexcept { return state_ == State::Value; }
    // The value; only meaningful when has_value().
    [[nodiscard]] constexpr const T& value() const noexcept { return value_; }
    [[nodiscard]] constexpr T& value() noexcept { return value_; }
    // nullopt unless given with a value.
    [[nodiscard]] std::optional<T> as_optional() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }
    friend bool operator==(const Tristate&, const Tristate&) = default;

private:
    State state_ = State::Absent;
    T value_{};
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_tristate : std::false_type {};
template <class T>
struct is_tristate<Tristate<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class>
inline constexpr bool dependent_false = false;
}  // namespace detail

// The answer to an amount text that does not read as a decimal, worded by the field's handler
// from the text as written (Member::refused_as).
using DecimalRefusal = core::DomainError (*)(std::string_view written);

// Why a text is no decimal: core::Decimal::parse's reason ("Invalid decimal: ..."), for the
// refusals that quote it; empty for a text that reads.
[[nodiscard]] inline std::string decimal_reason(std::string_view written) {
    auto parsed = core::Decimal::parse(written);
    return parsed ? std::string() : std::move(parsed.error());
}

namespace detail {
// The text form a decimal member is read through when it has its own refusal.
template <class M>
struct written_form {
    using type = void;
};
template <>
struct written_form<core::Decimal> {
    using type = std::string;
};
template <>
struct written_form<std::optional<core::Decimal>> {
    using type = std::optional<std::string>;
};
template <>
struct written_form<Tristate<core::Decimal>> {
    using type = Tristate<std::string>;
};
template <class M>
inline constexpr bool refusable = !std::is_void_v<typename written_form<M>::type>;
}  // namespace detail

enum class Presence : std::uint8_t { Required, Optional, ThreeState, Defaulted };

struct NoDefault {};
struct ValueInitDefault {};
template <class V>
struct ConstantDefault {
    V value;
};
template <class M>
struct FunctionDefault {
    M (*make)();
};

// One member of a record's table (see the comment at the top).
template <class R, class M, class D = NoDefault>
struct Member {
    using record_type = R;
    using value_type = M;
    using default_type = D;

    std::string_view key;
    M R::*pointer;
    Presence presence;
    bool omissible_in_array;
    D default_source;
    // Results leave the key out while the (optional) member is empty, instead of writing null.
    bool left_out_when_absent = false;
    // The handler's own refusal of a decimal member's text; null: the decoder's message.
    DecimalRefusal refusal = nullptr;
    // For the API reference: what the member means where its name and form do not say it (the
    // texts a text member takes, what a flag does, a default set at run time). Decoding ignores it.
    std::string_view doc = {};

    // The same member, allowed to be left off the end of the array form (default: none).
    [[nodiscard]] constexpr Member omissible() const {
        Member copy = *this;
        copy.omissible_in_array = true;
        return copy;
    }
    // The same optional member, its key left out of encoded results while it is empty;
    // decoding is unchanged.
    [[nodiscard]] constexpr Member left_out_of_results_when_absent() const {
        static_assert(detail::is_optional<M>::value, "only an optional member can be left out");
        Member copy = *this;
        copy.left_out_when_absent = true;
        return copy;
    }
    // The same decimal member read from a text, as a text member is (any other value is refused
    // as it would be there), by core::Decimal::parse; a text that does not read answers the
    // request with `refuse(text)`, the refusal its handler gave while the member was text.
    [[nodiscard]] constexpr Member refused_as(DecimalRefusal refuse) const {
        static_assert(detail::refusable<M>, "only a decimal member reads through its text");
        Member copy = *this;
        copy.refusal = refuse;
        return copy;
    }
    // The same member with its note for the API reference; decoding and encoding are unchanged.
    [[nodiscard]] constexpr Member noted(std::string_view text) const {
        Member copy = *this;
        copy.doc = text;
        return copy;
    }
    [[nodiscard]] constexpr const M& get(const R& record) const { return record.*pointer; }

    // The value an absent member settles to (nullopt / absent / the default); required members
    // have none and must not call this.
    [[nodiscard]] M make_default() const {
        if constexpr (std::is_same_v<D, ValueInitDefault> || std::is_same_v<D, NoDefault>) {
            return M{};
        } else if constexpr (std::is_same_v<D, FunctionDefault<M>>) {
            return default_source.make();
        } else {
            return M(default_source.value);
        }
    }
};

// Required: absent gives "missing field `key`"; null goes to the value form.
template <class R, class M>
[[nodiscard]] constexpr Member<R, M> required(std::string_view key, M R::*pointer) {
    return {key, pointer, Presence::Required, false, {}, false};
}
// Optional (M = std::optional<T>): absent or null gives nullopt. In the array form the element
// must be present unless `.omissible()`.
template <class R, class M>
[[nodiscard]] constexpr Member<R, M> optional(std::string_view key, M R::*pointer) {
    static_assert(detail::is_optional<M>::value, "an optional member must be a std::optional");
    return {key, pointer, Presence::Optional, false, {}, false};
}
// Three-state (M = json::Tristate<T>): absent gives Absent, null gives Null (in the array form:
// Absent), a value gives it.
template <class R, class M>
[[nodiscard]] constexpr Member<R, M> tristate(std::string_view key, M R::*pointer) {
    static_assert(detail::is_tristate<M>::value, "a three-state member must be a json::Tristate");
    return {key, pointer, Presence::ThreeState, false, {}, false};
}
// Defaulted to the value-initialised M (0, false, empty text or list, nullopt).
template <class R, class M>
[[nodiscard]] constexpr Member<R, M, ValueInitDefault> defaulted(std::string_view key, M R::*pointer) {
    return {key, pointer, Presence::Defaulted, true, {}, false};
}
// Defaulted to a literal constant converted to M ("default", 15, true, 20.0, an enum value).
template <class R, class M, class V>
[[nodiscard]] constexpr Member<R, M, ConstantDefault<V>> defaulted(std::string_view key, M R::*pointer, V value) {
    static_assert(std::is_constructible_v<M, V>, "the default must convert to the member type");
    return {key, pointer, Presence::Defaulted, true, {value}, false};
}
// Defaulted to the result of `make`, called for each record that lacks the member.
template <class R, class M>
[[nodiscard]] constexpr Member<R, M, FunctionDefault<M>> defaulted_by(std::string_view key, M R::*pointer,
                                                                      M (*make)()) {
    return {key, pointer, Presence::Defaulted, true, {make}, false};
}

// A new empty JSON object, for "defaults to an empty object" members.
[[nodiscard]] inline nlohmann::ordered_json empty_object() { return nlohmann::ordered_json::object(); }

// The description of a record: its name (as in "struct Name") and its members in order.
template <class R, class... Ms>
struct RecordDescription {
    using record_type = R;
    static constexpr std::size_t size = sizeof...(Ms);
    std::string_view name;
    std::tuple<Ms...> members;
};

template <class R, class... Ms>
[[nodiscard]] constexpr RecordDescription<R, Ms...> record(std::string_view name, Ms... members) {
    static_assert((std::is_same_v<typename Ms::record_type, R> && ...), "members of another record");
    return {name, {members...}};
}

// The description of an enumeration read and written by name; names in declaration order.
template <class E, std::size_t N>
struct EnumerationDescription {
    using enum_type = E;
    static constexpr std::size_t size = N;
    std::string_view name;
    std::array<std::string_view, N> names;
    std::array<E, N> values;

    // The name of a value, or nullopt for a value not in the table.
    [[nodiscard]] constexpr std::optional<std::string_view> name_of(E value) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (values[i] == value) return names[i];
        }
        return std::nullopt;
    }
    // The value of an exact name (case counts), or nullopt.
    [[nodiscard]] constexpr std::optional<E> parse(std::string_view text) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] == text) return values[i];
        }
        return std::nullopt;
    }
};

template <class E, std::size_t N>
[[nodiscard]] constexpr EnumerationDescription<E, N> enumeration(std::string_view name,
                                                                 const std::pair<std::string_view, E> (&variants)[N]) {
    EnumerationDescription<E, N> d{name, {}, {}};
    for (std::size_t i = 0; i < N; ++i) {
        d.names[i] = variants[i].first;
        d.values[i] = variants[i].second;
    }
    return d;
}

// One alternative of a tagged variant: a described record A and the tag text that names it.
template <class A>
struct Alternative {
    using alternative_type = A;
    std::string_view tag_text;
};

template <class A>
[[nodiscard]] constexpr Alternative<A> alternative(std::string_view tag_text) {
    return {tag_text};
}

// The description of an internally tagged variant type T whose member `pointer` holds a
// std::variant of the alternatives, in the same order.
template <class T, class V, class... As>
struct TaggedDescription {
    using tagged_type = T;
    using variant_type = V;
    static constexpr std::size_t size = sizeof...(As);
    std::string_view name;
    std::string_view tag_key;
    V T::*pointer;
    std::tuple<Alternative<As>...> alternatives;

    [[nodiscard]] constexpr std::array<std::string_view, sizeof...(As)> tag_texts() const {
        return std::apply([](const auto&... a) { return std::array<std::string_view, sizeof...(As)>{a.tag_text...}; },
                          alternatives);
    }
};

template <class T, class V, class... As>
[[nodiscard]] constexpr TaggedDescription<T, V, As...> tagged(std::string_view name, std::string_view tag_key,
                                                              V T::*pointer, Alternative<As>... alternatives) {
    static_assert(std::is_same_v<V, std::variant<As...>>, "alternatives must follow the variant's order");
    return {name, tag_key, pointer, {alternatives...}};
}

namespace detail {
template <class D>
struct is_record_description : std::false_type {};
template <class R, class... Ms>
struct is_record_description<RecordDescription<R, Ms...>> : std::true_type {};
template <class D>
struct is_enumeration_description : std::false_type {};
template <class E, std::size_t N>
struct is_enumeration_description<EnumerationDescription<E, N>> : std::true_type {};
template <class D>
struct is_tagged_description : std::false_type {};
template <class T, class V, class... As>
struct is_tagged_description<TaggedDescription<T, V, As...>> : std::true_type {};
}  // namespace detail

template <class T>
concept Described = requires {
    describe(Tag<T>{});
};

// The description of T (a record, enumeration or tagged variant).
template <Described T>
inline constexpr auto description = describe(Tag<T>{});

template <class T>
concept RecordType =
    Described<T> && detail::is_record_description<std::remove_cvref_t<decltype(describe(Tag<T>{}))>>::value;
template <class T>
concept EnumerationType =
    Described<T> && detail::is_enumeration_description<std::remove_cvref_t<decltype(describe(Tag<T>{}))>>::value;
template <class T>
concept TaggedType =
    Described<T> && detail::is_tagged_description<std::remove_cvref_t<decltype(describe(Tag<T>{}))>>::value;

// Calls f(member) for each member of record R in declaration order.
template <RecordType R, class F>
constexpr void for_each_member(F&& f) {
    std::apply([&](const auto&... m) { (f(m), ...); }, description<R>.members);
}

// "struct Name"; never fails.
template <RecordType R>
[[nodiscard]] std::string record_expected_text() {
    return "struct " + std::string(description<R>.name);
}

// "struct Name with N elements" (" element" for one member); never fails.
[[nodiscard]] std::string length_text(std::string_view struct_text, std::size_t count);

// The range a decoded integer must lie in, chosen by the member's key whatever record holds it:
// a year ("year", "fiscal_year" and every key ending in "_year") has four digits, 1 to 9999, and
// a period number ("period", "period_number" and every key ending in "_period") lies within what
// the books hold, 0 to 255. Years and periods reach the system in many query and body records;
// bounded here, no loop over years or periods ever meets one near the end of its integer type.
struct IntegerBound {
    std::int64_t min = 0;  // never negative
    std::int64_t max = 0;
    std::string_view expected;  // the expected part of the refusal
};
inline constexpr IntegerBound year_bound{1, 9999, "a year from 1 to 9999"};
inline constexpr IntegerBound period_bound{0, 255, "a period number from 0 to 255"};

// Returns the bound of an integer member with this key, nullopt for a key without one. Pure.
[[nodiscard]] constexpr std::optional<IntegerBound> bound_of_key(std::string_view key) noexcept {
    if (key == "year" || key.ends_with("_year")) return year_bound;
    if (key == "period" || key == "period_number" || key.ends_with("_period")) return period_bound;
    return std::nullopt;
}

namespace detail {
template <class M>
struct bounded_integer {
    using type = void;
};
template <std::integral T>
requires(!std::is_same_v<T, bool>) struct bounded_integer<T> {
    using type = T;
};
template <std::integral T>
struct bounded_integer<std::optional<T>> : bounded_integer<T> {};
template <std::integral T>
struct bounded_integer<Tristate<T>> : bounded_integer<T> {};
}  // namespace detail

// Returns the refusal of a decoded member value outside the bound of its key, "invalid value:
// integer `N`, expected <bound>", or nullopt when it lies within (or has no bound, or no value).
template <class M>
[[nodiscard]] std::optional<Error> refuse_out_of_bound(std::optional<IntegerBound> bound, const M& value) {
    using T = typename detail::bounded_integer<M>::type;
    if constexpr (std::is_void_v<T>) {
        return std::nullopt;
    } else {
        if (!bound) return std::nullopt;
        T number{};
        if constexpr (detail::is_optional<M>::value) {
            if (!value) return std::nullopt;
            number = *value;
        } else if constexpr (detail::is_tristate<M>::value) {
            if (!value.has_value()) return std::nullopt;
            number = value.value();
        } else {
            number = value;
        }
        Unexpected found;
        if constexpr (std::is_signed_v<T>) {
            if (number >= bound->min && number <= bound->max) return std::nullopt;
            found.kind = number < 0 ? Unexpected::Kind::Signed : Unexpected::Kind::Unsigned;
            found.signed_value = number;
            found.unsigned_value = static_cast<std::uint64_t>(number);
        } else {
            const auto wide = static_cast<std::uint64_t>(number);
            if (wide >= static_cast<std::uint64_t>(bound->min) && wide <= static_cast<std::uint64_t>(bound->max))
                return std::nullopt;
            found.kind = Unexpected::Kind::Unsigned;
            found.unsigned_value = wide;
        }
        return invalid_value(found, bound->expected);
    }
}

}  // namespace json
