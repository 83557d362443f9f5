/*
 * Counts what a company and one of its users have uploaded in the current UTC day and decides
 * whether one more file fits. The use is the sum of the stored documents and of the uploads
 * reported by a reader that is installed through register_inbox_uploads_reader, the only state
 * kept here. judge compares that sum with the limits from daily_limits, and refused turns its
 * verdict into the answer for the client.
 */
#include "modules/documents/public/upload_budget.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/hook.hpp"
#include "http/error.hpp"
#include "modules/documents/day_use.hpp"
#include "modules/documents/public/upload_answers.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace documents::upload_budget {

namespace {

using storage_sqlite::support::storage_error;

core::DomainError no_inbox_uploads_reader() {
    return core::DomainError::internal("the mailbox has not handed over its count of the day's uploads");
}

// Until a reader is installed the default one returns an error, so judge and bytes_today fail
// instead of counting too little. constinit has the hook ready before any dynamic initialisation
// runs.
constinit core::Hook<InboxUploadsReader> inbox_uploads{&no_inbox_uploads_reader};

// The documents stored since `day_start`: their bytes, and the files of one user.
core::DomainResult<DayUse> documents_since(sqlite::Connection& connection, std::string_view company_id,
                                           std::string_view day_start, std::string_view user_id) {
    auto row = connection.query_optional(documents_day_use_sql, company_id, day_start, user_id);
    if (!row) return std::unexpected(storage_error(row.error()));
    return day_use_of(*row);
}

// The day's uploads over every route: the documents and the inbox's.
core::DomainResult<DayUse> use_today(sqlite::Connection& connection, std::string_view company_id,
                                     std::string_view user_id) {
    // The day is read once, so both counts cover the same day even if midnight passes between
    // them. Both also run on the caller's connection, inside its transaction if it has one.
    const std::string day = core::clock::today_utc().to_string();
    auto documents = documents_since(connection, company_id, day, user_id);
    if (!documents) return documents;
    auto inbox = inbox_uploads.call(connection, company_id, day, user_id);
    if (!inbox) return inbox;
    return DayUse{documents->bytes + inbox->bytes, documents->user_files + inbox->user_files};
}

}  // namespace

InboxUploadsReader register_inbox_uploads_reader(InboxUploadsReader reader) noexcept {
    return inbox_uploads.install(reader);
}

// The limits are read under "default", not per company. The whole text must be a number: "100"
// counts, while "100MB", "-1", a leading blank or a value too large for 64 bits gives the
// fallback. "0" is valid, and as a file limit it refuses every upload.
DailyLimits daily_limits(sqlite::Pool& pool) {
    auto number = [&](std::string_view key, std::uint64_t fallback) {
        const std::string text = storage_sqlite::get_setting(pool, "default", key, "");
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return text.empty() || error != std::errc{} || end != text.data() + text.size() ? fallback : value;
    };
    return {number(daily_bytes_setting, default_daily_bytes), number(daily_files_setting, default_daily_files)};
}

// Runs outside any transaction of an upload, so the figure may be outdated as soon as it is
// returned; admission is decided by judge.
core::DomainResult<std::uint64_t> bytes_today(sqlite::Pool& pool, std::string_view company_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto use = use_today(**connection, company_id, "");
    if (!use) return std::unexpected(std::move(use.error()));
    return use->bytes;
}

// The verdict holds only while no one else can write, which is why insert_counted calls this
// inside its immediate transaction. When both limits are reached, the file count is the one
// reported.
core::DomainResult<Refusal> judge(sqlite::Connection& connection, std::string_view company_id, std::string_view user_id,
                                  std::uint64_t bytes, const DailyLimits& limits) {
    auto use = use_today(connection, company_id, user_id);
    if (!use) return std::unexpected(std::move(use.error()));
    if (use->user_files >= limits.user_files) return Refusal::UserFiles;
    // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
    // going below zero. With a limit of 100 and 70 used, a file of 30 fits (70 > 70 is false) and
    // one of 31 does not (70 > 69).
    if (bytes > limits.company_bytes || use->bytes > limits.company_bytes - bytes) return Refusal::CompanyBytes;
    return Refusal::None;
}

// Call it only with a real refusal: Refusal::None would be answered as an exhausted byte budget.
api::HandlerResult refused(Refusal refusal, const DailyLimits& limits) {
    if (refusal == Refusal::UserFiles) {
        // The count is of the UTC day (use_today), so it starts again at the next UTC midnight.
        const auto since_epoch =
            std::chrono::duration_cast<std::chrono::seconds>(core::clock::system_now().time_since_epoch()).count();
        // The wait is between 1 and 86400 seconds, never 0: at 23:00 UTC it is 86400 - 82800 =
        // 3600.
        const auto to_midnight = static_cast<std::uint32_t>(86400 - since_epoch % 86400);
        return std::unexpected(
            api::ApiError(core::DomainError::rate_limited("error.client.upload_daily_count", to_midnight)));
    }
    api::ErrorAnswer answer{413, "error.client.upload_budget_exhausted", "error.client.upload_budget_exhausted",
                            json::Value::object()};
    answer.error_params["max_bytes"] = limits.company_bytes;
    return api::Response::json(413, api::error_body(answer));
}

// Columns are read by position, so the query must select the bytes first and the file count
// second. No row counts as no use.
core::DomainResult<DayUse> day_use_of(const std::optional<sqlite::Row>& row) {
    DayUse use;
    if (!row) return use;
    auto bytes = row->get_at<std::int64_t>(0);
    if (!bytes) return std::unexpected(storage_error(bytes.error()));
    auto files = row->get_at<std::int64_t>(1);
    if (!files) return std::unexpected(storage_error(files.error()));
    // Raised to 0 before the cast, as a negative sum would turn into a huge unsigned one and use
    // up the budget.
    use.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(*bytes, 0));
    use.user_files = static_cast<std::uint64_t>(std::max<std::int64_t>(*files, 0));
    return use;
}

}  // namespace documents::upload_budget
