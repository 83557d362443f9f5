#pragma once
// The routes under "/api/v1/settings" of this module (settings, test mail, country profile,
// restart, version and update check) and the one route under "/api/v1/monitor". Both routers
// are nested by module.cpp; the backup routes at the same prefix have a router of
// their own. Handlers keep no state beyond the pending restart.

#include "http/lib.hpp"
#include "modules/settings/records.hpp"

namespace routes::settings {
// Returns the router the module nests at "/api/v1/settings".
[[nodiscard]] api::Router router();
}  // namespace routes::settings

namespace routes::monitor {

// Returns the process and machine figures of the status (memory, CPU, cores, OS name) read from
// /proc and /etc/os-release; unreadable figures are 0 / "unknown". Blocking, thread-safe.
[[nodiscard]] ProcessFigures process_figures();
[[nodiscard]] MachineFigures machine_figures();

// Returns the file figures of a database path: the sizes of it, "-wal" and "-shm" (0 when not
// examinable), their sum and its last change as RFC 3339 UTC (nullopt when not examinable); the
// table counts are left empty. Blocking.
[[nodiscard]] DatabaseFigures database_file_figures(const std::string& path);

// Returns the router the module nests at "/api/v1/monitor".
[[nodiscard]] api::Router router();

}  // namespace routes::monitor
