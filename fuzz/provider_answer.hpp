#pragma once
// Shared by the harnesses of the services whose answers are read as plain JSON trees (shops,
// CRMs): the answer read by the one provider-JSON reader, checked against the JSON library.

#include <optional>
#include <string_view>
#include <utility>

#include "answer_support.hpp"
#include "fuzz_support.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace fuzz {

// The answer as the services read it (numbers with a fraction as doubles); nullopt when refused.
// Fails unless the reader takes exactly the texts the JSON library takes whole that nest at most
// max_provider_answer_depth deep, and gives the library's tree, members in the same order.
inline std::optional<json::Value> read_as_answer(std::string_view input) {
    auto read = integrations::parse_answer_json(input, integrations::WrittenNumber::Double);
    const json::Value plain = json::Value::parse(input, nullptr, false);
    if (read.has_value() !=
        (!plain.is_discarded() && read_whole(input) && nesting(input) <= integrations::max_provider_answer_depth)) {
        fail("the answer reader takes the JSON within the depth", input, read ? "taken" : read.error().text);
    }
    if (!read) return std::nullopt;
    if (*read != plain) fail("the answer reader gives the library's tree", input, plain.dump());
    return std::move(*read);
}

}  // namespace fuzz
