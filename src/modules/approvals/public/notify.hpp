#pragma once
// The approval mails of a stored booking, sent by the route that booked it once its transaction
// has committed.

#include <cstdint>
#include <string_view>

#include "sql/pool.hpp"

namespace approvals {

// Mails the members of the approver group of each pending request of the booking, one rule after
// the other in the rules' order, when the company's "approval.notify.email" is "true" or "1" and
// mail is configured. Best effort: failures are logged, never reported. Blocks for the SMTP
// exchanges; thread-safe.
void notify_booking_approvers(sqlite::Pool& pool, std::string_view company_id, std::int64_t transaction_id);

}  // namespace approvals
