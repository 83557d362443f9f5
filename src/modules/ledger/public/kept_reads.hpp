#pragma once
// How much of the books' reads the ledger keeps in memory between commits.

#include <cstddef>

namespace ledger {

// The bound of the kept reads: at most `companies` companies, each with at most
// `bytes_per_company` bytes of kept answers (a read larger than that is never kept). Zero
// companies keeps nothing.
struct KeptReadsBound {
    std::size_t companies = 0;
    std::size_t bytes_per_company = 0;
};

// Sets the bound of the chart, the period places and the kept totals' sums that the read face
// answers from memory while no commit reaches the database, dropping what is kept now.
// Thread-safe; nothing is kept until it is called.
void keep_reads_within(KeptReadsBound bound) noexcept;

// Returns the bound set last (zeros before any).
[[nodiscard]] KeptReadsBound kept_reads_bound() noexcept;

// What is kept now: the companies, their answers and about how many bytes those hold.
struct KeptReadsUse {
    std::size_t companies = 0;
    std::size_t answers = 0;
    std::size_t bytes = 0;
};

// Returns what is kept now; thread-safe.
[[nodiscard]] KeptReadsUse kept_reads_use();

}  // namespace ledger
