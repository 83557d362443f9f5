#pragma once
// Internally tagged variants: a JSON object whose tag key ("type") names the variant, standing
// anywhere among the keys, or an array whose first element names it. The object is captured
// whole first (other entries buffered in body order), then the chosen alternative's members are
// read from the buffered content. The description is `json::tagged<T>(...)` (record.hpp).

#include "json/record.hpp"

namespace json::detail {

// Reads alternative A of tagged type T from the captured rest. A record without members is a
// unit variant: it ignores a map's entries and accepts only an empty sequence.
template <class T, class A>
Result<A> alternative_from_buffered(const Buffered& rest) {
    constexpr auto& alt = description<A>;
    if constexpr (std::remove_cvref_t<decltype(alt)>::size == 0) {
        if (rest.kind == Buffered::Kind::Sequence && !rest.items.empty()) {
            return std::unexpected(Error::invalid_length(rest.items.size(), "0 elements in sequence"));
        }
        return A{};
    } else {
        const std::string text = "struct variant " + std::string(description<T>.name) + "::" + std::string(alt.name);
        return record_from_buffered<A>(rest, text);
    }
}

template <TaggedType T>
Result<T> build_tagged(std::size_t index, const Buffered& rest) {
    constexpr auto& desc = description<T>;
    using Desc = std::remove_cvref_t<decltype(desc)>;
    Result<T> result = std::unexpected(Error{});
    with_index<Desc::size>(index, [&]<std::size_t I>() {
        using A = typename std::tuple_element_t<I, decltype(desc.alternatives)>::alternative_type;
        auto value = alternative_from_buffered<T, A>(rest);
        if (!value) {
            result = std::unexpected(std::move(value.error()));
            return;
        }
        T out{};
        out.*desc.pointer = std::move(*value);
        result = std::move(out);
    });
    return result;
}

template <TaggedType T>
Result<T> read_tagged(Reader& reader, const PathNode& at) {
    constexpr auto& desc = description<T>;
    static constexpr auto names = desc.tag_texts();
    const std::string expected = "internally tagged enum " + std::string(desc.name);
    auto captured = capture_tagged(reader, at, expected, desc.tag_key, names.data(), names.size());
    if (!captured) return std::unexpected(captured.error());
    // Failures of the alternative carry no position: the enclosing list or record places them
    // after its own closing check.
    return build_tagged<T>(captured->first, captured->second);
}

template <TaggedType T>
Result<T> tagged_from_buffered(const Buffered& value) {
    constexpr auto& desc = description<T>;
    static constexpr auto names = desc.tag_texts();
    const std::string expected = "internally tagged enum " + std::string(desc.name);
    auto match = [&](const Buffered& tag) -> Result<std::size_t> {
        if (tag.kind != Buffered::Kind::Text)
            return std::unexpected(invalid_type(tag.unexpected(), "variant identifier"));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == tag.text) return i;
        }
        return std::unexpected(Error::unknown_variant(tag.text, {names.begin(), names.end()}));
    };
    if (value.kind == Buffered::Kind::Map) {
        std::optional<std::size_t> index;
        Buffered rest;
        rest.kind = Buffered::Kind::Map;
        for (const auto& [key, item] : value.entries) {
            if (key == desc.tag_key) {
                if (index) return std::unexpected(Error::duplicate_field(desc.tag_key));
                auto i = match(item);
                if (!i) return std::unexpected(i.error());
                index = *i;
            } else {
                rest.entries.emplace_back(key, item);
            }
        }
        if (!index) return std::unexpected(Error::missing_field(desc.tag_key));
        return build_tagged<T>(*index, rest);
    }
    if (value.kind == Buffered::Kind::Sequence) {
        if (value.items.empty()) return std::unexpected(Error::missing_field(desc.tag_key));
        auto i = match(value.items.front());
        if (!i) return std::unexpected(i.error());
        Buffered rest;
        rest.kind = Buffered::Kind::Sequence;
        rest.items.assign(value.items.begin() + 1, value.items.end());
        return build_tagged<T>(*i, rest);
    }
    return std::unexpected(invalid_type(value.unexpected(), expected));
}

}  // namespace json::detail
