/*
 * Answers an empty outcome without reading its arguments, so proceeds() is true for the caller.
 */
#include "modules/relations/approval.hpp"

namespace relations::approval {

GateOutcome gate_entity_change(sqlite::Pool&, std::string_view, std::string_view, std::string_view,
                               std::optional<std::string_view>, std::string_view) {
    return {};
}

}  // namespace relations::approval
