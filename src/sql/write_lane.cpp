#include "sql/write_lane.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "sql/pool.hpp"

namespace sqlite {

namespace {
// The lane of the innermost open WriteLaneScope of this thread.
thread_local WriteLane* current_lane = nullptr;

// Runs `write` inside the open transaction of `connection`; answers whether its changes are to be
// kept. What it throws is kept for its caller and counts as a refusal. A write the body makes
// through run_write runs in place, as on the lead: on a caller writing for the lane, handing it
// to the lane would wait for the lane, which waits for this caller.
bool run_body(Connection& connection, GroupedWrite& write) {
    WriteLane* const lane = std::exchange(current_lane, nullptr);
    bool keep = false;
    try {
        keep = write.body(connection);
    } catch (...) {
        write.thrown = std::current_exception();
    }
    current_lane = lane;
    return keep;
}
}  // namespace

Error stopping_error() { return Error::other("the server is stopping: the write was not made"); }

void WriteLane::run_grouped(Pool& pool, GroupedWrite& write) {
    GroupedWrite* const writes[] = {&write};
    if (!run([&] { run_grouped_writes(pool, writes); })) write.outcome = std::unexpected(stopping_error());
}

WriteLaneScope::WriteLaneScope(WriteLane& lane) noexcept : outer_(current_lane) { current_lane = &lane; }

WriteLaneScope::~WriteLaneScope() { current_lane = outer_; }

bool run_write(Pool& pool, WriteLane::Body body) {
    WriteLane* lane = current_lane;
    if (lane == nullptr) {
        body();
        return true;
    }
    pool.end_shared_reads();
    return lane->run(std::move(body));
}

Result<void> run_grouped_write(Pool& pool, std::move_only_function<bool(Connection&)> body) {
    GroupedWrite write{std::move(body), std::nullopt, nullptr};
    if (WriteLane* lane = current_lane) {
        pool.end_shared_reads();
        lane->run_grouped(pool, write);
    } else {
        GroupedWrite* const writes[] = {&write};
        run_grouped_writes(pool, writes);
    }
    if (write.thrown) std::rethrow_exception(write.thrown);
    if (!write.outcome) return std::unexpected(stopping_error());
    return std::move(*write.outcome);
}

namespace {

void fail(std::span<GroupedWrite* const> writes, const Error& error) {
    for (GroupedWrite* write : writes) write->outcome = std::unexpected(error);
}

// Runs `writes` in order on `db`, in as few write transactions as it can.
void run_in_transactions(Connection& db, std::span<GroupedWrite* const> writes) {
    std::size_t next = 0;
    while (next < writes.size()) {
        auto transaction = Transaction::begin_immediate(db);
        if (!transaction) return fail(writes.subspan(next), transaction.error());
        std::vector<GroupedWrite*> kept;
        std::optional<Error> lost;
        bool undo = false;
        while (next < writes.size() && !lost && !undo) {
            GroupedWrite& write = *writes[next++];
            const std::int64_t changes_before = db.total_changes();
            const bool keep = run_body(db, write);
            if (!db.in_transaction()) {
                // SQLite ended the transaction itself (a full disk, an I/O error): whatever was
                // kept in it is gone.
                lost = Error::other("the write transaction was rolled back");
                write.outcome = keep ? Result<void>(std::unexpected(*lost)) : Result<void>();
            } else if (keep) {
                kept.push_back(&write);
            } else {
                write.outcome = Result<void>();
                // A refusal that changed rows leaves them among those kept before it: the
                // transaction is undone and those are written again without it. Most refusals
                // (the rules, a closed period) come before any row is written.
                undo = db.total_changes() != changes_before;
            }
        }
        if (lost) {
            fail(kept, *lost);
            continue;
        }
        if (undo) {
            if (auto undone = transaction->rollback(); !undone) {
                fail(kept, undone.error());
                return fail(writes.subspan(next), undone.error());
            }
            run_in_transactions(db, kept);
            continue;
        }
        if (kept.empty()) continue;
        auto committed = transaction->commit();
        for (GroupedWrite* write : kept) write->outcome = committed;
    }
}

}  // namespace

void run_grouped_writes(Pool& pool, std::span<GroupedWrite* const> writes, std::uintptr_t* write_connection) {
    auto connection = pool.acquire(write_connection != nullptr ? *write_connection : 0);
    if (!connection) return fail(writes, connection.error());
    if (write_connection != nullptr) *write_connection = reinterpret_cast<std::uintptr_t>(&**connection);
    run_in_transactions(**connection, writes);
    // Between two write transactions, on the connection that wrote: the one moment a checkpoint
    // gets the write lock under sustained writing.
    (void)pool.trim_log(**connection);
}

}  // namespace sqlite
