#pragma once
// The booking templates of the templates CSV file. The templates module owns their table and
// builds on this one, so it hands the export its reader at start-up.

#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace exports {

// Reads the company's booking templates by name as rows of the columns id, name, description,
// journal_id, lines, is_recurring, recurrence_interval, last_used; Storage on failure. Must be
// thread-safe.
using TemplateRowsReader = core::DomainResult<std::vector<sqlite::Row>> (*)(sqlite::Pool& pool,
                                                                            std::string_view company_id);

// Installs the reader of the templates CSV file and returns the one it replaces (nullptr: none,
// and the file fails with an Internal error). Meant for start-up and tests; thread-safe.
TemplateRowsReader register_template_rows_reader(TemplateRowsReader reader) noexcept;

}  // namespace exports
