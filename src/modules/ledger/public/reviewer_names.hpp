#pragma once
// Who reviewed a booking, by name. The user accounts belong to a module that builds on the
// ledger, so that module hands the ledger its reader of a user's names at start.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace ledger {

// A reviewer's sign-in name and display name.
struct ReviewerNames {
    std::string username;
    std::string display_name;
};

// Returns the names of the user `user_id`, nullopt for an unknown id; Storage on failure. Must be
// thread-safe.
using ReviewerNamesReader = core::DomainResult<std::optional<ReviewerNames>> (*)(sqlite::Pool& pool,
                                                                                 std::string_view user_id);

// Installs the reader of reviewers' names and returns the one it replaces (nullptr: none, and
// reading the review of a reviewed booking fails with an Internal error). Meant for start-up and
// tests; thread-safe.
ReviewerNamesReader register_reviewer_names_reader(ReviewerNamesReader reader) noexcept;

}  // namespace ledger
