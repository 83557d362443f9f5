/*
 * Sends one HTTP request through libcurl and returns either the whole answer or the reason there
 * is none. During the transfer that send starts, curl calls back into write_body and
 * read_status_line, which fill a Sink local to send, and, for a limited reach, into
 * open_reachable_socket, which judges an address before a socket to it exists. Afterwards send
 * turns the flags in the Sink and the AddressGuard, then curl's own code, into a Failure or an
 * Answer. The address checks, the body quoting and the status texts use no curl handle and keep no
 * state.
 */
#include "shared/outbound_http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "shared/integrations_registry.hpp"

namespace outbound_http {
namespace {

// Runs curl's process-wide set-up before the first handle is made. A thread that arrives while
// another is inside call_once waits for it, so no curl_easy_init starts on a half-made library.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// What the callbacks gather during one transfer. `keep` points into the Request, which must
// therefore outlive the transfer, and body.size() never passes `limit`, which the subtraction in
// write_body relies on.
struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
    std::string reason;
    const std::vector<std::string>* keep = nullptr;
    std::vector<std::pair<std::string, std::string>> kept;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // Compared by subtraction so that no sum can wrap. With a limit of 1000 and 900 bytes held, a
    // block of 100 is taken and one of 101 is refused whole.
    if (bytes > sink->limit - sink->body.size()) {
        sink->overflow = true;
        return CURL_WRITEFUNC_ERROR;  // ends the transfer: nothing more is read
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 502 Bad Gateway").
std::size_t read_status_line(char* data, std::size_t size, std::size_t count, void* user) {
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        std::string_view rest = line;
        // Drops the version and the code: "HTTP/1.1 502 Bad Gateway" becomes "502 Bad Gateway",
        // then "Bad Gateway". A line without a second space, such as "HTTP/2 200", leaves an empty
        // reason.
        for (int field = 0; field < 2; ++field) {
            const std::size_t space = rest.find(' ');
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
        static_cast<Sink*>(user)->reason = core::first_chars(rest, quoted_characters);
        static_cast<Sink*>(user)->kept.clear();  // an interim head's lines do not count
    } else if (auto* sink = static_cast<Sink*>(user); sink->keep != nullptr && !sink->keep->empty()) {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Only the received name is lowered, so an entry of kept_headers with a capital never
            // matches. "Retry-After: 120" is kept as ("retry-after", "120"), and a header sent
            // twice gives two entries.
            const std::string name = core::to_lower(line.substr(0, colon));
            if (std::find(sink->keep->begin(), sink->keep->end(), name) != sink->keep->end()) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
                sink->kept.emplace_back(name, std::string(value));
            }
        }
    }
    return size * count;
}

// Three octets decide, as no range below is narrower than a /24. The masks compare the leading
// bits of b: for 172.20.x.x, 20 & 0xF0 is 16, so it is refused, while 172.32.x.x gives 32 and
// passes.
bool public_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c) noexcept {
    if (a == 0 || a == 10 || a == 127 || a >= 224)
        return false;                                            // this network, private, loopback, multicast, reserved
    if (a == 100 && (b & 0xC0) == 64) return false;              // shared address space
    if (a == 169 && b == 254) return false;                      // link-local (cloud metadata)
    if (a == 172 && (b & 0xF0) == 16) return false;              // private
    if (a == 192 && b == 168) return false;                      // private
    if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;  // protocol assignments, documentation
    if (a == 198 && (b & 0xFE) == 18) return false;              // benchmarking
    if (a == 198 && b == 51 && c == 100) return false;           // documentation
    if (a == 203 && b == 0 && c == 113) return false;            // documentation
    return true;
}

// Set on the handle of a request whose reach is not `any`: the connection's socket is opened
// here, after curl resolved the host, and only to an address the reach allows.
struct AddressGuard {
    bool loopback_allowed = false;
    // Set once an address was turned down and not cleared when a later one is accepted, so send
    // looks at it only after a failed transfer.
    bool refused = false;
};

// Opens the socket in place of curl. An address of another family, or one too short for its type,
// leaves `bytes` empty; both address checks answer false to that, so it is refused.
curl_socket_t open_reachable_socket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
    auto* guard = static_cast<AddressGuard*>(user);
    std::span<const std::uint8_t> bytes;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4);
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(&in->sin6_addr), 16);
    }
    const bool allowed = public_address(bytes) || (guard->loopback_allowed && loopback_address(bytes));
    if (!allowed) {
        guard->refused = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts. If socket() fails,
    // `refused` is not set by it, so the failure can be told in curl's words.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

using List = std::unique_ptr<curl_slist, ListDeleter>;

bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // curl returns the head of the grown list, which is the old pointer unless the list was empty.
    // Ownership is released first because reset alone would free that very head and keep a
    // dangling pointer.
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace

bool loopback_address(std::span<const std::uint8_t> b) noexcept {
    if (b.size() == 4) return b[0] == 127;
    if (b.size() != 16) return false;
    const bool zeros_to_ten = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    if (zeros_to_ten && b[10] == 0xFF && b[11] == 0xFF) return b[12] == 127;
    return zeros_to_ten && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
}

bool public_address(std::span<const std::uint8_t> b) noexcept {
    if (b.size() == 4) return public_v4(b[0], b[1], b[2]);
    if (b.size() != 16) return false;
    const auto zeros = [&b](std::size_t from, std::size_t to) {
        return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t x) { return x == 0; });
    };
    // ::ffff:a.b.c.d (mapped) and 64:ff9b::a.b.c.d (NAT64) reach the IPv4 address they carry.
    if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return public_v4(b[12], b[13], b[14]);
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12)) {
        return public_v4(b[12], b[13], b[14]);
    }
    if (b[0] == 0x20 && b[1] == 0x02) return public_v4(b[2], b[3], b[4]);  // 6to4
    if (b[0] == 0x00) return false;                           // ::, ::1, IPv4-compatible and the rest of ::/8
    if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local (deprecated)
    if (b[0] == 0xFF) return false;                           // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
    return true;
}

std::expected<Answer, Failure> send(const Request& request) {
    for (const std::string& line : request.headers) {
        // A line break would let a stored value add headers of its own.
        if (line.find_first_of("\r\n") != std::string::npos) return std::unexpected(Failure{"invalid header value"});
    }
    global_init();
    // Declared before the lists and the mime, so those are freed before the handle. curl keeps
    // only pointers to the lists, which is why they stay in scope until the transfer has ended.
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(Failure{"http client: cannot be created"});
    CURL* curl = handle.get();

    List headers;
    for (const std::string& line : request.headers) {
        if (!append(headers, line)) return std::unexpected(Failure{"http client: cannot be created"});
    }
    List resolve;
    for (const std::string& entry : request.resolve) {
        if (!append(resolve, entry)) return std::unexpected(Failure{"http client: cannot be created"});
    }
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!request.parts.empty()) {
        mime.reset(curl_mime_init(curl));
        if (!mime) return std::unexpected(Failure{"http client: cannot be created"});
        for (const Part& part : request.parts) {
            curl_mimepart* added = curl_mime_addpart(mime.get());
            if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
                curl_mime_data(added, part.bytes.data(), part.bytes.size()) != CURLE_OK ||
                curl_mime_filename(added, part.file_name.c_str()) != CURLE_OK) {
                return std::unexpected(Failure{"mime: the part cannot be built"});
            }
            if (curl_mime_type(added, part.content_type.c_str()) != CURLE_OK) {
                return std::unexpected(Failure{"mime: the content type is refused"});
            }
        }
    }

    Sink sink;
    sink.limit = request.answer_limit;
    sink.keep = &request.kept_headers;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this, curl may use signals to time out name lookups, which does not work in a
    // process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_bundle) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_bundle->c_str());
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent->c_str());
    // A declared length past the cap is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.answer_limit));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &read_status_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    // Parts win over a form body when both are set; with neither, the handle keeps its default
    // GET.
    if (mime) {
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    } else if (request.form_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Unlike the other text options, this one is not copied: curl reads the request's own
        // string during the transfer. The explicit size lets a body that holds zero bytes go out
        // whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.form_body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form_body->size()));
    }
    // Changes only the word on the request line: "PUT" with a form body still sends that body as
    // set up above.
    if (request.method) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method->c_str());
    AddressGuard guard;
    // Loopback needs both the stand_ins reach and the switch, which is asked anew for each such
    // request. With `any` the guard is never installed.
    guard.loopback_allowed = request.reach == Reach::stand_ins && integrations::fake_services_allowed();
    if (request.reach != Reach::any) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_reachable_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &guard);
        // A proxy would resolve the host itself, past the check.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    const CURLcode sent = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Tested first, because stopping in write_body makes curl report a mere write error. The flag
    // covers a body that grew past the limit, the curl code one whose declared length was already
    // too large.
    if (sink.overflow || sent == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(
            Failure{"answer larger than " + std::to_string(request.answer_limit) + " bytes", status});
    }
    if (sent != CURLE_OK && guard.refused) {
        char* host = nullptr;
        std::string named = "the host";
        if (CURLU* parsed = curl_url(); parsed != nullptr) {
            if (curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
                named = host;
                curl_free(host);
            }
            curl_url_cleanup(parsed);
        }
        return std::unexpected(Failure{"refused address: " + named + " is not public", status});
    }
    if (sent != CURLE_OK) {
        return std::unexpected(
            Failure{error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(sent)), status});
    }
    // An error status such as 404 or 500 lands here too, since curl counts a complete exchange as
    // success.
    return Answer{status, std::move(sink.reason), std::move(sink.body), std::move(sink.kept)};
}

std::string quote(std::string_view body) {
    // Looks at no more than the bytes that the characters can take.
    const std::string_view start = body.substr(0, 4 * quoted_characters);
    std::string clean;
    for (std::size_t at = 0; at < start.size();) {
        // The lead byte tells how long the character claims to be. A stray continuation byte (0x80
        // to 0xBF) keeps length 1, fails the check below and is replaced.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(start[at]);
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        if (at + length <= start.size() && core::is_valid_utf8(start.substr(at, length))) {
            clean.append(start.substr(at, length));
            at += length;
        } else if (at + length > start.size() && start.size() < body.size()) {
            // Nothing quotable is lost: the break comes after at least 797 of the 800 bytes, and
            // at no more than 4 bytes a character, `clean` already holds 200 of them.
            break;  // a character cut by the window, not a broken one
        } else {
            // Moving on by one byte, not by `length`, keeps a good character that follows a broken
            // lead byte: C3 41 gives U+FFFD and then "A".
            clean += "\xEF\xBF\xBD";
            ++at;
        }
    }
    std::string quoted = core::first_chars(clean, quoted_characters);
    // The second test matters for 201 characters of 4 bytes: the window holds exactly 200, so
    // nothing is cut from `clean` although the body goes on.
    if (quoted.size() < clean.size() || start.size() < body.size()) quoted += "...";
    return quoted;
}

std::string_view status_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// The phrase comes from the table above, not from what the service sent: 502 gives "502 Bad
// Gateway", 418 gives "418 <unknown status code>".
std::string status_line(long status) {
    const std::string_view phrase = status_phrase(status);
    return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace outbound_http
