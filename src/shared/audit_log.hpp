#pragma once
// What is read of the audit log (table audit_log, written only by shared/audit_chain.hpp): the
// listing and export of the audit routes and the changes other modules count. One pooled
// connection per call; thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace audit_log {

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

// One stored row as the audit routes answer it. A user id or details that are NULL or not text
// read as none; any other column that does not read fails the read.
struct StoredEntry {
    std::int64_t id = 0;
    std::string timestamp;
    std::optional<std::string> user_id;
    std::string action, entity_type, entity_id;
    std::optional<std::string> details;
};

// The rows of one company, narrowed to an entity type and an entity id when given.
struct EntryFilter {
    std::string company_id;
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
};

// Returns the number of rows the filter keeps. The database's error as is.
[[nodiscard]] sqlite::Result<std::int64_t> count_entries(sqlite::Pool& pool, const EntryFilter& filter);

// Returns the rows the filter keeps, the latest stamp first, `limit` of them from `offset` on.
// The database's error, or the column that does not read, as is.
[[nodiscard]] sqlite::Result<std::vector<StoredEntry>> entries_page(sqlite::Pool& pool, const EntryFilter& filter,
                                                                    std::int64_t limit, std::int64_t offset);

// Returns every row of the company, the latest stamp first. Errors as entries_page.
[[nodiscard]] sqlite::Result<std::vector<StoredEntry>> company_entries(sqlite::Pool& pool, std::string_view company_id);

}  // namespace audit_log
