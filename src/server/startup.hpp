#pragma once

#include <cstddef>
#include <memory>

namespace sqlite {
class Pool;
}

namespace server {

// Puts the server's one memory policy in force (see the definition for what it is for): the
// heap's settings, and a thread that hands freed memory back to the kernel. Call once, early in
// the process, after the signal mask its threads inherit is set and before other threads start.
void apply_memory_policy() noexcept;

// Puts the database pool under the same policy: the page caches of its connections idle for a
// while are freed with the heap's free pages. The policy keeps only a weak hold on the pool.
void keep_memory_of(const std::shared_ptr<sqlite::Pool>& pool) noexcept;

// Returns how many threads run request handlers beside a database pool of `connections`: the
// machine's cores, but never more than the pool can serve at once. Never 0.
[[nodiscard]] unsigned handler_threads_for(std::size_t connections) noexcept;

// Returns how many threads run the handlers of requests that may write beside a pool of
// `connections`: two connections fewer (at least one, at most the cores), so writes waiting for
// the database's write lock never hold every connection. Never 0.
[[nodiscard]] unsigned write_handler_threads_for(std::size_t connections) noexcept;

// Runs the whole start-up and serves until a fatal stop; returns the process exit status.
int run(int argc, char** argv);

}  // namespace server
