#pragma once
// The routes under "/api/v1/integrity": the recorded result of the ledger integrity check and a
// check run at once. The router is nested by module.cpp. Handlers keep no state.

#include "http/lib.hpp"
#include "json/query.hpp"

namespace routes::integrity {

// GET "/status": {"company_id", "last_check", "off_amount", "balanced"} from the stored rows
// (through the settings fallback); never fails once the query decodes.
[[nodiscard]] api::HandlerResult status(api::Context& ctx);

// POST "/check-now": admins holding "admin.audit" in company "default", at most 20 calls per
// caller in 5 minutes; runs the check and answers {"company_id", "off_amount", "balanced",
// "unknown_journal_bookings", "unknown_relation_lines", "database_problems"}: {"id", "journal_id",
// "date", "description"} of each booking stored in a journal the company does not have, and
// {"relation_id", "lines", "first_transaction_id"} of each relation it lacks that lines name.
[[nodiscard]] api::HandlerResult check_now(api::Context& ctx);

// Returns the router the module nests at "/api/v1/integrity".
[[nodiscard]] api::Router router();

}  // namespace routes::integrity
