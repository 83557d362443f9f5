/*
 * Tests a mailbox's settings with a single libcurl transfer on a fresh handle. The settings become
 * an imaps URL and options, libcurl does the connecting, login and folder selection, and its
 * result code is translated into the kind of the step that failed. No state outlives the call: the
 * handle is released on return and the server's data is thrown away.
 */
#include "shared/mail/imap_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace mailbox {
namespace {

// Lets unique_ptr release the handle on the early returns as well as at the end.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// "imaps://host:port/folder" with the folder escaped and an IPv6 literal bracketed.
std::string mailbox_url(CURL* handle, const ImapConfig& config) {
    std::string host = config.host;
    if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
    // Escaping keeps the folder one path segment, so "A/B" becomes "A%2FB". A null result counts
    // as an empty name.
    char* escaped = curl_easy_escape(handle, config.folder.data(), static_cast<int>(config.folder.size()));
    std::string folder = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    return "imaps://" + host + ":" + std::to_string(config.port) + "/" + folder;
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Sorts libcurl's codes by step; a code not listed counts as Connection with the bare text. The
// buffer's text is preferred as the more specific one, and curl_easy_strerror steps in when it is
// empty.
MailboxError error_of(CURLcode code, const char* buffer) {
    const std::string detail = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return {MailboxErrorKind::Connection, "TCP: could not resolve to any address"};
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT: return {MailboxErrorKind::Connection, "TCP: " + detail};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_USE_SSL_FAILED: return {MailboxErrorKind::Connection, "TLS: " + detail};
        case CURLE_LOGIN_DENIED:
            // The client reports a refused SELECT under the same code as a refused LOGIN.
            if (detail.starts_with("Select failed")) return {MailboxErrorKind::Select, detail};
            return {MailboxErrorKind::Login, detail};
        default: return {MailboxErrorKind::Connection, detail};
    }
}

}  // namespace

std::string MailboxError::display() const {
    switch (kind) {
        case MailboxErrorKind::Connection: return "IMAP connection failed: " + text;
        case MailboxErrorKind::Login: return "IMAP login failed: " + text;
        case MailboxErrorKind::Select: return "IMAP folder select failed: " + text;
        case MailboxErrorKind::Search: return "IMAP search failed: " + text;
        case MailboxErrorKind::Fetch: return "IMAP fetch failed: " + text;
        case MailboxErrorKind::Parse: return "Mail parse failed: " + text;
    }
    // Reached only by a value outside the enumerators; the switch returns for the named ones.
    return text;
}

std::expected<void, MailboxError> test_connection(const ImapConfig& config, const ImapOptions& options) {
    if (!config.tls) return std::unexpected(MailboxError{MailboxErrorKind::Connection, "error.mailbox.tls_required"});
    // A line break would end the IMAP command line early and turn the remainder into a new
    // command.
    if (holds_line_break(config.username) || holds_line_break(config.password)) {
        return std::unexpected(MailboxError{MailboxErrorKind::Login, "the user name or password holds a line break"});
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(MailboxError{MailboxErrorKind::Connection, "TCP: no client available"});
    CURL* curl = handle.get();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const std::string url = mailbox_url(curl, config);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Restricts the handle to TLS from the first byte; plain imap is not accepted.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imaps");
    curl_easy_setopt(curl, CURLOPT_USERNAME, config.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, config.password.c_str());
    // A custom command on a folder makes the client SELECT it first; NOOP then changes nothing.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // This sets the lowest version accepted, so newer TLS versions can still be negotiated.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    const long timeout_ms = static_cast<long>(options.timeout.count());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // This option takes whole seconds: 1500 ms gives 1, and 200 ms would give 0, which is raised
    // to 1.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, timeout_ms / 1000));
    // Keeps libcurl from using signals for its time-outs, which matters when several threads make
    // transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    // Claims the full size so the transfer goes on; a smaller count would abort it, and without a
    // callback the data would go to standard output.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    // LOGOUT is sent when the handle is dropped; its outcome does not matter.
    if (code != CURLE_OK) return std::unexpected(error_of(code, error_buffer));
    return {};
}

}  // namespace mailbox
