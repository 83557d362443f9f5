/*
 * Turns values into text for export files by working on a copy, byte by byte, without shared state
 * or exceptions for bad JSON.
 */
#include "modules/exports/files.hpp"

#include <nlohmann/json.hpp>

namespace exports {

std::string file_name_part(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        if (!kept) c = '_';
    }
    return out;
}

std::string sanitize_filename(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '\\') c = '_';
    }
    return out;
}

std::string format_decimal_comma(const core::Decimal& value) {
    const core::Decimal cut = value.round_dp(2, core::Decimal::RoundingMode::TowardZero);
    // Padding follows the cut, so 5 becomes "5,00" and 1234.567 becomes "1234,56"; if rescaling
    // fails, the cut value is printed as it is.
    std::string text = cut.rescale(2).value_or(cut).to_string();
    // A cut can leave a negative zero: -0.004 prints as "0,00".
    if (cut.is_zero() && !text.empty() && text.front() == '-') text.erase(0, 1);
    for (char& c : text) {
        if (c == '.') c = ',';
    }
    return text;
}

std::size_t json_array_length(std::string_view text) {
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value.
    const auto document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_array()) return 0;
    return document.size();
}

}  // namespace exports
