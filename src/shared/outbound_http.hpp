#pragma once
// The one client for every call the server makes to an outside HTTP service, so that no caller
// forgets a part of it: only the protocols allowed, no redirect followed, time limits, verified
// TLS, and an answer cap that ends the transfer once the body grows past it (a hostile or broken
// service cannot fill the server's memory). Thread-safe; every call uses a handle of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace outbound_http {

// Body bytes of an answer kept at most unless a request says otherwise: 1 MiB.
inline constexpr std::size_t default_answer_limit = std::size_t{1} << 20;

// Characters of a failed answer's body that an error text may quote.
inline constexpr std::size_t quoted_characters = 200;

// One part of a multipart/form-data body. `bytes` is copied when the request is sent.
struct Part {
    std::string name;
    std::string file_name;
    std::string content_type = "application/octet-stream";
    std::string_view bytes;
};

// The addresses a call may reach. Judged on the address a host name resolved to, when the
// connection is opened, so a name that leads to this machine or a private network is refused as
// its literal would be (and no later answer of the name server changes it).
enum class Reach : std::uint8_t {
    any,          // the installation's own service, which may run on this machine (a local OCR engine)
    stand_ins,    // public addresses (public_address); loopback too while the operator lets fakes
                  // stand in for outside services (integrations::fake_services_allowed)
    public_only,  // public addresses alone, whatever the switch: an address a user stored (a shop's)
};

// What to send. A request with parts is a multipart POST, one with a form body a POST of it (the
// caller names its content type among the headers), else a GET.
struct Request {
    std::string url;
    std::optional<std::string> method;  // another method than GET/POST, e.g. "PUT"; sent with form_body when set
    std::chrono::milliseconds timeout{30'000};                 // the whole exchange
    std::optional<std::chrono::milliseconds> connect_timeout;  // curl's own default when unset
    std::string protocols = "http,https";
    std::vector<std::string> headers;  // whole lines "Name: value"
    std::optional<std::string> form_body;
    std::vector<Part> parts;
    std::optional<std::string> user_agent;
    std::optional<std::string> ca_bundle;  // tests: their own certificate authority
    std::vector<std::string> resolve;      // tests: "host:port:address", as curl takes them
    std::size_t answer_limit = default_answer_limit;
    std::vector<std::string> kept_headers;  // lower-case names of answer headers to hand back
    // Where a connection may go, judged on each address the host resolved to as the connection
    // is opened (a connection to any other is never opened).
    Reach reach = Reach::any;
};

// An answer that arrived whole: its status, the reason phrase of its status line ("Bad
// Gateway", empty when the service sent none) and its body (at most the request's limit).
struct Answer {
    long status = 0;
    std::string reason;
    std::string body;
    // The answer's header lines named in Request::kept_headers, as (lower-case name, value without
    // the line end and surrounding blanks), in the order received; those of the final head only.
    std::vector<std::pair<std::string, std::string>> headers{};
};

// Why no answer: a text, and the status of a head that arrived before the failure (0 when
// none did). An answer past the limit fails as "answer larger than <limit> bytes".
struct Failure {
    std::string text;
    long status = 0;
};

// Returns whether an IPv4 (4 bytes) or IPv6 (16 bytes) address is one a user-given host may
// reach: none of loopback, "this network", private (10/8, 172.16/12, 192.168/16, fc00::/7),
// shared (100.64/10), link-local (169.254/16, fe80::/10), documentation, benchmark, multicast or
// reserved ranges, nor an IPv6 form that carries such an IPv4 address (mapped, compatible, NAT64,
// 6to4). Any other length is not public. Pure.
[[nodiscard]] bool public_address(std::span<const std::uint8_t> bytes) noexcept;

// Returns whether an IPv4 (4 bytes) or IPv6 (16 bytes) address is this machine's loopback
// (127/8, ::1, or 127/8 mapped into IPv6). Pure.
[[nodiscard]] bool loopback_address(std::span<const std::uint8_t> bytes) noexcept;

// Sends the request and returns the answer, whatever its status. Failures: a header line holding
// a line break ("invalid header value"), a handle or part that cannot be built, every transport
// failure in curl's words, the answer cap, and a host that resolves to no address its reach
// allows ("refused address: <host> is not public").
[[nodiscard]] std::expected<Answer, Failure> send(const Request& request);

// Returns the start of an answer's body fit for an error text: at most quoted_characters code
// points, each broken UTF-8 byte replaced by U+FFFD, followed by "..." when the body was longer.
// Pure.
[[nodiscard]] std::string quote(std::string_view body);

// Returns the reason phrase of a registered status code ("Not Found" for 404); empty for any
// other code, 418 among them (a joke code no real service means). Pure.
[[nodiscard]] std::string_view status_phrase(long status);

// Returns the code and its reason phrase ("404 Not Found"), or "<code> <unknown status code>".
// Pure.
[[nodiscard]] std::string status_line(long status);

}  // namespace outbound_http
