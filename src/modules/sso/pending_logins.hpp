#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/rate_limiter.hpp"

// The logins between the redirect to a provider and its callback, keyed by the state sent to
// the provider. Each record is bound to the browser that started it (the digest of a random
// value kept in that browser's cookie) and remembers the client address that started it. The
// store is bounded; when full, the address holding the most records gives up its oldest one, so
// a flood from one address pushes out only its own logins. A record older than the lifetime is
// never handed out. Thread-safe: every operation runs under the store's own lock, and taking a
// record removes it, so a state serves one callback.
namespace routes::oauth {

// SHA-256 of the value a browser keeps in its login cookie.
using BrowserDigest = std::array<std::uint8_t, 32>;

struct PendingOAuthLogin {
    std::string state;
    std::string provider_id;
    std::string redirect_uri;
    std::string pkce_verifier;
    std::string nonce;
    std::string origin;            // the client address (IPv6: its /64) that started the login
    BrowserDigest browser_digest;  // digest of the starting browser's cookie value
    std::chrono::steady_clock::time_point issued_at;
};

class PendingLoginStore {
public:
    using Clock = std::chrono::steady_clock;

    PendingLoginStore(std::size_t capacity, Clock::duration lifetime) : capacity_(capacity), lifetime_(lifetime) {}

    // Records a login (its issued_at is the time it counts from); drops expired records first and
    // then, when still full, the oldest record of the origin holding the most records.
    void add(PendingOAuthLogin login);

    // Removes and returns the record of the state when it is there, not older than the lifetime
    // at `now` and bound to one of the presented browser digests; nullopt otherwise. An expired
    // record is removed; a live one presented without its browser's digest stays for its browser.
    [[nodiscard]] std::optional<PendingOAuthLogin> take(std::string_view state,
                                                        std::span<const BrowserDigest> presented,
                                                        Clock::time_point now = Clock::now());

    // Returns the number of records held (expired ones not yet dropped included).
    [[nodiscard]] std::size_t size() const;

    // Returns the lifetime of a record.
    [[nodiscard]] Clock::duration lifetime() const noexcept { return lifetime_; }

private:
    void drop_expired(Clock::time_point now);
    void erase(std::map<std::string, PendingOAuthLogin, std::less<>>::iterator record);
    void evict_from_largest_origin();

    mutable std::mutex mutex_;
    std::size_t capacity_;
    Clock::duration lifetime_;
    std::map<std::string, PendingOAuthLogin, std::less<>> records_;
    std::unordered_map<std::string, std::size_t> held_by_origin_;
};

// Returns the process's store: 10 000 records, 10 minutes each.
[[nodiscard]] PendingLoginStore& pending_logins();

// Returns the process's limit on starting logins: 10 per origin per minute.
[[nodiscard]] api::RateLimiter& login_start_limiter();

// Returns the key under which a client address starts logins: the address itself, or for an
// IPv6 address (not an IPv4-mapped one) its /64 network, which one subscriber usually holds
// whole. Pure.
[[nodiscard]] std::string login_origin(std::string_view client_address);

}  // namespace routes::oauth
