// The liquidity effect of a recurring booking template's stored lines (the forecast reads them as
// the user saved them).
//
// Input: the lines text as stored.
//
// Properties:
//   - the effect is computed or refused only for a total beyond the decimal range, never crashes;
//   - text that is no JSON array has no effect;
//   - an element on an account outside the liquid accounts changes nothing;
//   - the same element once as "Debit" and once as "Credit" cancels out.
// fuzz-links: corvanta_module_reports

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modules/reports/rules.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto effect = reports::rules::template_liquidity_effect(input);
    const auto document = nlohmann::json::parse(input, nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        if (!effect || !effect->is_zero()) fuzz::fail("text that is no JSON array has an effect", input, "");
        return 0;
    }
    if (!effect) return 0;

    nlohmann::json widened = document;
    widened.push_back({{"account_id", "4000"}, {"amount", "12.34"}, {"debit_credit", "Debit"}});
    const auto unchanged = reports::rules::template_liquidity_effect(widened.dump());
    if (!unchanged || *unchanged != *effect) fuzz::fail("a cost line changed the effect", input, widened.dump());

    nlohmann::json paired = document;
    paired.push_back({{"account_id", "1100"}, {"amount", "7.5"}, {"debit_credit", "Debit"}});
    paired.push_back({{"account_id", "1100"}, {"amount", "7.5"}, {"debit_credit", "Credit"}});
    const auto cancelled = reports::rules::template_liquidity_effect(paired.dump());
    if (cancelled && *cancelled != *effect) fuzz::fail("a debit and its credit did not cancel", input, paired.dump());
    return 0;
}
