/*
 * Copies each ledger warning's plain members and folds its named params into one JSON object.
 */
#include "modules/ledger/wire/records_json.hpp"

#include <variant>

namespace ledger::wire {

std::vector<Warning> to_wire(std::span<const ledger::Warning> warnings) {
    std::vector<Warning> sent;
    sent.reserve(warnings.size());
    for (const auto& warning : warnings) {
        // Made an object explicitly: a default-constructed value is null, so a warning without
        // params would be sent with null instead of {}.
        nlohmann::ordered_json params = nlohmann::ordered_json::object();
        for (const auto& [name, value] : warning.params) {
            std::visit([&](const auto& held) { params[name] = held; }, value);
        }
        sent.push_back(Warning{warning.check_name, warning.severity, warning.message_key, std::move(params)});
    }
    return sent;
}

}  // namespace ledger::wire
