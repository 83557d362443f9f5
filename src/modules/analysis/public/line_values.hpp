#pragma once
// What other modules may read of the analysis tags on booked lines: the module owns
// transaction_line_analysis and analysis_values, so the report builder asks here which lines a
// dimension tags and hands them, in the ledger's own terms, to the ledger's sums.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/report_sums.hpp"
#include "sql/pool.hpp"

namespace analysis::line_values {

// Returns the company's lines tagged in the dimension, each with its value's code and name as
// the label (every line at most once); a tag whose value no longer exists tags nothing. Storage
// on failure.
[[nodiscard]] core::DomainResult<ledger::reads::ValueRows> dimension_lines(sqlite::Pool& pool,
                                                                           std::string_view company_id,
                                                                           std::string_view dimension_id);

// Returns the company's lines tagged in the dimension with one of `value_ids`, by key. Storage on
// failure.
[[nodiscard]] core::DomainResult<std::vector<ledger::reads::LineKey>> lines_with_values(
    sqlite::Pool& pool, std::string_view company_id, std::string_view dimension_id,
    std::span<const std::string> value_ids);

}  // namespace analysis::line_values
