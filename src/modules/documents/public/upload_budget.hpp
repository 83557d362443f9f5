#pragma once
// The daily budget of the files stored for a company's users through every upload route (the
// client portal's upload, the documents, the phone captures): the bytes a company takes in and
// the files one user stores per UTC day, installation settings of company "default". They bound
// stored uploads only; bookings never depend on them. The uploads into the receipt inbox belong
// to the mailbox, which builds on this module: it hands over its count of them at start.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace documents::upload_budget {

inline constexpr std::string_view daily_bytes_setting = "client_upload_daily_bytes";
inline constexpr std::uint64_t default_daily_bytes = 200ull * 1024 * 1024;
inline constexpr std::string_view daily_files_setting = "client_upload_daily_files";
inline constexpr std::uint64_t default_daily_files = 100;

// The limits of one UTC day.
struct DailyLimits {
    std::uint64_t company_bytes = 0;
    std::uint64_t user_files = 0;
};

// What a company's uploads of a day hold: their bytes in all, and the files of one user.
struct DayUse {
    std::uint64_t bytes = 0;
    std::uint64_t user_files = 0;
};

// The day's use from the row of two counts (bytes, the user's files) a count query answered; no
// row is no use, a negative count none. Storage when a column does not read.
[[nodiscard]] core::DomainResult<DayUse> day_use_of(const std::optional<sqlite::Row>& row);

// Which limit a file would pass.
enum class Refusal { None, CompanyBytes, UserFiles };

// Returns the use of the company's uploads into the receipt inbox (client uploads and phone
// captures) received since `day_start` (SQL text of the UTC day's date), the files counted for
// `user_id`, read on `connection`; Storage on failure. Must be thread-safe.
using InboxUploadsReader = core::DomainResult<DayUse> (*)(sqlite::Connection& connection, std::string_view company_id,
                                                          std::string_view day_start, std::string_view user_id);

// Installs the reader of the inbox uploads and returns the one it replaces (nullptr: none, and
// every judgement fails with an Internal error). Meant for start-up and tests; thread-safe.
InboxUploadsReader register_inbox_uploads_reader(InboxUploadsReader reader) noexcept;

// Returns the installation's limits (company "default"'s settings, which no company overrides); a
// value that does not read as a whole number keeps its default.
[[nodiscard]] DailyLimits daily_limits(sqlite::Pool& pool);

// Returns the bytes stored for the company's users on the current UTC day over every upload
// route. Storage (or Internal without the inbox reader) on failure.
[[nodiscard]] core::DomainResult<std::uint64_t> bytes_today(sqlite::Pool& pool, std::string_view company_id);

// Judges one more file of `bytes` for `user_id` in the company today against the day's uploads
// over every route, read on the caller's connection: called inside the immediate transaction
// that then stores the file, so uploads at once cannot pass a limit together. Returns the
// refusal (None: the file fits); Storage (or Internal without the inbox reader) on failure.
[[nodiscard]] core::DomainResult<Refusal> judge(sqlite::Connection& connection, std::string_view company_id,
                                                std::string_view user_id, std::uint64_t bytes,
                                                const DailyLimits& limits);

}  // namespace documents::upload_budget
