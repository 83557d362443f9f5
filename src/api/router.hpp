#pragma once

#include "api/app_state.hpp"
#include "api/http.hpp"

// The JSON API under "/api/v1/".
namespace api {

// Returns the handler of every "/api/v1/..." request with the API's own layers; takes the
// state by value and shares it with every call. Thread-safe; never fails.
[[nodiscard]] Handler build_router(AppState state);

}  // namespace api
