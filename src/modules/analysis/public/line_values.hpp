#pragma once
// What other modules may read of the analysis tags on booked lines: the module owns
// transaction_line_analysis and analysis_values, so the report builder asks here which lines a
// dimension tags and hands them to the ledger's sums as values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace analysis::line_values {

// A booked line by its key.
struct LineKey {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
};

// The values of one dimension that lines carry, and the value (an index into `values`) of each
// tagged line, every line at most once.
struct DimensionLines {
    struct Value {
        std::string code;
        std::string name;
    };
    std::vector<Value> values;
    std::vector<std::pair<LineKey, std::size_t>> lines;
};

// Returns the company's lines tagged in the dimension with their value's code and name; a tag
// whose value no longer exists tags nothing. Storage on failure.
[[nodiscard]] core::DomainResult<DimensionLines> dimension_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::string_view dimension_id);

// Returns the company's lines tagged in the dimension with one of `value_ids`, by key. Storage on
// failure.
[[nodiscard]] core::DomainResult<std::vector<LineKey>> lines_with_values(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::string_view dimension_id,
                                                                         std::span<const std::string> value_ids);

}  // namespace analysis::line_values
