#pragma once
// What the upload routes answer about the day's upload budget (documents::upload_budget).

#include <string>
#include <string_view>

#include "http/lib.hpp"
#include "modules/documents/public/upload_budget.hpp"

namespace documents::upload_budget {

// Returns the answer to a refused file: 413 "error.client.upload_budget_exhausted" with param
// `max_bytes` for the company's bytes, 429 "error.client.upload_daily_count" for the user's files.
[[nodiscard]] api::HandlerResult refused(Refusal refusal, const DailyLimits& limits);

}  // namespace documents::upload_budget
