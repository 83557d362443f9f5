#pragma once
// A thread's own watch of one pool's database for commits.

#include <memory>
#include <optional>

#include "sql/commit_watch.hpp"
#include "sql/pool.hpp"

namespace sqlite {

// The commit watch of one pool's database for one thread: each thread reads the shared log index
// through its own connection, without a lock any other thread takes. It follows the pool it is
// asked about: another pool (or one opened later where an ended one was) gets a watch of its own
// file. Keep one per thread (thread_local); not for sharing between threads.
class PoolWatch {
public:
    // Returns the watch of `pool`'s database, opened when there is none for it yet; `opened` is
    // set true when it was opened by this call. Nullptr when the pool is ending or the watch
    // cannot be opened (nothing is kept then).
    [[nodiscard]] CommitWatch* of(Pool& pool, bool* opened = nullptr) {
        if (opened) *opened = false;
        const auto of = pool.weak_from_this();
        if (of.expired()) return nullptr;
        if (pool_.owner_before(of) || of.owner_before(pool_) || pool_.expired()) {
            pool_ = of;
            watch_.reset();
        }
        if (!watch_) {
            auto made = CommitWatch::open(pool.path());
            if (!made) return nullptr;
            watch_.emplace(std::move(*made));
            if (opened) *opened = true;
        }
        return &*watch_;
    }

    // Drops the watch after a failure; the next of() opens it afresh.
    void drop() noexcept { watch_.reset(); }

private:
    std::weak_ptr<Pool> pool_;
    std::optional<CommitWatch> watch_;
};

}  // namespace sqlite
