#include "http/module_registry.hpp"
#include "modules/companies/public/tenant.hpp"
#include "modules/documents/public/upload_budget.hpp"
#include "modules/mailbox/poll.hpp"
#include "modules/mailbox/public/client_uploads.hpp"
#include "modules/mailbox/routes.hpp"
#include "modules/mailbox/store.hpp"

namespace modules::mailbox {

// Adds the mailbox routes and the loop that polls the receipt mailboxes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("mailbox.read", "integration", 4, "Mailbox-inbox lezen");
    registry.own_tables({{"mailbox_messages", api::TableRows::company},
                         {"mailbox_attachments", api::TableRows::shared},
                         {"mailbox_filters", api::TableRows::company}});
    // The attachments belong to a company only through their message.
    ::companies::store::register_dependent_rows("mailbox_messages", &::mailbox_store::delete_company_attachments);
    // The day's upload limits count the inbox's uploads with the documents.
    ::documents::upload_budget::register_inbox_uploads_reader(&::mailbox::client_uploads::inbox_uploads_since);
    registry.nest("/api/v1/mailbox", routes::mailbox::router());
    // The first poll a minute after start; then as soon as the most eager mailbox asks again.
    registry.add_loop("mailbox_loop", std::chrono::seconds(60), [](const api::AppState& state) {
        // The server always sets the context; without one there is no key to open the mailboxes with.
        if (!state.integrations_context) return routes::mailbox::mailbox_wait(15);
        return routes::mailbox::mailbox_wait(
            routes::mailbox::run_mailbox_pass(*state.pool, state.integrations_context->master_key));
    });
}

}  // namespace modules::mailbox
