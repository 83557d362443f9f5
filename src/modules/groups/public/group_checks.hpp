#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// What other modules ask of a company's groups before they place users in them. Each check runs
// one query; safe to call from any thread; database failures come back as Storage.
namespace permissions::groups_store {

// Returns whether the group of the company is the seeded Admin group (system flag and name).
[[nodiscard]] core::DomainResult<bool> is_admin_system_group(sqlite::Connection& connection,
                                                             std::string_view company_id, std::string_view group_id);

// Returns whether the id names a group of the company.
[[nodiscard]] core::DomainResult<bool> group_in_company(sqlite::Connection& connection, std::string_view company_id,
                                                        std::string_view group_id);

// Returns the keys the group holds in the company: its group_permissions rows in database order,
// whether or not a group row of that id exists.
[[nodiscard]] core::DomainResult<std::vector<std::string>> group_permission_keys(sqlite::Connection& connection,
                                                                                 std::string_view company_id,
                                                                                 std::string_view group_id);

// Returns whether the user is a member of the company's Admin, Boekhouder or Api group: the
// groups that keep the books, as against those that look at them.
[[nodiscard]] core::DomainResult<bool> in_bookkeeping_group(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view user_id);

}  // namespace permissions::groups_store
