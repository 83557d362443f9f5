#pragma once
// The name of a company as an invitation shows it. The companies belong to a module that builds
// on this one, so that module hands the read over at start.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace routes::auth {

// Returns the company's name, nullopt for an unknown id; Storage on failure.
using CompanyNameRead = std::function<core::DomainResult<std::optional<std::string>>(sqlite::Pool&, std::string_view)>;

// Takes the read used from now on; call at start, before any request. Not thread-safe; until it
// is called, opening an invitation fails as Internal.
void install_company_name_read(CompanyNameRead read);

}  // namespace routes::auth
