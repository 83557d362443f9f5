#pragma once
// A list of ids bound as one parameter: `IN (SELECT value FROM json_each(?n))` takes any number of
// them in one statement, so a query keeps its ORDER BY and LIMIT however many ids there are.

#include <span>
#include <string>
#include <vector>

#include "json/encode.hpp"

namespace storage_sqlite {

// Returns the ids as one JSON array text, in their order; pure.
[[nodiscard]] inline std::string id_list(std::span<const std::string> ids) {
    return json::to_json_string(std::vector<std::string>(ids.begin(), ids.end()));
}

}  // namespace storage_sqlite
