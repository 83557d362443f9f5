#pragma once
// Signing a user in from outside the password login (another provider's callback, say): a new
// session's expiry, the session row itself and the "user" that a successful login answers with;
// and the removal of the sessions that have expired.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "json/record.hpp"
#include "sql/pool.hpp"

namespace routes::auth {

// Reads the setting (company "default") and returns the expiry text of a new session.
[[nodiscard]] core::DomainResult<std::string> new_session_expiry(sqlite::Pool& pool);

// Inserts a session for the user (stored under the id's digest) and returns the id handed to
// the client: a fresh lower-case UUID. Storage on failure.
[[nodiscard]] core::DomainResult<std::string> insert_session(sqlite::Pool& pool, std::string_view user_id,
                                                             std::string_view expires_at, bool verified);

// Deletes the sessions whose expiry (RFC 3339 text) sorts before `now`; returns how many.
// Storage on failure.
[[nodiscard]] core::DomainResult<std::size_t> delete_expired_sessions(sqlite::Pool& pool, std::string_view now);

// The "user" of a successful login; `locale` is left out when empty.
struct LoginUser {
    std::string id;
    std::string username;
    std::string display_name;
    std::vector<std::string> groups;
    std::vector<std::string> companies;
    std::optional<std::string> locale;
};
constexpr auto describe(json::Tag<LoginUser>) {
    using R = LoginUser;
    return json::record<R>("LoginUser", json::required("id", &R::id), json::required("username", &R::username),
                           json::required("display_name", &R::display_name), json::required("groups", &R::groups),
                           json::required("companies", &R::companies),
                           json::optional("locale", &R::locale).left_out_of_results_when_absent());
}

// Returns the "user" of a successful login: the given names and locale (absent: left out) with
// the user's group names and company ids as they are stored now; Storage when the companies
// cannot be read.
[[nodiscard]] core::DomainResult<LoginUser> signed_in_user(sqlite::Pool& pool, std::string id, std::string username,
                                                           std::string display_name, std::optional<std::string> locale);

}  // namespace routes::auth
