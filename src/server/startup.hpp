#pragma once

#include <cstddef>

namespace server {

// Sets the heap's trim and mapping thresholds and its arena count for a long-running server
// (see the definition for why). Call once, first thing in the process, before other threads.
void tune_allocator() noexcept;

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
