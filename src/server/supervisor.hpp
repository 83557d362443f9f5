#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

// Keeps a background loop running for the life of the process: each loop instance runs on a
// thread of its own; when it returns, throws (a "panic") or is cancelled, one line is logged,
// and a fresh instance starts after a pause of 60 seconds.
namespace server {

// One run of a loop. It should return only when `stop` is requested; anything thrown counts as
// a panic.
using LoopRun = std::function<void(std::stop_token stop)>;

// Makes one fresh loop instance from the values it captured; called once per (re)start.
using LoopFactory = std::function<LoopRun()>;

// How a loop instance ended.
struct LoopEnd {
    enum class Kind { Completed, Panicked, Cancelled };
    Kind kind = Kind::Completed;
    std::uint64_t task_id = 0;
    std::optional<std::string> panic_text;  // the exception's what() when it had one

    // Returns the description in the log line, e.g. JoinError::Panic(Id(7), "boom").
    [[nodiscard]] std::string describe() const;
};

// Returns the supervisor's log line for an end: "background-task '<name>' returned normally —
// restart in 60s" (and the panicked / join-error forms), control characters escaped.
[[nodiscard]] std::string supervisor_line(std::string_view task_name, const LoopEnd& end);

// Runs one loop instance on its own thread, waits for it and returns how it ended. Blocking.
[[nodiscard]] LoopEnd run_loop_instance(const LoopFactory& factory, std::stop_token stop);

// Waits `duration` or until `stop` is requested; returns false when stopped. Thread-safe.
[[nodiscard]] bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration);

// A supervisor owning its thread; destroying it requests stop from the running loop instance
// and joins (used by tests; the process's supervisors are never destroyed).
class Supervisor {
public:
    // Starts supervising at once; `pause` is the wait between an end and the next start.
    Supervisor(std::string task_name, LoopFactory factory,
               std::chrono::steady_clock::duration pause = std::chrono::seconds(60));
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

private:
    std::jthread thread_;
};

// Starts a supervisor for the loop that runs until the process ends; returns at once and keeps
// no handle. Thread-safe.
void spawn_supervised(std::string task_name, LoopFactory factory);

}  // namespace server
