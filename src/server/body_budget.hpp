#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/http.hpp"

// How many request-body bytes may be on their way in (arriving, held in memory or spooled to
// disk, or at a handler) at once: per caller and for the whole server. A body is charged before
// it is read and the charge is given back when its request ends, whichever way it ends.
namespace server {

// Which pool a refused charge would have overrun.
enum class BudgetRefusal { None, Caller, Server };

class BodyReservation;

// The two pools. Thread-safe; shared by every reservation, which keeps it alive.
class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
public:
    // Caps in bytes; 0 lifts a cap.
    BodyBudget(std::uint64_t per_caller, std::uint64_t total) : per_caller_(per_caller), total_(total) {}

    // Opens a reservation of `bytes` for `caller`. A charge is granted when it fits the pool, or
    // when the pool holds nothing else (so one body larger than the cap, up to its route's own
    // limit, still goes through on its own). Check refusal() on the result.
    [[nodiscard]] BodyReservation reserve(std::string caller, std::uint64_t bytes);

    // Returns the bytes charged to `caller` now.
    [[nodiscard]] std::uint64_t held_by(const std::string& caller) const;
    // Returns the bytes charged in all now.
    [[nodiscard]] std::uint64_t held() const;

private:
    friend class BodyReservation;
    // Raises `caller`'s charge from `own` to `wanted`; None when granted.
    BudgetRefusal grow(const std::string& caller, std::uint64_t own, std::uint64_t wanted);
    void give_back(const std::string& caller, std::uint64_t bytes) noexcept;

    const std::uint64_t per_caller_;
    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::uint64_t held_ = 0;
    std::unordered_map<std::string, std::uint64_t> callers_;
};

// One request's charge. Move-only; gives its bytes back when destroyed or released.
class BodyReservation {
public:
    BodyReservation() = default;
    BodyReservation(BodyReservation&& other) noexcept;
    BodyReservation& operator=(BodyReservation&& other) noexcept;
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;
    ~BodyReservation() { release(); }

    // Why the opening charge was refused; None when it was granted (or nothing was asked).
    [[nodiscard]] BudgetRefusal refusal() const noexcept { return refusal_; }

    // Raises the charge to `total` bytes when it is below (a body of unannounced length, as it
    // arrives). Returns the refusal, the charge then left as it was.
    [[nodiscard]] BudgetRefusal grow_to(std::uint64_t total);

    // Returns the bytes charged.
    [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }

    // Gives the bytes back now; later calls do nothing.
    void release() noexcept;

private:
    friend class BodyBudget;
    std::shared_ptr<BodyBudget> budget_;
    std::string caller_;
    std::uint64_t bytes_ = 0;
    BudgetRefusal refusal_ = BudgetRefusal::None;
};

// Returns the key a request's body is charged to, from its head alone (no lookup): a digest of
// the credential it presents (bearer key or session id), else the client's address.
[[nodiscard]] std::string body_caller_key(const api::Request& head);

// Returns the answer to a body refused for `refusal` (not None): 429 for the caller's pool, 503
// for the server's, both with Retry-After.
[[nodiscard]] api::Response budget_refusal_response(BudgetRefusal refusal);

}  // namespace server
