#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/lib.hpp"

// The company's to-do list under "/api/v1/action-items": unbooked bank lines, pending inbox
// messages, bookings in question, anomalies, overdue open periods, an unclosed year, an unfiled
// VAT quarter and a bank journal left alone, most urgent first. Reads only; every threshold is
// fixed; a figure that cannot be read gives no item.
namespace routes::action_items {

// One entry of the list.
struct ActionItem {
    std::string type;
    std::string severity;  // "urgent", "attention" or "info"
    std::optional<std::int64_t> count;
    nlohmann::ordered_json title_params;
    std::string action_url;
    bool expandable = false;
};

// Orders the items by severity (urgent, attention, anything else), then by count descending (an
// absent count as 0); stable, so equal items keep their order.
void sort_items(std::vector<ActionItem>& items);

// The one route: GET "/".
[[nodiscard]] api::Router router();

}  // namespace routes::action_items
