#pragma once

#include "http/lib.hpp"

// The recap under "/api/v1/recap": what changed in a company's books since the caller last
// dismissed it. One marker per user and company (callers without a session share "unknown");
// reading never moves it, POST "/seen" sets it to the database's present moment. The company
// guard is the only check beyond the gate.
namespace routes::recap {

// The routes: GET "/" (counts per kind), GET "/changes" (audit rows), POST "/seen".
[[nodiscard]] api::Router router();

}  // namespace routes::recap
