#pragma once
// The booking gate: the company's rules judged against a booking inside the booking's own write
// transaction, so a booking is never stored without the requests and the hold its rules ask for.

#include <optional>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/approvals/public/config.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/sqlite.hpp"

namespace approvals::engine {

// Returns all rules of the company (enabled or not) by sort order, then name; a rule whose stored
// trigger does not read is left out (and logged). Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<ApprovalRule>> load_rules(sqlite::Connection& connection,
                                                                       std::string_view company_id);

// Returns whether the rule's trigger catches the booking; entity triggers never do. Pure.
[[nodiscard]] bool trigger_matches(const ledger::Transaction& booking, const ApprovalRule& rule);

// Returns the enabled rules that catch the booking, in list order. Pure.
[[nodiscard]] std::vector<ApprovalRule> match_rules(const std::vector<ApprovalRule>& rules,
                                                    const ledger::Transaction& booking);

// The writer's Hold hook, for bookings whose options ask for the approval gate: a changed
// booking's pending requests are cancelled first; each matching
// rule opens a pending request; a hard one holds the booking, and a changed booking no hard rule
// catches is posted again. Any failure refuses the booking.
[[nodiscard]] core::DomainResult<void> hold_booking(::ledger::BookingEvent& event);

// Returns, in list order, the enabled rules with an entity trigger for this entity type whose
// operation is "any" or this one. Pure.
[[nodiscard]] std::vector<ApprovalRule> matching_rules(const std::vector<ApprovalRule>& rules,
                                                       std::string_view entity_type, std::string_view operation);

// The ledger's master-data gate: a change that enabled entity rules catch is recorded as a pending
// change ("pending" when a hard rule caught it, else "applied") with one request per rule, naming
// the verified requester, in one transaction; a hard rule holds the change. Storage (with the
// failed step) when it cannot judge or record: the caller refuses the change.
[[nodiscard]] core::DomainResult<::ledger::GateOutcome> gate_entity_change(sqlite::Pool& pool,
                                                                           const ::ledger::MasterDataChange& change);

}  // namespace approvals::engine
