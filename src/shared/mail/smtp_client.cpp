/*
 * Delivers one message over SMTP by driving a Session through a fixed dialogue in which each step
 * must succeed before the next starts. The Session owns the socket and the OpenSSL objects, and
 * the same write and read paths serve clear and encrypted traffic, depending on whether ssl_ is
 * set. Replies are cut into lines from a shared buffer, gathered into a Reply and compared with
 * the code the step expects. Failures travel up as texts in std::expected, and the Session's
 * destructor releases everything on each return path. Each call to send builds its own Session, so
 * no connection state is shared between calls.
 */
#include "shared/mail/smtp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "shared/mail/sigpipe_hold.hpp"

namespace mail::smtp {
namespace {

// The bundle is named by path, so OpenSSL's built-in default locations are not consulted.
constexpr const char* debian_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
// Both limits bound the memory a server can make this client use: max_line for one line, or for
// buffered bytes without a line end, and max_reply for the summed lines of one multi-line reply.
constexpr std::size_t max_line = 4096;
constexpr std::size_t max_reply = 64 * 1024;

std::string tls_text() {
    // Takes the oldest entry of this thread's OpenSSL error queue, usually the root cause, and
    // clears the rest so that a later failure does not report a stale one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "TLS failure";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

std::string base64(std::string_view bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters: 4 bytes give 4 * ((4 + 2) / 3)
    // = 8. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator
    // and so needs no extra room.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// One complete server reply; a multi-line reply has a single code and one entry in `lines` per
// line received.
struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // texts after the code and separator
    [[nodiscard]] std::string text() const {
        std::string joined;
        for (const auto& line : lines) joined += (joined.empty() ? "" : " ") + line;
        return joined;
    }
};

using Failure = std::unexpected<std::string>;

// Owns one connection from socket to TLS state. prepare_tls must come before start_tls, which
// builds on ctx_, and connect must come before everything that uses fd_. Copying is disabled
// because two owners would free the same handles twice.
class Session {
public:
    explicit Session(const Connection& connection) : connection_(connection) {}
    ~Session() {
        // SSL_set_fd does not hand the descriptor over to OpenSSL, so it is closed separately,
        // after the SSL object that refers to it is gone.
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::expected<void, std::string> prepare_tls() {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr) return Failure("tls error: " + tls_text());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        // With SSL_VERIFY_PEER and no callback, a certificate chain that does not verify makes the
        // handshake itself fail.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        // A missing bundle is tolerated, since extra_ca_file may supply the roots. The queue is
        // cleared so that tls_text does not blame this for a later failure. Without a matching
        // root the handshake fails, so verification is not weakened.
        if (SSL_CTX_load_verify_locations(ctx_, debian_ca_bundle, nullptr) != 1) ERR_clear_error();
        // Unlike the bundle, a file named explicitly must load, or the session stops here.
        if (!connection_.extra_ca_file.empty() &&
            SSL_CTX_load_verify_locations(ctx_, connection_.extra_ca_file.c_str(), nullptr) != 1) {
            return Failure("tls error: " + tls_text());
        }
        return {};
    }

    std::expected<void, std::string> connect() {
        addrinfo hints{};
        // AF_UNSPEC admits both IPv4 and IPv6 addresses, which are tried in the order the resolver
        // returns them.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(connection_.port);
        if (::getaddrinfo(connection_.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
            return Failure("Connection error: could not resolve to any address");
        }
        // Frees the whole address list on each way out, including the early return on the first
        // success.
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
        // Only the last attempt's error is reported: if the first address times out and the second
        // refuses, the text speaks of the refusal.
        std::string last = "could not resolve to any address";
        for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            auto attempt = connect_one(entry);
            if (attempt) return {};
            last = attempt.error();
        }
        return Failure("Connection error: " + last);
    }

    // The peer is on loopback when its address is 127.0.0.0/8 or ::1 (or ::ffff:127.x).
    [[nodiscard]] bool peer_is_loopback() const {
        // Asks the connected socket rather than looking at the configured host name, so the answer
        // holds for the address actually reached. If the peer cannot be determined it counts as
        // not local, which keeps the password from being sent in clear.
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
        if (peer.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
            return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        }
        if (peer.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
            // A mapped address holds the IPv4 address in bytes 12 to 15, so byte 12 is its first
            // number.
            return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
        }
        return false;
    }

    std::expected<void, std::string> start_tls() {
        ssl_ = SSL_new(ctx_);
        if (ssl_ == nullptr) return Failure("tls error: " + tls_text());
        in6_addr v6{};
        in_addr v4{};
        // An IP literal and a DNS name are checked against different entries of the certificate,
        // so the kind of host has to be known before the handshake.
        const bool literal = ::inet_pton(AF_INET, connection_.host.c_str(), &v4) == 1 ||
                             ::inet_pton(AF_INET6, connection_.host.c_str(), &v6) == 1;
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        if (literal) {
            // The certificate must list this IP address. No server name is sent, because SNI
            // carries DNS names only.
            if (X509_VERIFY_PARAM_set1_ip_asc(param, connection_.host.c_str()) != 1) {
                return Failure("tls error: " + tls_text());
            }
        } else {
            // The first call tells the server which certificate is wanted, the second makes
            // verification compare the name. Without the second, a valid certificate for some
            // other host would pass.
            if (SSL_set_tlsext_host_name(ssl_, connection_.host.c_str()) != 1 ||
                X509_VERIFY_PARAM_set1_host(param, connection_.host.c_str(), 0) != 1) {
                return Failure("Connection error: domain isn't a valid DNS name");
            }
        }
        SSL_set_fd(ssl_, fd_);
        // SSL_connect writes to the socket through OpenSSL, where MSG_NOSIGNAL cannot be given, so
        // SIGPIPE is held until this method returns.
        const SigpipeHold hold;
        if (SSL_connect(ssl_) != 1) {
            // A verification error explains more than the general handshake error, so it takes
            // precedence over the queue's text.
            const long verify = SSL_get_verify_result(ssl_);
            std::string cause = verify != X509_V_OK
                                    ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify)
                                    : tls_text();
            ERR_clear_error();
            return Failure("Connection error: " + cause);
        }
        // Bytes received in clear before the handshake are dropped; otherwise text sent behind the
        // STARTTLS reply would be read as an answer given under TLS.
        buffer_.clear();
        return {};
    }

    std::expected<void, std::string> write(std::string_view bytes) {
        const SigpipeHold hold;
        // One call may take only part of the data, so the sent prefix is removed and the loop goes
        // on until nothing is left. Empty input succeeds without touching the socket.
        while (!bytes.empty()) {
            ssize_t sent = 0;
            if (ssl_ != nullptr) {
                // SSL_write takes an int length; capping each call at 1 MiB keeps the cast in
                // range for large messages.
                const int n =
                    SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
                if (n <= 0) return Failure("network error: " + io_failure(n));
                sent = n;
            } else {
                sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent <= 0) return Failure("network error: " + errno_text());
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    // Collects lines until one has no "-" after its code. "250-SIZE 1000" followed by "250 HELP"
    // gives code 250 with the lines "SIZE 1000" and "HELP". Bytes behind the final line stay in
    // buffer_ for the next call.
    std::expected<Reply, std::string> read_reply() {
        Reply reply;
        std::size_t total = 0;
        for (;;) {
            auto line = read_line();
            if (!line) return std::unexpected(line.error());
            total += line->size();
            if (total > max_reply) return Failure("response error: SMTP response too large");
            // Three digits are required first, so std::stoi below cannot throw; a fourth character
            // must be a space or "-".
            if (line->size() < 3 || !std::isdigit(static_cast<unsigned char>((*line)[0])) ||
                !std::isdigit(static_cast<unsigned char>((*line)[1])) ||
                !std::isdigit(static_cast<unsigned char>((*line)[2])) ||
                (line->size() > 3 && (*line)[3] != ' ' && (*line)[3] != '-')) {
                return Failure("response error: incomplete response");
            }
            const int code = std::stoi(line->substr(0, 3));
            // All lines of one reply must carry the same code; "250-..." followed by "550 ..." is
            // rejected rather than judged by either code.
            if (reply.code != 0 && code != reply.code) return Failure("response error: incomplete response");
            reply.code = code;
            reply.lines.push_back(line->size() > 4 ? line->substr(4) : std::string());
            // A bare "250" ends the reply just as "250 text" does.
            if (line->size() == 3 || (*line)[3] == ' ') return reply;
        }
    }

    // Sends one command and reads its reply; a reply other than `expected` is the failure.
    std::expected<Reply, std::string> command(std::string_view text, int expected, int also = 0) {
        // Adds the line end itself, so `text` is passed without one. One command is in flight at a
        // time, which keeps replies matched to commands.
        if (auto sent = write(std::string(text) + "\r\n"); !sent) return std::unexpected(sent.error());
        return expect(expected, also);
    }

    // Reads a reply without sending anything first, as needed for the greeting and for the answer
    // to the message data. `also` names a second accepted code, with 0 meaning none.
    std::expected<Reply, std::string> expect(int expected, int also = 0) {
        auto reply = read_reply();
        if (!reply) return reply;
        if (reply->code == expected || (also != 0 && reply->code == also)) return reply;
        return Failure(refusal(*reply));
    }

private:
    static std::string errno_text() {
        // The socket is back in blocking mode by the time data flows, so EAGAIN there means that
        // SO_RCVTIMEO or SO_SNDTIMEO ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return "timed out";
        return std::strerror(errno);
    }

    std::string io_failure(int result) {
        // SSL_get_error looks at the result of the last call on ssl_ and at the thread's error
        // queue, so this has to run directly after the failed call.
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_ZERO_RETURN) return "connection closed by the server";
        // A blocking socket with a receive/send time-out reports the expiry as "want more".
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return "timed out";
        }
        if (error == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            return errno == 0 ? "connection closed by the server" : errno_text();
        }
        return tls_text();
    }

    // Codes 400 to 499 are failures that may pass on a later try, 500 to 599 are final. Other
    // codes reach the last line when they are valid but out of place, such as 250 where 354 was
    // expected.
    static std::string refusal(const Reply& reply) {
        const std::string code = std::to_string(reply.code);
        if (reply.code >= 400 && reply.code < 500) return "transient error (" + code + "): " + reply.text();
        if (reply.code >= 500 && reply.code < 600) return "permanent error (" + code + "): " + reply.text();
        return "internal client error: Unknown error code";
    }

    std::expected<void, std::string> connect_one(addrinfo* entry) {
        // Closes the socket of the previous failed attempt. After a failure here the descriptor
        // stays in fd_, for the next attempt or the destructor to close.
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd_ < 0) return Failure(errno_text());
        // connect has no time-out argument, so the socket is made non-blocking for this step and
        // poll does the bounded waiting; the saved flags are restored afterwards.
        const int flags = ::fcntl(fd_, F_GETFL, 0);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        if (::connect(fd_, entry->ai_addr, entry->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) return Failure(errno_text());
            pollfd waiting{fd_, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(connection_.timeout.count()));
            if (ready == 0) return Failure(std::string("timed out"));
            if (ready < 0) return Failure(errno_text());
            // poll also reports the socket as ready when the connection failed, so SO_ERROR is
            // what tells success from refusal.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) return Failure(std::string(std::strerror(error)));
        }
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        // Every later read and write is bounded by the same time-out.
        timeval limit{};
        // Splits milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500000 µs.
        limit.tv_sec = static_cast<time_t>(connection_.timeout.count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>((connection_.timeout.count() % 1000) * 1000);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return {};
    }

    std::expected<std::string, std::string> read_line() {
        for (;;) {
            // Serves lines already buffered before reading again, since one read may bring several
            // lines; blocking for more while a full line is waiting could end in a time-out.
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                if (end > max_line) return Failure("response error: SMTP response line too long");
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                // The CR of a CRLF ending is removed, and a bare LF is accepted as a line end too.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            // Stops a peer that keeps sending without a line end from growing the buffer without
            // bound.
            if (buffer_.size() > max_line) return Failure("response error: SMTP response line too long");
            char chunk[4096];
            ssize_t got = 0;
            if (ssl_ != nullptr) {
                const int n = SSL_read(ssl_, chunk, sizeof chunk);
                if (n <= 0) return Failure("network error: " + io_failure(n));
                got = n;
            } else {
                got = ::recv(fd_, chunk, sizeof chunk, 0);
                if (got < 0) return Failure("network error: " + errno_text());
                if (got == 0) return Failure(std::string("response error: incomplete response"));
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // A reference, not a copy: the Connection must outlive the Session.
    const Connection& connection_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    // Received bytes that have not yet been returned as a line; kept between read_line calls.
    std::string buffer_;
};

bool offers(const Reply& ehlo, std::string_view keyword) {
    // Starts at 1 because the first EHLO line holds the server's greeting, not an extension.
    // Keywords compare without regard to case, so `keyword` must be given in upper case; the added
    // space admits parameters but not longer words that merely start the same.
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        std::string upper;
        for (char c : ehlo.lines[i]) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == keyword || upper.starts_with(std::string(keyword) + " ")) return true;
    }
    return false;
}

bool offers_auth(const Reply& ehlo, std::string_view mechanism) {
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        std::string upper;
        for (char c : ehlo.lines[i]) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!upper.starts_with("AUTH ") && !upper.starts_with("AUTH=")) continue;
        // Both prefixes are 5 characters long. In "AUTH PLAIN LOGIN" the first word spans 5 to 10
        // and the next starts at 11. Whole words are compared, so "XPLAIN" does not pass for
        // "PLAIN".
        std::size_t start = 5;
        while (start < upper.size()) {
            std::size_t end = upper.find(' ', start);
            if (end == std::string::npos) end = upper.size();
            if (std::string_view(upper).substr(start, end - start) == mechanism) return true;
            start = end + 1;
        }
    }
    return false;
}

// Lines that begin with "." get one more, and the message ends in CRLF before the final dot.
std::string dot_stuffed(std::string_view message) {
    // A line holding just "." would end the message early, and the receiver strips the added dot
    // again. "a\r\n.b" becomes "a\r\n..b\r\n.\r\n"; an empty message becomes "\r\n.\r\n".
    std::string out;
    out.reserve(message.size() + 64);
    // True at the start, so a dot that opens the message is doubled as well.
    bool line_start = true;
    for (char c : message) {
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = c == '\n';
    }
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

}  // namespace

std::expected<void, std::string> send(const Connection& connection, std::string_view sender, std::string_view recipient,
                                      std::string_view message) {
    Session session(connection);
    const bool tls = connection.security != Security::plain;
    if (tls) {
        // Done before connecting, so an unreadable CA file fails without any network traffic.
        if (auto ready = session.prepare_tls(); !ready) return ready;
    }
    if (auto connected = session.connect(); !connected) return connected;
    // With implicit TLS the server's greeting already arrives encrypted, so the handshake has to
    // precede the first read.
    if (connection.security == Security::implicit_tls) {
        if (auto secured = session.start_tls(); !secured) return secured;
    }
    if (auto greeting = session.expect(220); !greeting) return std::unexpected(greeting.error());
    auto ehlo = session.command("EHLO [127.0.0.1]", 250);
    if (!ehlo) return std::unexpected(ehlo.error());
    if (connection.security == Security::starttls) {
        // A server that does not offer STARTTLS ends the exchange; there is no falling back to a
        // clear connection.
        if (!offers(*ehlo, "STARTTLS"))
            return Failure("internal client error: STARTTLS is not supported on this server");
        if (auto ok = session.command("STARTTLS", 220); !ok) return std::unexpected(ok.error());
        if (auto secured = session.start_tls(); !secured) return secured;
        // The earlier answer came in clear and may differ under TLS, so the extensions are asked
        // for again and the AUTH choice below uses this second answer.
        ehlo = session.command("EHLO [127.0.0.1]", 250);
        if (!ehlo) return std::unexpected(ehlo.error());
    }
    // A password goes over a clear connection only to this machine itself.
    if (!tls && !connection.password.empty() && !session.peer_is_loopback()) {
        return Failure("internal client error: refusing to send the password over an unencrypted connection");
    }
    // PLAIN is preferred because it needs one round trip; LOGIN asks for user name and password
    // separately.
    if (offers_auth(*ehlo, "PLAIN")) {
        std::string credentials;
        // The first field, the identity to act as, stays empty. The NUL bytes are appended as
        // single characters, because appending a "\0" literal would add nothing.
        credentials += '\0';
        credentials += connection.username;
        credentials += '\0';
        credentials += connection.password;
        if (auto ok = session.command("AUTH PLAIN " + base64(credentials), 235); !ok)
            return std::unexpected(ok.error());
    } else if (offers_auth(*ehlo, "LOGIN")) {
        // 334 asks for the next piece, first the user name and then the password; 235 reports that
        // the login succeeded.
        if (auto ok = session.command("AUTH LOGIN", 334); !ok) return std::unexpected(ok.error());
        if (auto ok = session.command(base64(connection.username), 334); !ok) return std::unexpected(ok.error());
        if (auto ok = session.command(base64(connection.password), 235); !ok) return std::unexpected(ok.error());
    } else {
        return Failure("internal client error: No compatible authentication mechanism was found");
    }
    if (auto ok = session.command("MAIL FROM:<" + std::string(sender) + ">", 250); !ok)
        return std::unexpected(ok.error());
    // 251 (forwarded) accepts the recipient as well as 250.
    if (auto ok = session.command("RCPT TO:<" + std::string(recipient) + ">", 250, 251); !ok) {
        return std::unexpected(ok.error());
    }
    // 354 invites the message text; nothing of it is sent before that answer.
    if (auto ok = session.command("DATA", 354); !ok) return std::unexpected(ok.error());
    // Uses write and expect rather than command, because dot_stuffed already supplies the closing
    // line and another CRLF would follow as an empty command.
    if (auto sent = session.write(dot_stuffed(message)); !sent) return sent;
    if (auto ok = session.expect(250); !ok) return std::unexpected(ok.error());
    // The mail is accepted; a failing QUIT does not undo that, so its answer is not waited on
    // beyond the one reply and a refusal is not reported.
    if (auto quit = session.command("QUIT", 221); !quit) return {};
    return {};
}

}  // namespace mail::smtp
