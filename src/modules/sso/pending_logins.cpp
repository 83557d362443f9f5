#include "modules/sso/pending_logins.hpp"

#include <algorithm>

namespace routes::oauth {

void PendingLoginStore::drop_expired(Clock::time_point now) {
    std::erase_if(records_, [&](const auto& entry) { return now - entry.second.issued_at > lifetime_; });
}

void PendingLoginStore::add(PendingOAuthLogin login) {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    if (records_.size() >= capacity_) drop_expired(login.issued_at);
    while (records_.size() >= capacity_) {
        auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
            return a.second.issued_at < b.second.issued_at;
        });
        records_.erase(oldest);
    }
    std::string key = login.state;
    records_.insert_or_assign(std::move(key), std::move(login));
}

std::optional<PendingOAuthLogin> PendingLoginStore::take(std::string_view state, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = records_.find(state);
    if (found == records_.end()) return std::nullopt;
    PendingOAuthLogin login = std::move(found->second);
    records_.erase(found);
    if (now - login.issued_at > lifetime_) return std::nullopt;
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

}  // namespace routes::oauth
