#include "modules/payment_providers/matching.hpp"

#include <limits>

#include "modules/ledger/public/payment_lookup.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "modules/payment_providers/invoice_number.hpp"
#include "modules/relations/public/lookup.hpp"

namespace integrations::payments {
namespace {

constexpr std::size_t max_candidates = 10;

std::optional<std::string> metadata_text(const std::optional<json::Value>& metadata, const char* member) {
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const auto found = metadata->find(member);
    if (found == metadata->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> optional_text(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value ? *value : std::nullopt;
}

std::optional<std::string> id_text(const sqlite::Row& row) {
    auto id = row.get_at<std::int64_t>(0);
    if (!id) return std::nullopt;
    return std::to_string(*id);
}

MatchOutcome outcome(std::string confidence, std::string key, std::optional<std::string> detail,
                     std::optional<std::string> invoice, std::optional<std::string> relation) {
    MatchOutcome result;
    result.confidence = std::move(confidence);
    result.matched_invoice_id = std::move(invoice);
    result.matched_relation_id = std::move(relation);
    result.reasons.push_back({std::move(key), std::move(detail)});
    return result;
}

}  // namespace

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the smallest int64 fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::vector<std::pair<std::string, std::optional<std::string>>> collect_candidates(
    const std::vector<sqlite::Row>& rows) {
    std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
    for (const sqlite::Row& row : rows) {
        auto id = id_text(row);
        if (!id) continue;
        candidates.emplace_back(std::move(*id), optional_text(row, "relation_id"));
    }
    return candidates;
}

std::optional<PaidInvoice> paid_invoice(sqlite::Pool& pool, std::string_view company_id, const MatchOutcome& outcome) {
    if (!outcome.matched_invoice_id) return std::nullopt;
    const auto id = parse_integer_text(*outcome.matched_invoice_id);
    if (!id) return std::nullopt;
    auto line = ledger::payment_lookup::receivable_line(pool, company_id, *id);
    if (!line || !*line) return std::nullopt;
    return PaidInvoice{std::move((*line)->account_id), std::move((*line)->relation_id)};
}

MatchOutcome match_payment(sqlite::Pool& pool, std::string_view company_id, const PaymentMatchInput& payment) {
    if (const auto invoice_text = metadata_text(payment.metadata, "invoice_id")) {
        if (const auto invoice = parse_integer_text(*invoice_text)) {
            auto found = ledger::payment_lookup::transaction_with_relation(pool, company_id, *invoice);
            if (found && *found) {
                return outcome("high", "match.reason.metadata_invoice_id", *invoice_text,
                               std::to_string((*found)->first), std::move((*found)->second));
            }
        }
    }
    if (const auto relation = metadata_text(payment.metadata, "relation_id")) {
        auto exists = relations::lookup::exists(pool, company_id, *relation);
        if (exists && *exists) {
            return outcome("high", "match.reason.metadata_relation_id", *relation, std::nullopt, *relation);
        }
    }
    if (const auto number = extract_invoice_number(payment.description)) {
        auto found = ledger::payment_lookup::line_with_reference(pool, company_id, *number);
        if (found && *found) {
            return outcome("high", "match.reason.invoice_number_in_description", *number,
                           std::to_string((*found)->first), std::move((*found)->second));
        }
    }
    if (!payment.date) return no_match();
    auto rows = ledger::payment_lookup::amount_and_date_candidates(pool, company_id, draft_date(*payment.date),
                                                                   payment.amount.normalize().to_string());
    if (!rows) return no_match();
    auto candidates = collect_candidates(*rows);
    if (candidates.size() > max_candidates) candidates.resize(max_candidates);
    if (candidates.size() == 1) {
        return outcome("medium", "match.reason.amount_and_date", std::nullopt, std::move(candidates.front().first),
                       std::move(candidates.front().second));
    }
    if (candidates.size() > 1) {
        return outcome("low", "match.reason.multiple_amount_candidates", std::to_string(candidates.size()),
                       std::nullopt, std::nullopt);
    }
    return no_match();
}

}  // namespace integrations::payments
