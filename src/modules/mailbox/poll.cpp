/*
 * Polls the companies' receipt mailboxes over IMAP and stores the mails their filters accept. A
 * pass goes through the companies in turn, reads each one's settings, and opens a session for
 * those with polling enabled and configured. Unseen mails are fetched, parsed, filtered and
 * stored, and only then marked as seen, so that flag records what no longer needs handling. One
 * company's failure is logged and does not stop the others. The pass returns a number of minutes,
 * which `mailbox_wait` turns into the delay before the next one.
 */
#include "modules/mailbox/poll.hpp"

#include <algorithm>
#include <charconv>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/mailbox/routes.hpp"
#include "modules/mailbox/store.hpp"
#include "shared/mail/imap_session.hpp"

namespace routes::mailbox {
namespace {

constexpr std::string_view loop_target = "mailbox_loop";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into `text`, so the caller's string must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Case-insensitive substring search; one hit is enough.
bool contains_any(const std::string& text, const std::vector<std::string>& patterns) {
    const std::string lowered = core::to_lower(text);
    for (const std::string& pattern : patterns) {
        const std::string needle = core::to_lower(trim(pattern));
        // An empty needle is found in every string, so a blank pattern would otherwise match all
        // mail.
        if (needle.empty()) continue;
        if (lowered.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Gives `fallback` when the store yields no value for the key.
std::string own_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                        std::string_view fallback) {
    return mailbox_store::own_setting(pool, company_id, key).value_or(std::string(fallback));
}

}  // namespace

// Splits on commas, trims, and drops blank pieces: "factuur, ,bon," gives "factuur" and "bon". An
// absent or blank column gives an empty list, which `matches` treats as no restriction.
std::vector<std::string> split_patterns(std::optional<std::string_view> column) {
    std::vector<std::string> pieces;
    if (!column) return pieces;
    std::string_view rest = *column;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim(rest.substr(0, comma));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return pieces;
}

// Within a rule all conditions must hold; between rules one match is enough. A rule without
// patterns that accepts any attachment state therefore matches every mail. The attachment count
// covers only what `read_message` kept, so a mail with just a .docx counts as having none.
bool MailboxFilterSet::matches(const ::mailbox::FetchedMessage& message) const {
    const std::size_t attachments = message.attachments.size();
    for (const MailboxFilterRule& rule : rules) {
        if (!rule.sender_patterns.empty() && !contains_any(message.sender, rule.sender_patterns)) continue;
        if (!rule.subject_patterns.empty() && !contains_any(message.subject, rule.subject_patterns)) continue;
        if (rule.require_attachment == RequireAttachment::Yes && attachments == 0) continue;
        if (rule.require_attachment == RequireAttachment::No && attachments > 0) continue;
        return true;
    }
    // Outside whitelist mode the rules can only add mail: one with a receipt attachment is
    // accepted even if no rule matches it.
    return !whitelist && attachments > 0;
}

MailboxFilterSet load_mailbox_filter(sqlite::Pool& pool, std::string_view company_id) {
    MailboxFilterSet set;
    set.whitelist = own_setting(pool, company_id, "mailbox_filter_mode", "permissive") == "whitelist";
    auto rows = mailbox_store::enabled_filters(pool, company_id);
    // The mode is already set here, so when the rules cannot be read a whitelist mailbox accepts
    // nothing and a permissive one still takes mail with receipt attachments.
    if (!rows) {
        core::log::warn(loop_target, "load_mailbox_filter: {}", core::escape_control(rows.error().to_string()));
        return set;
    }
    for (const auto& row : *rows) {
        MailboxFilterRule rule;
        rule.sender_patterns = split_patterns(row.sender_pattern);
        rule.subject_patterns = split_patterns(row.subject_pattern);
        // Any value other than "yes" or "no" puts no condition on attachments.
        rule.require_attachment = row.require_attachment == "yes"  ? RequireAttachment::Yes
                                  : row.require_attachment == "no" ? RequireAttachment::No
                                                                   : RequireAttachment::Any;
        set.rules.push_back(std::move(rule));
    }
    return set;
}

// Text that is not sealed is returned as stored, so a missing key is an error only for a sealed
// password.
std::expected<std::string, std::string> open_imap_password(const routes::auth::SealKey* key,
                                                           const std::string& stored) {
    if (!routes::auth::is_sealed_text(stored)) return stored;
    if (key == nullptr) return std::unexpected(std::string("no key"));
    return routes::auth::open_text(*key, stored, imap_password_seal_context);
}

// A company without IMAP settings is not an error: it gets a default outcome, and `configured` is
// set only once the mailbox has been opened and searched. Errors come back as text, which
// `run_mailbox_pass` logs.
std::expected<PollOutcome, std::string> poll_mailbox(sqlite::Pool& pool, std::string_view company_id,
                                                     const routes::auth::SealKey& key,
                                                     const ::mailbox::ImapOptions& options) {
    auto config = load_imap_config(pool, company_id);
    if (!config) return PollOutcome{};
    auto password = open_imap_password(&key, config->password);
    if (!password) return std::unexpected(std::string("imap: IMAP login failed: the stored password cannot be opened"));
    config->password = std::move(*password);
    const MailboxFilterSet filters = load_mailbox_filter(pool, company_id);

    auto session = ::mailbox::ImapSession::open(*config, options);
    if (!session) return std::unexpected("imap: " + session.error().display());
    auto uids = session->search_unseen();
    if (!uids) return std::unexpected("imap: " + uids.error().display());
    PollOutcome outcome;
    outcome.configured = true;
    if (uids->empty()) {
        session->logout();
        return outcome;
    }
    auto raw = session->fetch(*uids);
    if (!raw) return std::unexpected("imap: " + raw.error().display());

    // Taken once, so undated mails from the same poll share one received time.
    const std::string now = core::clock::now_rfc3339();
    std::vector<std::uint32_t> stored;
    std::optional<std::string> failure;
    for (const ::mailbox::RawMessage& each : *raw) {
        auto message = ::mailbox::read_message(each.uid, each.bytes, now);
        // An unreadable or refused mail stays unseen, so a later filter can still take it in.
        if (!message || !filters.matches(*message)) continue;
        // Counts mails that passed the filter, before it is known whether they can be stored.
        ++outcome.fetched;
        auto saved = mailbox_store::store_fetched_message(pool, company_id, config->folder, *message);
        if (!saved) {
            failure = "Storage error: " + saved.error().to_string();
            break;
        }
        // A mail the store reports as not newly saved is counted as skipped, but is still marked
        // as seen; otherwise each poll would fetch it again.
        ++(*saved ? outcome.saved : outcome.skipped);
        stored.push_back(each.uid);
    }
    // Only what is in the database is marked: a failed store leaves its mail for the next poll.
    if (auto marked = session->mark_seen(stored); !marked) {
        core::log::warn(loop_target, "Failed to mark IMAP messages as Seen: {}",
                        core::escape_control(marked.error().text));
    }
    session->logout();
    // Reported only after marking and logout, so mails stored before the failure are not left
    // unseen. If mail 1 is saved, 2 is refused and 3 fails, only 1 is marked; 2, 3 and whatever
    // follows stay unseen, and the caller gets the error instead of the counts.
    if (failure) return std::unexpected(*failure);
    return outcome;
}

// Accepts a whole number with an optional sign and gives 15 for anything else, including empty,
// overflowing or trailing text such as "5 min". Negative values pass through; `mailbox_wait`
// raises them to its minimum.
std::int64_t parse_poll_interval(std::string_view text) {
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // `from_chars` accepts a minus but no plus, so the sign is handled by hand above. Without this
    // check for a second sign, "--5" would be read as 5.
    if (begin == end || *begin == '+' || *begin == '-') return 15;
    const auto [last, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || last != end) return 15;
    return negative ? -value : value;
}

std::int64_t run_mailbox_pass(sqlite::Pool& pool, const routes::auth::SealKey& key,
                              const ::mailbox::ImapOptions& options) {
    auto companies = companies::company_ids(pool);
    if (!companies) {
        core::log::warn(loop_target, "mailbox_loop: failed to list companies: {}",
                        core::escape_control(companies.error().to_string()));
        return 15;
    }
    // Starts at the default and can only go down: enabled companies with 30 and 5 give 5, and all
    // enabled ones are then polled at that pace. The interval is read before the poll, so a
    // company whose poll fails still counts.
    std::int64_t interval = 15;
    for (const std::string& company : *companies) {
        if (own_setting(pool, company, "mailbox_enabled", "false") != "true") continue;
        interval =
            std::min(interval, parse_poll_interval(own_setting(pool, company, "mailbox_poll_interval_minutes", "15")));
        auto outcome = poll_mailbox(pool, company, key, options);
        if (!outcome) {
            core::log::warn(loop_target, "mailbox_loop: company={} poll failed: {}", core::escape_control(company),
                            core::escape_control(outcome.error()));
            continue;
        }
        core::log::info(loop_target, "mailbox_loop: company={} fetched={} saved={}", core::escape_control(company),
                        outcome->fetched, outcome->saved);
    }
    return interval;
}

// The lower bound keeps a zero or negative interval from making the loop spin: -5 gives 60
// seconds, and 5000 is cut to 1440 minutes, or 86400 seconds. Clamping comes before the
// multiplication by 60.
std::chrono::seconds mailbox_wait(std::int64_t minutes) noexcept {
    // Bounded above as well, so a wild value cannot overflow the timer.
    return std::chrono::seconds(std::clamp<std::int64_t>(minutes, 1, 24 * 60) * 60);
}

}  // namespace routes::mailbox
