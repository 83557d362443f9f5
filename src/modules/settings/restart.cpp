#include "modules/settings/restart.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/graceful_stop.hpp"

namespace routes::settings {
namespace {

constexpr std::string_view restart_log_target = "corvanta";

struct RestartState {
    std::atomic<bool> pending{false};
    std::mutex mutex;
    RestartAction action;
};

RestartState& state() {
    static RestartState shared;
    return shared;
}

// Marks every descriptor above standard error close-on-exec, so the fresh start inherits no
// listener, database or log handle of this one.
void close_descriptors_on_exec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

void replace_process(const std::vector<std::string>& arguments) {
    std::vector<std::string> owned = arguments;
    if (owned.empty()) owned.emplace_back("corvanta");
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    core::log::info(restart_log_target, "restart helper: starting {} again", core::escape_control(owned.front()));
    close_descriptors_on_exec();
    // The mask of blocked signals survives the exec: the fresh start must be stoppable as the first was.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv("/proc/self/exe", argv.data());
    core::log::warn(restart_log_target, "restart helper spawn failed: {}", std::strerror(errno));
    std::_Exit(0);
}

bool begin_restart(std::chrono::milliseconds wait) {
    RestartState& shared = state();
    if (shared.pending.exchange(true)) return false;
    RestartAction action;
    {
        std::lock_guard lock(shared.mutex);
        action = shared.action;
    }
    std::thread([wait, action = std::move(action)] {
        std::this_thread::sleep_for(wait);
        core::log::info(restart_log_target, "restart_app: exiting now");
        if (action) {
            action();
            return;
        }
        // The requests under way and the queued audit rows are finished first; the fresh start
        // follows the checkpoint. Without a serving server there is nothing to finish.
        if (api::request_graceful_stop([] { replace_process(own_arguments()); })) return;
        replace_process(own_arguments());
    }).detach();
    return true;
}

void set_restart_action_for_tests(RestartAction action) {
    RestartState& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.action = std::move(action);
    shared.pending = false;
}

}  // namespace routes::settings
