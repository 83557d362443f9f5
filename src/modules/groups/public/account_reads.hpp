#pragma once
// What the groups module reads of the user accounts it places in groups. The accounts belong to
// the module that builds on this one, so that module hands these reads over at start.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace permissions::accounts {

// A user's sign-in name and display name.
struct AccountNames {
    std::string username;
    std::string display_name;
};

// The reads; each fails as Storage.
struct AccountReads {
    // Returns how many of the ids name an active user, on the given connection (and its transaction).
    std::function<core::DomainResult<std::int64_t>(sqlite::Connection&, std::span<const std::string>)> count_active;
    // Returns the names of those of the ids that name a user, by id.
    std::function<core::DomainResult<std::map<std::string, AccountNames, std::less<>>>(sqlite::Pool&,
                                                                                       std::span<const std::string>)>
        names;
};

// Takes the reads the groups module uses from now on; call at start, before any request. Not
// thread-safe; until it is called the reads fail as Internal.
void install_account_reads(AccountReads reads);

}  // namespace permissions::accounts
