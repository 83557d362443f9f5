#pragma once
// What the two CRM services share: one outside record, and the creation or update of the
// relation it feeds through its external mapping. Relations are written through the relations
// module; the mapping table is this module's own.

#include <optional>
#include <string>
#include <string_view>

#include "modules/integrations/public/integrations.hpp"

namespace integrations::crm {

// One company or organisation of a CRM.
struct CrmRelationRecord {
    std::string external_id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> website;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    std::optional<std::string> tax_ident;
};

// What one upsert did.
enum class UpsertOutcome { Created, Updated, RelationMissing };

// Creates the relation and its mapping the first time (source, external id) is seen in the
// company, else updates the mapped relation (RelationMissing when its row is gone) and the
// mapping's last_synced_at. Everything for one record happens in one write transaction, so
// overlapping runs never give one record two relations and a failure leaves nothing half done.
// Storage carrying the database's text on a failure.
[[nodiscard]] Result<UpsertOutcome> upsert_relation(const SyncContext& context, std::string_view source,
                                                    const CrmRelationRecord& record);

// Adds the outcome to a run's counters: Created and Updated are processed, RelationMissing skipped.
void count(SyncOutcome& outcome, UpsertOutcome upsert);

}  // namespace integrations::crm
