/*
 * Ties the payouts of both services to the bank line on which the money arrived. store_payout
 * saves a listed payout as an event and, once it is paid, looks for its line; without one the
 * event waits, and match_waiting_payouts tries again later. Both paths pick the line with
 * claimable_bank_line, write the match columns and record the claim in payout_bank_lines within
 * one immediate transaction, so event and line are tied together or not at all. When the draft is
 * booked, book_claimed_line follows that claim and marks the line as booked.
 */
#include "modules/payment_providers/payouts.hpp"

#include <set>
#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "modules/bank/public/unbooked_lines.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "modules/payment_providers/settings.hpp"

namespace integrations::payments {
namespace {

// Half a cent: the most a bank line's amount may differ from the payout's.
const core::Decimal& tolerance() {
    static const core::Decimal value = *core::Decimal::from_scaled(5, 3);
    return value;
}

PayoutValues payout_values(Service service, const json::Value& object) {
    return service == Service::mollie ? read_mollie_settlement(object) : read_stripe_payout(object);
}

// The match columns of a payout whose line was found.
struct FoundColumns {
    std::string reasons;
    std::string draft;
};

FoundColumns found_columns(Service service, std::string_view payout_id, const PayoutValues& values,
                           const json::Value& config) {
    // Missing accounts leave the draft without lines but with an issue, and the payout still
    // counts as matched: finding the line does not depend on the configuration.
    const SuggestedBooking draft = payout_draft(service, payout_id, "ref " + values.reference, values.amount,
                                                values.date, settlement_config(service, config));
    return {match_reasons_text({{"match.reason.settlement_bank_reference", values.reference}}), suggestion_text(draft)};
}

// Turns a database result into this module's error type. The result comes by value so that its
// content can be moved on to the caller; the void case is compiled apart because it has no value
// to move.
template <class T>
std::expected<T, IntegrationError> storage(sqlite::Result<T> result) {
    if (!result) return std::unexpected(IntegrationError::from_database(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// A plain insert that does not look for an earlier claim itself, so the line must come from
// claimable_bank_line in the same transaction. A refusal by the database surfaces as an error, and
// the callers return it before their commit.
std::expected<void, IntegrationError> claim(sqlite::Connection& connection, std::string_view company_id,
                                            std::int64_t line_id, std::string_view event_id) {
    auto inserted = storage(
        connection.execute("INSERT INTO payout_bank_lines (company_id, bank_line_id, event_id) VALUES (?1, ?2, ?3)",
                           company_id, line_id, event_id));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

}  // namespace

// These texts are stored with the events, and match_waiting_payouts searches for the same two;
// changing one here alone would leave waiting payouts unfound.
std::string_view payout_event_type(Service service) noexcept {
    return service == Service::mollie ? "settlement.paid" : "payout.paid";
}

// Gives an error when a read fails, an empty optional when no line fits, else the line's id. It
// only reads: a caller that wants to keep the line must call claim before its transaction ends.
std::expected<std::optional<std::int64_t>, IntegrationError> claimable_bank_line(sqlite::Connection& connection,
                                                                                 std::string_view company_id,
                                                                                 std::string_view reference,
                                                                                 const core::Decimal& amount) {
    // Without a reference only the amount would tie a line to the payout, and that alone is not
    // enough.
    if (reference.empty()) return std::optional<std::int64_t>();
    auto lines = bank::unbooked_lines::credits_mentioning(connection, company_id, reference);
    if (!lines) return std::unexpected(IntegrationError::storage(lines.error().text()));
    if (lines->empty()) return std::optional<std::int64_t>();
    // A line another payout claimed already is not this one's.
    auto claimed_rows =
        storage(connection.query("SELECT bank_line_id FROM payout_bank_lines WHERE company_id = ?1", company_id));
    if (!claimed_rows) return std::unexpected(std::move(claimed_rows.error()));
    std::set<std::int64_t> claimed;
    for (const sqlite::Row& row : *claimed_rows) {
        if (auto id = row.get_at<std::int64_t>(0)) claimed.insert(*id);
    }
    for (const auto& line : *lines) {
        if (claimed.contains(line.id)) continue;
        auto difference = line.amount.checked_sub(amount);
        // The bound is exclusive: for a payout of 250.00 a line of 250.004 fits, 250.005 and
        // 250.01 do not. A difference that cannot be computed passes the line over, and the first
        // fitting line in lookup order wins.
        if (difference && difference->abs() < tolerance()) return std::optional<std::int64_t>(line.id);
    }
    return std::optional<std::int64_t>();
}

std::expected<PayoutStored, IntegrationError> store_payout(sqlite::Pool& pool, const PayoutListing& listing) {
    const ListItem& item = *listing.item;
    const std::string_view event_type = payout_event_type(listing.service);
    auto connection = storage(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    // Takes SQLite's write lock before the first read, so no other writer can claim the line
    // between the lookup and the insert. The connection is declared first and therefore outlives
    // the transaction.
    auto transaction = storage(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    sqlite::Connection& db = transaction->connection();

    auto stored = find_event(db, listing.integration_id, item.id, event_type);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::string event_id;
    if (*stored) {
        // Only a payout first seen before it was paid changes once it is.
        if (!listing.paid || (*stored)->match_status.has_value()) return PayoutStored::skipped;
        event_id = std::move((*stored)->id);
    } else {
        event_id = core::uuid_v4();
    }

    std::optional<std::string> confidence;
    std::optional<std::string> reasons;
    std::optional<std::string> draft;
    // Stays unset while the payout is unpaid. That absence is what allows a later listing to
    // update the event; once a status is stored, the payout is skipped.
    std::optional<std::string> match_status;
    std::optional<std::int64_t> line;
    if (listing.paid) {
        const PayoutValues values = payout_values(listing.service, parse_or_null(item.object_json));
        // A lookup that fails finds nothing: the payout waits and is tried again.
        auto found = claimable_bank_line(db, listing.company_id, values.reference, values.amount);
        if (found) {
            line = *found;
        } else {
            core::log::warn("integrations", "bank line lookup for payout {} failed: {}", item.id,
                            found.error().to_string());
        }
        if (line) {
            FoundColumns columns = found_columns(listing.service, item.id, values, *listing.config);
            confidence = "high";
            reasons = std::move(columns.reasons);
            draft = std::move(columns.draft);
            match_status = "pending_review";
        } else {
            // match_waiting_payouts selects on exactly this text.
            match_status = "settlement_pending_bank";
        }
    }

    PayoutStored outcome = PayoutStored::inserted;
    if (*stored) {
        auto updated = set_event_match(db, listing.company_id, event_id, std::nullopt,
                                       {confidence, reasons, draft, match_status, item.object_json});
        if (!updated) return std::unexpected(std::move(updated.error()));
        // Nothing was changed, so the function leaves before the claim and the commit.
        if (!*updated) return PayoutStored::skipped;
        outcome = PayoutStored::updated;
    } else {
        // Filled by position, with text members side by side: a swapped pair could still compile.
        const EventRow row{std::string(listing.integration_id),
                           std::string(listing.company_id),
                           std::string(service_kind(listing.service)),
                           item.id,
                           std::string(event_type),
                           item.object_json,
                           confidence,
                           reasons,
                           draft,
                           std::nullopt,
                           std::nullopt,
                           match_status};
        auto inserted = insert_event(db, event_id, core::clock::now_rfc3339(), row);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        if (!*inserted) return PayoutStored::skipped;
    }
    // A line is set only together with the status pending_review, so the claim and that status
    // reach the database in the same commit.
    if (line) {
        if (auto claimed = claim(db, listing.company_id, *line, event_id); !claimed) {
            return std::unexpected(std::move(claimed.error()));
        }
    }
    if (auto committed = storage(transaction->commit()); !committed) return std::unexpected(committed.error());
    return outcome;
}

std::expected<std::size_t, IntegrationError> match_waiting_payouts(sqlite::Pool& pool, std::string_view integration_id,
                                                                   std::string_view company_id,
                                                                   const json::Value& config) {
    constexpr std::string_view paid_types[] = {"settlement.paid", "payout.paid"};
    auto waiting = events_in_status(pool, integration_id, company_id, paid_types, "settlement_pending_bank");
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    std::size_t matched = 0;
    for (const StoredEvent& event : *waiting) {
        const Service service = event.event_type == "payout.paid" ? Service::stripe : Service::mollie;
        const PayoutValues values = payout_values(service, parse_or_null(event.payload_json));

        // Each payout gets a transaction of its own, so an error that ends the loop leaves the
        // earlier matches committed, though their count is not returned.
        auto connection = storage(pool.acquire());
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto transaction = storage(sqlite::Transaction::begin_immediate(**connection));
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        sqlite::Connection& db = transaction->connection();
        auto line = claimable_bank_line(db, company_id, values.reference, values.amount);
        if (!line) {
            core::log::warn("integrations", "bank line lookup for payout {} failed: {}", event.external_id,
                            line.error().to_string());
            // A failed lookup passes over this payout only, which keeps its waiting status for the
            // next run; a failed write below ends the whole run.
            continue;
        }
        if (!*line) continue;
        const FoundColumns columns = found_columns(service, event.external_id, values, config);
        // Only while it still waits: a concurrent matching that got there first is not undone.
        auto updated = set_event_match(
            db, company_id, event.id, std::string("settlement_pending_bank"),
            {std::string("high"), columns.reasons, columns.draft, std::string("pending_review"), std::nullopt});
        if (!updated) return std::unexpected(std::move(updated.error()));
        // Leaves before the claim, so a payout matched elsewhere in the meantime does not take a
        // second line.
        if (!*updated) continue;
        if (auto claimed = claim(db, company_id, **line, event.id); !claimed) return std::unexpected(claimed.error());
        if (auto committed = storage(transaction->commit()); !committed) return std::unexpected(committed.error());
        ++matched;
    }
    return matched;
}

// Works on the caller's connection and opens no transaction, so the mark belongs to whatever
// transaction the caller has open there.
std::expected<void, IntegrationError> book_claimed_line(sqlite::Connection& connection, std::string_view company_id,
                                                        std::string_view event_id, std::int64_t transaction_id) {
    auto claimed = storage(connection.query_optional(
        "SELECT bank_line_id FROM payout_bank_lines WHERE company_id = ?1 AND event_id = ?2", company_id, event_id));
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    // An event that claimed no bank line has nothing to mark and succeeds.
    if (!*claimed) return {};
    auto line = storage((*claimed)->get_at<std::int64_t>(0));
    if (!line) return std::unexpected(std::move(line.error()));
    auto marked = bank::unbooked_lines::mark_booked(connection, company_id, *line, transaction_id);
    if (!marked) return std::unexpected(IntegrationError::storage(marked.error().text()));
    // The call itself worked but the line was already taken. Passing that as success would let the
    // caller believe the line belongs to transaction_id.
    if (!*marked) {
        // Named, as the bank's own refusal names its line, so the booking that took it can be found.
        return std::unexpected(IntegrationError::config("payout bank line already booked")
                                   .with("reason", "bank_line_already_booked")
                                   .with("bank_line_id", std::to_string(*line)));
    }
    return {};
}

}  // namespace integrations::payments
