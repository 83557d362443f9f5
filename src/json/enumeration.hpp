#pragma once
// Enumerations read by the names of their variants: a JSON string holding an exact name, or an
// object whose only key is such a name and whose value is null. The description is
// `json::enumeration<E>(...)` (record.hpp); this header holds the decoding.

#include "json/record.hpp"

namespace json::detail {

template <EnumerationType E>
Result<E> read_enumeration(Reader& reader, const PathNode& at) {
    constexpr auto& desc = description<E>;
    auto index = read_enumeration_index(reader, at, desc.names.data(), desc.names.size());
    if (!index) return std::unexpected(index.error());
    return desc.values[*index];
}

template <EnumerationType E>
Result<E> enumeration_from_buffered(const Buffered& value) {
    constexpr auto& desc = description<E>;
    auto index = enumeration_index_from(value, desc.names.data(), desc.names.size());
    if (!index) return std::unexpected(index.error());
    return desc.values[*index];
}

}  // namespace json::detail
