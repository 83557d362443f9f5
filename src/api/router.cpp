#include "api/router.hpp"

#include <memory>

namespace api {

Handler build_router(AppState state) {
    auto shared = std::make_shared<const AppState>(std::move(state));
    return [shared](Request&) -> Response {
        // The route modules are mounted here as they arrive; until then nothing below /api/v1/
        // exists.
        return Response::json(404, R"({"error":"Not found","error_key":"error.not_found","error_params":{}})");
    };
}

}  // namespace api
