/*
 * Keeps one process-wide stop handler behind a mutex and passes it the first request only;
 * installing a handler again allows a new request.
 */
#include "http/graceful_stop.hpp"

#include <mutex>
#include <utility>

namespace api {

namespace {

struct StopState {
    std::mutex mutex;
    StopHandler handler;
    bool requested = false;
};

StopState& stop_state() {
    // Never destroyed: a signal or restart thread may ask while the process exits.
    static StopState* const state = new StopState();
    return *state;
}

}  // namespace

void install_stop_handler(StopHandler handler) {
    StopState& state = stop_state();
    std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
    state.requested = false;
}

bool request_graceful_stop(AfterStop after) {
    StopState& state = stop_state();
    StopHandler handler;
    {
        std::lock_guard lock(state.mutex);
        if (!state.handler || state.requested) return false;
        state.requested = true;
        // Copied so that it runs outside the lock: a handler calling back into these functions
        // would otherwise deadlock.
        handler = state.handler;
    }
    handler(std::move(after));
    return true;
}

}  // namespace api
