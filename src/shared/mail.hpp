#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "sql/pool.hpp"

// The outgoing mail sender as the rest of the system calls it. No SMTP client is built yet:
// every send fails with a text that says why, so callers log it and never count it as sent.
namespace routes::email {

// A way to send one mail, as send_mail does; background passes take one so tests can watch
// what they send.
using Sender = std::function<std::expected<void, std::string>(sqlite::Pool&, std::string_view recipient,
                                                              std::string_view subject, std::string_view body)>;

// Sends one plain-text mail to `recipient`; error = the sender's failure text ("Email not
// configured (smtp_host is empty)" while no SMTP host is set). Reads settings afresh; thread-safe.
[[nodiscard]] std::expected<void, std::string> send_mail(sqlite::Pool& pool, std::string_view recipient,
                                                         std::string_view subject, std::string_view body);

}  // namespace routes::email
