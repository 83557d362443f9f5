// The holder of a function one module hands another: a call before anything is installed fails
// with the holder's own error and runs nothing; an installed function gets the arguments as given
// (references stay references) and a later install replaces it.

#include "core/hook.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using core::DomainError;
using core::DomainResult;

DomainError not_handed_over() { return DomainError::storage("no list handed over"); }

using Appender = std::function<DomainResult<std::size_t>(std::vector<std::string>&, std::string_view)>;

TEST(Hook, AFunctionHeldAsStdFunctionIsCalledOnceInstalledAndReplacedByTheNext) {
    core::Hook<Appender> hook{&not_handed_over};
    std::vector<std::string> list;
    EXPECT_FALSE(hook.installed());
    auto unset = hook.call(list, "a");
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), not_handed_over());
    EXPECT_TRUE(list.empty());

    hook.install([](std::vector<std::string>& into, std::string_view text) -> DomainResult<std::size_t> {
        into.emplace_back(text);
        return into.size();
    });
    EXPECT_TRUE(hook.installed());
    EXPECT_EQ(hook.call(list, "a"), 1u);
    EXPECT_EQ(hook.call(list, "b"), 2u);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

    hook.install([](std::vector<std::string>&, std::string_view text) -> DomainResult<std::size_t> {
        return std::unexpected(DomainError::validation(std::string(text)));
    });
    EXPECT_EQ(hook.call(list, "refused"), std::unexpected(DomainError::validation("refused")));
    EXPECT_EQ(list.size(), 2u);
}

DomainResult<int> doubled(const int& value) { return value * 2; }
DomainResult<int> negated(const int& value) { return -value; }
DomainError no_reader() { return DomainError::internal("no reader is installed"); }

constinit core::Hook<DomainResult<int> (*)(const int&)> pointer_hook{&no_reader};

TEST(Hook, APlainFunctionIsSwappedWholeAndTheOneReplacedIsHandedBack) {
    EXPECT_EQ(pointer_hook.call(3), std::unexpected(no_reader()));
    EXPECT_EQ(pointer_hook.install(&doubled), nullptr);
    EXPECT_EQ(pointer_hook.call(3), 6);
    EXPECT_EQ(pointer_hook.install(&negated), &doubled);
    EXPECT_EQ(pointer_hook.call(3), -3);

    // Readers on other threads see one function or the other, never a torn one.
    std::vector<std::thread> readers;
    std::atomic<bool> torn{false};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int n = 0; n < 10'000; ++n) {
                auto value = pointer_hook.call(3);
                if (!value || (*value != 6 && *value != -3)) torn = true;
            }
        });
    }
    for (int n = 0; n < 1'000; ++n) pointer_hook.install(n % 2 == 0 ? &doubled : &negated);
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(torn.load());

    EXPECT_NE(pointer_hook.install(nullptr), nullptr);
    EXPECT_FALSE(pointer_hook.installed());
    EXPECT_EQ(pointer_hook.call(3), std::unexpected(no_reader()));
}

}  // namespace
