#pragma once
// All SQL of the web shops: the table of the shop items (orders, refunds) their integrations
// drafted. On the caller's connection, so that a record joins the transaction of its event.

#include <string>
#include <string_view>
#include <vector>

#include "modules/integrations/public/integrations.hpp"

namespace integrations::webshops {

// The event row that holds one draft of a shop item.
struct DraftedItem {
    std::string integration_id;
    std::string external_id;
    std::string event_type;
};

// Returns the drafts recorded for `item` of `shop` in the company, of every integration, in no
// particular order. Storage on failure.
[[nodiscard]] Result<std::vector<DraftedItem>> drafted_items(sqlite::Connection& connection,
                                                             std::string_view company_id, std::string_view shop,
                                                             std::string_view item);

// Records that the event `drafted` holds a draft of `item` of `shop`; a record made before stays.
// Storage on failure.
[[nodiscard]] Result<void> record_drafted(sqlite::Connection& connection, std::string_view company_id,
                                          std::string_view shop, std::string_view item, const DraftedItem& drafted);

}  // namespace integrations::webshops
