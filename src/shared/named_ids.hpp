#pragma once
// The one rule by which a write finds the row an id names, for every owner's check of one: the
// row of exactly that id, else, when no row has that id, the row whose id is the text without
// its surrounding white space. A row stored with blanks (a journal " VK") stays reachable as
// written, and " 4010 " finds 4010; the id to store is the row's own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain_error.hpp"
#include "core/text.hpp"

namespace named_ids {

// Whether the rule can find another row than `id` itself: only for a text with white space around
// something. Any other id names its own row or none.
[[nodiscard]] inline bool may_name_another(std::string_view id) noexcept {
    const std::string_view trimmed = core::trim(id);
    return trimmed.size() != id.size() && !trimmed.empty();
}

// Returns the id of the row `id` names by the rule, none when neither is a row; `exists(text)`
// says (as a core::DomainResult<bool>) whether the owner has a row of that id, and its failure
// is returned.
template <class Exists>
[[nodiscard]] core::DomainResult<std::optional<std::string>> find(std::string_view id, Exists&& exists) {
    auto exact = exists(id);
    if (!exact) return std::unexpected(std::move(exact.error()));
    if (*exact) return std::optional<std::string>(std::string(id));
    if (!may_name_another(id)) return std::optional<std::string>{};
    const std::string_view trimmed = core::trim(id);
    auto cut = exists(trimmed);
    if (!cut) return std::unexpected(std::move(cut.error()));
    if (*cut) return std::optional<std::string>(std::string(trimmed));
    return std::optional<std::string>{};
}

}  // namespace named_ids
