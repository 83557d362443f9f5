/*
 * Runs an IMAP session over a blocking socket and OpenSSL. ImapSession::open resolves, connects,
 * verifies TLS, reads the greeting, logs in and selects the folder; only then does a session
 * object exist. The later operations go through Impl::command, which sends one tagged line and
 * collects responses until the answer with the same tag. The socket, TLS objects, receive buffer
 * and tag counter live in Impl, and logout or destruction releases them. After logout or a move
 * the session holds no Impl and must not be given further commands.
 */
#include "shared/mail/imap_session.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/mail/sigpipe_hold.hpp"
#include "shared/secret_mask.hpp"

namespace mailbox {
namespace {

constexpr const char* debian_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

// The returned unexpected converts to whichever expected type the caller returns, so functions
// with different results share it.
std::unexpected<MailboxError> fail(MailboxErrorKind kind, std::string text) {
    return std::unexpected(MailboxError{kind, std::move(text)});
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Takes the oldest queued error and clears the others, because leftovers in this thread's queue
// would distort what SSL_get_error says about a later call.
std::string ssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "connection closed";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// The client text of a failed TLS read or write: "connection lost" for a peer that went away
// (with or without closing TLS), "io: timed out" when the socket's time-out ran out (the
// socket reports it as a retry), else "io: " and the system's or TLS library's text.
std::string transport_error(SSL* ssl, int result, int saved_errno) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_ZERO_RETURN: ERR_clear_error(); return "connection lost";
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: ERR_clear_error(); return "io: timed out";
        case SSL_ERROR_SYSCALL:
            ERR_clear_error();
            if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) return "io: timed out";
            // An errno of 0 means the stream ended without a system error; this works only because
            // callers zero errno before the TLS call.
            if (saved_errno == 0 || saved_errno == EPIPE || saved_errno == ECONNRESET) return "connection lost";
            return "io: " + std::string(std::strerror(saved_errno));
        default:
            // OpenSSL 3 reports a peer that closes without a TLS close message as a protocol error
            // with this reason, not as a system error.
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return "connection lost";
            }
            return "io: " + ssl_error_text();
    }
}

// Sixteen bytes hold an IPv6 address, the larger of the two. A bracketed "[::1]" does not parse
// and counts as a name.
bool is_ip_literal(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The response code and text of a tagged answer, without the space that follows its status.
std::string answer_text(std::string_view rest) {
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    return std::string(rest);
}

// {4, 7, 9} gives "4,7,9". An empty list gives an empty set, which IMAP does not allow, so the
// callers return before getting here.
std::string join_uids(const std::vector<std::uint32_t>& uids) {
    std::string set;
    for (std::uint32_t uid : uids) {
        if (!set.empty()) set += ',';
        set += std::to_string(uid);
    }
    return set;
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
    return text;
}

// Owns the connection's resources. The members start out empty, so an Impl dropped halfway through
// open releases just what it had acquired.
struct ImapSession::Impl {
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    // Bytes received but not yet taken as a response; what follows one response stays here for the
    // next read.
    std::string buffer;
    unsigned next_tag = 1;

    // The TLS object goes before the socket it uses. SSL_set_fd does not hand over ownership of
    // the descriptor, so it is closed separately.
    ~Impl() {
        if (ssl != nullptr) SSL_free(ssl);
        if (context != nullptr) SSL_CTX_free(context);
        if (fd >= 0) ::close(fd);
    }

    // Reads more bytes into the buffer; false on a closed or failed connection.
    bool fill(std::string& error) {
        char chunk[16384];
        // SSL_read need not set errno when the peer simply closes, and a stale value would then be
        // reported as the cause.
        errno = 0;
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0) {
            error = transport_error(ssl, got, errno);
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // Reads one response (a line and the literals it announces).
    bool read_response(imap::Response& response, std::string& error) {
        // Looks in the buffer before reading: one read may bring several responses, and waiting
        // for more bytes while a whole one is there would block until the time-out.
        for (;;) {
            auto taken = imap::take_response(buffer);
            if (!taken) {
                error = taken.error();
                return false;
            }
            if (*taken) {
                response = std::move(**taken);
                return true;
            }
            if (!fill(error)) return false;
        }
    }

    // Sends everything or fails; after a failure part of the data may already have gone out.
    bool write_all(std::string_view data, std::string& error) {
        while (!data.empty()) {
            errno = 0;
            const int sent = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            if (sent <= 0) {
                error = transport_error(ssl, sent, errno);
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sends one tagged command and reads up to its tagged answer; untagged responses are
    // returned. Error text "no response: ...", "bad response: ...", "connection lost", "io: ...".
    std::expected<std::vector<imap::Response>, std::string> command(std::string_view text) {
        // Writing to a connection the peer has closed can raise SIGPIPE, whose default action ends
        // the process, so the hold is in place before the first write.
        const mail::SigpipeHold hold;
        // Commands are numbered C1, C2 and so on, so an answer can be matched to its command.
        const std::string tag = "C" + std::to_string(next_tag++);
        std::string error;
        if (!write_all(tag + " " + std::string(text) + "\r\n", error)) return std::unexpected(error);
        std::vector<imap::Response> untagged;
        for (;;) {
            imap::Response response;
            if (!read_response(response, error)) return std::unexpected(error);
            // The space is part of the match; without it "C1" would also accept an answer tagged
            // "C12".
            if (response.text.starts_with(tag + " ")) {
                // For "C3 NO Mailbox busy" the rest is "NO Mailbox busy" and the error reads "no
                // response: Mailbox busy". The untagged responses collected before a refusal are
                // dropped.
                const std::string_view rest = std::string_view(response.text).substr(tag.size() + 1);
                if (rest.starts_with("OK")) return untagged;
                if (rest.starts_with("NO")) return std::unexpected("no response: " + answer_text(rest.substr(2)));
                return std::unexpected("bad response: " + answer_text(rest.starts_with("BAD") ? rest.substr(3) : rest));
            }
            // A continuation request is not expected by any command sent here.
            if (response.text.starts_with("+"))
                return std::unexpected(std::string("bad response: unexpected continuation"));
            untagged.push_back(std::move(response));
        }
    }
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, not in the header, because unique_ptr needs the
// complete Impl to delete it.
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

// a"b\c becomes "a\"b\\c" with the outer quotes included. Line breaks pass through unchanged, so
// callers must refuse them first.
std::string imap_quote(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Each step needs the one before it, and an early return drops the Impl, which closes whatever was
// opened so far.
std::expected<ImapSession, MailboxError> ImapSession::open(const ImapConfig& config, const ImapOptions& options) {
    if (!config.tls) return fail(MailboxErrorKind::Connection, "error.mailbox.tls_required");
    const mail::SigpipeHold hold;
    auto impl = std::make_unique<Impl>();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(config.port);
    if (getaddrinfo(config.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return fail(MailboxErrorKind::Connection, "TCP: could not resolve to any address");
    }
    // A zero socket time-out means waiting forever, hence the minimum of 1 ms. 1500 ms becomes 1 s
    // and 500000 microseconds.
    const std::int64_t limit_ms = std::max<std::int64_t>(1, options.timeout.count());
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(limit_ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>((limit_ms % 1000) * 1000);
    std::string connect_error = "could not resolve to any address";
    // Tries the addresses in the resolver's order and stops at the first that connects. If none
    // does, the error text is that of the last failed connect.
    for (addrinfo* each = found; each != nullptr; each = each->ai_next) {
        const int fd = ::socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC, each->ai_protocol);
        if (fd < 0) continue;
        // The send time-out bounds connect() as well on Linux.
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, each->ai_addr, each->ai_addrlen) == 0) {
            impl->fd = fd;
            break;
        }
        // On Linux a connect cut off by the send time-out reports EINPROGRESS. errno is read
        // before close, which could overwrite it.
        connect_error = errno == EINPROGRESS ? "connection timed out" : std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    if (impl->fd < 0) return fail(MailboxErrorKind::Connection, "TCP: " + connect_error);

    ERR_clear_error();
    impl->context = SSL_CTX_new(TLS_client_method());
    if (impl->context == nullptr) return fail(MailboxErrorKind::Connection, "TLS: " + ssl_error_text());
    SSL_CTX_set_min_proto_version(impl->context, TLS1_2_VERSION);
    // Makes the handshake itself fail on a certificate chain that does not lead to a trusted root.
    SSL_CTX_set_verify(impl->context, SSL_VERIFY_PEER, nullptr);
    // The conditional yields a temporary string in either case, and binding it to a const
    // reference keeps it alive to the end of the function.
    const std::string& roots = options.ca_file.empty() ? std::string(debian_ca_bundle) : options.ca_file;
    if (SSL_CTX_load_verify_locations(impl->context, roots.c_str(), nullptr) != 1) {
        return fail(MailboxErrorKind::Connection, "TLS: cannot load trusted roots: " + ssl_error_text());
    }
    impl->ssl = SSL_new(impl->context);
    if (impl->ssl == nullptr) return fail(MailboxErrorKind::Connection, "TLS: " + ssl_error_text());
    X509_VERIFY_PARAM* param = SSL_get0_param(impl->ssl);
    // The expected identity must be set before the handshake, since a valid chain alone does not
    // show that the certificate belongs to this host. An IP address is matched against the
    // certificate's address entries and gets no server name extension, which carries DNS names
    // only.
    if (is_ip_literal(config.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, config.host.c_str());
    } else {
        SSL_set_tlsext_host_name(impl->ssl, config.host.c_str());
        // A wildcard must stand for a whole label: "*" may match "mail", but "m*" may not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, config.host.c_str(), 0);
    }
    SSL_set_fd(impl->ssl, impl->fd);
    errno = 0;
    if (const int shaken = SSL_connect(impl->ssl); shaken != 1) {
        // Saved at once, because the calls below may change errno before transport_error looks at
        // it.
        const int saved_errno = errno;
        const long verify = SSL_get_verify_result(impl->ssl);
        // A failed certificate check names the real cause, so it takes precedence over the general
        // handshake error.
        std::string text = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                               : transport_error(impl->ssl, shaken, saved_errno);
        return fail(MailboxErrorKind::Connection, "TLS: " + text);
    }

    std::string error;
    imap::Response greeting;
    // The server speaks first and without a tag, so the greeting is read directly; left in the
    // buffer it would turn up among the LOGIN command's untagged responses.
    if (!impl->read_response(greeting, error)) return fail(MailboxErrorKind::Login, error);
    // Only "* OK" goes on to LOGIN; "* BYE" and "* PREAUTH" are both refused.
    if (!greeting.text.starts_with("* OK")) return fail(MailboxErrorKind::Login, "bad response: " + greeting.text);
    // Quoting does not cover line breaks: one inside a value would end the command and let the
    // rest be read as another.
    if (holds_line_break(config.username) || holds_line_break(config.password)) {
        return fail(MailboxErrorKind::Login, "validate: the user name or password holds a line break");
    }
    if (auto login = impl->command("LOGIN " + imap_quote(config.username) + " " + imap_quote(config.password));
        !login) {
        // The refusal quotes the server, which may echo the command with the password in it.
        return fail(MailboxErrorKind::Login,
                    secret_mask::without_secrets(std::move(login.error()), std::vector<std::string>{config.password}));
    }
    if (holds_line_break(config.folder)) {
        return fail(MailboxErrorKind::Select, "validate: the folder name holds a line break");
    }
    // SELECT opens the folder for writing, which mark_seen needs; EXAMINE would make it read-only.
    if (auto select = impl->command("SELECT " + imap_quote(config.folder)); !select) {
        return fail(MailboxErrorKind::Select, select.error());
    }
    return ImapSession(std::move(impl));
}

// Works with UIDs instead of sequence numbers, which shift when other messages are removed, so the
// result can be passed on to fetch and mark_seen.
std::expected<std::vector<std::uint32_t>, MailboxError> ImapSession::search_unseen() {
    auto answer = impl_->command("UID SEARCH UNSEEN");
    if (!answer) return fail(MailboxErrorKind::Search, answer.error());
    return imap::search_uids(*answer);
}

std::expected<std::vector<RawMessage>, MailboxError> ImapSession::fetch(const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return std::vector<RawMessage>{};
    // {4, 7} sends "UID FETCH 4,7 (UID BODY.PEEK[])". The server labels the data "BODY[]" without
    // PEEK, which is the text fetched_messages looks for.
    auto answer = impl_->command("UID FETCH " + join_uids(uids) + " (UID BODY.PEEK[])");
    if (!answer) return fail(MailboxErrorKind::Fetch, answer.error());
    return imap::fetched_messages(*answer);
}

std::expected<void, MailboxError> ImapSession::mark_seen(const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return {};
    // "+FLAGS" adds to the flags a message has, whereas plain "FLAGS" would replace them.
    auto answer = impl_->command("UID STORE " + join_uids(uids) + " +FLAGS (\\Seen)");
    if (!answer) return fail(MailboxErrorKind::Fetch, answer.error());
    return {};
}

void ImapSession::logout() noexcept {
    // Makes a second logout, or one on a moved-from session, do nothing.
    if (!impl_) return;
    // The hold inside command ends when that returns, so this one also covers the write made by
    // SSL_shutdown.
    const mail::SigpipeHold hold;
    // A refused or broken LOGOUT changes nothing for the caller: the connection goes either way.
    if (auto answered = impl_->command("LOGOUT"); answered) SSL_shutdown(impl_->ssl);
    // Destroying the Impl closes the socket and leaves the pointer null, which the check at the
    // top relies on.
    impl_.reset();
}

// Runs the same open as a real session, so a passing test has been through the same login and
// folder selection.
std::expected<void, MailboxError> test_connection(const ImapConfig& config, const ImapOptions& options) {
    auto session = ImapSession::open(config, options);
    if (!session) return std::unexpected(std::move(session.error()));
    session->logout();
    return {};
}

}  // namespace mailbox
