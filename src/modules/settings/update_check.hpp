#pragma once
// The update check: one GET of the release manifest and the answer built from it.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "modules/settings/records.hpp"
#include "sql/pool.hpp"

namespace routes::settings {

// The user agent the check sends: "Corvanta/" + the running version.
[[nodiscard]] std::string update_check_user_agent();

// One of the three answers of the version check.
using UpdateCheckAnswer = std::variant<UpdateCheckOff, UpdateCheckRead, UpdateCheckFailed>;

// Returns the answer for a fetched manifest body (status 2xx already checked): "parse: ..." when
// it is no JSON; members of another JSON type count as absent. Pure.
[[nodiscard]] UpdateCheckAnswer manifest_answer(std::string_view body, std::string_view source);

// Returns the failed-check answer for the address and the failure text. Pure.
[[nodiscard]] UpdateCheckFailed version_check_failed_answer(std::string_view source, std::string reason);

// Fetches `url` with GET (user agent above, no redirects, http and https only, the whole request
// within `timeout`) and returns the answer; every failure is the failed-check answer ("fetch: ",
// "HTTP ", "parse: ", "client build: "). Blocking; thread-safe (a client per call).
[[nodiscard]] UpdateCheckAnswer check_manifest(const std::string& url, std::chrono::milliseconds timeout);

// Runs the check as the route does: `update_check_enabled` (off only for exactly "false") and
// `update_check_url` of company "default", then check_manifest with 5 seconds. Blocking.
[[nodiscard]] UpdateCheckAnswer version_check(sqlite::Pool& pool);

}  // namespace routes::settings
