#include "http/caller_cache.hpp"

#include "sql/commit_watch.hpp"
#include "sql/pool_watch.hpp"

namespace api::caller_cache {

namespace {

// Sessions and verdicts kept at most.
constexpr std::size_t most_sessions = 4096;
constexpr std::size_t most_verdicts = 16384;

Kept<std::shared_ptr<const KeptSession>>& sessions() {
    static Kept<std::shared_ptr<const KeptSession>> instance(most_sessions);
    return instance;
}

Kept<bool>& verdicts() {
    static Kept<bool> instance(most_verdicts);
    return instance;
}

// The connection that watches one pool's database for commits, with the number it read last.
// One per thread: a watch shared by all took one process-wide lock on every request, a fifth of
// a busy server's time; each thread's own reads the shared log index without any.
class Watch {
public:
    std::optional<std::int64_t> generation(sqlite::Pool& pool) {
        bool opened = false;
        sqlite::CommitWatch* const watch = watches_.of(pool, &opened);
        if (!watch) return std::nullopt;
        if (opened) known_ = false;
        auto same = watch->unchanged();
        if (!same) return forget();
        if (*same && known_) return generation_;
        // Marked before the number is read: a commit in between makes the next call read it
        // again, so what this answers is never older than the database.
        if (auto marked = watch->mark(); !marked) return forget();
        auto read = account_readers().access_generation_on(watch->connection());
        if (!read) return forget();
        generation_ = *read;
        known_ = true;
        return generation_;
    }

private:
    // Drops the watch after a failure (it is opened afresh next time); nothing is known.
    std::optional<std::int64_t> forget() {
        watches_.drop();
        known_ = false;
        return std::nullopt;
    }

    sqlite::PoolWatch watches_;
    bool known_ = false;  // generation_ was read at the watch's mark
    std::optional<std::int64_t> generation_;
};

Watch& watch() {
    thread_local Watch instance;
    return instance;
}

}  // namespace

std::optional<std::int64_t> generation(sqlite::Pool& pool) { return watch().generation(pool); }

std::optional<std::int64_t> read_generation(sqlite::Pool& pool) {
    auto read = account_readers().access_generation(pool);
    if (!read) return std::nullopt;
    return *read;
}

std::shared_ptr<const KeptSession> find_session(sqlite::Pool& pool, std::int64_t generation, std::string_view digest) {
    auto found = sessions().find(pool, generation, digest);
    return found ? std::move(*found) : nullptr;
}

void keep_session(sqlite::Pool& pool, std::int64_t generation, std::string_view digest, KeptSession session) {
    sessions().keep(pool, generation, digest, std::make_shared<const KeptSession>(std::move(session)));
}

std::optional<bool> find_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question) {
    return verdicts().find(pool, generation, question);
}

void keep_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question, bool held) {
    verdicts().keep(pool, generation, question, held);
}

}  // namespace api::caller_cache
