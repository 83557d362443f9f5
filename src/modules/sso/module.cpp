#include "http/module_registry.hpp"
#include "modules/sso/routes.hpp"

namespace modules::sso {

// Adds the single-sign-on routes and the provider sign-in paths that pass without credentials.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"oauth_providers", api::TableRows::shared}, {"oauth_user_links", api::TableRows::shared}});
    registry.nest("/api/v1/oauth", routes::oauth::router());
    // The sign-in page lists the providers and starts and finishes a provider sign-in without a session.
    registry.add_public_path("/api/v1/oauth/providers");
    registry.add_public_prefix("/api/v1/oauth/login");
    registry.add_public_prefix("/api/v1/oauth/callback");
}

}  // namespace modules::sso
