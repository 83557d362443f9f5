#pragma once

#include <string>

#include "http/module_registry.hpp"

// The API reference (docs/api-reference.md) written from the route table itself, so the document
// and the routes the server answers cannot drift apart.
namespace server {

// Returns the Markdown reference of every route in `registry`, in nesting order: method, path,
// access rule, query and body records member by member, and the public paths. Pure; never fails.
[[nodiscard]] std::string api_reference_markdown(const api::ModuleRegistry& registry);

}  // namespace server
