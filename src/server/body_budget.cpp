/*
 * Request bodies are charged against two byte counters, one per caller and one for the whole
 * server, under a single mutex. A reservation is opened with the announced size, may be raised as
 * more bytes arrive, and returns its charge on release or destruction. The server total equals the
 * sum of the callers' entries, so each change must touch both.
 */
#include "server/body_budget.hpp"

#include <utility>

#include "core/crypto.hpp"
#include "http/guards.hpp"

namespace server {

// The budget must be owned by a shared_ptr, or shared_from_this throws. A refused reservation
// keeps zero bytes, so destroying it returns nothing.
BodyReservation BodyBudget::reserve(std::string caller, std::uint64_t bytes) {
    BodyReservation out;
    out.budget_ = shared_from_this();
    out.caller_ = std::move(caller);
    out.refusal_ = grow(out.caller_, 0, bytes);
    if (out.refusal_ == BudgetRefusal::None) out.bytes_ = bytes;
    return out;
}

// Both tests come before any change, so a refusal leaves the counters as they were. With a cap of
// 100 and 80 held by the caller, 60 of it by this request, growing to 90 needs 30 more and is
// refused at 110. Had the request's 60 been all the caller held, it would pass this test.
BudgetRefusal BodyBudget::grow(const std::string& caller, std::uint64_t own, std::uint64_t wanted) {
    if (wanted <= own) return BudgetRefusal::None;
    const std::uint64_t more = wanted - own;
    std::lock_guard lock(mutex_);
    auto found = callers_.find(caller);
    const std::uint64_t mine = found == callers_.end() ? 0 : found->second;
    // Alone in its pool a body may go beyond the cap: a restore larger than the cap must still
    // be possible, one at a time.
    const bool caller_fits = per_caller_ == 0 || mine == own || mine + more <= per_caller_;
    if (!caller_fits) return BudgetRefusal::Caller;
    const bool server_fits = total_ == 0 || held_ == own || held_ + more <= total_;
    if (!server_fits) return BudgetRefusal::Server;
    held_ += more;
    if (found == callers_.end()) {
        callers_.emplace(caller, more);
    } else {
        found->second += more;
    }
    return BudgetRefusal::None;
}

void BodyBudget::give_back(const std::string& caller, std::uint64_t bytes) noexcept {
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    if (auto found = callers_.find(caller); found != callers_.end()) {
        found->second -= bytes;
        // Dropping an entry at zero keeps the table down to callers with a body under way.
        if (found->second == 0) callers_.erase(found);
    }
}

std::uint64_t BodyBudget::held_by(const std::string& caller) const {
    std::lock_guard lock(mutex_);
    auto found = callers_.find(caller);
    return found == callers_.end() ? 0 : found->second;
}

std::uint64_t BodyBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : budget_(std::move(other.budget_)),
      caller_(std::move(other.caller_)),
      bytes_(std::exchange(other.bytes_, 0)),
      refusal_(other.refusal_) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
    if (this != &other) {
        // The current charge must go back before the budget and caller are overwritten, as they
        // say where it belongs. The self-assignment test keeps an object from releasing its own
        // charge.
        release();
        budget_ = std::move(other.budget_);
        caller_ = std::move(other.caller_);
        bytes_ = std::exchange(other.bytes_, 0);
        refusal_ = other.refusal_;
    }
    return *this;
}

BudgetRefusal BodyReservation::grow_to(std::uint64_t total) {
    if (!budget_ || total <= bytes_) return BudgetRefusal::None;
    const BudgetRefusal refused = budget_->grow(caller_, bytes_, total);
    if (refused == BudgetRefusal::None) bytes_ = total;
    return refused;
}

void BodyReservation::release() noexcept {
    if (budget_) budget_->give_back(caller_, bytes_);
    bytes_ = 0;
    budget_.reset();
}

// The prefixes keep the three kinds of key apart. Requests with the same credential share one pool
// even from different addresses; an empty header counts as absent.
std::string body_caller_key(const api::Request& head) {
    // Digests, not the secrets themselves: the table outlives the requests and may be dumped.
    if (auto authorization = head.header("authorization"); authorization && !authorization->empty()) {
        return "credential " + core::sha256_hex(*authorization);
    }
    if (auto session = head.header("x-session-id"); session && !session->empty()) {
        return "session " + core::sha256_hex(*session);
    }
    return "address " + routes::client_ip(head.headers, head.peer_address);
}

api::Response budget_refusal_response(BudgetRefusal refusal) {
    api::Response out = refusal == BudgetRefusal::Caller ? api::Response::text(429, "Too Many Requests")
                                                         : api::Response::text(503, "Service Unavailable");
    out.headers.set("retry-after", "5");
    return out;
}

}  // namespace server
