#pragma once
// Where a thread's write transactions run.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>

#include "sql/sqlite.hpp"

namespace sqlite {

class Pool;

// One write that may share its write transaction with the writes queued beside it: `body` runs
// inside the open transaction on the connection it is given and answers whether its changes are
// kept (false: they are undone, the others' are not). It may run again: when a write after it in
// the same transaction refuses after changing rows, the transaction is undone and the writes
// kept before that one run once more in a new one.
struct GroupedWrite {
    std::move_only_function<bool(Connection&)> body;
    // Set once the transaction the write ran in has ended: success when its kept changes were
    // committed or it kept none; the error when they were not stored.
    std::optional<Result<void>> outcome;
    // What `body` threw; its changes were undone.
    std::exception_ptr thrown;
};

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
    // Runs `write` on the lane in a write transaction over `pool` and returns once that
    // transaction has ended, `write.outcome` set; a lane that takes no more work sets an error
    // and runs nothing. This one runs it alone in a transaction of its own.
    virtual void run_grouped(Pool& pool, GroupedWrite& write);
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

// The error of a write a stopping lane did not make.
[[nodiscard]] Error stopping_error();

// Runs `body`, which writes through `pool`, on the calling thread's lane, or on the caller when
// it has none. Before the hand-over the thread's shared reads over `pool` end (see ReadScope), as
// they would at its first write, so the write and the reads after it never see an older snapshot
// and the reads' connection is free for the lane. False when the lane refused: `body` did not run.
[[nodiscard]] bool run_write(Pool& pool, WriteLane::Body body);

// Runs `body` in a write transaction over `pool`: on the calling thread's lane, which may share the
// transaction with other writes (see GroupedWrite), else on the
// caller in a transaction of its own; the thread's shared reads end first, as for run_write.
// Returns once the transaction has ended, rethrowing what `body` threw: success when the changes
// it kept were committed or it kept none; an error when they were not stored (the body may not
// have run at all when the lane is stopping).
[[nodiscard]] Result<void> run_grouped_write(Pool& pool, std::move_only_function<bool(Connection&)> body);

// Runs `writes` in order in write transactions over `pool` on the calling thread: all in one
// transaction committed once at the end, unless one refuses after changing rows (see
// GroupedWrite); sets every write's outcome. A write after which SQLite had rolled the whole
// transaction back fails those kept before it in that transaction, and the writes after it go on
// in a new one. With
// `write_connection`, the pooled connection at that address is taken when it is idle (see
// Pool::acquire) and the address of the one taken is stored there.
void run_grouped_writes(Pool& pool, std::span<GroupedWrite* const> writes, std::uintptr_t* write_connection = nullptr);

}  // namespace sqlite
