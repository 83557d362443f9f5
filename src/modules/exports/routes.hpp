#pragma once
// The export routes: under "/api/v1/exports" the full administration export, the accountant
// package (download and mail) and the CSV exports of master data; under "/api/v1/xaf" the
// audit-file download. Every route only reads the books. Exports and packages need the
// permission "report.export" in the company; a company id travels into file names only as
// [A-Za-z0-9._-] (any other byte becomes "_").

#include "http/lib.hpp"

namespace routes::exports {
// Returns the router the module nests at "/api/v1/exports".
[[nodiscard]] api::Router router();
}  // namespace routes::exports

namespace routes::xaf {
// The router of GET "/export", nested at "/api/v1/xaf" beside the import routes' router.
[[nodiscard]] api::Router export_router();
}  // namespace routes::xaf
