#pragma once

#include "api/app_state.hpp"
#include "api/http.hpp"

// The JSON API under "/api/v1/".
namespace api {

// Returns the handler of every "/api/v1/..." request; takes the state by value and shares it
// with every call. Until the route modules arrive every request is answered 404 with a JSON
// error body. Thread-safe; never fails.
[[nodiscard]] Handler build_router(AppState state);

}  // namespace api
