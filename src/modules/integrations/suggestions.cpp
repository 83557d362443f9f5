/*
 * Turns booking suggestions and match reasons into stored text and reads suggestions and the
 * auto-confirm mode back. Reading is lenient: what is absent or malformed yields no suggestion or
 * the mode Never, not an error.
 */
#include "modules/integrations/public/integrations.hpp"

namespace integrations {

std::string suggestion_text(const SuggestedBooking& booking) { return json::to_json_string(booking); }

std::string match_reasons_text(const std::vector<MatchReason>& reasons) { return json::to_json_string(reasons); }

// Absent and undecodable text give the same empty result, so callers cannot tell them apart.
std::optional<SuggestedBooking> parse_suggestion(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto decoded = json::decode_text<SuggestedBooking>(*text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// Booking without a person needs an exact match: "Always" or a non-string value gives Never.
AutoConfirmMode auto_confirm_mode_of(std::string_view config_json) {
    const json::Value config = parse_stored_json(config_json).value_or(json::Value());
    if (!config.is_object()) return AutoConfirmMode::Never;
    const auto found = config.find("auto_confirm_mode");
    if (found == config.end() || !found->is_string()) return AutoConfirmMode::Never;
    const auto& mode = found->get_ref<const std::string&>();
    if (mode == "green_only") return AutoConfirmMode::GreenOnly;
    if (mode == "always") return AutoConfirmMode::Always;
    return AutoConfirmMode::Never;
}

MatchOutcome no_match() {
    MatchOutcome outcome;
    outcome.reasons.push_back(MatchReason{"match.reason.no_match", std::nullopt});
    outcome.confidence = "none";
    return outcome;
}

// Copied field by field; a setting added to both types must be added here too.
MollieBookingConfig StripeBookingConfig::to_mollie_form() const {
    MollieBookingConfig out;
    out.bank_mollie_account_id = bank_stripe_account_id;
    out.fee_account_id = fee_account_id;
    out.default_revenue_account_id = default_revenue_account_id;
    out.fee_pattern = fee_pattern;
    out.auto_confirm_mode = auto_confirm_mode;
    return out;
}

}  // namespace integrations
