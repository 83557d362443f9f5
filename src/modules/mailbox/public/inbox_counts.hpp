#pragma once

#include <cstdint>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

// What other modules count of a company's receipt inbox. Each count is one statement on a pooled
// connection; safe from any thread; Storage on a database failure.
namespace mailbox::inbox_counts {

// Returns the number of messages (any folder, source and status) stored after `after`, a
// "%Y-%m-%d %H:%M:%S" UTC time compared as text (strictly later).
[[nodiscard]] core::DomainResult<std::int64_t> received_after(sqlite::Pool& pool, std::string_view company_id,
                                                              std::string_view after);

// Returns the number of messages in `status` ("pending", "processed", ...), of client uploads
// only when `client_uploads_only`.
[[nodiscard]] core::DomainResult<std::int64_t> in_status(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view status, bool client_uploads_only);

// Returns the number of messages received on the days `from` to `to` ("YYYY-MM-DD", both
// included).
[[nodiscard]] core::DomainResult<std::int64_t> received_between(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view from, std::string_view to);

// Returns the number of messages still pending that were received in `year`.
[[nodiscard]] core::DomainResult<std::int64_t> pending_received_in_year(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::int32_t year);

}  // namespace mailbox::inbox_counts
