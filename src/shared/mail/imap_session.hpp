#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/mail/imap_response.hpp"

// The receipt mailbox's IMAP connection: a logged-in session on one selected folder, for the
// mailbox poll (search the unseen messages, fetch them without touching their flags, mark the
// ones the caller has stored as seen) and the connection test. TLS from the first byte; the
// certificate chain and host name are verified.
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
    // Bounds the connect and each read and write.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// One fetched message: its UID in the selected folder and its raw bytes.
using RawMessage = imap::RawMessage;

// Owns the connection; LOGOUT is sent by logout(), dropping it only closes the connection.
// Blocks the calling thread on each command (the options' time-out per read); not thread-safe.
class ImapSession {
public:
    // Connects, verifies TLS, logs in and selects `config.folder`; error = the failing step
    // (Connection "error.mailbox.tls_required" / "TCP: ..." / "TLS: ...", Login, Select). A user
    // name, password or folder with a line break fails before its command is sent.
    [[nodiscard]] static std::expected<ImapSession, MailboxError> open(const ImapConfig& config,
                                                                       const ImapOptions& options = {});

    ImapSession(ImapSession&&) noexcept;
    ImapSession& operator=(ImapSession&&) noexcept;
    ~ImapSession();

    // Returns the UIDs of the folder's messages without \Seen (UID SEARCH UNSEEN); error Search.
    [[nodiscard]] std::expected<std::vector<std::uint32_t>, MailboxError> search_unseen();

    // Returns the raw messages of `uids` in the server's order, fetched with BODY.PEEK[] so no
    // flag changes; responses without UID or body are passed over. Error Fetch (nothing is
    // returned then). A message above 50 MiB fails the fetch.
    [[nodiscard]] std::expected<std::vector<RawMessage>, MailboxError> fetch(const std::vector<std::uint32_t>& uids);

    // Adds \Seen to `uids` (UID STORE); a NO or BAD answer or a broken connection is an error
    // of kind Fetch (the poll only logs its text).
    [[nodiscard]] std::expected<void, MailboxError> mark_seen(const std::vector<std::uint32_t>& uids);

    // Sends LOGOUT and closes; failures are ignored.
    void logout() noexcept;

    struct Impl;

private:
    explicit ImapSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Opens a session (connect, TLS, LOGIN, SELECT) and logs out again, the outcome of LOGOUT
// ignored; error = the failing step of ImapSession::open. Nothing is kept open; blocks the
// calling thread; thread-safe.
[[nodiscard]] std::expected<void, MailboxError> test_connection(const ImapConfig& config,
                                                                const ImapOptions& options = {});

// Returns the IMAP quoted form of `text` ("..." with backslash and double quote escaped); Pure.
[[nodiscard]] std::string imap_quote(std::string_view text);

}  // namespace mailbox
