#pragma once
// Who asks for a change, as the gate verified them: what approval requests record as their
// requester, so that nobody decides what they asked for themselves.

#include <optional>
#include <string>

#include "http/lib.hpp"

namespace api {

// Returns the user of a verified session, else the owner of the API key used; none for an
// anonymous caller.
[[nodiscard]] inline std::optional<std::string> requesting_user(const Context& ctx) {
    const Caller& caller = ctx.caller();
    if (caller.has_session() && caller.user_id) return caller.user_id;
    if (caller.kind == Caller::Kind::ApiKey) return caller.key_owner ? caller.key_owner : caller.user_id;
    return std::nullopt;
}

}  // namespace api
