#pragma once
// The company rows as other modules read and add them: the list of companies, whether one is a
// scenario, the bare row an imported or restored company starts from, its workflow columns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace companies {

// Returns the id of every company ("system" and the scenarios too) in storage order; an
// unreadable id reads "". Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> company_ids(sqlite::Pool& pool);
// As above, on the caller's connection (inside its transaction, if it has one open).
[[nodiscard]] core::DomainResult<std::vector<std::string>> company_ids(sqlite::Connection& connection);

// Returns the company's name; nullopt for an unknown id.
[[nodiscard]] core::DomainResult<std::optional<std::string>> company_name(sqlite::Pool& pool, std::string_view id);

// Returns the company's stored scenario flag (NULL or not an integer reads 0); nullopt for an
// unknown id.
[[nodiscard]] core::DomainResult<std::optional<std::int64_t>> scenario_flag(sqlite::Pool& pool, std::string_view id);

// Adds the bare company row (id, name) unless the id exists, on the caller's connection (and
// transaction); returns the number of rows added, 0 or 1.
[[nodiscard]] core::DomainResult<std::size_t> add_company_if_missing(sqlite::Connection& connection,
                                                                     std::string_view id, std::string_view name);
// As above, on a connection of the pool.
[[nodiscard]] core::DomainResult<std::size_t> add_company_if_missing(sqlite::Pool& pool, std::string_view id,
                                                                     std::string_view name);

// A scenario company restored from a backup: its own row, master data left at the columns'
// defaults.
struct RestoredScenario {
    std::string id;
    std::string name;
    std::string parent_id;
    std::string label;
    std::string note;
    std::string created_at;
};

// Adds the scenario's row (is_scenario 1, no creator) on the caller's connection (and
// transaction); Storage with the database's text on failure, such as an id that exists.
[[nodiscard]] core::DomainResult<void> add_restored_scenario(sqlite::Connection& connection,
                                                             const RestoredScenario& scenario);

}  // namespace companies

namespace companies::store {

// Overwrites the four workflow columns; returns the number of changed rows (0: unknown id).
[[nodiscard]] core::DomainResult<std::size_t> set_workflow_status(sqlite::Pool& pool, std::string_view id,
                                                                  std::string_view status, std::string_view at,
                                                                  const std::optional<std::string>& by,
                                                                  const std::optional<std::string>& note);

}  // namespace companies::store
