#pragma once
// The process's graceful stop, as any part of it may ask for one: the server stops taking
// connections, finishes the requests under way and the queued background writes, checkpoints the
// database and then runs what the caller asked to follow (nothing: the process exits with 0).

#include <functional>

namespace api {

// What runs once serving has stopped and the queued writes are done; empty: the process exits.
using AfterStop = std::function<void()>;

// Begins a graceful stop; called at most once per installed handler, from any thread.
using StopHandler = std::function<void(AfterStop)>;

// Installs the handler request_graceful_stop calls (empty: none); the server does this while it
// serves. Thread-safe.
void install_stop_handler(StopHandler handler);

// Asks the installed handler for a graceful stop followed by `after`; returns false (and does
// nothing) when no handler is installed or a stop was asked for already. Returns once the handler
// has taken the request (the stop itself goes on elsewhere). Thread-safe.
[[nodiscard]] bool request_graceful_stop(AfterStop after);

}  // namespace api
