#pragma once
// The two ways the auth handlers give up: a domain error as it is, and a database failure as
// Storage with the SQL layer's own text.

#include <expected>
#include <utility>

#include "core/domain_error.hpp"
#include "http/error.hpp"
#include "sql/sqlite.hpp"

namespace routes::auth {

// Returns the error as a handler's failure. Never fails.
[[nodiscard]] inline std::unexpected<api::ApiError> fail(core::DomainError error) {
    return std::unexpected(api::ApiError(std::move(error)));
}

// Returns the database failure as Storage. Never fails.
[[nodiscard]] inline std::unexpected<api::ApiError> fail_db(const sqlite::Error& error) {
    return fail(storage_error_from_db(error));
}

}  // namespace routes::auth
