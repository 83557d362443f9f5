#include "modules/payment_providers/settings.hpp"

#include <array>
#include <map>
#include <span>

namespace integrations::payments {
namespace {

enum class FieldKind { text, fee_pattern, confirm_mode };

struct Field {
    std::string_view name;
    FieldKind kind;
};

using Decoded = std::map<std::string_view, std::string>;

// Returns the variant name of an enumeration value: a string, or an object whose one key names
// the variant and holds null.
std::optional<std::string> variant_name(const json::Value& value, std::span<const std::string_view> names) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        return std::nullopt;
    }
    for (const std::string_view known : names) {
        if (known == name) return name;
    }
    return std::nullopt;
}

// Decodes one field's value into `out`; false when the value makes the record fail.
bool decode_field(const Field& field, const json::Value& value, Decoded& out) {
    static constexpr std::array<std::string_view, 2> patterns = {"in_booking", "separate"};
    static constexpr std::array<std::string_view, 3> modes = {"never", "green_only", "always"};
    if (field.kind == FieldKind::text) {
        if (value.is_null()) return true;
        if (!value.is_string()) return false;
        out[field.name] = value.get<std::string>();
        return true;
    }
    auto name = variant_name(value, field.kind == FieldKind::fee_pattern ? std::span<const std::string_view>(patterns)
                                                                         : std::span<const std::string_view>(modes));
    if (!name) return false;
    out[field.name] = std::move(*name);
    return true;
}

// Returns the record's present fields, or nullopt when the configuration does not decode.
std::optional<Decoded> decode_record(const json::Value& config, std::span<const Field> fields) {
    Decoded out;
    if (config.is_object()) {
        for (const Field& field : fields) {
            const auto found = config.find(std::string(field.name));
            if (found == config.end()) continue;
            if (!decode_field(field, *found, out)) return std::nullopt;
        }
        return out;
    }
    if (config.is_array()) {
        if (config.size() > fields.size()) return std::nullopt;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= config.size()) {
                // Only the enumerations have defaults; a missing text element fails the record.
                if (fields[i].kind == FieldKind::text) return std::nullopt;
                continue;
            }
            if (!decode_field(fields[i], config[i], out)) return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> take(const Decoded& decoded, std::string_view name) {
    const auto found = decoded.find(name);
    if (found == decoded.end()) return std::nullopt;
    return found->second;
}

}  // namespace

MollieBookingConfig booking_config(Service service, const json::Value& config) {
    static constexpr std::array<Field, 5> mollie_fields = {{{"bank_mollie_account_id", FieldKind::text},
                                                            {"fee_account_id", FieldKind::text},
                                                            {"fee_pattern", FieldKind::fee_pattern},
                                                            {"default_revenue_account_id", FieldKind::text},
                                                            {"auto_confirm_mode", FieldKind::confirm_mode}}};
    static constexpr std::array<Field, 6> stripe_fields = {{{"bank_stripe_account_id", FieldKind::text},
                                                            {"fee_account_id", FieldKind::text},
                                                            {"default_revenue_account_id", FieldKind::text},
                                                            {"fee_pattern", FieldKind::fee_pattern},
                                                            {"default_revenue", FieldKind::text},
                                                            {"auto_confirm_mode", FieldKind::confirm_mode}}};
    const bool mollie = service == Service::mollie;
    const auto decoded = mollie ? decode_record(config, mollie_fields) : decode_record(config, stripe_fields);
    MollieBookingConfig accounts;
    if (!decoded) return accounts;
    accounts.bank_mollie_account_id = take(*decoded, mollie ? "bank_mollie_account_id" : "bank_stripe_account_id");
    accounts.fee_account_id = take(*decoded, "fee_account_id");
    accounts.default_revenue_account_id = take(*decoded, "default_revenue_account_id");
    if (take(*decoded, "fee_pattern") == "separate") accounts.fee_pattern = FeePattern::Separate;
    return accounts;
}

MollieSettlementConfig settlement_config(Service service, const json::Value& config) {
    static constexpr std::array<Field, 2> mollie_fields = {
        {{"bank_account_id", FieldKind::text}, {"bank_mollie_account_id", FieldKind::text}}};
    static constexpr std::array<Field, 2> stripe_fields = {
        {{"bank_account_id", FieldKind::text}, {"bank_stripe_account_id", FieldKind::text}}};
    const bool mollie = service == Service::mollie;
    const auto decoded = mollie ? decode_record(config, mollie_fields) : decode_record(config, stripe_fields);
    MollieSettlementConfig accounts;
    if (!decoded) return accounts;
    accounts.bank_account_id = take(*decoded, "bank_account_id");
    accounts.bank_mollie_account_id = take(*decoded, mollie ? "bank_mollie_account_id" : "bank_stripe_account_id");
    return accounts;
}

}  // namespace integrations::payments
