// The restart task: it waits before it acts, a second request while one is pending starts
// nothing more, and the process it replaces itself with has its own arguments.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "modules/settings/restart.hpp"

namespace {

using namespace std::chrono_literals;
using namespace routes::settings;

TEST(RestartTask, OnePendingRestartAtATimeAfterTheWait) {
    std::atomic<int> runs{0};
    set_restart_action_for_tests([&] { ++runs; });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(begin_restart(200ms));
    EXPECT_FALSE(begin_restart(200ms));
    EXPECT_EQ(runs.load(), 0);  // nothing before the wait
    while (runs.load() == 0 && std::chrono::steady_clock::now() - started < 5s) std::this_thread::sleep_for(5ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs.load(), 1);
    // Still pending: the real action never returns, so nothing may start a second one.
    EXPECT_FALSE(begin_restart(1ms));
    set_restart_action_for_tests({});
}

TEST(RestartTask, OwnArgumentsAreThisProcesssCommandLine) {
    const auto arguments = own_arguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments.front().find("corvanta_module_settings_tests"), std::string::npos) << arguments.front();
}

}  // namespace
