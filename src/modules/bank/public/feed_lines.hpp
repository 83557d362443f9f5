#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

// How other modules put lines of a bank feed into the company's staging, beside the lines of
// uploaded statements; the bank routes then list them for booking or dismissal. Each call is one
// autocommitted statement on a pooled connection; safe from any thread.
namespace bank::feed_lines {

// Which way the money went, seen from the account holder.
enum class Direction { Credit, Debit };

// One line a feed stages. The key makes the line unique within the company.
struct FeedLine {
    std::string company_id;
    std::string statement_date;  // "%Y-%m-%d", the day in the books' time zone; as the feed wrote it when no date
    core::Decimal amount;        // the magnitude; its sign is ignored, its scale kept
    Direction direction = Direction::Credit;
    std::string description;
    std::optional<std::string> counterparty_name;
    std::optional<std::string> bank_account;  // the account the line was read from
    std::string dedup_key;                    // unique per company, whatever the line's status
};

// Stores the line as unbooked unless the company already holds a line with its key (unbooked,
// booked or dismissed). Returns true when a line was stored; Storage on a database failure.
[[nodiscard]] core::DomainResult<bool> stage(sqlite::Pool& pool, const FeedLine& line);

}  // namespace bank::feed_lines
