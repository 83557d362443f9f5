#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The logins between the redirect to a provider and its callback, keyed by the state sent to
// the provider. The store is bounded (the oldest record gives way to a new one when full) and a
// record older than the lifetime is never handed out. Thread-safe: every operation runs under
// the store's own lock, and taking a record removes it, so a state serves one callback.
namespace routes::oauth {

struct PendingOAuthLogin {
    std::string state;
    std::string provider_id;
    std::string redirect_uri;
    std::string pkce_verifier;
    std::string nonce;
    std::chrono::steady_clock::time_point issued_at;
};

class PendingLoginStore {
public:
    using Clock = std::chrono::steady_clock;

    PendingLoginStore(std::size_t capacity, Clock::duration lifetime) : capacity_(capacity), lifetime_(lifetime) {}

    // Records a login (its issued_at is the time it counts from); drops expired records first and
    // then, when still full, the oldest.
    void add(PendingOAuthLogin login);

    // Removes and returns the record of the state when it is there and not older than the
    // lifetime at `now`; nullopt otherwise (an expired record is removed too).
    [[nodiscard]] std::optional<PendingOAuthLogin> take(std::string_view state, Clock::time_point now = Clock::now());

    // Returns the number of records held (expired ones not yet dropped included).
    [[nodiscard]] std::size_t size() const;

private:
    void drop_expired(Clock::time_point now);

    mutable std::mutex mutex_;
    std::size_t capacity_;
    Clock::duration lifetime_;
    std::map<std::string, PendingOAuthLogin, std::less<>> records_;
};

// Returns the process's store: 10 000 records, 10 minutes each.
[[nodiscard]] PendingLoginStore& pending_logins();

}  // namespace routes::oauth
