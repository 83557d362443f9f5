#pragma once

namespace server {

// Sets the heap's trim and mapping thresholds and its arena count for a long-running server
// (see the definition for why). Call once, first thing in the process, before other threads.
void tune_allocator() noexcept;

// Runs the whole start-up and serves until a fatal stop; returns the process exit status.
int run(int argc, char** argv);

}  // namespace server
