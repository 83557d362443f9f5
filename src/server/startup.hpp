#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace sqlite {
class Pool;
}

namespace server {

// Puts the server's one memory policy in force (see the definition for what it is for): the
// heap's settings, and a thread that hands freed memory back to the kernel. Call once, early in
// the process, after the signal mask its threads inherit is set and before other threads start.
void apply_memory_policy() noexcept;

// The part of the policy that bounds the reads kept in memory between commits (the ledger's and
// the saved-report lists'), as apply_memory_policy sets it; on its own for the route cases, which
// run with what the server keeps.
void bound_kept_reads() noexcept;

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

// What the command line asks of the executable.
struct CommandLine {
    enum class Action { Serve, PrintVersion, PrintHelp, Refuse };
    Action action = Action::Serve;
    std::string refused;  // the first argument not understood (Refuse only)
};

// Reads the arguments after the program's name: none serves; "--version" and "--help" print;
// anything else ("-V" and "-h" too) is refused, naming the first argument not understood. Pure.
[[nodiscard]] CommandLine read_command_line(std::span<const char* const> arguments);

// Runs the whole start-up and serves until a fatal stop; returns the process exit status. An
// argument (read_command_line) prints the version or the help to standard output and returns 0,
// or, not understood, prints a usage line to standard error and returns 2: nothing is started,
// no file or folder made.
int run(int argc, char** argv);

}  // namespace server
