#pragma once
// How many companies' trial balances are kept in memory between commits.

#include "sql/kept_answers.hpp"

namespace reports {

// Sets the bound of the trial balances the report route answers from memory while no commit
// reaches the database, dropping what is kept now; nothing is kept until it is called.
// Thread-safe.
void keep_trial_balances_within(storage_sqlite::KeptBound bound) noexcept;

// Returns what is kept now; thread-safe.
[[nodiscard]] storage_sqlite::KeptUse kept_trial_balances_use();

}  // namespace reports
