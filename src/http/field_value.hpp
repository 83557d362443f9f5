#pragma once

#include <string_view>

// The bytes a header field's value may hold, for the readers that take values apart themselves.
namespace api {

// Returns true when `text` may stand in a header field's value: tabs, visible ASCII and spaces,
// and bytes above 0x7F (a UTF-8 file name); no other control byte, so no CR or LF.
[[nodiscard]] bool is_field_value(std::string_view text) noexcept;

// As is_field_value, but ASCII only: for values read as ASCII tokens (credentials, media types).
[[nodiscard]] bool is_ascii_field_value(std::string_view text) noexcept;

}  // namespace api
