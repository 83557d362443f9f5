#pragma once
// What other modules read of a company's audit log: the changes recorded after a moment. One
// pooled connection per call; thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace audit::changes {

// One recorded change; a column that does not read as text reads "".
struct Change {
    std::string action;
    std::string entity_type;
    std::string entity_id;
    std::string timestamp;
};

// Returns the number of the company's changes stamped after `after` (compared as text, strictly
// later) whose entity type is none of `left_out`. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> count_after(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view after,
                                                           std::span<const std::string_view> left_out);

// Returns those changes, the latest first, at most `limit` of them. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<Change>> latest_after(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::string_view after,
                                                                   std::span<const std::string_view> left_out,
                                                                   std::size_t limit);

// Returns the number of rows of a company outside `company_ids` (the log outlives a removed
// company); rows of no company are not counted. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> count_outside(sqlite::Pool& pool,
                                                             std::span<const std::string> company_ids);

}  // namespace audit::changes
