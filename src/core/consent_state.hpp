#pragma once
// The unguessable state value of a new bank-feed consent.

#include <string>

#include "core/domain_error.hpp"

namespace integrations::psd2 {

// Returns 64 lowercase hexadecimal characters made from 32 bytes of the operating system's
// secure random source, or an Internal error when that source fails (no state is made then).
// Thread-safe.
[[nodiscard]] core::DomainResult<std::string> new_consent_state();

}  // namespace integrations::psd2
