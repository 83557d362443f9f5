#pragma once
// The books' side of the monthly profit-and-loss mail, apart from the sending.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/email/public/monthly_pl.hpp"
#include "shared/mail/texts.hpp"
#include "sql/pool.hpp"

namespace routes::email {

// Returns the debit and credit totals per profit-and-loss account of the chart over the lines of
// fiscal `year`, period `month` (drafts too; opening journals left out, lines of a booking whose
// journal has no row kept), each with the account's description, by account id. Storage when a
// line's amount does not read or a total leaves the decimal range.
[[nodiscard]] core::DomainResult<std::vector<PlRow>> monthly_pl_rows(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int32_t year, std::uint8_t month);

}  // namespace routes::email
