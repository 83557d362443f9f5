/*
 * Sends mail through the SMTP server named in the settings, with or without one attachment. Both
 * public senders end in send_message, which reads the settings, opens a sealed password, parses
 * the addresses, builds the message, hands it to the SMTP client and masks secrets in a failure
 * reply. The credential key and the test transport values live in one mutex-guarded state shared
 * by the process, so the key must be set before a sealed password can be used. Failures come back
 * as text, and address_refusal recognises some of them by their opening words.
 */
#include "shared/mail.hpp"

#include <openssl/rand.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/encoding.hpp"
#include "core/port.hpp"
#include "core/text.hpp"
#include "formats/mime/message.hpp"
#include "shared/mail/smtp_client.hpp"
#include "shared/secret_mask.hpp"
#include "shared/settings.hpp"

namespace routes::email {
namespace {

// Each access to these fields takes the mutex; send_message copies what it needs and releases it
// before doing slow work.
struct TransportState {
    std::mutex mutex;
    std::optional<routes::auth::SealKey> key;
    std::string extra_ca_file;
    // Zero means not set: the connection then keeps its own default timeout.
    std::chrono::milliseconds timeout{0};
};

// A function-local static is created on first use, and the language makes that creation
// thread-safe.
TransportState& state() {
    static TransportState shared;
    return shared;
}

std::string random_id(std::string_view address) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        // High half first, so the byte 0xa3 becomes "a3".
        id += hex[b >> 4];
        id += hex[b & 0xf];
    }
    // Takes the last '@', because a quoted local part may contain one itself.
    const std::size_t at = address.rfind('@');
    return id + "@" + std::string(at == std::string_view::npos ? "corvanta.local" : address.substr(at + 1));
}

}  // namespace

// Matches the exact prefixes that send_message writes for a bad sender or recipient; rewording
// them there without changing them here would turn these refusals into ordinary failures. Any
// other text gives nullopt, which leaves the classification to the caller.
std::optional<core::DomainError> address_refusal(std::string_view failure) {
    // A refused address is the sender's or the caller's own value, never a fault of the server.
    if (!failure.starts_with("Invalid to address: ") && !failure.starts_with("Invalid from address: ")) {
        return std::nullopt;
    }
    return core::DomainError::validation(
        core::key_text("error.email_send_failed", {{"reason", core::as_key_parameter(failure)}}));
}

// Text that parse_port does not accept falls back to 587, the mail submission port. smtp_tls plays
// no part in this choice.
std::uint16_t parse_smtp_port(std::string_view text) { return core::parse_port(text).value_or(587); }

void set_credential_key(const routes::auth::SealKey& key) {
    std::lock_guard lock(state().mutex);
    state().key = key;
}

// Both values are replaced together under one lock and apply to later sends. Passing a timeout of
// zero brings back the connection's own default.
void set_test_transport(std::string extra_ca_file, std::chrono::milliseconds timeout) {
    std::lock_guard lock(state().mutex);
    state().extra_ca_file = std::move(extra_ca_file);
    state().timeout = timeout;
}

namespace {

std::expected<void, std::string> send_message(sqlite::Pool& pool, std::string_view recipient, std::string_view subject,
                                              std::string_view body, std::vector<mime::Attachment> attachments) {
    using storage_sqlite::get_setting;
    mail::smtp::Connection connection;
    connection.host = get_setting(pool, "default", "smtp_host", "");
    // Checked before the password is opened, so an installation without a mail server gets this
    // answer and not a complaint about the key.
    if (connection.host.empty()) return std::unexpected(std::string(not_configured_text));
    connection.port = parse_smtp_port(get_setting(pool, "default", "smtp_port", "587"));
    connection.username = get_setting(pool, "default", "smtp_username", "");
    connection.password = get_setting(pool, "default", "smtp_password", "");
    const std::string from_text = get_setting(pool, "default", "smtp_from", "noreply@example.com");
    const std::string tls = get_setting(pool, "default", "smtp_tls", "starttls");

    // A password that is not sealed is used as it stands and needs no key.
    if (routes::auth::is_sealed_text(connection.password)) {
        std::optional<routes::auth::SealKey> key;
        {
            std::lock_guard lock(state().mutex);
            // Copies the key so that the mutex is not held while the password is opened.
            key = state().key;
        }
        if (!key) return std::unexpected(std::string("SMTP password cannot be opened: no master key"));
        auto opened = routes::auth::open_text(*key, connection.password, smtp_password_seal_context);
        if (!opened) return std::unexpected("SMTP password cannot be opened: " + opened.error());
        // From here on the connection holds the readable password; the masking after a failed send
        // relies on that.
        connection.password = std::move(*opened);
    }

    // The sender is parsed first, so when both addresses are bad the failure names the sender's.
    auto from = mime::parse_mailbox(from_text);
    if (!from) return std::unexpected("Invalid from address: " + from.error());
    auto to = mime::parse_mailbox(recipient);
    if (!to) return std::unexpected("Invalid to address: " + to.error());

    mime::Message message;
    // Copied, not moved: from and to are still needed below for the message id and the SMTP
    // envelope.
    message.from = *from;
    message.to = *to;
    message.subject = std::string(subject);
    message.body = std::string(body);
    message.attachments = std::move(attachments);
    message.date = static_cast<std::time_t>(core::clock::now().unix_seconds());
    message.message_id = random_id(from->address);
    auto built = mime::build_message(message);
    if (!built) return std::unexpected("Failed to build email: " + built.error());

    // Only the exact texts "ssl" and "none" change the mode; any other value, "SSL" included,
    // means STARTTLS.
    connection.security = tls == "ssl"    ? mail::smtp::Security::implicit_tls
                          : tls == "none" ? mail::smtp::Security::plain
                                          : mail::smtp::Security::starttls;
    {
        std::lock_guard lock(state().mutex);
        connection.extra_ca_file = state().extra_ca_file;
        if (state().timeout.count() > 0) connection.timeout = state().timeout;
    }
    // The envelope takes the bare addresses, while the message was built from the full mailboxes.
    auto sent = mail::smtp::send(connection, from->address, to->address, *built);
    if (!sent) {
        // The failure quotes the mail server's reply, which may echo what it was sent: the
        // password, and the AUTH lines that carry it in base64; nor does it show the
        // installation's other secrets.
        std::string plain_auth;
        // Rebuilds the AUTH PLAIN payload: NUL, user name, NUL, password. The NULs are added as
        // characters because appending the literal "\0" would add nothing. User "u" with password
        // "p" gives "AHUAcA==" in standard base64, a form in which a search for "p" finds nothing.
        plain_auth += '\0';
        plain_auth += connection.username;
        plain_auth += '\0';
        plain_auth += connection.password;
        std::optional<routes::auth::SealKey> key;
        {
            std::lock_guard lock(state().mutex);
            key = state().key;
        }
        // The pointer refers to the local copy of the key, which outlives the call; without a key,
        // null is passed.
        std::vector<std::string> secrets = secret_mask::installation_secrets(pool, key ? &*key : nullptr);
        secrets.push_back(connection.password);
        secrets.push_back(core::base64_encode(std::string_view(plain_auth)));
        // AUTH LOGIN sends the password alone in base64, which differs from the PLAIN form above,
        // so both are listed.
        secrets.push_back(core::base64_encode(std::string_view(connection.password)));
        // Masks before the prefix test below, so both ways of returning the failure carry the
        // masked text.
        std::string failure = secret_mask::without_secrets(std::move(sent.error()), secrets);
        // A TLS set-up that fails before any connection is reported by its own text.
        if (failure.starts_with("tls error")) return std::unexpected(std::move(failure));
        return std::unexpected("Failed to send email: " + failure);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> send_mail(sqlite::Pool& pool, std::string_view recipient, std::string_view subject,
                                           std::string_view body) {
    return send_message(pool, recipient, subject, body, {});
}

// Takes bytes by value and moves them through to the message, so a caller that moves its buffer in
// avoids copying a large file on the way there.
std::expected<void, std::string> send_mail_with_attachment(sqlite::Pool& pool, std::string_view recipient,
                                                           std::string_view subject, std::string_view body,
                                                           std::string_view file_name, std::string_view content_type,
                                                           std::string bytes) {
    std::vector<mime::Attachment> attachments;
    attachments.push_back(mime::Attachment{std::string(file_name), std::string(content_type), std::move(bytes)});
    return send_message(pool, recipient, subject, body, std::move(attachments));
}

}  // namespace routes::email
