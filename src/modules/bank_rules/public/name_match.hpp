#pragma once
// How a booking template's name criterion matches a name: the bank-line matcher and the
// templates' own match route judge a name alike. Pure; thread-safe.

#include <string_view>

namespace bank_rules {

// True when the lower-cased `name` holds the lower-cased `pattern` as one contiguous piece.
[[nodiscard]] bool name_fits(std::string_view lowered_name, std::string_view pattern);

}  // namespace bank_rules
