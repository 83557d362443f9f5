#include "modules/payment_providers/records.hpp"

namespace integrations::payments {

std::string_view service_kind(Service service) noexcept { return service == Service::mollie ? "mollie" : "stripe"; }

std::string_view service_name(Service service) noexcept { return service == Service::mollie ? "Mollie" : "Stripe"; }

MatchOutcome no_match() {
    MatchOutcome outcome;
    outcome.reasons.push_back({"match.reason.no_match", std::nullopt});
    return outcome;
}

std::string match_reasons_text(const std::vector<MatchReason>& reasons) {
    std::string out = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"i18n_key\":";
        json::append_string(out, reasons[i].i18n_key);
        out += ",\"detail\":";
        if (reasons[i].detail) {
            json::append_string(out, *reasons[i].detail);
        } else {
            out += "null";
        }
        out += '}';
    }
    out += ']';
    return out;
}

std::string suggestion_text(const SuggestedBooking& draft) {
    std::string out = "{\"date\":";
    json::append_string(out, draft.date);
    out += ",\"description\":";
    json::append_string(out, draft.description);
    out += ",\"lines\":[";
    for (std::size_t i = 0; i < draft.lines.size(); ++i) {
        const SuggestedLine& line = draft.lines[i];
        if (i > 0) out += ',';
        out += "{\"account_id\":";
        json::append_string(out, line.account_id);
        out += ",\"debit\":";
        json::append_decimal(out, line.debit);
        out += ",\"credit\":";
        json::append_decimal(out, line.credit);
        out += ",\"description\":";
        json::append_string(out, line.description);
        if (line.relation_id) {
            out += ",\"relation_id\":";
            json::append_string(out, *line.relation_id);
        }
        if (line.matched_transaction_id) {
            out += ",\"matched_transaction_id\":";
            json::append_string(out, *line.matched_transaction_id);
        }
        out += '}';
    }
    out += "],\"issues\":[";
    for (std::size_t i = 0; i < draft.issues.size(); ++i) {
        if (i > 0) out += ',';
        json::append_string(out, draft.issues[i]);
    }
    out += "]}";
    return out;
}

}  // namespace integrations::payments
