#pragma once
// Pointing the installation's mail settings at a test SMTP server.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "shared/mail.hpp"
#include "shared/mail_support.hpp"
#include "support/api_fixture.hpp"

namespace mailtest {

// Writes company "default"'s SMTP settings for `server` (STARTTLS with its credentials, a fixed
// sender) and trusts the server's CA for the process's mail; undo with
// routes::email::set_test_transport("", 0 ms).
inline void use_smtp_server(sqlite::Pool& pool, const SmtpServer& server) {
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"smtp_host", "127.0.0.1"},
        {"smtp_port", std::to_string(server.port())},
        {"smtp_tls", "starttls"},
        {"smtp_username", SmtpServer::user},
        {"smtp_password", SmtpServer::password},
        {"smtp_from", "Corvanta <noreply@corvanta.test>"},
    };
    for (const auto& [key, value] : settings) {
        apitest::exec(pool,
                      "INSERT INTO settings (company_id, key, value) VALUES ('default', ?1, ?2) "
                      "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value",
                      key, value);
    }
    routes::email::set_test_transport(server.ca_file(), std::chrono::seconds(10));
}

}  // namespace mailtest
