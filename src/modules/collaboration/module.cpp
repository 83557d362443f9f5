/*
 * Registers the module with the server in one call: install declares the client permission keys,
 * names the tables the module owns and nests its five routers under the API prefix.
 */
#include "http/module_registry.hpp"
#include "modules/collaboration/action_items.hpp"
#include "modules/collaboration/anomalies.hpp"
#include "modules/collaboration/client_portal.hpp"
#include "modules/collaboration/questions.hpp"
#include "modules/collaboration/recap.hpp"

namespace modules::collaboration {

// Adds the module's routers at their prefixes; the question routes sit directly under the API.
void install(api::ModuleRegistry& registry) {
    // The key texts must match those the client portal's routes and the question handlers ask for.
    registry.declare_permission("client.view", "client", 1, "Eigen administratie bekijken (read-only)");
    registry.declare_permission("client.upload", "client", 2, "Documenten uploaden naar de inbox");
    registry.declare_permission("client.tag_private", "client", 3, "Boekingen als privé markeren");
    registry.own_tables({{"transaction_questions", api::TableRows::company},
                         {"transaction_question_threads", api::TableRows::company},
                         {"user_recap_state", api::TableRows::company}});
    // The question paths start with /transactions and /questions themselves, so they take no
    // prefix of their own.
    registry.nest("/api/v1", routes::questions::router());
    registry.nest("/api/v1/recap", routes::recap::router());
    registry.nest("/api/v1/anomalies", routes::anomalies::router());
    registry.nest("/api/v1/client", routes::client_portal::router());
    registry.nest("/api/v1/action-items", routes::action_items::router());
}

}  // namespace modules::collaboration
