#pragma once
// How many companies' lists of saved reports are kept in memory between commits.

#include "sql/kept_answers.hpp"

namespace custom_reports {

// Sets the bound of the rows of the saved-report lists kept while no commit reaches the
// database, dropping what is kept now; nothing is kept until it is called. Thread-safe.
void keep_lists_within(storage_sqlite::KeptBound bound) noexcept;

}  // namespace custom_reports
