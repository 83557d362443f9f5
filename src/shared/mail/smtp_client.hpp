#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// One SMTP exchange over a blocking socket: connect, greet, secure, authenticate, send one
// message to one recipient, QUIT. Failures are the client's texts: a kind ("permanent error
// (550)", "transient error (421)", "Connection error", "network error", "tls error",
// "response error", "internal client error") and, where there is one, ": " and the cause.
namespace mail::smtp {

enum class Security { implicit_tls, starttls, plain };

struct Connection {
    std::string host;
    std::uint16_t port = 587;
    Security security = Security::starttls;
    std::string username;
    std::string password;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Trusted roots: Debian's CA bundle, plus this file when set (tests only).
    std::string extra_ca_file;
};

// Sends `message` (CRLF lines, not dot-stuffed) from `sender` to `recipient` (bare addresses);
// error = the client's text. Credentials are never sent in clear to a peer that is not on
// loopback. Blocks the calling thread for at most a time-out per step; thread-safe.
[[nodiscard]] std::expected<void, std::string> send(const Connection& connection, std::string_view sender,
                                                    std::string_view recipient, std::string_view message);

}  // namespace mail::smtp
