/*
 * Walks the text from left to right, tries one candidate token at each start and returns the first
 * that is short enough and holds enough digits; it keeps no state between calls.
 */
#include "modules/payment_providers/invoice_number.hpp"

#include <algorithm>

namespace integrations::payments {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t max_prefix_letters = 4;
constexpr std::size_t max_token_bytes = 24;
constexpr int min_run_digits = 3;

}  // namespace

std::optional<std::string> extract_invoice_number(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t at = start;
        std::size_t letters = 0;
        while (at < text.size() && letters < max_prefix_letters && is_letter(text[at])) {
            ++at;
            ++letters;
        }
        if (letters > 0) {
            if (at >= text.size()) return std::nullopt;
            if (text[at] == '-' || text[at] == '/' || text[at] == '_') {
                ++at;
                if (at >= text.size()) return std::nullopt;
            }
        }
        int digits = 0;
        while (at < text.size() && (is_digit(text[at]) || text[at] == '-' || text[at] == '/')) {
            if (is_digit(text[at])) ++digits;
            ++at;
        }
        if (at - start <= max_token_bytes && digits >= min_run_digits) {
            return std::string(text.substr(start, at - start));
        }
        // Goes on where the rejected candidate ended, or one byte further when nothing was
        // consumed, which keeps the loop from standing still. In "Factuur 2024-0042" the starts
        // are 0 ("Fact"), 4 ("uur"), 7 (the space) and 8, where nine bytes with eight digits pass.
        start = std::max(at, start + 1);
    }
    return std::nullopt;
}

}  // namespace integrations::payments
