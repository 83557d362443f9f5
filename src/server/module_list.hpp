#pragma once

#include "http/module_registry.hpp"

// The modules of this build, installed from the one list the build generates out of the
// corvanta_module() lines of CMakeLists.txt (cmake/module_list.cpp.in); the server names none.
namespace server {

// Calls every module's install in the order of the corvanta_module() lines, then declares the
// tables of the shared area (shared/owned_tables.hpp). Call once per registry; the booking
// hooks it only records (installed_modules registers them).
void install_modules(api::ModuleRegistry& registry);

// Returns the registry of this process, installed on the first call, which also registers the
// declared booking hooks with the ledger's writer and hands the declared tables to
// storage_sqlite::table_rows; thread-safe. The server and whatever needs the modules'
// declarations (the company tables) read this one.
[[nodiscard]] const api::ModuleRegistry& installed_modules();

}  // namespace server
