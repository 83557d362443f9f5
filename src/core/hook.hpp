#pragma once
// A function one module is handed by another at start, for a call it cannot make itself because
// the module that owns the rows builds on it. Until something is handed over, a call fails with
// the holder's own error instead of answering as if there were nothing.
//
// Hook<std::function<R(A...)>> is filled at start before any call and is not thread-safe against
// calls under way; Hook<R (*)(A...)> holds a plain function atomically, so tests may swap it while
// other threads call it. R is a DomainResult.

#include <atomic>
#include <functional>
#include <utility>

#include "core/domain_error.hpp"

namespace core {

template <class Function>
class Hook;

template <class R, class... A>
class Hook<std::function<R(A...)>> {
public:
    using Function = std::function<R(A...)>;

    // `unset` makes the error a call answers while nothing is installed.
    explicit Hook(DomainError (*unset)()) noexcept : unset_(unset) {}

    // Takes `function` for the calls from now on, replacing the one held.
    void install(Function function) { function_ = std::move(function); }

    // Returns whether a function is held.
    [[nodiscard]] bool installed() const noexcept { return static_cast<bool>(function_); }

    // Calls the function held; the unset error when there is none.
    [[nodiscard]] R call(A... arguments) const {
        if (!function_) return std::unexpected(unset_());
        return function_(std::forward<A>(arguments)...);
    }

private:
    DomainError (*unset_)();
    Function function_;
};

template <class R, class... A>
class Hook<R (*)(A...)> {
public:
    using Function = R (*)(A...);

    // `unset` makes the error a call answers while nothing is installed.
    constexpr explicit Hook(DomainError (*unset)()) noexcept : unset_(unset) {}

    // Takes `function` (nullptr: none) for the calls from now on; returns the one it replaces.
    Function install(Function function) noexcept { return function_.exchange(function); }

    // Returns whether a function is held.
    [[nodiscard]] bool installed() const noexcept { return function_.load() != nullptr; }

    // Calls the function held; the unset error when there is none.
    [[nodiscard]] R call(A... arguments) const {
        const Function function = function_.load();
        if (function == nullptr) return std::unexpected(unset_());
        return function(std::forward<A>(arguments)...);
    }

private:
    DomainError (*unset_)();
    std::atomic<Function> function_{nullptr};
};

}  // namespace core
