/*
 * Hands the state over to build_api_router and returns its handler.
 */
#include "api/router.hpp"

#include "api/api_router.hpp"

namespace api {

Handler build_router(AppState state) { return build_api_router(std::move(state)); }

}  // namespace api
