#pragma once
// Two small text operations other subsystems call: the form in which supplier names are
// compared when receipts are matched, and the Dutch month abbreviations of reports. Pure; no
// database, no settings; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace match_text {

// Returns the text with one character for each of its characters: A-Z lowered, a-z and 0-9
// kept, other ASCII a blank; beyond ASCII, letters (Alphabetic) and numbers (Nd, Nl, No) kept
// as they are, everything else (and each broken UTF-8 sequence) one blank. Nothing is
// trimmed or merged. Never fails.
[[nodiscard]] std::string normalize_match_text(std::string_view text);

// Returns one new text per month number from first to last inclusive ("jan" ... "dec", "??"
// for a number outside 1-12); empty when first > last. Never fails.
[[nodiscard]] std::vector<std::string> month_abbreviations(std::uint32_t first, std::uint32_t last);

}  // namespace match_text
