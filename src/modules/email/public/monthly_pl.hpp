#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"

// The monthly profit-and-loss mail: one period's figures of one company, computed from its
// booked lines and mailed to the given recipient or the company's accountant.
namespace routes::email {

// Sends the profit and loss of fiscal `year`, period `month` of `company_id` through `send`;
// returns the recipient used (`recipient` when given and not empty, else the setting
// `accountant_email`). Errors, in the order they are checked, with their to_string() texts:
// Internal "accountant_email is not configured", Validation "Validation error:
// error.invalid_month|month=<n>", Storage "Storage error: <reason>" (the books do not read, an
// amount among them included), Internal "amount total out of range", or Internal with the
// sender's text. Nothing is stored; thread-safe.
[[nodiscard]] core::DomainResult<std::string> send_monthly_pl_mail(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::int32_t year, std::uint8_t month,
                                                                   std::optional<std::string_view> recipient,
                                                                   const Sender& send = &send_mail);

}  // namespace routes::email
