#pragma once
// The process restart: after the answer has gone out and a short wait, the server stops
// gracefully (the requests under way and the queued writes finished, the database checkpointed)
// and the process replaces itself with a fresh start of its own executable and arguments, so
// everything read only at start-up (config.env, the environment, a pending restore) takes effect.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace routes::settings {

// How the restart ends the process: replace it (the default: execv of /proc/self/exe with the
// arguments of /proc/self/cmdline). Tests put a recorder in its place.
using RestartAction = std::function<void()>;

// Starts the restart task unless one is already pending: a detached thread that waits `wait`,
// logs "restart_app: exiting now" and runs the action (the default one through
// api::request_graceful_stop while a server serves, else at once). Returns false (and starts nothing) when a
// restart is pending. Thread-safe.
[[nodiscard]] bool begin_restart(std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// Replaces the restart action (empty: the default again) and clears the pending flag; tests only.
void set_restart_action_for_tests(RestartAction action);

// Returns the arguments of this process as the kernel keeps them (/proc/self/cmdline); empty
// when they cannot be read.
[[nodiscard]] std::vector<std::string> own_arguments();

// Replaces the process with a fresh start of /proc/self/exe and `arguments`: every descriptor
// above standard error is closed on the exec (so the new start can bind the same port and open
// the database afresh); when execv fails it logs "restart helper spawn failed: <reason>" and
// ends the process with exit code 0. Never returns.
[[noreturn]] void replace_process(const std::vector<std::string>& arguments);

}  // namespace routes::settings
