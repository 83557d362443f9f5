#pragma once
// The answers of the login, second-factor, user, API-key and invitation routes, encoded through
// their member tables (member order is key order). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "sql/row_reader.hpp"

namespace routes::auth {

// A password login that still needs the second factor: "requires_2fa", the unverified session.
struct TwoFactorRequired {
    std::string status;
    std::string session_id;
    std::string message;
};
constexpr auto describe(json::Tag<TwoFactorRequired>) {
    using R = TwoFactorRequired;
    return json::record<R>("TwoFactorRequired", json::required("status", &R::status),
                           json::required("session_id", &R::session_id), json::required("message", &R::message));
}

// "single_user" or "multi_user".
struct AuthMode {
    std::string mode;
};
constexpr auto describe(json::Tag<AuthMode>) {
    return json::record<AuthMode>("AuthMode", json::required("mode", &AuthMode::mode));
}

// Whether the first administrator is still to be made.
struct NeedsSetup {
    bool needs_setup = false;
};
constexpr auto describe(json::Tag<NeedsSetup>) {
    return json::record<NeedsSetup>("NeedsSetup", json::required("needs_setup", &NeedsSetup::needs_setup));
}

// The first administrator made: "created" and its user name.
struct SetupDone {
    std::string status;
    std::string username;
};
constexpr auto describe(json::Tag<SetupDone>) {
    using R = SetupDone;
    return json::record<R>("SetupDone", json::required("status", &R::status), json::required("username", &R::username));
}

// A second factor being set up: the secret once, as text, otpauth link and QR image.
struct TotpSetupStarted {
    std::string status;
    std::string secret;
    std::string qr_uri;
    std::string qr_image;
    std::string message;
};
constexpr auto describe(json::Tag<TotpSetupStarted>) {
    using R = TotpSetupStarted;
    return json::record<R>("TotpSetupStarted", json::required("status", &R::status),
                           json::required("secret", &R::secret), json::required("qr_uri", &R::qr_uri),
                           json::required("qr_image", &R::qr_image), json::required("message", &R::message));
}

// What an invitation offers; `company_name` is empty for a company without a name.
struct InviteInfo {
    std::string email;
    std::string display_name;
    std::string company_name;
    std::string expires_at;
};
constexpr auto describe(json::Tag<InviteInfo>) {
    using R = InviteInfo;
    return json::record<R>(
        "InviteInfo", json::required("email", &R::email), json::required("display_name", &R::display_name),
        json::required("company_name", &R::company_name), json::required("expires_at", &R::expires_at));
}

// A stored invitation as the invitation routes read it, with its company's name (absent when
// the company has none or is gone); a used_at or group list that cannot be read counts as absent.
struct Invitation {
    std::optional<std::string> used_at;
    std::string company_id;
    std::string email;
    std::string display_name;
    std::string expires_at;
    std::optional<std::string> group_ids_json;
    std::optional<std::string> company_name;
};
constexpr auto describe_columns(sql::ColumnsTag<Invitation>) {
    using R = Invitation;
    return sql::columns<R>(sql::column("used_at", &R::used_at).tolerant(), sql::column("company_id", &R::company_id),
                           sql::column("email", &R::email), sql::column("display_name", &R::display_name),
                           sql::column("expires_at", &R::expires_at),
                           sql::column("group_ids_json", &R::group_ids_json).tolerant(),
                           sql::column("company_name", &R::company_name).tolerant());
}

// An invitation made; the token is shown this once.
struct InviteSent {
    std::string status;
    std::string token;
    std::string expires_at;
    std::string accept_url;
    std::string mail_status;
};
constexpr auto describe(json::Tag<InviteSent>) {
    using R = InviteSent;
    return json::record<R>("InviteSent", json::required("status", &R::status), json::required("token", &R::token),
                           json::required("expires_at", &R::expires_at), json::required("accept_url", &R::accept_url),
                           json::required("mail_status", &R::mail_status));
}

// An invitation accepted: the new account.
struct InviteAccepted {
    std::string status;
    std::string user_id;
    std::string username;
    std::string company_id;
};
constexpr auto describe(json::Tag<InviteAccepted>) {
    using R = InviteAccepted;
    return json::record<R>("InviteAccepted", json::required("status", &R::status),
                           json::required("user_id", &R::user_id), json::required("username", &R::username),
                           json::required("company_id", &R::company_id));
}

// One group a listed user belongs to.
struct UserGroup {
    std::string id;
    std::string name;
    std::string company_id;
};
constexpr auto describe_columns(sql::ColumnsTag<UserGroup>) {
    using R = UserGroup;
    return sql::columns<R>(sql::column("group_id", &R::id), sql::column("name", &R::name),
                           sql::column("company_id", &R::company_id));
}
constexpr auto describe(json::Tag<UserGroup>) {
    using R = UserGroup;
    return json::record<R>("UserGroup", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("company_id", &R::company_id));
}

// A stored flag read as set only when it reads as a non-zero number; anything else is unset.
[[nodiscard]] inline sqlite::Result<bool> flag_or_unset(const sqlite::Value& value, std::string_view column) {
    auto flag = sqlite::detail::decode<bool>(value, column);
    return flag && *flag;
}

// One user of the administration list; the row gives all but its companies and groups.
struct UserItem {
    std::string id;
    std::string username;
    std::string display_name;
    bool active = false;
    std::string created_at;
    std::optional<std::string> email;
    bool totp_enabled = false;
    std::vector<std::string> companies;
    std::vector<UserGroup> groups;
};
constexpr auto describe_columns(sql::ColumnsTag<UserItem>) {
    using R = UserItem;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("username", &R::username),
                           sql::column("display_name", &R::display_name), sql::column("active", &R::active),
                           sql::column("created_at", &R::created_at), sql::column("email", &R::email),
                           sql::column("totp_enabled", &R::totp_enabled).read_by(&flag_or_unset));
}
constexpr auto describe(json::Tag<UserItem>) {
    using R = UserItem;
    return json::record<R>("UserItem", json::required("id", &R::id), json::required("username", &R::username),
                           json::required("display_name", &R::display_name), json::required("active", &R::active),
                           json::required("created_at", &R::created_at), json::optional("email", &R::email),
                           json::required("totp_enabled", &R::totp_enabled), json::required("companies", &R::companies),
                           json::required("groups", &R::groups));
}

// {"items": [user, ...]}.
struct UserList {
    std::vector<UserItem> items;
};
constexpr auto describe(json::Tag<UserList>) {
    return json::record<UserList>("UserList", json::required("items", &UserList::items));
}

// The groups of a user replaced: "updated" and how many were given.
struct UserGroupsSet {
    std::string status;
    std::uint64_t groups = 0;
};
constexpr auto describe(json::Tag<UserGroupsSet>) {
    using R = UserGroupsSet;
    return json::record<R>("UserGroupsSet", json::required("status", &R::status), json::required("groups", &R::groups));
}

// The companies of a user replaced: "updated" and how many were given.
struct UserCompaniesSet {
    std::string status;
    std::uint64_t companies = 0;
};
constexpr auto describe(json::Tag<UserCompaniesSet>) {
    using R = UserCompaniesSet;
    return json::record<R>("UserCompaniesSet", json::required("status", &R::status),
                           json::required("companies", &R::companies));
}

// A password reset by an administrator: the temporary password, shown this once.
struct PasswordReset {
    std::string status;
    std::string temporary_password;
    std::string message;
};
constexpr auto describe(json::Tag<PasswordReset>) {
    using R = PasswordReset;
    return json::record<R>("PasswordReset", json::required("status", &R::status),
                           json::required("temporary_password", &R::temporary_password),
                           json::required("message", &R::message));
}

// The caller's language changed.
struct LocaleChanged {
    std::string status;
    std::string locale;
};
constexpr auto describe(json::Tag<LocaleChanged>) {
    using R = LocaleChanged;
    return json::record<R>("LocaleChanged", json::required("status", &R::status), json::required("locale", &R::locale));
}

// A new API key; the key itself is shown this once and stored only as its digest.
struct ApiKeyCreated {
    std::string status;
    std::string id;
    std::string api_key;
    std::string name;
    std::string company_id;
    std::string warning;
};
constexpr auto describe(json::Tag<ApiKeyCreated>) {
    using R = ApiKeyCreated;
    return json::record<R>("ApiKeyCreated", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("api_key", &R::api_key), json::required("name", &R::name),
                           json::required("company_id", &R::company_id), json::required("warning", &R::warning));
}

// One API key of the list, without its secret.
struct ApiKeyItem {
    std::string id;
    std::string name;
    std::string company_id;
    bool active = false;
    std::string created_at;
    std::string username;
};
constexpr auto describe_columns(sql::ColumnsTag<ApiKeyItem>) {
    using R = ApiKeyItem;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("company_id", &R::company_id), sql::column("active", &R::active),
                           sql::column("created_at", &R::created_at), sql::column("username", &R::username));
}
constexpr auto describe(json::Tag<ApiKeyItem>) {
    using R = ApiKeyItem;
    return json::record<R>("ApiKeyItem", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("company_id", &R::company_id), json::required("active", &R::active),
                           json::required("created_at", &R::created_at), json::required("username", &R::username));
}

// {"items": [API key, ...]}.
struct ApiKeyList {
    std::vector<ApiKeyItem> items;
};
constexpr auto describe(json::Tag<ApiKeyList>) {
    return json::record<ApiKeyList>("ApiKeyList", json::required("items", &ApiKeyList::items));
}

}  // namespace routes::auth
