#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "json/record.hpp"
#include "sql/pool.hpp"
#include "sql/row_reader.hpp"
#include "sql/sqlite.hpp"

// All SQL of single sign-on: the configured providers, the links from a provider account to a
// local user, and the user that a first sign-in may create. Every function borrows pool
// connections for its own duration and is safe from any thread; failures are the SQL layer's.
namespace routes::oauth::store {

// A provider row. `client_secret` is the stored form (sealed; older rows may hold clear text).
struct ProviderRow {
    std::string id;
    std::string name;
    bool enabled = false;
    std::string issuer_url;
    std::string client_id;
    std::string client_secret;
    std::string scopes;
    bool auto_create_users = false;
    std::string default_role;
};
constexpr auto describe_columns(sql::ColumnsTag<ProviderRow>) {
    using R = ProviderRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("enabled", &R::enabled), sql::column("issuer_url", &R::issuer_url),
                           sql::column("client_id", &R::client_id), sql::column("client_secret", &R::client_secret),
                           sql::column("scopes", &R::scopes), sql::column("auto_create_users", &R::auto_create_users),
                           sql::column("default_role", &R::default_role));
}

// A provider as the list shows it: never the secret, never the creation time.
struct ProviderItem {
    std::string id;
    std::string name;
    bool enabled = false;
    std::string issuer_url;
    std::string client_id;
    std::string scopes;
    bool auto_create_users = false;
    std::string default_role;
};
constexpr auto describe_columns(sql::ColumnsTag<ProviderItem>) {
    using R = ProviderItem;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("enabled", &R::enabled), sql::column("issuer_url", &R::issuer_url),
                           sql::column("client_id", &R::client_id), sql::column("scopes", &R::scopes),
                           sql::column("auto_create_users", &R::auto_create_users),
                           sql::column("default_role", &R::default_role));
}
constexpr auto describe(json::Tag<ProviderItem>) {
    using R = ProviderItem;
    return json::record<R>("ProviderItem", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("enabled", &R::enabled), json::required("issuer_url", &R::issuer_url),
                           json::required("client_id", &R::client_id), json::required("scopes", &R::scopes),
                           json::required("auto_create_users", &R::auto_create_users),
                           json::required("default_role", &R::default_role));
}

// Returns every provider, enabled or not, ordered by name (byte order).
[[nodiscard]] sqlite::Result<std::vector<ProviderItem>> list_providers(sqlite::Pool& pool);

// Returns the enabled provider with the id; nullopt when there is none or it is disabled.
[[nodiscard]] sqlite::Result<std::optional<ProviderRow>> find_enabled_provider(sqlite::Pool& pool, std::string_view id);

// Returns the stored form of the provider's secret; nullopt when no provider has the id.
[[nodiscard]] sqlite::Result<std::optional<std::string>> stored_secret(sqlite::Pool& pool, std::string_view id);

// Writes the whole row (a row with the same id is replaced, its creation time renewed).
[[nodiscard]] sqlite::Result<void> save_provider(sqlite::Pool& pool, const ProviderRow& row);

// Deletes the provider; returns the number of rows deleted (0 or 1). Its links stay.
[[nodiscard]] sqlite::Result<std::size_t> delete_provider(sqlite::Pool& pool, std::string_view id);

// Returns the local user linked to the provider account; nullopt when none.
[[nodiscard]] sqlite::Result<std::optional<std::string>> find_linked_user(sqlite::Pool& pool,
                                                                          std::string_view provider_id,
                                                                          std::string_view subject);

// A user made by a first sign-in.
struct NewLinkedUser {
    std::string id;
    std::string username;
    std::string password_hash;
    std::string display_name;
    std::string group_name;  // the system group of company "default" the user joins
    std::string provider_id;
    std::string subject;
    std::optional<std::string> email;
};

// Creates the user, its membership of the named system group of company "default" (none when no
// such group exists) and the link, in one transaction: all or nothing. Where `users` still has
// the legacy `role` column it receives the group name when that is a legacy role, else
// "Readonly". A taken user name fails on the unique constraint.
[[nodiscard]] core::DomainResult<void> create_linked_user(sqlite::Pool& pool, const NewLinkedUser& user);

}  // namespace routes::oauth::store
