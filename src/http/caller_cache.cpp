#include "http/caller_cache.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace api::caller_cache {

namespace {

// Sessions and verdicts kept at most; a full table starts again empty rather than choosing.
constexpr std::size_t most_sessions = 4096;
constexpr std::size_t most_verdicts = 16384;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using ByText = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

struct Kept {
    std::mutex mutex;
    // The pool's own control block names it: a pool opened later at the same address is another
    // one, and may be over another database whose numbers run alike.
    std::weak_ptr<sqlite::Pool> pool;
    std::int64_t generation = 0;
    ByText<std::shared_ptr<const KeptSession>> sessions;
    ByText<bool> verdicts;

    // Whether what is kept was read from `of` at `at`; with `mutex` held.
    [[nodiscard]] bool serves(const std::weak_ptr<sqlite::Pool>& of, std::int64_t at) const {
        return generation == at && !pool.owner_before(of) && !of.owner_before(pool) && !pool.expired();
    }
    // Drops what does not belong to `of` at `at`; with `mutex` held. Any other number means the
    // tables changed (or a request that read them before the change is still under way, whose
    // rows are as good for the requests that read the same number).
    void keep_for(const std::weak_ptr<sqlite::Pool>& of, std::int64_t at) {
        if (serves(of, at)) return;
        pool = of;
        generation = at;
        sessions.clear();
        verdicts.clear();
    }
};

Kept& kept() {
    static Kept instance;
    return instance;
}

}  // namespace

std::optional<std::int64_t> generation(sqlite::Pool& pool) {
    auto read = account_readers().access_generation(pool);
    if (!read) return std::nullopt;
    return *read;
}

std::shared_ptr<const KeptSession> find_session(sqlite::Pool& pool, std::int64_t generation, std::string_view digest) {
    const auto of = pool.weak_from_this();
    if (of.expired()) return nullptr;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (!k.serves(of, generation)) return nullptr;
    auto found = k.sessions.find(digest);
    return found == k.sessions.end() ? nullptr : found->second;
}

void keep_session(sqlite::Pool& pool, std::int64_t generation, std::string_view digest, KeptSession session) {
    const auto of = pool.weak_from_this();
    if (of.expired()) return;
    auto shared = std::make_shared<const KeptSession>(std::move(session));
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.keep_for(of, generation);
    if (k.sessions.size() >= most_sessions) k.sessions.clear();
    k.sessions.insert_or_assign(std::string(digest), std::move(shared));
}

std::optional<bool> find_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question) {
    const auto of = pool.weak_from_this();
    if (of.expired()) return std::nullopt;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (!k.serves(of, generation)) return std::nullopt;
    auto found = k.verdicts.find(question);
    if (found == k.verdicts.end()) return std::nullopt;
    return found->second;
}

void keep_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question, bool held) {
    const auto of = pool.weak_from_this();
    if (of.expired()) return;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.keep_for(of, generation);
    if (k.verdicts.size() >= most_verdicts) k.verdicts.clear();
    k.verdicts.insert_or_assign(std::string(question), held);
}

}  // namespace api::caller_cache
