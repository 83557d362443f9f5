/*
 * Makes the state text by drawing 32 random bytes through fill_random and writing each as two
 * hexadecimal digits.
 */
#include "core/consent_state.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace integrations::psd2 {
namespace {

// Fills the buffer from the kernel's secure random source; false when it cannot.
bool fill_random(std::uint8_t* data, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // One call may deliver fewer bytes than asked, so the loop goes on from `filled` until the
        // buffer is full.
        const ssize_t got = ::getrandom(data + filled, size - filled, 0);
        if (got < 0) {
            // An interrupting signal is no failure; the call is simply repeated.
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

core::DomainResult<std::string> new_consent_state() {
    std::array<std::uint8_t, 32> bytes{};
    if (!fill_random(bytes.data(), bytes.size())) {
        return std::unexpected(core::DomainError::internal("secure random source unavailable"));
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string state;
    state.reserve(64);
    for (const std::uint8_t b : bytes) {
        // High half first: 0x3A becomes "3a".
        state.push_back(digits[b >> 4u]);
        state.push_back(digits[b & 0xFu]);
    }
    return state;
}

}  // namespace integrations::psd2
