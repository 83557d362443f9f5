/*
 * Keeps started logins in a map by state, next to a count of logins per origin, and decides which
 * client addresses share an origin. Adding a login makes room by age first and by origin second;
 * taking one checks its age and browser digest before handing it out. Only the public operations
 * take the lock, so the private helpers expect their caller to hold it.
 */
#include "modules/sso/pending_logins.hpp"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "core/encoding.hpp"

namespace routes::oauth {

// The count goes down before the record is removed, because the origin is read from the record
// itself.
void PendingLoginStore::erase(std::map<std::string, PendingOAuthLogin, std::less<>>::iterator record) {
    if (auto held = held_by_origin_.find(record->second.origin); held != held_by_origin_.end()) {
        if (--held->second == 0) held_by_origin_.erase(held);
    }
    records_.erase(record);
}

void PendingLoginStore::drop_expired(Clock::time_point now) {
    for (auto it = records_.begin(); it != records_.end();) {
        // The successor is fetched first, since erasing invalidates the current iterator. With a
        // lifetime of 10 minutes, a record exactly 10 minutes old still stays.
        auto next = std::next(it);
        if (now - it->second.issued_at > lifetime_) erase(it);
        it = next;
    }
}

void PendingLoginStore::evict_from_largest_origin() {
    const auto largest = std::max_element(held_by_origin_.begin(), held_by_origin_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (largest == held_by_origin_.end()) return;
    const std::string origin = largest->first;
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->second.origin != origin) continue;
        if (oldest == records_.end() || it->second.issued_at < oldest->second.issued_at) oldest = it;
    }
    if (oldest != records_.end()) erase(oldest);
}

void PendingLoginStore::add(PendingOAuthLogin login) {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    // Expired records are swept only when the store is full, measured at the new login's own issue
    // time.
    if (records_.size() >= capacity_) drop_expired(login.issued_at);
    while (records_.size() >= capacity_) evict_from_largest_origin();
    if (auto existing = records_.find(login.state); existing != records_.end()) erase(existing);
    ++held_by_origin_[login.origin];
    // The state is copied for the key because the login itself is moved into the record by the
    // next call.
    std::string key = login.state;
    records_.emplace(std::move(key), std::move(login));
}

std::optional<PendingOAuthLogin> PendingLoginStore::take(std::string_view state,
                                                         std::span<const BrowserDigest> presented,
                                                         Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = records_.find(state);
    if (found == records_.end()) return std::nullopt;
    if (now - found->second.issued_at > lifetime_) {
        erase(found);
        return std::nullopt;
    }
    const BrowserDigest& expected = found->second.browser_digest;
    const bool bound = std::any_of(presented.begin(), presented.end(), [&](const BrowserDigest& digest) {
        // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing tells
        // nothing about the expected digest.
        return CRYPTO_memcmp(digest.data(), expected.data(), expected.size()) == 0;
    });
    // Another browser holding the state (a link planted by whoever started the login) neither
    // signs in nor spends the login of the browser it belongs to.
    if (!bound) return std::nullopt;
    PendingOAuthLogin login = std::move(found->second);
    erase(found);
    return login;
}

std::size_t PendingLoginStore::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

PendingLoginStore& pending_logins() {
    static PendingLoginStore store(10'000, std::chrono::minutes(10));
    return store;
}

api::RateLimiter& login_start_limiter() {
    // A person signs in a few times an hour; a browser retrying after an error still fits.
    static api::RateLimiter limiter(10, 1);
    return limiter;
}

std::string login_origin(std::string_view client_address) {
    const std::string text(client_address);
    in6_addr address{};
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &address) != 1) return text;
    // An IPv4-mapped address is one IPv4 client.
    if (IN6_IS_ADDR_V4MAPPED(&address)) return text;
    // For 2001:db8:1:2::5 the key is made from the bytes 20 01 0d b8 00 01 00 02, so every address
    // in that /64 counts as one origin.
    return core::hex_encode(std::span<const std::uint8_t>(address.s6_addr, 8)) + "::/64";
}

}  // namespace routes::oauth
