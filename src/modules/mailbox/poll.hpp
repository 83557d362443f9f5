#pragma once
// The receipt mailbox poll: a company's unseen mails fetched over IMAP, filtered, each stored
// with its attachments in one transaction and only then marked seen on the server.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/mailbox/mail_reader.hpp"
#include "shared/mail/imap_session.hpp"
#include "shared/seal.hpp"
#include "sql/pool.hpp"

namespace routes::mailbox {

enum class RequireAttachment { Any, Yes, No };

// One enabled filter row: its comma-separated patterns, trimmed, empty pieces dropped.
struct MailboxFilterRule {
    std::vector<std::string> sender_patterns;
    std::vector<std::string> subject_patterns;
    RequireAttachment require_attachment = RequireAttachment::Any;
};

// A company's filters by sort order, then id, and its mode.
struct MailboxFilterSet {
    std::vector<MailboxFilterRule> rules;
    bool whitelist = false;

    // True when a rule accepts the message (every non-empty pattern list holds a substring in
    // any case, the attachment rule holds), else when not whitelist and it kept an attachment.
    // Pure.
    [[nodiscard]] bool matches(const ::mailbox::FetchedMessage& message) const;
};

// Returns the pieces of a pattern column split at ",", trimmed of white space, empties dropped.
[[nodiscard]] std::vector<std::string> split_patterns(std::optional<std::string_view> column);

// Returns the company's own filter mode and enabled filters; a failed query logs a warning and
// gives no rules (the mode stays). Never fails.
[[nodiscard]] MailboxFilterSet load_mailbox_filter(sqlite::Pool& pool, std::string_view company_id);

// What one poll did; `configured` false when the company's mailbox settings are incomplete.
struct PollOutcome {
    bool configured = false;
    std::int64_t fetched = 0;  // accepted by the filters
    std::int64_t saved = 0;    // stored now
    std::int64_t skipped = 0;  // already stored earlier
};

// Returns the IMAP password the settings hold: a sealed value opened under `key`, a plain one as
// is; error when a sealed value does not open or there is no key (null) to open it with. Pure.
[[nodiscard]] std::expected<std::string, std::string> open_imap_password(const routes::auth::SealKey* key,
                                                                         const std::string& stored);

// Polls the company's own mailbox (no other company's settings are used): the accepted unseen
// mails are stored one by one, each message with its attachments in one transaction, and only
// the stored ones (or those stored earlier) are marked seen. Error texts: "imap: <displayed
// IMAP error>", "imap: IMAP login failed: the stored password cannot be opened", or "Storage
// error: ..." (the failing message and those after it stay unseen). Blocks; thread-safe.
[[nodiscard]] std::expected<PollOutcome, std::string> poll_mailbox(sqlite::Pool& pool, std::string_view company_id,
                                                                   const routes::auth::SealKey& key,
                                                                   const ::mailbox::ImapOptions& options = {});

// Returns the minutes an interval setting names: optional sign and digits, else 15. Pure.
[[nodiscard]] std::int64_t parse_poll_interval(std::string_view text);

// One pass of the mailbox loop over every company whose own `mailbox_enabled` is "true"; logs
// each company's outcome; returns the smallest interval of those companies, at most 15.
[[nodiscard]] std::int64_t run_mailbox_pass(sqlite::Pool& pool, const routes::auth::SealKey& key,
                                            const ::mailbox::ImapOptions& options = {});

// Returns the wait of the mailbox loop after a pass that returned `minutes`: at least 1 minute,
// at most a day. Pure.
[[nodiscard]] std::chrono::seconds mailbox_wait(std::int64_t minutes) noexcept;

}  // namespace routes::mailbox
