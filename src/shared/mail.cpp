#include "shared/mail.hpp"

#include "core/log.hpp"
#include "shared/settings.hpp"

namespace routes::email {

std::expected<void, std::string> send_mail(sqlite::Pool& pool, std::string_view, std::string_view, std::string_view) {
    const std::string host = storage_sqlite::get_setting(pool, "default", "smtp_host", "");
    if (host.empty()) return std::unexpected(std::string("Email not configured (smtp_host is empty)"));
    // The SMTP client is not part of this build yet; the caller must not count the mail as sent.
    core::log::warn("corvanta_api::email", "Email not sent: no SMTP client is available in this build");
    return std::unexpected(std::string("Email not configured (no SMTP client available)"));
}

}  // namespace routes::email
