#pragma once
// Where a thread's write transactions run.

#include <functional>

namespace sqlite {

class Pool;

// A thread that takes write transactions in turn. A server thread running a request beside it
// hands it the request's write: the writes then follow each other on one warm thread and
// connection while the rest of each request (reading it, the caller, the answer) runs in
// parallel. A write made without a lane runs on its caller.
class WriteLane {
public:
    using Body = std::move_only_function<void()>;

    virtual ~WriteLane() = default;
    // Runs `body` on the lane and returns once it has run, rethrowing what it threw; false when
    // the lane takes no more work (stopping): `body` is destroyed unrun.
    [[nodiscard]] virtual bool run(Body body) = 0;
};

// Hands the calling thread's writes to `lane` while the scope is open; scopes nest (the
// innermost one holds). Not movable.
class WriteLaneScope {
public:
    explicit WriteLaneScope(WriteLane& lane) noexcept;
    ~WriteLaneScope();
    WriteLaneScope(const WriteLaneScope&) = delete;
    WriteLaneScope& operator=(const WriteLaneScope&) = delete;

private:
    WriteLane* outer_;
};

// Runs `body`, which writes through `pool`, on the calling thread's lane, or on the caller when
// it has none. Before the hand-over the thread's shared reads over `pool` end (see ReadScope), as
// they would at its first write, so the write and the reads after it never see an older snapshot
// and the reads' connection is free for the lane. False when the lane refused: `body` did not run.
[[nodiscard]] bool run_write(Pool& pool, WriteLane::Body body);

}  // namespace sqlite
