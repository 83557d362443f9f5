/*
 * Answers every call to gate a company change with a default GateOutcome, reading none of the
 * arguments.
 */
#include "modules/companies/approval.hpp"

namespace companies::approval {

GateOutcome gate_company_change(sqlite::Pool&, std::string_view, std::string_view, std::string_view,
                                std::optional<std::string_view>, std::string_view, std::optional<std::string_view>) {
    return {};
}

}  // namespace companies::approval
