#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The receipt mailbox's IMAP connection: TLS always, LOGIN, SELECT of one folder, LOGOUT.
namespace mailbox {

// The settings of one receipt mailbox.
struct ImapConfig {
    std::string host;
    std::string username;
    std::string password;
    std::string folder = "INBOX";
    std::uint16_t port = 993;
    bool tls = true;  // required: a configuration without it is refused
};

// What failed, in the order the connection goes.
enum class MailboxErrorKind { Connection, Login, Select, Search, Fetch, Parse };

// The mailbox component's error: a kind and a text.
struct MailboxError {
    MailboxErrorKind kind = MailboxErrorKind::Connection;
    std::string text;

    // Returns the text behind its kind's prefix, e.g. "IMAP login failed: Login denied". Pure.
    [[nodiscard]] std::string display() const;
};

// Transport options; the defaults are the production ones.
struct ImapOptions {
    // Trusted roots: Debian's CA bundle when empty, else only this file (tests).
    std::string ca_file;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// Connects over TLS (certificate and host name verified), logs in, selects the folder and logs
// out again; error = the step that failed (Connection "error.mailbox.tls_required" / "TCP: ..." /
// "TLS: ...", Login, Select). A user name or password holding a line break fails as Login before
// anything is sent. Nothing is kept open; blocks the calling thread; thread-safe.
[[nodiscard]] std::expected<void, MailboxError> test_connection(const ImapConfig& config,
                                                                const ImapOptions& options = {});

}  // namespace mailbox
