/*
 * Keeps a loop going by starting a new instance after each end, until a stop is requested.
 * supervise is the cycle behind both the owned and the detached form: it runs one instance to its
 * end, logs one line at a level chosen by how it ended, then pauses. The same stop token goes to
 * the instance and to the pause, so one request ends either.
 */
#include "server/supervisor.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "server/logging.hpp"

namespace server {

namespace {

// Shared by all supervisors, so ids are unique across loops and each restart gets a new one; the
// first is 1.
std::atomic<std::uint64_t> next_task_id{1};

// The text in double quotes, as a debug form shows it: a backslash or quote inside gets a
// backslash, control characters their escapes, so the text can neither end the quotes nor look
// like an escape it is not.
std::string quote_text(std::string_view text) {
    std::string marked;
    marked.reserve(text.size());
    for (const char c : text) {
        // Must come before escape_control, or the backslashes that adds would be doubled too. Here
        // a"b becomes a\"b.
        if (c == '"' || c == '\\') marked += '\\';
        marked += c;
    }
    return "\"" + core::escape_control(marked) + "\"";
}

}  // namespace

std::string LoopEnd::describe() const {
    const std::string id = "Id(" + std::to_string(task_id) + ")";
    switch (kind) {
        case Kind::Completed: return "Completed(" + id + ")";
        case Kind::Panicked:
            // No text means something other than a std::exception was thrown: a thrown int in task
            // 7 gives JoinError::Panic(Id(7), ...).
            return panic_text ? "JoinError::Panic(" + id + ", " + quote_text(*panic_text) + ", ...)"
                              : "JoinError::Panic(" + id + ", ...)";
        case Kind::Cancelled: return "JoinError::Cancelled(" + id + ")";
    }
    return id;
}

std::string supervisor_line(std::string_view task_name, const LoopEnd& end) {
    const std::string name = core::escape_control(task_name);
    switch (end.kind) {
        case LoopEnd::Kind::Completed: return "background-task '" + name + "' returned normally — restart in 60s";
        case LoopEnd::Kind::Panicked:
            return "background-task '" + name + "' panicked: " + end.describe() + " — restart in 60s";
        case LoopEnd::Kind::Cancelled:
            return "background-task '" + name + "' join-error: " + end.describe() + " — restart in 60s";
    }
    return {};
}

LoopEnd run_loop_instance(const LoopFactory& factory, std::stop_token stop) {
    LoopEnd end;
    end.task_id = next_task_id.fetch_add(1);
    // The instance runs on its own thread so that nothing it does (a throw, a stuck stack) can
    // reach the supervisor's thread; the supervisor only waits for it.
    std::thread instance([&] {
        try {
            // Inside the try, so a throwing factory counts as a panic too. An empty LoopRun is
            // skipped and ends as Completed.
            LoopRun run = factory();
            if (run) run(stop);
            end.kind = stop.stop_requested() ? LoopEnd::Kind::Cancelled : LoopEnd::Kind::Completed;
        } catch (const std::exception& e) {
            end.kind = LoopEnd::Kind::Panicked;
            // Copied, since the exception may be gone once the handler ends.
            end.panic_text = e.what();
        } catch (...) {
            end.kind = LoopEnd::Kind::Panicked;
        }
    });
    // The instance writes end by reference; joining first makes those writes visible here and
    // keeps end alive for them.
    instance.join();
    return end;
}

bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration) {
    // Guards no data; the wait just needs a lock. The predicate is always false, so spurious
    // wake-ups go on waiting and only the deadline or a stop ends it.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    (void)wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

namespace {

void supervise(std::stop_token stop, const std::string& task_name, const LoopFactory& factory,
               std::chrono::steady_clock::duration pause) {
    while (!stop.stop_requested()) {
        const LoopEnd end = run_loop_instance(factory, stop);
        // Checked before logging, so an end during shutdown leaves no restart line.
        if (stop.stop_requested()) return;
        const std::string line = supervisor_line(task_name, end);
        switch (end.kind) {
            case LoopEnd::Kind::Completed: core::log::info(log_target, "{}", line); break;
            case LoopEnd::Kind::Panicked: core::log::error(log_target, "{}", line); break;
            case LoopEnd::Kind::Cancelled: core::log::warn(log_target, "{}", line); break;
        }
        if (!sleep_for(stop, pause)) return;
    }
}

}  // namespace

Supervisor::Supervisor(std::string task_name, LoopFactory factory, std::chrono::steady_clock::duration pause)
    : thread_([name = std::move(task_name), factory = std::move(factory), pause](std::stop_token stop) {
          // The closure owns the name and factory, so the references supervise takes stay valid
          // while the thread runs.
          supervise(stop, name, factory, pause);
      }) {}

Supervisor::~Supervisor() = default;  // the jthread requests stop and joins

void spawn_supervised(std::string task_name, LoopFactory factory) {
    // Once detached, the jthread's destructor neither requests stop nor joins, so the loop
    // outlives this call.
    std::jthread([name = std::move(task_name), factory = std::move(factory)](std::stop_token stop) {
        supervise(stop, name, factory, std::chrono::seconds(60));
    }).detach();
}

}  // namespace server
