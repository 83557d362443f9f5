#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/caller_directory.hpp"
#include "sql/pool.hpp"

// The callers resolved by earlier requests, kept so that a steady stream of requests does not
// look the same session, memberships and keys up again each time. What is kept belongs to one
// pool and one access generation: the number the accounts' tables keep, which every change to
// the tables a caller is judged by (api::caller_tables: sessions, users, keys, company lists,
// groups, memberships and grants, and the companies themselves) moves in its own transaction
// (triggers, so raw SQL moves it too).
// A request asks for the number once (generation(): from memory while no connection has committed
// anything since it was last read) and uses only what was kept under the same number, so every
// change counts from the next request on. What a request reads to keep is kept under the number
// its own reads saw first (read_generation()), never under a later one.
// All functions are thread-safe.
namespace api::caller_cache {

// A valid session as it was read: its record (the expiry text included) and its user's memberships.
struct KeptSession {
    SessionRecord record;
    std::vector<Membership> memberships;
};

// Returns the access generation of the database behind `pool` as it stands now; nullopt when it
// cannot be read (nothing is kept or used then). A connection of the calling thread's own
// watches the database for commits (sqlite::CommitWatch: any connection's, in this process or
// another): the number is read again only after one, and otherwise comes from memory without
// touching the database or taking a lock any other thread takes.
// For looking up what is kept, not for keeping (see read_generation).
[[nodiscard]] std::optional<std::int64_t> generation(sqlite::Pool& pool);

// Returns the access generation as the calling thread's reads through `pool` see it (its
// sqlite::ReadScope's snapshot when one is open); nullopt when it cannot be read. Rows read after
// it in the same reads are kept under this number.
[[nodiscard]] std::optional<std::int64_t> read_generation(sqlite::Pool& pool);

// Values read from the tables a caller is judged by, kept by text for one pool and one access
// generation: at most `most` of them (a full table starts again empty rather than choosing).
// Meant as a static of its user; thread-safe.
template <class Value>
class Kept {
public:
    // An empty table holding at most `most` values.
    explicit Kept(std::size_t most) : most_(most) {}
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    // Returns the value kept under `key` for this pool and generation; nullopt when none is.
    [[nodiscard]] std::optional<Value> find(sqlite::Pool& pool, std::int64_t generation, std::string_view key) const {
        const auto of = pool.weak_from_this();
        if (of.expired()) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (!serves(of, generation)) return std::nullopt;
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

    // Keeps `value` under `key`, read at `generation` (see read_generation); what was kept under
    // another pool or generation is dropped first.
    void keep(sqlite::Pool& pool, std::int64_t generation, std::string_view key, Value value) {
        const auto of = pool.weak_from_this();
        if (of.expired()) return;
        std::lock_guard lock(mutex_);
        if (!serves(of, generation)) {
            // Any other number means the tables changed (or a request that read them before the
            // change is still under way, whose rows are as good for the requests that read the
            // same number).
            pool_ = of;
            generation_ = generation;
            values_.clear();
        }
        if (values_.size() >= most_) values_.clear();
        values_.insert_or_assign(std::string(key), std::move(value));
    }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    // Whether what is kept was read from `of` at `at`; with `mutex_` held. The pool's own control
    // block names it: a pool opened later at the same address is another one, and may be over
    // another database whose numbers run alike.
    [[nodiscard]] bool serves(const std::weak_ptr<sqlite::Pool>& of, std::int64_t at) const {
        return generation_ == at && !pool_.owner_before(of) && !of.owner_before(pool_) && !pool_.expired();
    }

    const std::size_t most_;
    mutable std::mutex mutex_;
    std::weak_ptr<sqlite::Pool> pool_;
    std::int64_t generation_ = 0;
    std::unordered_map<std::string, Value, TextHash, std::equal_to<>> values_;
};

// Returns the session kept under `digest` for this pool and generation; null when none is.
[[nodiscard]] std::shared_ptr<const KeptSession> find_session(sqlite::Pool& pool, std::int64_t generation,
                                                              std::string_view digest);

// Keeps `session` under `digest`, read at `generation`; what was kept under another pool or
// generation is dropped first.
void keep_session(sqlite::Pool& pool, std::int64_t generation, std::string_view digest, KeptSession session);

// Returns the verdict kept under `question` for this pool and generation; nullopt when none is.
[[nodiscard]] std::optional<bool> find_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question);

// Keeps whether `question` (a key asked of a user in a company, or whether a company exists, as
// the caller words it) held, as read at `generation`; what was kept under another pool or
// generation is dropped first.
void keep_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question, bool held);

// Returns the verdict kept under `question` at `generation`, else what `read()` (a
// sqlite::Result<bool>) answers, kept under the generation the reads saw first; with no
// generation nothing is kept or used.
template <class Read>
[[nodiscard]] sqlite::Result<bool> verdict_or_read(sqlite::Pool& pool, std::optional<std::int64_t> generation,
                                                   std::string_view question, Read&& read) {
    if (generation) {
        if (auto kept = find_verdict(pool, *generation, question)) return *kept;
    }
    const auto read_at = generation ? read_generation(pool) : std::nullopt;
    sqlite::Result<bool> asked = read();
    if (asked && read_at) keep_verdict(pool, *read_at, question, *asked);
    return asked;
}

}  // namespace api::caller_cache
