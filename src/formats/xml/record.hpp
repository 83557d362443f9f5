#pragma once
// Member tables for XML: a record is described once by its binding table, and one shared field
// loop decodes any described record from the element it stands for.
//
// PUBLIC SHAPE
//
// A record type R is described by a constexpr function `describe(xml::Tag<R>)` in R's own
// namespace (found by argument-dependent lookup), returning `xml::record<R>(name, fields...)`:
//
//     struct CamtAmount {
//         std::string value;
//         std::optional<std::string> currency;
//     };
//     constexpr auto describe(xml::Tag<CamtAmount>) {
//         using R = CamtAmount;
//         return xml::record<R>("CamtAmount",
//             xml::defaulted("$text", &R::value),       // the element's own text; none: ""
//             xml::optional("@Ccy", &R::currency));      // the attribute Ccy; none: nullopt
//     }
//
// A field's name is an element's local name ("Acct"), "@" and an attribute's local name
// ("@Ccy"), or "$text" (the element's own text). `.or_named("BICFI")` binds a second element
// name to the same field; errors name the first. Presences:
//   - `required(name, ptr)`:   absent at the end tag: "missing field `name`";
//   - `optional(name, ptr)`:   M is std::optional<T>; absent: nullopt. An element carrying
//                              xsi:nil="true" (or "1"), or standing in an element that does, is
//                              skipped and leaves the field absent;
//   - `defaulted(name, ptr)`:  absent: the value-initialised M (empty text);
//   - `list(name, ptr)`:       M is std::vector<T> (or a Collector of T items, below); the
//                              elements of one run, in order; absent: the empty list. `required_list` makes absence
//                              "missing field".
// A list's elements must stand together: the name met again after another element fails with
// "duplicate field `name`", and non-blank text right after an element of the run fails with
// the invalid-type text of the item type. Any other field met twice fails with
// "duplicate field `name`". Names the table does not hold are skipped with their subtree.
//
// Value kinds T: std::string (text), std::int32_t ("i32"), std::int64_t ("i64"), std::uint8_t
// ("u8"), and described records. Text of an element is its text content; a child element inside
// it fails with "unexpected `Event::Start(child)`". An integer is an optional sign and digits
// only, in range; anything else fails with "invalid type: string \"text\", expected i32".
//
// `.checked_by(fn)` on a description adds a check run when the record is complete (for a choice
// of elements, say): `std::optional<std::string> fn(const R&)` returns the error text or nullopt.
//
// Entry: `decode_document<R>(text)` reads the first element of the document as R (its name is
// not checked) and stops after that element's end tag.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/xml/reader.hpp"

namespace xml {

// The lookup key of a description: `describe(Tag<T>)` is found by argument-dependent lookup.
template <class T>
struct Tag {};

enum class Presence : std::uint8_t { Required, Optional, Defaulted, Repeated, RepeatedRequired };

// One row of a binding table (see the comment at the top).
template <class R, class M>
struct Field {
    using record_type = R;
    using value_type = M;

    std::string_view name;
    std::string_view alias;
    M R::*pointer;
    Presence presence;

    // The same field, also filled from elements named `other`.
    [[nodiscard]] constexpr Field or_named(std::string_view other) const {
        Field copy = *this;
        copy.alias = other;
        return copy;
    }
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// A list may fill a collector of its own instead of a std::vector: a default-constructible type
// naming its item type `xml_item` and taking each item, in document order, by push_back. A reader
// can so turn each item into its result as soon as it is read, without holding them all.
template <class T>
concept Collector = requires(T collector, typename T::xml_item item) {
    collector.push_back(std::move(item));
};

namespace detail {
template <Collector T>
struct is_vector<T> : std::true_type {};
}  // namespace detail

// Required: absent gives "missing field `name`".
template <class R, class M>
[[nodiscard]] constexpr Field<R, M> required(std::string_view name, M R::*pointer) {
    return {name, {}, pointer, Presence::Required};
}
// Optional (M = std::optional<T>): absent gives nullopt.
template <class R, class M>
[[nodiscard]] constexpr Field<R, M> optional(std::string_view name, M R::*pointer) {
    static_assert(detail::is_optional<M>::value, "an optional field must be a std::optional");
    return {name, {}, pointer, Presence::Optional};
}
// Defaulted: absent gives the value-initialised M.
template <class R, class M>
[[nodiscard]] constexpr Field<R, M> defaulted(std::string_view name, M R::*pointer) {
    return {name, {}, pointer, Presence::Defaulted};
}
// A list (M = std::vector<T>): absent gives the empty list.
template <class R, class M>
[[nodiscard]] constexpr Field<R, M> list(std::string_view name, M R::*pointer) {
    static_assert(detail::is_vector<M>::value, "a list field must be a std::vector or a collector");
    return {name, {}, pointer, Presence::Repeated};
}
// A list that must have at least one element: absent gives "missing field `name`".
template <class R, class M>
[[nodiscard]] constexpr Field<R, M> required_list(std::string_view name, M R::*pointer) {
    static_assert(detail::is_vector<M>::value, "a list field must be a std::vector or a collector");
    return {name, {}, pointer, Presence::RepeatedRequired};
}

// The check of a record without one.
template <class R>
constexpr std::optional<std::string> no_check(const R&) {
    return std::nullopt;
}

// The description of a record: its name (as in "struct Name"), its fields, an optional check.
template <class R, class... Fs>
struct RecordDescription {
    using record_type = R;
    static constexpr std::size_t size = sizeof...(Fs);
    std::string_view name;
    std::tuple<Fs...> fields;
    std::optional<std::string> (*check)(const R&) = &no_check<R>;

    // The same description with a check run on every completed record.
    [[nodiscard]] constexpr RecordDescription checked_by(std::optional<std::string> (*fn)(const R&)) const {
        RecordDescription copy = *this;
        copy.check = fn;
        return copy;
    }
};

template <class R, class... Fs>
[[nodiscard]] constexpr RecordDescription<R, Fs...> record(std::string_view name, Fs... fields) {
    static_assert((std::is_same_v<typename Fs::record_type, R> && ...), "fields of another record");
    return {name, {fields...}, &no_check<R>};
}

template <class T>
concept RecordType = requires {
    describe(Tag<T>{});
};

template <RecordType R>
inline constexpr auto description = describe(Tag<R>{});

// The invalid-type text: "invalid type: string \"text\", expected {expected}", the text escaped
// (backslash before '"' and '\', control characters as escapes).
[[nodiscard]] std::string invalid_type_text(std::string_view text, std::string_view expected);

// True when the element of `start` carries xsi:nil with "true" or "1". The prefix must be bound
// to the schema-instance namespace, or be "xsi" and unbound (documents whose declarations were
// removed before reading).
[[nodiscard]] bool is_nil(const Reader& reader, const Event& start);

// The text content of the element whose Start was just read, up to its End; a child element
// fails with "unexpected `Event::Start(name)`".
[[nodiscard]] Result<std::string> read_element_text(Reader& reader);

namespace detail {

template <class M>
struct Unwrap {
    using type = M;
};
template <class T>
struct Unwrap<std::optional<T>> {
    using type = T;
};
template <class T, class A>
struct Unwrap<std::vector<T, A>> {
    using type = T;
};
template <Collector T>
struct Unwrap<T> {
    using type = typename T::xml_item;
};

template <class T>
consteval std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    return "integer";
}

// A scalar value from its text; position is used in errors.
template <class T>
Result<T> scalar_from(std::string text, std::size_t position) {
    if constexpr (std::is_same_v<T, std::string>) {
        return text;
    } else {
        static_assert(
            std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint8_t>,
            "no XML value form for this type: describe it");
        std::string_view digits = text;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || (std::is_signed_v<T> && digits.front() == '-'))) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        bool ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        T value{};
        if (ok) {
            // Parsed with its sign (the '-' just before the digits) so that the smallest value of
            // a signed width fits.
            const char* first = negative ? digits.data() - 1 : digits.data();
            const char* last = digits.data() + digits.size();
            auto [end, ec] = std::from_chars(first, last, value);
            ok = ec == std::errc() && end == last;
        }
        if (!ok) return std::unexpected(Error{invalid_type_text(text, integer_name<T>()), position});
        return value;
    }
}

template <RecordType R>
Result<R> read_record(Reader& reader, const Event& start);

template <class T>
Result<T> read_element_value(Reader& reader, const Event& start) {
    if constexpr (RecordType<T>) {
        return read_record<T>(reader, start);
    } else {
        auto text = read_element_text(reader);
        if (!text) return std::unexpected(text.error());
        return scalar_from<T>(std::move(*text), start.position);
    }
}

template <std::size_t N, class F, std::size_t... Is>
constexpr void dispatch_index(std::size_t i, F&& f, std::index_sequence<Is...>) {
    (void)((i == Is ? (f.template operator()<Is>(), true) : false) || ...);
}
// Calls f.template operator()<I>() for the runtime index i < N.
template <std::size_t N, class F>
constexpr void with_index(std::size_t i, F&& f) {
    dispatch_index<N>(i, std::forward<F>(f), std::make_index_sequence<N>{});
}

// Index of the field bound to `key`, or the field count for none.
template <RecordType R>
std::size_t match_key(std::string_view key) {
    static constexpr auto names = std::apply(
        [](const auto&... f) {
            return std::array<std::pair<std::string_view, std::string_view>, sizeof...(f)>{
                std::pair{f.name, f.alias}...};
        },
        description<R>.fields);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].first == key || (!names[i].second.empty() && names[i].second == key)) return i;
    }
    return names.size();
}

template <class D>
struct Slots;
template <class R, class... Fs>
struct Slots<RecordDescription<R, Fs...>> {
    using type = std::tuple<std::optional<typename Fs::value_type>...>;
};

template <RecordType R>
Result<R> read_record(Reader& reader, const Event& start) {
    constexpr auto& desc = description<R>;
    using Desc = std::remove_cvref_t<decltype(desc)>;
    constexpr std::size_t count = Desc::size;
    typename Slots<Desc>::type slots;
    std::optional<Error> error;
    const bool record_nil = is_nil(reader, start);

    auto duplicate = [&](std::string_view name, std::size_t position) {
        error = Error{"duplicate field `" + std::string(name) + "`", position};
    };

    for (const auto& attribute : start.attributes) {
        // A namespace declaration keeps its whole name behind the '@'.
        const bool declaration = attribute.name == "xmlns" || attribute.name.starts_with("xmlns:");
        const std::string key = "@" + (declaration ? attribute.name : std::string(local_name(attribute.name)));
        const std::size_t index = match_key<R>(key);
        if (index == count) continue;
        with_index<count>(index, [&]<std::size_t I>() {
            const auto& field = std::get<I>(desc.fields);
            using M = typename std::remove_cvref_t<decltype(field)>::value_type;
            using T = typename Unwrap<M>::type;
            if constexpr (!RecordType<T> && !is_vector<M>::value) {
                auto& slot = std::get<I>(slots);
                if (slot) return duplicate(field.name, start.position);
                auto value = scalar_from<T>(attribute.value, start.position);
                if (!value) {
                    error = value.error();
                    return;
                }
                slot = M(std::move(*value));
            }
        });
        if (error) return std::unexpected(std::move(*error));
    }

    // The list field whose run the last child element belonged to (no_run: none), and that
    // element's name. A plain index, not an optional: g++ -O2 takes the optional's payload for
    // uninitialised across the dispatch below.
    constexpr std::size_t no_run = static_cast<std::size_t>(-1);
    std::size_t run = no_run;
    std::string run_name;
    std::size_t end_position = start.position;
    // One event reused for every child: its strings keep their storage between reads.
    Event event;
    while (true) {
        if (auto read = reader.next_into(event); !read) return std::unexpected(std::move(read.error()));
        if (event.kind == EventKind::End) {
            end_position = event.position;
            break;
        }
        if (event.kind == EventKind::Eof) return std::unexpected(Error{"unexpected `Event::Eof`", event.position});
        if (event.kind == EventKind::Text) {
            if (run != no_run) {
                // Text right after an element of a run of records is refused; after a run of
                // texts it is the record's own text.
                std::string_view item;
                with_index<count>(run, [&]<std::size_t I>() {
                    using M = typename std::tuple_element_t<I, decltype(desc.fields)>::value_type;
                    using T = typename Unwrap<M>::type;
                    if constexpr (RecordType<T>) item = description<T>.name;
                });
                if (!item.empty()) {
                    return std::unexpected(
                        Error{invalid_type_text(event.text, "struct " + std::string(item)), event.position});
                }
                run = no_run;
            }
            const std::size_t index = match_key<R>("$text");
            if (index == count) continue;
            with_index<count>(index, [&]<std::size_t I>() {
                const auto& field = std::get<I>(desc.fields);
                using M = typename std::remove_cvref_t<decltype(field)>::value_type;
                using T = typename Unwrap<M>::type;
                if constexpr (!RecordType<T> && !is_vector<M>::value) {
                    auto& slot = std::get<I>(slots);
                    if (slot) return duplicate(field.name, event.position);
                    auto value = scalar_from<T>(std::move(event.text), event.position);
                    if (!value) {
                        error = value.error();
                        return;
                    }
                    slot = M(std::move(*value));
                }
            });
            if (error) return std::unexpected(std::move(*error));
            continue;
        }

        // A child element.
        const bool same_run = run != no_run && event.name == run_name;
        const std::size_t index = same_run ? run : match_key<R>(local_name(event.name));
        if (!same_run) run = no_run;
        if (index == count || event.name.empty()) {
            if (auto skipped = reader.skip_element(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        bool skipped_nil = false;
        with_index<count>(index, [&]<std::size_t I>() {
            const auto& field = std::get<I>(desc.fields);
            using M = typename std::remove_cvref_t<decltype(field)>::value_type;
            using T = typename Unwrap<M>::type;
            auto& slot = std::get<I>(slots);
            if constexpr (is_vector<M>::value) {
                if (slot && !same_run) return duplicate(field.name, event.position);
                auto item = read_element_value<T>(reader, event);
                if (!item) {
                    error = item.error();
                    return;
                }
                if (!slot) slot.emplace();
                slot->push_back(std::move(*item));
                run = I;
                run_name = event.name;
            } else {
                if (slot) return duplicate(field.name, event.position);
                if (field.presence == Presence::Optional && (record_nil || is_nil(reader, event))) {
                    skipped_nil = true;
                    return;
                }
                auto value = read_element_value<T>(reader, event);
                if (!value) {
                    error = value.error();
                    return;
                }
                slot = M(std::move(*value));
            }
        });
        if (error) return std::unexpected(std::move(*error));
        if (skipped_nil) {
            if (auto skipped = reader.skip_element(); !skipped) return std::unexpected(skipped.error());
        }
    }

    // Absent fields settle in table order; the first absent required one is reported.
    R out{};
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        (([&] {
             if (error) return;
             const auto& field = std::get<Is>(desc.fields);
             auto& slot = std::get<Is>(slots);
             if (slot) {
                 out.*field.pointer = std::move(*slot);
             } else if (field.presence == Presence::Required || field.presence == Presence::RepeatedRequired) {
                 error = Error{"missing field `" + std::string(field.name) + "`", end_position};
             }
         }()),
         ...);
    }
    (std::make_index_sequence<count>{});
    if (error) return std::unexpected(std::move(*error));
    if (auto refused = desc.check(out)) return std::unexpected(Error{std::move(*refused), end_position});
    return out;
}

}  // namespace detail

// Decodes the first element of `document` as R (any element name) and stops after its end tag;
// what follows it is not read. Before the first element only whitespace text may stand
// (otherwise the invalid-type text naming "struct R"); a document without any element fails
// with "unexpected `Event::Eof`". Returns the whole record or the first error; pure.
template <RecordType R>
[[nodiscard]] Result<R> decode_document(std::string_view document, std::size_t max_depth = Reader::default_max_depth) {
    Reader reader(document, max_depth);
    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(event.error());
        switch (event->kind) {
            case EventKind::Start: return detail::read_record<R>(reader, *event);
            case EventKind::Eof: return std::unexpected(Error{"unexpected `Event::Eof`", event->position});
            case EventKind::Text:
                return std::unexpected(Error{
                    invalid_type_text(event->text, "struct " + std::string(description<R>.name)), event->position});
            case EventKind::End: return std::unexpected(Error{"unexpected `Event::End`", event->position});
        }
    }
}

}  // namespace xml
