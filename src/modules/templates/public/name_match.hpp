#pragma once
// How a booking template's name criterion matches a name, for other modules that match bank
// lines against templates. Pure; thread-safe.

#include <string_view>

namespace templates {

// True when the lower-cased `name` holds the lower-cased `pattern` as one contiguous piece.
[[nodiscard]] bool name_fits(std::string_view lowered_name, std::string_view pattern);

}  // namespace templates
