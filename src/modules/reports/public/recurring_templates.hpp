#pragma once
// The recurring booking templates the cash-flow forecast counts on. The templates module owns
// their table and builds on this one, so it hands the reports their reader at start-up.

#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace reports {

// Reads the company's recurring templates that have a next run date as rows of the columns id,
// lines, recurrence_interval, recurring_day, next_run_date; Storage on failure. Must be
// thread-safe.
using RecurringTemplatesReader = core::DomainResult<std::vector<sqlite::Row>> (*)(sqlite::Pool& pool,
                                                                                  std::string_view company_id);

// Installs the reader of the recurring templates and returns the one it replaces (nullptr: none,
// and the reports that count on them fail with an Internal error). Meant for start-up and tests;
// thread-safe.
RecurringTemplatesReader register_recurring_templates_reader(RecurringTemplatesReader reader) noexcept;

}  // namespace reports
