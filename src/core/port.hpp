#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

// Returns the TCP port a text of decimal digits names, one leading "+" allowed, 0 to 65535;
// nullopt for any other text (empty, a lone sign, a minus, blanks, more than 65535). Pure.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text) noexcept;

}  // namespace core
