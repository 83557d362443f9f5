#pragma once
// What other modules read of a user account: the names shown beside what the user did.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/row_reader.hpp"
#include "sql/sqlite.hpp"

namespace routes::auth {

// A user's sign-in name and display name.
struct UserNames {
    std::string username;
    std::string display_name;
};
constexpr auto describe_columns(sql::ColumnsTag<UserNames>) {
    using R = UserNames;
    return sql::columns<R>(sql::column("username", &R::username), sql::column("display_name", &R::display_name));
}

// Returns the user's names; nullopt for an unknown id. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<UserNames>> user_names(sqlite::Pool& pool, std::string_view user_id);

}  // namespace routes::auth
