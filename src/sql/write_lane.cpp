#include "sql/write_lane.hpp"

#include <utility>

#include "sql/pool.hpp"

namespace sqlite {

namespace {
// The lane of the innermost open WriteLaneScope of this thread.
thread_local WriteLane* current_lane = nullptr;
}  // namespace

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

}  // namespace sqlite
