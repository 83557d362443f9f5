#pragma once
// The approval gate that relation changes pass before they are written. Approval rules are not
// kept yet, so no rule can hold a change: the gate lets every change proceed and records
// nothing. The approvals workflow replaces the body of gate_entity_change.

#include <optional>
#include <string>
#include <string_view>

#include "sql/pool.hpp"

namespace relations::approval {

// The gate's verdict: proceed, or held as the pending change `pending_change_id`.
struct GateOutcome {
    std::optional<std::string> pending_change_id;

    // Returns true when the change may be written now.
    [[nodiscard]] bool proceeds() const noexcept { return !pending_change_id.has_value(); }
};

// Offers a change of `entity_type` ("relation") with operation "create" / "update" / "delete"
// to the approval rules of `company_id`; `payload` is the JSON text an approver would apply.
// Always proceeds for now; never fails. Thread-safe.
[[nodiscard]] GateOutcome gate_entity_change(sqlite::Pool& pool, std::string_view company_id,
                                             std::string_view entity_type, std::string_view operation,
                                             std::optional<std::string_view> entity_id, std::string_view payload);

}  // namespace relations::approval
