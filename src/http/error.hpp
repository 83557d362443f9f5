#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain_error.hpp"
#include "http/http.hpp"
#include "json/output.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/sqlite.hpp"

// What every handler returns on failure, and the one mapping of it to the HTTP answer: status
// plus the JSON error body {"error", "error_key", "error_params"} with a translation key.
namespace api {

// A handler failure: exactly one DomainError. Every DomainError converts into it implicitly, so
// services return DomainError and handlers pass it on with `std::unexpected(error)`.
class ApiError {
public:
    ApiError(core::DomainError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    // The wrapped error.
    [[nodiscard]] const core::DomainError& domain() const noexcept { return error_; }
    [[nodiscard]] core::DomainError take() && { return std::move(error_); }

private:
    core::DomainError error_;
};

// The settled answer of an error before it is written: status, diagnostic text, key, params.
struct ErrorAnswer {
    std::uint16_t status = 500;
    std::string error;
    std::string error_key;
    json::Value error_params = json::Value::object();
};

// The key of a write refused (503) while a staged restore waits for the restart.
inline constexpr std::string_view restore_pending_key = "error.restore_pending";

// Returns the answer for an error without logging; pure. The Validation key rule, the fixed
// keys per variant and the storage classification by SQLite's message all live here.
[[nodiscard]] ErrorAnswer classify_error(const core::DomainError& error);

// Returns the answer of a write into a company that does not exist (400
// "error.invalid_company_id"), whether the company trigger refused the row or the request was
// refused before its handler ran.
[[nodiscard]] ErrorAnswer invalid_company_answer();

// Returns the refusal of a write whose body names a row its company does not hold (400
// "error.unknown_reference"): `member` is where the body names it (e.g. "items/2/account_id"),
// `value` what it gave. Pure.
[[nodiscard]] core::DomainError unknown_reference(std::string_view member, std::string_view value);

// Returns the refusal of a write whose body names, at `member`, a row of its company that is not
// of the kind or state the member names (400 "error.wrong_kind_of_reference"): `value` what it
// gave, `expected` what the member takes (e.g. "Balance"). Pure.
[[nodiscard]] core::DomainError wrong_kind_of_reference(std::string_view member, std::string_view value,
                                                        std::string_view expected);

// Returns the compact JSON text of the error body of an answer; never fails.
[[nodiscard]] std::string error_body(const ErrorAnswer& answer);

}  // namespace api

namespace routes {

// Returns the complete HTTP response of an error (status, "application/json" body) and logs
// storage (warn for constraint failures, error otherwise) and internal failures; never fails.
[[nodiscard]] api::Response into_error_response(api::ApiError error);

}  // namespace routes

// Returns the Storage DomainError carrying the SQL access layer's display text (SQLite's own
// message included); the database text is only ever logged, never sent.
[[nodiscard]] core::DomainError storage_error_from_db(const sqlite::Error& error);

namespace integrations::error {

// Logs the integration error's display text at warn level and returns the Validation ApiError
// carrying its translation key ("error.integrations.<kind>") and its parameters as the answer's
// error_params; never fails.
[[nodiscard]] api::ApiError into_api_error(const IntegrationError& error);

}  // namespace integrations::error
