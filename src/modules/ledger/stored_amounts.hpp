#pragma once
// The ledger's one rule for a stored amount, for its own reads: an amount is decimal text
// (blanks around it dropped, as older writers padded amounts), an integer, or a real converted
// exactly as far as it goes; a line counts with counted_amount (public/line_filter.hpp). Defined
// with counted_amount in stored_amounts.cpp, below both the line reads and the kept totals: both
// count by this rule, and neither calls into the other for it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "sql/sqlite.hpp"

namespace ledger::reads {

// The reason a ledger total fails when it leaves the range of exact decimals (a Storage error).
inline constexpr std::string_view total_out_of_range = "A ledger total exceeds the range of exact decimals";

// A line's own amount as a column reader (`.read_by`): anything that does not read fails the row
// with "Invalid amount in DB: <reason>".
[[nodiscard]] sqlite::Result<core::Decimal> read_amount(const sqlite::Value& value, std::string_view column);

// A line's base amount as a column reader: nullopt where absent or unreadable, so that
// counted_amount falls back to the line's own amount.
[[nodiscard]] sqlite::Result<std::optional<core::Decimal>> read_base_amount(const sqlite::Value& value,
                                                                            std::string_view column);

// The amount a line counts with (counted_amount) from its stored base amount and amount, or the
// reason its own amount does not read ("Invalid amount in DB: ..."); a base amount that does not
// read leaves the line's own amount.
[[nodiscard]] std::expected<core::Decimal, std::string> counted_line(const sqlite::Value& base_amount,
                                                                     const sqlite::Value& amount);

// Adds one line's counted amount (counted_line) to a sum, as ledger_counted_sum adds it: a line
// above largest_line_amount left out when `leave_out_oversized`; the reason when the line does not
// read or the sum leaves the decimal range (`total` is then unchanged).
[[nodiscard]] std::expected<void, std::string> add_counted(core::Decimal& total,
                                                           const std::expected<core::Decimal, std::string>& counted,
                                                           bool leave_out_oversized);

// The three registrations below run once on each pooled connection (install_sql_functions in
// public/sql_functions.hpp): registering a function again makes SQLite prepare anew every
// statement the connection holds prepared.

// Makes ledger_counted_sum(base_amount, amount, leave_out_oversized) known to the connection: the
// exact sum of a group's lines by counted_amount as decimal text ("0" without lines), lines above
// largest_line_amount left out when the third argument is not 0; an amount that does not read,
// or a sum beyond the decimal range, fails the statement.
[[nodiscard]] sqlite::Result<void> register_counted_sum(sqlite::Connection& connection);

// Makes ledger_amount_near(amount, target) known to the connection: 1 when the stored amount
// differs from the target by less than half a cent, exactly, else 0 (a stored amount that does
// not read is near nothing); a target that does not read fails the statement with "Invalid amount
// to look for: <reason>".
[[nodiscard]] sqlite::Result<void> register_amount_near(sqlite::Connection& connection);

// Makes ledger_counted_cents(base_amount, amount, sign) known to the connection. The aggregate
// adds, for each line whose sign is not 0, sign times the line's counted_amount turned into whole
// cents (half away from zero); lines above largest_line_amount are left out, lines with sign 0
// are not read. It answers an integer; an amount that does not read, or a sum beyond 64-bit
// cents, fails the statement with the reason.
[[nodiscard]] sqlite::Result<void> register_counted_cents(sqlite::Connection& connection);

}  // namespace ledger::reads
