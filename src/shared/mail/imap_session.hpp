#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shared/mail/imap_client.hpp"

// A logged-in IMAP session on one selected folder, for the receipt mailbox poll: search the
// unseen messages, fetch them without touching their flags, and mark the ones the caller has
// stored as seen. TLS from the first byte; the certificate chain and host name are verified.
namespace mailbox {

// One fetched message: its UID in the selected folder and its raw bytes.
struct RawMessage {
    std::uint32_t uid = 0;
    std::string bytes;
};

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

    // Adds \Seen to `uids` (UID STORE); a NO or BAD answer is an error of kind Fetch.
    [[nodiscard]] std::expected<void, MailboxError> mark_seen(const std::vector<std::uint32_t>& uids);

    // Sends LOGOUT and closes; failures are ignored.
    void logout() noexcept;

    struct Impl;

private:
    explicit ImapSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Returns the IMAP quoted form of `text` ("..." with backslash and double quote escaped); Pure.
[[nodiscard]] std::string imap_quote(std::string_view text);

}  // namespace mailbox
