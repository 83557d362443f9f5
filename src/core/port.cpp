/*
 * Reads a port digit by digit into a wider integer.
 */
#include "core/port.hpp"

namespace core {

std::optional<std::uint16_t> parse_port(std::string_view text) noexcept {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps port at most 655359, so 32 bits cannot overflow.
        if (port > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace core
