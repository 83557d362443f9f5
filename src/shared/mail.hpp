#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "shared/seal.hpp"
#include "sql/pool.hpp"

// The outgoing mail sender as the rest of the system calls it: one plain-text mail over SMTP
// with the installation-wide SMTP settings of company "default", read afresh on every call.
namespace routes::email {

// A way to send one mail, as send_mail does; background passes take one so tests can watch
// what they send.
using Sender = std::function<std::expected<void, std::string>(sqlite::Pool&, std::string_view recipient,
                                                              std::string_view subject, std::string_view body)>;

// Associated data under which `smtp_password` is sealed in the settings table.
inline constexpr std::string_view smtp_password_seal_context = "setting:smtp_password";

// The failure text of a send while the installation has no mail server set (`smtp_host` empty).
inline constexpr std::string_view not_configured_text = "Email not configured (smtp_host is empty)";

// Sends one plain-text mail to `recipient`; error = the sender's failure text
// (not_configured_text, "Invalid from address: ...", "Invalid to address: ...",
// "Failed to build email: ...", "Failed to send email: ..." or a TLS set-up text alone).
// Blocks the calling thread for the SMTP exchange (60 s per step at most); thread-safe.
[[nodiscard]] std::expected<void, std::string> send_mail(sqlite::Pool& pool, std::string_view recipient,
                                                         std::string_view subject, std::string_view body);

// As send_mail, the message being multipart/mixed: the plain text, then one attachment with
// that file name, content type and bytes.
[[nodiscard]] std::expected<void, std::string> send_mail_with_attachment(
    sqlite::Pool& pool, std::string_view recipient, std::string_view subject, std::string_view body,
    std::string_view file_name, std::string_view content_type, std::string bytes);

// Returns the refusal of a send that failed on an address (a failure text of send_mail beginning
// "Invalid to address: " or "Invalid from address: "): Validation "error.email_send_failed" with
// param `reason`, the failure text with "|" and "&" blanked; nullopt for any other failure. Pure.
[[nodiscard]] std::optional<core::DomainError> address_refusal(std::string_view failure);

// Returns the port a `smtp_port` setting names: digits with an optional leading "+", 0 to
// 65535; any other text (empty, signed, blanks, letters, too large) gives 587. Pure.
[[nodiscard]] std::uint16_t parse_smtp_port(std::string_view text);

// Makes sealed `smtp_password` values readable: the installation's master key, set once at
// start-up before mail is sent (copied). Without it a sealed password fails the send.
void set_credential_key(const routes::auth::SealKey& key);

// Test hooks: an extra trusted CA file and a shorter time-out per step; empty / zero restore
// the defaults. Never set outside tests.
void set_test_transport(std::string extra_ca_file, std::chrono::milliseconds timeout);

}  // namespace routes::email
