#pragma once

#include <optional>
#include <string>

// Who sent a request, as the gate resolved it once per request; the guards, handlers and the
// request log read it from the request context and never look at credentials again.
namespace api {

struct Caller {
    // Anonymous: no valid credential (public paths, or the gate was not in front).
    // Session: a valid, verified session of an active user. ApiKey: an active key of an active
    // user. SingleUser: a valid session while the server runs in single-user mode.
    enum class Kind { Anonymous, Session, ApiKey, SingleUser };
    Kind kind = Kind::Anonymous;
    std::optional<std::string> user_id;         // the session's user (or the single-user administrator)
    std::optional<std::string> api_key_id;      // API-key requests
    std::optional<std::string> pinned_company;  // the API key's company
    std::optional<std::string> key_owner;       // the API key's user, whose keys in that company it holds
    bool owner_opens_company = true;            // an API key: its owner may open the key's company
    bool administrator = false;                 // member of an Admin system group (any company)
    bool installation_administrator = false;  // member of the Admin system group of "default": every key, every company
    bool read_only = false;                   // read-only in the request's company (a key's: in its own)

    // Returns true for a caller that came with a valid session (single-user mode included).
    [[nodiscard]] bool has_session() const noexcept { return kind == Kind::Session || kind == Kind::SingleUser; }
};

}  // namespace api
