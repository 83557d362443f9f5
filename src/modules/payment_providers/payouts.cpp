#include "modules/payment_providers/payouts.hpp"

#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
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
    const SuggestedBooking draft = payout_draft(service, payout_id, "ref " + values.reference, values.amount,
                                                values.date, settlement_config(service, config));
    return {match_reasons_text({{"match.reason.settlement_bank_reference", values.reference}}), suggestion_text(draft)};
}

template <class T>
std::expected<T, IntegrationError> storage(sqlite::Result<T> result) {
    if (!result) return std::unexpected(IntegrationError::from_database(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

std::expected<void, IntegrationError> claim(sqlite::Connection& connection, std::string_view company_id,
                                            std::int64_t line_id, std::string_view event_id) {
    auto inserted = storage(
        connection.execute("INSERT INTO payout_bank_lines (company_id, bank_line_id, event_id) VALUES (?1, ?2, ?3)",
                           company_id, line_id, event_id));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

}  // namespace

std::string_view payout_event_type(Service service) noexcept {
    return service == Service::mollie ? "settlement.paid" : "payout.paid";
}

std::string contains_pattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::expected<std::optional<std::int64_t>, IntegrationError> claimable_bank_line(sqlite::Connection& connection,
                                                                                 std::string_view company_id,
                                                                                 std::string_view reference,
                                                                                 const core::Decimal& amount) {
    if (reference.empty()) return std::optional<std::int64_t>();
    auto rows = storage(connection.query(
        "SELECT b.id, b.amount FROM bank_staging_lines b WHERE b.company_id = ?1 AND b.status = 'unbooked' AND "
        "b.debit_credit = 'Credit' AND b.description LIKE ?2 ESCAPE '\\' AND NOT EXISTS (SELECT 1 FROM "
        "payout_bank_lines k WHERE k.company_id = b.company_id AND k.bank_line_id = b.id) ORDER BY b.id",
        company_id, contains_pattern(reference)));
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const sqlite::Row& row : *rows) {
        auto id = row.get_at<std::int64_t>(0);
        auto text = row.get_at<std::string>(1);
        if (!id || !text) continue;
        auto line_amount = core::Decimal::parse(*text);
        if (!line_amount) continue;
        auto difference = line_amount->checked_sub(amount);
        if (difference && difference->abs() < tolerance()) return std::optional<std::int64_t>(*id);
    }
    return std::optional<std::int64_t>();
}

std::expected<PayoutStored, IntegrationError> store_payout(sqlite::Pool& pool, const PayoutListing& listing) {
    const ListItem& item = *listing.item;
    const std::string_view event_type = payout_event_type(listing.service);
    auto connection = storage(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = storage(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    sqlite::Connection& db = transaction->connection();

    auto stored = storage(db.query_optional(
        "SELECT id, match_status FROM integration_events WHERE integration_id = ?1 AND external_id = ?2 AND "
        "event_type = ?3",
        listing.integration_id, item.id, event_type));
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::string event_id;
    if (*stored) {
        auto status = (*stored)->get<std::optional<std::string>>("match_status");
        auto id = (*stored)->get<std::string>("id");
        if (!status || !id) return std::unexpected(IntegrationError::storage("stored payout event does not decode"));
        // Only a payout first seen before it was paid changes once it is.
        if (!listing.paid || status->has_value()) return PayoutStored::skipped;
        event_id = std::move(*id);
    } else {
        event_id = core::uuid_v4();
    }

    std::optional<std::string> confidence;
    std::optional<std::string> reasons;
    std::optional<std::string> draft;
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
            match_status = "settlement_pending_bank";
        }
    }

    PayoutStored outcome = PayoutStored::inserted;
    if (*stored) {
        auto updated = storage(db.execute(
            "UPDATE integration_events SET payload_json = ?1, match_confidence = ?2, match_reasons_json = ?3, "
            "suggested_lines_json = ?4, match_status = ?5 WHERE id = ?6 AND company_id = ?7 AND match_status IS NULL",
            item.object_json, confidence, reasons, draft, match_status, event_id, listing.company_id));
        if (!updated) return std::unexpected(std::move(updated.error()));
        if (*updated == 0) return PayoutStored::skipped;
        outcome = PayoutStored::updated;
    } else {
        auto inserted = storage(db.execute(
            "INSERT OR IGNORE INTO integration_events (id, integration_id, company_id, provider, external_id, "
            "event_type, payload_json, processed_at, match_confidence, match_reasons_json, suggested_lines_json, "
            "matched_invoice_id, matched_relation_id, match_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "?11, NULL, NULL, ?12)",
            event_id, listing.integration_id, listing.company_id, service_kind(listing.service), item.id, event_type,
            item.object_json, core::clock::now_rfc3339(), confidence, reasons, draft, match_status));
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        if (*inserted == 0) return PayoutStored::skipped;
    }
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
    auto rows = storage(pool.query(
        "SELECT id, external_id, event_type, payload_json FROM integration_events WHERE integration_id = ?1 AND "
        "company_id = ?2 AND event_type IN ('settlement.paid', 'payout.paid') AND match_status = "
        "'settlement_pending_bank'",
        integration_id, company_id));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::size_t matched = 0;
    for (const sqlite::Row& row : *rows) {
        auto id = row.get<std::string>("id");
        auto external_id = row.get<std::string>("external_id");
        auto event_type = row.get<std::string>("event_type");
        if (!id || !external_id || !event_type) {
            return std::unexpected(IntegrationError::storage("waiting payout event does not decode"));
        }
        const Service service = *event_type == "payout.paid" ? Service::stripe : Service::mollie;
        const PayoutValues values =
            payout_values(service, parse_or_null(row.get<std::string>("payload_json").value_or("")));

        auto connection = storage(pool.acquire());
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto transaction = storage(sqlite::Transaction::begin_immediate(**connection));
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        sqlite::Connection& db = transaction->connection();
        auto line = claimable_bank_line(db, company_id, values.reference, values.amount);
        if (!line) {
            core::log::warn("integrations", "bank line lookup for payout {} failed: {}", *external_id,
                            line.error().to_string());
            continue;
        }
        if (!*line) continue;
        const FoundColumns columns = found_columns(service, *external_id, values, config);
        // Only while it still waits: a concurrent matching that got there first is not undone.
        auto updated = storage(db.execute(
            "UPDATE integration_events SET match_status = 'pending_review', match_confidence = 'high', "
            "match_reasons_json = ?1, suggested_lines_json = ?2 WHERE id = ?3 AND company_id = ?4 AND match_status = "
            "'settlement_pending_bank'",
            columns.reasons, columns.draft, *id, company_id));
        if (!updated) return std::unexpected(std::move(updated.error()));
        if (*updated == 0) continue;
        if (auto claimed = claim(db, company_id, **line, *id); !claimed) return std::unexpected(claimed.error());
        if (auto committed = storage(transaction->commit()); !committed) return std::unexpected(committed.error());
        ++matched;
    }
    return matched;
}

}  // namespace integrations::payments
