#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "http/error.hpp"
#include "sql/sqlite.hpp"

namespace api {
class Context;
}

// Who may hand out which permission keys. A key placed in a group, or a user placed in a group,
// is a key granted to a user in that group's company; the right to manage groups or users does
// not widen what its holder may grant. A caller grants only keys it holds itself in that company,
// and the "admin." keys of "default", which run the whole installation, only an installation
// administrator grants. Nothing here writes; safe to call from any thread.
namespace permissions::grants {

// What one caller may grant in one company, read once from the request context.
class Grantor {
public:
    // Returns the grantor of the request's caller in `company_id`: everything in single-user mode
    // and for an installation administrator, else the keys the caller's user holds there (none
    // without a session user). Storage when the keys cannot be read.
    [[nodiscard]] static std::expected<Grantor, api::ApiError> of(const api::Context& ctx, std::string_view company_id);

    // Returns true when the caller may grant `key` (compared exactly) in the grantor's company. Pure.
    [[nodiscard]] bool may_grant(std::string_view key) const;

    // Passes when every key may be granted; else Validation "error.permission_denied". Pure.
    [[nodiscard]] std::expected<void, api::ApiError> require_all(std::span<const std::string> keys) const;

private:
    bool unrestricted_ = false;
    bool installation_company_ = false;
    std::set<std::string, std::less<>> held_;
};

// Passes when the grantor may grant every key the group holds in the company (its
// group_permissions rows, whether or not the group row exists): putting a user in it grants them
// all. Validation "error.permission_denied" otherwise; Storage when the keys cannot be read.
[[nodiscard]] std::expected<void, api::ApiError> require_group_grantable(const Grantor& grantor,
                                                                         sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::string_view group_id);

}  // namespace permissions::grants
